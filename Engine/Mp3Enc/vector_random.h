// SPDX-License-Identifier: GPL-2.0-or-later
// The vector library's random-number members: thin forwards to the library's uniform
// generator (random_numbers.h), with the vector library's argument order and element types.
#pragma once

#include "random_numbers.h"

namespace quillion::mp3enc {

// The next n uniform numbers, each narrowed to a float (drawn in blocks of ten); nothing for
// n <= 0. randFLOAT and randDOUBLE advance the generator alike.
void randFLOAT(float* y, int n);
void randDOUBLE(double* y, int n);
// Seeds with seed modulo 31,328 (the remainder keeps the seed's sign), so 31,328 reseeds with
// the last seed as 0 does.
void randseed(int seed);
// Copies the generator's state out, and back in.
void randsave(RandomState* state);
void randrestore(const RandomState* state);

}  // namespace quillion::mp3enc
