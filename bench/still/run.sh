#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A one-second PAL menu still of a detailed picture (ffmpeg's mandelbrot, or testsrc2 with
# PICTURE=testsrc2) through the application's still path (still_bench: Jentle's encoder into
# Corvel's multiplexer) as a Video CD still at 352x288 and 704x576 and a Super Video CD still
# at 480x576 and 704x576, beside ffmpeg's mpeg1video / mpeg2video at the same rate and size
# (1150 kbit/s constant; 2000 kbit/s, at most 2600) muxed by its vcd / svcd muxer. For each:
# the PSNR of every one of the 25 pictures against the source (ffmpeg's psnr filter, both in
# 4:2:0, the still scaled to the source's size should it be coded at another), the sectors of
# 2324 bytes it takes against the 150 a still may, and the time of the whole process, the
# commands alternating (bench/alternate.sh). Target: every picture within
# half a dB of the first, the first near ffmpeg's, within the 150 sectors. Figures before and
# after repeats were coded as skipped pictures: results.md.
#
#   bench/still/run.sh [BUILD_DIR]  (configured with -DQUILLION_BUILD_BENCH=ON -DQUILLION_UNITY=OFF)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
bench=$build/bench/still/still_bench
runs=${RUNS:-5}
picture=${PICTURE:-mandelbrot}
[ -x "$bench" ] || { echo "build $bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
. "$top/bench/alternate.sh"
requireTools ffmpeg /usr/bin/time
work=$(mktemp -d /tmp/quillion-still-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 TZ=UTC

# Per picture PSNR of $1 against the raw picture $2 of size $3, one decimal each.
psnrs() {
  (cd "$work" && ffmpeg -v error -f rawvideo -pix_fmt bgra -s "$3" -i "$2" -i "$1" \
    -filter_complex "[0:v]format=yuv420p[s];[1:v]scale=s=$3,format=yuv420p[d];[d][s]psnr=stats_file=psnr.txt" \
    -f null -)
  sed -n 's/.*psnr_avg:\([^ ]*\).*/\1/p' "$work/psnr.txt" |
    awk '{ v = ($1 == "inf") ? 99 : $1; printf "%s%.1f", (NR > 1 ? " " : ""), v } END { print "" }'
}
sectors() { echo $((($(stat -c %s "$1") + 2323) / 2324)); }

for still in vcd:352x288 vcd:704x576 svcd:480x576 svcd:704x576; do
  kind=${still%%:*} size=${still#*:}
  source=$work/$picture-$size.bgra
  ffmpeg -v error -y -f lavfi -i "$picture=s=$size" -frames:v 1 -pix_fmt bgra -f rawvideo "$source"
  ours="exec $bench $kind ${size%x*} ${size#*x} $source $work/ours.mpg"
  if [ "$kind" = vcd ]; then
    rate="-c:v mpeg1video -b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 -f vcd"
  else
    rate="-c:v mpeg2video -b:v 2000k -maxrate 2600k -bufsize 1835008 -f svcd"
  fi
  theirs="exec ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s $size -r 25 -stream_loop 24 \
-i $source -pix_fmt yuv420p $rate $work/ffmpeg.mpg"
  sh -c "$ours" >/dev/null && sh -c "$theirs"
  echo
  echo "== $kind still, $picture $size"
  echo "ours:   $(sectors "$work/ours.mpg")/150 sectors, dB $(psnrs "$work/ours.mpg" "$source" "$size")"
  echo "ffmpeg: $(sectors "$work/ffmpeg.mpg")/150 sectors, dB $(psnrs "$work/ffmpeg.mpg" "$source" "$size")"
  alternate ours "$ours" ffmpeg "$theirs"
done
