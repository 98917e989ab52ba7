#!/usr/bin/env python3
"""The JSON API, the websocket bridge and the preset export downloads of airhost's web server, as curl,
python's http.client and python's websockets client see them, under users of each set of rights.

  web_api_test.py <airhost> <airweb> [TestClass[.test_name]]

airhost runs in raw mode on an idle input with SETUP_USER=setup SETUP_SECRET=pw and a fresh
storage directory; users are added over its JSON port.
"""
import asyncio
import io
import json
import os
import re
import sys
import unittest
import zipfile

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_login_test as login  # noqa: E402
from web_login_test import Browser, add_user, curl_digest, start_airhost, with_json_port  # noqa: E402
from free_port import free_port  # noqa: E402

TOKEN = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
UNKNOWN_FORBIDDEN = {"ERROR": {"command": "FORBIDDEN", "message": "unknown command"}}
USERS = {"ux": "x", "uxv": "xv", "uxvw": "xvw", "uxvws": "xvws", "ua": "A", "u1": "xvws"}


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


class Airhost(unittest.TestCase):
    """airhost's own web server; visitors have no rights."""

    @classmethod
    def setUpClass(cls):
        cls.json, cls.http = free_port(), free_port()
        cls.host = start_airhost("st", cls.json, cls.http)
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

    def test_removed_user_loses_the_socket(self):
        browser = self.browser("u1")

        async def ws():
            async with Socket(self.http, browser) as s:
                await s.ask("{\"change\":null}")
                removed = with_json_port(self.json, {"_auth": {"remove": {"user": "u1"}}})[0]
                self.assertNotIn("ERROR", removed)
                await s.ws.send("{\"change\":null}")
                return await s.closed()

        self.assertEqual(run(ws()), 1001)
        self.assertIn("Web socket, user 'u1' disconnected", self.host.log())


async def ws_ask(port, browser, text):
    async with Socket(port, browser) as s:
        return json.loads((await s.ask(text))[0])


if __name__ == "__main__":
    login.AIRHOST, login.AIRWEB = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with login.tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
