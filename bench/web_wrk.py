#!/usr/bin/env python3
"""Throughput of the web server under wrk on loopback: 4 threads x 64 connections x 10 s per case, on
"/health" and the embedded "credits.xml" (200, 304, gzip), over HTTP and HTTPS, and TLS handshakes per
second (a new connection for every request). Prints requests per second and latency percentiles.

  bench/web_wrk.py <build dir> [seconds]
"""
import os
import re
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from web_fixture import Server, free_port  # noqa: E402


def wrk(url, seconds, headers=()):
    args = ["wrk", "-t4", "-c64", f"-d{seconds}s", "--latency"]
    for header in headers:
        args += ["-H", header]
    out = subprocess.run(args + [url], capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    latency = dict(re.findall(r"^\s+(50|75|90|99)%\s+(\S+)", out, re.M))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    return rate, latency, (errors.group(1) if errors else "0"), (socket_errors.group(1) if socket_errors else "none")


def main():
    build, seconds = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10
    program = os.path.join(build, "tests", "web", "web_test_server")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "site", "credits.xml")
    with open(source, "rb") as f:
        tag = format(zlib.crc32(f.read()), "x")
    with tempfile.TemporaryDirectory() as directory:
        cert, key = os.path.join(directory, "c.pem"), os.path.join(directory, "k.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=bench"],
                       check=True, capture_output=True)
        https = free_port()
        server = Server(program, https=https, test_routes=False, extra=["--cert", cert, "--key", key])
        try:
            cases = [
                ("/health", server.url("/health"), []),
                ("credits.xml 200", server.url("/credits.xml"), []),
                ("credits.xml 304", server.url("/credits.xml"), [f"If-None-Match: {tag}"]),
                ("credits.xml gzip", server.url("/credits.xml"), ["Accept-Encoding: gzip"]),
                ("/health HTTPS", server.url("/health", tls=True), []),
                ("TLS handshakes", server.url("/health", tls=True), ["Connection: close"]),
            ]
            print(f"{'case':20} {'req/s':>10} {'p50':>9} {'p75':>9} {'p90':>9} {'p99':>9}  non-2xx/3xx  socket errors")
            for name, url, headers in cases:
                rate, latency, bad, socket_errors = wrk(url, seconds, headers)
                print(f"{name:20} {rate:10.0f} {latency.get('50', '-'):>9} {latency.get('75', '-'):>9} "
                      f"{latency.get('90', '-'):>9} {latency.get('99', '-'):>9}  {bad:>11}  {socket_errors}")
        finally:
            server.close()


if __name__ == "__main__":
    main()
