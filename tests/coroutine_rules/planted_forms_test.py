#!/usr/bin/env python3
"""Plants one form at a time into a checked folder: the coroutine check must refuse each form GCC 12 miscompiles
inside a coroutine, naming the file and line, and accept the safe forms and the same text outside a coroutine.
The check reads each file on its own, so the scratch repository holds only the files planted into (the check over
all the real sources is the test coroutine_rule): sixteen runs over a copy of every source took most of this
test's time."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

repo = pathlib.Path(sys.argv[1])
sys.path.insert(0, str(repo / "scripts"))
import source_check  # noqa: E402

check = repo / "scripts" / "check_coroutines.py"

COROUTINE = "rt::Task<int> planted(Thing& thing) noexcept {{\n    {}\n    co_return 0;\n}}\n"
PLAIN = "int planted(Thing& thing) {{\n    {}\n    return 0;\n}}\n"
COROUTINE_LAMBDA_IN_PLAIN = ("void planted() {{\n    auto task = [](Thing thing) -> rt::Task<void> {{\n        {}\n"
                             "        co_return;\n    }};\n}}\n")
PLAIN_LAMBDA_IN_COROUTINE = ("rt::Task<int> planted() {{\n    auto sum = [](const Pair& p) {{\n        {}\n"
                             "        return x + y;\n    }};\n    co_return sum(Pair{{1, 2}});\n}}\n")

# (what the planted file holds, whether the check must refuse it)
CASES = [
    (COROUTINE.format("auto [first, second] = thing.pair();"), True),
    (COROUTINE.format("const auto& [first, second] = thing.pair();"), True),
    (COROUTINE.format("for (auto&& [key, value] : thing.map()) use(key, value);"), True),
    (COROUTINE.format("auto value = co_await thing.fetch(1);"), True),
    (COROUTINE.format("co_return co_await thing.fetch(1);"), True),
    (COROUTINE.format("use(co_await thing.fetch(1));"), True),
    (COROUTINE.format("if (co_await thing.ready()) use(1);"), True),
    (COROUTINE_LAMBDA_IN_PLAIN.format("auto [first, second] = thing.pair();"), True),
    (COROUTINE.format("co_await thing.fetch(1);"), False),
    (COROUTINE.format("if (thing.ready()) co_await rt::sleep_for(wait);"), False),
    (COROUTINE.format("auto step = thing.fetch(1);\n    auto value = co_await std::move(step);"), False),
    (COROUTINE.format("auto executor = co_await asio::this_coro::executor;"), False),
    (COROUTINE.format("// auto value = co_await thing.fetch(1);\n    const char* text = \"auto [a, b] = x;\";"), False),
    (PLAIN.format("auto [first, second] = thing.pair();"), False),
    (PLAIN_LAMBDA_IN_COROUTINE.format("auto [x, y] = p;"), False),
]

failures = []
with tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch) / "repository"
    (root / "src" / "fennelwick").mkdir(parents=True)
    planted = root / "src" / "fennelwick" / "planted.cpp"
    failures += source_check.planted_failures(check, root, planted, CASES)

    # The same form in a real coroutine (a free function with a lambda coroutine inside it) names its line.
    real = root / "src" / "fennelwick" / "open_fennelwick.cpp"
    shutil.copyfile(repo / "src" / "fennelwick" / "open_fennelwick.cpp", real)
    lines = real.read_text(encoding="utf-8").splitlines(keepends=True)
    anchor = next(i for i, line in enumerate(lines) if "co_await asio::this_coro::executor" in line)
    lines.insert(anchor + 1, "    auto [planted_a, planted_b] = std::pair{1, 2};\n")
    real.write_text("".join(lines), encoding="utf-8")
    run = subprocess.run([sys.executable, str(check), str(root)], capture_output=True, text=True)
    if f"src/fennelwick/open_fennelwick.cpp:{anchor + 2}:" not in run.stderr:
        failures.append(f"a binding planted in open_fennelwick.cpp line {anchor + 2} was not named:\n{run.stderr}")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
