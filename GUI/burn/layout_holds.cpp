// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/layout_holds.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quillion::burn {
namespace {

// An entry exists only while `holds` is above 0; the destructor erases it at 0.
struct Held {
  int holds = 0;
  std::vector<std::function<void()>> frees;  // handed over while held, in that order
};

// Taken only to count a hold or hand a freeing over, never while one runs.
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Function-local statics are built on first use, and their initialisation is thread-safe.
std::unordered_map<const void*, Held>& registry() {
  static std::unordered_map<const void*, Held> held;
  return held;
}

}  // namespace

LayoutHold::LayoutHold(std::vector<const void*> structures) : structures_(std::move(structures)) {
  // Null pointers are dropped, so they are neither counted nor looked up later. A structure listed
  // twice is counted twice and released twice.
  std::erase(structures_, nullptr);
  const std::lock_guard lock(registryMutex());
  for (const void* structure : structures_) ++registry()[structure].holds;
}

LayoutHold::~LayoutHold() {
  std::vector<std::function<void()>> frees;
  {
    const std::lock_guard lock(registryMutex());
    for (const void* structure : structures_) {
      const auto it = registry().find(structure);
      if (it == registry().end() || --it->second.holds > 0) continue;
      std::ranges::move(it->second.frees, std::back_inserter(frees));
      registry().erase(it);
    }
  }
  // The freeings run after the lock is released, so one may take holds or call freeWhenUnheld
  // without deadlock.
  for (const std::function<void()>& free : frees) free();
}

void freeWhenUnheld(const void* structure, std::function<void()> free) {
  if (!free) return;
  {
    const std::lock_guard lock(registryMutex());
    if (const auto it = registry().find(structure); it != registry().end()) {
      it->second.frees.push_back(std::move(free));
      return;
    }
  }
  // The structure is not held, so the freeing runs at once on the caller's thread, outside the
  // lock. An empty function was ignored above.
  free();
}

}  // namespace quillion::burn
