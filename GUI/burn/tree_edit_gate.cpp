// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/tree_edit_gate.h"

namespace quillion::burn {

void TreeEditGate::beginEdit() {
  if (depth_++ > 0) return;
  // Seen by a read at its next pause, which then lets the tree go; taking the lock waits for
  // that, so nothing of the edit overlaps a read.
  edits_.fetch_add(1);
  const std::lock_guard waitForReads(reading_);
}

void TreeEditGate::endEdit() {
  if (depth_ == 0 || --depth_ > 0) return;
  edits_.fetch_add(1);
}

std::optional<TreeEditGate::Ticket> TreeEditGate::ticket() const {
  const Ticket now = edits_.load();
  if (now % 2 != 0) return std::nullopt;
  return now;
}

}  // namespace quillion::burn
