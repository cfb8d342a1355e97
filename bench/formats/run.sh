#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every data disc format code beside its peer, on the generated trees (few: 2,000 files,
# small: 20,000, many: 200,000, large: 1.5 GB in six files): wall seconds as the median of
# RUNS runs taken in turn with the peer's (ours, peer, ours, peer ...: a machine whose speed
# drifts moves both alike) and the ratio ours/peer of those medians; on the large tree also
# cat of its files into one file, in the same turns (the cost of moving the bytes at all).
# Then memory per file: the growth of peak resident memory from the 2,000-file tree to the
# 200,000-file tree (to the 20,000-file one for plain HFS, which numbers fewer files),
# divided by the files between them. Targets: every ratio at most 0.6 on small and large;
# memory per file at most the peer's.
#
# Peers: genisoimage for every code (-J where the code has Joliet; -hfs for the HFS codes;
# -udf for the UDF codes, -udf -J for the DVD-Video one, whose bridge carries a full
# ISO9660/Joliet tree); for memory, the HFS Plus codes are set beside
# `xorriso -as mkisofs -hfsplus`, as Debian has no other HFS Plus creator.
# Images go to a temporary folder in /dev/shm when it has room; warm page cache.
#
#   bench/formats/run.sh [BUILD_DIR]   (configured with -DQUILLION_BUILD_BENCH=ON -DQUILLION_UNITY=OFF
#                                       -DCMAKE_BUILD_TYPE=Release)
#   CODES="512 16" TREES="few many" RUNS=7 bench/formats/run.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
bench=$build/bench/formats/format_bench
runs=${RUNS:-5}
codes=${CODES:-1 2 16 32 64 256 257 258 512 513 514}
export TREES=${TREES:-few small many large}
[ -x "$bench" ] || { echo "build $bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
for tool in genisoimage xorriso /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done

. "$top/bench/trees.sh"

# The peer's command line for a code: peer CODE SOURCE OUTPUT.
peer() {
  case $1 in
    256) echo "genisoimage -quiet -o $3 $2" ;;
    512) echo "genisoimage -quiet -J -o $3 $2" ;;
    1 | 2 | 257 | 258) echo "genisoimage -quiet -hfs -o $3 $2" ;;
    513 | 514) echo "genisoimage -quiet -hfs -J -o $3 $2" ;;
    16 | 32) echo "genisoimage -quiet -udf -o $3 $2" ;;
    64) echo "genisoimage -quiet -udf -J -o $3 $2" ;;
    *) echo "no peer for $1" >&2; exit 1 ;;
  esac
}
memoryPeer() {
  case $1 in
    2 | 258 | 514) echo "xorriso -as mkisofs -quiet -hfsplus -o $3 $2" ;;
    *) peer "$@" ;;
  esac
}

# Plain HFS numbers at most 65,535 files: its codes refuse the 200,000-file tree.
takes() {
  case $1:$2 in
    1:many | 257:many | 513:many) return 1 ;;
    *) return 0 ;;
  esac
}

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }

# Alternating runs: prints "ours peer floor" medians in seconds. On the large tree each turn
# also copies the files into one file with cat: what moving the bytes costs at all, which a
# producer that reads them into its buffer and has them written out cannot beat, whatever
# the peer takes; elsewhere floor is "-". The commands take the places of a turn in
# rotation: on these machines the first command of a turn runs a fifth slower on the large
# tree, whichever command it is.
alternate() {
  local code=$1 src=$2 tree=$3 ours=() theirs=() floor=() t0 t1 turn place step took
  # shellcheck disable=SC2207 # the peer's words
  local cmd=($(peer "$code" "$src" "$images/peer.img"))
  local steps=(ours peer)
  [ "$tree" = large ] && steps+=(floor)
  for turn in $(seq 0 $((runs - 1))); do
    for place in "${!steps[@]}"; do
      step=${steps[$(((place + turn) % ${#steps[@]}))]}
      t0=$(now)
      case $step in
        ours) "$bench" "$code" "$src" "$images/ours.img" >/dev/null 2>&1 ;;
        peer) "${cmd[@]}" >/dev/null 2>&1 ;;
        floor) cat "$src"/* >"$images/cat.img" ;;
      esac
      t1=$(now)
      took=$(awk "BEGIN { print $t1 - $t0 }")
      case $step in
        ours) ours+=("$took") ;;
        peer) theirs+=("$took") ;;
        floor) floor+=("$took") ;;
      esac
    done
  done
  local f=-
  [ ${#floor[@]} -eq 0 ] || f=$(printf "%s\n" "${floor[@]}" | median)
  echo "$(printf "%s\n" "${ours[@]}" | median) $(printf "%s\n" "${theirs[@]}" | median) $f"
}

peakOf() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }

for tree in $TREES; do
  src=$work/$tree
  echo
  echo "== $tree: $(find "$src" -type f | wc -l) files, $(du -sb "$src" | cut -f1) bytes"
  for code in $codes; do
    if ! takes "$code" "$tree"; then
      printf "code %-4s refused: more files than the format numbers\n" "$code"
      continue
    fi
    # Warm for each code: these machines reclaim page cache in the background, and a tree
    # read cold from disc in one code's turns and warm in another's would compare nothing.
    catfiles "$src"
    read -r ours theirs floor < <(alternate "$code" "$src" "$tree")
    printf "code %-4s ours %7ss   %-40s %7ss   ours/peer %s" "$code" "$ours" \
      "$(peer "$code" SRC OUT | cut -d' ' -f1-3)" "$theirs" "$(ratio "$ours" "$theirs")"
    [ "$floor" = - ] || printf "   cat %7ss   ours/cat %s" "$floor" "$(ratio "$ours" "$floor")"
    echo
  done
  rm -f "$images/ours.img" "$images/peer.img" "$images/cat.img"
done

case " $TREES " in *" few "*) ;; *) exit 0 ;; esac
# The tree a code's memory per file is measured up to: the largest it takes of those made.
upperTree() {
  local tree
  for tree in many small; do
    [[ " $TREES " == *" $tree "* ]] && takes "$1" "$tree" && { echo "$tree"; return 0; }
  done
  return 1
}
echo
echo "== memory per file: (peak on the larger tree - peak on few) / the files between them"
for code in $codes; do
  upper=$(upperTree "$code") || true
  [ -n "$upper" ] || continue
  files=$(($(find "$work/$upper" -type f | wc -l) - $(find "$work/few" -type f | wc -l)))
  ours0=$(peakOf "$bench" "$code" "$work/few" /dev/null)
  ours1=$(peakOf "$bench" "$code" "$work/$upper" /dev/null)
  # shellcheck disable=SC2046 # the peer's words
  peer0=$(peakOf $(memoryPeer "$code" "$work/few" "$images/peer.img"))
  # shellcheck disable=SC2046
  peer1=$(peakOf $(memoryPeer "$code" "$work/$upper" "$images/peer.img"))
  printf "code %-4s %-5s ours %5s bytes   %-36s %5s bytes\n" "$code" "$upper" \
    $(((ours1 - ours0) * 1024 / files)) "$(memoryPeer "$code" SRC OUT | cut -d' ' -f1-4)" \
    $(((peer1 - peer0) * 1024 / files))
  rm -f "$images/peer.img"
done
