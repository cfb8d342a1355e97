#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Start-up of a program that only makes data images: our ISO9660 + Joliet producer over a
# folder of three small files, beside `genisoimage -J` and `xorriso -as mkisofs -J` of the
# same folder, each timed as a whole process, the commands alternating (bench/alternate.sh).
# With so little to do, the time is the start-up: loading the program and its libraries.
# Also prints the shared objects each program loads (ldd). Meaningful in unity and non-unity
# builds alike: media decoding is loaded on first use, never at start.
#
#   bench/startup/run.sh [BUILD_DIR]      (configured with -DQUILLION_BUILD_BENCH=ON)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
bench=$build/bench/iso9660/iso9660_bench
runs=${RUNS:-11}
[ -x "$bench" ] || { echo "build $bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
for tool in genisoimage xorriso ldd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
. "$top/bench/alternate.sh"
work=$(mktemp -d /tmp/quillion-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 TZ=UTC

mkdir -p "$work/tree"
echo "a data disc" >"$work/tree/readme.txt"
head -c 5000 /dev/zero >"$work/tree/zeros.bin"
date >"$work/tree/made.txt"

for program in "$bench" "$(command -v genisoimage)" "$(command -v xorriso)"; do
  echo "$(basename "$program"): $(ldd "$program" | wc -l) shared objects"
done
echo
alternate ours "exec $bench $work/tree $work/ours.iso" \
  genisoimage "exec genisoimage -quiet -J -o $work/g.iso $work/tree" \
  xorriso "exec xorriso -as mkisofs -quiet -J -o $work/x.iso $work/tree"
