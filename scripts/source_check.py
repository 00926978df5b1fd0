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


def _spans(text):
    """The comments and the string and character literals of the text, in order, as (kind, start, end, content
    start, content end) with kind "comment" or "literal": the content of a literal is its text between the quotes
    (between the parentheses of a raw one)."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            yield "comment", i, end, i, end
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            yield "comment", i, end, i, end
            i = end
        elif text.startswith('R"', i):
            match = re.match(r'R"([^(\s]*)\(', text[i:])
            if not match:
                i += 1
                continue
            closing = ")" + match.group(1) + '"'
            found = text.find(closing, i + match.end())
            end = n if found < 0 else found + len(closing)
            yield "literal", i, end, i + match.end(), n if found < 0 else found
            i = end
        elif c in "\"'":
            # A digit separator (1'000, 0xFF'FF) is no character literal; a prefix (U'x', u8'x') is part of one.
            if c == "'" and _in_number(text, i):
                yield "literal", i, i + 1, i + 1, i + 1
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            yield "literal", i, min(j + 1, n), i + 1, min(j, n)
            i = j + 1
        else:
            i += 1


def _in_number(text, position):
    """Whether the text before position ends in a number literal (1'0, 0x1F'F): the digits and letters before
    it, back to what cannot be in a number, begin with a digit."""
    start = position
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] in "_'."):
        start -= 1
    return start < position and text[start].isdigit()


def blank(text):
    """The text with comments and string and character literals replaced by spaces (newlines kept)."""
    out, done = [], 0
    for _, start, end, _, _ in _spans(text):
        out.append(text[done:start])
        out.append(re.sub(r"[^\n]", " ", text[start:end]))
        done = end
    out.append(text[done:])
    return "".join(out)


def literals(text):
    """The string literals of the text (outside comments) as (position, content)."""
    return [(start, text[first:last]) for kind, start, _, first, last in _spans(text) if kind == "literal"]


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



def check_sources(repository, folders, check_file, suffixes=(".cpp", ".hpp")):
    """check_file(path, relative path) -> [problem lines] over every C++ file below those folders (by suffix)."""
    problems = []
    for top in folders:
        for path in sorted((repository / top).rglob("*")):
            if path.suffix in suffixes and path.is_file():
                problems += check_file(path, path.relative_to(repository).as_posix())
    return problems


def planted_failures(check_script, root, planted, cases, check=None):
    """For the checks' own tests: writes each case's text to `planted` (a file below the scratch repository
    `root`) and runs the check over `root`: the script, or, given, its check(repository) -> [problem lines] in
    this process (many cases in seconds). Returns what went wrong: a case refused or accepted against its
    must_refuse, or a refusal that does not name the planted file."""
    relative = planted.relative_to(root).as_posix() + ":"
    failures = []
    for text, must_refuse in cases:
        planted.write_text(text, encoding="utf-8")
        if check is not None:
            said = "\n".join(check(root)) + "\n"
            refused = said.strip() != ""
        else:
            run = subprocess.run([sys.executable, str(check_script), str(root)], capture_output=True, text=True)
            said, refused = run.stderr, run.returncode != 0
        if refused != must_refuse:
            failures.append(f"{'refused' if refused else 'accepted'}:\n{text}{said}")
        elif must_refuse and relative not in said:
            failures.append(f"the refusal does not name the file:\n{text}{said}")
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
