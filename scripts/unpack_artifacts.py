"""Root's side of bringing a test run's artifacts back from the test user (scripts/as-test-user.sh).

Runs the command that packs the user's artifacts folder as a tar stream (the user's tar) and unpacks what it sends
into FOLDER, a folder only root can enter. Whatever runs as that user may have forged the stream, so nothing of it
is taken on trust:
  - only plain files and folders are made, root's, with the modes 0644 and 0755 whatever the stream says; links,
    devices, fifos and other members are left out and listed on standard error;
  - each member's first name part is the artifacts folder itself and is dropped; FOLDER itself is never changed (a
    member that names it, as `./` does, changes nothing);
  - a member with an absolute name or a `..` part, one that would pass through something other than a folder made
    here, or a file that is already there, stops the unpacking: the user's tar makes none;
  - the stream stops when it grows beyond LIMIT_MIB or has not ended (the command exited, the stream closed) after
    SECONDS, or when unpacking it would take more than 256 MiB of memory, and the command is then ended.
The command runs from /, with nothing of root's open but its standard output.
Exit status 0 when everything came, 1 when the artifacts could not all be brought back (why, on standard error).
Run it with Debian's interpreter in isolated mode (`/usr/bin/python3 -I`): it runs as root.
Usage: unpack_artifacts.py FOLDER LIMIT_MIB SECONDS -- COMMAND [ARGUMENT...]
"""

import os
import resource
import select
import subprocess
import sys
import tarfile
import time

PREFIX = "as-test-user.sh: "
FILE_TYPES = (tarfile.REGTYPE, tarfile.AREGTYPE, tarfile.CONTTYPE)
# tarfile holds a long name or an extended header whole in memory, however long the stream says it is: the stream
# limit alone would let a forged header take twice that limit of root's memory.
MEMORY_LIMIT = 256 << 20
CHUNK = 1 << 20


class Stop(Exception):
    """The unpacking ends here; the message says why."""


class LimitedStream:
    """The command's standard output for tarfile: every read waits at most until the deadline, and the stream may
    not grow beyond the limit."""

    def __init__(self, fd, limit_mib, seconds):
        self.fd = fd
        self.limit_mib = limit_mib
        self.left = limit_mib << 20
        self.seconds = seconds
        self.deadline = time.monotonic() + seconds
        self.poll = select.poll()
        self.poll.register(fd, select.POLLIN)

    def wait(self):
        # A minute at most at a time: poll takes no longer wait.
        while not self.poll.poll(min(max(self.deadline - time.monotonic(), 0), 60) * 1000):
            if time.monotonic() >= self.deadline:
                raise Stop(f"the test user's artifacts did not all come within {self.seconds} s"
                           " (MIREVA_TEST_USER_ARTIFACTS_WAIT); stopped")

    def read(self, size):
        self.wait()
        data = os.read(self.fd, min(size, CHUNK))
        self.left -= len(data)
        if self.left < 0:
            raise Stop(f"the test user's artifacts stream is larger than {self.limit_mib} MiB"
                       " (MIREVA_TEST_USER_ARTIFACTS_LIMIT); stopped")
        return data

    def drain(self):
        """What follows the archive's end (the rest of its last record) until the stream closes."""
        while self.read(CHUNK):
            pass


def shown(name):
    """A name from the stream, fit for a log line."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in name)


def path_in_folder(member):
    """The member's name parts below the artifacts folder ([] for that folder itself)."""
    if member.name.startswith("/"):
        raise Stop(f"refused the member {shown(member.name)}: an absolute name")
    parts = [part for part in member.name.split("/") if part not in ("", ".")]
    if ".." in parts:
        raise Stop(f"refused the member {shown(member.name)}: a name with '..'")
    return parts[1:]


def open_folder(parent, name, member):
    """The folder `name` in `parent`, made if missing; never through a link or anything but a folder."""
    try:
        os.mkdir(name, 0o755, dir_fd=parent)
    except FileExistsError:
        pass
    try:
        return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=parent)
    except OSError as error:
        raise Stop(f"refused the member {shown(member.name)}: {shown(name)} is not a folder ({error.strerror})")


def unpack(archive, member, top, left_out):
    parts = path_in_folder(member)
    is_file = member.type in FILE_TYPES
    if not is_file and not member.isdir():
        left_out.append(shown(member.name))
        return
    if not parts:
        if is_file:
            left_out.append(shown(member.name))
        return  # the artifacts folder itself: the folder root made keeps its own mode
    parent = os.dup(top)
    try:
        for part in parts[:-1]:
            folder = open_folder(parent, part, member)
            os.close(parent)
            parent = folder
        if member.isdir():
            os.close(open_folder(parent, parts[-1], member))
            return
        try:
            fd = os.open(parts[-1], os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644,
                         dir_fd=parent)
        except OSError as error:
            raise Stop(f"refused the member {shown(member.name)}: {error.strerror}")
        try:
            data = archive.extractfile(member)
            while chunk := data.read(CHUNK):
                view = memoryview(chunk)
                while view:
                    view = view[os.write(fd, view):]
            try:
                os.utime(fd, (member.mtime, member.mtime))
            except (OverflowError, ValueError, OSError):
                pass  # a time the stream made up: the file keeps its own
        finally:
            os.close(fd)
    finally:
        os.close(parent)


def end(producer):
    """Ends the packing command once its stream is closed: a process still writing ends of that at its next write;
    else SIGTERM, which runuser hands on to the user's process (ending it two seconds later if it will not end), then
    SIGKILL."""
    try:
        producer.wait(timeout=1)
        return
    except subprocess.TimeoutExpired:
        pass
    producer.terminate()
    try:
        producer.wait(timeout=5)
    except subprocess.TimeoutExpired:
        producer.kill()
        producer.wait()


def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        sys.exit(__doc__)
    folder, limit_mib, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.umask(0o022)
    top = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    # From /, with nothing of root's open but the pipe: the user's process holds no folder of root's.
    producer = subprocess.Popen(sys.argv[5:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, cwd="/")
    # Only now: the command keeps the limits it had.
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    soft = MEMORY_LIMIT if hard == resource.RLIM_INFINITY else min(MEMORY_LIMIT, hard)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    left_out, problem = [], None
    try:
        stream = LimitedStream(producer.stdout.fileno(), limit_mib, seconds)
        archive = tarfile.open(mode="r|", fileobj=stream)
        while (member := archive.next()) is not None:
            archive.members.clear()  # tarfile would keep every member's header
            unpack(archive, member, top, left_out)
        stream.drain()
        left = stream.deadline - time.monotonic()
        try:
            status = producer.wait(timeout=max(left, 0))
        except subprocess.TimeoutExpired:
            raise Stop(f"the test user's tar did not end within {seconds} s (MIREVA_TEST_USER_ARTIFACTS_WAIT)")
        if status != 0:
            problem = f"the test user's tar, packing its artifacts, failed (status {status})"
    except Stop as stop:
        problem = str(stop)
    except (tarfile.TarError, OSError, ValueError) as error:
        problem = f"the test user's artifacts stream could not be unpacked: {shown(str(error))}"
    except MemoryError:
        problem = f"the test user's artifacts stream needs more than {MEMORY_LIMIT >> 20} MiB to unpack; stopped"
    finally:
        producer.stdout.close()
        end(producer)
    if left_out:
        print(PREFIX + "left out of the artifacts (links and special files are not brought back):\n" +
              "\n".join("  " + name for name in left_out), file=sys.stderr)
    if problem:
        print(PREFIX + problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
