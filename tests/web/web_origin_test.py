#!/usr/bin/env python3
"""The origin check as curl sees it: refused requests get 403 and a WARN line, passed ones reach the
not-found answer (404).

  web_origin_test.py <web_test_server> [TestClass[.test_name]]
"""
import sys
import unittest

from web_fixture import Server, curl

PROGRAM = None
SITE = "cross-origin request detected from Sec-Fetch-Site header"
NO_MATCH = ("cross-origin request detected, and/or browser is out of date: Sec-Fetch-Site is missing, "
            "and Origin does not match Host")
JSON_READ = "GET on /json from another site's page (Sec-Fetch-Site)"
OPENED = {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate", "Sec-Fetch-Dest": "document"}
PASS = None

# (method, path, headers, refusal reason or PASS); "{host}" is the server's own host and port.
CASES = [
    ("POST", "/x", {"Sec-Fetch-Site": "cross-site"}, SITE),
    ("POST", "/x", {"Sec-Fetch-Site": "cross-site", "Origin": "http://b:81"}, PASS),
    ("POST", "/x", {"Sec-Fetch-Site": "cross-site", "Origin": "https://a/"}, SITE),  # refused item not trusted
    ("POST", "/x", {"Sec-Fetch-Site": "same-origin"}, PASS),
    ("POST", "/x", {"Sec-Fetch-Site": "none"}, PASS),
    ("POST", "/x", {"Sec-Fetch-Site": "same-site", "Origin": "http://sibling.example"}, SITE),
    ("PUT", "/x", {"Sec-Fetch-Site": "cross-site"}, SITE),
    ("POST", "/x", {}, PASS),
    ("POST", "/x", {"Origin": "http://{host}"}, PASS),
    ("POST", "/x", {"Origin": "http://evil.example"}, NO_MATCH),
    ("POST", "/x", {"Origin": "null"}, NO_MATCH),
    ("POST", "/x", {"Origin": "http://b:81"}, PASS),
    ("POST", "/x", {"Origin": "http://proxy.example", "X-Forwarded-Host": "other, proxy.example:80"}, PASS),
    ("POST", "/x", {"Origin": "https://PROXY.example", "Forwarded": 'for=1.2.3.4;host="proxy.example:443", for=x'},
     PASS),
    ("POST", "/x", {"Origin": "http://proxy.example:8080", "X-Forwarded-Host": "proxy.example"}, NO_MATCH),
    ("POST", "/x", {"Origin": "http://proxy.example", "Forwarded": "host="}, NO_MATCH),
    ("POST", "/x", {"Sec-Fetch-Site": "cross-site", "Origin": "http://proxy.example",
                    "X-Forwarded-Host": "proxy.example"}, SITE),
    ("GET", "/x", {"Sec-Fetch-Site": "cross-site"}, PASS),
    ("HEAD", "/x", {"Sec-Fetch-Site": "cross-site"}, PASS),
    ("OPTIONS", "/x", {"Sec-Fetch-Site": "cross-site"}, PASS),
    ("GET", "/wscloud", {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-Fetch-Site": "cross-site"}, SITE),
    ("GET", "/wscloud", {"Upgrade": "WebSocket", "Connection": "Upgrade", "Origin": "http://evil.example"}, NO_MATCH),
    ("GET", "/json/get", {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-Fetch-Site": "cross-site"}, SITE),
    ("GET", "/json/get", {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "cors"}, JSON_READ),
    ("GET", "/json/get", {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate", "Sec-Fetch-Dest": "iframe"},
     JSON_READ),
    ("GET", "/json/get", OPENED, PASS),
    ("GET", "/json/change/x", OPENED, PASS),
    ("GET", "/json?get", OPENED, PASS),
    ("GET", "/json/set/a/1", OPENED, JSON_READ),
    ("GET", "/json?load=x", OPENED, JSON_READ),
    ("GET", "/json?set=%7B%7D&get", OPENED, JSON_READ),
    ("GET", "/json/get?&set=%7B%7D", OPENED, JSON_READ),  # an empty pair first
    ("GET", "/json?&&get", OPENED, PASS),
    ("GET", "/json/undo", OPENED, JSON_READ),
    ("GET", "/json", OPENED, JSON_READ),
    ("GET", "/json/set/a/1", dict(OPENED, Origin="http://b:81"), PASS),
    ("GET", "/json/set/a/1", {"Sec-Fetch-Site": "none"}, PASS),
    ("GET", "/json/get", {"Sec-Fetch-Site": "none"}, PASS),
    ("GET", "/json/set/a/1", {}, PASS),
    ("GET", "/json", {"Sec-Fetch-Site": "same-site", "Origin": "http://sibling.example"}, JSON_READ),
    ("GET", "/json", {"Sec-Fetch-Site": "same-site", "Origin": "http://b:81"}, PASS),
    ("HEAD", "/json/x", {"Sec-Fetch-Site": "cross-site"}, JSON_READ),
    ("GET", "/jsonx", {"Sec-Fetch-Site": "cross-site"}, PASS),
    ("POST", "/json/get", {"Sec-Fetch-Site": "cross-site"}, SITE),
]


def request(server, method, path, headers):
    host = f"127.0.0.1:{server.http}"
    args = ["-I"] if method == "HEAD" else ["-X", method]
    for name, value in headers.items():
        args += ["-H", f"{name}: {value.replace('{host}', host)}"]
    return curl(server.url(path), *args)


class OriginTable(unittest.TestCase):
    def test_table(self):
        # Without Digest on the JSON API a request that passes the check reaches the JSON API, whose link
        # never connects here (503), or the not-found answer.
        options = [("TRUSTED_ORIGINS", "https://a/ http://b:81"), ("JSON_DIGEST", "off")]
        with Server(PROGRAM, options=options, test_routes=False) as server:
            self.assertEqual(server.count("ERROR", 'TRUSTED_ORIGINS: invalid origin "https://a/": path, query, and '
                                                   'fragment are not allowed'), 1)
            self.assertEqual(server.count("ERROR", "TRUSTED_ORIGINS"), 1)
            refused = 0
            for method, path, headers, reason in CASES:
                with self.subTest(method=method, path=path, headers=headers):
                    answer = request(server, method, path, headers)
                    if reason is PASS:
                        api = path.split("?")[0] == "/json" or path.startswith("/json/")
                        self.assertEqual(answer.status, 503 if api else 404)
                        continue
                    self.assertEqual(answer.status, 403)
                    if method != "HEAD":
                        self.assertEqual(answer.body, b"Cross-origin request refused")
                    self.assertEqual(answer.header("content-type"), "text/plain; charset=utf-8")
                    bare_path = path.split("?")[0]
                    self.assertTrue(server.wait_log("WARN", f"Cross-origin request refused: {method} {bare_path}, "))
                    refused += 1
                    self.assertEqual(server.wait_count("WARN", "Cross-origin request refused", refused), refused)
                    self.assertTrue(server.wait_log("WARN", f"({reason}). If this origin is legitimate, list it in "
                                                            f"TRUSTED_ORIGINS"))
            # One line in full.
            request(server, "POST", "/x", {"Origin": "http://evil.example", "Sec-Fetch-Site": "cross-site"})
            self.assertTrue(server.wait_log("WARN", f'Cross-origin request refused: POST /x, Origin '
                                                    f'"http://evil.example", Host "127.0.0.1:{server.http}", '
                                                    f'Sec-Fetch-Site "cross-site" ({SITE}). If this origin is '
                                                    f'legitimate, list it in TRUSTED_ORIGINS'))

    def test_trusted_origin_items(self):
        items = {
            "https://a/": "path, query, and fragment are not allowed",
            "http://c?x=1": "path, query, and fragment are not allowed",
            "http://d#f": "path, query, and fragment are not allowed",
            "e.example": "scheme is required",
            "http://": "host is required",
        }
        listed = ", ".join(items) + ",, \thttp://ok:81 ,https://ok2"
        with Server(PROGRAM, options=[("TRUSTED_ORIGINS", listed)], test_routes=False) as server:
            for item, error in items.items():
                with self.subTest(item=item):
                    self.assertEqual(server.count("ERROR", f'TRUSTED_ORIGINS: invalid origin "{item}": {error}'), 1)
            self.assertEqual(server.count("ERROR", "TRUSTED_ORIGINS"), len(items))
            for origin in ("http://ok:81", "https://ok2"):
                answer = request(server, "POST", "/x", {"Sec-Fetch-Site": "cross-site", "Origin": origin})
                self.assertEqual(answer.status, 404, origin)

    def test_switched_off(self):
        for word, off in [("off", True), ("0", True), ("FALSE", True), ("no", True), ("on", False),
                          ("maybe", False)]:
            with self.subTest(word=word), Server(PROGRAM, options=[("CSRF_CHECK", word)], test_routes=False) as server:
                answer = request(server, "POST", "/x", {"Sec-Fetch-Site": "cross-site"})
                self.assertEqual(answer.status, 404 if off else 403)
                request(server, "GET", "/wscloud", {"Upgrade": "websocket", "Sec-Fetch-Site": "cross-site"})
                self.assertEqual(server.count("WARN", "CSRF_CHECK is off: cross-origin requests and websockets are "
                                                      "accepted"), 1 if off else 0)
                self.assertEqual(server.count("ERROR", "CSRF_CHECK invalid value [true,false], check kept"),
                                 1 if word == "maybe" else 0)


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
