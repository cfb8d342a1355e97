// SPDX-License-Identifier: GPL-2.0-or-later
#include "audiodevice/mt_core_audio_notices.h"

#include <algorithm>
#include <vector>

namespace quillion {

namespace {

struct Entry {
  std::uint64_t serial;
  const void* owner;
  std::string name;
  MTCoreAudioNotices::Observer fn;
};

struct Registry {
  std::vector<Entry> entries;
  std::uint64_t next = 1;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

void MTCoreAudioNotices::observe(const void* owner, const std::string& name, Observer fn) {
  Registry& r = registry();
  r.entries.push_back({r.next++, owner, name, std::move(fn)});
}

void MTCoreAudioNotices::remove(const void* owner, const std::string& name) {
  std::erase_if(registry().entries,
                [&](const Entry& e) { return e.owner == owner && e.name == name; });
}

void MTCoreAudioNotices::post(const std::string& name, const MTUserInfo& info) {
  // The serials of those observing now; one removed by an earlier observer is skipped.
  std::vector<std::uint64_t> serials;
  for (const Entry& e : registry().entries)
    if (e.name == name) serials.push_back(e.serial);
  for (std::uint64_t serial : serials) {
    auto& entries = registry().entries;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [serial](const Entry& e) { return e.serial == serial; });
    if (it == entries.end()) continue;
    const Observer fn = it->fn;  // the entry may go while it runs
    fn(info);
  }
}

}  // namespace quillion
