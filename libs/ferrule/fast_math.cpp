// SPDX-License-Identifier: GPL-2.0-or-later
#include "fast_math.h"

#include <cmath>
#include <cstddef>

namespace quillion::ferrule {

namespace {

// 129 points, so that interpolating from point 127 can read point 128; the pair tables hold the
// same values two at a time.
Log2Tables makeLog2Tables() {
  Log2Tables t;
  for (int i = 0; i <= Log2Tables::kPoints; ++i) {
    const double step = static_cast<double>(i) / Log2Tables::kPoints;
    t.log2Of[static_cast<std::size_t>(i)] = static_cast<float>(std::log2(1.0 + step));
    t.pow2Of[static_cast<std::size_t>(i)] = static_cast<float>(std::exp2(step));
  }
  for (std::size_t i = 0; i < Log2Tables::kPoints; ++i) {
    t.log2Pairs[i] = {t.log2Of[i], t.log2Of[i + 1]};
    t.pow2Pairs[i] = {t.pow2Of[i], t.pow2Of[i + 1]};
  }
  return t;
}

}  // namespace

// Built once when the library loads, before any encoder call reads it.
const Log2Tables kLog2Tables = makeLog2Tables();

}  // namespace quillion::ferrule
