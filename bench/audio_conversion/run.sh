#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A 5-minute FLAC track converted to WAV and to AIFF by the audio file converter, beside
# `ffmpeg -i in.flac out.wav` (and out.aiff), each timed as a whole process, the two
# alternating (bench/alternate.sh), warm page cache, outputs on the same folder.
# Target: the converter no slower than ffmpeg.
#
#   bench/audio_conversion/run.sh [BUILD_DIR]  (configured with -DQUILLION_BUILD_BENCH=ON -DQUILLION_UNITY=OFF)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
bench=$build/bench/audio_conversion/audio_conversion_bench
[ -x "$bench" ] || { echo "build $bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
for tool in ffmpeg sox /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
. "$top/bench/alternate.sh"
work=$(mktemp -d /tmp/quillion-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
export LC_ALL=C.UTF-8 TZ=UTC

echo "generating a 5-minute FLAC track in $work"
sox -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 300 pinknoise vol 0.5
ffmpeg -v error -y -i "$work/src.wav" -c:a flac "$work/five.flac"
cat "$work/five.flac" >/dev/null

for ext in wav aif; do
  ff_ext=$ext
  [ "$ext" = aif ] && ff_ext=aiff
  echo
  echo "== five.flac to .$ext"
  alternate ours "exec $bench $work/five.flac $work/ours.$ext" \
    ffmpeg "exec ffmpeg -v error -y -i $work/five.flac $work/ffmpeg.$ff_ext"
done
