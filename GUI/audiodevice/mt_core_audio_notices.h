// SPDX-License-Identifier: GPL-2.0-or-later
// The audio layer's own notifications: "one property of a device (or of a stream) changed",
// with the identifiers in a small dictionary. They are posted and delivered on the thread the
// backend dispatches its notices to (the main thread in the application), in the order the
// observers registered; an observer may come or go while one is delivered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace quillion {

using MTUserInfo = std::map<std::string, std::uint32_t>;

class MTCoreAudioNotices {
 public:
  using Observer = std::function<void(const MTUserInfo&)>;
  static void observe(const void* owner, const std::string& name, Observer fn);
  // Stops every observation of `owner` under `name`.
  static void remove(const void* owner, const std::string& name);
  static void post(const std::string& name, const MTUserInfo& info);
};

}  // namespace quillion
