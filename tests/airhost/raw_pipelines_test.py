#!/usr/bin/env python3
"""airhost in raw and test mode as a program, in the pipelines its help shows.

Usage: raw_pipelines_test.py <airhost> <case>. Each case runs in a fresh
temporary directory with st/state/ made; a failed check exits non-zero.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import free_port  # noqa: E402

AIRHOST = sys.argv[1]
# Under the sanitizers the chain runs many times slower than real time: the
# signals are shorter and the time bounds wider there.
SANITIZED = os.environ.get("BRELVOX_SANITIZER_BUILD") == "1"
SECONDS = 1 if SANITIZED else 5
SLACK = 10 if SANITIZED else 1
RAW = "-t raw -r 48000 -c 2 -e floating-point -b 32"

# Every airhost of these cases listens for JSON; the cases run side by side,
# so each takes its own port instead of the default one.
os.environ["PROC_PORT"] = str(free_port())


def check(condition, message):
    if not condition:
        sys.exit("FAILED: " + message)


def run(args, data=b"", env=None, timeout=60):
    return subprocess.run([AIRHOST] + args, input=data, capture_output=True, timeout=timeout * SLACK,
                          env=dict(os.environ, **(env or {})))


def shell(command, timeout=120):
    return subprocess.run(["bash", "-o", "pipefail", "-c", command], capture_output=True, timeout=timeout * SLACK)


# Bytes out for a raw float input of n bytes: whole 64-frame chunks.
def raw_output_bytes(n, frames=64):
    return (n // 8 // frames) * frames * 8


def tone(seconds, hz=1000.0, level=0.5):
    t = np.arange(int(seconds * 48000)) / 48000.0
    left = level * np.sin(2 * np.pi * hz * t)
    right = 0.8 * level * np.sin(2 * np.pi * hz * t + 1.0)
    return np.stack([left, right], axis=1).astype("<f4").tobytes()


def make_wav(path, seconds):
    result = shell(f"sox -n -r 48000 -c 2 -b 24 {path} synth {seconds} sine 1000 gain -6")
    check(result.returncode == 0, result.stderr.decode())


def case_sox_pipeline():
    make_wav("in.wav", SECONDS)
    command = (f"sox in.wav {RAW} - | {AIRHOST} -r -d 0 -D st | sox {RAW} - out.wav")
    result = shell(command)
    check(result.returncode == 0, f"status {result.returncode}: {result.stderr.decode()}")
    info = shell("soxi -s out.wav")
    check(info.stdout.strip() == str(SECONDS * 48000).encode(), f"samples {info.stdout!r}")


def case_ffmpeg_pipeline():
    make_wav("in.wav", SECONDS)
    command = (f"ffmpeg -v error -i in.wav -f f32le -ar 48000 -ac 2 - | {AIRHOST} -vvv -r -d 0 -D st "
               f"2> log.txt | ffmpeg -v error -f f32le -ar 48000 -ac 2 -i - out.wav")
    result = shell(command)
    check(result.returncode == 0, f"status {result.returncode}: {result.stderr.decode()}")
    info = shell("soxi -s out.wav")
    check(info.stdout.strip() == str(SECONDS * 48000).encode(), f"samples {info.stdout!r}")
    check(os.path.getsize("log.txt") > 0, "no log on stderr at -vvv")


def case_byte_counts():
    long_input = 200000 if SANITIZED else 1000000
    for name, data, args, expected in [
        (f"{SECONDS} s", tone(SECONDS), [], SECONDS * 384000),
        (f"{long_input} bytes", bytes(long_input), [], raw_output_bytes(long_input)),
        ("empty", b"", [], 0),
        ("-f 128, 5000 bytes", bytes(5000), ["-f", "128"], 4096),
    ]:
        result = run(["-r", "-d", "0", "-D", "st"] + args, data)
        check(result.returncode == 0, f"{name}: status {result.returncode}")
        check(len(result.stdout) == expected, f"{name}: {len(result.stdout)} bytes, not {expected}")


# Verbose logging goes to stderr only, and input that trickles in one byte a
# time gives the same bytes: stdout equals a plain run's.
def case_verbose_and_trickle():
    data = tone(0.5)
    plain = run(["-r", "-d", "0", "-D", "st"], data)
    check(plain.returncode == 0 and len(plain.stdout) == len(data), "plain run")
    verbose = run(["-vvv", "-r", "-d", "0", "-D", "st"], data)
    check(verbose.returncode == 0, "verbose run")
    check(len(verbose.stderr) > 0, "no log at -vvv")
    check(verbose.stdout == plain.stdout, "-vvv changed stdout")
    process = subprocess.Popen([AIRHOST, "-r", "-d", "0", "-D", "st"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    import threading
    out = []
    reader = threading.Thread(target=lambda: out.append(process.stdout.read()))
    reader.start()
    fd = process.stdin.fileno()
    for i in range(len(data)):
        os.write(fd, data[i:i + 1])
    process.stdin.close()
    reader.join(120 * SLACK)
    check(process.wait(60 * SLACK) == 0, "trickled run status")
    check(out[0] == plain.stdout, "1-byte writes changed the output")


def case_sigint_while_waiting():
    process = subprocess.Popen([AIRHOST, "-vvv", "-r", "-D", "st"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    process.stdin.write(bytes(100))
    process.stdin.flush()
    time.sleep(3 * SLACK)  # created, blocked in its read
    check(process.poll() is None, "ended before the signal")
    start = time.monotonic()
    process.send_signal(signal.SIGINT)
    status = process.wait(10 * SLACK)
    elapsed = time.monotonic() - start
    stderr = process.stderr.read().decode()
    check(status == 0, f"status {status}: {stderr}")
    check(elapsed < 1.0 * SLACK, f"took {elapsed:.2f} s")
    check(process.stdout.read() == b"", "output without a chunk")


def case_auxiliary_fm():
    result = run(["-r", "-d", "0", "-D", "st", "-X", "FM"], tone(SECONDS))
    check(result.returncode == 0, f"status {result.returncode}: {result.stderr.decode()}")
    check(len(result.stdout) == SECONDS * 768000, f"{len(result.stdout)} bytes")
    left = np.frombuffer(result.stdout, "<f4")[0::2]
    left = left[min(96000, len(left) // 2):]  # after the first second (or half)
    spectrum = np.abs(np.fft.rfft(left * np.hanning(len(left))))
    peak = np.argmax(spectrum) * 96000.0 / len(left)
    check(abs(peak - 1000.0) < 2.0, f"peak at {peak:.1f} Hz")


def case_auxiliary_unknown():
    result = run(["-r", "-d", "0", "-D", "st", "-X", "nope"], tone(0.1))
    check(result.returncode == 255, f"status {result.returncode}")
    check(b"Auxiliary output ID 'nope' does not exist (outputs: FM 96000 Hz 2-ch, DMPX 96000 Hz 2-ch, "
          b"MPX 192000 Hz 1-ch)" in result.stderr, result.stderr.decode())
    check(result.stdout == b"", "output written")


def case_head_closes_the_output():
    with open("in.raw", "wb") as f:
        f.write(tone(30))
    start = time.monotonic()
    result = shell(f"{AIRHOST} -r -d 0 -D st < in.raw 2> log.txt | head -c 4096 > out.raw; "
                   "echo ${PIPESTATUS[0]} > status.txt", timeout=60)
    elapsed = time.monotonic() - start
    status = int(open("status.txt").read())
    log = open("log.txt", errors="replace").read()
    check(status != 0, "exit status 0")
    check(os.path.getsize("out.raw") == 4096, "head's bytes")
    check(log.count("Failed to write audio output: ") == 1, log)
    check(elapsed < 10.0 * SLACK, f"took {elapsed:.1f} s")


def case_without_standard_streams():
    # Started with descriptors 0, 1 and 2 closed (as some launchers leave
    # them), raw mode reads an empty input and writes nowhere: no file or
    # socket opened later takes their numbers and meets audio or log lines.
    def close_standard():
        for fd in (0, 1, 2):
            os.close(fd)

    result = subprocess.run([AIRHOST, "-r", "-d", "0", "-D", "st", "-vvvvv"], preexec_fn=close_standard,
                            timeout=60 * SLACK)
    check(result.returncode == 0, f"status {result.returncode}")
    for name in ("state.json", "auth.json"):
        with open(os.path.join("st", name), "rb") as f:
            text = f.read()
        check(text.lstrip().startswith(b"{") and text.rstrip().endswith(b"}") and b" INFO " not in text,
              f"{name}: {text[:200]!r}")


def case_test_mode():
    result = run(["-T", "1", "-vvv", "-D", "st"], env={"TESTING_SECONDS": "1"})
    stderr = result.stderr.decode()
    check(result.returncode == 0, f"status {result.returncode}: {stderr}")
    check(" Test for 1 seconds audio (1s sine, silence)..." in stderr, stderr)
    check(" Processing speed was " in stderr and " x realtime" in stderr, stderr)
    check(result.stdout == b"", "output in test mode")


# A refused set leaves the audio alone, also when it names the operate
# switch and is refused late (a preset that cannot be loaded): the output of
# a quiet input stays processed until an accepted bypass fades it to the dry
# input once, for good.
def case_refused_bypass_keeps_the_programme():
    import json
    import socket
    import threading
    secret = "link-secret-of-20-ch"
    port = free_port()
    process = subprocess.Popen([AIRHOST, "-r", "-d", "0", "-D", "st", "-j", str(port), "-a",
                                f"JSON_PORT_SECRET={secret}"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    seconds = 8
    quiet = (np.random.default_rng(1).standard_normal((48000 * seconds, 2)) * 0.003).astype("<f4")  # -50 dBFS
    out = bytearray()
    reader = threading.Thread(target=lambda: [out.extend(b) for b in iter(lambda: process.stdout.read(65536), b"")])
    reader.start()

    def feed():  # twice as fast as real time
        start = time.monotonic()
        for i in range(0, len(quiet), 960):
            process.stdin.write(quiet[i:i + 960].tobytes())
            time.sleep(max(0.0, start + (i + 960) / 96000 - time.monotonic()))
        process.stdin.close()
    feeder = threading.Thread(target=feed)
    feeder.start()

    def when_out(seconds_out):
        deadline = time.monotonic() + 60 * SLACK
        while len(out) < seconds_out * 48000 * 8 and time.monotonic() < deadline:
            time.sleep(0.005)
    when_out(1)
    link = socket.create_connection(("127.0.0.1", port), timeout=30 * SLACK)
    answers = link.makefile("rb")

    def ask(request):
        link.sendall(json.dumps(request).encode() + b"\n")
        return json.loads(answers.readline())
    ask({"_link": {"secret": secret}})
    when_out(4)
    refused = ask({"set": {"settings": {"general": {"operate": False}}, "presetinfo": {"name": "NoSuchPreset"}}})
    check("ERROR" in refused, json.dumps(refused))
    when_out(6)
    check("OK" in ask({"set": {"settings": {"general": {"operate": False}}}}), "bypass refused")
    link.close()
    feeder.join()
    reader.join(60 * SLACK)
    check(process.wait(60 * SLACK) == 0, "status")
    y = np.frombuffer(bytes(out), "<f4").reshape(-1, 2)
    check(len(y) == len(quiet), f"{len(y)} frames")
    # 10 ms levels from 3 s on: processed about -18 dBFS, dry about -50.
    levels = [10 * np.log10(np.mean(y[i:i + 480] ** 2) + 1e-20) for i in range(3 * 48000, len(y) - 479, 480)]
    dry = np.array(levels) < -34.0
    check(dry[-1] and not dry[0], f"levels {levels[0]:.1f} .. {levels[-1]:.1f} dB")
    changes = int(np.count_nonzero(dry[1:] != dry[:-1]))
    check(changes == 1, f"{changes} changes between processed and dry")


# A stop signal, a hangup (terminal or session gone) among them, ends a live
# run with status 0 after saving the change just made; a hangup ignored at
# start (nohup) leaves the run going.
def case_stop_signals_keep_the_last_change():
    import json
    import socket

    def ask(port, request):
        with socket.create_connection(("127.0.0.1", port), timeout=30 * SLACK) as link:
            link.sendall(json.dumps(request).encode() + b"\n")
            return json.loads(link.makefile("rb").readline())

    def live(port, hangup=signal.SIG_DFL):
        process = subprocess.Popen([AIRHOST, "-r", "-D", "st", "-j", str(port)], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: signal.signal(signal.SIGHUP, hangup))
        for _ in range(int(300 * SLACK)):
            try:
                return process, ask(port, {"get": {"settings": {"gain": {"in": None}}}})["get"]["settings"]["gain"]["in"]
            except OSError:
                time.sleep(0.1)
        sys.exit("FAILED: the JSON port did not open")

    for sig, hangup, gain in [(signal.SIGINT, signal.SIG_DFL, -3.0), (signal.SIGTERM, signal.SIG_DFL, -4.0),
                              (signal.SIGHUP, signal.SIG_DFL, -5.0), (signal.SIGHUP, signal.SIG_IGN, -6.0)]:
        port = free_port()
        process, _ = live(port, hangup)
        check("OK" in ask(port, {"set": {"settings": {"gain": {"in": gain}}}}), f"{sig.name}: set refused")
        process.send_signal(sig)
        if hangup == signal.SIG_IGN:
            time.sleep(0.5 * SLACK)
            check(process.poll() is None, "an ignored hangup ended the run")
            process.send_signal(signal.SIGTERM)
        status = process.wait(10 * SLACK)
        check(status == 0, f"{sig.name}: status {status}: {process.stderr.read().decode()}")
        process, kept = live(port)
        process.send_signal(signal.SIGTERM)
        process.wait(10 * SLACK)
        check(kept == gain, f"{sig.name}: gain {kept} after the restart, {gain} was set")


def main():
    case = globals().get("case_" + sys.argv[2])
    if not case:
        sys.exit("unknown case " + sys.argv[2])
    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        os.makedirs("st/state")
        case()


if __name__ == "__main__":
    main()
