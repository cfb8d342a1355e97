#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Brindle audio benchmark and its frameworks (Release), makes a 60-second program
# stream with video and Layer II audio, and times an index-mode open with audio beside
# `ffprobe -count_packets` on the audio, and 1,000 random sample seeks. Target: the open no
# slower than ffprobe.
#   bench/brindle_audio/run-bench.sh [file ...]
set -euo pipefail
. "$(dirname "$0")/../brindle_build.sh"
buildBrindleBench brindle_audio_bench
if [[ $# -eq 0 ]]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi \
    -i anoisesrc=c=pink:seed=7:r=44100:a=0.3 -t 60 -ac 2 -c:v mpeg1video -b:v 1150k -c:a mp2 \
    -b:a 224k -f vcd "$scratch/in.mpg"
  set -- "$scratch/in.mpg"
fi
QUILLION_FRAMEWORK_PATH="$build/lib/quillion/frameworks" \
  "$build/bench/brindle_audio/brindle_audio_bench" "$@"
