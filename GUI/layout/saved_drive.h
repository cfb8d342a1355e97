// SPDX-License-Identifier: GPL-2.0-or-later
// A drive a layout file names (the destination, or a copy's source), waited for in the device
// list. A window opens before the drives present have all answered, and they are listed one by
// one as each does: the drive named is taken as soon as it is listed. Until then the layout
// goes on naming it, so that a save meanwhile does not put the drive shown by default in its
// place; a choice of the user's ends the wait.
#pragma once

#include <optional>

#include "layout/layout_state.h"

class QComboBox;

namespace quillion {

class DeviceListManager;

class SavedDrive {
 public:
  // Waits for the drive `device` names; for nothing when it names an image file or nothing.
  void await(const LayoutDevice& device);
  void forget() { device_.reset(); }
  bool awaited() const { return device_.has_value(); }
  // The drive awaited, as the layout file names it.
  const LayoutDevice& device() const { return *device_; }
  // Selects the drive awaited in `popup` (its signals blocked: this is no choice of the
  // user's) once `list` holds it and the pop-up offers it; the wait is then over. False while
  // it goes on, and when nothing is awaited.
  bool selectIn(QComboBox& popup, const DeviceListManager& list);

 private:
  std::optional<LayoutDevice> device_;
};

}  // namespace quillion
