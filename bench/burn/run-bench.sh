#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The burn route (a Joliet layout through the flat burn API to the ISO image writer) on three
# generated trees, beside `genisoimage -J` followed by `sync`: 20,000 small files (the
# producer benchmarks' tree), 20,000 files of 1-64 KiB (their real tree, 665 MB) and 1.5 GB
# in 40 files. The image writer syncs its file before
# it reports success, hence the sync after genisoimage; so the images go to a disc file
# system, a folder beside the build (IMAGES=<folder> for another), never to tmpfs, where a
# sync costs nothing. The two commands run in turn, RUNS times each (default 7), on a warm
# page cache; the script prints the median wall and CPU time (user + system) and peak memory
# of each, the ratios of the medians, and the benchmark's own split of its time and memory.
# PIN and LOAD set the conditions (bench/load.sh): LOAD=busy for a machine whose cores are
# busy. TREES names the trees (default: small real large). Target: a wall ratio of at most
# 0.8 on real and large, quiet and with LOAD=busy. Trees live in a temporary folder under
# /tmp; everything made is deleted at the end. Figures before and after: results.md.
#
#   bench/burn/run-bench.sh [BUILD_DIR]
# BUILD_DIR (default build-bench) configured with -DCMAKE_BUILD_TYPE=Release
# -DQUILLION_BUILD_BENCH=ON -DQUILLION_UNITY=OFF, target burn_bench built.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
bench=$build/bench/burn/burn_bench
runs=${RUNS:-7}
[ -x "$bench" ] || { echo "build $bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
for tool in genisoimage /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
export LC_ALL=C.UTF-8 TZ=UTC
trees=${TREES:-small real large}
. "$top/bench/load.sh"

work=$(mktemp -d /tmp/quillion-burn-bench-XXXXXX)
images=$(mktemp -d "${IMAGES:-$build}/burn-bench-images-XXXXXX")
trap 'loadStop; rm -rf "$work" "$images"' EXIT
fs=$(df --output=fstype "$images" | tail -1)
echo "images in $images ($fs)"
[ "$fs" = tmpfs ] && echo "warning: on tmpfs the sync after genisoimage costs nothing"

echo "generating trees in $work"
# shellcheck disable=SC2086 # a list of names
python3 "$top/bench/support/make_trees.py" "$work" $(echo " $trees " | sed 's/ large / /')
[[ " $trees " == *" large "* ]] && python3 - "$work/large" <<'PY'
import os, random, sys
root = sys.argv[1]
os.makedirs(root)
chunk = random.Random(11).randbytes(1 << 20)
for i in range(40):  # 40 files of 36 MiB: 1.51 GB
    with open(os.path.join(root, "part%02d.bin" % i), "wb") as out:
        for k in range(36):
            out.write(chunk[k:] + chunk[:k])
PY
sync

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }

# timed FILE CMD...: appends "wall_seconds peak_kb cpu_seconds" of one run of CMD to FILE.
timed() {
  local out=$1
  shift
  pinned /usr/bin/time -f "%e %M %U %S" -o "$work/took" "$@" >"$work/last.out" 2>&1
  awk '{ print $1, $2, $3 + $4 }' "$work/took" >>"$out"
}

loadStart
for name in $trees; do
  tree=$work/$name
  files=$(find "$tree" -type f | wc -l)
  bytes=$(du -sb "$tree" | cut -f1)
  find "$tree" -type f -print0 | xargs -0 cat >/dev/null  # warm the page cache
  rm -f "$work/ours" "$work/theirs"
  # One round of each first, not counted: caches, file system metadata.
  "$bench" "$tree" "$images/q.iso" >/dev/null
  genisoimage -quiet -J -o "$images/g.iso" "$tree" && sync
  for _ in $(seq "$runs"); do
    # Each writes a new image with nothing else waiting for the disc: the file system frees
    # (and here may discard) a deleted image's blocks at the next sync, which would
    # otherwise fall on whichever command runs next.
    rm -f "$images/q.iso" && sync
    timed "$work/ours" "$bench" "$tree" "$images/q.iso"
    cp "$work/last.out" "$work/ours.out"
    rm -f "$images/g.iso" && sync
    # shellcheck disable=SC2016 # expanded by the inner shell
    timed "$work/theirs" sh -c 'genisoimage -quiet -J -o "$1" "$2" && sync' sh "$images/g.iso" "$tree"
  done
  ours=$(cut -d' ' -f1 "$work/ours" | median)
  theirs=$(cut -d' ' -f1 "$work/theirs" | median)
  ours_cpu=$(cut -d' ' -f3 "$work/ours" | median)
  theirs_cpu=$(cut -d' ' -f3 "$work/theirs" | median)
  ours_mb=$(cut -d' ' -f2 "$work/ours" | median | awk '{ printf "%.1f", $1 / 1024 }')
  theirs_mb=$(cut -d' ' -f2 "$work/theirs" | median | awk '{ printf "%.1f", $1 / 1024 }')
  echo
  echo "== $name: $files files, $bytes bytes; median of $runs runs each, in turn"
  echo "burn route to an ISO image     ${ours} s (cpu ${ours_cpu} s)   peak ${ours_mb} MB"
  echo "genisoimage -J, then sync      ${theirs} s (cpu ${theirs_cpu} s)   peak ${theirs_mb} MB"
  echo "ratio burn route / (genisoimage + sync)   $(awk "BEGIN { printf \"%.2f\", $ours / $theirs }")" \
    "(cpu $(awk "BEGIN { printf \"%.2f\", $ours_cpu / $theirs_cpu }"))"
  echo "the last run's own account:"
  sed -n '2,$p' "$work/ours.out" | sed 's/^/   /'
done
