#!/usr/bin/env python3
"""The JSON API and the websocket bridge of airhost's own server on loopback, airhost in raw mode fed with
real-time pink noise and a fresh storage (visitors have the rights xvws, no login):

- websocket round trip of {"change":null}: one client asking back to back, and 100 clients each polling
  every 20 ms as the site's pages do; median and 99th percentile in milliseconds;
- wrk (4 threads x 64 connections) on "/json/change": requests per second and latency percentiles.

  bench/web_api_bench.py <build dir> [seconds]
"""
import asyncio
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import web_api_test as api  # noqa: E402
import web_login_test as login  # noqa: E402


async def poll(port, browser, seconds, pause):
    """Round-trip times in milliseconds of one websocket asking {"change":null} for `seconds`."""
    times = []
    async with api.Socket(port, browser) as s:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            start = time.perf_counter()
            await s.ws.send("{\"change\":null}")
            await s.ws.recv()
            times.append((time.perf_counter() - start) * 1000)
            if pause:
                await asyncio.sleep(pause)
    return times


async def clients(port, count, seconds, pause):
    browser = login.Browser(port)
    results = await asyncio.gather(*[poll(port, browser, seconds, pause) for _ in range(count)])
    return [t for r in results for t in r]


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


def wrk(url, seconds):
    out = subprocess.run(["wrk", "-t4", "-c64", f"-d{seconds}s", "--latency", url], capture_output=True, text=True,
                         check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    latency = dict(re.findall(r"^\s+(50|99)%\s+(\S+)", out, re.M))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rate, latency, errors.group(1) if errors else "0"


def main():
    build, seconds = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10
    login.AIRHOST = os.path.abspath(os.path.join(build, "airhost"))
    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        json_port, http = api.free_port(), api.free_port()
        host = login.start_airhost("st", json_port, http)
        noise = api.PinkNoise(host.process)
        try:
            print(f"{'case':34} {'round trips':>11} {'median ms':>10} {'p99 ms':>8}")
            for name, count, pause in [("websocket, 1 client back to back", 1, 0),
                                       ("websocket, 100 clients every 20 ms", 100, 0.02)]:
                times = asyncio.run(clients(http, count, seconds, pause))
                print(f"{name:34} {len(times):11} {statistics.median(times):10.2f} {percentile(times, 0.99):8.2f}")
            rate, latency, bad = wrk(f"http://127.0.0.1:{http}/json/change", seconds)
            print(f"wrk /json/change: {rate:.0f} requests/s, p50 {latency.get('50', '-')}, "
                  f"p99 {latency.get('99', '-')}, non-2xx/3xx {bad}")
        finally:
            noise.stop()
            host.stop()


if __name__ == "__main__":
    main()
