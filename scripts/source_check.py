"""What the source checks (check_layering.py, check_coroutines.py) share: the repository they read (the
first argument, else the one holding these scripts) and how they report."""

import pathlib
import sys


def run(check, passed, failed):
    """Runs check(repository) -> [problem lines]; prints them and failed(count), or passed. Returns the exit
    status."""
    default = pathlib.Path(__file__).resolve().parent.parent
    repository = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    problems = check(repository)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(failed(len(problems)), file=sys.stderr)
        return 1
    print(passed)
    return 0
