#!/usr/bin/env bash
# The main job: processes an audio file (or, without one, 10 s of
# programme-like test signal) through airhost in raw mode and writes
# build/release/run/processed.wav (48 kHz, stereo, 24-bit).
#   scripts/run.sh [--preset NAME] [--fresh] [input-audio-file]
# --preset NAME  puts a stored preset (by its name) or a factory preset (by its
#                full name) on air before the audio; without it the preset the
#                store last had on air plays.
# --fresh        starts from an empty store (build/release/run/store); the store
#                is kept between runs otherwise.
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
input=""
while [ $# -gt 0 ]; do
  case $1 in
    --preset)
      [ $# -ge 2 ] || fail "--preset needs a preset name"
      preset=$2 have_preset=1
      shift 2 ;;
    --preset=*) preset=${1#--preset=} have_preset=1; shift ;;
    --fresh) fresh=1; shift ;;
    -h | --help) sed -n '2,16s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --) shift; [ $# -le 1 ] || fail "one input file at most"; input=${1:-}; shift $# ;;
    -*) fail "unknown option $1 (see --help)" ;;
    *) [ -z "$input" ] || fail "one input file at most"; input=$1; shift ;;
  esac
done

[ -x "$airhost" ] || fail "$airhost is missing; build it first with scripts/build.sh"
for tool in ffmpeg sox soxi python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/install-deps.sh"
done
[ -z "$input" ] || [ -r "$input" ] || fail "cannot read $input"

mkdir -p "$run"
[ "$fresh" -eq 0 ] || rm -rf "$store"
mkdir -p "$store/state"
work=$(mktemp -d "$run/work.XXXXXX")
airhost_pid=""
cleanup() {
  if [ -n "$airhost_pid" ] && kill -0 "$airhost_pid" 2>/dev/null; then kill "$airhost_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "$input" ]; then
  # Programme-like signal: pink noise rising in 1 s steps from -30 to -10 dBFS
  # (peak), with a 0.5 s 1 kHz burst at 4 s.
  input="$run/signal.wav"
  steps=()
  for i in 0 1 2 3 4 5 6 7 8 9; do
    level=$(awk -v i="$i" 'BEGIN { printf "%.1f", -30 + i * 20 / 9 }')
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

# airhost reads its audio from a pipe that this script holds open, so that the
# preset is on air and the delay known before the first sample arrives.
port=$(python3 -c '
import random, socket
while True:
    port = random.randint(20000, 32000)
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            break
        except OSError:
            pass
print(port)')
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
exit "$status"
