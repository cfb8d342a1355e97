#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Decoding of 5-minute files into CD blocks by our audio file reader beside
# `ffmpeg -f s16le -ac 2 -ar 44100` of the same files to /dev/null, each timed as a whole
# process, the two alternating (bench/alternate.sh), warm page cache: MP3 at a constant bit
# rate with its Info header, with a VBR Xing header, and with no header, MP3 at 48 kHz,
# FLAC, WAV and AIFF. Target: MP3 in at most 0.7 of ffmpeg's time, the rest no slower.
#
#   bench/audio_reader/run.sh [BUILD_DIR]  (configured with -DQUILLION_BUILD_BENCH=ON -DQUILLION_UNITY=OFF)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
bench=$build/bench/audio_reader/audio_reader_bench
runs=${RUNS:-5}
[ -x "$bench" ] || { echo "build $bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
for tool in ffmpeg sox /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
. "$top/bench/alternate.sh"
work=$(mktemp -d /tmp/quillion-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 TZ=UTC

echo "generating 5-minute files in $work"
src=$work/src.wav
sox -n -r 44100 -c 2 -b 16 "$src" synth 300 pinknoise vol 0.5
encode() { ffmpeg -v error -y -i "$src" "$@"; }
encode -c:a libmp3lame -b:a 192k "$work/cbr.mp3"
encode -c:a libmp3lame -q:a 2 "$work/vbr_xing.mp3"
encode -c:a libmp3lame -b:a 192k -write_xing 0 "$work/no_header.mp3"
encode -ar 48000 -c:a libmp3lame -b:a 192k "$work/cbr48k.mp3"
encode -c:a flac "$work/five.flac"
cp "$src" "$work/five.wav"
sox "$src" "$work/five.aiff"

for name in cbr.mp3 vbr_xing.mp3 no_header.mp3 cbr48k.mp3 five.flac five.wav five.aiff; do
  file=$work/$name
  cat "$file" >/dev/null
  echo
  echo "== $name: $(RUNS=1 "$bench" "$file" | cut -f3)"
  alternate ours "RUNS=1 exec $bench $file" \
    ffmpeg "exec ffmpeg -v error -y -i $file -f s16le -ac 2 -ar 44100 /dev/null"
done
