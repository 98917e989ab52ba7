#!/usr/bin/env python3
"""Logging in to airhost's web server and to airweb's, as a browser and a JSON client see it:
the login challenge and form, session and device cookies, Digest on the JSON API, the account
form, accounts that fail closed while the instance is away, and the reload at every connect.

  web_login_test.py <airhost> <airweb> [TestClass[.test_name]]

airhost runs in raw mode on an idle input with SETUP_USER=setup SETUP_SECRET=pw and a fresh
storage directory; users are added over its JSON port.
"""
import base64
import hashlib
import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import free_port  # noqa: E402
from logged_process import Process  # noqa: E402

AIRHOST = AIRWEB = None
SLACK = 10 if os.environ.get("BRELVOX_SANITIZER_BUILD") == "1" else 1
REALM = "Authentification is required"
LINK_SECRET = "link-secret-of-20-ch"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def code(user, password):
    return md5(f"{user}:{REALM}:{password}")


def wait_port(port, seconds=20):
    deadline = time.monotonic() + seconds * SLACK
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def start_airhost(storage, json_port, http=0, https=0, extra=(), log="airhost.txt", file_mode=True):
    """airhost in raw mode; in file mode (the default) it does not follow changes of its storage on disk."""
    os.makedirs(storage, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("PROC_PORT", "HTTP_PORT", "HTTPS_PORT")}
    env.update(SETUP_USER="setup", SETUP_SECRET="pw")
    args = [AIRHOST, "-r", *(["-d", "0"] if file_mode else []), "-D", storage, "-j", str(json_port), "-vvv", "-a",
            f"JSON_PORT_SECRET={LINK_SECRET}"]
    if http:
        args += ["-w", str(http)]
    if https:
        args += ["-s", str(https), "-a", "SSL_CERTIFICATE_PATH=cert.pem", "-a", "SSL_PRIVATE_PATH=key.pem"]
    process = Process(args + list(extra), env, log)
    for port in (json_port, http, https):
        if port and not wait_port(port):
            process.stop()
            raise AssertionError(f"airhost does not listen on {port}:\n{process.log()[-3000:]}")
    return process


class JsonPort:
    """The instance's JSON port: the link secret first, then one answer line per request."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10 * SLACK)
        self.file = self.sock.makefile("rb")
        self.ask({"_link": {"secret": LINK_SECRET}})

    def ask(self, request):
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        return json.loads(self.file.readline())

    def close(self):
        self.file.close()
        self.sock.close()


def with_json_port(port, *requests):
    link = JsonPort(port)
    try:
        return [link.ask(r) for r in requests]
    finally:
        link.close()


def add_user(user, password, rights):
    return {"_auth": {"add": {"user": user, "secret": code(user, password), "access": rights, "x": {}}}}


class Answer:
    def __init__(self, response):
        self.status = response.status
        self.headers = response.getheaders()
        self.body = response.read().decode("utf-8", "replace")

    def header(self, name):
        values = [v for k, v in self.headers if k.lower() == name.lower()]
        return values[-1] if values else None

    def cookies(self):
        return [v for k, v in self.headers if k.lower() == "set-cookie"]


class Browser:
    """http.client with a cookie jar; no redirect is followed."""

    def __init__(self, port, tls=False):
        self.port, self.tls = port, tls
        self.jar = {}

    def origin(self):
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.port}"

    def send(self, method, path, body=None, headers=None):
        if self.tls:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=10 * SLACK, context=context)
        else:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10 * SLACK)
        headers = dict(headers or {})
        if self.jar:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.jar.items())
        if body is not None:
            headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
        connection.request(method, path, body=body, headers=headers)
        answer = Answer(connection.getresponse())
        connection.close()
        for cookie in answer.cookies():
            name, _, rest = cookie.partition("=")
            self.jar[name] = rest.split(";")[0]
        return answer

    def get(self, path):
        return self.send("GET", path)

    def post(self, path, fields, referer_page):
        return self.send("POST", path, urllib.parse.urlencode(fields), {"Referer": self.origin() + referer_page})

    def nonce(self):
        return json.loads(self.get("/loginnonce").body)["nonce"]

    def login(self, user, password, nonce=None):
        nonce = nonce or self.nonce()
        return self.post("/login", {"username": user, "nonce": nonce,
                                    "response": md5(code(user, password) + ":" + nonce)}, "/login.html")

    def flashes(self):
        """The flash messages carried in the signed session cookie."""
        value = self.jar.get(f"login_session_{self.port}")
        if not value:
            return []
        payload = value.split(".")[0]
        return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))["f"]


def curl_digest(port, user, password, path="/json/get"):
    """Status, headers and body of the last answer of curl --digest."""
    out = subprocess.run(["curl", "-s", "-i", "-m", str(10 * SLACK), "--digest", "-u", f"{user}:{password}",
                          f"http://127.0.0.1:{port}{path}"], capture_output=True, timeout=20 * SLACK).stdout
    heads = [m.start() for m in re.finditer(rb"HTTP/1\.1 ", out)]
    last = out[heads[-1]:] if heads else b""
    head, _, body = last.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return (int(lines[0].split()[1]) if heads else 0), headers, body.decode()


def self_signed_pair():
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                    "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1"], capture_output=True, check=True)


class Airhost(unittest.TestCase):
    """airhost's own web server on HTTP and HTTPS; visitors have no rights."""

    @classmethod
    def setUpClass(cls):
        self_signed_pair()
        cls.json, cls.http, cls.https = free_port(), free_port(), free_port()
        cls.host = start_airhost("st", cls.json, cls.http, cls.https)
        answers = with_json_port(cls.json, add_user("u1", "p1", "xv"), add_user("ux", "px", "x"),
                                 add_user("ua", "pa", "A"),
                                 {"_auth": {"set": {"unlogged_access": "-"}}})
        assert all("ERROR" not in a for a in answers), answers
        Browser(cls.http).get("/logincancel")  # reloads the accounts

    @classmethod
    def tearDownClass(cls):
        status = cls.host.stop()
        assert status == 0, f"airhost ended with {status}:\n{cls.host.log()[-3000:]}"

    def test_login_challenge_form_and_cookies(self):
        browser = Browser(self.http)
        challenge = browser.get("/loginnonce")
        self.assertEqual(challenge.status, 200)
        self.assertEqual(challenge.header("Cache-Control"), "no-store")
        self.assertIsNone(challenge.header("ETag"))
        value = json.loads(challenge.body)
        self.assertEqual(set(value), {"nonce", "realm"})
        self.assertEqual(len(value["nonce"]), 43)
        self.assertEqual(value["realm"], REALM)

        self.assertEqual((browser.get("/refresh").status, browser.get("/refresh").body), (403, "Forbidden"))
        nonce = browser.nonce()
        login = browser.login("setup", "pw", nonce)
        self.assertEqual(login.status, 302)
        self.assertEqual(login.header("Location"), f"http://127.0.0.1:{self.http}/")
        cookies = {c.split("=")[0]: c for c in login.cookies()}
        session = cookies[f"login_session_{self.http}"]
        for attribute in ("HttpOnly", "Max-Age=86400", "Path=/", "SameSite=Lax"):
            self.assertIn(attribute, session.split("; "))
        self.assertNotIn("Secure", session.split("; "))
        device = cookies["login_device"]
        for attribute in ("HttpOnly", "Max-Age=7776000", "SameSite=Lax"):
            self.assertIn(attribute, device.split("; "))
        refreshed = browser.get("/refresh")
        self.assertEqual((refreshed.status, refreshed.body), (200, "Refreshed"))

        again = Browser(self.http)
        replay = again.login("setup", "pw", nonce)
        self.assertEqual(replay.header("Location"), f"http://127.0.0.1:{self.http}/login.html")
        self.assertEqual(again.flashes(), ["Login failed"])

        logout = browser.get("/logout")
        self.assertEqual(logout.status, 302)
        self.assertEqual(browser.get("/refresh").status, 403)
        self.assertIn("login_device", browser.jar)
        self.assertEqual(browser.flashes(), [])
        cancel = browser.get("/logincancel")
        self.assertEqual(cancel.status, 302)
        self.assertTrue(cancel.header("Location").endswith("/"))
        # A link on another site's page leads back to this server's own page.
        foreign = browser.send("GET", "/logout", headers={"Referer": "https://evil.example/station/page.html"})
        self.assertEqual(foreign.header("Location"), "login.html")

    def test_failed_logins_are_slowed(self):
        browser = Browser(self.http)
        for _ in range(6):
            browser.login("u1", "wrong")
        browser.login("u1", "p1")
        self.assertEqual(browser.flashes()[-1], "Too many failed logins, retry in 1 s")
        time.sleep(1.1)
        self.assertEqual(browser.login("u1", "p1").header("Location"), f"http://127.0.0.1:{self.http}/")

    def test_https_login_and_password_fallback(self):
        browser = Browser(self.https, tls=True)
        login = browser.post("/login", {"username": "setup", "password": "pw"}, "/login.html")
        self.assertEqual(login.header("Location"), f"https://127.0.0.1:{self.https}/")
        cookies = {c.split("=")[0]: c.split("; ") for c in login.cookies()}
        self.assertIn("Secure", cookies[f"login_session_{self.https}"])
        self.assertIn("Secure", cookies["login_device"])
        self.assertEqual(browser.get("/refresh").status, 200)
        plain = Browser(self.http)
        plain.jar = dict(browser.jar)
        self.assertEqual(plain.get("/refresh").status, 403, "the HTTPS login is not seen over HTTP")
        plain.post("/login", {"username": "setup", "password": "pw"}, "/login.html")
        self.assertEqual(plain.flashes(), ["Login failed"], "no clear password over plain HTTP")

    def test_digest_on_the_json_api(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.http, timeout=10 * SLACK)
        connection.request("GET", "/json/get")
        answer = Answer(connection.getresponse())
        connection.close()
        self.assertEqual((answer.status, answer.body), (401, "Unauthorized"))
        self.assertRegex(answer.header("WWW-Authenticate"),
                         r'^Digest realm="Authentification is required", qop="auth", algorithm=MD5, '
                         r'nonce="[A-Za-z0-9_-]{43}"$')
        status, _, body = curl_digest(self.http, "u1", "p1")
        self.assertEqual(status, 200, body)
        self.assertIn("get", json.loads(body))
        for _ in range(6):
            self.assertEqual(curl_digest(self.http, "ua", "wrong")[0], 401)
        status, headers, body = curl_digest(self.http, "ua", "pa")
        self.assertEqual((status, body, headers.get("retry-after")), (429, "Too many failed authentications", "1"))

    def test_account_form(self):
        setup, ux = Browser(self.http), Browser(self.http)
        setup.login("setup", "pw")
        ux.login("ux", "px")
        cases = [
            (ux, {"action": "add_user", "user": "u4", "pwd_new": code("u4", "p")}, 401,
             "You are not authorized to perform this action"),
            (setup, {"action": "add_user", "user": "setup", "pwd_new": "x"}, 401,
             "This user already exists (setup), can not be added"),
            (setup, {"action": "add_user", "user": "u3", "pwd_new": code("u3", "p3"), "viewpreset": "on"}, 302, ""),
            (setup, {"action": "delete", "select_user": "setup"}, 401, "You are can not delete the setup user"),
            (setup, {"action": "reboot"}, 302, ""),
        ]
        for browser, fields, status, text in cases:
            with self.subTest(fields=fields):
                answer = browser.post("/auth.html", fields, "/auth.html")
                self.assertEqual(answer.status, status)
                if status == 302:
                    self.assertEqual(answer.header("Location"), f"http://127.0.0.1:{self.http}/auth.html")
                else:
                    self.assertEqual(answer.body, text)
        stored = with_json_port(self.json, {"_auth": {"get": {"user": "u3"}}})[0]
        self.assertEqual(stored["_auth"]["get"]["secret"], code("u3", "p3"))
        self.assertEqual(stored["_auth"]["get"]["access"], "v")


class ReadOnlyStorage(unittest.TestCase):
    def test_visitors_rights_refused_by_the_instance(self):
        json_port, http_port = free_port(), free_port()
        host = start_airhost("ro", json_port, http_port, extra=["-a", "STORAGE_RO=1"], log="ro.txt")
        try:
            setup = Browser(http_port)
            self.assertEqual(setup.login("setup", "pw").header("Location"), f"http://127.0.0.1:{http_port}/")
            for action in ("disable_unlogged", "changerights_unlogged"):
                answer = setup.post("/auth.html", {"action": action, "loadpreset": "on"}, "/auth.html")
                self.assertEqual((answer.status, answer.body), (500, "Failed to update unlogged access"))
            self.assertEqual(setup.get("/logout").status, 302)
            self.assertEqual(Browser(http_port).get("/refresh").status, 200, "visitors keep their stored rights")
        finally:
            status = host.stop()
        self.assertEqual(status, 0, host.log()[-3000:])


class Airweb(unittest.TestCase):
    def test_fail_closed_then_reload_at_every_connect(self):
        json_port, http_port = free_port(), free_port()
        web = Process([AIRWEB, "-i", "127.0.0.1", "-p", str(json_port), "-w", str(http_port), "-s", "0", "-vvv",
                       "-a", f"JSON_PORT_SECRET={LINK_SECRET}"], log="airweb.txt")
        host = None
        try:
            self.assertTrue(wait_port(http_port))
            browser = Browser(http_port)
            self.assertEqual((browser.get("/refresh").status, browser.get("/refresh").body), (403, "Forbidden"))
            self.assertEqual(curl_digest(http_port, "setup", "pw")[0], 401)
            for _ in range(8):
                browser.login("setup", "pw")
            self.assertEqual(set(browser.flashes()), {"Login failed"})

            host = start_airhost("st", json_port)
            with_json_port(json_port, {"_auth": {"set": {"unlogged_access": "-"}}})
            deadline = time.monotonic() + 10 * SLACK
            while json.loads(browser.get("/loginnonce").body)["realm"] != REALM and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(browser.login("setup", "pw").header("Location"), f"http://127.0.0.1:{http_port}/",
                             "nothing was counted while the accounts were unknown")

            # A user added to the stored accounts while the instance is down is
            # known within 3 s of its return, with no login in between. The
            # pages are made first: a stop in the middle of their asks would
            # end that generation with an error of its own.
            while "Mux regenerated pages done" not in web.log() and time.monotonic() < deadline:
                time.sleep(0.05)
            host.stop()
            with open(os.path.join("st", "auth.json")) as f:
                accounts = json.load(f)
            accounts["list"].append({"user": "u7", "secret": code("u7", "p7"), "access": "xv", "x": None})
            with open(os.path.join("st", "auth.json"), "w") as f:
                json.dump(accounts, f)
            host = start_airhost("st", json_port, log="airhost2.txt")
            time.sleep(3 * SLACK)
            status, _, body = curl_digest(http_port, "u7", "p7")
            self.assertEqual(status, 200, web.log()[-3000:])
            self.assertIn("get", json.loads(body))
            self.assertEqual(web.log().count("Generated Mux error while loading"), 0, web.log()[-3000:])
        finally:
            if host:
                host.stop()
            status = web.stop()
        self.assertEqual(status, 0, web.log()[-3000:])


if __name__ == "__main__":
    AIRHOST, AIRWEB = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
