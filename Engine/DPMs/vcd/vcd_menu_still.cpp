// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/vcd/vcd_menu_still.h"

#include <mutex>
#include <utility>

namespace quillion::vcd {
namespace {

// Both statics are built on first use, which the language makes thread-safe. The lock guards every
// read and every swap of the installed maker.
std::mutex& makerLock() {
  static std::mutex lock;
  return lock;
}

StillMaker& installed() {
  static StillMaker maker;
  return maker;
}

}  // namespace

StillMaker setStillMaker(StillMaker maker) {
  const std::lock_guard lock(makerLock());
  return std::exchange(installed(), std::move(maker));
}

// The maker is copied under the lock and called outside it, so a long encode never holds the lock
// and a concurrent replacement cannot pull the function away mid-call.
bool makeStill(const MenuPage& page, const std::string& path, std::string& problem) {
  StillMaker maker;
  {
    const std::lock_guard lock(makerLock());
    maker = installed();
  }
  if (!maker) {
    problem = "The Video CD menu needs the Jentle video encoder, which is not installed; "
              "switch the menu off to make the disc without it";
    return false;
  }
  return maker(page, path, problem);
}

}  // namespace quillion::vcd
