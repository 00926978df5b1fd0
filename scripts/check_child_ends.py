#!/usr/bin/env python3
"""Fails when a test quits a child process (SIGTERM or SIGINT) and then checks only that it ended.

An application that aborts, crashes or fails a check while it quits ends all the same: a test that asks no more
than that of the wait passes over the fault. After `x.signal(SIGTERM)` (or `->`, or `kill(x.pid(), SIGTERM)`), the
next `x.wait(...)` in the same function must have its status read: `x.wait(...).has_value()`, the wait used as a
truth value (`ASSERT_TRUE(x.wait(...))`, `if (!x.wait(...))`), its result thrown away, or a variable holding it
that is only ever tested the same ways, is refused. `ChildProcess::terminate(timeout)` quits a child and checks
that it exited with status 0; where another status is expected, compare it (`EXPECT_EQ(x.wait(...), ...)`,
`*status`, `status.value_or(-1)`), or hand the wait's result on (`return x.wait(...)`). A quit with no wait in
that function is not looked at (a helper program the test is done with, a copy left to its end).

Comments and literals are blanked first; a function or lambda body is a brace block whose head ends in a
parameter list. Usage: check_child_ends.py [repository], default this script's repository.
"""

import re
import sys

import source_check
from source_check import blank, blocks, line_of

CHECKED = ("tests",)
QUIT = r"(?:::)?(SIGTERM|SIGINT)"
CHILD = r"(\w+(?:\(\s*\))?)"
QUIT_SENT = re.compile(rf"\b{CHILD}\s*(?:\.|->)\s*signal\s*\(\s*{QUIT}\s*\)"
                       rf"|\bkill\s*\(\s*{CHILD}\s*(?:\.|->)\s*pid\s*\(\s*\)\s*,\s*{QUIT}\s*\)")
HAS_VALUE = re.compile(r"\s*\.\s*has_value\s*\(\s*\)")
# What tests a value for being there, before it and after it.
TRUTH_BEFORE = re.compile(r"(?:\b(?:EXPECT|ASSERT)_(?:TRUE|FALSE)\s*\(|\b(?:if|while)\s*\(|!)\s*$")
TRUTH_AFTER = re.compile(r"\s*(?:\)|&&|\|\|)")
DISCARDED = re.compile(r"(?:\(\s*void\s*\))?")
# `auto status =`, `const std::optional<int> status =`, `status =`
ASSIGNED = re.compile(r"^(?:[\w:<>,\s&*]*[\s>&*])?(\w+)\s*=$")


def closing_paren(code, opened):
    depth = 0
    for i in range(opened, len(code)):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return len(code) - 1


def only_tested(code, start, end):
    """Whether the expression at code[start:end] is only tested for being there: `.has_value()`, or a truth value
    (`EXPECT_TRUE(x)`, `if (!x)`, `x && ...`)."""
    if HAS_VALUE.match(code, end):
        return True
    return bool(TRUTH_BEFORE.search(code, max(0, start - 200), start) and TRUTH_AFTER.match(code, end))


def status_read(code, name, start, end):
    """Whether some use of the variable in code[start:end] reads the status it holds."""
    for use in re.finditer(rf"\b{name}\b", code[start:end]):
        if not only_tested(code, start + use.start(), start + use.end()):
            return True
    return False


def check_file(path, relative):
    code = blank(path.read_text(encoding="utf-8", errors="replace"))
    bodies = [(opened, closed) for opened, closed, is_body in blocks(code) if is_body]
    problems = []
    for sent in QUIT_SENT.finditer(code):
        child = sent.group(1) or sent.group(3)
        signal = sent.group(2) or sent.group(4)
        inside = [(o, c) for o, c in bodies if o < sent.start() < c]
        body_end = min(inside, key=lambda body: body[1] - body[0])[1] if inside else len(code)
        name = re.escape(re.sub(r"\s+", "", child)).replace(r"\(\)", r"\(\s*\)")
        wait = re.compile(rf"(?<![\w.>]){name}\s*(?:\.|->)\s*wait\s*\(").search(code, sent.end(), body_end)
        if not wait:
            continue
        call_end = closing_paren(code, wait.end() - 1) + 1
        statement_start = max(code.rfind(c, 0, wait.start()) for c in ";{}") + 1
        statement_end = code.find(";", call_end)
        statement_end = len(code) if statement_end < 0 else statement_end
        before = code[statement_start:wait.start()].strip()
        after = code[call_end:statement_end].strip()
        assigned = ASSIGNED.match(before) if not after else None
        if only_tested(code, wait.start(), call_end):
            bare = True
        elif assigned:
            bare = not status_read(code, assigned.group(1), statement_end, body_end)
        else:
            bare = not after and bool(DISCARDED.fullmatch(before))
        if bare:
            problems.append(f"{relative}:{line_of(code, wait.start())}: {child} is quit with {signal} and then "
                            "only checked to have ended, which an abort or a crash while it quits passes: end it "
                            "with ChildProcess::terminate (it wants status 0) or compare its status")
    return problems


def check(repository):
    return source_check.check_sources(repository, CHECKED, check_file)


def main():
    return source_check.run(
        check, "child ends: every test that quits a child checks how it ended",
        lambda count: f"child ends: {count} quit(s) of a child whose end is only checked to have come")


if __name__ == "__main__":
    sys.exit(main())
