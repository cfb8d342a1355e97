#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The burn route's wait before its first write and its whole time, for several builds side by
# side (a commit before a change, the change), on trees of 20,000 and 200,000 small files:
# the look at every file before the first write and the proof that each file read stayed as
# it was are paid once per file, and on such trees they, not the bytes, are most of the
# cost. Each build's burn_bench writes the tree's image RUNS times (default 9), the builds in
# turn (A B C A B C ..., after one round not counted), so that a drift of the machine's speed
# falls on all alike; the script prints for each build the medians of: the time from
# BP_Burn's call to the first block written ("first write"), BP_Burn's call to the end of
# the run ("burn"), and the process's own wall and CPU time, then each build's medians over
# the first build's.
#
#   bench/burn/run-start-bench.sh NAME=BUILD_DIR [NAME=BUILD_DIR ...]
# Each BUILD_DIR configured with -DCMAKE_BUILD_TYPE=Release -DQUILLION_BUILD_BENCH=ON, target
# burn_bench built (another commit's build: make a worktree of it and build there; the
# benchmark must print "first write", so copy this one's burn_bench.cpp there first).
# TREES names the trees of bench/support/make_trees.py (default: small many); TREE_DIR holds
# them already made (made and deleted here otherwise). IMAGES is where the images go
# (default /dev/shm: a disc's sync would add its own spread to the figures); PIN and LOAD as
# bench/load.sh sets them.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${RUNS:-9}
trees=${TREES:-small many}
[ $# -ge 1 ] || { sed -n '14,21p' "$0"; exit 2; }
names=()
benches=()
for arg in "$@"; do
  names+=("${arg%%=*}")
  benches+=("${arg#*=}/bench/burn/burn_bench")
  [ -x "${benches[-1]}" ] || { echo "build ${benches[-1]} first"; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing"; exit 1; }
export LC_ALL=C.UTF-8 TZ=UTC
. "$top/bench/load.sh"

work=$(mktemp -d /tmp/quillion-start-bench-XXXXXX)
images=$(mktemp -d "${IMAGES:-/dev/shm}/quillion-start-images-XXXXXX")
trap 'loadStop; rm -rf "$work" "$images"' EXIT
treeDir=${TREE_DIR:-}
if [ -z "$treeDir" ]; then
  treeDir=$work/trees
  # shellcheck disable=SC2086 # a list of names
  python3 "$top/bench/support/make_trees.py" "$treeDir" $trees
fi

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }

loadStart
for tree in $trees; do
  root=$treeDir/$tree
  files=$(find "$root" -type f | wc -l)
  find "$root" -type f -print0 | xargs -0 cat >/dev/null  # warm the page cache
  rm -f "$work"/figures.*
  for round in $(seq 0 "$runs"); do
    for i in "${!benches[@]}"; do
      rm -f "$images/q.iso"
      pinned /usr/bin/time -f "%e %U %S" -o "$work/took" "${benches[$i]}" "$root" "$images/q.iso" \
        >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
      [ "$round" -eq 0 ] && continue
      first=$(sed -n 's/^first write \([0-9.]*\) s.*/\1/p' "$work/out")
      burn=$(sed -n 's/.* burn \([0-9.]*\) s (of which.*/\1/p' "$work/out")
      [ -n "$first" ] || { echo "${names[$i]}: its burn_bench prints no first write"; exit 1; }
      echo "$first $burn $(awk '{ print $1, $2 + $3 }' "$work/took")" >>"$work/figures.$i"
    done
  done
  echo
  echo "== $tree: $files files; medians of $runs runs each, in turn"
  printf '%-12s %12s %10s %10s %10s   %s\n' build "first write" burn wall cpu "over ${names[0]} (first, burn, wall, cpu)"
  base=()
  for i in "${!benches[@]}"; do
    row=()
    for col in 1 2 3 4; do row+=("$(cut -d' ' -f$col "$work/figures.$i" | median)"); done
    [ "$i" -eq 0 ] && base=("${row[@]}")
    ratios=""
    for col in 0 1 2 3; do
      ratios+=" $(awk "BEGIN { printf \"%.2f\", ${row[$col]} / ${base[$col]} }")"
    done
    printf '%-12s %10s s %8s s %8s s %8s s  %s\n' "${names[$i]}" "${row[@]}" "$ratios"
  done
done
