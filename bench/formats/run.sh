#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every data disc format code beside its peer, on the generated trees (few: 2,000 files,
# small: 20,000 of up to 6,000 bytes, real: 20,000 of 1-64 KiB as a tree of documents and
# sources has them, many: 200,000, large: 1.5 GB in six files) and on any folders named in
# FOLDERS (for example "/usr/share/doc /usr/include", as the machine has them): wall and CPU
# seconds (user + system) as the medians of RUNS runs taken in turn with the peer's (ours,
# peer, ours, peer ...: a machine whose speed drifts moves both alike) and the ratios
# ours/peer of those medians; on the large tree also cat of its files into one file, in the
# same turns (the cost of moving the bytes at all). PIN and LOAD set the conditions
# (bench/load.sh): LOAD=others for a machine whose other cores are busy, LOAD=busy for one
# whose cores the commands run on are busy too.
# Then memory per file: the growth of peak resident memory from the 2,000-file tree to the
# 200,000-file tree (to the 20,000-file one for plain HFS, which numbers fewer files),
# divided by the files between them. Targets: every wall ratio at most 0.6 on small, real
# and large, every CPU ratio at most 0.8 on real, each quiet and with LOAD=others; on large
# at most cat's time; memory per file at most the peer's.
#
# Peers: genisoimage for every code (-J where the code has Joliet; -hfs for the HFS codes;
# -udf for the UDF codes, -udf -J for the DVD-Video one, whose bridge carries a full
# ISO9660/Joliet tree); for memory, the HFS Plus codes are set beside
# `xorriso -as mkisofs -hfsplus`, as Debian has no other HFS Plus creator.
# Images go to a temporary folder in /dev/shm when it has room; warm page cache. Figures
# taken before and after the file data went straight into the blocks: results.md.
#
#   bench/formats/run.sh [BUILD_DIR]   (configured with -DQUILLION_BUILD_BENCH=ON -DQUILLION_UNITY=OFF
#                                       -DCMAKE_BUILD_TYPE=Release)
#   CODES="512 16" TREES="few many" RUNS=7 bench/formats/run.sh
#   TREES=real FOLDERS="/usr/share/doc /usr/include" LOAD=others bench/formats/run.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
bench=$build/bench/formats/format_bench
runs=${RUNS:-5}
codes=${CODES:-1 2 16 32 64 256 257 258 512 513 514}
export TREES=${TREES:-few small real many large}
[ -x "$bench" ] || { echo "build $bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
for tool in genisoimage xorriso /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done

. "$top/bench/trees.sh"
. "$top/bench/load.sh"
trap 'loadStop; rm -rf "$work" "$images"' EXIT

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

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }

# One timed run of a command, pinned as the conditions say: appends "wall cpu" in seconds
# to the file named first. Every command writes to a path that holds no file: the images of
# the turn before are removed outside the time. Freeing an earlier 1.5 GB image at the path
# (a truncation for cat and genisoimage, an unlink for the burn's image writer) costs every
# command the same and is no part of making the new image.
timedRun() {
  local out=$1
  shift
  rm -f "$images/ours.img" "$images/peer.img" "$images/cat.img"
  pinned /usr/bin/time -f "%e %U %S" -o "$images/time" "$@" >/dev/null 2>&1 || true
  awk '{ print $1, $2 + $3 }' "$images/time" >>"$out"
}

# Alternating runs: prints "ours peer floor ours_cpu peer_cpu" medians in seconds (floor is
# wall time). On the large tree each turn
# also copies the files into one file with cat: what moving the bytes costs at all, which a
# producer that reads them into its buffer and has them written out cannot beat, whatever
# the peer takes; elsewhere floor is "-". The commands take the places of a turn in
# rotation: on these machines the first command of a turn runs a fifth slower on the large
# tree, whichever command it is.
alternate() {
  local code=$1 src=$2 tree=$3 turn place step
  # shellcheck disable=SC2207 # the peer's words
  local cmd=($(peer "$code" "$src" "$images/peer.img"))
  local steps=(ours peer)
  [ "$tree" = large ] && steps+=(floor)
  rm -f "$images/ours.t" "$images/peer.t" "$images/floor.t"
  for turn in $(seq 0 $((runs - 1))); do
    for place in "${!steps[@]}"; do
      step=${steps[$(((place + turn) % ${#steps[@]}))]}
      case $step in
        ours) timedRun "$images/ours.t" "$bench" "$code" "$src" "$images/ours.img" ;;
        peer) timedRun "$images/peer.t" "${cmd[@]}" ;;
        floor) timedRun "$images/floor.t" sh -c 'cat "$1"/* >"$2"' sh "$src" "$images/cat.img" ;;
      esac
    done
  done
  local f=-
  [ -f "$images/floor.t" ] && f=$(cut -d' ' -f1 "$images/floor.t" | median)
  echo "$(cut -d' ' -f1 "$images/ours.t" | median) $(cut -d' ' -f1 "$images/peer.t" | median) $f" \
    "$(cut -d' ' -f2 "$images/ours.t" | median) $(cut -d' ' -f2 "$images/peer.t" | median)"
}

peakOf() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }

loadStart
for tree in $TREES ${FOLDERS:-}; do
  src=$work/$tree
  [[ $tree == /* ]] && src=$tree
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
    read -r ours theirs floor oursCpu theirsCpu < <(alternate "$code" "$src" "$tree")
    printf "code %-4s ours %7ss (cpu %6ss)   %-32s %7ss (cpu %6ss)   ours/peer %s (cpu %s)" \
      "$code" "$ours" "$oursCpu" "$(peer "$code" SRC OUT | cut -d' ' -f1-3)" "$theirs" \
      "$theirsCpu" "$(ratio "$ours" "$theirs")" "$(ratio "$oursCpu" "$theirsCpu")"
    [ "$floor" = - ] || printf "   cat %7ss   ours/cat %s" "$floor" "$(ratio "$ours" "$floor")"
    echo
  done
  rm -f "$images/ours.img" "$images/peer.img" "$images/cat.img"
done

loadStop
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
