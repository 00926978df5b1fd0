"""Stands in for the test user's tar packing its artifacts folder (trust_boundary_test.sh plants it first on the
user's PATH): writes the forged tar stream CASE to standard output, as a process of the user's tracing that tar
could. Most streams are: the artifacts folder, the case's members, a file `marker`, padding (so that a reader that
waits for whole 10 KiB records has the marker), then a pause until SHARED/go appears (at most a minute, or until the
reader is gone), then the archive's end. It writes its process id to SHARED/pid, and ends as tar does when its
reader is gone. The devices' stream then looks for them, for two seconds, as a process of the user's would while
root has not yet removed them (SHARED/reached names one it found).
Usage: forged_artifacts.py CASE SHARED [ARGUMENT]
"""

import fcntl
import glob
import os
import select
import signal
import stat
import sys
import tarfile
import termios
import time

signal.signal(signal.SIGPIPE, signal.SIG_DFL)

case, shared = sys.argv[1], sys.argv[2]
out = sys.stdout.buffer
written = 0


def write(data):
    global written
    out.write(data)
    out.flush()
    written += len(data)


def header(name, kind=tarfile.REGTYPE, mode=0o644, data=b"", linkname="", device=(0, 0), size=None, pax=None):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.linkname = kind, mode, linkname
    info.devmajor, info.devminor = device
    info.size = len(data) if size is None else size
    info.mtime = int(time.time())
    if pax is None:
        return info.tobuf(tarfile.GNU_FORMAT, "utf-8", "surrogateescape")
    info.pax_headers = pax
    return info.tobuf(tarfile.PAX_FORMAT, "utf-8", "surrogateescape")


def member(name, kind=tarfile.REGTYPE, mode=0o644, data=b"", linkname="", device=(0, 0), size=None, pax=None):
    write(header(name, kind, mode, data, linkname, device, size, pax))
    if data:
        write(data + bytes(-len(data) % tarfile.BLOCKSIZE))


def note(name, text=""):
    with open(os.path.join(shared, name), "w") as file:
        file.write(text)


def pause():
    member("artifacts/marker", data=b"marker")
    member("artifacts/padding", data=bytes(32 << 10))
    closed = select.poll()
    closed.register(out.fileno(), 0)  # a pipe whose reader is gone reports an error
    for _ in range(600):
        if os.path.exists(os.path.join(shared, "go")) or closed.poll(100):
            break


def end():
    write(bytes(2 * tarfile.BLOCKSIZE))
    write(bytes(-written % tarfile.RECORDSIZE))


note("pid", str(os.getpid()))
member("artifacts/", tarfile.DIRTYPE, 0o755)
if case == "devices":
    # The folder itself with mode 0777 would open root's folder to the user, the devices in it with it.
    for name in ("./", "artifacts/./", "artifacts/"):
        member(name, tarfile.DIRTYPE, 0o777)
    member("artifacts/disk", tarfile.CHRTYPE, 0o644, device=(1, 3))
    member("artifacts/block", tarfile.BLKTYPE, 0o666, device=(7, 0))
elif case == "fifo":
    member("artifacts/pipe", tarfile.FIFOTYPE, 0o666)
elif case == "symlink":
    member("artifacts/link", tarfile.SYMTYPE, linkname=sys.argv[3])
    member("artifacts/link/planted", data=b"planted through a link")
elif case == "hardlink":
    member("artifacts/first", data=b"first")
    member("artifacts/second", tarfile.LNKTYPE, linkname="artifacts/first")
elif case == "modes":
    member("artifacts/setuid", mode=0o4755, data=b"#!/bin/sh\nid\n")
    member("artifacts/open/", tarfile.DIRTYPE, 0o777)
    member("artifacts/open/private", mode=0o600, data=b"private")
    member("artifacts/open/everyone", mode=0o666, data=b"everyone")
elif case == "dotdot":
    member("artifacts/../../escaped", data=b"escaped")
elif case == "absolute":
    member(sys.argv[3], data=b"absolute")
elif case == "oversized":
    member("artifacts/large", data=bytes(4 << 20))
elif case == "long-name":
    # A long name's header holds the name whole: this one says 1.5 GiB and sends zeros until it is refused.
    member("././@LongLink", tarfile.GNUTYPE_LONGNAME, size=3 << 29)
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    chunk = bytes(1 << 20)
    try:
        for _ in range(3 << 9):
            write(chunk)
    except BrokenPipeError:
        note("long-name-refused", str(written))
        sys.exit(0)
    note("long-name-refused", "never")
elif case == "endless":
    member("artifacts/marker", data=b"marker")
    time.sleep(120)
    sys.exit(0)
# The streams below stay within the size limit while tarfile would make far more of them than they hold, or keep the
# reader busy beyond its time; and streams that end, or break, before the archive's end.
elif case.startswith("sparse-"):
    # A file whose map says its 64 MiB are all a hole: none of them is in the stream.
    hole = str(64 << 20)
    if case == "sparse-map":
        member("artifacts/sparse", pax={"GNU.sparse.map": "0,0", "GNU.sparse.size": hole})
    elif case == "sparse-offsets":
        member("artifacts/sparse", pax={"GNU.sparse.size": hole, "GNU.sparse.numblocks": "1",
                                        "GNU.sparse.offset": "0", "GNU.sparse.numbytes": "0"})
    elif case == "sparse-1.0":
        member("artifacts/GNUSparseFile.0/sparse", data=b"1\n0\n0\n",
               pax={"GNU.sparse.major": "1", "GNU.sparse.minor": "0", "GNU.sparse.name": "artifacts/sparse",
                    "GNU.sparse.realsize": hole})
    else:  # GNU's own sparse type, its size in the header
        block = bytearray(header("artifacts/sparse", tarfile.GNUTYPE_SPARSE))
        block[483:495] = tarfile.itn(int(hole), 12, tarfile.GNU_FORMAT)
        block[148:156] = b" " * 8
        block[148:155] = b"%06o\0" % tarfile.calc_chksums(block)[0]
        write(bytes(block))
elif case == "deep":
    member("artifacts/" + "a/" * 100_000, tarfile.DIRTYPE, 0o755, pax={})
elif case == "many":
    # Each header of 512 bytes makes a folder or an empty file: far more on disk than in the stream.
    for number in range(900):
        member(f"artifacts/folder{number}/", tarfile.DIRTYPE, 0o755)
        member(f"artifacts/file{number}")
elif case == "flood":
    # For 15 s, headers of a folder 30 deep, each 30 folders to open for the reader, in a pipe as large as it may be:
    # the pipe is never empty, not even while this process waits for a processor. SHARED/flooded says the reader
    # never stopped it.
    fcntl.fcntl(out.fileno(), fcntl.F_SETPIPE_SZ, 1 << 20)
    headers = header("artifacts/" + "d/" * 30, tarfile.DIRTYPE, 0o755) * 128
    started = time.monotonic()
    while time.monotonic() - started < 15:
        write(headers)
    note("flooded")
elif case in ("long-names", "global-headers"):
    # Far more headers in a row than any tar writes; the fifo before them is left out and must be said to be.
    member("artifacts/pipe", tarfile.FIFOTYPE, 0o666)
    if case == "long-names":
        name = b"artifacts/long\0"
        for _ in range(1100):
            member("././@LongLink", tarfile.GNUTYPE_LONGNAME, data=name)
    else:
        for _ in range(5000):
            member("pax_global_header", tarfile.XGLTYPE, data=b"14 comment=ab\n")
    member("artifacts/after", data=b"after")
elif case in ("cut-in-header", "no-end", "damaged-header"):
    pause()
    if case == "cut-in-header":
        write(header("artifacts/after", data=b"after")[:300])
    elif case == "damaged-header":
        write(b"\xff" * tarfile.BLOCKSIZE)
        member("artifacts/after", data=b"after")
        end()
    sys.exit(0)
elif case == "messages":
    # What the user's tar says reaches root's standard error made printable, and only so much of it.
    sys.stderr.write("tar: a warning in \x1b[31mred\x1b[0m\n")
    sys.stderr.write(("tar: " + "x" * 1018 + "\n") * (16 << 10))
    sys.stderr.flush()
elif case == "terminal":
    # Types into any terminal it has, as a process of the user's could into root's, and says what it reached.
    tried = []
    for target in (0, 1, 2, "/dev/tty"):
        try:
            fd = os.open(target, os.O_RDWR) if target == "/dev/tty" else target
            for byte in b"echo TYPED-AS-THE-TEST-USER\n":
                fcntl.ioctl(fd, termios.TIOCSTI, bytes([byte]))
            tried.append(f"{target}: typed")
        except OSError as error:
            tried.append(f"{target}: {error.strerror}")
    note("terminal", "\n".join(tried) + "\n")
pause()
end()
if case == "devices":
    os.dup2(os.open(os.devnull, os.O_WRONLY), out.fileno())  # the stream ends; this process goes on
    for _ in range(20):
        for path in glob.glob(os.path.join(glob.escape(sys.argv[3]), ".incoming.*", "*")):
            try:
                mode = os.lstat(path).st_mode
            except OSError:
                continue
            if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
                note("reached", path)
                sys.exit(0)
        time.sleep(0.1)
