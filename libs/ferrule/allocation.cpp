// SPDX-License-Identifier: GPL-2.0-or-later
// Greedy allocation in the manner of the standard's iterative procedure: every round the
// subband whose noise stands highest above its mask gets one more quantiser step, while the
// bits last. Ties go to the earlier subband in scan order.
#include "allocation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace quillion::ferrule {
namespace {

constexpr double kUnchosen = 999999.0;

// An integer whose order is the order of the ratio `x` (a number, never NaN): the bits of a
// positive double order as integers do, those of a negative one reversed; -0 counts as 0.
std::int64_t orderedKey(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x + 0.0);
  return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());  // no branch
}

// Per subband of one allocation table: the largest allocation value and, for each value,
// the bits of the subband's samples in one channel and the quantiser's signal-to-noise
// ratio, looked up every round of the allocation. One entry more than the largest value
// (15): the step after the finest is looked up without a branch and never taken.
struct SubbandSteps {
  int finest = 0;
  std::array<int, 17> sampleBits{};
  std::array<double, 17> snrDb{};
};
using TableSteps = std::array<SubbandSteps, kSubbands>;
constexpr int kLayer1Steps = 4;  // after the four layer II tables

std::array<TableSteps, 5> makeSteps() {
  std::array<TableSteps, 5> steps{};
  for (int id = 0; id < 4; ++id) {
    const AllocationTable& t = allocationTable(id);
    for (int sb = 0; sb < t.sblimit; ++sb) {
      SubbandSteps& s = steps[static_cast<std::size_t>(id)][static_cast<std::size_t>(sb)];
      s.finest = (1 << t.fieldBits[sb]) - 1;
      for (int a = 1; a <= s.finest; ++a) {
        const QuantClass& c = kLayer2Classes[static_cast<std::size_t>(t.classes[sb][a - 1])];
        s.sampleBits[static_cast<std::size_t>(a)] = c.grouped ? 12 * c.bits : 36 * c.bits;
        s.snrDb[static_cast<std::size_t>(a)] = c.snrDb;
      }
    }
  }
  for (SubbandSteps& s : steps[kLayer1Steps]) {
    s.finest = kLayer1MaxAllocation;
    for (int a = 1; a <= s.finest; ++a) {
      s.sampleBits[static_cast<std::size_t>(a)] = 12 * (a + 1);
      s.snrDb[static_cast<std::size_t>(a)] = kLayer1SnrDb[static_cast<std::size_t>(a)];
    }
  }
  return steps;
}

// Filled when the library loads, from tables that are constant from the start.
const std::array<TableSteps, 5> kSteps = makeSteps();

const TableSteps& stepsOf(const FrameLayout& l) {
  return kSteps[static_cast<std::size_t>(l.layer == 1 ? kLayer1Steps : l.table->id)];
}

// Scale factors (and in layer II their selection) sent for one channel of an allocated subband.
int sideBits(const FrameLayout& l, const FrameData& d, int ch, int sb) {
  if (l.layer == 1) return 6;
  return 2 + 6 * kScfsiCount[static_cast<std::size_t>(d.scfsi[ch][sb])];
}

// Scale factors and selection of every channel that an allocated subband of `ch` sends.
int subbandSideBits(const FrameLayout& l, const FrameData& d, int ch, int sb) {
  if (sb < l.bound) return sideBits(l, d, ch, sb);
  int side = 0;
  for (int c = 0; c < l.channels; ++c) side += sideBits(l, d, c, sb);
  return side;
}

double maskRatio(const FrameLayout& l, const FrameData& d, int ch, int sb) {
  if (sb >= l.bound && l.channels == 2) return std::max(d.smr[0][sb], d.smr[1][sb]);
  return d.smr[ch][sb];
}

int fixedBits(const FrameLayout& l) {
  int bits = 32 + (l.crc ? 16 : 0);
  const int limit = l.layer == 1 ? kSubbands : l.sblimit;
  for (int sb = 0; sb < limit; ++sb) {
    const int field = l.layer == 1 ? 4 : l.table->fieldBits[sb];
    bits += field * (sb < l.bound ? l.channels : 1);
  }
  return bits;
}

// The subbands and channels that take part, in the scan order that decides ties.
template <typename Visit>
void forEachCandidate(const FrameLayout& l, Visit visit) {
  if (l.layer == 1) {
    for (int sb = 0; sb < l.sblimit; ++sb)
      for (int ch = 0; ch < (sb < l.bound ? l.channels : 1); ++ch) visit(ch, sb);
  } else {
    for (int ch = 0; ch < l.channels; ++ch)
      for (int sb = 0; sb < (ch == 0 ? l.sblimit : std::min(l.bound, l.sblimit)); ++sb)
        visit(ch, sb);
  }
}

}  // namespace

int bitsForInaudibleNoise(const FrameLayout& l, const FrameData& d) {
  const TableSteps& steps = stepsOf(l);
  int bits = fixedBits(l);
  forEachCandidate(l, [&](int ch, int sb) {
    const SubbandSteps& s = steps[static_cast<std::size_t>(sb)];
    const double smr = maskRatio(l, d, ch, sb);
    int a = 0;
    while (a < s.finest && s.snrDb[static_cast<std::size_t>(a)] - smr < 0.0) ++a;
    if (a > 0) bits += s.sampleBits[static_cast<std::size_t>(a)] + subbandSideBits(l, d, ch, sb);
  });
  return bits;
}

int allocateBits(const FrameLayout& l, FrameData& d, int budgetBits) {
  for (auto& channel : d.allocation) channel.fill(0);
  // Candidates in scan order with their noise-to-mask ratios, the leaves of a tournament tree
  // ordered by (ratio, scan position): each round takes the highest noise above its mask, ties
  // going to the earlier candidate, as a search through them all in scan order would. A
  // raised candidate plays its way up again with its new ratio; a finished one leaves with a
  // ratio no candidate wants. The ratios are held as integers of the same order, so that the
  // six matches of a round are decided by selects rather than branches no predictor guesses.
  // Each candidate holds the cost and the ratio of its next step, worked out while the
  // tournament runs, so that a round waits for no table look-up before its matches.
  struct Candidate {
    double maskRatio;
    const SubbandSteps* steps;
    int allocation;  // the candidate's own copy, written back at the end
    int cost;        // bits of the next step, the scale factors and selection with the first
    std::int64_t raisedKey;  // the ratio after the next step; finished at the finest
  };
  constexpr std::size_t kLeaves = 2 * kSubbands;
  const std::int64_t unchosen = orderedKey(kUnchosen);
  const std::int64_t finished = orderedKey(2 * kUnchosen);
  // The ratio after raising to `a`, and the cost of the step after it.
  const auto prepareNext = [finished](Candidate& c, int a) {
    const SubbandSteps& s = *c.steps;
    const auto at = static_cast<std::size_t>(a);
    const std::int64_t key = orderedKey(s.snrDb[at + 1] - c.maskRatio);
    c.raisedKey = a + 1 >= s.finest ? finished : key;
    c.cost = s.sampleBits[at + 1] - s.sampleBits[at];
  };
  std::array<Candidate, kLeaves> candidates{};
  std::array<std::int64_t, kLeaves> noiseToMask;
  noiseToMask.fill(finished);
  // winner[node] is the leaf that wins the node's subtree; node 1 is the root, the children of
  // node n are 2n and 2n + 1, and leaf i stands in for node kLeaves + i. The left subtree
  // holds the earlier positions: it keeps ties.
  std::array<std::uint8_t, 2 * kLeaves> winner{};
  for (std::size_t i = 0; i < kLeaves; ++i) winner[kLeaves + i] = static_cast<std::uint8_t>(i);
  const TableSteps& steps = stepsOf(l);
  std::size_t count = 0;
  forEachCandidate(l, [&](int ch, int sb) {
    const double mask = maskRatio(l, d, ch, sb);
    Candidate& c = candidates[count];
    c = {mask, &steps[static_cast<std::size_t>(sb)], 0, 0, finished};
    prepareNext(c, 0);
    c.cost += subbandSideBits(l, d, ch, sb);
    noiseToMask[count] = orderedKey(-mask);
    ++count;
  });
  for (std::size_t node = kLeaves; node-- > 1;) {
    const std::uint8_t left = winner[2 * node];
    const std::uint8_t right = winner[2 * node + 1];
    winner[node] = noiseToMask[right] < noiseToMask[left] ? right : left;
  }
  int used = fixedBits(l);
  std::size_t top = winner[1];
  std::int64_t topKey = noiseToMask[top];
  // Until a step does not fit in the bits left: from then on the rounds mostly drop one
  // candidate after another, and the few steps still taken are found by the search below.
  while (topKey < unchosen) {  // else none is left that wants bits
    Candidate& c = candidates[top];
    if (used + c.cost > budgetBits) break;
    used += c.cost;
    // At its finest quantiser the candidate is done (its raised ratio says so).
    std::int64_t key = c.raisedKey;
    prepareNext(c, ++c.allocation);
    noiseToMask[top] = key;
    // Up the path with the raised leaf's standing held in registers: each level only weighs
    // it against the sibling subtree's winner, which did not change. A right sibling wins
    // only when smaller, a left one also when equal. Either way the winner's ratio is the
    // smaller one, so the ratio goes up the path by minimums alone, one short step a level,
    // and the winner follows it by a mask: written as a condition, the compiler may make it a
    // branch, which the ratios defeat half the time.
    std::size_t leaf = top;
    for (std::size_t child = kLeaves + top; child > 1; child /= 2) {
      const std::size_t other = winner[child ^ 1];
      const std::int64_t otherKey = noiseToMask[other];
      const std::int64_t otherWins =
          -static_cast<std::int64_t>(otherKey < key + static_cast<std::int64_t>(child & 1));
      leaf ^= (leaf ^ other) & static_cast<std::size_t>(otherWins);
      key = std::min(key, otherKey);
      winner[child / 2] = static_cast<std::uint8_t>(leaf);
    }
    top = leaf;
    topKey = key;
  }
  if (topKey < unchosen) {
    // The bits left only shrink, so a candidate whose next step does not fit now never will:
    // the rounds would drop each such one as it came up, in the ratios' order, changing
    // nothing else. What they would raise is the candidate of the highest ratio, the earlier
    // on a tie, among those whose step fits, which a search through all finds at once.
    noiseToMask[top] = finished;
    for (;;) {
      const int left = budgetBits - used;
      std::size_t best = kLeaves;
      std::int64_t bestKey = unchosen;
      for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t key = candidates[i].cost <= left ? noiseToMask[i] : finished;
        best = key < bestKey ? i : best;  // strictly: the earlier keeps a tie
        bestKey = std::min(bestKey, key);
      }
      if (best == kLeaves) break;
      Candidate& c = candidates[best];
      used += c.cost;
      noiseToMask[best] = c.raisedKey;
      prepareNext(c, ++c.allocation);
    }
  }
  count = 0;
  forEachCandidate(l,
                   [&](int ch, int sb) { d.allocation[ch][sb] = candidates[count++].allocation; });
  if (l.channels == 2)
    for (int sb = l.bound; sb < l.sblimit; ++sb) d.allocation[1][sb] = d.allocation[0][sb];
  return used;
}

void chooseScaleFactorSelection(const FrameLayout& l, FrameData& d) {
  // Transmission patterns by the classes of the two differences: digits name the part whose
  // scale factor each part uses, 4 the largest of the three.
  enum Pattern { P123, P122, P133, P113, P111, P222, P333, P444 };
  static constexpr Pattern kPatterns[5][5] = {{P123, P122, P122, P133, P123},
                                              {P113, P111, P111, P444, P113},
                                              {P111, P111, P111, P333, P113},
                                              {P222, P222, P222, P333, P123},
                                              {P123, P122, P122, P133, P123}};
  static constexpr int kSelection[8] = {0, 3, 3, 1, 2, 2, 2, 2};
  static constexpr int kSource[8][3] = {{0, 1, 2}, {0, 1, 1}, {0, 2, 2}, {0, 0, 2},
                                        {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  // Classes 0 (<= -3), 1 (-2..-1), 2 (0), 3 (1..2), 4 (>= 3), counted without a branch.
  const auto differenceClass = [](int dscf) {
    return int{dscf > -3} + int{dscf > -1} + int{dscf > 0} + int{dscf > 2};
  };
  for (int ch = 0; ch < l.channels; ++ch) {
    for (int sb = 0; sb < l.sblimit; ++sb) {
      const int s0 = d.scf[ch][0][sb];
      const int s1 = d.scf[ch][1][sb];
      const int s2 = d.scf[ch][2][sb];
      const Pattern p = kPatterns[differenceClass(s0 - s1)][differenceClass(s1 - s2)];
      d.scfsi[ch][sb] = kSelection[p];
      const int values[4] = {s0, s1, s2, std::min({s0, s1, s2})};
      for (int part = 0; part < 3; ++part) d.codedScf[ch][part][sb] = values[kSource[p][part]];
    }
  }
}

}  // namespace quillion::ferrule
