// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/drive_numbers.h"

#include <algorithm>

namespace quillion {

// Frees the refs of drives no longer listed, then numbers newcomers. With 1 = (A, ref 5) and 2 =
// (B, ref 7): unplug ref 5, then list ref 9 of A and ref 10 of C, and ref 9 gets 1 back while ref
// 10 gets 3.
void DriveNumbers::update(const std::vector<Listed>& drives) {
  const auto listed = [&drives](std::uint32_t ref) {
    return std::any_of(drives.begin(), drives.end(),
                       [ref](const Listed& d) { return d.ref == ref; });
  };
  for (Entry& e : entries_)
    if (e.ref != 0 && !listed(e.ref)) e.ref = 0;
  for (const Listed& d : drives) {
    // Also skips a ref listed twice, since its first occurrence already took a number.
    if (d.ref == 0 || numberOf(d.ref) != 0) continue;
    // The entries are in number order: the first free one of its identity is the lowest.
    const auto waiting = std::find_if(entries_.begin(), entries_.end(), [&d](const Entry& e) {
      return e.ref == 0 && e.identity == d.identity;
    });
    if (waiting != entries_.end()) {
      waiting->ref = d.ref;
    } else {
      // Entries are never removed, so size + 1 is one past the highest number given.
      entries_.push_back(Entry{static_cast<int>(entries_.size()) + 1, d.identity, d.ref});
    }
  }
}

int DriveNumbers::numberOf(std::uint32_t ref) const {
  // Needed because waiting entries hold ref 0 and would otherwise match.
  if (ref == 0) return 0;
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [ref](const Entry& e) { return e.ref == ref; });
  return at == entries_.end() ? 0 : at->number;
}

}  // namespace quillion
