#!/usr/bin/env python3
"""airhost's CPU share in RTP stream mode against paced raw mode.

Both modes get the same pink noise at the same pace, one packet of 48 frames
per millisecond: raw mode as 32-bit floats written to its stdin, its output
read from a pipe (or sent to /dev/null), RTP mode as L16 RTP from a UDP
socket (to -p, answered to -I 127.0.0.1 -P), its output read from another.
airhost runs pinned to one core, this script (the peer) to another. After a
settling time, the CPU time of the whole airhost process (user + system, all
threads, from /proc) is read over a window of wall time; the runs alternate
between the modes and the medians are printed.

  bench/rtp_raw_cpu.py --airhost build/release/airhost [--runs 5] [--seconds 10]
      [--cpu 11] [--peer-cpu 12] [--modes raw,rtp] [--frames 48] [--raw-output pipe|null]
      [--perf | --record DIR] [--prefix COMMAND]

--perf runs `perf stat` on the airhost process over each window and prints
its software counters (task clock, context switches, migrations, faults);
--record DIR runs `perf record -e cpu-clock -g` instead and leaves
DIR/perf-raw.data and DIR/perf-rtp.data (of the last run).
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

RATE = 48000
SETTLE_SECONDS = 3.0


def free_udp_pair():
    """An even port p with p and p + 1 free on 127.0.0.1 (RTP and RTCP)."""
    for _ in range(200):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1] & ~1
        probe.close()
        held = []
        try:
            for p in (port, port + 1):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("127.0.0.1", p))
                held.append(s)
            return port
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise RuntimeError("no free UDP port pair")


def free_tcp_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_noise(work, seconds):
    """The same stereo pink noise as f32le (raw mode) and s16be (RTP)."""
    source = ["-f", "lavfi", "-i", f"anoisesrc=color=pink:r={RATE}:a=0.3:s=1:d={seconds}",
              "-f", "lavfi", "-i", f"anoisesrc=color=pink:r={RATE}:a=0.3:s=2:d={seconds}",
              "-filter_complex", "[0:a][1:a]amerge=inputs=2", "-ac", "2", "-ar", str(RATE)]
    paths = {"f32le": os.path.join(work, "noise.f32"), "s16be": os.path.join(work, "noise.s16")}
    for fmt, path in paths.items():
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", *source, "-f", fmt, "-y", path], check=True)
    with open(paths["f32le"], "rb") as f32, open(paths["s16be"], "rb") as s16:
        return f32.read(), s16.read()


def cpu_ticks(pid):
    """utime + stime of the whole process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def context_switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


class Pacer:
    """Calls send(i) for packet i at its time, one every frames/RATE seconds."""

    def __init__(self, frames):
        self.period = frames / RATE
        self.stop = threading.Event()

    def run(self, send, count):
        start = time.perf_counter()
        for i in range(count):
            if self.stop.is_set():
                return
            due = start + i * self.period
            wait = due - time.perf_counter()
            if wait > 0:
                time.sleep(wait)
            if not send(i):
                return


def start_airhost(args, mode, work, store):
    pin = ["taskset", "-c", args.cpu] if args.cpu != "none" else []
    command = [*pin, *args.prefix.split(), args.airhost, "-D", store, "-f", str(args.frames),
               "-j", str(free_tcp_port())]
    ports = None
    stdout = subprocess.DEVNULL
    if mode == "raw":
        command += ["-r"]
        stdin = subprocess.PIPE
        if args.raw_output == "pipe":
            stdout = subprocess.PIPE
    else:
        ports = (free_udp_pair(), free_udp_pair())
        command += ["-p", str(ports[0]), "-I", "127.0.0.1", "-P", str(ports[1])]
        stdin = subprocess.DEVNULL
    log = open(os.path.join(work, f"airhost-{mode}.log"), "w")
    process = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=log)
    return process, ports, log


def wait_for_start(process, log_path, seconds=30):
    """Until airhost has built its first instance and opened its input."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"airhost ended early with status {process.returncode}")
        with open(log_path) as f:
            if "Initializing" in f.read():
                time.sleep(1.0)
                return
        time.sleep(0.05)
    raise RuntimeError("airhost did not start")


def one_run(args, mode, work, f32, s16):
    store = os.path.join(work, f"store-{mode}")
    shutil.rmtree(store, ignore_errors=True)
    os.makedirs(store)
    process, ports, log = start_airhost(args, mode, work, store)
    pacer = Pacer(args.frames)
    frame_bytes = {"raw": 8, "rtp": 4}[mode]
    data = f32 if mode == "raw" else s16
    chunk = args.frames * frame_bytes
    count = len(data) // chunk
    receiver = None
    try:
        wait_for_start(process, log.name)
        if mode == "raw":
            pipe = process.stdin
            if process.stdout:
                reader = process.stdout

                def drain():
                    while os.read(reader.fileno(), 65536):
                        pass

                threading.Thread(target=drain, daemon=True).start()

            def send(i):
                try:
                    pipe.write(data[i * chunk:(i + 1) * chunk])
                    pipe.flush()
                    return True
                except (BrokenPipeError, ValueError):
                    return False
        else:
            out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            receiver.bind(("127.0.0.1", ports[1]))
            receiver.settimeout(0.5)
            received = [0]

            def drain():
                while not pacer.stop.is_set():
                    try:
                        receiver.recv(4096)
                        received[0] += 1
                    except (socket.timeout, OSError):
                        continue

            threading.Thread(target=drain, daemon=True).start()
            ssrc, seq0, ts0 = 0x1234ABCD, 1000, 50000

            def send(i):
                header = struct.pack("!BBHII", 0x80, 96, (seq0 + i) & 0xFFFF, (ts0 + i * args.frames) & 0xFFFFFFFF,
                                     ssrc)
                out.sendto(header + data[i * chunk:(i + 1) * chunk], ("127.0.0.1", ports[0]))
                return True

        streamer = threading.Thread(target=pacer.run, args=(send, count), daemon=True)
        streamer.start()
        time.sleep(SETTLE_SECONDS)
        perf = None
        if args.record:
            perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-g", "-o",
                                     os.path.join(args.record, f"perf-{mode}.data"), "-p", str(process.pid), "--",
                                     "sleep", str(args.seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif args.perf:
            perf_out = os.path.join(work, f"perf-{mode}.txt")
            perf = subprocess.Popen(["perf", "stat", "-x", ",", "-o", perf_out, "-e",
                                     "task-clock,context-switches,cpu-migrations,page-faults",
                                     "-p", str(process.pid), "--", "sleep", str(args.seconds)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ticks0, switches0, wall0 = cpu_ticks(process.pid), context_switches(process.pid), time.monotonic()
        time.sleep(args.seconds)
        ticks1, switches1, wall1 = cpu_ticks(process.pid), context_switches(process.pid), time.monotonic()
        counters = {}
        if perf:
            perf.wait()
        if perf and args.perf and not args.record:
            with open(perf_out) as f:
                for line in f:
                    parts = line.strip().split(",")
                    if len(parts) > 2 and parts[0] and not line.startswith("#"):
                        counters[parts[2]] = float(parts[0])
        if not streamer.is_alive():
            raise RuntimeError("the input ran out before the window ended (the peer fell behind)")
        pacer.stop.set()
        streamer.join()
        share = (ticks1 - ticks0) / os.sysconf("SC_CLK_TCK") / (wall1 - wall0)
        rate = (switches1 - switches0) / (wall1 - wall0)
        if mode == "rtp" and received[0] == 0:
            raise RuntimeError("airhost sent no RTP back")
        return share, rate, counters
    finally:
        pacer.stop.set()
        process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log.close()
        if receiver:
            receiver.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--airhost", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--cpu", default="11", help="airhost's core, or none")
    parser.add_argument("--peer-cpu", default="12", help="this script's core, or none")
    parser.add_argument("--prefix", default="", help="a command that runs airhost, e.g. 'setpriv ...'")
    parser.add_argument("--modes", default="raw,rtp")
    parser.add_argument("--frames", type=int, default=48)
    parser.add_argument("--raw-output", choices=("pipe", "null"), default="pipe",
                        help="raw mode's output: a pipe the peer reads (as RTP's socket), or /dev/null")
    parser.add_argument("--perf", action="store_true")
    parser.add_argument("--record", help="a directory: perf record of each mode's window (the last run's)")
    args = parser.parse_args()
    modes = args.modes.split(",")
    for tool in ("ffmpeg", "taskset") + (("perf",) if args.perf or args.record else ()):
        if not shutil.which(tool):
            sys.exit(f"rtp_raw_cpu.py: {tool} is missing")
    if args.peer_cpu != "none":
        os.sched_setaffinity(0, {int(args.peer_cpu)})
    work = tempfile.mkdtemp(prefix="rtp_raw_cpu.")
    try:
        f32, s16 = make_noise(work, args.seconds + SETTLE_SECONDS + 3)
        shares = {m: [] for m in modes}
        for run in range(1, args.runs + 1):
            line = f"run {run}:"
            for mode in modes:
                share, rate, counters = one_run(args, mode, work, f32, s16)
                shares[mode].append(share)
                line += f"  {mode} {100 * share:.2f} % CPU, {rate:.0f} switches/s"
                if counters:
                    line += " [" + ", ".join(f"{k} {v:.0f}" for k, v in counters.items()) + "]"
            print(line, flush=True)
        medians = {m: statistics.median(v) for m, v in shares.items()}
        print("median of %d: " % args.runs + ", ".join(f"{m} {100 * v:.2f} %" for m, v in medians.items()))
        if "raw" in medians and "rtp" in medians and medians["raw"] > 0:
            print(f"rtp / raw: {medians['rtp'] / medians['raw']:.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
