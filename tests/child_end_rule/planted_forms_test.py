#!/usr/bin/env python3
"""Plants one form at a time into a test file: the check must refuse every way of sending a signal to a process
outside the module that ends the tests' children, naming the file, and accept the ends that module offers, the
signals a process sends itself, and what only looks like a signal. The scratch repository holds only the planted
file (the check over the real tests is the test child_end_rule). Then the module itself may send signals where it
is, and no file of its name elsewhere may (the cases run in this process, through the check's own function); last, a
quit put back into a copy of a real test is named at its line by the check run as the test command runs it."""

import pathlib
import subprocess
import sys
import tempfile

repo = pathlib.Path(sys.argv[1])
sys.path.insert(0, str(repo / "scripts"))
import check_child_ends  # noqa: E402
import source_check  # noqa: E402

check = repo / "scripts" / "check_child_ends.py"

TEST = "TEST_F(PlantedTest, QuitsTheApplication) {{\n    ChildProcess app = start();\n    {}\n}}\n"

# (what the test body holds, whether the check must refuse it)
BODIES = [
    # A quit, then only a look at whether it ended.
    ("app.signal(SIGTERM);\n    ASSERT_TRUE(eventually([&] { return !app.running(); }, 20s));", True),
    ("app.signal(SIGTERM);\n    EXPECT_NE(app.wait(20s), std::nullopt);", True),
    ("app.signal(SIGINT);\n    ASSERT_TRUE(app.wait(20s) != std::nullopt);", True),
    ("app->signal(SIGTERM);\n    EXPECT_TRUE(static_cast<bool>(app->wait(20s)));", True),
    ("app.signal(SIGTERM);\n    EXPECT_GE(app.wait(20s).value_or(-1), 0);", True),
    ("app.signal(SIGTERM);\n    EXPECT_TRUE(app.wait(20s).has_value());", True),
    # The process by a variable, a reference or an array element; the signal by a number or a variable.
    ("const pid_t pid = app.pid();\n    ::kill(pid, SIGTERM);\n"
     "    EXPECT_TRUE(eventually([&] { return !app.running(); }, 20s));", True),
    ("const pid_t& target = copy;\n    kill(target, SIGTERM);", True),
    ("pid_t copies[2] = {first, second};\n    ::kill(copies[1], 15);", True),
    ("const int quit = 15;\n    ::kill(app.pid(), quit);", True),
    ("::kill (\n        app.pid(),\n        SIGKILL);", True),
    ("const auto stop = [](pid_t pid) { killpg(pid, SIGTERM); };\n    stop(app.pid());", True),
    ("auto send = &::kill;\n    send(app.pid(), 15);", True),
    # The other ways to send one.
    ("pthread_kill(thread, SIGTERM);", True),
    ("sigqueue(app.pid(), SIGTERM, sigval{});", True),
    ("::syscall(SYS_kill, app.pid(), SIGTERM);", True),
    ("::syscall(SYS_tgkill, app.pid(), app.pid(), SIGTERM);", True),
    ("syscall(62, app.pid(), 15);", True),
    ("::pidfd_send_signal(descriptor, SIGTERM, nullptr, 0);", True),
    ("g_subprocess_send_signal(process, SIGTERM);", True),
    ("g_subprocess_force_exit(process);", True),
    ("::prctl(PR_SET_PDEATHSIG, SIGKILL);", True),
    # A command line or an argument vector that runs kill.
    ('std::system(("kill -TERM " + std::to_string(app.pid())).c_str());', True),
    ('run_program({"/bin/kill", "-15", std::to_string(app.pid())});', True),
    ('run_program({"kill", pid});', True),
    ('shell_output("sleep 1; pkill -f mireva-desktop");', True),
    ('shell_output("test -d /proc/1 && killall xcompmgr");', True),
    ('shell_output("x=$(kill -0 " + pid + ")");', True),
    # An allowance needs its reason.
    ("// signal allowed:\n    ::kill(pid, SIGKILL);", True),
    ("// signal allowed: the bus reaps it\n    ::kill(pid, SIGKILL);", False),
    ("::kill(pid, SIGKILL);  // signal allowed: the bus started it and reads how it ended", False),
    # The ends the module offers, each with its check.
    ("EXPECT_TRUE(app.terminate(20s));", False),
    ("EXPECT_TRUE(app.end_by(SIGINT, 30s));", False),
    ("app.end_pause();\n    EXPECT_TRUE(app.ends_with(0, 30s));", False),
    ("app.send(SIGTERM);\n    EXPECT_TRUE(app.ends_with(0, 30s));", False),
    ('test::Child writer(child, "the writer");\n    ASSERT_TRUE(writer.end_by(SIGKILL, 10s, 128 + SIGKILL));', False),
    # A process signalling itself, and handlers.
    ("if (g_kill_at_rename.load()) ::raise(SIGKILL);", False),
    ("ASSERT_EQ(std::raise(SIGUSR1), 0);", False),
    ("std::signal(SIGTERM, handler);\n    sigaddset(&signals, SIGINT);\n"
     "    ::sigaction(SIGHUP, &action, nullptr);", False),
    # What only looks like one: names holding the word, comments, messages, timeout's own bound.
    ('const int kill_at = 3;\n    if (j.kill_at > 0) ++j.killed;\n    g_signal_connect(window, "destroy", f, nullptr);',
     False),
    ('// ::kill(app.pid(), SIGTERM);\n    ADD_FAILURE() << "did not end, and was killed; kill it by hand";', False),
    ('EXPECT_EQ(std::system("timeout 20 gdbus call --session"), 0);\n    run_program({"xdotool", "key", "Escape"});',
     False),
    ('const char* text = "app.signal(SIGTERM); ::kill(pid, 15);";', False),
    ("const auto separator = 1'000'000 + U'\\\\' + u8'x';\n    ::raise(SIGUSR2);", False),
]
CASES = [(TEST.format(body), refused) for body, refused in BODIES]
# A helper outside the test that does it for the test.
CASES.append(("void stop(pid_t pid) { ::kill(pid, SIGTERM); }\n\n" + TEST.format("stop(app.pid());"), True))

MODULE = "void Child::send(int signal) {\n    if (running()) ::kill(pid_, signal);\n}\n"

failures = []
with tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch) / "repository"
    (root / "tests" / "e2e").mkdir(parents=True)
    (root / "tests" / "support").mkdir(parents=True)
    planted = root / "tests" / "e2e" / "planted_test.cpp"
    failures += source_check.planted_failures(check, root, planted, CASES, check_child_ends.check)
    # Only the module itself, where it is, may send them.
    failures += source_check.planted_failures(check, root, root / "tests" / "support" / "child_end.cpp",
                                              [(MODULE, False)], check_child_ends.check)
    failures += source_check.planted_failures(check, root, root / "tests" / "e2e" / "child_end.cpp",
                                              [(MODULE, True)], check_child_ends.check)
    # Nor a C header or source of the tests.
    for name in ("helpers.h", "helpers.c", "helpers.cc"):
        failures += source_check.planted_failures(check, root, root / "tests" / "e2e" / name, [(MODULE, True)],
                                                  check_child_ends.check)

    # The real file with the quick close's end put back as it once was: the check names the quit's line.
    real = root / "tests" / "e2e" / "desktop_e2e_test.cpp"
    lines = (repo / "tests" / "e2e" / "desktop_e2e_test.cpp").read_text(encoding="utf-8").splitlines(keepends=True)
    anchor = next(i for i, line in enumerate(lines) if "EXPECT_TRUE(app.terminate(20s));" in line)
    lines[anchor:anchor + 1] = ["    app.signal(SIGTERM);\n",
                                '    EXPECT_NE(app.wait(20s), std::nullopt) << "still running after SIGTERM";\n']
    real.write_text("".join(lines), encoding="utf-8")
    run = subprocess.run([sys.executable, str(check), str(root)], capture_output=True, text=True)
    if f"tests/e2e/desktop_e2e_test.cpp:{anchor + 1}:" not in run.stderr:
        failures.append(f"the quit planted in desktop_e2e_test.cpp line {anchor + 1} was not named:\n{run.stderr}")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
