"""Runs a command and ends everything it started: once the command has ended, and at once when this is told to stop.

What a command starts may leave its process group and its session (a desktop in a session of its own, a build in the
background, a daemon that forks twice) and outlive it. This process is made the reaper of all of them
(PR_SET_CHILD_SUBREAPER): a process whose parent ends comes under this one instead of under the system's first
process, so everything the command started stays below it, and this process knows all of it as long as it runs.

Ending: once the command has ended, or when this process gets SIGTERM, SIGINT or SIGHUP (alone or with its process
group; more of them change nothing), what runs below it is asked to end (SIGTERM, and SIGCONT for one that is
stopped) from the top down: only this process's own children are asked, each once. A process that ends what it
started itself (a script with a trap) has the time to; what it leaves behind comes under this process and is asked
next. What still runs ASK_ALL_AFTER seconds after the first request is asked, all of it at once. What still runs GRACE seconds after the first request (default 10) is killed (SIGKILL), again from the top down.
Only processes below this one are signalled, through the ids of its own children, which no other process can take
over before this one has collected them.

A signal that was ignored when this process started (as nohup leaves SIGHUP) stays ignored, here and in the command.

--leave-orphans: no reaper. What a process of the command leaves behind when it ends goes to the reaper above (a
desktop session inside another one leaves the desktops it starts, which the outer session shares, to that one). When
told to stop, this asks every process below it at once, before any of them can leave, as a signal to a process group
would (each checked to be still below it as it is signalled).
--session: the command runs in a session of its own, without a controlling terminal: its standard input /dev/null
(with --keep-input this process's own, which must not be a terminal), its standard output and error pipes that this
process copies to its own, and no other open file of this process's. Nothing it runs can read this process's
terminal, type into it (TIOCSTI), or hold its files.
--remove-after FOLDER: removes FOLDER once everything below this process has ended. What cannot be removed is
reported and does not change the exit status.
--x-displays FILE: the X displays that servers below this process took, one number a line (a desktop session notes
each as its server comes up). Once everything below has ended, what those servers left of them in /tmp, killed before
they could remove it, is removed: the display's socket where nothing answers on it any more, and its lock file where
the process it names no longer runs. Only this user's files are removed: a display that another server has taken
since is left alone.

Exit status: the command's (128 + the signal's number when a signal ended it), 128 + the signal's number when this
was told to stop, 126 or 127 when the command could not be started.
Usage: run_tree.py [--grace SECONDS] [--leave-orphans] [--session [--keep-input]] [--remove-after FOLDER]
       [--x-displays FILE] -- COMMAND [ARGUMENT...]
"""

import ctypes
import errno
import os
import selectors
import shutil
import signal
import socket
import stat
import sys
import time

NAME = "run_tree.py"
PR_SET_CHILD_SUBREAPER = 36
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# How often the processes below are looked at while they end.
POLL = 0.1
# How long the top is given to end what it started before everything below is asked at once.
ASK_ALL_AFTER = 3
# How long processes that SIGKILL did not end (in an uninterruptible wait) are waited for before this gives up.
AFTER_KILL = 5


def fail(message, status=2):
    print(f"{NAME}: {message}", file=sys.stderr)
    sys.exit(status)


def parse(argv):
    options = {"grace": 10.0, "leave_orphans": False, "session": False, "keep_input": False, "remove_after": None,
               "output_limit": None, "x_displays": None}
    usage = f"usage: {NAME} [--grace SECONDS] [--leave-orphans] [--session [--keep-input] [--output-limit BYTES]] " \
            "[--remove-after FOLDER] [--x-displays FILE] -- COMMAND [ARGUMENT...]"
    while argv and argv[0] != "--":
        option = argv.pop(0)
        if option == "--grace" and argv:
            try:
                options["grace"] = float(argv.pop(0))
            except ValueError:
                fail(f"--grace needs a number of seconds ({usage})")
        elif option == "--output-limit" and argv:
            value = argv.pop(0)
            if not value.isdigit():
                fail(f"--output-limit needs a number of bytes ({usage})")
            options["output_limit"] = int(value)
        elif option in ("--remove-after", "--x-displays") and argv:
            options[option[2:].replace("-", "_")] = argv.pop(0)
        elif option in ("--leave-orphans", "--session", "--keep-input"):
            options[option[2:].replace("-", "_")] = True
        else:
            fail(f"unknown option '{option}' ({usage})")
    if len(argv) < 2:
        fail(f"no command ({usage})")
    if (options["keep_input"] or options["output_limit"] is not None) and not options["session"]:
        fail("--keep-input and --output-limit go with --session")
    return options, argv[1:]


def stat_of(pid):
    """(parent's process id, state) of a process; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            data = stat.read()
    except OSError:
        return None
    # The name in parentheses may hold anything; the fields after it are plain.
    state, parent = data[data.rindex(b")") + 2:].split()[:2]
    return int(parent), state


def running_below(top):
    """The processes that run below top (a zombie runs no more), each with its parent, parents before their children."""
    children = {}
    for name in os.listdir("/proc"):
        found = stat_of(name) if name.isdigit() else None
        if found and found[1] not in (b"Z", b"X"):
            children.setdefault(found[0], []).append(int(name))
    below, parents = [], [top]
    while parents:
        level = [(child, parent) for parent in parents for child in children.get(parent, ())]
        below.extend(level)
        parents = [child for child, _ in level]
    return below


def signal_below(pid, parent, number):
    """Signals a process below this one that is not this one's child, after checking that it is still the one found
    under that parent: its id may have gone to another process meanwhile. A pidfd holds the process while it is
    checked, where the kernel has them."""
    try:
        handle = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    except OSError:
        handle = None
    try:
        if (stat_of(pid) or (None,))[0] != parent:
            return
        if handle is None:
            os.kill(pid, number)
        else:
            signal.pidfd_send_signal(handle, number)
    except OSError:
        pass
    finally:
        if handle is not None:
            os.close(handle)


def ask(pid, number, parent=None):
    """Sends the signal (SIGCONT after it, for a process that is stopped, unless it kills) to a child of this process's,
    or, given its parent, to a process further below."""
    for signal_number in (number,) if number == signal.SIGKILL else (number, signal.SIGCONT):
        if parent is None:
            try:
                os.kill(pid, signal_number)
            except OSError:
                pass
        else:
            signal_below(pid, parent, signal_number)


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as name:
            return f"{pid} ({name.read().strip()})"
    except OSError:
        return str(pid)


class Copies:
    """The command's standard output and error, while it runs in a session of its own: pipes whose data goes to this
    process's own standard output and error. With a limit, what comes beyond that many bytes (both together) is read
    and dropped, with one line on standard error that says so: where this side's output is a file, a command that
    prints without end would otherwise fill its disk."""

    def __init__(self, selector, limit=None):
        self.selector = selector
        self.targets = {}
        self.limit = limit
        self.left = limit

    def pipe(self, target):
        """A new pipe copied to the target; its writing end."""
        reading, writing = os.pipe()
        self.targets[reading] = target
        self.selector.register(reading, selectors.EVENT_READ, "copy")
        return writing

    def copy(self, fd):
        """Copies what the pipe holds now (its end closes it); False when it held nothing."""
        try:
            data = os.read(fd, 1 << 16)
        except BlockingIOError:
            return False
        if not data:
            self.selector.unregister(fd)
            os.close(fd)
            del self.targets[fd]
            return False
        if self.left is not None and self.targets[fd] is not None:
            if len(data) > self.left:
                data = data[:self.left]
                self.drop_beyond_limit(fd, data)
                return True
            self.left -= len(data)
        if self.targets[fd] is not None:
            try:
                write_all(self.targets[fd], data)
            except OSError:
                # This side's own output is gone (a closed pipe): the rest is read and dropped, so that the command
                # never waits on a full pipe.
                self.targets[fd] = None
        return True

    def drop_beyond_limit(self, fd, data):
        """Writes the part within the limit, says that the rest is left out, and drops all that comes after."""
        try:
            write_all(self.targets[fd], data)
            # On a line of its own, whatever line the output broke off in.
            write_all(2, f"\n{NAME}: the command's output went beyond {self.limit} bytes; the rest is left out\n"
                      .encode())
        except OSError:
            pass
        self.left = 0
        for reading in self.targets:
            self.targets[reading] = None

    def drain(self):
        """What the pipes hold once everything below has ended. A process elsewhere that was handed a pipe may still
        hold it open, so reading stops where a pipe is empty."""
        for fd in list(self.targets):
            os.set_blocking(fd, False)
            while self.copy(fd):
                pass


def start(command, options, copies):
    """Starts the command; its process id."""
    file_actions, writing_ends = [], []
    if options["session"]:
        if not options["keep_input"]:
            file_actions.append((os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0))
        elif os.isatty(0):
            fail("--keep-input: standard input is a terminal, which the command must not have")
        for fd in (1, 2):
            writing_ends.append(copies.pipe(fd))
            file_actions.append((os.POSIX_SPAWN_DUP2, writing_ends[-1], fd))
        # Nothing else of this process's goes with it: a file its caller left open is closed on exec.
        for name in os.listdir("/proc/self/fd"):
            try:
                if int(name) > 2:
                    os.set_inheritable(int(name), False)
            except OSError:
                pass
    try:
        # Python ignores SIGPIPE and SIGXFSZ for itself; the command gets them as a shell would give them.
        return os.posix_spawnp(command[0], command, os.environ, file_actions=file_actions,
                               setsid=options["session"], setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
    except FileNotFoundError:
        fail(f"{command[0]}: command not found", 127)
    except OSError as error:
        fail(f"cannot run {command[0]}: {error.strerror}", 126)
    finally:
        for fd in writing_ends:
            os.close(fd)


def remove(folder):
    # A process that was still ending may have added a file while the folder went: the removal is tried once more.
    for attempt in range(2):
        try:
            shutil.rmtree(folder)
            return
        except FileNotFoundError:
            return
        except OSError as error:
            if attempt:
                print(f"{NAME}: could not remove all of {folder}: {error}", file=sys.stderr)


def mine(path, kind):
    """Whether the path is a file of that kind (stat.S_ISSOCK, stat.S_ISREG) of this user's, not followed if a link."""
    try:
        found = os.lstat(path)
    except OSError:
        return False
    return kind(found.st_mode) and found.st_uid == os.geteuid()


def answers(path):
    """Whether a server listens on the socket. Only a refusal tells that none does: a server too busy to accept (a full
    backlog), or anything else, counts as one that listens."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        probe.settimeout(2)
        try:
            probe.connect(path)
        except ConnectionRefusedError:
            return False
        except OSError:
            return True
    return True


def runs(pid_text):
    """Whether the process an X lock file names runs (an unreadable lock counts as one whose process runs)."""
    try:
        os.kill(int(pid_text.strip()), 0)
    except ProcessLookupError:
        return False
    except (OSError, ValueError):
        return True
    return True


TAKEN = object()


def lock_holder(lock):
    """The text of an X lock file of this user's; TAKEN where the name is another's file or a link (the display is not
    ours to clean); None where there is nothing to read. The name lies in /tmp, where anyone may put anything where our
    server's lock was: it is opened without following a link or waiting on a pipe, and read only if a regular file."""
    try:
        descriptor = os.open(lock, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        return TAKEN if error.errno == errno.ELOOP else None
    with os.fdopen(descriptor, "rb") as held:
        found = os.fstat(descriptor)
        if not stat.S_ISREG(found.st_mode):
            return None
        if found.st_uid != os.geteuid():
            return TAKEN
        return held.read(64).decode(errors="replace")


def remove_left_displays(record):
    """Removes what the X servers left of the displays noted in the record, as the option --x-displays says. The socket
    goes first, while the lock file still keeps the display from another server."""
    try:
        with open(record) as lines:
            numbers = sorted({int(line) for line in lines if line.strip().isdigit()})
    except FileNotFoundError:
        return
    except OSError as error:
        print(f"{NAME}: could not read the X displays in {record}: {error}", file=sys.stderr)
        return
    for number in numbers:
        lock = f"/tmp/.X{number}-lock"
        holder = lock_holder(lock)
        if holder is TAKEN or (holder is not None and runs(holder)):
            continue
        left = [path for path, kind in ((f"/tmp/.X11-unix/X{number}", stat.S_ISSOCK), (lock, stat.S_ISREG))
                if mine(path, kind) and (kind is stat.S_ISREG or not answers(path))]
        for path in left:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            except OSError as error:
                print(f"{NAME}: could not remove {path}, left by an X server that ended: {error}", file=sys.stderr)


def children_of(pid):
    """The processes whose parent the process is (a zombie among them), read from the kernel's list of them where it has
    one, which costs less than looking at every process."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            return [(int(child), pid) for child in children.read().split()]
    except OSError:
        return [(child, parent) for child, parent in running_below(pid) if parent == pid]


class Ending:
    """Asks what runs below this process to end, as the module's description says."""

    def __init__(self, options):
        self.options = options
        self.me = os.getpid()
        self.began = None
        self.asked = set()
        self.killing = False

    def collected(self, pid):
        self.asked.discard(pid)

    def step(self, told):
        """One round; False once this gives up on what SIGKILL did not end."""
        now = time.monotonic()
        if self.began is None:
            self.began = now
        grace = self.options["grace"]
        if now - self.began >= grace and not self.killing:
            self.killing = True
            print(f"{NAME}: still running {grace:g} s after being asked to end, killed: "
                  f"{', '.join(command_name(p) for p, _ in running_below(self.me))}", file=sys.stderr)
        if now - self.began >= grace + AFTER_KILL:
            print(f"{NAME}: gave up on what SIGKILL did not end: "
                  f"{', '.join(command_name(p) for p, _ in running_below(self.me))}", file=sys.stderr)
            return False
        # Without a reaper, what is not asked before its parent ends leaves: everything below is asked at once. So is
        # everything still below a few seconds after the first request: a process that outlives its request without
        # ending what it started (cmake --build over ninja; runuser, which kills the command it runs 2 s after passing
        # the request on, before that command has ended its own) would otherwise hold the rest up until the grace is
        # over.
        everything = (self.options["leave_orphans"] and told) or now - self.began >= ASK_ALL_AFTER
        number = signal.SIGKILL if self.killing else signal.SIGTERM
        for pid, parent in running_below(self.me) if everything else children_of(self.me):
            key = pid if parent == self.me else (pid, parent)
            if self.killing or key not in self.asked:
                self.asked.add(key)
                ask(pid, number, None if parent == self.me else parent)
        return True


def main():
    options, command = parse(sys.argv[1:])
    if not options["leave_orphans"]:
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            fail(f"cannot become the reaper of the command's processes: {os.strerror(ctypes.get_errno())}")

    # A signal wakes the loop below through this pipe.
    told = []
    waking, wake = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wake, warn_on_full_buffer=False)

    def stop(number, _frame):
        if not told:
            told.append(number)

    for number in STOP_SIGNALS:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, stop)
    signal.signal(signal.SIGCHLD, lambda _number, _frame: None)

    selector = selectors.DefaultSelector()
    selector.register(waking, selectors.EVENT_READ, "wake")
    copies = Copies(selector, options["output_limit"])
    child = start(command, options, copies)
    status = None
    ending = Ending(options)
    while True:
        children_left = True
        while True:
            try:
                pid, wait_status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                children_left = False
                break
            if pid == 0:
                break
            ending.collected(pid)
            if pid == child:
                status = os.waitstatus_to_exitcode(wait_status)
                status = 128 - status if status < 0 else status
        timeout = None
        if status is not None or told:
            if not children_left or not ending.step(told):
                break
            timeout = POLL
        for key, _ in selector.select(timeout):
            if key.data == "wake":
                try:
                    while os.read(waking, 512):
                        pass
                except BlockingIOError:
                    pass
            else:
                copies.copy(key.fd)
    copies.drain()
    if options["x_displays"]:
        remove_left_displays(options["x_displays"])
    if options["remove_after"]:
        remove(options["remove_after"])
    sys.exit(128 + told[0] if told else status)


if __name__ == "__main__":
    main()
