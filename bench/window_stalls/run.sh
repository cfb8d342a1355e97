#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The longest stall of a layout window's main thread at each action on a large layout with a
# writable disc (window_stalls_bench): the data window with 100,000 files in three formats, the
# MP3 window with the same files and with 40 24-bit WAV files; then bit-rate choices in the
# preferences window while dd keeps the disk busy. With BASE set to the build
# directory of another revision (the same bench source built there), that run comes first, as
# the figures before.
#
# With LOADED=1, every run goes with a busy loop on each processor and dd writing beside the
# run's files past the page cache (oflag=direct) throughout: the machine loaded as a person's
# often is.
#
#   [BASE=OTHER_BUILD_DIR] [LOADED=1] bench/window_stalls/run.sh [BUILD_DIR [FILES [WAVS [SECONDS [ROWS]]]]]
#     BUILD_DIR configured with -DCMAKE_BUILD_TYPE=Release -DQUILLION_BUILD_BENCH=ON and the GUI.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
shift || true
bench=bench/window_stalls/window_stalls_bench
for dir in ${BASE:-} "$build"; do
  [ -x "$dir/$bench" ] || { echo "build $dir/$bench first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
done
export QT_QPA_PLATFORM=offscreen
loadPids=()
loadStop() {
  local pid
  # The writer's loop first, then the dd it runs.
  for pid in "${loadPids[@]}"; do
    kill "$pid" 2>/dev/null || true
    pkill -P "$pid" 2>/dev/null || true
  done
  loadPids=()
  [ -z "${busyFile:-}" ] || rm -f "$busyFile"
}
if [ -n "${LOADED:-}" ]; then
  trap loadStop EXIT
  for cpu in $(seq 0 $(($(nproc) - 1))); do
    setsid taskset -c "$cpu" sh -c 'while :; do :; done' &
    loadPids+=($!)
  done
  busyFile=$(mktemp "${TMPDIR:-/tmp}/window-stalls-busy.XXXXXX")
  setsid sh -c 'while :; do dd if=/dev/zero of="$1" bs=1M count=1024 oflag=direct status=none; done' \
    sh "$busyFile" &
  loadPids+=($!)
  echo "# loaded: a busy loop on each of $(nproc) processors, dd writing $busyFile"
fi
if [ -n "${BASE:-}" ]; then
  echo "== before: $BASE"
  "$BASE/$bench" "$@"
  echo "== after: $build"
fi
"$build/$bench" "$@"
