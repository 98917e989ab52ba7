#!/usr/bin/env python3
"""The JSON API, the websocket bridge and the preset export downloads of airhost's web server, as curl,
python's http.client and python's websockets client see them, under users of each set of rights.

  web_api_test.py <airhost> <airweb> [TestClass[.test_name]]

airhost runs in raw mode on an idle input with SETUP_USER=setup SETUP_SECRET=pw and a fresh
storage directory; users are added over its JSON port.
"""
import array
import asyncio
import io
import json
import os
import random
import re
import socket
import sys
import threading
import time
import unittest
import zipfile

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_login_test as login  # noqa: E402
from web_login_test import Browser, add_user, curl_digest, start_airhost, with_json_port  # noqa: E402
from free_port import free_port  # noqa: E402
from fake_instance import FakeInstance  # noqa: E402

TOKEN = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
UNKNOWN_FORBIDDEN = {"ERROR": {"command": "FORBIDDEN", "message": "unknown command"}}
# The administrator comes first: a reload of the server between two additions
# must never find users without an administrator, or it would promote the
# first one.
USERS = {"ua": "A", "ux": "x", "uxv": "xv", "uxvw": "xvw", "uxvws": "xvws", "u1": "xvws", "u2": "xvws", "up": "p"}


class Socket:
    """One websocket of a logged-in browser, asked one message at a time."""

    def __init__(self, port, browser):
        self.port, self.browser = port, browser

    async def __aenter__(self):
        cookie = "; ".join(f"{k}={v}" for k, v in self.browser.jar.items())
        self.ws = await websockets.connect(f"ws://127.0.0.1:{self.port}/wscloud", extra_headers={"Cookie": cookie},
                                           max_size=None, open_timeout=10 * login.SLACK)
        return self

    async def __aexit__(self, *exc):
        await self.ws.close()

    async def ask(self, text, count=1):
        await self.ws.send(text)
        return [await asyncio.wait_for(self.ws.recv(), 10 * login.SLACK) for _ in range(count)]

    async def closed(self):
        """The close code once the server has closed."""
        try:
            while True:
                await asyncio.wait_for(self.ws.recv(), 10 * login.SLACK)
        except websockets.ConnectionClosed as closed:
            return closed.rcvd.code if closed.rcvd else closed.code


def sorted_object(pairs):
    """An object of a JSON text whose members must come in ascending order."""
    names = [name for name, _ in pairs]
    assert names == sorted(names), names
    return dict(pairs)


def run(coroutine):
    return asyncio.run(coroutine)


async def polls_until_closed(port, browser, change):
    """Polls {"change":null} once, makes the change, then polls every 100 ms until the server closes (10 s at
    most): the answers after the change, and the close code (None when still open)."""
    async with Socket(port, browser) as s:
        await s.ask("{\"change\":null}")
        change()
        answers = []
        deadline = time.monotonic() + 10 * login.SLACK
        while time.monotonic() < deadline:
            try:
                await s.ws.send("{\"change\":null}")
                answers.append(json.loads(await asyncio.wait_for(s.ws.recv(), 10 * login.SLACK)))
            except websockets.ConnectionClosed as closed:
                return answers, closed.rcvd.code if closed.rcvd else closed.code
            await asyncio.sleep(0.1)
        return answers, None


def start_airweb(instance_port):
    """airweb on a free port, linked to the JSON port given, once its visitors' rights are read (a fresh store's
    visitors have xvws): its HTTP port and process."""
    http = free_port()
    web = login.Process([login.AIRWEB, "-i", "127.0.0.1", "-p", str(instance_port), "-w", str(http), "-s", "0",
                         "-vvv", "-a", f"JSON_PORT_SECRET={login.LINK_SECRET}"], log=f"airweb-{http}.txt")
    assert login.wait_port(http), web.log()[-3000:]
    deadline = time.monotonic() + 10 * login.SLACK
    while Browser(http).get("/json/change").status != 200 and time.monotonic() < deadline:
        time.sleep(0.05)
    return http, web


class Airhost(unittest.TestCase):
    """airhost's own web server; visitors have no rights."""

    @classmethod
    def start(cls):
        cls.json, cls.http = free_port(), free_port()
        cls.host = start_airhost("st", cls.json, cls.http)
        cls.web = cls.host

    @classmethod
    def setUpClass(cls):
        cls.start()
        passwords = {user: "p" + user for user in USERS}
        answers = with_json_port(cls.json, *[add_user(u, passwords[u], r) for u, r in USERS.items()],
                                 {"_auth": {"set": {"unlogged_access": "-"}}})
        assert all("ERROR" not in a for a in answers), answers
        Browser(cls.http).get("/logincancel")  # reloads the accounts
        cls.passwords = passwords
        status, _, body = curl_digest(cls.http, "ua", passwords["ua"], "/json/save/A")
        assert status == 200, body
        curl_digest(cls.http, "ua", passwords["ua"], "/json/save/B")

    @classmethod
    def tearDownClass(cls):
        status = cls.host.stop()
        assert status == 0, f"airhost ended with {status}:\n{cls.host.log()[-3000:]}"

    def browser(self, user):
        browser = Browser(self.http)
        self.assertEqual(browser.login(user, self.passwords[user]).status, 302)
        return browser

    def test_json_api_with_digest(self):
        status, headers, body = curl_digest(self.http, "uxvws", self.passwords["uxvws"])
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        self.assertFalse(body.endswith("\n"))
        self.assertNotIn(" ", body[:1000])
        tree = json.loads(body, object_pairs_hook=sorted_object)
        self.assertIn("preset", tree["get"])

        status, _, body = curl_digest(self.http, "uxvw", self.passwords["uxvw"], "/json/set/preset/agcwide/drive/3")
        self.assertEqual(status, 200, body)
        status, _, body = curl_digest(self.http, "uxvw", self.passwords["uxvw"], "/json/get/preset/agcwide/drive")
        self.assertEqual((status, json.loads(body)), (200, {"get": {"preset": {"agcwide": {"drive": 3}}}}))
        status, _, body = curl_digest(self.http, "uxvw", self.passwords["uxvw"], "/json/set/preset/agcwide/drive/0")
        self.assertEqual(status, 200, body)

        # Anonymous callers are challenged; nobody passes "_auth".
        self.assertEqual(Browser(self.http).get("/json/get").status, 401)
        for user in USERS:
            status, _, _ = curl_digest(self.http, user, self.passwords[user], "/json?_auth=%7B%22list%22:null%7D")
            self.assertEqual(status, 401, user)
        answer = Browser(self.http).send("POST", "/json", "{\"_auth\":{\"list\":null}}",
                                         {"Content-Type": "application/json"})
        self.assertEqual(answer.status, 401)
        self.assertIn("Digest", answer.header("WWW-Authenticate") or "")

    def test_rights_over_api_and_websocket(self):
        # (user, whether a "get" shows the preset, "set preset" allowed, "save" allowed)
        table = [("ux", False, False, False), ("uxv", True, False, False), ("uxvw", True, True, False),
                 ("uxvws", True, True, True), ("ua", True, True, True)]
        for user, sees, sets, saves in table:
            with self.subTest(user=user):
                status, _, body = curl_digest(self.http, user, self.passwords[user])
                self.assertEqual(status, 200)
                got = json.loads(body)["get"]
                for member in ("preset", "saved", "factory", "undoredo"):
                    self.assertEqual(member in got, sees, member)
                if not sees:
                    self.assertEqual(list(got["settings"]), ["general"])

                async def ws():
                    async with Socket(self.http, self.browser(user)) as s:
                        preset = json.dumps({"set": {"preset": {}}})
                        set_answer = json.loads((await s.ask(preset))[0])
                        save_answer = json.loads((await s.ask("{\"save\":\"C\"}"))[0])
                        auth_answer = json.loads((await s.ask("{\"_auth\":{\"list\":null}}"))[0])
                        return set_answer, save_answer, auth_answer

                set_answer, save_answer, auth_answer = run(ws())
                self.assertEqual(set_answer == UNKNOWN_FORBIDDEN, not sets, set_answer)
                self.assertEqual(save_answer == UNKNOWN_FORBIDDEN, not saves, save_answer)
                self.assertEqual(auth_answer, UNKNOWN_FORBIDDEN)

    def test_list_elements_follow_the_rights_of_their_list(self):
        # Neither loading nor viewing presets: no element of the preset or factory list, by either way.
        for target in ("/json/get/presetlist%5B0%5D", "/json/get/factorylist%5B0%5D/name"):
            status, _, body = curl_digest(self.http, "up", self.passwords["up"], target)
            self.assertEqual(status, 401, f"{target}: {body}")
        command = json.dumps({"get": {"presetlist[0]": None}})
        self.assertEqual(run(ws_ask(self.http, self.browser("up"), command)), UNKNOWN_FORBIDDEN)
        # Loading presets shows the lists.
        status, _, body = curl_digest(self.http, "ux", self.passwords["ux"], "/json/get/presetlist%5B0%5D")
        self.assertEqual(status, 200, body)
        self.assertIn("name", json.loads(body)["get"]["presetlist[0]"])

    def test_websocket_messages_and_closes(self):
        browser = self.browser("uxvws")

        async def ws():
            async with Socket(self.http, browser) as s:
                two = await s.ask("{\"get\":null}\n{\"change\":null}", 2)
                self.assertTrue(all(m.endswith("\n") and m.count("\n") == 1 for m in two))
                self.assertIn("get", json.loads(two[0]))
                self.assertIn("change", json.loads(two[1]))
                self.assertEqual(json.loads((await s.ask("{\"exportfactory\":\"x\"}"))[0]),
                                 {"ERROR": {"command": "exportfactory", "message": "unknown command"}})
                longest = "{\"change\":null}" + " " * (524288 - 16) + "\n"
                self.assertEqual(len(longest), 524288)
                self.assertIn("change", json.loads((await s.ask(longest))[0]))
            async with Socket(self.http, browser) as s:
                await s.ws.send(longest + " ")
                too_long = await s.closed()
            async with Socket(self.http, browser) as s:
                await s.ws.send(b"{\"get\":null}")
                binary = await s.closed()
            async with Socket(self.http, Browser(self.http)) as s:
                visitor = await s.closed()
            return too_long, binary, visitor

        self.assertEqual(run(ws()), (1009, 1001, 1000))

    def test_exports(self):
        browser = self.browser("uxv")

        async def export(names):
            async with Socket(self.http, browser) as s:
                return json.loads((await s.ask(json.dumps({"export": names})))[0])

        answer = run(export(["A"]))
        self.assertEqual(list(answer), ["export"])
        self.assertTrue(TOKEN.fullmatch(answer["export"]), answer)
        download = browser.get("/presetexport/" + answer["export"])
        self.assertEqual(download.status, 200)
        self.assertEqual(download.header("Content-Type"), "application/octet-stream")
        self.assertEqual(download.header("Content-Disposition"), "attachment; filename=\"A.quorvel\"")
        preset = json.loads(download.body, object_pairs_hook=sorted_object)
        self.assertEqual(preset["presetinfo"]["name"], "A")
        again = browser.get("/presetexport/" + answer["export"])
        self.assertEqual((again.status, again.body), (404, "Internal error, preset not found"))
        token = run(export(["A"]))["export"]
        self.assertEqual(browser.get("/presetexport/" + token + "/x").status, 404)

        token = run(export(["A", "B"]))["export"]
        connection = login.http.client.HTTPConnection("127.0.0.1", self.http, timeout=10)
        connection.request("GET", "/presetexport/" + token,
                           headers={"Cookie": "; ".join(f"{k}={v}" for k, v in browser.jar.items())})
        response = connection.getresponse()
        archive = response.read()
        connection.close()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "application/zip")
        self.assertRegex(response.getheader("Content-Disposition"),
                         r'^attachment; filename="preset-export-My Processor Name-\d{4}-\d\d-\d\d\.zip"$')
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            infos = z.infolist()
            self.assertEqual(sorted(i.filename for i in infos), ["A.quorvel", "B.quorvel"])
            self.assertTrue(all(i.compress_type == zipfile.ZIP_DEFLATED for i in infos))
            for info in infos:
                text = z.read(info).decode()
                self.assertTrue(text.endswith("\n"))
                self.assertEqual(json.loads(text)["presetinfo"]["name"], info.filename.split(".")[0])

        # Without the right to view presets, no export is asked for.
        self.assertEqual(run(ws_ask(self.http, self.browser("ux"), "{\"export\":[\"A\"]}")), UNKNOWN_FORBIDDEN)

    def remove_by_json_port(self, user):
        self.assertNotIn("ERROR", with_json_port(self.json, {"_auth": {"remove": {"user": user}}})[0])

    def remove_by_setup_form(self, user):
        setup = Browser(self.http)
        self.assertEqual(setup.login("setup", "pw").status, 302)
        answer = setup.post("/auth.html", {"action": "delete", "select_user": user}, "/auth.html")
        self.assertEqual(answer.status, 302, answer.body)

    def test_removed_user_loses_the_socket(self):
        # (user, how the account goes)
        table = [("u1", self.remove_by_json_port), ("u2", self.remove_by_setup_form)]
        for user, remove in table:
            with self.subTest(user=user, way=remove.__name__):
                browser = self.browser(user)
                answers, code = run(polls_until_closed(self.http, browser, lambda: remove(user)))
                self.assertEqual(code, 1001, answers)
                # The bridge ends at the first poll after the removal.
                self.assertEqual(answers, [])
                self.assertTrue(any(f"Web socket, user '{user}' disconnected" in line and "INFO" in line
                                    for line in self.web.log().splitlines()), self.web.log()[-3000:])


class Airweb(Airhost):
    """The same through airweb, linked to airhost's JSON port."""

    @classmethod
    def start(cls):
        cls.json = free_port()
        cls.host = start_airhost("st", cls.json)
        cls.http, cls.web = start_airweb(cls.json)

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        super().tearDownClass()


def echoed(line):
    return json.dumps({"echo": line}, separators=(",", ":"), ensure_ascii=False)


class FakeAirweb(unittest.TestCase):
    """airweb linked to the fake instance, whose own reads go to a fresh airhost (visitors have xvws)."""

    @classmethod
    def setUpClass(cls):
        cls.json = free_port()
        cls.host = start_airhost("st", cls.json)
        cls.fake = FakeInstance(cls.json, timeout=10 * login.SLACK)
        cls.http, cls.web = start_airweb(cls.fake.port)

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        cls.fake.close()
        status = cls.host.stop()
        assert status == 0, f"airhost ended with {status}:\n{cls.host.log()[-3000:]}"

    def setUp(self):
        self.fake.lines()

    def tearDown(self):
        self.fake.answer = lambda line: None

    def send(self, method, target, body=None, content_type=None):
        headers = {"Content-Type": content_type} if content_type else {}
        return Browser(self.http).send(method, target, body, headers)

    def status_of_post(self, body):
        """The status of a POST to "/json" whose body the server may refuse before it is all sent."""
        with socket.create_connection(("127.0.0.1", self.http), timeout=10 * login.SLACK) as s:
            s.sendall(f"POST /json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      f"Content-Length: {len(body)}\r\n\r\n".encode())
            try:
                s.sendall(body.encode())
            except OSError:
                pass
            return int(s.makefile("rb").readline().split()[1])

    def test_lines_sent_for_paths_queries_and_bodies(self):
        form = "application/x-www-form-urlencoded"
        # (method, target, body, content type, line sent or None, status)
        table = [
            ("GET", "/json/get", None, None, '{"get":null}', 200),
            ("GET", "/json/get/agc/drive_max", None, None, '{"get":{"agc":{"drive_max":null}}}', 200),
            ("GET", "/json/change/nil", None, None, '{"change":null}', 200),
            ("GET", "/json/set/agc/drive_max/3.5", None, None, '{"set":{"agc":{"drive_max":3.5}}}', 200),
            ("GET", "/json/set/agc/drive_max/Jazz", None, None, '{"set":{"agc":{"drive_max":"Jazz"}}}', 200),
            ("GET", "/json/set/a%22b/x%5C", None, None, '{"set":{"a\\"b":"x\\\\"}}', 200),
            ("GET", "/json/undo/3", None, None, '{"undo":3}', 200),
            ("GET", "/json/rename/Jazz/Rock", None, None, '{"rename":{"name":"Rock","preset":"Jazz"}}', 200),
            ("GET", "/json?load=Jazz", None, None, '{"load":"Jazz"}', 200),
            ("GET", "/json?set=%7B%22a%22:1%7D", None, None, '{"set":{"a":1}}', 200),
            ("GET", "/json?set=%7Bbroken", None, None, None, 400),
            ("GET", "/json?load=a%22,%22x%22:%22", None, None, '{"load":"a\\",\\"x\\":\\""}', 200),
            ("GET", "/json/get?load=Jazz&get=1", None, None, '{"load":"Jazz"}', 200),
            ("GET", "/json?load=A&get=1&load=B", None, None, '{"load":"A"}', 200),
            ("POST", "/json", '{ "get" : null }', "application/json", '{"get":null}', 200),
            ("POST", "/json", "load=Jazz", form, '{"load":"Jazz"}', 200),
            ("POST", "/json?load=Q", "load=Jazz", form, '{"load":"Q"}', 200),
            # A list body goes chunked: its command holds over the path's.
            ("POST", "/json/get", [b'{"change":null}'], "application/json", '{"change":null}', 200),
            ("POST", "/json", [b'{"get":null}'], "application/json", '{"get":null}', 200),
            ("POST", "/json", [b""], "application/json", None, 400),
            ("GET", "/json/set/x", None, None, None, 400),
            ("GET", "/json/rename/a", None, None, None, 400),
            ("GET", "/json/nosuch/a", None, None, None, 400),
            ("GET", "/json", None, None, None, 400),
            ("DELETE", "/json", None, None, None, 405),
        ]
        for method, target, body, content_type, sent, status in table:
            with self.subTest(target=target, body=body):
                answer = self.send(method, target, body, content_type)
                self.assertEqual(answer.status, status, answer.body)
                lines = self.fake.lines()
                if sent is None:
                    self.assertEqual(lines, [])
                    continue
                self.assertEqual(lines, [sent])
                self.assertEqual(answer.body, echoed(sent))
                self.assertEqual(answer.header("Content-Type"), "application/json; charset=utf-8")

    def test_body_limit_challenge_and_answers(self):
        longest = '{"change":null}' + " " * (524288 - 15)
        self.assertEqual(len(longest), 524288)
        self.assertEqual(self.send("POST", "/json", longest, "application/json").status, 200)
        self.assertEqual(self.fake.lines(), ['{"change":null}'])
        self.assertEqual(self.status_of_post(longest + " "), 413)
        self.assertEqual(self.fake.lines(), [])

        refused = self.send("POST", "/json", '{"_auth":{"list":null}}', "application/json")
        self.assertEqual(refused.status, 401)
        self.assertIn("Digest", refused.header("WWW-Authenticate") or "")
        self.assertEqual(self.fake.lines(), [])

        # (answer of the instance, status, body)
        table = [('{"ERROR":{"message":"m","command":"get"}}', 400, '{"ERROR":{"command":"get","message":"m"}}'),
                 ('{"z":1,"ERROR":null}', 200, '{"ERROR":null,"z":1}'),
                 ('{"change":{},"_auth_changed_":true}', 200, '{"change":{}}')]
        for reply, status, body in table:
            with self.subTest(reply=reply):
                self.fake.server_commands()
                self.fake.answer = lambda line, reply=reply: reply
                answer = self.send("GET", "/json/get")
                self.assertEqual((answer.status, answer.body), (status, body))
                reloaded = "_auth" in self.fake.server_commands()
                self.assertEqual(reloaded, "_auth_changed_" in reply)

    def test_factory_exports(self):
        jazz = {"presetinfo": {"name": "Jazz"}, "agc": {"drive": 1}}
        # (preset in the payload, file name)
        table = [(jazz, "FACTORY-Jazz.quorvel"), ({"name": "Jazz", "agc": {"drive": 1}}, "Jazz.pst")]
        browser = Browser(self.http)
        for preset, name in table:
            with self.subTest(name=name):
                payload = {"exportfactory": {"presets": {"Jazz": preset}, "processor": "Studio"}}
                self.fake.answer = lambda line, payload=payload: json.dumps(payload)
                self.fake.lines()
                answer = run(ws_ask(self.http, browser, '{"exportfactory":["Jazz"]}'))
                self.assertEqual(self.fake.lines(), ['{"exportfactory":["Jazz"]}'])
                self.assertEqual(list(answer), ["exportfactory"])
                self.assertTrue(TOKEN.fullmatch(answer["exportfactory"]), answer)
                download = browser.get("/presetexportfactory/" + answer["exportfactory"])
                self.assertEqual(download.status, 200, download.body)
                self.assertEqual(download.header("Content-Disposition"), f'attachment; filename="{name}"')
                self.assertEqual(json.loads(download.body), preset)

    def test_no_preset_management_keeps_the_token(self):
        fake = FakeInstance(self.json, timeout=10 * login.SLACK)

        def no_presets(command, answer):
            if command != "_info":
                return answer
            value = json.loads(answer)
            value["_info"]["use_presets"] = False
            return json.dumps(value)

        presets = [False]
        fake.server_answer = lambda command, answer: answer if presets[0] else no_presets(command, answer)
        fake.answer = lambda line: json.dumps({"export": {"presets": {"A": {"presetinfo": {"name": "A"}}}}})
        http, web = start_airweb(fake.port)
        try:
            browser = Browser(http)
            token = run(ws_ask(http, browser, '{"export":["A"]}'))["export"]
            refused = browser.get("/presetexport/" + token)
            self.assertEqual((refused.status, refused.body), (404, "Not allowed, no preset management"))
            # Preset management back once the server has read "_info" again: every refusal kept the token.
            presets[0] = True
            fake.drop()
            deadline = time.monotonic() + 30 * login.SLACK
            download = refused
            while download.body == refused.body and time.monotonic() < deadline:
                time.sleep(0.05)
                download = browser.get("/presetexport/" + token)
            self.assertEqual(download.status, 200, download.body)
            self.assertEqual(download.header("Content-Disposition"), 'attachment; filename="A.quorvel"')
        finally:
            web.stop()
            fake.close()


def process_counts(pid):
    """Threads, open descriptors and resident kilobytes of a process."""
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    return int(status["Threads"]), len(os.listdir(f"/proc/{pid}/fd")), int(status["VmRSS"].split()[0])


class AccountsOnDisk(unittest.TestCase):
    """A user removed by editing airhost's "auth.json" on disk (airhost out of file mode follows its storage)."""

    def test_removed_user_loses_the_socket(self):
        json_port, http = free_port(), free_port()
        host = start_airhost("st", json_port, http, file_mode=False)
        noise = PinkNoise(host.process)
        try:
            self.assertNotIn("ERROR", with_json_port(json_port, add_user("u3", "pu3", "xvws"))[0])
            browser = Browser(http)
            self.assertEqual(browser.login("u3", "pu3").status, 302)

            def remove_on_disk():
                path = os.path.join("st", "auth.json")
                with open(path) as f:
                    accounts = json.load(f)
                kept = [account for account in accounts["list"] if account["user"] != "u3"]
                self.assertEqual(len(kept), len(accounts["list"]) - 1)
                accounts["list"] = kept
                with open(path, "w") as f:
                    json.dump(accounts, f)

            answers, code = run(polls_until_closed(http, browser, remove_on_disk))
            self.assertEqual(code, 1001, answers)
            # Polls answered before the instance read the file carry nothing but the change.
            self.assertTrue(all(list(a) == ["change"] for a in answers), answers)
            self.assertIn("Authentication changed on disk", host.log())
            self.assertTrue(any("Web socket, user 'u3' disconnected" in line and "INFO" in line
                                for line in host.log().splitlines()), host.log()[-3000:])
        finally:
            noise.stop()
            self.assertEqual(host.stop(), 0, host.log()[-3000:])


class PinkNoise:
    """Writes stereo pink noise to a raw-mode airhost's standard input at 48 kHz, in real time, until stopped."""

    RATE, BLOCK = 48000, 960  # 20 ms blocks

    def __init__(self, process):
        self.stdin = process.stdin
        self.loop = self.samples(2 * self.RATE)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.write, daemon=True)
        self.thread.start()

    @staticmethod
    def samples(frames):
        """Two seconds of pink noise (Paul Kellet's filter of white noise) at about -20 dBFS, as f32le stereo."""
        rng = random.Random(7)
        b = [0.0] * 7
        out = array.array("f")
        for _ in range(frames):
            white = rng.uniform(-1, 1)
            b[0] = 0.99886 * b[0] + white * 0.0555179
            b[1] = 0.99332 * b[1] + white * 0.0750759
            b[2] = 0.96900 * b[2] + white * 0.1538520
            b[3] = 0.86650 * b[3] + white * 0.3104856
            b[4] = 0.55000 * b[4] + white * 0.5329522
            b[5] = -0.7616 * b[5] - white * 0.0168980
            pink = (sum(b[:6]) + b[6] + white * 0.5362) * 0.02
            b[6] = white * 0.115926
            out.extend((pink, pink))
        return out.tobytes()

    def write(self):
        step = self.BLOCK * 8
        start, at = time.monotonic(), 0
        while not self.stopping.is_set():
            offset = (at * step) % len(self.loop)
            try:
                self.stdin.write(self.loop[offset:offset + step])
                self.stdin.flush()
            except (BrokenPipeError, ValueError):
                return
            at += 1
            delay = start + at * self.BLOCK / self.RATE - time.monotonic()
            if delay > 0:
                self.stopping.wait(delay)

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)


class Load(unittest.TestCase):
    """100 websocket clients polling "change" every 20 ms (20 s; 3 s under the sanitizers) against airhost's
    own server, airhost fed with real-time pink noise."""

    CLIENTS = 100
    SECONDS = 3 if login.SLACK > 1 else 20

    @classmethod
    def setUpClass(cls):
        cls.json, cls.http = free_port(), free_port()
        # A fresh store: visitors have xvws. VERB4 logs every JSON port connection's end.
        cls.host = start_airhost("st", cls.json, cls.http, extra=("-v",))
        cls.noise = PinkNoise(cls.host.process)
        cls.web = cls.host

    @classmethod
    def tearDownClass(cls):
        cls.noise.stop()
        status = cls.host.stop()
        assert status == 0, f"airhost ended with {status}:\n{cls.host.log()[-3000:]}"

    def links_ended(self):
        return self.host.log().count("Json connection ended from")

    def test_hundred_polling_clients(self):
        browser = Browser(self.http)
        run(ws_ask(self.http, browser, "{\"change\":null}"))  # the first bridge's allocations
        time.sleep(0.5)
        pid = self.web.process.pid
        threads, fds, rss = process_counts(pid)
        ended = self.links_ended()

        async def client(results):
            answers, problems = 0, []
            async with Socket(self.http, browser) as s:
                end = time.monotonic() + self.SECONDS
                while time.monotonic() < end:
                    await s.ws.send("{\"change\":null}")
                    message = await asyncio.wait_for(s.ws.recv(), 10 * login.SLACK)
                    value = json.loads(message)
                    if not (message.endswith("\n") and isinstance(value, dict) and "change" in value):
                        problems.append(message[:200])
                    answers += 1
                    await asyncio.sleep(0.02)
            results.append((answers, problems))

        async def all_clients():
            results = []
            await asyncio.gather(*[client(results) for _ in range(self.CLIENTS)])
            return results

        results = run(all_clients())
        self.assertEqual(len(results), self.CLIENTS)
        self.assertEqual([p for _, p in results if p], [])
        self.assertTrue(all(a > 0 for a, _ in results))
        total = sum(a for a, _ in results)
        deadline = time.monotonic() + 2 * login.SLACK
        while time.monotonic() < deadline and process_counts(pid)[:2] > (threads, fds):
            time.sleep(0.05)
        after = process_counts(pid)
        print(f"\n{total} answers; threads {threads} -> {after[0]}, descriptors {fds} -> {after[1]}, "
              f"RSS {rss} -> {after[2]} kB", file=sys.stderr)
        self.assertLessEqual(after[0], threads)
        self.assertLessEqual(after[1], fds)
        if login.SLACK == 1:  # the sanitizers' quarantine holds freed memory
            self.assertLess(after[2] - rss, 20 * 1024)
        self.assertNotIn("Failed", self.web.log())
        if self.web is not self.host:
            # Every bridge through airweb had a link of its own to airhost.
            deadline = time.monotonic() + 2 * login.SLACK
            while self.links_ended() - ended < self.CLIENTS and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(self.links_ended() - ended, self.CLIENTS)


class LoadAirweb(Load):
    """The same through airweb, linked to airhost's JSON port."""

    @classmethod
    def setUpClass(cls):
        cls.json = free_port()
        cls.host = start_airhost("st", cls.json, extra=("-v",))
        cls.noise = PinkNoise(cls.host.process)
        cls.http, cls.web = start_airweb(cls.json)

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        super().tearDownClass()


class MpxAnalysis(unittest.TestCase):
    """The MPX spectrum and the MPX power statistics over the JSON port and the websocket bridge: published while
    the statistics are on (the default), empty when the state file turns them off."""

    ASK = {"get": {"vu": {"mpx": {"active": None, "fft": None}, "settings": {"mpxpower": None}}}}

    def answers(self, store, state=None):
        """The answers of the JSON port and of a visitor's websocket, airhost fed with pink noise until its
        statistics hold a tenth of a second."""
        os.makedirs(store)
        if state is not None:
            with open(os.path.join(store, "state.json"), "w") as f:
                json.dump(state, f)
        json_port, http = free_port(), free_port()
        host = start_airhost(store, json_port, http)
        noise = PinkNoise(host.process)
        try:
            deadline = time.monotonic() + 10 * login.SLACK
            while True:
                port_answer = with_json_port(json_port, self.ASK)[0]
                gathered = port_answer["get"]["vu"]["settings"]["mpxpower"]["time"] >= 0.1
                if gathered or state is not None or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            web_answer = run(ws_ask(http, Browser(http), json.dumps(self.ASK)))
        finally:
            noise.stop()
            status = host.stop()
        self.assertEqual(status, 0, host.log()[-3000:])
        return port_answer["get"]["vu"], web_answer["get"]["vu"]

    def test_published_while_the_statistics_are_on(self):
        for vu in self.answers("on"):
            mpx, power = vu["mpx"], vu["settings"]["mpxpower"]
            self.assertIs(mpx["active"], True)
            self.assertEqual([len(mpx["fft"][k]) for k in ("hold", "pk", "vu")], [321, 321, 321])
            self.assertTrue(all(isinstance(x, (int, float)) for k in ("hold", "pk", "vu") for x in mpx["fft"][k]))
            self.assertEqual(len(power["stats"]), 401)
            self.assertAlmostEqual(sum(power["stats"]), 1.0, places=9)
            self.assertGreaterEqual(power["time"], 0.1)
            self.assertGreater(power["pwr"], -100.0)
            self.assertGreater(power["over_ref"], 0.0)

    def test_empty_while_the_statistics_are_off(self):
        state = {"settings": {"mpxpower": {"stats_on": False}},
                 "presetinfo": {"name": "Natural", "factory_name": "Kalmeric - Natural"}}
        for vu in self.answers("off", state):
            self.assertEqual(vu["mpx"]["active"], False)
            self.assertEqual(vu["mpx"]["fft"], {"hold": [], "pk": [], "vu": []})
            self.assertEqual(vu["settings"]["mpxpower"], {"stats": [], "time": 0.0, "pwr": -1000.0, "over_ref": 0.0})


async def ws_ask(port, browser, text):
    async with Socket(port, browser) as s:
        return json.loads((await s.ask(text))[0])


if __name__ == "__main__":
    login.AIRHOST, login.AIRWEB = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with login.tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
