#!/usr/bin/env bash
# The main job: processes a file (or, without one, 10 s of programme-like
# test signal) through airhost in raw mode and writes
# build/release/run/processed.wav (48 kHz, stereo, 24-bit).
#   scripts/run.sh [input-audio-file]
# Exits with airhost's status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
airhost="$build/airhost"
run="$build/run"
output="$run/processed.wav"

if [ ! -x "$airhost" ]; then
  echo "run.sh: $airhost is missing; build it first with scripts/build.sh" >&2
  exit 1
fi
for tool in sox soxi; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

mkdir -p "$run"
rm -rf "$run/store"
mkdir -p "$run/store/state"

if [ $# -ge 1 ]; then
  input=$1
  [ -r "$input" ] || { echo "run.sh: cannot read $input" >&2; exit 1; }
else
  # Programme-like signal: pink noise rising in 1 s steps from -30 to -10 dBFS
  # (peak), with a 0.5 s 1 kHz burst at 4 s.
  input="$run/signal.wav"
  gen="$run/gen"
  rm -rf "$gen"
  mkdir -p "$gen"
  steps=()
  for i in 0 1 2 3 4 5 6 7 8 9; do
    level=$(awk -v i="$i" 'BEGIN { printf "%.1f", -30 + i * 20 / 9 }')
    sox -q -n -r 48000 -c 2 -b 24 "$gen/step$i.wav" synth 1 pinknoise norm "$level"
    steps+=("$gen/step$i.wav")
  done
  sox -q "${steps[@]}" "$gen/noise.wav"
  sox -q -n -r 48000 -c 2 -b 24 "$gen/burst.wav" synth 0.5 sine 1000 gain -14 pad 4 5.5
  sox -q -m -v 1 "$gen/noise.wav" -v 1 "$gen/burst.wav" -b 24 "$input"
  rm -rf "$gen"
fi

raw=(-t raw -r 48000 -c 2 -e floating-point -b 32)
echo "Pipeline:"
echo "  sox $input ${raw[*]} - | $airhost -r -d 0 -D $run/store | sox ${raw[*]} - -b 24 -e signed-integer $output"
set +e
sox -q "$input" "${raw[@]}" - | "$airhost" -r -d 0 -D "$run/store" | sox -q "${raw[@]}" - -b 24 -e signed-integer "$output"
statuses=("${PIPESTATUS[@]}")
set -e
status=${statuses[1]}
if [ "$status" -ne 0 ]; then
  echo "run.sh: airhost ended with status $status" >&2
  exit "$status"
fi
if [ "${statuses[0]}" -ne 0 ] || [ "${statuses[2]}" -ne 0 ]; then
  echo "run.sh: sox failed (input ${statuses[0]}, output ${statuses[2]})" >&2
  exit 1
fi

stats=$(sox "$output" -n stats 2>&1)
peak=$(awk '/^Pk lev dB/ { print $4 }' <<<"$stats")
rms=$(awk '/^RMS lev dB/ { print $4 }' <<<"$stats")
echo "Output:   $output ($(soxi -r "$output") Hz, $(soxi -c "$output") channels, $(soxi -b "$output")-bit)"
echo "Duration: $(soxi -D "$output") s"
echo "Peak:     $peak dBFS"
echo "RMS:      $rms dBFS"
exit "$status"
