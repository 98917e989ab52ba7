#!/usr/bin/env python3
"""airweb as a program: options, help, errors, serving, signals and secrets.

Usage: airweb_test.py <airweb> <case>. Servers listen on loopback ports that
are free now; a failed check exits non-zero.
"""
import ctypes
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import free_port  # noqa: E402

AIRWEB = sys.argv[1]
SANITIZED = os.environ.get("BRELVOX_SANITIZER_BUILD") == "1"
SLACK = 10 if SANITIZED else 1
SECRET = "s3cr3t-link-value-20"


def check(condition, message):
    if not condition:
        sys.exit("FAILED: " + message)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PROC_IP", "PROC_PORT", "HTTP_PORT", "HTTPS_PORT", "PROC_VERB")}
    env.update(extra)
    return env


def run(args, env=None):
    return subprocess.run([AIRWEB] + args, capture_output=True, text=True, timeout=30 * SLACK,
                          env=env if env is not None else clean_env())


def http_get(port, path):
    """(status, headers text, body) of one GET, or None when nothing answers."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5 * SLACK) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
    except OSError:
        return None
    head, _, body = data.decode("latin-1").partition("\r\n\r\n")
    return int(head.split()[1]), head, body


def wait_answer(port, path="/health", seconds=10):
    deadline = time.monotonic() + seconds * SLACK
    while time.monotonic() < deadline:
        answer = http_get(port, path)
        if answer:
            return answer
        time.sleep(0.05)
    return None


def help_lines(program, ip="process", port=5010, http=8080, https=8443, verb=""):
    return [
        "TEVORA BRELVOXA Version 2.0.2",
        f"{program} [-v] [-i process_ip] [-p process_port] [-w http_port] [-s https_port]",
        f"  -i, --ip=process_ip        IP adress of the process to connect to (current:{ip})",
        f"  -p, --port=process_port    Port of the process to connect to (current:{port})",
        f"  -w, --http=http_port       Port to listen for HTTP (current:{http})",
        f"  -s, --https=https_port     Port to listen for HTTPS (current:{https})",
        "  -a, --param=key=value      Add parameter",
        f"  -v, --verbose              Increase verbose level (default PROC_VERB={verb})",
        "  -V, --version              Show version",
        "  -h, --help                 This help",
        "",
        "You can use env vars PROC_IP, PROC_PORT, HTTP_PORT, HTTPS_PORT to set those parameters",
    ]


def case_help():
    # Options before -h show in the help; after it the help has acted already.
    options = [
        (["-p", "6000"], {"port": 6000}),
        (["-p6000"], {"port": 6000}),
        (["--port=6000"], {"port": 6000}),
        (["--port", "6000"], {"port": 6000}),
        (["--po=6000"], {"port": 6000}),
        (["-p", "abc"], {"port": 0}),
        (["-p", " 77x"], {"port": 77}),
        (["-p", ""], {}),
        (["-w", "81", "-s", "0"], {"http": 81, "https": 0}),
        (["-i", "  10.1.2.3 rest"], {"ip": "10.1.2.3"}),
        (["-i", "   "], {}),
        (["-v", "-vv", "--verbose"], {}),
    ]
    for args, fields in options:
        for line, shown in ((args + ["-h"], fields), (["-h"] + args, {})):
            result = run(line)
            check(result.returncode == 0, f"{line}: status {result.returncode}")
            check(result.stdout == "\n".join(help_lines(AIRWEB, **shown)) + "\n", f"{line}: help\n{result.stdout}")
    environments = [
        ({}, {}),
        ({"HTTP_PORT": ""}, {"http": 0}),
        ({"HTTPS_PORT": "x1", "PROC_PORT": " +42z"}, {"https": 0, "port": 42}),
        ({"PROC_IP": ""}, {"ip": ""}),
        ({"PROC_IP": "proc.example"}, {"ip": "proc.example"}),
        ({"PROC_VERB": "-vv"}, {"verb": "-vv"}),
        ({"PROC_VERB": "odd"}, {"verb": "odd"}),
    ]
    for env, shown in environments:
        result = run(["-h"], clean_env(**env))
        check(result.stdout == "\n".join(help_lines(AIRWEB, **shown)) + "\n", f"{env}: help\n{result.stdout}")
    check("ENV PROC_VERB unknown odd" in run(["-h"], clean_env(PROC_VERB="odd")).stderr, "PROC_VERB warning")
    result = run(["-V"])
    check(result.returncode == 0 and result.stdout == "TEVORA BRELVOXA Version 2.0.2\n", result.stdout)
    result = run(["--version", "-h"])
    check(result.stdout == "TEVORA BRELVOXA Version 2.0.2\n", "version acts when met")


def case_option_errors():
    table = [
        (["-x"], " option x is unknown\n"),
        (["--bogus=3"], " option --bogus is unknown\n"),
        (["-p"], " option p needs an agument\n"),
        (["--port"], " option p needs an agument\n"),
        (["-a", "novalue"], " option a needs key=value format\n"),
        (["-h", "-x"], None),
    ]
    for args, message in table:
        result = run(args)
        if message is None:
            check(result.returncode == 0, f"{args}: help acts first")
            continue
        check(result.returncode == 1, f"{args}: status {result.returncode}")
        check(result.stdout == "", f"{args}: stdout {result.stdout!r}")
        check(result.stderr == message, f"{args}: stderr {result.stderr!r}")


def start(args, env=None):
    return subprocess.Popen([AIRWEB] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env if env is not None else clean_env())


def finish(process):
    try:
        out, err = process.communicate(timeout=15 * SLACK)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        check(False, "airweb did not end")
    return out, err


def case_serve():
    json_port, http = free_port(), free_port()
    process = start(["-i", "127.0.0.1", "-p", str(json_port), "-w", str(http), "-s", "0", "-vvv",
                     "-a", f"JSON_PORT_SECRET={SECRET}", "-a", "x=y=z", "-a", "=v"])
    answer = wait_answer(http)
    check(answer is not None and answer[0] == 200, f"/health: {answer}")
    answer = http_get(http, "/apphealth")
    check(answer is not None and answer[0] == 404 and answer[2] == "Not found", f"/apphealth: {answer}")
    with open(f"/proc/{process.pid}/cmdline", "rb") as f:
        command_line = f.read().decode()
    ps = subprocess.run(["ps", "-ww", "-o", "args=", "-p", str(process.pid)], capture_output=True, text=True).stdout
    check(SECRET not in command_line and SECRET not in ps, f"secret on the command line: {ps}")
    check("JSON_PORT_SECRET=" + "*" * len(SECRET) in ps, f"blanked value: {ps}")
    # A connection opened ahead, as browsers do, that has sent nothing yet:
    # the stop does not wait for it.
    ahead = socket.create_connection(("127.0.0.1", http))
    time.sleep(0.2)
    began = time.monotonic()
    process.send_signal(signal.SIGTERM)
    out, err = finish(process)
    ahead.close()
    check(process.returncode == 0, f"status {process.returncode}: {err}")
    check(time.monotonic() - began < 1.0 * SLACK + 5, "stop took too long")
    check(SECRET not in err, "secret in a log line")
    check("Adding parameter JSON_PORT_SECRET=****" in err, err)
    check("Adding parameter x=y=z" in err and "Adding parameter =v" in err, err)
    check(f"Web server listening on port {http}" in err, err)


def case_second_signal():
    http = free_port()
    process = start(["-i", "127.0.0.1", "-p", str(free_port()), "-w", str(http), "-s", "0"])
    check(wait_answer(http) is not None, "no answer")
    # Both signals wait on the frozen main thread; the first one caught
    # leaves the second to the default action.
    libc = ctypes.CDLL(None, use_errno=True)
    tgkill = 234
    process.send_signal(signal.SIGSTOP)
    time.sleep(0.1)
    for sig in (signal.SIGINT, signal.SIGTERM):
        check(libc.syscall(tgkill, process.pid, process.pid, int(sig)) == 0, "tgkill")
    process.send_signal(signal.SIGCONT)
    finish(process)
    check(process.returncode == -signal.SIGTERM, f"status {process.returncode}")


def case_log_reader_gone():
    # The reader of the log output goes away: airweb keeps serving and stops
    # cleanly on the signal.
    http = free_port()
    reader, writer = os.pipe()
    process = subprocess.Popen([AIRWEB, "-i", "127.0.0.1", "-p", str(free_port()), "-w", str(http), "-s", "0",
                                "-vvvvv"], stdout=subprocess.DEVNULL, stderr=writer, env=clean_env())
    os.close(writer)
    os.close(reader)
    answer = wait_answer(http)
    check(answer is not None and answer[0] == 200, f"/health: {answer}, status {process.poll()}")
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=15 * SLACK)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        check(False, "airweb did not end")
    check(process.returncode == 0, f"status {process.returncode}")


def case_inherited_mask():
    # The parent left the stop signals blocked. Blocked, SIGTERM waits for
    # the program's start whenever it is sent; then it stops airweb cleanly.
    def block():
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})

    process = subprocess.Popen([AIRWEB, "-i", "127.0.0.1", "-p", str(free_port()), "-w", str(free_port()), "-s", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=clean_env(),
                               preexec_fn=block)
    process.send_signal(signal.SIGTERM)
    _, err = finish(process)
    check(process.returncode == 0, f"status {process.returncode}: {err}")


def case_without_standard_streams():
    # Started with descriptors 0, 1 and 2 closed, airweb serves with them on
    # /dev/null: the log lines it writes meet no socket or file of its own.
    def close_standard():
        for fd in (0, 1, 2):
            os.close(fd)

    http = free_port()
    process = subprocess.Popen([AIRWEB, "-i", "127.0.0.1", "-p", str(free_port()), "-w", str(http), "-s", "0",
                                "-vvvvv"], env=clean_env(), preexec_fn=close_standard)
    answer = wait_answer(http)
    check(answer is not None and answer[0] == 200, f"/health: {answer}, status {process.poll()}")
    targets = [os.readlink(f"/proc/{process.pid}/fd/{fd}") for fd in (0, 1, 2)]
    process.send_signal(signal.SIGTERM)
    finish(process)
    check(targets == ["/dev/null"] * 3, f"descriptors 0-2: {targets}")
    check(process.returncode == 0, f"status {process.returncode}")


def case_listener_fails():
    with socket.socket() as taken:
        taken.bind(("0.0.0.0", 0))
        taken.listen()
        port = taken.getsockname()[1]
        began = time.monotonic()
        result = run(["-i", "127.0.0.1", "-p", str(free_port()), "-w", str(port), "-s", "0"])
        check(result.returncode == 1, f"status {result.returncode}")
        check(f"Web server failed to listen on port {port}" in result.stderr, result.stderr)
        check(time.monotonic() - began < 10 * SLACK, "did not exit at once")
    # A port beyond 65535 fails to listen; it is not taken modulo 65536.
    for extra in (65536, 2 * 65536):
        port = free_port()
        process = start(["-i", "127.0.0.1", "-p", str(free_port()), "-w", str(port + extra), "-s", "0"])
        try:
            _, err = process.communicate(timeout=10 * SLACK)
        except subprocess.TimeoutExpired:
            wrapped = http_get(port, "/health")
            process.kill()
            process.communicate()
            check(False, f"-w {port + extra} still runs; port {port} answers {wrapped}")
        check(process.returncode == 1, f"-w {port + extra}: status {process.returncode}")
        check(f"Web server failed to listen on port {port + extra}" in err, err)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
CASES[sys.argv[2]]()
