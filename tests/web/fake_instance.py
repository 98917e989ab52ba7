"""A line server standing in for the instance's JSON port, for tests that must see the exact line a web
server sends or need an answer the instance never gives.

The web server's own reads (lines whose command starts with "_": the link secret, "_info", "_vars_xml",
"_auth", ...) go to a real instance's JSON port, one upstream connection per connection, and its answer
comes back as `server_answer(command, answer)` leaves it. Every other line is answered by `answer(line)`
when that gives text, else echoed as {"echo": <line>}, or {"echo": <length>} for lines over 1 KiB.
"""
import json
import socket
import threading

from free_port import free_port

ECHO_LIMIT = 1024


class FakeInstance:
    def __init__(self, upstream_port, timeout=10):
        self.port = free_port()
        self.upstream_port, self.timeout = upstream_port, timeout
        self.server_answer = lambda command, answer: answer
        self.answer = lambda line: None
        self._lock = threading.Lock()
        self._lines = []
        self._server_commands = []
        self._connections = []
        self._listener = socket.create_server(("127.0.0.1", self.port))
        self._listener.settimeout(0.2)
        self._stopping = threading.Event()
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def lines(self):
        """The lines other than the server's own reads, in the order they came, taken."""
        with self._lock:
            taken, self._lines = self._lines, []
        return taken

    def server_commands(self):
        """The commands of the server's own reads, in the order they came, taken."""
        with self._lock:
            taken, self._server_commands = self._server_commands, []
        return taken

    def _accept(self):
        while not self._stopping.is_set():
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            thread = threading.Thread(target=self._serve, args=(client,), daemon=True)
            with self._lock:
                self._connections.append(client)
                self._threads.append(thread)
            thread.start()

    def _serve(self, client):
        upstream = None
        try:
            reader = client.makefile("rb")
            for raw in reader:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                command = _command(line)
                if command is not None and command.startswith("_"):
                    with self._lock:
                        self._server_commands.append(command)
                    if upstream is None:
                        upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=self.timeout)
                        upstream_reader = upstream.makefile("rb")
                    upstream.sendall(line.encode() + b"\n")
                    reply = self.server_answer(command, upstream_reader.readline().decode().rstrip("\r\n"))
                else:
                    with self._lock:
                        self._lines.append(line)
                    reply = self.answer(line)
                    if reply is None:
                        reply = json.dumps({"echo": line if len(line) <= ECHO_LIMIT else len(line)},
                                           separators=(",", ":"), ensure_ascii=False)
                client.sendall(reply.encode() + b"\n")
        except OSError:
            pass
        finally:
            if upstream is not None:
                upstream.close()
            client.close()

    def drop(self):
        """Ends every connection open now; the server connects again."""
        with self._lock:
            connections, self._connections = self._connections, []
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self._stopping.set()
        self._listener.close()
        self.drop()
        for thread in self._threads:
            thread.join(timeout=5)


def _command(line):
    """The first member's name of a JSON object line, else None."""
    try:
        value = json.loads(line)
    except ValueError:
        return None
    if isinstance(value, dict) and value:
        return next(iter(value))
    return None
