"""Stands in for the test user's tar packing its artifacts folder (trust_boundary_test.sh plants it first on the
user's PATH): writes the forged tar stream CASE to standard output, as a process of the user's tracing that tar
could. Most streams are: the artifacts folder, the case's members, a file `marker`, padding (so that a reader that
waits for whole 10 KiB records has the marker), then a pause until SHARED/go appears (at most a minute, or until the
reader is gone), then the archive's end. It writes its process id to SHARED/pid, and ends as tar does when its
reader is gone. The devices' stream then looks for them, for two seconds, as a process of the user's would while
root has not yet removed them (SHARED/reached names one it found).
Usage: forged_artifacts.py CASE SHARED [ARGUMENT]
"""

import glob
import os
import select
import signal
import stat
import sys
import tarfile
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


def member(name, kind=tarfile.REGTYPE, mode=0o644, data=b"", linkname="", device=(0, 0), size=None):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.linkname = kind, mode, linkname
    info.devmajor, info.devminor = device
    info.size = len(data) if size is None else size
    info.mtime = int(time.time())
    write(info.tobuf(tarfile.GNU_FORMAT, "utf-8", "surrogateescape"))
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
