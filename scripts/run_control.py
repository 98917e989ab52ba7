#!/usr/bin/env python3
"""The JSON side of scripts/run.sh.

Usage: run_control.py PORT PID [PRESET]

Waits (at most 30 s, and only while process PID lives) for airhost's JSON
port on 127.0.0.1, puts PRESET on air when given (a stored preset by its name,
else a factory preset by its full name), then prints one line:
  <preset on air> TAB <its factory preset> TAB <delay in frames>
Exits 1 with a message on stderr when the port never answers or the preset
cannot be loaded.
"""
import json
import os
import socket
import sys
import time


def connect(port, pid, seconds=30.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            sys.exit("run.sh: airhost ended before its JSON port answered")
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=30)
        except OSError:
            time.sleep(0.05)
    sys.exit(f"run.sh: airhost's JSON port {port} did not answer within {seconds:.0f} s")


def main():
    port, pid = int(sys.argv[1]), int(sys.argv[2])
    preset = sys.argv[3] if len(sys.argv) > 3 else None
    with connect(port, pid) as sock:
        stream = sock.makefile("rwb")

        def request(document):
            stream.write(json.dumps(document).encode() + b"\n")
            stream.flush()
            line = stream.readline()
            if not line:
                sys.exit("run.sh: airhost closed its JSON port")
            return json.loads(line)

        if preset is not None:
            stored = [p["name"] for p in request({"get": {"presetlist": None}})["get"]["presetlist"]]
            factory = [p["name"] for p in request({"_factory_list": None})["_factory_list"]]
            if preset in stored:
                answer = request({"load": preset})
            elif preset in factory:
                answer = request({"factoryload": preset})
            else:
                sys.exit(f"run.sh: no preset named '{preset}'; stored presets: {', '.join(sorted(stored))}; "
                         "factory presets: the full names that {\"_factory_list\":null} answers")
            if "OK" not in answer:
                sys.exit(f"run.sh: loading '{preset}' failed: {json.dumps(answer)}")
        state = request({"get": {"presetinfo": None, "status": None}})["get"]
        info = state["presetinfo"]
        print(f"{info['name']}\t{info['factory_name']}\t{state['status']['delay_frames']}")


if __name__ == "__main__":
    main()
