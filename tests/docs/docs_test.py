#!/usr/bin/env python3
"""Runs the examples of one page of the user's guide (docs/*.md) and compares
what they answer with what the page shows. See docs/README.md, "How the
examples are checked", for the marked blocks and the comparison rules.

Usage: docs_test.py <airhost> <page.md>

The page runs in its own user and network namespace, so that the default
ports the guide names (5010 for JSON, 5000 and 5004 for RTP) are free; where
namespaces are not permitted the test is skipped (exit 77). The working
directory is a fresh temporary one holding "in.wav" (3 s of stereo pink
noise at 48 kHz) and an empty store "st/"; airhost and the example parser
scripts ("metadata-scripts/") are reached as the guide names them.
"""
import json
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

AIRHOST, PAGE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SANITIZED = os.environ.get("BRELVOX_SANITIZER_BUILD") == "1"
SLACK = 10 if SANITIZED else 1
JSON_PORT = 5010
# Blocks that the test runs or compares, and blocks that only show text.
RUN_KINDS = {"console", "json-request", "json-answer"}
TEXT_KINDS = {"text", "lua", "c", "sdp", "ini"}
ELLIPSIS = "\u2026"


class Failure(Exception):
    pass


def fail(where, message):
    raise Failure(f"{os.path.basename(PAGE)}:{where}: {message}")


# ---------------------------------------------------------------- the page

def blocks(text):
    """(line number, info string, body lines) of every fenced block."""
    found, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        m = re.match(r"^(`{3,})(.*)$", lines[i])
        if not m:
            i += 1
            continue
        fence, info, start, body = m.group(1), m.group(2).strip(), i + 1, []
        i += 1
        while i < len(lines) and not lines[i].startswith(fence):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            fail(start, "fenced block without its end")
        found.append((start, info, body))
        i += 1
    return found


# ---------------------------------------------------------------- shapes

def matches_text(expected, actual):
    if ELLIPSIS not in expected:
        return expected == actual
    pattern = ".*".join(re.escape(part) for part in expected.split(ELLIPSIS))
    return re.fullmatch(pattern, actual, re.S) is not None


def shape_error(expected, actual, path="$"):
    """None when actual has the shape of expected, else where it differs."""
    if isinstance(expected, dict):
        if not isinstance(actual, dict):
            return f"{path}: an object was expected, not {json.dumps(actual)[:80]}"
        open_ended = ELLIPSIS in expected
        for key, value in expected.items():
            if key == ELLIPSIS:
                continue
            if key not in actual:
                return f"{path}: member \"{key}\" is missing (has {sorted(actual)[:12]})"
            error = shape_error(value, actual[key], f"{path}.{key}")
            if error:
                return error
        extra = sorted(set(actual) - set(expected))
        if extra and not open_ended:
            return f"{path}: members not shown: {extra[:12]}"
        return None
    if isinstance(expected, list):
        if not isinstance(actual, list):
            return f"{path}: an array was expected, not {json.dumps(actual)[:80]}"
        if expected and expected[-1] == ELLIPSIS:
            if len(expected) == 1:
                return None
            for k, element in enumerate(actual):
                error = shape_error(expected[0], element, f"{path}[{k}]")
                if error:
                    return error
            return None
        if len(expected) != len(actual):
            return f"{path}: {len(actual)} elements, {len(expected)} shown"
        for k, (e, a) in enumerate(zip(expected, actual)):
            error = shape_error(e, a, f"{path}[{k}]")
            if error:
                return error
        return None
    if isinstance(expected, bool) or expected is None:
        same = type(actual) is type(expected)
        return None if same else f"{path}: {json.dumps(actual)[:80]} where {json.dumps(expected)} is shown"
    if isinstance(expected, (int, float)):
        ok = isinstance(actual, (int, float)) and not isinstance(actual, bool)
        return None if ok else f"{path}: {json.dumps(actual)[:80]} is no number"
    if isinstance(expected, str):
        if not isinstance(actual, str):
            return f"{path}: {json.dumps(actual)[:80]} is no text"
        return None if matches_text(expected, actual) else f"{path}: {json.dumps(actual)[:120]} is not {json.dumps(expected)}"
    return f"{path}: unknown example value"


def parse_example(where, text):
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        fail(where, f"the example is no JSON ({error}): {text[:80]}")


# ---------------------------------------------------------------- running

class Page:
    def __init__(self):
        self.background = []
        self.connection = None
        self.reader = None

    def wait_for_port(self, where, port, seconds=30):
        deadline = time.monotonic() + seconds * SLACK
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        fail(where, f"nothing listens on port {port}")

    def start_background(self, where, command):
        process = subprocess.Popen(["bash", "-c", command], start_new_session=True, stdout=subprocess.DEVNULL,
                                   stderr=open(f"background-{len(self.background)}.log", "w"))
        self.background.append(process)
        words = shlex.split(command.split("|")[-1]) if "airhost" in command else []
        if "airhost" in command and "-r" in words:
            port = int(words[words.index("-j") + 1]) if "-j" in words else JSON_PORT
            self.wait_for_port(where, port)
        else:
            time.sleep(1.0 * SLACK)

    def stop_background(self):
        for process in reversed(self.background):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGINT)
                try:
                    process.wait(10 * SLACK)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        self.background = []
        self.connection = None

    def run_console(self, where, body):
        commands = []  # [line, command, expected output lines]
        continued = False
        for k, line in enumerate(body):
            if continued:
                commands[-1][1] = commands[-1][1][:-1] + " " + line.strip()
            elif line.startswith("$ "):
                commands.append([where + k + 1, line[2:], []])
            elif line.strip():
                if not commands:
                    fail(where + k + 1, "output before the first \"$ \" command line")
                commands[-1][2].append(line)
            continued = bool(commands) and commands[-1][1].endswith("\\") and (continued or line.startswith("$ "))
        for line_no, command, expected in commands:
            if command.rstrip().endswith("&"):
                self.start_background(line_no, command.rstrip()[:-1])
                continue
            status_line = [e for e in expected if re.fullmatch(r"\[exit \d+\]", e)]
            wanted_status = int(status_line[0][6:-1]) if status_line else 0
            expected = [e for e in expected if e not in status_line]
            result = subprocess.run(["bash", "-o", "pipefail", "-c", command], capture_output=True, text=True,
                                    timeout=120 * SLACK)
            if result.returncode != wanted_status:
                fail(line_no, f"status {result.returncode}, not {wanted_status}: {command}\n{result.stderr[-2000:]}")
            output = (result.stdout + result.stderr).split("\n")
            position = 0
            for line in expected:
                while position < len(output) and not self.line_matches(line, output[position]):
                    position += 1
                if position == len(output):
                    fail(line_no, f"no output line like {line!r} after the earlier ones:\n" + "\n".join(output[-40:]))
                position += 1

    @staticmethod
    def line_matches(expected, actual):
        if expected.lstrip().startswith("{"):
            try:
                return shape_error(json.loads(expected), json.loads(actual)) is None
            except json.JSONDecodeError:
                return False
        return matches_text(expected.strip(), actual.strip())

    def request(self, where, line):
        if self.connection is None:
            self.wait_for_port(where, JSON_PORT)
            self.connection = socket.create_connection(("127.0.0.1", JSON_PORT), timeout=60 * SLACK)
            self.reader = self.connection.makefile("rb")
        self.connection.sendall(line.encode() + b"\n")
        answer = self.reader.readline()
        if not answer:
            fail(where, f"the JSON port closed after {line[:80]}")
        return json.loads(answer)

    def run(self):
        text = open(PAGE, encoding="utf-8").read()
        pending = None  # (line, requests) waiting for their answer block
        for where, info, body in blocks(text):
            kind = info.split()[0] if info else ""
            if kind not in RUN_KINDS | TEXT_KINDS:
                fail(where, f"a block of kind {kind!r}: mark it as one of {sorted(RUN_KINDS | TEXT_KINDS)}")
            if pending and kind != "json-answer":
                fail(pending[0], "a json-request block without its json-answer block")
            written = re.search(r"\bfile=(\S+)", info)
            if kind in TEXT_KINDS and written:
                with open(written.group(1), "w") as f:
                    f.write("\n".join(body) + "\n")
            if kind == "console":
                self.run_console(where, body)
            elif kind == "json-request":
                # Sent as written: a request may show a line that is no JSON.
                pending = (where, [line for line in body if line.strip()])
            elif kind == "json-answer":
                if not pending:
                    fail(where, "a json-answer block without its json-request block")
                request_where, requests = pending
                pending = None
                lines = [line for line in body if line.strip()]
                examples = [parse_example(where, "\n".join(lines))] if len(requests) == 1 else \
                    [parse_example(where, line) for line in lines]
                if len(examples) != len(requests):
                    fail(where, f"{len(requests)} requests, {len(examples)} answers shown")
                for request, example in zip(requests, examples):
                    answer = self.request(request_where, request)
                    error = shape_error(example, answer)
                    if error:
                        fail(where, f"{request[:100]}: {error}\nanswer: {json.dumps(answer)[:600]}")
        if pending:
            fail(pending[0], "a json-request block without its json-answer block")


def enter_namespace():
    if os.environ.get("BRELVOX_DOCS_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode != 0:
        print("unshare -rn is not permitted here: skipped")
        sys.exit(77)
    env = dict(os.environ, BRELVOX_DOCS_NETNS="1")
    sys.exit(subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                            env=env).returncode)


def main():
    enter_namespace()
    build = os.path.dirname(AIRHOST)
    os.environ["PATH"] = build + os.pathsep + os.environ["PATH"]
    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        os.makedirs("st/state")
        os.symlink(os.path.join(build, "metadata-scripts"), "metadata-scripts")
        subprocess.run(["sox", "-q", "-n", "-r", "48000", "-c", "2", "-b", "24", "in.wav", "synth", "3", "pinknoise",
                        "gain", "-12"], check=True)
        page = Page()
        try:
            page.run()
        except Failure as failure:
            for name in sorted(n for n in os.listdir(".") if n.startswith("background-")):
                sys.stderr.write(f"--- {name}\n" + open(name, errors="replace").read()[-3000:])
            sys.exit(f"FAILED: {failure}")
        finally:
            page.stop_background()
    print(f"{os.path.basename(PAGE)}: every example answered as shown")


if __name__ == "__main__":
    main()
