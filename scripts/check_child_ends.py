#!/usr/bin/env python3
"""Fails when a C++ test sends a signal to a process anywhere but the one module that ends the tests' children.

A test that ends a child and then only checks that it ended passes over an abort, a crash or a failed check while
the child quits. Forms of reading a child's status cannot all be told apart (a truth value, a comparison with
nullopt, a cast, a default), so this rule does not try: outside tests/support/child_end.cpp no test sends a signal
at all, whatever the signal (a name, a number, a variable) and however the process is named (a variable, a
reference, an array element, inside a helper or a lambda). That module's mireva::test::Child (and the end-to-end
tests' ChildProcess built on it) ends a child only together with a check of how it ended, and fails the test for a
child whose end nothing checked.

Refused in the code (comments and literals blanked, source_check.blank): any mention of the C library's and the
kernel's ways to send one (kill, killpg, tgkill, tkill, pthread_kill, sigqueue, pidfd_send_signal, ...; the system
calls by name, SYS_kill, or by a bare number, syscall(62, ...)), GLib's g_subprocess_send_signal and
g_subprocess_force_exit, a signal the kernel sends a child when its parent ends (PR_SET_PDEATHSIG), and a method
call .signal(...) (a wrapper of one of them). Refused in string literals: a command line that runs kill, pkill or
killall (std::system, a shell's command, a program's argument vector). Allowed: raise and abort, which reach only
the calling process (a test's own child planting its crash); installing a handler (std::signal, sigaction); timeout
in a command line, whose own status (124) says that it had to end the command.

Where a test must send one to a process whose end it cannot read (one another process started and reaps), a line
holding "// signal allowed: <why>", or the line before it, allows it. Usage: check_child_ends.py [repository],
default this script's repository. Shell and Python tests are not read: they test the scripts' own handling of
signals, and the applications are ended from the C++ tests only.
"""

import re
import sys

import source_check
from source_check import blank, line_of, literals

CHECKED = ("tests",)
# Where the tests' children are ended, and nowhere else.
ALLOWED = {"tests/support/child_end.cpp"}

SENDERS = ("kill", "killpg", "tgkill", "tkill", "pthread_kill", "pthread_sigqueue", "sigqueue", "pidfd_send_signal",
           "rt_sigqueueinfo", "rt_tgsigqueueinfo", "g_subprocess_send_signal", "g_subprocess_force_exit",
           "PR_SET_PDEATHSIG")
SYSTEM_CALLS = r"(?:SYS|__NR)_(?:kill|tkill|tgkill|pidfd_send_signal|rt_\w*sigqueueinfo)"
SENT = re.compile(r"\b(?:" + "|".join(SENDERS) + "|" + SYSTEM_CALLS + r")\b"
                  r"|\bsyscall\s*\(\s*\d"
                  r"|(?:\.|->)\s*signal\s*\(")
# A command line that runs one of them: at the start of the literal (an argument vector's program, a command), or
# after what separates commands in a shell; kill with what it takes (options, then a process or nothing more in the
# literal), so that a message saying "; kill it" is none.
COMMAND = re.compile(r"(?:^|[;&|(`]|\$\()\s*(?:\S*/)?"
                     r"(?:(?:pkill|killall)(?=\s|$)|kill(?:\s+-\S+)*(?:\s*$|\s+[\d$\"'%{-]))")
ALLOWANCE = re.compile(r"//\s*signal allowed:\s*\S.{8,}")


def allowed_at(lines, line):
    """Whether the line (counted from 1) or the one before it carries the allowance with a reason."""
    return any(ALLOWANCE.search(lines[number - 1]) for number in (line, line - 1) if 0 < number <= len(lines))


def check_file(path, relative):
    if relative in ALLOWED:
        return []
    text = path.read_text(encoding="utf-8", errors="replace")
    code = blank(text)
    lines = text.splitlines()
    found = [(sent.start(), re.sub(r"\s+", "", sent.group(0))) for sent in SENT.finditer(code)]
    found += [(position, f'"{content}"') for position, content in literals(text) if COMMAND.search(content)]
    problems = []
    for position, what in sorted(found):
        line = line_of(code, position)
        if allowed_at(lines, line):
            continue
        problems.append(f"{relative}:{line}: {what} sends a signal to a process outside {' '.join(sorted(ALLOWED))}: "
                        "end a child with mireva::test::Child or ChildProcess, which check how it ended")
    return problems


def check(repository):
    return source_check.check_sources(repository, CHECKED, check_file, (".cpp", ".hpp", ".h", ".cc", ".cxx", ".c"))


def main():
    return source_check.run(
        check, f"child ends: no test sends a signal outside {' '.join(sorted(ALLOWED))}",
        lambda count: f"child ends: {count} signal(s) sent outside {' '.join(sorted(ALLOWED))}")


if __name__ == "__main__":
    sys.exit(main())
