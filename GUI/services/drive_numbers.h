// SPDX-License-Identifier: GPL-2.0-or-later
// The number a drive carries in every list of drives ("2. VENDOR MODEL"). A drive is given
// its number the first time it is listed and keeps it while it stays plugged in; unplugged,
// its number waits for it, and a drive of the same identity that arrives later (the drive
// plugged in again: references are never reused) is given it back. A drive never seen before
// takes the number after the highest given. Two drives of one identity each keep their own
// number while plugged in; coming back, one takes the lowest of the numbers waiting for them.
//
// Plain data, no Qt: the device list asks it after every rebuild.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillion {

class DriveNumbers {
 public:
  struct Listed {
    std::uint32_t ref = 0;
    std::string identity;  // what the drive says it is: vendor, model, revision, connection
  };

  // The drives listed now, in the order newcomers are numbered in.
  void update(const std::vector<Listed>& drives);
  // The drive's number; 0 for a reference not listed at the last update.
  int numberOf(std::uint32_t ref) const;

 private:
  struct Entry {
    int number = 0;
    std::string identity;
    std::uint32_t ref = 0;  // 0 while the drive is away
  };
  std::vector<Entry> entries_;  // by number, one per number given
};

}  // namespace quillion
