// SPDX-License-Identifier: GPL-2.0-or-later
#include "cpu_level.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quillion::jentle {
namespace {

constexpr std::uint32_t bit(int n) { return std::uint32_t{1} << n; }

}  // namespace

int cpuLevelFrom(const CpuidFacts& facts) {
  if (facts.highestLeaf == 0) return 0;
  const bool mmx = (facts.leaf1Edx & bit(23)) != 0;
  const bool cmov = (facts.leaf1Edx & bit(15)) != 0;
  const bool sse = (facts.leaf1Edx & bit(25)) != 0;
  bool amd3dNow = false;
  bool amd3dNowExt = false;
  bool amdMmxExt = false;
  if (facts.highestExtendedLeaf & 0x80000000u) {
    amd3dNow = (facts.extendedEdx & bit(31)) != 0;
    if (facts.amd) {
      amd3dNowExt = (facts.extendedEdx & bit(30)) != 0;
      amdMmxExt = !sse && (facts.extendedEdx & bit(22)) != 0;
    }
  }
  if (sse || amd3dNowExt || amdMmxExt) return 4;
  if (amd3dNow) return 3;
  if (mmx && cmov) return 2;
  if (mmx) return 1;
  return 0;
}

int cpuLevel() {
#if defined(__i386__) || defined(__x86_64__)
  CpuidFacts facts;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  facts.highestLeaf = a;
  char vendor[13] = {};
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  facts.amd = std::strcmp(vendor, "AuthenticAMD") == 0;
  if (facts.highestLeaf == 0) return 0;
  __cpuid(1, a, b, c, d);
  facts.leaf1Edx = d;
  __cpuid(0x80000000u, a, b, c, d);
  facts.highestExtendedLeaf = a;
  if (a & 0x80000000u) {
    __cpuid(0x80000001u, a, b, c, d);
    facts.extendedEdx = d;
  }
  return cpuLevelFrom(facts);
#else
  return 0;
#endif
}

}  // namespace quillion::jentle
