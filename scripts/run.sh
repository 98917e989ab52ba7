#!/usr/bin/env bash
# The main job: processes an audio file (or, without one, 10 s of
# programme-like test signal) through airhost in raw mode and writes
# build/release/run/processed.wav (48 kHz, stereo, 24-bit).
#   scripts/run.sh [--preset NAME] [--fresh] [--serve [SECONDS]] [--port P]
#                  [input-audio-file]
# --preset NAME  puts a stored preset (by its name) or a factory preset (by its
#                full name) on air before the audio; without it the preset the
#                store last had on air plays.
# --fresh        starts from an empty store (build/release/run/store); the store
#                is kept between runs otherwise.
# --serve [SECONDS] then keeps airhost running in live mode with its web
#                interface on http://127.0.0.1:8080/ (every interface listens),
#                playing the same audio in a loop in real time, until Ctrl-C,
#                SIGTERM or SECONDS; it prints the address and the login: user
#                "setup", password from RUN_WEB_PASSWORD or a random one made
#                for the run and printed once. It serves a copy of the store:
#                what is changed there is not kept.
# --port P       the web interface's port with --serve (default 8080).
# Any format ffmpeg reads is accepted. The output is aligned with the input and
# as long as it: the input is followed by silence as long as the chain's delay,
# and as much is dropped from the start of the output. The previous output is
# replaced only when every step succeeded. Exits with airhost's status, or 1
# when a step around it failed.
# AIRHOST and RUN_DIR name another program and output directory (tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
airhost=${AIRHOST:-$root/build/release/airhost}
run=${RUN_DIR:-$root/build/release/run}
store="$run/store"
output="$run/processed.wav"

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

preset=""
have_preset=0
fresh=0
serve=0
seconds=""
web_port=8080
input=""
while [ $# -gt 0 ]; do
  case $1 in
    --preset)
      [ $# -ge 2 ] || fail "--preset needs a preset name"
      preset=$2 have_preset=1
      shift 2 ;;
    --preset=*) preset=${1#--preset=} have_preset=1; shift ;;
    --fresh) fresh=1; shift ;;
    --serve)
      serve=1
      shift
      if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi ;;
    --serve=*) serve=1 seconds=${1#--serve=}; shift ;;
    --port)
      [ $# -ge 2 ] || fail "--port needs a port number"
      web_port=$2
      shift 2 ;;
    --port=*) web_port=${1#--port=}; shift ;;
    -h | --help) sed -n '2,24s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --) shift; [ $# -le 1 ] || fail "one input file at most"; input=${1:-}; shift $# ;;
    -*) fail "unknown option $1 (see --help)" ;;
    *) [ -z "$input" ] || fail "one input file at most"; input=$1; shift ;;
  esac
done

[ -z "$seconds" ] || { [[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ]; } || fail "--serve takes a number of seconds above 0"
{ [[ $web_port =~ ^[0-9]+$ ]] && [ "$web_port" -ge 1 ] && [ "$web_port" -le 65535 ]; } || fail "--port takes a port number from 1 to 65535"

[ -x "$airhost" ] || fail "$airhost is missing; build it first with scripts/build.sh"
tools=(ffmpeg sox soxi python3)
[ "$serve" -eq 0 ] || tools+=(openssl)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/install-deps.sh"
done
[ -z "$input" ] || [ -r "$input" ] || fail "cannot read $input"

mkdir -p "$run"
[ "$fresh" -eq 0 ] || rm -rf "$store"
mkdir -p "$store/state"
work=$(mktemp -d "$run/work.XXXXXX")
airhost_pid=""
feeder_pid=""
timer_pid=""
stop_children() {
  local pid
  for pid in "$airhost_pid" "$feeder_pid" "$timer_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
}
cleanup() {
  stop_children
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "$input" ]; then
  # Programme-like signal: pink noise rising in 1 s steps from -30 to -10 dBFS
  # (peak), with a 0.5 s 1 kHz burst at 4 s.
  input="$run/signal.wav"
  steps=()
  for i in 0 1 2 3 4 5 6 7 8 9; do
    level=$(LC_ALL=C awk -v i="$i" 'BEGIN { printf "%.1f", -30 + i * 20 / 9 }')
    sox -q -n -r 48000 -c 2 -b 24 "$work/step$i.wav" synth 1 pinknoise norm "$level"
    steps+=("$work/step$i.wav")
  done
  sox -q "${steps[@]}" "$work/noise.wav"
  sox -q -n -r 48000 -c 2 -b 24 "$work/burst.wav" synth 0.5 sine 1000 gain -14 pad 4 5.5
  sox -q -m -v 1 "$work/noise.wav" -v 1 "$work/burst.wav" -b 24 "$input"
fi

ffraw=(-f f32le -ar 48000 -ac 2)
ffmpeg -v error -nostdin -i "$input" "${ffraw[@]}" "$work/input.raw" || fail "ffmpeg cannot decode $input"
frames=$(($(stat -c %s "$work/input.raw") / 8))
[ "$frames" -gt 0 ] || fail "$input holds no audio"

# The kernel's choice of a free port, from the ephemeral range.
free_port() {
  python3 -c '
import socket
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    print(s.getsockname()[1])'
}

# airhost reads its audio from a pipe that this script holds open, so that the
# preset is on air and the delay known before the first sample arrives.
port=$(free_port)
mkfifo "$work/audio"
exec 3<>"$work/audio"
"$airhost" -r -d 0 -D "$store" -j "$port" <"$work/audio" >"$work/output.raw" 3<&- &
airhost_pid=$!
control_args=("$port" "$airhost_pid")
[ "$have_preset" -eq 0 ] || control_args+=("$preset")
if ! control=$(python3 "$root/scripts/run_control.py" "${control_args[@]}" 3<&-); then
  exec 3<&-
  status=0
  wait "$airhost_pid" || status=$?
  airhost_pid=""
  [ "$status" -eq 0 ] || echo "run.sh: airhost ended with status $status" >&2
  exit $((status == 0 ? 1 : status))
fi
IFS=$'\t' read -r on_air factory delay <<<"$control"
exec 4>"$work/audio" 3<&-

echo "Pipeline:"
echo "  ffmpeg -i $input ${ffraw[*]} (+ $delay frames of silence) | $airhost -r -d 0 -D $store -j $port"
echo "  | (first $delay frames dropped) ffmpeg ${ffraw[*]} -i - -c:a pcm_s24le $output"
echo "Preset:   $on_air (factory preset $factory)"
set +e
{ cat "$work/input.raw" && head -c $(((delay + 64) * 8)) /dev/zero; } >&4 2>/dev/null
exec 4>&-
wait "$airhost_pid"
status=$?
airhost_pid=""
set -e
if [ "$status" -ne 0 ]; then
  echo "run.sh: airhost ended with status $status" >&2
  exit "$status"
fi
# A stop signal ends airhost with status 0 before the end of its input.
done_frames=$(($(stat -c %s "$work/output.raw") / 8))
[ "$done_frames" -ge $((delay + frames)) ] || fail "airhost stopped after $done_frames of $((delay + frames)) frames"
ffmpeg -v error -nostdin "${ffraw[@]}" -i "$work/output.raw" -af "atrim=start_sample=$delay:end_sample=$((delay + frames))" \
  -c:a pcm_s24le "$work/processed.wav" || fail "ffmpeg cannot write the output"
mv -f "$work/processed.wav" "$output"

stats=$(sox "$output" -n stats 2>&1)
peak=$(awk '/^Pk lev dB/ { print $4 }' <<<"$stats")
rms=$(awk '/^RMS lev dB/ { print $4 }' <<<"$stats")
echo "Output:   $output ($(soxi -r "$output") Hz, $(soxi -c "$output") channels, $(soxi -b "$output")-bit)"
echo "Duration: $(soxi -D "$output") s ($(soxi -s "$output") frames; input $frames frames; delay $delay frames compensated)"
echo "Peak:     $peak dBFS"
echo "RMS:      $rms dBFS"
[ "$serve" -eq 1 ] || exit "$status"

# Live mode: ffmpeg paces the looped input at 48 kHz, so the meters of the web
# interface move as on air. airhost takes the setup account from its
# environment only into a store without accounts, so it serves a copy of the
# store without them, removed at the end; the password reaches airhost only
# through its environment.
if [ -n "${RUN_WEB_PASSWORD:-}" ]; then
  password=$RUN_WEB_PASSWORD
  shown="the one in RUN_WEB_PASSWORD"
else
  password=$(openssl rand -hex 8) || fail "openssl cannot make a password"
  shown=$password
fi
cp -a "$store" "$work/store"
rm -f "$work/store/auth.json" "$work/store/setup-password"
port=$(free_port)
mkfifo "$work/live"
# Both run in a session of their own, so that Ctrl-C reaches only this script,
# which then stops them in order.
setsid ffmpeg -v error -nostdin -re -stream_loop -1 "${ffraw[@]}" -i "$work/input.raw" "${ffraw[@]}" - >"$work/live" &
feeder_pid=$!
SETUP_USER=setup SETUP_SECRET=$password setsid "$airhost" -r -D "$work/store" -j "$port" -w "$web_port" <"$work/live" >/dev/null &
airhost_pid=$!
unset password
address="http://127.0.0.1:$web_port/"
# Once it answers, visitors who have not logged in get no rights (a fresh
# store would let them change the settings), and the server reads its
# accounts again.
python3 - "$address" "$airhost_pid" "$port" "$work/store/json-port.secret" <<'PY' || fail "the web interface did not answer at $address"
import json, os, socket, sys, time, urllib.error, urllib.request
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    try:
        os.kill(int(sys.argv[2]), 0)
        with urllib.request.urlopen(sys.argv[1] + "health", timeout=5) as answer:
            if answer.status == 200:
                break
    except ProcessLookupError:
        sys.exit(1)
    except OSError:
        pass
    time.sleep(0.1)
else:
    sys.exit(1)
with open(sys.argv[4]) as f:
    secret = f.readline().strip()
# The server's first reading of a store without accounts writes the default
# visitors' rights back; a change sent meanwhile is lost, so the change is
# sent until a visitor is refused.
with socket.create_connection(("127.0.0.1", int(sys.argv[3])), timeout=10) as port:
    lines = port.makefile("rb")
    port.sendall((json.dumps({"_link": {"secret": secret}}) + "\n").encode())
    lines.readline()
    while True:
        port.sendall(b'{"_auth":{"set":{"unlogged_access":"-"}}}\n')
        answer = lines.readline()
        if b"ERROR" in answer:
            sys.exit("run.sh: visitors' rights not set: " + answer.decode(errors="replace").strip())
        urllib.request.urlopen(sys.argv[1] + "logincancel", timeout=10).close()
        try:
            urllib.request.urlopen(sys.argv[1] + "refresh", timeout=10).close()
        except urllib.error.HTTPError as refused:
            if refused.code == 403:
                break
        if time.monotonic() > deadline:
            sys.exit("run.sh: visitors who have not logged in keep their rights")
        time.sleep(0.1)
PY
echo "Web:      $address (airhost listens on every interface)"
echo "Login:    user \"setup\", password $shown"
if [ -n "$seconds" ]; then
  echo "Serving the audio in a loop in real time for $seconds s; Ctrl-C stops."
else
  echo "Serving the audio in a loop in real time; Ctrl-C stops."
fi

set +e
stopped=0
trap 'stopped=1' INT TERM
if [ -n "$seconds" ]; then
  sleep "$seconds" &
  timer_pid=$!
  wait -n "$airhost_pid" "$timer_pid"
else
  wait "$airhost_pid"
fi
if [ "$stopped" -eq 0 ] && ! kill -0 "$airhost_pid" 2>/dev/null; then
  wait "$airhost_pid"
  status=$?
  airhost_pid=""
  echo "run.sh: airhost ended with status $status while serving" >&2
  exit $((status == 0 ? 1 : status))
fi
kill "$airhost_pid" 2>/dev/null
wait "$airhost_pid"
status=$?
airhost_pid=""
stop_children
wait
[ "$status" -eq 0 ] || echo "run.sh: airhost ended with status $status" >&2
echo "Stopped."
exit "$status"
