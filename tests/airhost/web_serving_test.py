#!/usr/bin/env python3
"""airhost serving its web server with -w/-s, and airweb linked to its JSON port.

Usage: web_serving_test.py <airhost> <airweb> <case>. Each case runs in a
fresh temporary directory on loopback ports free now; a failed check exits
non-zero.
"""
import os
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import free_port  # noqa: E402

AIRHOST, AIRWEB = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SANITIZED = os.environ.get("BRELVOX_SANITIZER_BUILD") == "1"
SLACK = 10 if SANITIZED else 1


def check(condition, message):
    if not condition:
        sys.exit("FAILED: " + message)


def http_get(port, path, tls=False):
    """(status, head, body) of one GET, or None when nothing answers."""
    try:
        raw = socket.create_connection(("127.0.0.1", port), timeout=5 * SLACK)
        if tls:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            raw = context.wrap_socket(raw)
        with raw as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
    except OSError:
        return None
    head, _, body = data.decode("latin-1").partition("\r\n\r\n")
    return int(head.split()[1]), head, body


def wait_answer(port, path="/health", tls=False, seconds=20):
    deadline = time.monotonic() + seconds * SLACK
    while time.monotonic() < deadline:
        answer = http_get(port, path, tls)
        if answer:
            return answer
        time.sleep(0.05)
    return None


def start_airhost(args):
    os.makedirs("st", exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("PROC_PORT", "HTTP_PORT", "HTTPS_PORT")}
    return subprocess.Popen([AIRHOST, "-r", "-d", "0", "-D", "st"] + args, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        _, err = process.communicate(timeout=30 * SLACK)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
        check(False, "did not end")
    return err


def self_signed_pair():
    result = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                             "-out", "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1"], capture_output=True)
    check(result.returncode == 0, result.stderr.decode())


def header(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.lower() == name.lower():
            return value.strip()
    return None


def case_http_and_https():
    self_signed_pair()
    http, https = free_port(), free_port()
    process = start_airhost(["-w", str(http), "-s", str(https), "-a", "SSL_CERTIFICATE_PATH=cert.pem",
                             "-a", "SSL_PRIVATE_PATH=key.pem"])
    for tls, port in ((False, http), (True, https)):
        answer = wait_answer(port, "/apphealth", tls)
        check(answer is not None, f"no answer on {port}")
        status, head, body = answer
        check(status == 200 and body == "OK", f"/apphealth: {answer}")
        check(header(head, "Content-Type") == "text/plain; charset=UTF-8", head)
        check(header(head, "X-Content-Type-Options") == "nosniff", head)
    key = os.path.join("st", "web-session.key")
    check(os.path.exists(key) and os.path.exists(os.path.join("st", "auth.json")), str(os.listdir("st")))
    check(stat.S_IMODE(os.stat(key).st_mode) == 0o600, oct(os.stat(key).st_mode))
    err = stop(process)
    check(process.returncode == 0, f"status {process.returncode}: {err}")


def case_https_without_key():
    http, https = free_port(), free_port()
    process = start_airhost(["-w", str(http), "-s", str(https), "-a", "SSL_PRIVATE_PATH=absent.pem"])
    try:
        _, err = process.communicate(timeout=30 * SLACK)
    except subprocess.TimeoutExpired:
        process.kill()
        check(False, "airhost went on without its HTTPS listener")
    check(process.returncode != 0, "status 0")
    check("privatekey.pem not found, not starting HTTPS server on port" in err, err)
    check("Error starting web server, aborting" in err, err)


SECRET = "link-secret-of-20-ch"


def case_airweb_to_airhost():
    json_port, http = free_port(), free_port()
    host = start_airhost(["-j", str(json_port), "-a", f"JSON_PORT_SECRET={SECRET}", "-vvv"])
    deadline = time.monotonic() + 20 * SLACK
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", json_port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    web = subprocess.Popen([AIRWEB, "-i", "127.0.0.1", "-p", str(json_port), "-w", str(http), "-s", "0", "-vvv",
                            "-a", f"JSON_PORT_SECRET={SECRET}"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    answer = wait_answer(http)
    check(answer is not None and answer[0] == 200 and answer[2] == "OK", f"/health: {answer}")
    answer = http_get(http, "/apphealth")
    check(answer is not None and answer[0] == 404 and answer[2] == "Not found", f"/apphealth: {answer}")
    for process in (host, web):
        ps = subprocess.run(["ps", "-ww", "-o", "args=", "-p", str(process.pid)], capture_output=True,
                            text=True).stdout
        check(ps and SECRET not in ps, f"secret in the process list: {ps}")
    # A wrong secret: each connect is refused and the link manager tries
    # again 1 s later, while the server answers.
    wrong_http = free_port()
    wrong = subprocess.Popen([AIRWEB, "-i", "127.0.0.1", "-p", str(json_port), "-w", str(wrong_http), "-s", "0",
                              "-a", "JSON_PORT_SECRET=not-the-link-secret!"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    answer = wait_answer(wrong_http)
    check(answer is not None and answer[0] == 200, f"/health beside a refused link: {answer}")
    time.sleep(3.5)
    wrong_log = stop(wrong)
    refusals = wrong_log.count("JSON port refused the link secret")
    check(refusals >= (1 if SANITIZED else 2) and (SANITIZED or refusals <= 5), f"{refusals} refusals in 3.5 s: {wrong_log}")
    web_log = stop(web)
    check(web.returncode == 0, f"airweb status {web.returncode}: {web_log}")
    check("JSON port refused the link secret" not in web_log, web_log)
    host_log = stop(host)
    check(host.returncode == 0, f"airhost status {host.returncode}: {host_log}")
    for name, log in (("airweb", web_log), ("airhost", host_log)):
        check(SECRET not in log, f"secret in the log of {name}")
    check("Adding parameter JSON_PORT_SECRET=****" in web_log, web_log)


def wait_port(port):
    deadline = time.monotonic() + 20 * SLACK
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    check(False, f"port {port} never opened")


def wait_text(path, text, count=1, seconds=10):
    deadline = time.monotonic() + seconds * SLACK
    while time.monotonic() < deadline:
        with open(path, encoding="utf-8", errors="replace") as f:
            if f.read().count(text) >= count:
                return
        time.sleep(0.05)
    with open(path, encoding="utf-8", errors="replace") as f:
        check(False, f"{count} x {text!r} not logged: {f.read()}")


def case_airweb_regenerates():
    """airweb started before airhost: waiting answers, then pages at each start of airhost."""
    json_port, http = free_port(), free_port()
    with open("airweb.log", "w") as log:
        web = subprocess.Popen([AIRWEB, "-i", "127.0.0.1", "-p", str(json_port), "-w", str(http), "-s", "0", "-vvv",
                                "-a", f"JSON_PORT_SECRET={SECRET}"], stdout=subprocess.DEVNULL, stderr=log, text=True)
    try:
        wait_text("airweb.log", "Timeout waiting pages generation")
        answer = http_get(http, "/generated/test_connection")
        check(answer and answer[0] == 504 and answer[2] == "Internal Connection problem", f"probe: {answer}")
        answer = http_get(http, "/generated/vumeters.html")
        check(answer and answer[0] == 200 and "<title>TEVORA</title>" in answer[2]
              and "Internal Connection problem" in answer[2] and "./generated/test_connection" in answer[2]
              and "2000" in answer[2], f"waiting page: {answer}")
        answer = http_get(http, "/generated/work.html")
        check(answer and answer[0] == 200 and answer[2] == "", f"work.html: {answer}")
        run = http_get(http, "/runuuid")[2]

        host = start_airhost(["-j", str(json_port), "-a", f"JSON_PORT_SECRET={SECRET}"])
        wait_port(json_port)
        start = time.monotonic()
        while time.monotonic() - start < 3 * SLACK:
            answer = http_get(http, "/generated/test_connection")
            if answer and answer[0] == 200:
                break
            time.sleep(0.05)
        check(answer and answer[0] == 200 and answer[2] == "Connection OK", f"no pages 3 s after airhost: {answer}")
        wait_text("airweb.log", "Mux regenerated pages done")
        answer = http_get(http, "/generated/variabledescr.js")
        check(answer and answer[0] == 200 and answer[2].startswith("// Auto-generated file, do not edit"),
              f"variabledescr.js: {answer and answer[2][:100]}")
        answer = http_get(http, "/generated/nothing.html")
        check(answer and answer[0] == 404, f"unknown file: {answer}")

        stop(host)
        wait_text("airweb.log", "Generated Mux disconnected")
        host = start_airhost(["-j", str(json_port), "-a", f"JSON_PORT_SECRET={SECRET}"])
        wait_port(json_port)
        wait_text("airweb.log", "Mux connected, regenerating pages", 2)
        wait_text("airweb.log", "Mux regenerated pages done", 2)
        check(http_get(http, "/runuuid")[2] == run, "the run identifier changed")
        check(http_get(http, "/generated/test_connection")[0] == 200, "no pages after the restart")
        stop(host)
    finally:
        web.send_signal(signal.SIGTERM)
        web.wait(timeout=30 * SLACK)
    check(web.returncode == 0, f"airweb status {web.returncode}")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
with tempfile.TemporaryDirectory() as directory:
    os.chdir(directory)
    CASES[sys.argv[3]]()
