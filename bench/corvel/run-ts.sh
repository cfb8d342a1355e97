#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Corvel's transport streams beside `ffmpeg -c copy -f mpegts`, whole processes alternating
# (bench/alternate.sh), warm page cache, the streams written to /dev/shm when it can be
# written: an MPEG-2 video (720x576, noisy pictures near 8 Mbit/s) and MPEG-1 Layer II pair of
# SECONDS (60 by default) multiplexed with every transport preset (plain MPEG-2 transport,
# DVB, ATSC, HDV HD1, HDV HD2). Corvel pads to a constant rate, so ffmpeg is given the rate of
# Corvel's stream (-muxrate from its size) and writes a stream of the same size; the sizes are
# printed beside the times. Target: Corvel at most 0.8 times ffmpeg's time on every preset.
# Measured on 8 cores shared with other builds (load average 14-20), 60 s, 3 and 5 runs: before
# the file reader refilled its buffer in one read, Corvel took 0.55-0.92 s, 0.72-1.07 times
# ffmpeg (0.67-1.06 s); since, 0.18-0.48 s, 0.21-0.45 times ffmpeg, every stream the same bytes.
#
#   bench/corvel/run-ts.sh [SECONDS]     RUNS=5 the number of timed runs of each
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLION_BUILD_BENCH=ON \
  -DQUILLION_BUILD_TESTS=OFF -DQUILLION_BUILD_GUI=OFF -DQUILLION_UNITY=OFF >/dev/null
cmake --build "$build" --target corvel_bench -j "${JOBS:-4}" >/dev/null
bench=$build/bench/corvel/corvel_bench
seconds=${1:-60}
runs=${RUNS:-5}
. "$top/bench/alternate.sh"
requireTools ffmpeg ffprobe /usr/bin/time
work=$(mktemp -d /tmp/quillion-tsbench-XXXXXX)
out=$(mktemp -d /dev/shm/quillion-tsbench-XXXXXX 2>/dev/null || mktemp -d "$work/out-XXXXXX")
trap 'rm -rf "$work" "$out"' EXIT
export LC_ALL=C.UTF-8 TZ=UTC

ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i "testsrc=size=720x576:rate=25:duration=$seconds,noise=alls=12:allf=t" \
  -c:v mpeg2video -b:v 8000k -maxrate 8000k -bufsize 1835008 -g 12 -bf 2 -f mpeg2video \
  "$work/v.m2v"
ff -f lavfi -i "sine=f=440:sample_rate=48000:d=$seconds" -c:a mp2 -b:a 192k -f mp2 "$work/a.mp2"
echo "inputs: $(stat -c %s "$work/v.m2v") bytes of video, $(stat -c %s "$work/a.mp2") of audio," \
  "$seconds s; streams to $out; $runs runs each"
echo "columns: median wall seconds, median processor seconds, peak MB, Corvel's wall and" \
  "processor time over the row's"

for preset in 5:plain 8:DVB 11:ATSC 18:HD1 19:HD2; do
  number=${preset%%:*}
  name=${preset#*:}
  "$bench" "$number" "$out/corvel.ts" "$work/v.m2v" 8000000 "$work/a.mp2" >/dev/null
  bytes=$(stat -c %s "$out/corvel.ts")
  rate=$((bytes * 8 / seconds))
  ff -fflags +genpts -i "$work/v.m2v" -i "$work/a.mp2" -c copy -f mpegts -muxrate "$rate" \
    "$out/ffmpeg.ts"
  echo
  echo "== $name (preset $number): Corvel $bytes bytes, ffmpeg at $rate bit/s" \
    "$(stat -c %s "$out/ffmpeg.ts") bytes"
  alternate "corvel $name" "exec $bench $number $out/corvel.ts $work/v.m2v 8000000 $work/a.mp2" \
    "ffmpeg -muxrate $rate" "exec ffmpeg -nostdin -v error -y -fflags +genpts -i $work/v.m2v \
-i $work/a.mp2 -c copy -f mpegts -muxrate $rate $out/ffmpeg.ts"
done
