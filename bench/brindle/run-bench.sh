#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Brindle benchmark and its frameworks (Release), makes a 60-second 720x576 MPEG-2
# program stream, and times an index-mode open and a read of every coded picture beside
# `ffprobe -count_packets`, and a thumbnail of the middle frame beside
# `ffmpeg -ss T -frames:v 1`. Target: no slower than either. The stream carries no audio: the
# audio sample counters are not part of this.
#   bench/brindle/run-bench.sh [file ...]
set -euo pipefail
. "$(dirname "$0")/../brindle_build.sh"
buildBrindleBench brindle_bench
if [[ $# -eq 0 ]]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 60 -target pal-dvd -an \
    "$scratch/in.vob"
  set -- "$scratch/in.vob"
fi
QUILLION_FRAMEWORK_PATH="$build/lib/quillion/frameworks" "$build/bench/brindle/brindle_bench" "$@"
