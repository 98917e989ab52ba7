"""Starts tests/web/web_test_server and talks to it with curl, openssl and raw sockets."""
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import free_port  # noqa: E402,F401



class Server:
    """One web_test_server process; its log lines are collected from standard error."""

    def __init__(self, program, http=None, https=0, options=(), test_routes=True, limits=(), extra=()):
        self.http = free_port() if http is None else http
        self.https = https
        args = [program, "--http", str(self.http), "--https", str(self.https)]
        for key, value in options:
            args += ["-a", f"{key}={value}"]
        for name, value in limits:
            args += ["--limit", f"{name}={value}"]
        if test_routes:
            args.append("--test-routes")
        args += list(extra)
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self._lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()
        status = self.process.stdout.readline().split()
        if len(status) != 3 or status[0] != "status":
            raise RuntimeError(f"server did not start: {status} {self.log()}")
        self.status = (status[1] == "1", status[2] == "1")
        end = time.monotonic() + 10
        while "web_test_server ready" not in self.log() and time.monotonic() < end:
            time.sleep(0.01)

    def _read_log(self):
        for line in self.process.stderr:
            with self._lock:
                self._lines.append(line.rstrip("\n"))

    def log(self):
        with self._lock:
            return list(self._lines)

    def count(self, severity, text):
        return sum(1 for line in self.log() if f" {severity} " in line and text in line)

    def wait_log(self, severity, text, seconds=5.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.count(severity, text):
                return True
            time.sleep(0.02)
        return False

    def wait_count(self, severity, text, count, seconds=5.0):
        """Waits until `count` lines match, then gives the number that match."""
        end = time.monotonic() + seconds
        while self.count(severity, text) < count and time.monotonic() < end:
            time.sleep(0.02)
        return self.count(severity, text)

    def stop(self, milliseconds):
        self.process.stdin.write(f"stop {milliseconds}\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(timeout=5)
        self.process.stdout.close()
        self.process.stderr.close()
        if self.process.returncode != 0:
            # A sanitizer report or a crash while stopping fails the test.
            raise AssertionError(f"web_test_server ended with {self.process.returncode}:\n" +
                                 "\n".join(self.log()[-40:]))

    def url(self, path, tls=False, host="127.0.0.1"):
        return f"https://{host}:{self.https}{path}" if tls else f"http://{host}:{self.http}{path}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-case names; the last value of each
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())


def curl(url, *args, timeout=10, body=None):
    """Runs curl -s -i (posting `body` bytes when given) and splits the last answer into status, headers and body."""
    if body is not None:
        args = (*args, "--data-binary", "@-")
    out = subprocess.run(["curl", "-s", "-i", "-m", str(timeout), *args, url], capture_output=True,
                         timeout=timeout + 5, input=body)
    data = out.stdout
    # curl -i prints every answer head of a run; the last one belongs to the body.
    if not data:
        return Answer(0, {}, b"")
    start = 0
    status, headers = 0, {}
    while data.startswith(b"HTTP/", start):
        end = data.index(b"\r\n\r\n", start)
        lines = data[start:end].decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        start = end + 4
    return Answer(status, headers, data[start:])


def connect(port, host="127.0.0.1"):
    s = socket.create_connection((host, port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def closed_within(sock, seconds):
    """Time until the peer closes the connection (recv gives b"" or a reset), or None after `seconds`."""
    sock.settimeout(seconds)
    start = time.monotonic()
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return time.monotonic() - start
    except ConnectionResetError:
        return time.monotonic() - start
    except socket.timeout:
        return None
