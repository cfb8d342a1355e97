// SPDX-License-Identifier: GPL-2.0-or-later
// Small services of the shell that the windows use throughout: texts about the system, free
// space and size texts, the open panels' file-type filters, the user's folders, and mounting,
// unmounting and ejecting the medium of a drive.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "quillion/MMC.h"
#include "quillion/status.h"

namespace quillion::ZEBUtils {

// System texts for the burn log's header; "" (or "Unknown", "0" where said) when the system
// cannot tell.
QString processorType();             // the CPU's model name; "Unknown"
QString processorClockSpeedInMhz();  // "%@ Mhz"
QString numberOfProcessors();        // "%@ CPU(s)"
QString totalMemory();               // "%@ MB"
QString memoryAvailable();           // whole MB, "%d"; "0"
QString systemVersion();             // the distribution's name and version
QString VUK_Version();               // the application's version

// The same rules over given file contents, so that they can be checked on any machine.
QString cpuModelFromCpuinfo(const QByteArray& cpuinfo);
QString cpuMhzFromCpuinfo(const QByteArray& cpuinfo);
// The value of a "Key:  1234 kB" line of /proc/meminfo, in KiB; -1 without one.
qint64 meminfoKiB(const QByteArray& meminfo, const QByteArray& key);
// A KEY=value (or KEY="value") line of an os-release file; "" without one.
QString osReleaseValue(const QByteArray& osRelease, const QByteArray& key);

// Sizes and time.
std::uint32_t MSFToSectors(std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames);
QString bytesToString(std::uint64_t bytes);
// Free bytes of the file system holding `path` (its parent folder's when it does not exist).
std::uint64_t freeBytesAtPath(const QString& path);

// Open-panel filters. `filter` is the pop-up's text; the "GUIMsgs" text of "All" admits every
// kind the window takes. Protected AAC (.m4p) is never admitted: nothing here can read it.
bool filterTest(const QString& path, const QString& filter);
QStringList audioFilterTypes(const QString& filter);
bool filterVideoTest(const QString& path, const QString& filter);
QStringList videoFilterTypes(const QString& filter);
bool imageFilterTest(const QString& path);
bool audioNeedsConvert(const QString& path);

// The user's folders from the XDG user directories; "" when there is none.
QString getUserMusicDirectoryPath();
QString getUserDocumentDirectoryPath();  // ends with "/"
// A path under the home folder as the user reads it, "~/..."; any other path as it is.
QString tildePath(const QString& path);
// The "GUIMsgs" text of `messageKey` followed by `paths`, one a line as tildePath() gives
// them: what an alert about particular files says.
QString messageNamingFiles(const QString& messageKey, const QStringList& paths);
// The same for files that may be thousands: `message` (a text, not a key), the first `shown`
// of `paths`, and how many more there are in the "GUIMsgs" format of `moreKey` ("and %'d
// more."), so that the alert stays short to read and quick to lay out.
QString messageNamingFew(const QString& message, const QStringList& paths, const QString& moreKey,
                         qsizetype shown);

// Opens `document` in the helper application known by the four-character `creator` code
// (the labelling application, 'ARTD'). Applications are not found by creator code on this
// system: the desktop's handler for the document's type opens it (xdg-open, through Qt's
// desktop services), which is where a labelling program registers. False when the document
// is not a file or no handler could be started.
bool LaunchApplicationByCreator(const QString& creator, const QString& document);

// What a tray's move came to: the engine's answer to the eject or the load, with the drive's
// sense when it refused (all zero otherwise).
struct TrayMove {
  EngineStatus status = kNoErr;
  MMC_SenseData sense{};
};

// The medium of a drive. The image pseudo-drives (references -1 and -2) have none.
bool unmountDiskWithRef(std::uint32_t ref, bool eject);
// unmountDiskWithRef(ref, true) for a caller that tells the user what became of the eject:
// the disc unmounted (as far as it can be), then ejected; the eject's answer. Nothing is
// done for the image pseudo-drives, which answer success.
TrayMove unmountAndEject(std::uint32_t ref);
bool mountDiskWithRef(std::uint32_t ref);
// What every Eject button of the windows does to a drive: an open tray is closed; a closed
// one, or one whose tray cannot be read (-1), gives its disc up, unmounted first. Any other
// answer of the tray query is taken for an open tray. Nothing for the image pseudo-drives.
// The answer of the eject or of the load.
TrayMove ejectOrLoad(std::uint32_t ref);
// By device node ("/dev/sr0" or "sr0"); anything else is refused.
bool isDriveNodeName(const QString& name);
bool unmountDisk(const QString& name);
bool mountDisk(const QString& name);
bool unmountNEjectVolume(const QString& name);

}  // namespace quillion::ZEBUtils
