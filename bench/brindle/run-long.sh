#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Brindle on a program stream of minutes, whole processes alternating (bench/alternate.sh),
# warm page cache: SECONDS (300 by default) of noisy 720x576 MPEG-2 pictures near 0.8 MB a
# second with MPEG-1 Layer II audio, and a 60-second cut of it (`ffmpeg -ss 120 -t 60
# -c copy -f vob`, a DVD program stream: the movie scanner finds no packs in the MPEG-1 system
# stream ffmpeg writes by default). Short streams hide the cost of visiting every byte; these
# do not.
# - the index-mode open beside `ffprobe -count_packets` (target: at most 1.5 times its time);
# - the index files of an index-mode scan, saved, beside the movie scanner's full scan of the
#   same file (target: at most twice its time);
# - a thumbnail (quick open, seek to the middle frame, BGRA) of the stream and of the cut
#   beside `ffmpeg -ss T -frames:v 1`.
#
# Measured on 8 cores shared with other builds (load average near 19), 300 s (238 MB), 3 runs,
# before the start-code search went over whole chunks and since:
# - index-mode open 2.40 s, 2.58 times ffprobe (0.93 s); since 0.48 s, 0.52 times; the cut
#   (written as ffmpeg's MPEG-1 system stream) 0.62 s, 1.27 times ffprobe; since 0.19 s, 0.39;
# - index files saved 2.62 s, 26 times the scanner (0.10 s); since 0.45 s, 4.5 times: most of it
#   is the process loading the decoder plug-in and libavcodec's libraries (0.3 s for a 2 MB
#   stream). The scan alone, timed in the process by brindle_index_bench: 2.02 s before,
#   0.089 s since, 1.75 times the scanner's 0.051 s;
# - thumbnail 0.43 s, 0.38 times ffmpeg; the cut 0.31-0.49 s, 0.30-0.45 times, as before: its
#   quick open counts the frames from the time stamps, without a scan of every picture.
# The frame counts, sample counts and index files are the same bytes before and since.
#
#   bench/brindle/run-long.sh [SECONDS]     RUNS=5 the number of timed runs of each
set -euo pipefail
. "$(dirname "$0")/../brindle_build.sh"
buildBrindleBench brindle_bench
cmake --build "$build" --target brindle_index_bench mpeg_scanner_bench -j "${JOBS:-4}" >/dev/null
seconds=${1:-300}
runs=${RUNS:-5}
. "$top/bench/alternate.sh"
requireTools ffmpeg ffprobe /usr/bin/time
export LC_ALL=C.UTF-8 TZ=UTC QUILLION_FRAMEWORK_PATH="$build/lib/quillion/frameworks"
brindle=$build/bench/brindle/brindle_bench
indexes=$build/bench/brindle_index/brindle_index_bench
scanner=$build/bench/mpeg_scanner/mpeg_scanner_bench

long=$scratch/long.mpg
cut=$scratch/cut.vob
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=720x576:rate=25:duration=$seconds,noise=alls=12:allf=t" \
  -f lavfi -i "sine=r=48000:d=$seconds" -target pal-dvd -c:a mp2 -b:a 224k "$long"
ffmpeg -nostdin -v error -y -ss 120 -i "$long" -t 60 -c copy -f vob "$cut"
echo "columns: median wall seconds, median processor seconds, peak MB, the first row's wall and"
echo "processor time over the row's; $runs runs each"

for file in "$long" "$cut"; do
  cat "$file" >/dev/null  # warm the page cache
  echo
  echo "== $(basename "$file"): $(stat -c %s "$file") bytes; $("$brindle" --once index "$file")"
  alternate "index-mode open" "exec $brindle --once index $file" \
    "ffprobe -count_packets" "exec ffprobe -v error -select_streams v:0 -count_packets \
-show_entries stream=nb_read_packets -of csv=p=0 $file"
  alternate "index files saved" "exec $indexes --save $file" \
    "movie scanner" "RUNS=1 exec $scanner $file"
  middle=$("$brindle" --once thumbnail "$file" |
    awk '{ for (i = 1; i <= NF; ++i) if ($i == "frames") { printf "%.3f", int($(i - 1) / 2) / $(i + 2) } }')
  alternate "thumbnail" "exec $brindle --once thumbnail $file" \
    "ffmpeg -ss $middle" "exec ffmpeg -nostdin -v error -ss $middle -i $file -frames:v 1 \
-pix_fmt bgra -f rawvideo -y /dev/null"
done
