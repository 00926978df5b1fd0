"""What the source checks (check_layering.py, check_coroutines.py, check_child_ends.py) share: the repository
they read (the first argument, else the one holding these scripts), how they report, and a reading of C++ text
that sees its code only (blank) and its brace blocks (blocks)."""

import pathlib
import re
import subprocess
import sys

CONTROL = re.compile(r"(?:^|[^\w])(if|for|while|switch|catch|do|else|try)\s*$")
# What may stand between a parameter list's ")" and a body's "{".
AFTER_PARAMETERS = re.compile(
    r"\)\s*(?:const|noexcept(?:\([^()]*\))?|override|final|mutable|&{1,2}|->\s*[\w:<>,\s&*]+)*\s*$")


def blank(text):
    """The text with comments and string and character literals replaced by spaces (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif text.startswith('R"', i):
            match = re.match(r'R"([^(\s]*)\(', text[i:])
            if not match:
                out.append(c)
                i += 1
                continue
            closing = ")" + match.group(1) + '"'
            end = text.find(closing, i + match.end())
            end = n if end < 0 else end + len(closing)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def blocks(code):
    """Every brace block as (open, close, is_function_body), by position in the blanked code."""
    found, stack = [], []
    head_start = 0
    for i, c in enumerate(code):
        if c == "{":
            head = code[head_start:i]
            is_body = bool(AFTER_PARAMETERS.search(head)) and not CONTROL.search(head[: head.rfind("(")].rstrip()
                                                                                    if "(" in head else head)
            stack.append((i, is_body))
            head_start = i + 1
        elif c == "}":
            if stack:
                opened, is_body = stack.pop()
                found.append((opened, i, is_body))
            head_start = i + 1
        elif c == ";":
            head_start = i + 1
    return found


def line_of(code, position):
    return code.count("\n", 0, position) + 1



def check_sources(repository, folders, check_file):
    """check_file(path, relative path) -> [problem lines] over every C++ file below those folders."""
    problems = []
    for top in folders:
        for path in sorted((repository / top).rglob("*")):
            if path.suffix in {".cpp", ".hpp"}:
                problems += check_file(path, path.relative_to(repository).as_posix())
    return problems


def planted_failures(check_script, root, planted, cases):
    """For the checks' own tests: writes each case's text to `planted` (a file below the scratch repository
    `root`) and runs the check over `root`. Returns what went wrong: a case refused or accepted against its
    must_refuse, or a refusal that does not name the planted file."""
    relative = planted.relative_to(root).as_posix() + ":"
    failures = []
    for text, must_refuse in cases:
        planted.write_text(text, encoding="utf-8")
        run = subprocess.run([sys.executable, str(check_script), str(root)], capture_output=True, text=True)
        refused = run.returncode != 0
        if refused != must_refuse:
            failures.append(f"{'refused' if refused else 'accepted'}:\n{text}{run.stderr}")
        elif must_refuse and relative not in run.stderr:
            failures.append(f"the refusal does not name the file:\n{text}{run.stderr}")
    planted.unlink()
    return failures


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
