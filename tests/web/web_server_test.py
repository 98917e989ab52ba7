#!/usr/bin/env python3
"""The web server as a client sees it: routes, recovery, limits and stop.

  web_server_test.py <web_test_server> [TestClass[.test_name]]
"""
import os
import re
import socket
import stat
import sys
import tempfile
import threading
import time
import unittest

from web_fixture import Answer, Server, closed_within, connect, curl, free_port

PROGRAM = None
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Routes(unittest.TestCase):
    def test_routes_and_redirects(self):
        with Server(PROGRAM) as server:
            health = curl(server.url("/health"))
            self.assertEqual((health.status, health.body), (200, b"OK"))
            self.assertEqual(health.header("content-type"), "text/plain; charset=utf-8")
            cases = [
                # (method, path, status, location)
                ("GET", "/health/", 301, "/health"),
                ("GET", "/health/?a=1", 301, "/health?a=1"),
                ("POST", "/test/post/", 307, "/test/post"),
                ("POST", "/health/", 404, None),  # the method has no route: not found, no redirect
                ("GET", "/test/sized", 301, "/test/sized/"),  # a tail route's own folder
            ]
            for method, path, status, location in cases:
                with self.subTest(method=method, path=path):
                    answer = curl(server.url(path), "-X", method)
                    self.assertEqual(answer.status, status)
                    self.assertEqual(answer.header("location"), location)
            for method, path in [("GET", "/nope"), ("POST", "/health"), ("GET", "/test/sizedx")]:
                with self.subTest(method=method, path=path):
                    answer = curl(server.url(path), "-X", method)
                    self.assertEqual((answer.status, answer.body), (404, b"Not found"))
                    self.assertEqual(answer.header("content-type"), "text/plain; charset=utf-8")
            first = curl(server.url("/runuuid")).body.decode()
            second = curl(server.url("/runuuid")).body.decode()
            self.assertRegex(first, UUID)
            self.assertEqual(first, second)
        with Server(PROGRAM) as other:
            self.assertNotEqual(curl(other.url("/runuuid")).body.decode(), first)

    def test_recovery_answers_500(self):
        with Server(PROGRAM) as server:
            answer = curl(server.url("/test/throw"))
            self.assertEqual(answer.status, 500)
            self.assertEqual(curl(server.url("/health")).status, 200)
            deadline = time.monotonic() + 5
            while not any("test handler failed" in line for line in server.log()) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertTrue(any("test handler failed" in line for line in server.log()))


def read_answer(sock):
    """Reads one answer head and its Content-Length body."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return Answer(int(lines[0].split()[1]), headers, body)


class Limits(unittest.TestCase):
    def test_slow_head_closed_after_head_time(self):
        # Real time: one byte a second, closed 10 s after connecting.
        with Server(PROGRAM) as server:
            sock = connect(server.http)
            start = time.monotonic()
            request = b"GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 40
            closed_at = None
            for byte in request:
                try:
                    sock.send(bytes([byte]))
                except OSError:
                    closed_at = time.monotonic() - start
                    break
                if closed_within(sock, 1.0) is not None:
                    closed_at = time.monotonic() - start
                    break
            sock.close()
            self.assertIsNotNone(closed_at)
            self.assertGreater(closed_at, 9.0)
            self.assertLess(closed_at, 12.5)

    def test_sizes(self):
        with Server(PROGRAM) as server:
            big_head = curl(server.url("/health"), "-H", "X-Big: " + "b" * (17 * 1024))
            self.assertEqual((big_head.status, big_head.body), (431, b"Request header too large"))
            # The server has no process: its accounts are unknown and the JSON
            # API challenges every body it reads in full.
            cases = [("/x", 65537, 413), ("/test/post", 65536, 200), ("/json", 65537, 401),
                     ("/json/set", 524289, 413), ("/json", 524288, 401)]
            for path, size, status in cases:
                with self.subTest(path=path, size=size):
                    answer = curl(server.url(path), "-H", "Content-Type: text/plain", body=b"x" * size)
                    self.assertEqual(answer.status, status)
            # A chunked body without a length is bounded the same way.
            sock = connect(server.http)
            sock.sendall(b"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                         + b"10001\r\n" + b"c" * 0x10001 + b"\r\n0\r\n\r\n")
            answer = read_answer(sock)
            sock.close()
            self.assertEqual(answer.status, 413)
            # A chunked body's lines outside its data (size lines, trailers) are
            # bounded like a head.
            chunked = b"POST /test/post HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
            lines = [("trailer", b"0\r\nX-Trailer: " + b"t" * 70000 + b"\r\n\r\n"),
                     ("trailers", b"0\r\n" + b"".join(b"X-T%d: %s\r\n" % (i, b"t" * 1000) for i in range(40))
                      + b"\r\n"),
                     ("chunk extension", b"5;ext=" + b"e" * 70000 + b"\r\nabcde\r\n0\r\n\r\n")]
            for name, tail in lines:
                with self.subTest(line=name):
                    sock = connect(server.http)
                    sock.sendall(chunked + tail)
                    answer = read_answer(sock)
                    sock.close()
                    self.assertIsNotNone(answer)
                    self.assertEqual((answer.status, answer.body), (431, b"Request header too large"))
                    self.assertEqual(curl(server.url("/health")).status, 200)

    def test_connection_cap_per_client(self):
        with Server(PROGRAM, limits=[("max_per_client", 4)]) as server:
            idle = [connect(server.http) for _ in range(4)]
            for sock in idle:  # every one of the four is served
                sock.sendall(b"GET /health HTTP/1.1\r\nHost: h\r\n\r\n")
                self.assertEqual(read_answer(sock).status, 200)
            fifth = connect(server.http)
            self.assertIsNotNone(closed_within(fifth, 2.0))
            sixth = connect(server.http)
            self.assertIsNotNone(closed_within(sixth, 2.0))
            self.assertTrue(server.wait_log("WARN", "Connection limit reached (4), closing 127.0.0.1"))
            self.assertEqual(server.count("WARN", "Connection limit reached"), 1)
            idle.pop().close()
            # Once the server has seen that close, a new connection is served.
            answer, deadline = None, time.monotonic() + 5
            while answer is None and time.monotonic() < deadline:
                again = connect(server.http)
                try:
                    again.sendall(b"GET /health HTTP/1.1\r\nHost: h\r\n\r\n")
                    answer = read_answer(again)
                except (ConnectionResetError, BrokenPipeError):
                    pass
                again.close()
                if answer is None:
                    time.sleep(0.05)
            self.assertEqual(answer.status, 200)
            for sock in idle + [fifth, sixth]:
                sock.close()

    def test_connection_cap_per_server(self):
        with Server(PROGRAM, limits=[("max_connections", 3)]) as server:
            held = [connect(server.http) for _ in range(3)]
            for sock in held:
                sock.sendall(b"GET /health HTTP/1.1\r\nHost: h\r\n\r\n")
                self.assertEqual(read_answer(sock).status, 200)
            fourth = connect(server.http)
            self.assertIsNotNone(closed_within(fourth, 2.0))
            self.assertTrue(server.wait_log("WARN", "Connection limit reached (3), closing 127.0.0.1"))
            for sock in held + [fourth]:
                sock.close()

    def test_idle_keep_alive_closes(self):
        with Server(PROGRAM, limits=[("idle_ms", 700)]) as server:
            sock = connect(server.http)
            sock.sendall(b"GET /health HTTP/1.1\r\nHost: h\r\n\r\n")
            self.assertEqual(read_answer(sock).status, 200)
            closed = closed_within(sock, 5.0)
            sock.close()
            self.assertIsNotNone(closed)
            self.assertGreater(closed, 0.5)
            self.assertLess(closed, 3.0)


class Stop(unittest.TestCase):
    def slow_request(self, server, milliseconds, results):
        results.append(curl(server.url(f"/test/slow/{milliseconds}")))

    def test_stop_at_once_fails_a_running_request(self):
        with Server(PROGRAM) as server:
            results = []
            thread = threading.Thread(target=self.slow_request, args=(server, 2000, results))
            thread.start()
            time.sleep(0.3)
            start = time.monotonic()
            self.assertNotEqual(server.stop(0), "stopped ok")
            self.assertLess(time.monotonic() - start, 1.0)
            thread.join()
            self.assertEqual(results[0].status, 0)  # closed without an answer
            self.assertTrue(server.wait_log("VERB5", "Error while shutting down: "))
            self.assertTrue(bindable_tcp(server.http))

    def test_stop_with_time_lets_the_request_finish(self):
        with Server(PROGRAM) as server:
            results = []
            thread = threading.Thread(target=self.slow_request, args=(server, 1000, results))
            thread.start()
            time.sleep(0.3)
            self.assertEqual(server.stop(5000), "stopped ok")
            thread.join()
            self.assertEqual((results[0].status, results[0].body), (200, b"slow"))
            self.assertEqual(server.count("VERB5", "Error while shutting down"), 0)
            self.assertTrue(bindable_tcp(server.http))

    def test_stop_at_once_closes_idle_connections(self):
        with Server(PROGRAM) as server:
            sock = connect(server.http)
            sock.sendall(b"GET /health HTTP/1.1\r\nHost: h\r\n\r\n")
            self.assertEqual(read_answer(sock).status, 200)
            time.sleep(0.3)  # the connection turns idle once its answer's write has completed
            self.assertEqual(server.stop(0), "stopped ok")
            self.assertIsNotNone(closed_within(sock, 2.0))
            sock.close()

    def test_no_ports(self):
        with Server(PROGRAM, http=0, https=0) as server:
            self.assertEqual(server.status, (False, False))
            self.assertEqual(server.stop(0), "stopped ok")


class Options(unittest.TestCase):
    def test_invalid_booleans_keep_defaults(self):
        options = [("JSON_DIGEST", "maybe"), ("UNLOGGED_ADMIN_NO_USER", "sometimes"), ("COOKIE_SECURE", "2x"),
                   ("COOKIE_SAMESITE", "loose")]
        with Server(PROGRAM, options=options) as server:
            for text in ["JSON_DIGEST invalid value [true,false]", "UNLOGGED_ADMIN_NO_USER invalid value [true,false]",
                         "COOKIE_SECURE invalid value [true,false]",
                         "COOKIE_SAMESITE invalid value [default,strict,lax,none]"]:
                self.assertEqual(server.count("ERROR", text), 1, text)
            cookie = curl(server.url("/test/session/set?x")).header("set-cookie")
            self.assertNotIn("Secure", cookie)
            self.assertIn("; SameSite=Lax", cookie)

    def test_cookie_attributes(self):
        cases = [([], "; SameSite=Lax"), ([("COOKIE_SAMESITE", "Strict")], "; SameSite=Strict"),
                 ([("COOKIE_SAMESITE", "default")], None), ([("COOKIE_SAMESITE", "NONE")], "; SameSite=None")]
        for options, samesite in cases:
            with self.subTest(options=options), Server(PROGRAM, options=options) as server:
                cookie = curl(server.url("/test/session/set?x")).header("set-cookie")
                self.assertTrue(cookie.startswith("login_session_test="), cookie)
                self.assertIn("; Path=/; Max-Age=86400; HttpOnly", cookie)
                if samesite:
                    self.assertTrue(cookie.endswith(samesite), cookie)
                else:
                    self.assertNotIn("SameSite", cookie)

    def test_session_key_file(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "web-session.key")
            options = [("SESSION_KEY_FILE", path)]
            with Server(PROGRAM, options=options) as server:
                cookie = curl(server.url("/test/session/set?kept")).header("set-cookie").split(";")[0]
            info = os.stat(path)
            self.assertEqual((stat.S_IMODE(info.st_mode), info.st_size), (0o600, 32))
            with Server(PROGRAM, options=options) as server:
                answer = curl(server.url("/test/session/get"), "-H", f"Cookie: a=b; {cookie}")
                self.assertEqual((answer.status, answer.body), (200, b"kept"))
                self.assertEqual(server.count("ERROR", "Session key"), 0)
                self.assertEqual(server.count("INFO", "Session key not persistent"), 0)
            os.chmod(path, 0o644)
            with Server(PROGRAM, options=options) as server:
                self.assertEqual(server.count("ERROR", f"Session key file {path} unusable: "), 1)
                self.assertEqual(curl(server.url("/test/session/get"), "-H", f"Cookie: {cookie}").status, 401)
            with Server(PROGRAM) as server:  # no key file: a key of this run only
                self.assertEqual(server.count("INFO", "Session key not persistent: logins end when the web server "
                                                      "stops"), 1)
                self.assertEqual(curl(server.url("/test/session/get"), "-H", f"Cookie: {cookie}").status, 401)


def bindable_tcp(port):
    s = socket.socket()
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
