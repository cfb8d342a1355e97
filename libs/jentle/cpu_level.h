// SPDX-License-Identifier: GPL-2.0-or-later
// The processor level that names the software encoder framework: 4 with SSE (or AMD's
// 3DNow! or MMX extensions), 3 with 3DNow!, 2 with MMX and CMOV, 1 with MMX, else 0.
#pragma once

#include <cstdint>

namespace quillion::jentle {

// What CPUID answers for the leaves the level needs.
struct CpuidFacts {
  std::uint32_t highestLeaf = 0;         // leaf 0, EAX
  bool amd = false;                      // vendor string "AuthenticAMD"
  std::uint32_t leaf1Edx = 0;            // leaf 1, EDX
  std::uint32_t highestExtendedLeaf = 0; // leaf 0x80000000, EAX
  std::uint32_t extendedEdx = 0;         // leaf 0x80000001, EDX
};

int cpuLevelFrom(const CpuidFacts& facts);
// This processor's level; 0 where there is no CPUID.
int cpuLevel();

}  // namespace quillion::jentle
