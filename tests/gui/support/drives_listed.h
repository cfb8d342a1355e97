// SPDX-License-Identifier: GPL-2.0-or-later
// A device list lists the drives the engine found once they have said, on its workers, what
// they write; the application's windows meanwhile go on. A test that makes a list, or starts
// the application, waits for that before it looks at the drives.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "services/device_list_manager.h"
#include "support/wait_for.h"

namespace quillion::test {

// Whether `list` lists every drive found by now (false when they took more than 30 s).
inline bool waitForDrivesListed(const DeviceListManager& list) {
  return waitFor([&list] { return !list.listingDrives(); }, std::chrono::seconds(30));
}

// As waitForDrivesListed, then the readings of the drives' discs that the listing started are
// stopped: the test reads the discs when it wants, from a known state.
inline bool waitForDrivesListedQuietly(DeviceListManager& list) {
  if (!waitForDrivesListed(list)) return false;
  list.stopDriveWork();
  return true;
}

// A device list whose disc readings start at once rather than a second later, made once it
// lists the drives the engine has; null when they did not answer in time. The readings of
// their discs that the listing started are stopped: the test reads the discs when it wants.
inline std::unique_ptr<DeviceListManager> listedDeviceList(const QString& databasePath = {}) {
  auto list = std::make_unique<DeviceListManager>(databasePath,
                                                  [](QObject*, std::function<void()> fn) { fn(); });
  return waitForDrivesListedQuietly(*list) ? std::move(list) : nullptr;
}

}  // namespace quillion::test
