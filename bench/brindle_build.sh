# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# Shared by the Brindle benchmarks' scripts (sourced): builds one benchmark and the decoder
# frameworks it loads (Release, not in unity batches, in build-bench) and makes a scratch
# folder that is removed when the script exits. Sets $top, $build and $scratch.
#
#   buildBrindleBench TARGET
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build-bench"
buildBrindleBench() {
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLION_BUILD_BENCH=ON \
    -DQUILLION_BUILD_TESTS=OFF -DQUILLION_BUILD_GUI=OFF -DQUILLION_UNITY=OFF >/dev/null
  cmake --build "$build" --target "$1" daskin lorrimer -j "${JOBS:-4}" >/dev/null
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
}
