#!/usr/bin/env python3
"""scripts/run.sh, the README's main job, against the airhost under test.

Usage: run_script_test.py <run.sh> <airhost> <case>. Each case runs in a fresh
temporary directory that holds run.sh's output directory; a failed check exits
non-zero.
"""
import hashlib
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import free_port  # noqa: E402

RUN_SH, AIRHOST = sys.argv[1], sys.argv[2]
SANITIZED = os.environ.get("BRELVOX_SANITIZER_BUILD") == "1"
SECONDS = 1 if SANITIZED else 3
SLACK = 20 if SANITIZED else 1


def check(condition, message):
    if not condition:
        sys.exit("FAILED: " + message)


def run(*args, **environment):
    env = dict(os.environ, AIRHOST=AIRHOST, RUN_DIR=os.path.abspath("run"))
    env.update(environment)
    return subprocess.run(["bash", RUN_SH, *args], capture_output=True, text=True, timeout=300 * SLACK, env=env)


def shell(command):
    result = subprocess.run(["bash", "-o", "pipefail", "-c", command], capture_output=True, timeout=120)
    check(result.returncode == 0, f"{command}: {result.stderr.decode()}")
    return result.stdout


def decoded(path):
    """A file as 48 kHz stereo float frames, decoded by ffmpeg."""
    raw = shell(f"ffmpeg -v error -nostdin -i {path} -f f32le -ar 48000 -ac 2 -")
    return np.frombuffer(raw, "<f4").reshape(-1, 2).astype(np.float64)


def noise_file(path, seconds):
    """Pink noise between 0.25 s of silence at each end, encoded by ffmpeg by its name's extension."""
    shell(f"sox -q -n -r 48000 -c 2 -b 24 noise.wav synth {seconds} pinknoise gain -12 pad 0.25 0.25")
    if path != "noise.wav":
        shell(f"ffmpeg -v error -nostdin -y -i noise.wav {path}")


def lag(reference, output):
    """The frames by which output lags reference, by phase-transform cross-correlation of the left channels."""
    n = len(reference)
    spectrum = np.fft.rfft(output[:, 0], 2 * n) * np.conj(np.fft.rfft(reference[:, 0], 2 * n))
    correlation = np.fft.irfft(spectrum / (np.abs(spectrum) + 1e-12))
    peak = int(np.argmax(np.abs(correlation)))
    return peak if peak < n else peak - 2 * n


# Compressed formats decode through ffmpeg; the output is as long as the
# decoded input and aligned with it (the chain's delay of about 1300 frames is
# taken off), and the report names the preset and the delay.
def case_formats_and_alignment():
    for name in ["noise.mp3", "noise.m4a", "noise.flac"]:
        noise_file(name, SECONDS)
        result = run(name)
        check(result.returncode == 0, f"{name}: status {result.returncode}: {result.stderr}")
        reference = decoded(name)
        output = decoded("run/processed.wav")
        check(len(output) == len(reference), f"{name}: {len(output)} frames out, {len(reference)} in")
        info = shell("soxi -r run/processed.wav; soxi -b run/processed.wav; soxi -c run/processed.wav").split()
        check(info == [b"48000", b"24", b"2"], f"{name}: {info}")
        offset = lag(reference, output)
        check(abs(offset) <= 64, f"{name}: output lags the input by {offset} frames")
        # The end of the programme is there: the last 0.1 s of noise before the silence.
        end = len(output) - int(0.25 * 48000)
        tail = output[end - 4800:end]
        check(np.sqrt(np.mean(tail ** 2)) > 0.01, f"{name}: the end of the noise is missing")
        check("Preset:   Natural (factory preset Kalmeric - Natural)" in result.stdout, result.stdout)
        check("delay 1" in result.stdout, result.stdout)


# A file that does not decode fails with status 1 and leaves the previous
# output as it was; so does a missing file and an unknown preset.
def case_failures_keep_the_previous_output():
    noise_file("noise.wav", SECONDS)
    check(run("noise.wav").returncode == 0, "first run")
    before = open("run/processed.wav", "rb").read()
    with open("broken.mp3", "wb") as f:
        f.write(b"not audio at all\n" * 100)
    for args, message in [
        (["broken.mp3"], "ffmpeg cannot decode broken.mp3"),
        (["missing.wav"], "cannot read missing.wav"),
        (["--preset", "No such preset", "noise.wav"], "no preset named 'No such preset'"),
        (["--bogus"], "unknown option --bogus"),
        (["--serve", "0", "noise.wav"], "--serve takes a number of seconds above 0"),
        (["--serve", "--port", "65536", "noise.wav"], "--port takes a port number from 1 to 65535"),
    ]:
        result = run(*args)
        check(result.returncode == 1, f"{args}: status {result.returncode}")
        check(message in result.stderr, f"{args}: {result.stderr}")
        check(open("run/processed.wav", "rb").read() == before, f"{args}: the previous output changed")
    check(not [n for n in os.listdir("run") if n.startswith("work.")], "a work directory was left behind")


# airhost's own failure status comes back from run.sh.
def case_airhost_status_is_kept():
    noise_file("noise.wav", SECONDS)
    with open("failing-airhost", "w") as f:
        f.write("#!/bin/sh\necho 'failing on purpose' >&2\nexit 7\n")
    os.chmod("failing-airhost", 0o755)
    env = dict(os.environ, AIRHOST=os.path.abspath("failing-airhost"), RUN_DIR=os.path.abspath("run"))
    result = subprocess.run(["bash", RUN_SH, "noise.wav"], capture_output=True, text=True, timeout=120, env=env)
    check(result.returncode == 7, f"status {result.returncode}: {result.stderr}")
    check("airhost ended with status 7" in result.stderr, result.stderr)
    check(not os.path.exists("run/processed.wav"), "an output was written")


# The store is kept between runs: only the first start (and --fresh) logs the
# retries of the files a first start does not have; a preset put on air with
# --preset stays on air for the next run.
def case_store_and_presets():
    # The built-in signal, under a locale that writes numbers with a comma.
    if "de_DE.utf8" in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split():
        built_in = run("--fresh", LC_ALL="de_DE.UTF-8", RUN_DIR=os.path.abspath("run-de"))
        check(built_in.returncode == 0, built_in.stderr)
    noise_file("noise.wav", SECONDS)
    first = run("noise.wav")
    check(first.returncode == 0, first.stderr)
    check(first.stderr.count("retrying in") == 8, first.stderr)
    check("ERROR Loading state.json: failed to read file" in first.stderr, first.stderr)
    natural = open("run/processed.wav", "rb").read()

    second = run("noise.wav")
    check(second.returncode == 0, second.stderr)
    check("retrying in" not in second.stderr and "ERROR" not in second.stderr, second.stderr)
    check(open("run/processed.wav", "rb").read() == natural, "the same preset gave other bytes")

    for args, shown in [
        (["--preset", "Rock"], "Preset:   Rock (factory preset Kalmeric - Rock)"),
        (["--preset=VD II - NW 19 - Metal 1"], "Preset:   VD II - NW 19 - Metal 1 (factory preset VD II - NW 19 - Metal 1)"),
        ([], "Preset:   VD II - NW 19 - Metal 1 (factory preset VD II - NW 19 - Metal 1)"),
    ]:
        result = run(*args, "noise.wav")
        check(result.returncode == 0, f"{args}: {result.stderr}")
        check(shown in result.stdout, f"{args}: {result.stdout}")
    metal = open("run/processed.wav", "rb").read()
    check(metal != natural, "Metal 1 gave Natural's bytes")

    fresh = run("--fresh", "noise.wav")
    check(fresh.returncode == 0, fresh.stderr)
    check(fresh.stderr.count("retrying in") == 8, fresh.stderr)
    check("Preset:   Natural (factory preset Kalmeric - Natural)" in fresh.stdout, fresh.stdout)
    check(open("run/processed.wav", "rb").read() == natural, "a fresh store gave other bytes than the first run")


def get(port, path, headers=None, body=None):
    """(status, Location, body) of one request to 127.0.0.1:port; (0, "", "") while nothing answers."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("POST" if body else "GET", path, body, headers or {})
        answer = connection.getresponse()
        return answer.status, answer.getheader("Location", ""), answer.read().decode(errors="replace")
    except OSError:
        return 0, "", ""
    finally:
        connection.close()


def login(port, user, password):
    """Where the login page's post sends the browser: the start page on success."""
    status, _, body = get(port, "/loginnonce")
    if status != 200:
        return ""
    nonce = json.loads(body)["nonce"]
    md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
    response = md5(md5(f"{user}:Authentification is required:{password}") + ":" + nonce)
    form = urllib.parse.urlencode({"username": user, "nonce": nonce, "response": response})
    return get(port, "/login", {"Content-Type": "application/x-www-form-urlencoded",
                                "Referer": f"http://127.0.0.1:{port}/login.html"}, form)[1]


# --serve keeps the web interface up after the file is processed as without
# it, with a setup account made for the run even though the store already has
# accounts without one, and stops by itself after its time with status 0.
def case_serve():
    port = free_port()
    env = dict(os.environ, AIRHOST=AIRHOST, RUN_DIR=os.path.abspath("run"), RUN_WEB_PASSWORD="run-web-test")
    serve = subprocess.Popen(["bash", RUN_SH, "--serve", "8", "--port", str(port)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        deadline = time.monotonic() + 120 * SLACK
        while get(port, "/health")[0] != 200 and serve.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        check(get(port, "/health")[:1] == (200,), "/health does not answer 200")
        # The server answers before it has read the instance's information and
        # accounts; until then every login fails without being counted.
        start_page = f"http://127.0.0.1:{port}/"
        while (landed := login(port, "setup", "run-web-test")) != start_page and serve.poll() is None \
                and time.monotonic() < deadline:
            time.sleep(0.1)
        check(landed == start_page, "the setup account does not log in")
        status, _, page = get(port, "/login.html")
        check(status == 200 and "<title>BRELVOXA: log in</title>" in page, f"/login.html: {status} {page[:200]}")
        check(login(port, "setup", "wrong") == f"http://127.0.0.1:{port}/login.html", "a wrong password logged in")
        while get(port, "/refresh")[0] != 403 and serve.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        check(get(port, "/refresh")[0] == 403, "a visitor who has not logged in keeps rights")
        out, err = serve.communicate(timeout=60 * SLACK)
    finally:
        if serve.poll() is None:
            serve.terminate()
            try:
                serve.wait(timeout=30)
            except subprocess.TimeoutExpired:
                serve.kill()
                serve.wait()
    check(serve.returncode == 0, f"status {serve.returncode}: {err}")
    check("Preset:   Natural (factory preset Kalmeric - Natural)" in out and os.path.exists("run/processed.wav"), out)
    check(f"Web:      http://127.0.0.1:{port}/" in out, out)
    check('Login:    user "setup", password the one in RUN_WEB_PASSWORD' in out and "run-web-test" not in out, out)
    check(get(port, "/health")[0] == 0, "the web interface still answers")
    check(not [n for n in os.listdir("run") if n.startswith("work.")], "a work directory was left behind")


# airhost stopped by a signal before the end of its input ends with status 0;
# run.sh then fails and leaves the previous output as it was.
def case_stopped_airhost_keeps_the_previous_output():
    noise_file("noise.wav", SECONDS)
    check(run("noise.wav").returncode == 0, "first run")
    before = open("run/processed.wav", "rb").read()
    noise_file("long.wav", 10 * SECONDS)
    with open("stopped-airhost", "w") as f:
        f.write('#!/bin/sh\nexec 5<&0\n"$REAL_AIRHOST" "$@" <&5 5<&- &\npid=$!\n'
                'while [ "$(stat -L -c %s /proc/$pid/fd/1 2>/dev/null || echo 0)" -eq 0 ] && kill -0 $pid; do\n'
                '  sleep 0.02\ndone\nkill -TERM $pid\nwait $pid\n')
    os.chmod("stopped-airhost", 0o755)
    env = dict(os.environ, AIRHOST=os.path.abspath("stopped-airhost"), REAL_AIRHOST=AIRHOST,
               RUN_DIR=os.path.abspath("run"))
    result = subprocess.run(["bash", RUN_SH, "long.wav"], capture_output=True, text=True, timeout=300 * SLACK, env=env)
    check("Audio ended status 0" in result.stderr, result.stderr)
    check(result.returncode == 1, f"status {result.returncode}: {result.stdout}")
    check("airhost stopped after" in result.stderr, result.stderr)
    check(open("run/processed.wav", "rb").read() == before, "the previous output changed")


def main():
    case = globals().get("case_" + sys.argv[3])
    if not case:
        sys.exit("unknown case " + sys.argv[3])
    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        case()


if __name__ == "__main__":
    main()
