#!/usr/bin/env python3
"""airhost in RTP mode end to end, with ffmpeg and GStreamer as peers and
Python as header recorder and scripted fault sender.

Usage: rtp_streams_test.py <airhost> <libbrelvoxcore.so> <case>. Each case
runs in its own user and network namespace (private ports, multicast on
loopback) and in a fresh temporary directory. Without namespaces, or with
RTP_TEST_NO_NAMESPACE=1, unicast cases run on the host's loopback with free
ports found at run time and the others exit 77 (skipped). A failed check
exits non-zero.
"""
import ctypes
import os
import random
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import free_port  # noqa: E402

AIRHOST, LIBRARY, CASE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
SANITIZED = os.environ.get("BRELVOX_SANITIZER_BUILD") == "1"
SLACK = 8 if SANITIZED else 1
SECONDS = 3 if SANITIZED else 10
SKIP = 77
FORMATS = {"S16_BE": (2, 2), "S24_BE": (4, 3)}  # format id, bytes per sample
# What keeps a case off the host's network.
NEEDS_NAMESPACE = {"livewire": "multicast on loopback", "aes67": "multicast on loopback",
                   "no_sender": "multicast on loopback", "faults_fallback": "a Livewire multicast destination",
                   "remote_destination": "a veth pair and a packet socket"}
IP_PKTINFO = 8  # Linux; the socket module does not name it


def check(condition, message):
    if not condition:
        sys.exit("FAILED: " + message)


def enter_namespace():
    """Re-runs this script inside a new user and network namespace."""
    if os.environ.get("AIRHOST_RTP_NETNS") == "1":
        for command in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "multicast", "on"],
                        ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
            subprocess.run(command, check=True)
        return True
    if os.environ.get("RTP_TEST_NO_NAMESPACE") == "1":
        return False
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if probe.returncode != 0:
        return False
    env = dict(os.environ, AIRHOST_RTP_NETNS="1")
    result = subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env)
    sys.exit(result.returncode)


# ---------------------------------------------------------------- ports

def bound_udp(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.bind(("0.0.0.0", port))
    except OSError:
        sock.close()
        raise
    return sock


class Ports:
    """The UDP ports of a run. In the namespace, the fixed ports of the
    commands. On the host's network, pairs (RTP, and RTCP on the next port)
    that were free at run time, held bound by this script until a peer binds
    them, so that nothing of a run reaches another program's socket. They are
    taken as free_port takes them (below the ephemeral range, in blocks no
    other test process holds), so that no other program's bind(0) or
    connect() takes one in the moment between its release and the peer's bind."""

    def __init__(self, private):
        self.private = private
        self.held = {}

    def pair(self, fixed):
        if self.private:
            return fixed
        while True:
            port = free_port()
            try:
                first = bound_udp(port)
            except OSError:
                continue
            try:
                self.held[port + 1] = bound_udp(port + 1)
                self.held[port] = first
                return port
            except OSError:
                first.close()

    def release(self, port, rtcp=True):
        """Just before a peer binds port (and port + 1)."""
        for held in (port, port + 1) if rtcp else (port,):
            sock = self.held.pop(held, None)
            if sock:
                sock.close()

    def take(self, port):
        """The held socket of port, or in the namespace a newly bound one."""
        return self.held.pop(port, None) or bound_udp(port)

    def hold(self, port, sock):
        self.held[port] = sock

    def close(self):
        for sock in self.held.values():
            sock.close()
        self.held.clear()


PORTS = Ports(True)
IN, OUT = 5000, 5004  # airhost's -p and -P


def peer_port(port):
    """Where a peer on the far side of a tap of port binds: the port itself in
    the namespace, where the tap only watches; outside, another pair."""
    return port if PORTS.private else PORTS.pair(port)


def json_args(fixed=None):
    """airhost's TCP JSON port: its default (or fixed) in the namespace, one
    that is free now on the host's network."""
    if PORTS.private:
        return ["-j", str(fixed)] if fixed else []
    return ["-j", str(free_port())]


# ---------------------------------------------------------------- signals

def programme(seconds, seed=27):
    """Stereo float programme: tone bursts after silence, a sweep, pink noise."""
    rate = 48000
    n = int(seconds * rate)
    t = np.arange(n) / rate
    rng = np.random.default_rng(seed)
    white = rng.standard_normal(n)
    # Pink noise by the Voss-like sum of filtered white noise.
    spectrum = np.fft.rfft(white)
    spectrum /= np.sqrt(np.maximum(np.arange(len(spectrum)), 1))
    pink = np.fft.irfft(spectrum, n)
    pink *= 0.2 / np.max(np.abs(pink))
    sweep = 0.3 * np.sin(2 * np.pi * (50 * t + (8000 - 50) / (2 * seconds) * t * t))
    bursts = np.zeros(n)
    for start in np.arange(0.5, seconds, 2.0):
        a, b = int(start * rate), int((start + 0.4) * rate)
        bursts[a:b] = 0.6 * np.sin(2 * np.pi * 440 * t[a:b])
    third = n // 3
    left = np.concatenate([bursts[:third], sweep[third:2 * third], pink[2 * third:]])
    right = np.concatenate([pink[:third], bursts[third:2 * third], sweep[2 * third:]])
    return np.stack([left, right], axis=1)


def tone(seconds, hz=1000.0, level=0.5):
    t = np.arange(int(seconds * 48000)) / 48000.0
    x = level * np.sin(2 * np.pi * hz * t)
    return np.stack([x, x], axis=1)


def to_wire(samples, fmt):
    """Float samples in -1..1 to big-endian 16- or 24-bit integers."""
    if fmt == "S16_BE":
        return np.round(samples * 32767).astype(">i2").tobytes()
    values = np.round(samples * 8388607).astype(np.int64).reshape(-1)
    out = np.empty((values.size, 3), dtype=np.uint8)
    out[:, 0] = (values >> 16) & 0xFF
    out[:, 1] = (values >> 8) & 0xFF
    out[:, 2] = values & 0xFF
    return out.tobytes()


def wire_values(data, fmt):
    """Big-endian wire bytes to integer samples (interleaved)."""
    if fmt == "S16_BE":
        return np.frombuffer(data, dtype=">i2").astype(np.int64)
    b = np.frombuffer(data[:len(data) // 3 * 3], dtype=np.uint8).reshape(-1, 3).astype(np.int64)
    v = (b[:, 0] << 16) | (b[:, 1] << 8) | b[:, 2]
    return np.where(v >= 1 << 23, v - (1 << 24), v)


# ---------------------------------------------------------------- references

_library = None


def library():
    global _library
    if _library is None:
        _library = ctypes.CDLL(LIBRARY)
        for name in ("brelvoxa_AudioConvertFrom", "brelvoxa_AudioConvertTo"):
            getattr(_library, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int32]
            getattr(_library, name).restype = None
    return _library


def aligned_floats(count):
    """Float storage on a 64-byte boundary, as the library's converters ask for."""
    storage = np.zeros(count + 16, dtype=np.float32)
    offset = (-storage.ctypes.data % 64) // 4
    return storage[offset:offset + count]


def convert_from(data, fmt):
    fid, width = FORMATS[fmt]
    samples = len(data) // width
    out = aligned_floats(samples)
    source = ctypes.create_string_buffer(data, len(data))
    library().brelvoxa_AudioConvertFrom(source, out.ctypes.data, samples, fid)
    return out.tobytes()


def convert_to(floats, fmt):
    fid, width = FORMATS[fmt]
    samples = len(floats) // 4
    source = aligned_floats(samples)
    source[:] = np.frombuffer(floats, dtype=np.float32)
    out = ctypes.create_string_buffer(samples * width)
    library().brelvoxa_AudioConvertTo(source.ctypes.data, out, samples, fid)
    return out.raw


def reference(wire, fmt, frames):
    """The wire input through raw mode with chunks for frames; its CPU time."""
    os.makedirs("ref/state", exist_ok=True)
    write("ref.f32", convert_from(wire, fmt))
    with open("ref.f32", "rb") as source, open("ref.out", "wb") as sink:
        child = subprocess.Popen([AIRHOST, "-r", "-d", "0", "-f", str(frames), "-D", "ref"] + json_args(5093),
                                 stdin=source, stdout=sink, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
    check(os.waitstatus_to_exitcode(status) == 0, f"raw reference run failed: {status}")
    return convert_to(read("ref.out"), fmt), usage.ru_utime + usage.ru_stime


def exact(received, expected, packet_bytes, name, partial=False):
    """received equals expected from a whole packet on, and covers most of it;
    partial: the reference covers only the start of what was received."""
    check(len(received) > 0, f"{name}: nothing received")
    check(len(received) % packet_bytes == 0, f"{name}: {len(received)} bytes is not whole packets")
    head = received[:packet_bytes]
    offset = 0
    while offset < len(expected) and expected[offset:offset + packet_bytes] != head:
        offset += packet_bytes
    check(offset < len(expected), f"{name}: first received packet is not in the reference")
    check(offset <= len(expected) // 4, f"{name}: {offset // packet_bytes} packets missed at the start")
    if partial:
        received = received[:(len(expected) - offset) // packet_bytes * packet_bytes]
    tail = expected[offset:offset + len(received)]
    if received != tail:
        bad = next(i for i in range(min(len(received), len(tail))) if received[i] != tail[i]) \
            if len(tail) == len(received) else min(len(received), len(tail))
        detail = ""
        if len(tail) == len(received) and os.environ.get("AIRHOST_RTP_DETAIL"):
            fmt = os.environ["AIRHOST_RTP_DETAIL"]
            a, b = wire_values(received, fmt), wire_values(tail, fmt)
            where = np.nonzero(a != b)[0]
            detail = f"; {len(where)} samples differ, at most by {np.max(np.abs(a - b))}, first {where[:8].tolist()}"
        sys.exit(f"FAILED: {name}: differs from the reference at byte {bad} after {offset} skipped "
                 f"({len(received)} received, {len(tail)} in reference){detail}")
    check(offset + len(received) >= len(expected) * 0.9, f"{name}: only {len(received)} of {len(expected)} bytes")


# ---------------------------------------------------------------- processes

class Airhost:
    def __init__(self, args, env=None, log="airhost.log", storage="st"):
        os.makedirs(os.path.join(storage, "state"), exist_ok=True)
        self.log_path = log
        self.log_file = open(log, "wb")
        if "-p" in args:
            PORTS.release(int(args[args.index("-p") + 1]))
        self.child = subprocess.Popen([AIRHOST, "-D", storage] + json_args() + args, stderr=self.log_file, stdout=subprocess.DEVNULL,
                                      env=dict(os.environ, **(env or {})))
        self.usage = None
        self.status = None

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_for(self, text, seconds=30):
        deadline = time.time() + seconds * SLACK
        while time.time() < deadline:
            if text in self.log():
                return True
            if self.child.poll() is not None:
                break
            time.sleep(0.02)
        sys.exit(f"FAILED: no '{text}' in the log:\n{self.log()}")

    def wait_udp(self, port, seconds=30):
        """Until some socket of this namespace is bound to the UDP port."""
        deadline = time.time() + seconds * SLACK
        while time.time() < deadline:
            with open("/proc/net/udp") as f:
                if any(line.split()[1].endswith(":%04X" % port) for line in f.readlines()[1:]):
                    return
            check(self.child.poll() is None, f"airhost ended early:\n{self.log()}")
            time.sleep(0.02)
        sys.exit(f"FAILED: port {port} never bound:\n{self.log()}")

    def stop(self, limit=None):
        """SIGINT; the exit status and how long the exit took."""
        start = time.time()
        if self.child.poll() is None:
            self.child.send_signal(signal.SIGINT)
        _, status, self.usage = os.wait4(self.child.pid, 0)
        self.child.returncode = os.waitstatus_to_exitcode(status)
        took = time.time() - start
        self.log_file.close()
        self.status = self.child.returncode
        if limit is not None:
            check(took < limit * SLACK, f"exit took {took:.2f} s")
        return self.status

    def wait_exit(self, seconds=60):
        _, status, self.usage = os.wait4(self.child.pid, 0)
        self.child.returncode = os.waitstatus_to_exitcode(status)
        self.status = self.child.returncode
        self.log_file.close()
        return self.status

    def cpu(self):
        return self.usage.ru_utime + self.usage.ru_stime


def peer(command, log_name):
    log = open(log_name, "wb")
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)


def end_peer(process, name, sig=signal.SIGINT, seconds=20):
    if process.poll() is None:
        process.send_signal(sig)
    try:
        process.wait(timeout=seconds * SLACK)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        sys.exit(f"FAILED: {name} did not end")


def sdp(port, encoding, address="127.0.0.1"):
    text = ("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=airhost output\nc=IN IP4 %s\nt=0 0\nm=audio %d RTP/AVP 96\n"
            "a=rtpmap:96 %s/48000/2\n" % (address, port, encoding))
    with open("out.sdp", "w") as f:
        f.write(text)
    return "out.sdp"


def ffmpeg_receiver(encoding, fmt, port, address="127.0.0.1"):
    PORTS.release(port)
    return peer(["ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-i",
                 sdp(port, encoding, address), "-c:a", "copy", "-f", fmt.lower(), "-y", "out.raw"], "receiver.log")


def ffmpeg_sender(fmt, frames, target, extra=()):
    codec = "pcm_" + fmt.lower()
    return peer(["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", fmt.lower(), "-ar", "48000", "-ac", "2", "-i",
                 "in.raw", "-af", f"asetnsamples=n={frames}:p=0,arealtime", "-c:a", codec, "-payload_type", "96", *extra,
                 "-f", "rtp", target], "sender.log")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- recorder

def datagram_record(src, dst, ttl, sport, dport, body):
    """One recorded datagram, with its RTP header fields when it has one."""
    record = {"src": src, "dst": dst, "ttl": ttl, "sport": sport, "dport": dport, "body": body}
    if len(body) >= 12:
        record.update(pt=body[1] & 0x7F, marker=body[1] >> 7, seq=struct.unpack("!H", body[2:4])[0],
                      ts=struct.unpack("!I", body[4:8])[0], ssrc=struct.unpack("!I", body[8:12])[0],
                      payload=body[12:])
    return record


def tap(port, forward=None):
    """Records the datagrams to port. In the namespace a packet socket on lo
    sees them on their way to the port's owner; on the host's network a relay
    owns the port and hands them on to forward (see peer_port)."""
    return Recorder(port) if PORTS.private else Relay(port, forward)


class Recorder:
    """Reads IPv4/UDP packets on an interface through a packet socket and keeps
    those to a port: (source, destination, ttl, rtp header fields, payload)."""

    def __init__(self, port, interface="lo"):
        self.port = port
        self.raw = []
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 23)
        self.attach_filter(port)
        self.sock.bind((interface, 0))
        self.sock.settimeout(0.1)
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def attach_filter(self, port):
        # In the kernel: incoming copies only, UDP, to the port.
        code = [(0x20, 0, 0, 0xFFFFF004),   # ld pkttype
                (0x15, 6, 0, 4),            # outgoing: drop
                (0x30, 0, 0, 9),            # ldb protocol
                (0x15, 0, 4, 17),           # not UDP: drop
                (0xB1, 0, 0, 0),            # x = header length
                (0x48, 0, 0, 2),            # ldh destination port
                (0x15, 0, 1, port),
                (0x06, 0, 0, 0xFFFF),
                (0x06, 0, 0, 0)]
        program = b"".join(struct.pack("HBBI", *op) for op in code)
        self.filter = ctypes.create_string_buffer(program, len(program))
        fprog = struct.pack("HL", len(code), ctypes.addressof(self.filter))
        self.sock.setsockopt(socket.SOL_SOCKET, 26, fprog)  # SO_ATTACH_FILTER

    def loop(self):
        while self.running:
            try:
                self.raw.append(self.sock.recv(70000))
            except socket.timeout:
                continue

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()
        packets = []
        for data in self.raw:
            ihl = (data[0] & 15) * 4
            sport, dport = struct.unpack("!HH", data[ihl:ihl + 4])
            packets.append(datagram_record(socket.inet_ntoa(data[12:16]), socket.inet_ntoa(data[16:20]), data[8],
                                           sport, dport, data[ihl + 8:]))
        return packets


class Relay:
    """The recorder on the host's network: holds the port and the RTCP port
    after it, records what reaches the port (no TTL), and hands every datagram
    on to forward (RTCP to forward + 1) when there is a receiver behind it."""

    def __init__(self, port, forward=None):
        self.port, self.forward = port, forward
        self.socks = [PORTS.take(port), PORTS.take(port + 1)]
        for sock in self.socks:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 23)
        self.socks[0].setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        self.out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.out.bind(("127.0.0.1", 0))
        self.raw = []
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while self.running:
            ready, _, _ = select.select(self.socks, [], [], 0.1)
            for sock in ready:
                rtcp = sock is self.socks[1]
                data, ancillary, _, source = sock.recvmsg(70000, socket.CMSG_SPACE(12))
                if not rtcp:
                    # in_pktinfo: interface, local address, header destination.
                    dst = next(socket.inet_ntoa(d[8:12]) for level, kind, d in ancillary
                               if level == socket.IPPROTO_IP and kind == IP_PKTINFO)
                    self.raw.append((source, dst, data))
                if self.forward:
                    self.out.sendto(data, ("127.0.0.1", self.forward + rtcp))

    def close(self):
        self.running = False
        self.thread.join()
        self.out.close()
        for offset, sock in enumerate(self.socks):
            PORTS.hold(self.port + offset, sock)  # still ours, for the rest of the case
        return [datagram_record(src[0], dst, None, src[1], self.port, data) for src, dst, data in self.raw]


class Untrackable(Exception):
    """The machine was so loaded that airhost's input cannot be followed."""


def lost_sequences(log):
    """Sequence numbers airhost never got, from its break lines (small forward
    gaps), and the last break's number when the warnings were suspended (after
    it, losses are no longer shown)."""
    lost = set()
    last = None
    for got, expected in re.findall(r"RTP sequence: number break: (\d+) but expected (\d+)", log):
        gap = (int(got) - int(expected)) & 0xFFFF
        if 0 < gap < 1000:
            lost.update((int(expected) + i) & 0xFFFF for i in range(gap))
        last = int(got)
    return lost, last if "(RTP sequence: too much logs" in log else None


def processed_input(packets, log, dst=None):
    """Payloads of the input packets airhost took in, in arrival order; when
    a loaded machine made the kernel drop more than the warnings show, only
    those before the last one shown."""
    lost, last = lost_sequences(log)
    inputs = [p for p in packets if (dst is None or p["dst"] == dst) and "seq" in p]
    if last is not None:
        cut = next(i for i, p in enumerate(inputs) if p["seq"] == last)
        print(f"note: input followed for {cut} of {len(inputs)} packets only (socket buffer overflows)")
        inputs = inputs[:cut]
        if cut < 1000:
            raise Untrackable(f"airhost's input lost too early, after {cut} packets")
    kept = [p["payload"] for p in inputs if p["seq"] not in lost]
    missing = len(inputs) - len(kept)
    if missing > len(inputs) // 20:
        raise Untrackable(f"{missing} of {len(inputs)} input packets lost before airhost")
    if missing:
        print(f"note: {missing} of {len(inputs)} input packets never reached airhost (socket buffer overflow)")
    return b"".join(kept), last is not None


def check_headers(packets, payload_bytes, frames, pt=96):
    check(len(packets) > 10, f"only {len(packets)} packets recorded")
    check({p["pt"] for p in packets} == {pt}, f"payload types {sorted({p['pt'] for p in packets})}")
    check({p["marker"] for p in packets} == {0}, "a marker bit is set")
    check(len({p["ssrc"] for p in packets}) == 1, "more than one SSRC")
    check({len(p["payload"]) for p in packets} == {payload_bytes}, f"payload sizes {set(len(p['payload']) for p in packets)}")
    for a, b in zip(packets, packets[1:]):
        check((b["seq"] - a["seq"]) & 0xFFFF == 1, f"sequence {a['seq']} then {b['seq']}")
        check((b["ts"] - a["ts"]) & 0xFFFFFFFF == frames, f"timestamp {a['ts']} then {b['ts']}")


# ---------------------------------------------------------------- scripted sender

class Sender:
    def __init__(self, target=None, source="127.0.0.1", ssrc=1, seq=0, ts=0, multicast=False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        if multicast:
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        else:
            self.sock.bind((source, 0))
        self.target = target or ("127.0.0.1", IN)
        self.ssrc, self.seq, self.ts = ssrc, seq, ts

    def raw(self, data):
        self.sock.sendto(data, self.target)

    def packet(self, payload, pt=96, seq=None, ts=None, ssrc=None, step=None):
        seq = self.seq if seq is None else seq
        ts = self.ts if ts is None else ts
        ssrc = self.ssrc if ssrc is None else ssrc
        self.raw(struct.pack("!BBHII", 0x80, pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload)
        self.seq = (seq + 1) & 0xFFFF
        self.ts = (ts + (step if step is not None else len(payload) // 4)) & 0xFFFFFFFF

    def stream(self, count, payload, interval=0.001, **fields):
        for _ in range(count):
            self.packet(payload, **fields)
            time.sleep(interval)


def lines(log, text):
    return log.count(text)


def stop_ok(host, limit=None):
    status = host.stop(limit)
    log = host.log()
    check(status == 0, f"exit status {status}:\n{log}")
    check("runtime error" not in log and "Sanitizer" not in log, f"sanitizer report:\n{log}")
    return log


# ---------------------------------------------------------------- cases

def case_unicast_l16():
    write("in.raw", to_wire(programme(SECONDS), "S16_BE"))
    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-f", "48"])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    receive_port, send_port = peer_port(OUT), peer_port(IN)
    output_tap, input_tap = tap(OUT, receive_port), tap(send_port, IN)
    receiver = ffmpeg_receiver("L16", "S16BE", receive_port)
    time.sleep(1.0)
    sender = ffmpeg_sender("S16BE", 48, f"rtp://127.0.0.1:{send_port}",
                           ["-ssrc", "305419896", "-rtpflags", "send_bye"])
    check(sender.wait(timeout=SECONDS * 3 * SLACK + 30) == 0, "ffmpeg sender failed: " + read("sender.log").decode())
    host.wait_for("Deleting destination (BYE) SSRC 12345678 from IP:127.0.0.1:")
    time.sleep(0.5)
    log = stop_ok(host, 2)
    end_peer(receiver, "ffmpeg receiver")
    output = output_tap.close()
    check(lines(log, " Received RTP, configure RTP sender now to send to 127.0.0.1") == 1, log)
    check(log.index(" Waiting to receive RTP") < log.index(" Received RTP, configure"), "line order")
    check_headers(output, 192, 48)
    taken, partial = processed_input(input_tap.close(), log)
    check(partial or len(taken) >= len(read("in.raw")) * 0.95, "the sender's stream was not recorded")
    expected, raw_cpu = reference(taken, "S16_BE", 48)
    exact(b"".join(p["payload"] for p in output), expected, 192, "recorded payloads", partial)
    exact(read("out.raw"), expected, 192, "ffmpeg receiver output", partial)
    cpu = host.cpu()
    audio = len(taken) / 192 / 1000
    print(f"CPU per second of audio: RTP mode {cpu / audio * 1000:.1f} ms (whole run, start-up included), "
          f"raw mode (-f 48) {raw_cpu / audio * 1000:.1f} ms, ratio {cpu / raw_cpu:.3f}")


def gst_l24_receiver(port, address=None):
    PORTS.release(port, rtcp=False)
    source = ["udpsrc", f"port={port}"] + ([f"address={address}", "multicast-iface=lo"] if address else [])
    return peer(["gst-launch-1.0", "-q", "-e"] + source +
                ["caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=2,payload=96", "!",
                 "rtpjitterbuffer", "latency=50", "!", "rtpL24depay", "!", "filesink", "location=out.raw"],
                "receiver.log")


def case_unicast_l24():
    write("in.raw", to_wire(programme(SECONDS, seed=24), "S24_BE"))
    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-F", "S24_BE", "-f", "48"])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    send_port = peer_port(IN)
    recorder = tap(send_port, IN)
    receiver = gst_l24_receiver(OUT)
    time.sleep(1.0)
    sender = ffmpeg_sender("S24BE", 48, f"rtp://127.0.0.1:{send_port}")
    check(sender.wait(timeout=SECONDS * 3 * SLACK + 30) == 0, "ffmpeg sender failed: " + read("sender.log").decode())
    time.sleep(0.5)
    log = stop_ok(host, 2)
    end_peer(receiver, "GStreamer receiver")
    taken, partial = processed_input(recorder.close(), log)
    expected, _ = reference(taken, "S24_BE", 48)
    exact(read("out.raw"), expected, 288, "GStreamer receiver output", partial)


def case_recreation():
    seconds = max(SECONDS // 2, 3)
    n = 48000 * seconds
    signal_ = np.zeros((n, 2))
    signal_[n // 2:] = tone(seconds, 1000.0, 0.5)[:n - n // 2]
    wire = to_wire(signal_, "S16_BE")
    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT)])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    recorder = tap(OUT)
    sender = Sender()
    packets_in = len(wire) // 192
    for i in range(packets_in):
        sender.packet(wire[i * 192:(i + 1) * 192])
        time.sleep(0.001)
    time.sleep(0.5)
    log = stop_ok(host, 2)
    packets = recorder.close()
    check(lines(log, "Re-creating instance for chunk size 48 instead of 64") == 1, log)
    check(lines(log, "Re-creating instance") == 1, log)
    check_headers(packets, 192, 48)
    # Nothing before the new instance, then one packet out per packet in.
    missed = packets_in - len(packets)
    check(0 < missed < packets_in // 4, f"{missed} packets not answered")
    values = wire_values(b"".join(p["payload"] for p in packets), "S16_BE").reshape(-1, 2)
    check(np.max(np.abs(values)) <= 32729, f"peak {np.max(np.abs(values))}")
    tail = values[-48000:, 0].astype(float)
    spectrum = np.abs(np.fft.rfft(tail * np.hanning(len(tail))))
    bin_1k = 1000
    others = np.delete(spectrum, range(bin_1k - 5, bin_1k + 6))
    check(20 * np.log10(spectrum[bin_1k] / np.max(others)) >= 30, "1 kHz is not 30 dB above every other bin")
    # The burst starts at its input onset plus the instance's delay.
    delay = estimated_delay(48)
    onset_in = n // 2 - missed * 48
    level = np.abs(values[:, 0])
    # A tenth of the output's peak: above the pre-ringing of linear-phase filters.
    onset_out = int(np.argmax(level > 0.1 * np.max(level)))
    check(abs(onset_out - (onset_in + delay)) <= 48,
          f"onset at {onset_out}, expected {onset_in} + delay {delay}")


def estimated_delay(frames):
    lib = library()
    lib.brelvoxa_NewParameters.restype = ctypes.c_void_p
    lib.brelvoxa_InitProcess3.restype = ctypes.c_void_p
    lib.brelvoxa_InitProcess3.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]
    lib.brelvoxa_GetEstimatedDelay.argtypes = [ctypes.c_void_p]
    lib.brelvoxa_ExitProcess.argtypes = [ctypes.c_void_p]
    parameters = lib.brelvoxa_NewParameters()
    instance = lib.brelvoxa_InitProcess3(None, parameters, frames)
    check(instance, "no instance for the delay")
    delay = lib.brelvoxa_GetEstimatedDelay(instance)
    lib.brelvoxa_ExitProcess(instance)
    return delay


def case_livewire():
    write("in.raw", to_wire(programme(SECONDS, seed=1000), "S24_BE"))
    host = Airhost(["-vvvvv", "-i", "1000", "-I", "2000", "-B", "lo", "-G", "lo", "-f", "12"])
    host.wait_for(" Joined multicast group 239.192.3.232")
    maddr = subprocess.run(["ip", "maddr", "show", "dev", "lo"], capture_output=True, text=True).stdout
    check("239.192.3.232" in maddr, maddr)
    recorder = Recorder(5004)
    receiver = gst_l24_receiver(5004, "239.192.7.208")
    time.sleep(1.0)
    sender = ffmpeg_sender("S24BE", 12, "rtp://239.192.3.232:5004?ttl=1")
    check(sender.wait(timeout=SECONDS * 3 * SLACK + 30) == 0, "ffmpeg sender failed: " + read("sender.log").decode())
    time.sleep(0.5)
    log = stop_ok(host, 2)
    end_peer(receiver, "GStreamer receiver")
    recorded = recorder.close()
    packets = [p for p in recorded if p["dst"] == "239.192.7.208"]
    for text in ("Livewire input: force port to 5004", "Livewire: force output payload_type to 96",
                 "Livewire: force sample format to S24_BE"):
        check(text in log, text)
    check("RTP SSRC changed" not in log, "airhost heard itself:\n" + log)
    check_headers(packets, 72, 12)
    taken, partial = processed_input(recorded, log, dst="239.192.3.232")
    expected, _ = reference(taken, "S24_BE", 12)
    exact(b"".join(p["payload"] for p in packets), expected, 72, "recorded payloads", partial)
    exact(read("out.raw"), expected, 72, "GStreamer receiver output", partial)


def case_aes67():
    seconds = max(SECONDS // 2, 3)
    host = Airhost(["-vvv", "-i", "239.4.27.1", "-p", "5004", "-I", "239.4.83.1", "-P", "5004", "-F", "S24_BE",
                    "-B", "lo", "-G", "lo"])
    host.wait_udp(5004)
    recorder = Recorder(5004)
    receiver = peer(["ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-i",
                     sdp(5004, "L24", "239.4.83.1"), "-c:a", "copy", "-f", "s24be", "-y", "out.raw"], "receiver.log")
    time.sleep(1.0)
    sender = peer(["gst-launch-1.0", "-q", "audiotestsrc", "wave=sine", "freq=1000", "volume=0.25", "is-live=true",
                   "samplesperbuffer=48", f"num-buffers={seconds * 1000}", "!", "audio/x-raw,rate=48000,channels=2",
                   "!", "audioconvert", "!", "audio/x-raw,format=S24BE", "!", "rtpL24pay", "pt=96",
                   "min-ptime=1000000", "max-ptime=1000000", "!", "udpsink", "host=239.4.27.1", "port=5004",
                   "auto-multicast=true", "multicast-iface=lo", "ttl-mc=1", "loop=true"], "sender.log")
    check(sender.wait(timeout=seconds * 3 * SLACK + 30) == 0, "GStreamer sender failed: " + read("sender.log").decode())
    time.sleep(0.5)
    stop_ok(host, 2)
    end_peer(receiver, "ffmpeg receiver")
    packets = recorder.close()
    sent_in = [p for p in packets if p["dst"] == "239.4.27.1"]
    out = [p for p in packets if p["dst"] == "239.4.83.1"]
    check({len(p["payload"]) for p in out} == {288}, "output payload sizes")
    check({p["ttl"] for p in out} == {1}, f"TTL {set(p['ttl'] for p in out)}")
    # One packet out per packet in, once the 48-frame instance exists.
    check(len(sent_in) - len(out) < len(sent_in) // 4, f"{len(out)} out for {len(sent_in)} in")
    check_headers(out, 288, 48)
    values = wire_values(read("out.raw"), "S24_BE").reshape(-1, 2)[-48000:, 0].astype(float)
    spectrum = np.abs(np.fft.rfft(values * np.hanning(len(values))))
    check(int(np.argmax(spectrum)) == 1000, f"peak at {np.argmax(spectrum)} Hz")


def check_close_line(log, malformed, oversize):
    found = re.search(r"RTP receiver closed: (\d+) packets, (\d+) malformed, (\d+) oversize, (\d+) rtcp", log)
    check(found is not None, "no close line:\n" + log)
    check(int(found.group(2)) == malformed and int(found.group(3)) == oversize,
          f"close line {found.group(0)}, expected {malformed} malformed, {oversize} oversize")


def garbage():
    rng = random.Random(27)
    header = struct.pack("!BBHII", 0x80, 96, 1, 0, 77)
    rows = [b"\x80", bytes(11), struct.pack("!BBHII", 0x40, 96, 1, 0, 77) + bytes(192),
            struct.pack("!BBHII", 0x8F, 96, 1, 0, 77) + bytes(8),                # 15 CSRCs, two present
            struct.pack("!BBHII", 0x90, 96, 1, 0, 77) + struct.pack("!HH", 0, 40) + bytes(16),  # extension too long
            struct.pack("!BBHII", 0xA0, 96, 1, 0, 77) + bytes(191) + b"\x00",    # padding count 0
            struct.pack("!BBHII", 0xA0, 96, 1, 0, 77) + bytes(191) + b"\xff"]    # padding past the payload
    for _ in range(1000):
        data = bytearray(rng.randbytes(rng.randrange(1, 400)))
        data[0] = (data[0] & 0x3F) | rng.choice([0x00, 0x40, 0xC0])  # never version 2
        rows.append(bytes(data))
    del header
    return rows


def case_faults_stream():
    """Garbage, payload type, sequence, SSRC and timestamp rows on one run."""
    host = Airhost(["-vvvvv", "-p", str(IN), "-P", str(OUT), "-f", "48"])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    recorder = tap(OUT)
    s = Sender(ssrc=1, seq=65500)
    payload = bytes(range(192))
    valid = 0

    def good(n, **fields):
        nonlocal valid
        s.stream(n, payload, **fields)
        valid += n

    good(60)                                   # wraps 65535 -> 0 without a break
    rows = garbage()
    for data in rows:
        s.raw(data)
        time.sleep(0.0005)
    time.sleep(0.1)
    s.raw(struct.pack("!BBHII", 0x80, 96, s.seq, s.ts, 1) + bytes(65000 - 12))
    time.sleep(0.1)
    good(20)
    s.stream(30, payload, pt=97)               # rejected, not answered
    s.seq = (s.seq - 30) & 0xFFFF              # the rejected ones are no stream
    s.ts -= 30 * 48
    good(10)
    s.seq += 1                                 # one lost packet
    good(10)
    a, b, t = s.seq, (s.seq + 1) & 0xFFFF, s.ts  # a swap: three breaks, the last on b + 1
    s.packet(payload, seq=b, ts=t + 48)
    s.packet(payload, seq=a, ts=t)
    s.seq, s.ts = (b + 1) & 0xFFFF, t + 96
    valid += 2
    good(10)
    n, t = s.seq, s.ts
    s.packet(payload, seq=(n - 1) & 0xFFFF, ts=t - 48)  # a duplicate
    s.seq, s.ts = n, t
    valid += 1
    good(10)
    s.ssrc = 0x1A2B
    good(30, step=96)                          # another source, another clock
    time.sleep(0.5)
    log = stop_ok(host, 2)
    packets = [p for p in recorder.close()]
    check(lines(log, "Payload 97 not supported (96 requested)") == 1, log)
    check(lines(log, "RTP sequence: number break:") == 5, log)
    check("(RTP sequence: too much logs" not in log, log)
    expected_breaks = re.findall(r"RTP sequence: number break: (\d+) but expected (\d+)", log)
    check(len(expected_breaks) == 5 and int(expected_breaks[0][0]) == int(expected_breaks[0][1]) + 1,
          f"breaks {expected_breaks}")
    check(lines(log, "RTP SSRC changed: 1a2b (was 1)") == 1, log)
    check(lines(log, "RTP SSRC changed") == 1, log)
    check(lines(log, "RTP timestamp: is *NOT* using frames rate as clock") == 1, log)
    check(lines(log, "RTP timestamp: is using frames rate as clock") == 1, log)
    check_close_line(log, len(rows), 1)
    check(len(packets) == valid, f"{len(packets)} answered, {valid} valid packets sent")


def case_faults_partial():
    """A partial frame as S24 drops one packet; the fallback to payload 96."""
    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-F", "S24_BE", "-f", "48", "-t", "97"])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    recorder = tap(OUT)
    s = Sender(ssrc=5)
    payload = bytes(288)
    s.stream(20, payload, pt=97, step=48)
    s.packet(bytes(290), pt=97, step=48)
    s.stream(20, payload, pt=97, step=48)
    s.stream(20, payload, pt=96, step=48)
    time.sleep(0.5)
    log = stop_ok(host, 2)
    packets = recorder.close()
    check(lines(log, "Got a packet with 290 bytes, not multiple of 6 !") == 1, log)
    check(lines(log, "RTP sequence") == 0, log)
    check(lines(log, "Payload 96 accepted, but we sent to 97") == 1, log)
    check(len(packets) == 60 and {p["pt"] for p in packets} == {97}, f"{len(packets)} answered")


def case_faults_formats():
    """Frames per packet beyond the payload limit are cut before the first
    instance, so the first packet re-creates nothing; L24 to an S16 stream in
    whole 4-byte frames is named once from the timestamp's step."""
    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-F", "F32_LE", "-f", "240"])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    recorder = tap(OUT)
    Sender(ssrc=6).stream(30, bytes(1440), step=180)
    time.sleep(0.5)
    log = stop_ok(host, 2)
    packets = recorder.close()
    check(lines(log, "RTP frames too high (240). Truncated to 180") == 1, log)
    check("Re-creating" not in log, log)
    # 180-frame packets go through 64-frame chunks: the last packet's frames wait for a chunk.
    check(len(packets) == 29 and {len(p["payload"]) for p in packets} == {1440}, f"{len(packets)} answered")

    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-f", "48"])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    Sender(ssrc=7).stream(30, bytes(288), step=48)
    time.sleep(0.5)
    log = stop_ok(host, 2)
    check(lines(log, "Hint: 288 bytes make 48 frames (the RTP timestamp's step) of 2 channels in S24_BE, S24_LE, "
                     "not in S16_BE: give the sender's sample format, e.g. -F S24_BE") == 1, log)


def case_faults_fallback():
    """Configured 97 with a Livewire destination (output 96)."""
    host = Airhost(["-vvv", "-p", "5000", "-I", "2000", "-G", "lo", "-t", "97", "-f", "48"])
    host.wait_udp(5000)
    recorder = Recorder(5004)
    s = Sender(ssrc=5)
    s.stream(30, bytes(288), pt=96, step=48)
    time.sleep(0.5)
    log = stop_ok(host, 2)
    packets = [p for p in recorder.close() if p["dst"] == "239.192.7.208"]
    check(lines(log, "Payload 96 accepted has fallback") == 1, log)
    check(len(packets) == 30 and {p["pt"] for p in packets} == {96}, f"{len(packets)} answered")


def case_faults_limiter():
    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-f", "48"])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    s = Sender(ssrc=9)
    payload = bytes(192)
    s.stream(5, payload)
    for _ in range(12):                        # twelve breaks in about a second
        s.seq += 2
        s.stream(40, payload, interval=0.002)
    time.sleep(10.5)
    s.seq += 2
    s.stream(5, payload)
    time.sleep(0.3)
    log = stop_ok(host, 2)
    check(lines(log, "RTP sequence: number break:") == 6, log)
    check(lines(log, "(RTP sequence: too much logs, suspending...)") == 1, log)
    check(lines(log, "(RTP sequence: skipped 7 logs)") == 1, log)
    check(log.index("(RTP sequence: skipped 7 logs)") < log.rindex("RTP sequence: number break:"), "order")


def case_log_floods():
    """A silent sender is reported lost once and back once; a flood of L24
    payloads to an S16 stream and a flood of new sources each write a few
    lines, and the format mismatch names the format that fits, once."""
    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-f", "48"])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    s = Sender(ssrc=0x51)
    payload = bytes(192)
    s.stream(20, payload)
    time.sleep(3.2)
    host.wait_for("RTP input lost: no packet for 2 s")
    s.stream(20, payload)
    host.wait_for("RTP input back after ")
    l24 = bytes(1458)                          # 243 frames of stereo L24: no whole S16 frames
    for index in range(4000):
        s.packet(l24, step=243)
        if index % 20 == 0:
            time.sleep(0.001)
    for ssrc in range(0x1000, 0x1000 + 3000):  # a new source per packet
        s.packet(payload, ssrc=ssrc)
        if ssrc % 50 == 0:
            time.sleep(0.001)
    s.ssrc = 0x1000 + 2999
    for _ in range(6):                         # the count of a window is written once the window is over
        time.sleep(0.4)
        s.packet(payload)
    time.sleep(0.3)
    log = stop_ok(host, 2)
    check(lines(log, "RTP input lost: no packet for 2 s") == 1, log)
    check(lines(log, "RTP input back after ") == 1, log)
    check(log.index("RTP input lost") < log.index("RTP input back"), "lost, then back")
    partial = lines(log, "Got a packet with 1458 bytes, not multiple of 4 !")
    check(1 <= partial <= 10, f"{partial} partial-frame lines")
    check(lines(log, "(RTP payload: too much logs, suspending...)") >= 1, log)
    check(lines(log, "Hint: 1458 bytes make whole frames of 2 channels in S24_BE, S24_LE, not in S16_BE: "
                     "give the sender's sample format, e.g. -F S24_BE") == 1, log)
    added = lines(log, "Adding destination SSRC ")
    check(1 <= added <= 60, f"{added} source lines")
    check(re.search(r"Adding destination SSRC: \d+ similar lines suppressed", log) is not None, log[-3000:])
    total = log.count("\n")
    check(total < 400, f"{total} log lines")
    print(f"log_floods: {total} log lines, {partial} partial-frame lines, {added} source lines")


def case_load():
    for value, shown in (("20", "20"), ("0", "50"), ("-5", "50"), ("5000", "50")):
        host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-f", "48"], env={"ALERT_HANDLE_PACKET_DELAY_MS": value},
                       storage=f"st{value}")
        host.wait_for(f"Will alert if handling packet takes more than {shown} ms")
        stop_ok(host)
    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-f", "48"], env={"ALERT_HANDLE_PACKET_DELAY_MS": "20"})
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    s = Sender(ssrc=3)
    payload = bytes(192)
    s.stream(300, payload)
    for _ in range(3):
        host.child.send_signal(signal.SIGSTOP)
        s.stream(100, payload)
        host.child.send_signal(signal.SIGCONT)
        s.stream(300, payload)
    time.sleep(0.3)
    log = stop_ok(host, 2)
    delays = re.findall(r"RTP load: handle RTP packet after ([0-9.e+-]+) ms \(CPU overload\)", log)
    check(1 <= len(delays) <= 5, f"{len(delays)} load lines:\n{log}")
    check(max(float(d) for d in delays) >= 20, f"delays {delays}")


def case_destination_switch():
    host = Airhost(["-vvv", "-p", str(IN), "-P", str(OUT), "-f", "48"])
    host.wait_for(" Waiting to receive RTP to configure RTP sender")
    recorder = tap(OUT)
    first = Sender(ssrc=0x77)
    payload = bytes(192)
    first.stream(30, payload)
    moved = Sender(source="127.0.0.2", ssrc=0x77, seq=first.seq, ts=first.ts)
    moved.stream(30, payload)
    stray = Sender(source="127.0.0.3", ssrc=0x99)
    stray.packet(payload)
    moved.stream(10, payload)
    time.sleep(0.5)
    log = stop_ok(host, 2)
    packets = recorder.close()
    check(lines(log, " Source RTP IP changed, RTP sender will now send to 127.0.0.2") == 1, log)
    check(lines(log, "RTP sender will now send to") == 1, log)
    to = [p["dst"] for p in packets]
    check(to.count("127.0.0.3") == 0, "the stray datagram moved the programme")
    check(to.count("127.0.0.1") == 30 and to.count("127.0.0.2") == 41, f"destinations {to}")


def case_remote_destination():
    for command in ("ip link add v0 type veth peer name v1", "ip addr add 10.9.0.1/24 dev v0", "ip link set v0 up",
                    "ip link set v1 up"):
        subprocess.run(command.split(), check=True)
    link = subprocess.run(["ip", "-o", "link", "show", "v1"], capture_output=True, text=True, check=True).stdout
    mac = re.search(r"link/ether ([0-9a-f:]{17})", link).group(1)
    subprocess.run(["ip", "neigh", "add", "10.9.0.2", "lladdr", mac, "dev", "v0", "nud", "permanent"], check=True)
    host = Airhost(["-vvv", "-p", "5000", "-I", "10.9.0.2", "-P", "5004", "-f", "48"])
    host.wait_udp(5000)
    recorder = Recorder(5004, interface="v1")
    s = Sender(ssrc=4)
    s.stream(50, bytes(192))
    time.sleep(0.5)
    log = stop_ok(host, 2)
    packets = recorder.close()
    check("ERROR: creating RTP sender" not in log, log)
    rtp = [p for p in packets if p["dst"] == "10.9.0.2" and p.get("pt") == 96]
    check(len(rtp) == 50, f"{len(rtp)} packets on v1")
    check(all(p["src"] == "10.9.0.1" for p in rtp), "source address")


def case_no_sender():
    host = Airhost(["-vvv", "-i", "239.4.27.1", "-p", "5004", "-B", "lo", "-f", "12"])
    host.wait_udp(5004)
    s = Sender(target=("239.4.27.1", 5004), ssrc=8, multicast=True)
    start = time.time()
    s.stream(2000, bytes(48))
    wall = time.time() - start
    log_before = host.log()
    log = stop_ok(host, 1)
    cpu = host.cpu()
    check(lines(log, "RTP: no destination, dropping processed audio") == 1, log)
    check("RTP SendPacket" not in log, log)
    check("Re-creating" not in log_before, log_before)
    check(cpu < (wall + 3) * 0.5 * SLACK, f"CPU {cpu:.2f} s for {wall:.2f} s of traffic")


def case_stop_and_failures():
    bye = PORTS.take(OUT + 1)
    bye.settimeout(5 * SLACK)
    host = Airhost(["-vvvvv", "-p", str(IN), "-I", "127.0.0.1", "-P", str(OUT)])
    host.wait_udp(IN)
    time.sleep(0.5)
    log = stop_ok(host, 1.5)
    for text in ("MAIN stopping", "Audio ended status 0"):
        check(text in log, text + "\n" + log)
    seen_bye = False
    while not seen_bye:
        data = bye.recv(2000)
        offset = 0
        while offset + 4 <= len(data):
            seen_bye |= data[offset + 1] == 203
            offset += (struct.unpack("!H", data[offset + 2:offset + 4])[0] + 1) * 4
    bye.close()

    busy_port = PORTS.pair(IN)
    busy = PORTS.take(busy_port)
    host = Airhost(["-p", str(busy_port), "-P", str(OUT)], storage="st2")
    status = host.wait_exit()
    log = host.log()
    busy.close()
    check(status == 255 and re.search(r"ERROR: creating RTP receiver: \S", log), f"{status}:\n{log}")

    if not PORTS.private:
        print("note: the row without a multicast route needs the namespace's own routes; not run")
        return

    subprocess.run(["ip", "route", "del", "224.0.0.0/4", "dev", "lo"], check=True)
    host = Airhost(["-i", "239.1.2.3", "-p", "5004"], storage="st3")
    status = host.wait_exit()
    log = host.log()
    check(status == 255 and "ERROR: Joining multicast group 239.1.2.3: " in log, f"{status}:\n{log}")


def case_help_examples():
    """The RTP commands of the help: its ffmpeg senders, and the output on
    127.0.0.1:5004 that the help suggests listening to."""
    help_text = subprocess.run([AIRHOST, "-h"], capture_output=True, text=True).stdout
    senders = [line.strip() for line in help_text.splitlines() if line.strip().startswith("ffmpeg -re")]
    check(len(senders) == 2, help_text)
    check("May run with -vvv -I 127.0.0.1 -P 5004" in help_text, help_text)
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "file.wav", "synth", "3", "sine", "1000",
                    "gain", "-12"], check=True)
    # On the host's network, with a free port in place of the default 5000.
    port = [] if IN == 5000 else ["-p", str(IN)]
    for index, command in enumerate(senders):
        host = Airhost(["-vvv", "-I", "127.0.0.1", "-P", str(OUT)] + port, log=f"airhost{index}.log",
                       storage=f"st{index}")
        host.wait_udp(IN)
        recorder = tap(OUT)
        command = command.replace("rtp://127.0.0.1:5000", f"rtp://127.0.0.1:{IN}")
        sender = peer(["bash", "-c", "exec " + command.replace("ffmpeg ", "ffmpeg -nostdin -v error ", 1)],
                      f"sender{index}.log")
        if "-stream_loop -1" in command:
            time.sleep(4)
            end_peer(sender, "looping ffmpeg sender")
        else:
            check(sender.wait(timeout=60 * SLACK) == 0, read(f"sender{index}.log").decode())
        time.sleep(0.3)
        log = stop_ok(host, 2)
        packets = recorder.close()
        check(lines(log, "Re-creating instance for chunk size 48 instead of 64") == 1, log)
        check(len(packets) > 2000, f"{len(packets)} packets for '{command}'")
        check({len(p["payload"]) for p in packets} == {192}, "payload sizes")


def run_case(private):
    global PORTS, IN, OUT
    PORTS = Ports(private)
    try:
        IN, OUT = PORTS.pair(5000), PORTS.pair(5004)
        globals()["case_" + CASE]()
    finally:
        PORTS.close()


def main():
    private = enter_namespace()
    if not private:
        why = ("RTP_TEST_NO_NAMESPACE=1" if os.environ.get("RTP_TEST_NO_NAMESPACE") == "1"
               else "unshare -rn is not permitted here")
        if CASE in NEEDS_NAMESPACE:
            print(f"SKIPPED: {CASE} needs {NEEDS_NAMESPACE[CASE]}, in a user and network namespace ({why})")
            sys.exit(SKIP)
        print(f"note: on the host's loopback with free ports ({why})")
    keep = os.environ.get("AIRHOST_RTP_KEEP")  # a directory to leave the files of a run in
    if keep:
        os.makedirs(keep, exist_ok=True)
        os.chdir(keep)
        run_case(private)
    else:
        for attempt in range(2):
            try:
                with tempfile.TemporaryDirectory() as directory:
                    os.chdir(directory)
                    run_case(private)
                break
            except Untrackable as reason:
                # Datagrams the kernel dropped before airhost: a loaded machine, not a fault.
                check(attempt == 0, f"{CASE}: {reason}, twice")
                print(f"note: {reason}; running {CASE} once more")
    print(f"{CASE}: ok")


if __name__ == "__main__":
    main()
