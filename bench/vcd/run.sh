#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A 60-s PAL Video CD and Super Video CD stream, each made into a disc image without a menu by
# our burn route (vcd_bench: scan, preparation and burn to the native image writer) beside
# vcdimager (`vcdxgen -t vcd2|svcd` then `vcdxbuild`, a bin/cue pair), each timed as a whole
# process, the commands alternating (bench/alternate.sh), warm page cache. Target: no slower
# than vcdimager. The menu case (stills by ffmpeg, two per movie) is timed on its own.
#
#   bench/vcd/run.sh [BUILD_DIR]  (configured with -DQUILLION_BUILD_BENCH=ON -DQUILLION_UNITY=OFF)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
bench=$build/bench/vcd/vcd_bench
runs=${RUNS:-5}
[ -x "$bench" ] || { echo "build $bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
for tool in ffmpeg vcdxgen vcdxbuild /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
. "$top/bench/alternate.sh"
work=$(mktemp -d /tmp/quillion-vcd-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 TZ=UTC

echo "generating streams in $work"
ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=60 \
  -f lavfi -i sine=r=44100:d=60 -target pal-vcd "$work/vcd60.mpg"
ffmpeg -v error -y -f lavfi -i testsrc=size=480x576:rate=25:duration=60 \
  -f lavfi -i sine=r=44100:d=60 -target pal-svcd "$work/svcd60.mpg"

for kind in vcd svcd; do
  file=$work/${kind}60.mpg
  cat "$file" >/dev/null
  type=$([ "$kind" = vcd ] && echo vcd2 || echo svcd)
  echo
  echo "== $kind: $(stat -c %s "$file") bytes; $("$bench" "$kind" "$work/ours.wlt" "$file" | tail -1)"
  alternate ours "cd $work && exec $bench $kind ours.wlt $file" \
    vcdimager "cd $work && vcdxgen -t $type -o ref.xml $file && exec vcdxbuild -c ref.cue -b ref.bin ref.xml"
  echo "menu: $("$bench" "$kind" "$work/menu.wlt" menu "$file" | tail -1)"
done
