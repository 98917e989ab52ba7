"""Ports for test peers, taken as tests/support/free_port.h takes them."""
import errno
import fcntl
import os
import random
import socket
import tempfile

FIRST, BLOCKS, WIDTH = 20000, 1200, 10
_held = []  # lock files of the blocks this process took, held until it ends


def bindable(port):
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        finally:
            s.close()
    return True


def _claim(block):
    """Locks the block's file for this process; false while another test process holds it."""
    directory = os.path.join(tempfile.gettempdir(), "brelvox-test-ports")
    os.makedirs(directory, exist_ok=True)
    fd = os.open(os.path.join(directory, str(block)), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        os.close(fd)
        if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return False
        raise
    _held.append(fd)
    return True


def free_port():
    """The first of ten ports, below the ephemeral range, that were free a moment ago and that no other test
    process (nor an earlier call of this one) has been given while it runs."""
    while True:
        block = random.randrange(BLOCKS)
        port = FIRST + WIDTH * block
        if _claim(block) and all(bindable(port + k) for k in range(WIDTH)):
            return port
