// SPDX-License-Identifier: GPL-2.0-or-later
// Layout structures (a tree, a list) that a worker a window let go of may still read. The
// window holds them for as long as the worker may read them; an owner that frees one while it
// is held hands its freeing over instead, and the last hold to go runs it, on the thread that
// lets go of it. One registry for the process.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace quillion::burn {

class LayoutHold {
 public:
  explicit LayoutHold(std::vector<const void*> structures);
  ~LayoutHold();  // any thread: the freeing handed over meanwhile runs here
  LayoutHold(const LayoutHold&) = delete;
  LayoutHold& operator=(const LayoutHold&) = delete;

 private:
  std::vector<const void*> structures_;
};

// `free` runs now, or, while `structure` is held, once the last of its holds goes.
void freeWhenUnheld(const void* structure, std::function<void()> free);

}  // namespace quillion::burn
