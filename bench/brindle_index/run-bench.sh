#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the index benchmark and its frameworks (Release), makes a 60-second 720x576 MPEG-2
# program stream with MPEG-1 Layer II audio, and times its index-mode scan beside reopening it
# from the index files that scan saves and from the session cache. Target: each reopen at least
# ten times faster than the scan.
#   bench/brindle_index/run-bench.sh [file ...]
set -euo pipefail
. "$(dirname "$0")/../brindle_build.sh"
buildBrindleBench brindle_index_bench
if [[ $# -eq 0 ]]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -target pal-dvd -c:a mp2 -b:a 192k \
    "$scratch/in.vob"
  set -- "$scratch/in.vob"
fi
QUILLION_FRAMEWORK_PATH="$build/lib/quillion/frameworks" "$build/bench/brindle_index/brindle_index_bench" "$@"
