// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/temp_folders.h"

#include <QDir>
#include <optional>

namespace quillion::test {

std::unique_ptr<TempFolderMgr> makeTestTempFolders(Defaults& defaults, const QString& volume,
                                                   std::function<std::uint64_t()> freeBytes) {
  // The volume's folder is made first so that it exists as a real path.
  QDir().mkpath(volume);
  TempFolderMgr::Environment env;
  // One mountinfo-style line naming `volume` as a read-write ext4 mount.
  env.mountInfo = QStringLiteral("1 1 8:1 / %1 rw - ext4 /dev/x rw\n").arg(volume).toUtf8();
  env.cacheHome = volume + QStringLiteral("/.cache");
  // Each look calls freeBytes when one was given and otherwise reports 1 << 30 (1 GiB); the second
  // figure is always 2 GiB.
  env.space = [freeBytes = std::move(freeBytes)](const QString&) {
    return std::optional<VolumeSpace>(
        VolumeSpace{freeBytes ? freeBytes() : std::uint64_t{1} << 30, std::uint64_t{2} << 30});
  };
  // Every folder counts as writable.
  env.writable = [](const QString&) { return true; };
  return std::make_unique<TempFolderMgr>("ZEBVUK_TEMPDIR_1456AHG", defaults, env);
}

}  // namespace quillion::test
