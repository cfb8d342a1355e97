// SPDX-License-Identifier: GPL-2.0-or-later
// The room left on the file system that holds a folder, as an unprivileged writer may use it:
// the one place that asks the system, so that tests can put any figure in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillion {

// The free bytes a writer may still take on the file system holding `folder`; none when the
// system cannot say (no such folder, a file system that gives no figures).
[[nodiscard]] std::optional<std::uint64_t> freeBytesOfFolder(const std::string& folder);

// Tests: answers in place of the system for every later call; null gives the system back.
using FreeSpaceProbe = std::optional<std::uint64_t> (*)(const std::string& folder);
void setFreeSpaceProbeForTesting(FreeSpaceProbe probe);

}  // namespace quillion
