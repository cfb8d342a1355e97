// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/saved_drive.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <cstdint>

#include "quillion/drive_ref.h"
#include "services/device_list_manager.h"

namespace quillion {

void SavedDrive::await(const LayoutDevice& device) {
  if (!device.vendor.isEmpty() || !device.model.isEmpty())
    device_ = device;
  else
    device_.reset();
}

bool SavedDrive::selectIn(QComboBox& popup, const DeviceListManager& list) {
  if (!device_) return false;
  const int index =
      list.indexOfDriveByMatch(device_->vendor, device_->model, device_->version, false);
  // A file without a revision would match an image entry: only a drive is the one named.
  const std::uint32_t ref = index >= 0 ? list.getDeviceRefByIndex(index) : 0;
  const int item = isRealDriveRef(ref) ? popup.findData(ref) : -1;
  if (item < 0) return false;
  const QSignalBlocker block(popup);
  popup.setCurrentIndex(item);
  device_.reset();
  return true;
}

}  // namespace quillion
