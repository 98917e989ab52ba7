#!/usr/bin/env bash
# A peer for the chain's speed: ffmpeg's own multiband chain (a 5-band
# crossover, one compressor per band, the mix, a limiter, 4x resampling and a
# second limiter at 192 kHz) on 60 s of stereo pink noise, timed on one
# pinned core. With --airhost it runs airhost -r on the same noise beside it,
# turn about, and prints both medians and their ratio. Each airhost run starts
# on a copy of a storage directory made by one untimed first start (as a
# station's instance starts with its state file); with --fresh-store each
# starts on an empty one, and so also writes the factory presets and the state.
#   bench/ffmpeg_peer.sh [--runs 5] [--cpu 13] [--seconds 60] [--airhost PATH]
#                        [--fresh-store]
# Needs only ffmpeg (and taskset from util-linux for the pinning).
set -euo pipefail
runs=5
cpu=13
seconds=60
airhost=""
fresh=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --airhost) airhost=$2; shift 2 ;;
    --fresh-store) fresh=1; shift ;;
    -h | --help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "ffmpeg_peer.sh: unknown option $1 (see --help)" >&2; exit 1 ;;
  esac
done
command -v ffmpeg >/dev/null || { echo "ffmpeg_peer.sh: ffmpeg is missing; run scripts/install-deps.sh" >&2; exit 1; }
[ -z "$airhost" ] || [ -x "$airhost" ] || { echo "ffmpeg_peer.sh: $airhost is not a program" >&2; exit 1; }
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ffmpeg_peer.XXXXXX")
trap 'rm -rf "$work"' EXIT
noise="$work/noise.f32"
# Two independent pink noises, -10 dBFS peak-ish, as raw 48 kHz stereo floats.
ffmpeg -v error -f lavfi -i "anoisesrc=color=pink:r=48000:a=0.3:s=1:d=$seconds" \
  -f lavfi -i "anoisesrc=color=pink:r=48000:a=0.3:s=2:d=$seconds" \
  -filter_complex "[0:a][1:a]amerge=inputs=2" -f f32le -ac 2 -ar 48000 "$noise"

chain="acrossover=split=150 500 1800 6000:order=4th[b0][b1][b2][b3][b4];"
for b in 0 1 2 3 4; do
  chain+="[b$b]acompressor=threshold=0.1:ratio=4:attack=5:release=100:makeup=2[c$b];"
done
chain+="[c0][c1][c2][c3][c4]amix=inputs=5:normalize=0,alimiter=limit=0.9:attack=2:release=50,"
chain+="aresample=192000,alimiter=limit=0.95:attack=1:release=20"

peer() {
  "${pin[@]}" ffmpeg -v error -nostdin -threads 1 -filter_threads 1 -filter_complex_threads 1 \
    -f f32le -ar 48000 -ac 2 -i "$noise" -filter_complex "$chain" -f f32le -y /dev/null
}
ours() {
  "${pin[@]}" "$airhost" -r -d "$seconds" -D "$work/store" <"$noise" >/dev/null 2>"$work/airhost.log" ||
    { tail -5 "$work/airhost.log" >&2; return 1; }
}
# The storage directory of the next airhost run: empty, or a copy of the one
# its first start made.
new_store() {
  rm -rf "$work/store"
  if ((fresh)); then mkdir -p "$work/store"; else cp -a "$work/first" "$work/store"; fi
}
if [ -n "$airhost" ] && ((!fresh)); then
  mkdir -p "$work/first"
  "$airhost" -r -d 1 -D "$work/first" <"$noise" >/dev/null 2>"$work/airhost.log" ||
    { tail -5 "$work/airhost.log" >&2; exit 1; }
fi
# Wall seconds of one run of the function named; a failed run ends the script.
timed() {
  local start end
  start=$(date +%s.%N)
  "$1" || { echo "ffmpeg_peer.sh: the $1 run failed" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/peer.times"
: >"$work/ours.times"
for ((i = 1; i <= runs; ++i)); do
  t=$(timed peer)
  echo "$t" >>"$work/peer.times"
  line="run $i: ffmpeg ${t} s"
  if [ -n "$airhost" ]; then
    new_store
    t=$(timed ours)
    echo "$t" >>"$work/ours.times"
    line+="  airhost ${t} s"
  fi
  echo "$line"
done
p=$(median <"$work/peer.times")
echo "median of $runs: ffmpeg $p s for $seconds s of audio ($(awk -v p="$p" -v s="$seconds" 'BEGIN { printf "%.1f", s / p }')x real time)"
if [ -n "$airhost" ]; then
  a=$(median <"$work/ours.times")
  awk -v a="$a" -v p="$p" -v s="$seconds" \
    'BEGIN { printf "median of runs: airhost %s s (%.1fx real time); airhost / ffmpeg %.2f\n", a, s / a, a / p }'
fi
