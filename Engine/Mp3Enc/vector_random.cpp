// SPDX-License-Identifier: GPL-2.0-or-later
#include "vector_random.h"

#include <algorithm>

namespace quillion::mp3enc {

namespace {

constexpr int kSeedModulus = 31328;
constexpr int kDrawBlock = 10;

}  // namespace

// Each pass draws at most ten doubles into the stack block, so n = 25 gives passes of 10, 10 and
// 5, and n <= 0 skips the loop entirely.
void randFLOAT(float* y, int n) {
  double block[kDrawBlock];
  for (int at = 0; at < n; at += kDrawBlock) {
    const int count = std::min(kDrawBlock, n - at);
    // zufall fills only count entries, so the last, short pass never writes past the end of y.
    zufall(count, block);
    for (int i = 0; i < count; ++i) y[at + i] = static_cast<float>(block[i]);
  }
}

void randDOUBLE(double* y, int n) {
  zufall(n, y);
}

void randseed(int seed) {
  zufalli(seed % kSeedModulus);
}

void randsave(RandomState* state) {
  zufallsv(state);
}

void randrestore(const RandomState* state) {
  zufallrs(state);
}

}  // namespace quillion::mp3enc
