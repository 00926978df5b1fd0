#!/usr/bin/env python3
"""Plants one form at a time into a test file: the check must refuse each quit of a child whose end is then only
checked to have come, naming the file and line, and accept the checks of how it ended. The scratch repository
holds only the planted file (the check over the real tests is the test child_end_rule). Last, the form the desktop
tests once had is planted into a copy of the real file and must be named at its line."""

import pathlib
import subprocess
import sys
import tempfile

repo = pathlib.Path(sys.argv[1])
sys.path.insert(0, str(repo / "scripts"))
import source_check  # noqa: E402

check = repo / "scripts" / "check_child_ends.py"

TEST = "TEST_F(PlantedTest, QuitsTheApplication) {{\n    ChildProcess app = start();\n    {}\n}}\n"

# (what the test body holds, whether the check must refuse it)
CASES = [
    ('app.signal(SIGTERM);\n    EXPECT_TRUE(app.wait(20s).has_value()) << "still running after SIGTERM";', True),
    ("app->signal(SIGTERM);\n    ASSERT_TRUE(app->wait(60s).has_value());", True),
    ("app.signal(SIGINT);\n    EXPECT_TRUE(app.wait(20s));", True),
    ("::kill(app.pid(), SIGTERM);\n    ASSERT_FALSE(!app.wait(20s));", True),
    ("app.signal(SIGTERM);\n    app.wait(20s);", True),
    ("app.signal(SIGTERM);\n    (void)app.wait(20s);", True),
    ("app.signal(SIGTERM);\n    const auto status = app.wait(30s);\n    ASSERT_TRUE(status.has_value());", True),
    ("app.signal(SIGTERM);\n    std::optional<int> status;\n    status = app.wait(30s);\n    if (!status) return;",
     True),
    ("app().signal(SIGTERM);\n    ASSERT_TRUE(eventually([&] { return !app().running(); }));\n"
     "    EXPECT_TRUE(app().wait(0ms).has_value());", True),
    ("EXPECT_TRUE(app.terminate(20s));", False),
    ("app.signal(SIGTERM);\n    EXPECT_EQ(app.wait(20s), 0);", False),
    ("app->signal(SIGTERM);\n    EXPECT_EQ(app->wait(30s), std::optional<int>(0)) << app->errors();", False),
    ("app.signal(SIGTERM);\n    EXPECT_EQ(app.wait(20s).value_or(-1), 0);", False),
    ("app.signal(SIGINT);\n    const auto status = app.wait(30s);\n    ASSERT_TRUE(status.has_value());\n"
     "    EXPECT_EQ(*status, 0);", False),
    ("if (app.running()) app.signal(SIGTERM);\n    return app.wait(30s);", False),
    # Another child, or another signal, is not this quit.
    ("helper.signal(SIGTERM);\n    EXPECT_EQ(app.wait(60s), std::optional<int>(0));", False),
    ("app.signal(SIGUSR2);\n    ASSERT_EQ(app.wait(60s), std::optional<int>(0));", False),
    ('// app.signal(SIGTERM);\n    // app.wait(20s).has_value();\n    const char* text = "app.signal(SIGTERM); '
     'app.wait(1s);";', False),
]

failures = []
with tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch) / "repository"
    (root / "tests" / "e2e").mkdir(parents=True)
    planted = root / "tests" / "e2e" / "planted_test.cpp"
    failures += source_check.planted_failures(check, root, planted, CASES)

    # The real file with the quick close's end put back as it once was: the check names the wait's line.
    real = root / "tests" / "e2e" / "desktop_e2e_test.cpp"
    lines = (repo / "tests" / "e2e" / "desktop_e2e_test.cpp").read_text(encoding="utf-8").splitlines(keepends=True)
    anchor = next(i for i, line in enumerate(lines) if "EXPECT_TRUE(app.terminate(20s));" in line)
    lines[anchor:anchor + 1] = ["    app.signal(SIGTERM);\n",
                                '    EXPECT_TRUE(app.wait(20s).has_value()) << "still running after SIGTERM";\n']
    real.write_text("".join(lines), encoding="utf-8")
    run = subprocess.run([sys.executable, str(check), str(root)], capture_output=True, text=True)
    if f"tests/e2e/desktop_e2e_test.cpp:{anchor + 2}:" not in run.stderr:
        failures.append(f"the wait planted in desktop_e2e_test.cpp line {anchor + 2} was not named:\n{run.stderr}")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
