"""Ports for test peers, taken as tests/support/free_port.h takes them."""
import random
import socket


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


def free_port():
    """A port that was free a moment ago, below the ephemeral range, with the nine above it free too."""
    while True:
        port = random.randint(20000, 32000)
        if all(bindable(port + k) for k in range(10)):
            return port
