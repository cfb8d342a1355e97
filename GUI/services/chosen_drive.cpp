// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/chosen_drive.h"

#include <algorithm>

#include "quillion/drive_ref.h"
#include "services/device_list_manager.h"

namespace quillion {

void ChosenDrive::choose(std::uint32_t ref, const DeviceListManager& list) {
  // Choosing the gone drive's reference again changes nothing. It stays gone and keeps the
  // identity it will be recognised by when it comes back.
  if (gone_ && ref == ref_) return;
  ref_ = ref;
  gone_ = false;
  vendor_.clear();
  model_.clear();
  revision_.clear();
  name_.clear();
  // An identity is recorded only for a real drive present in the list. Image writers, 0 and
  // unlisted references keep empty texts, which follow() ignores.
  if (const int index = list.getIndexOfDeviceByRef(ref); isRealDriveRef(ref) && index >= 0) {
    vendor_ = list.vendorOfDriveByIndex(index);
    model_ = list.modelOfDriveByIndex(index);
    revision_ = list.versionOfDriveByIndex(index);
    name_ = QStringLiteral("%1 %2").arg(vendor_, model_).trimmed();
  }
  rememberListed(list);
}

ChosenDrive::Change ChosenDrive::follow(const DeviceListManager& list) {
  Change change = Change::kNone;
  if (isRealDriveRef(ref_) && !name_.isEmpty()) {
    if (!gone_ && list.getIndexOfDeviceByRef(ref_) < 0) {
      gone_ = true;
      change = Change::kGone;
    }
    if (gone_) {
      for (int i = 0; i < list.numberOfAllDrives(); ++i) {
        const std::uint32_t ref = list.getDeviceRefByIndex(i);
        // A candidate must be new since the last look and match vendor, model and revision. A twin
        // listed all along is skipped through wasListed.
        if (!isRealDriveRef(ref) || wasListed(ref) || list.vendorOfDriveByIndex(i) != vendor_ ||
            list.modelOfDriveByIndex(i) != model_ || list.versionOfDriveByIndex(i) != revision_)
          continue;
        ref_ = ref;
        gone_ = false;
        change = Change::kBack;
        break;
      }
    }
  }
  // The snapshot is taken after the search, so the next follow() judges newness against this
  // rebuild.
  rememberListed(list);
  return change;
}

void ChosenDrive::rememberListed(const DeviceListManager& list) {
  listed_.clear();
  for (int i = 0; i < list.numberOfAllDrives(); ++i)
    if (const std::uint32_t ref = list.getDeviceRefByIndex(i); isRealDriveRef(ref))
      listed_.push_back(ref);
}

bool ChosenDrive::wasListed(std::uint32_t ref) const {
  return std::find(listed_.begin(), listed_.end(), ref) != listed_.end();
}

}  // namespace quillion
