"""Root's side of bringing a test run's artifacts back from the test user (scripts/as-test-user.sh).

Runs the command that packs the user's artifacts folder as a tar stream (the user's tar) and unpacks what it sends
into FOLDER, a folder only root can enter. Whatever runs as that user may have forged the stream, so nothing of it
is taken on trust:
  - only plain files and folders are made, root's, with the modes 0644 and 0755 whatever the stream says; links,
    devices, fifos and other members are left out and listed on standard error;
  - each member's first name part is the artifacts folder itself and is dropped; FOLDER itself is never changed (a
    member that names it, as `./` does, changes nothing);
  - a member with an absolute name or a `..` part, one with a sparse map (tarfile would fill its holes with zeros
    that are not in the stream, as many as the map says), one that would pass through something other than a folder
    made here, or a file that is already there, stops the unpacking: the user's tar makes none;
  - so does a member more than MAX_DEPTH names deep (a test run's artifacts are a few deep);
  - the unpacking stops when the stream grows beyond LIMIT_MIB, or what is made of it would (the files' bytes and a
    block for each file and folder made), or when the stream has not ended (the command exited, the stream closed)
    after SECONDS, or when unpacking it would take more than 256 MiB of memory, or when this script is ended by
    SIGTERM, SIGHUP or SIGINT; the command is then ended;
  - a stream that ends, or holds a damaged header, before the archive's end (two blocks of zeros) is incomplete.
The command runs from /, in a session of its own and so without root's terminal, with nothing of root's open but two
pipes: its standard output, the stream, and its standard error, which is copied to this script's, made printable, up
to MESSAGES_COPIED bytes (the rest is read and dropped).
Exit status 0 when everything came, 1 when the artifacts could not all be brought back (why, on standard error).
Run it with Debian's interpreter in isolated mode (`/usr/bin/python3 -I`): it runs as root.
Usage: unpack_artifacts.py FOLDER LIMIT_MIB SECONDS -- COMMAND [ARGUMENT...]
"""

import codecs
import os
import resource
import select
import signal
import subprocess
import sys
import tarfile
import threading
import time

PREFIX = "as-test-user.sh: "
FILE_TYPES = (tarfile.REGTYPE, tarfile.AREGTYPE, tarfile.CONTTYPE)
# tarfile holds a long name or an extended header whole in memory, however long the stream says it is: the stream
# limit alone would let a forged header take twice that limit of root's memory.
MEMORY_LIMIT = 256 << 20
CHUNK = 1 << 20
# What a file or folder takes on disk at the least: an empty one costs the stream only its 512-byte header.
BLOCK = 4096
# A test run's artifacts are a few names deep (artifacts/e2e/shot.png): this leaves room for any a test adds.
MAX_DEPTH = 32
MESSAGES_COPIED = 64 << 10
OPEN_FOLDER = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


class Stop(Exception):
    """The unpacking ends here; the message says why."""


def incomplete(why):
    return Stop(f"the test user's artifacts stream is incomplete: {why}; what came before it is kept")


class Header(tarfile.TarInfo):
    """A member's header, of which only a block of zeros ends the archive: tarfile takes a stream that ends inside or
    before a header, or a damaged header, for the archive's end, and would drop what follows without a word."""

    @classmethod
    def frombuf(cls, buf, encoding, errors):
        try:
            return super().frombuf(buf, encoding, errors)
        except tarfile.EmptyHeaderError:
            raise incomplete("it ends before the archive's end") from None
        except tarfile.TruncatedHeaderError:
            raise incomplete("it ends inside a header") from None
        except tarfile.InvalidHeaderError as error:
            raise incomplete(f"a header is damaged ({error})") from None


class LimitedStream:
    """The command's standard output for tarfile, and the bounds of the unpacking: the stream may not grow beyond the
    limit, nor what is made of it, and every read, member and folder made is checked against the deadline (whether
    the pipe is empty or not: a producer that keeps it full is stopped too)."""

    def __init__(self, fd, limit_mib, seconds):
        self.fd = fd
        self.limit_mib = limit_mib
        self.unread = self.unmade = limit_mib << 20
        self.seconds = seconds
        self.deadline = time.monotonic() + seconds
        self.poll = select.poll()
        self.poll.register(fd, select.POLLIN)

    def check_time(self):
        if time.monotonic() >= self.deadline:
            raise Stop(f"the test user's artifacts did not all come within {self.seconds} s"
                       " (MIREVA_TEST_USER_ARTIFACTS_WAIT); stopped")

    def read(self, size):
        self.check_time()
        # A minute at most at a time: poll takes no longer wait.
        while not self.poll.poll(min(max(self.deadline - time.monotonic(), 0), 60) * 1000):
            self.check_time()
        data = os.read(self.fd, min(size, CHUNK))
        self.unread -= len(data)
        if self.unread < 0:
            raise Stop(f"the test user's artifacts stream is larger than {self.limit_mib} MiB"
                       " (MIREVA_TEST_USER_ARTIFACTS_LIMIT); stopped")
        return data

    def make(self, size):
        """Counts what is about to be made against the limit: tarfile may hand back more than the stream held."""
        self.unmade -= size
        if self.unmade < 0:
            raise Stop(f"the test user's artifacts would take more than {self.limit_mib} MiB here, a block counted"
                       " for each file and folder (MIREVA_TEST_USER_ARTIFACTS_LIMIT); stopped")

    def drain(self):
        """What follows the archive's end (the rest of its last record) until the stream closes."""
        while self.read(CHUNK):
            pass


def shown(text, keep=""):
    """Text of the user's, fit for root's terminal and log: what is not printable (but `keep`) is escaped."""
    return "".join(c if c.isprintable() or c in keep else repr(c)[1:-1] for c in text)


def copy_messages(fd):
    """Copies what the command says on its standard error to this script's, made printable, up to MESSAGES_COPIED
    bytes, and reads and drops the rest: the command never waits on root for it."""
    decoder = codecs.getincrementaldecoder("utf-8")("backslashreplace")
    left = MESSAGES_COPIED
    while data := os.read(fd, 1 << 12):
        if left <= 0:
            continue
        text = decoder.decode(data[:left])
        left -= len(data)
        if left <= 0:
            text += (decoder.decode(b"", final=True) + "\n" + PREFIX + "the test user's tar said more than"
                     f" {MESSAGES_COPIED >> 10} KiB on its standard error; the rest is left out\n")
        try:
            sys.stderr.write(shown(text, keep="\n\t"))
            sys.stderr.flush()
        except (OSError, ValueError):
            left = 0


def path_in_folder(member):
    """The member's name parts below the artifacts folder ([] for that folder itself)."""
    if member.name.startswith("/"):
        raise Stop(f"refused the member {shown(member.name)}: an absolute name")
    parts = [part for part in member.name.split("/") if part not in ("", ".")]
    if ".." in parts:
        raise Stop(f"refused the member {shown(member.name)}: a name with '..'")
    return parts[1:]


def open_folder(parent, name, member, stream):
    """The folder `name` in `parent`, made if missing (counted against the limit); never through a link or anything
    but a folder."""
    stream.check_time()
    try:
        os.stat(name, dir_fd=parent, follow_symlinks=False)
    except FileNotFoundError:
        stream.make(BLOCK)
        os.mkdir(name, 0o755, dir_fd=parent)
    try:
        return os.open(name, OPEN_FOLDER, dir_fd=parent)
    except OSError as error:
        raise Stop(f"refused the member {shown(member.name)}: {shown(name)} is not a folder ({error.strerror})")


def unpack(archive, member, top, stream, left_out):
    parts = path_in_folder(member)
    if member.sparse is not None or any(key.startswith("GNU.sparse.") for key in member.pax_headers):
        raise Stop(f"refused the member {shown(member.name)}: a sparse file")
    is_file = member.type in FILE_TYPES
    if not is_file and not member.isdir():
        left_out.append(shown(member.name))
        return
    if not parts:
        if is_file:
            left_out.append(shown(member.name))
        return  # the artifacts folder itself: the folder root made keeps its own mode
    if len(parts) > MAX_DEPTH:
        raise Stop(f"refused the member {shown(member.name)}: deeper than {MAX_DEPTH} levels")
    parent = os.dup(top)
    try:
        for part in parts[:-1]:
            folder = open_folder(parent, part, member, stream)
            os.close(parent)
            parent = folder
        if member.isdir():
            os.close(open_folder(parent, parts[-1], member, stream))
            return
        stream.make(BLOCK)
        try:
            fd = os.open(parts[-1], os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644,
                         dir_fd=parent)
        except OSError as error:
            raise Stop(f"refused the member {shown(member.name)}: {error.strerror}")
        try:
            data = archive.extractfile(member)
            while chunk := data.read(CHUNK):
                stream.make(len(chunk))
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


def stop_on_signal(number, _frame):
    raise Stop(f"stopped by {signal.Signals(number).name}")


ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        sys.exit(__doc__)
    folder, limit_mib, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.umask(0o022)
    top = os.open(folder, OPEN_FOLDER)
    # The command is in a session of its own and is not signalled with this script: a signal ends it here.
    for number in ENDING_SIGNALS:
        signal.signal(number, stop_on_signal)
    # From /, with nothing of root's open but the pipes: the user's process holds no folder of root's. In a session
    # of its own: root's terminal is not its controlling terminal, so it cannot type into it (TIOCSTI).
    producer = subprocess.Popen(sys.argv[5:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd="/", start_new_session=True)
    messages = threading.Thread(target=copy_messages, args=(producer.stderr.fileno(),), daemon=True)
    messages.start()
    # Only now: the command keeps the limits it had.
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    soft = MEMORY_LIMIT if hard == resource.RLIM_INFINITY else min(MEMORY_LIMIT, hard)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    left_out, problem = [], None
    try:
        stream = LimitedStream(producer.stdout.fileno(), limit_mib, seconds)
        archive = tarfile.open(mode="r|", fileobj=stream, tarinfo=Header)
        while (member := archive.next()) is not None:
            archive.members.clear()  # tarfile would keep every member's header
            stream.check_time()
            unpack(archive, member, top, stream, left_out)
        # tarfile ends at the first block of zeros; the archive's end is two.
        if archive.fileobj.read(tarfile.BLOCKSIZE) != bytes(tarfile.BLOCKSIZE):
            raise incomplete("it ends without the archive's end")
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
    except RecursionError:
        # tarfile reads each long name, extended or global header by calling itself for the header after it.
        problem = ("the test user's artifacts stream has more headers in a row (long names, extended or global"
                   " headers) than tarfile can follow; stopped")
    except (tarfile.TarError, OSError, ValueError) as error:
        problem = f"the test user's artifacts stream could not be unpacked: {shown(str(error))}"
    except MemoryError:
        problem = f"the test user's artifacts stream needs more than {MEMORY_LIMIT >> 20} MiB to unpack; stopped"
    finally:
        for number in ENDING_SIGNALS:
            signal.signal(number, signal.SIG_IGN)  # the command is ended all the same
        producer.stdout.close()
        end(producer)
        messages.join(timeout=1)  # a process of the user's may hold its standard error on
    if left_out:
        print(PREFIX + "left out of the artifacts (links and special files are not brought back):\n" +
              "\n".join("  " + name for name in left_out), file=sys.stderr)
    if problem:
        print(PREFIX + problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
