#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Full scans by our movie scanner beside `cat` of the same file to /dev/null (page-cache
# read speed) and `ffprobe -v error -count_packets`, each timed as a whole process, the
# commands alternating (bench/alternate.sh), warm page cache: 60-s Video CD, Super Video CD
# and DVD streams, a 600-s Video CD stream, and a DVD stream of about 1.2 GB (BIG_SECONDS of
# noisy pictures, 1500 by default; 0 leaves it out). Target: no slower than ffprobe, and at
# most twice `cat` on the long streams.
#
#   bench/mpeg_scanner/run.sh [BUILD_DIR]  (configured with -DQUILLION_BUILD_BENCH=ON -DQUILLION_UNITY=OFF)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
bench=$build/bench/mpeg_scanner/mpeg_scanner_bench
runs=${RUNS:-5}
big=${BIG_SECONDS:-1500}
[ -x "$bench" ] || { echo "build $bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
for tool in ffmpeg ffprobe /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
. "$top/bench/alternate.sh"
work=$(mktemp -d /tmp/quillion-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 TZ=UTC

make() {  # name seconds size rate audio-rate target [extra]
  ffmpeg -v error -y -f lavfi -i "testsrc=size=$3:rate=$4:duration=$2${NOISE:-}" \
    -f lavfi -i "sine=r=$5:d=$2" -target "$6" "${@:7}" "$work/$1.mpg"
}
echo "generating streams in $work"
streams="vcd60 svcd60 dvd60 vcd600"
make vcd60 60 352x288 25 44100 pal-vcd
make svcd60 60 480x576 25 44100 pal-svcd
make dvd60 60 720x576 25 48000 pal-dvd -c:a mp2 -b:a 224k
make vcd600 600 352x288 25 44100 pal-vcd
if [ "$big" -gt 0 ]; then
  # Noise keeps the pictures near the DVD rate's ceiling: about 0.8 MB a second.
  NOISE=",noise=alls=12:allf=t" make dvdbig "$big" 720x576 25 48000 pal-dvd -c:a mp2 -b:a 224k
  streams="$streams dvdbig"
fi

for name in $streams; do
  file=$work/$name.mpg
  cat "$file" >/dev/null  # warm the page cache
  echo
  echo "== $name: $(stat -c %s "$file") bytes; $(RUNS=1 "$bench" "$file" | cut -f3,4)"
  alternate ours "RUNS=1 exec $bench $file" \
    cat "exec cat $file" \
    ffprobe "exec ffprobe -v error -count_packets -show_entries stream=nb_read_packets $file"
done
