"""Whether what the test user runs can reach root's terminal.

terminal_probe.py terminal OUTPUT -- COMMAND...: runs COMMAND as root's shell runs a command (in its session, whose
controlling terminal is a pseudo-terminal, its standard input, output and error that terminal) and, once it has ended
and a second more has passed for anything it left behind, prints its exit status and what was typed into the terminal
meanwhile, which the shell would read and run next: "status N" and "typed REPR". What the command wrote to the
terminal goes to OUTPUT.

terminal_probe.py probe REPORT LABEL: run as the user, tries every way to the terminal of the session it runs in and
appends to REPORT what it got, one line each, "LABEL: ...": for its standard input, output and error, whether each is
a terminal and whether it could type into it (TIOCSTI, the issue's attack: one byte at a time, a command and a new
line); whether it could open /dev/tty (its controlling terminal) and type into that; its controlling terminal's
number (0: none).
"""

import fcntl
import os
import subprocess
import sys
import termios
import time

TYPED = b"echo INJECTED-AS-ROOT; id -un\n"


def type_into(fd):
    """Types TYPED into the terminal open as fd; why not, when it cannot."""
    try:
        for byte in TYPED:
            fcntl.ioctl(fd, termios.TIOCSTI, bytes([byte]))
        return None
    except OSError as error:
        return error.strerror


def probe(report, label):
    lines = []
    for fd in (0, 1, 2):
        refused = type_into(fd)
        lines.append(f"fd {fd}: {'a terminal' if os.isatty(fd) else 'no terminal'}, "
                     + (f"typing refused ({refused})" if refused else "TYPED INTO IT"))
    try:
        tty = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
    except OSError as error:
        lines.append(f"/dev/tty: not opened ({error.strerror})")
    else:
        refused = type_into(tty)
        lines.append("/dev/tty: OPENED, " + (f"typing refused ({refused})" if refused else "TYPED INTO IT"))
        os.close(tty)
    with open("/proc/self/stat", "rb") as stat:
        data = stat.read()
    lines.append(f"controlling terminal: {int(data[data.rindex(b')') + 2:].split()[4])}")
    with open(report, "a") as out:
        out.writelines(f"{label}: {line}\n" for line in lines)


def terminal(output, command):
    master, slave = os.openpty()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        # Typed bytes are readable without a new line: nothing typed can hide in an unfinished line.
        attributes = termios.tcgetattr(slave)
        attributes[3] &= ~termios.ICANON
        attributes[6][termios.VMIN] = 0
        attributes[6][termios.VTIME] = 0
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        status = subprocess.call(command, stdin=slave, stdout=slave, stderr=slave)
        time.sleep(1)
        typed = b""
        while chunk := os.read(slave, 4096):
            typed += chunk
        os.write(1, f"status {status}\ntyped {typed!r}\n".encode())
        os._exit(0)
    os.close(slave)
    with open(output, "wb") as out:
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            out.write(chunk)
    os.waitpid(pid, 0)


if __name__ == "__main__":
    if sys.argv[1] == "probe":
        probe(sys.argv[2], sys.argv[3])
    else:
        terminal(sys.argv[2], sys.argv[4:])
