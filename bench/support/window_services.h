// SPDX-License-Identifier: GPL-2.0-or-later
// What a layout window reaches for outside itself (preferences, the temporary folder, the
// drives, the burn log), made in a benchmark's scratch folder and handed to the windows for
// as long as it lives. Preferences start as the application's defaults with ISO 9660 and
// Joliet, the file system the engine's route and xorriso -J both make.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <functional>

#include "bench/support/scratch_dir.h"
#include "burn/layout_codes.h"
#include "framework/defaults.h"
#include "services/burn_log.h"
#include "services/device_list_manager.h"
#include "services/layout_services.h"
#include "services/preference_keys.h"
#include "services/temp_folder_mgr.h"

namespace quillion::bench {

class WindowServices {
 public:
  explicit WindowServices(const ScratchDir& scratch)
      : defaults_(QString::fromStdString(scratch.folder("settings").string()) +
                  QStringLiteral("/quillion.conf")),
        configured_(configure(defaults_)),
        temp_(QStringLiteral("ZEBVUK_TEMPDIR_1456AHG"), defaults_),
        devices_(QString(), [](QObject*, std::function<void()> fn) { fn(); }) {
    // The drives are listed once they have said on a worker what they write.
    while (devices_.askingDrives()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    devices_.refreshDiscStateNow(0, true);
    layoutServices() = LayoutServices{
        &devices_,
        &defaults_,
        &temp_,
        [] { return BurnLogFacts::fromSystem(0); },
        QString::fromStdString(scratch.folder("log").string()) + QStringLiteral("/burnlog.txt"),
        {}};
  }
  ~WindowServices() { layoutServices() = LayoutServices{}; }
  WindowServices(const WindowServices&) = delete;
  WindowServices& operator=(const WindowServices&) = delete;

  Defaults& defaults() { return defaults_; }

 private:
  // Before the temporary folder's manager reads them.
  static bool configure(Defaults& defaults) {
    registerPreferenceDefaults(defaults);
    (void)defaults.set(QString::fromLatin1(VUKDataCDFormatKey), static_cast<int>(kFormatJoliet));
    return true;
  }

  Defaults defaults_;
  [[maybe_unused]] bool configured_;
  TempFolderMgr temp_;
  DeviceListManager devices_;
};

}  // namespace quillion::bench
