#!/usr/bin/env python3
"""A plugin's description in the generated pages: with the test plugin loaded, its objects are in
/generated/work.html and its variables in variabledescr.js; after a restart of the instance
without it, both are gone. Served by airhost itself and by airweb in front of it.

  web_plugin_pages_test.py <airhost> <airweb> <plugin directory>
"""
import json
import os
import re
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import free_port  # noqa: E402
from logged_process import Process  # noqa: E402

AIRHOST = AIRWEB = PLUGIN_DIR = None
SLACK = 10 if os.environ.get("BRELVOX_SANITIZER_BUILD") == "1" else 1
PLUGIN_CONTROL = 'data-variable="tp.preset.tp.level"'


def airhost(json_port, http_port, plugin, log):
    args = [AIRHOST, "-r", "-D", "st", "-j", str(json_port)]
    if http_port:
        args += ["-w", str(http_port)]
    args += ["-a", "TEVORA_PLUGINS_NODEFAULT=1", "-a", f"TEVORA_PLUGINS_DIR={PLUGIN_DIR}"]
    if plugin:
        args += ["-a", "TEVORA_PLUGINS=tp=testplug_vars"]
    return Process(args, log=log)


def get(port, path):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as answer:
            return answer.status, answer.read().decode()
    except (urllib.error.URLError, ConnectionError, TimeoutError) as error:
        return getattr(error, "code", 0), ""


def descriptions(script):
    found = re.search(r"^var VARIABLE_DESCR_JSON = (\{.*?^\});$", script, re.S | re.M)
    modules = re.search(r"^var TEVORA_MODULES = (\[.*?\]);$", script, re.M)
    return json.loads(found.group(1)), json.loads(modules.group(1))


def pages_when(port, holds, seconds=20):
    """The work page and the description script once `holds` is true of them (or the last seen)."""
    deadline = time.monotonic() + seconds * SLACK
    while True:
        work, script = get(port, "/generated/work.html"), get(port, "/generated/variabledescr.js")
        if work[0] == 200 and script[0] == 200 and holds(work[1], script[1]):
            return work[1], script[1]
        if time.monotonic() > deadline:
            return work[1], script[1]
        time.sleep(0.1)


class PluginPages(unittest.TestCase):
    def check_link(self, through_airweb):
        os.makedirs("st", exist_ok=True)
        json_port, http_port = free_port(), free_port()
        web_port = free_port() if through_airweb else http_port
        web = None
        host = airhost(json_port, 0 if through_airweb else http_port, True, "airhost1.txt")
        try:
            if through_airweb:
                deadline = time.monotonic() + 20 * SLACK
                while not os.path.exists(os.path.join("st", "json-port.secret")) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with open(os.path.join("st", "json-port.secret")) as f:
                    secret = f.read().split("\n")[0]
                web = Process([AIRWEB, "-i", "127.0.0.1", "-p", str(json_port), "-w", str(web_port), "-s", "0",
                               "-a", f"JSON_PORT_SECRET={secret}"], log="airweb.txt")
            work, script = pages_when(web_port, lambda w, s: PLUGIN_CONTROL in w)
            self.assertIn(PLUGIN_CONTROL, work, host.log()[-2000:])
            self.assertIn('id="process_process_tp_tp"', work)
            data, modules = descriptions(script)
            self.assertEqual(modules, ["tp"])
            self.assertEqual(data["tp"]["preset"]["tp"]["level"]["title"], "Level")
            self.assertEqual(data["tp"]["settings"]["tp"]["level"]["precision"], 2)

            self.assertEqual(host.stop(), 0, host.log()[-2000:])
            host = airhost(json_port, 0 if through_airweb else http_port, False, "airhost2.txt")
            work, script = pages_when(web_port, lambda w, s: "data-variable=" in w and PLUGIN_CONTROL not in w)
            self.assertIn("data-variable=", work, "the work page is generated again")
            self.assertNotIn(PLUGIN_CONTROL, work)
            self.assertNotIn("process_process_tp_tp", work)
            data, modules = descriptions(script)
            self.assertEqual(modules, [])
            self.assertNotIn("tp", data)
            self.assertIn("preset", data)
        finally:
            host.stop()
            if web:
                self.assertEqual(web.stop(), 0, web.log()[-2000:])

    def test_in_process(self):
        self.check_link(False)

    def test_through_airweb(self):
        self.check_link(True)


if __name__ == "__main__":
    AIRHOST, AIRWEB, PLUGIN_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
