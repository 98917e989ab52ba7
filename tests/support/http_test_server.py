#!/usr/bin/env python3
"""HTTP test server for the HTTP client tests: listens on 127.0.0.1 port 0,
prints its port on the first line of stdout, serves until stdin closes.

  --tls CERT KEY   serve HTTPS with this certificate and key
  --proxy          answer absolute-form request lines (a forward proxy)
"""
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


def pattern(count):
    return bytes((i * 7 + 3) & 0xFF for i in range(count))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    proxy = False
    # Headers and body leave in separate writes: without this, Nagle's rule
    # and the client's delayed ACK hold every answer back by ~40 ms.
    disable_nagle_algorithm = True

    # Requests per path of the "numbered" route.
    counts = {}
    counts_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def send_body(self, status, body, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_one_request(self):
        try:
            self.raw_requestline = self.rfile.readline(65537)
            if not self.raw_requestline:
                self.close_connection = True
                return
            if not self.parse_request():
                return
            self.route()
            self.wfile.flush()
        except (ConnectionError, TimeoutError, ssl.SSLError):
            self.close_connection = True

    def route(self):
        target = self.path
        if self.proxy or target.startswith("http://") or target.startswith("https://"):
            path = urlsplit(target).path or "/"
            query = urlsplit(target).query
        else:
            path, _, query = target.partition("?")
        parts = path.strip("/").split("/")
        head = parts[0]
        arg = parts[1] if len(parts) > 1 else ""
        if head == "file":
            self.send_body(200, pattern(int(arg)))
        elif head == "status":
            self.send_body(int(arg), b"status")
        elif head == "big":
            total = int(arg)
            self.send_response(200)
            self.send_header("Content-Length", str(total))
            self.end_headers()
            chunk = pattern(65536)
            sent = 0
            while sent < total:
                n = min(len(chunk), total - sent)
                self.wfile.write(chunk[:n])
                sent += n
        elif head == "redirect":
            n = int(arg)
            if n <= 0:
                self.send_body(200, b"done")
            else:
                self.send_body(302, b"", [("Location", "/redirect/%d" % (n - 1)), ("X-Hop", str(n))])
        elif head == "redirect-to":
            url = parse_qs(query).get("url", [""])[0]
            self.send_body(302, b"", [("Location", url)])
        elif head == "slow":
            time.sleep(int(arg) / 1000.0)
            self.send_body(200, b"slow")
        elif head == "numbered":
            # Answers "reply <n>" to its nth request, the first one after arg ms.
            with Handler.counts_lock:
                n = Handler.counts.get(path, 0) + 1
                Handler.counts[path] = n
            if n == 1:
                time.sleep(int(arg) / 1000.0)
            self.send_body(200, b"reply %d" % n)
        elif head == "hang":
            time.sleep(3600)
        elif head == "endless-headers":
            self.send_response(200)
            try:
                self.flush_headers()
                i = 0
                while True:
                    self.wfile.write(b"X-Filler-%d: %s\r\n" % (i, b"f" * 1000))
                    i += 1
            except (ConnectionError, ssl.SSLError):
                self.close_connection = True
        elif head == "echo":
            text = self.requestline + "\n" + "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            self.send_body(200, text.encode())
        elif head == "multi":
            self.send_response(200)
            self.send_header("X-Multi", "one")
            self._headers_buffer.append(b"NoBlank:x\r\n")
            self.send_header("X", "a: b")
            self.send_header("X-Multi", "two")
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        else:
            self.send_body(404, b"no route")

    def __getattr__(self, name):
        # Any method goes to the router.
        if name.startswith("do_"):
            return self.route
        raise AttributeError(name)


def main():
    args = sys.argv[1:]
    context = None
    if "--tls" in args:
        i = args.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[i + 1], args[i + 2])
    Handler.proxy = "--proxy" in args
    ThreadingHTTPServer.request_queue_size = 256
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
