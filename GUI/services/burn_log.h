// SPDX-License-Identifier: GPL-2.0-or-later
// The burn log: one block per burn (header, the lines written during the burn, end block),
// first into a temporary log file that the burn job also writes into, then appended to
// $XDG_STATE_HOME/quillion/vuklog.txt. The burn log's lines end with LF, as every text file
// here: the engine ends the lines it writes with CR, and those become LF as the temporary log
// joins the burn log. Texts are written as UTF-8.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

namespace quillion {

class DeviceListManager;

// The outside facts a header states. fromSystem() asks the machine; tests give their own.
struct BurnLogFacts {
  QString processorType, numberOfProcessors, processorSpeed, totalMemory, memoryAvailable;
  QString systemVersion, applicationVersion;
  QString driveDatabaseVersion;  // "%d", or "Unknown"
  std::function<QString()> now;  // the current date as text
  static BurnLogFacts fromSystem(std::uint32_t driveDatabaseVersion);
};

enum BurnResult { kBurnSuccessful = 0, kBurnCancelled = 1, kBurnFailed = 2 };

namespace BurnLog {

// Drive texts of the header; the image pseudo-drives have their own names and "N/A".
QString vendorName(const DeviceListManager* list, std::uint32_t ref);
QString modelName(const DeviceListManager* list, std::uint32_t ref);
QString firmwareVersion(const DeviceListManager* list, std::uint32_t ref);
QString cacheSize(const DeviceListManager* list, std::uint32_t ref);
QString deviceInterface(const DeviceListManager* list, std::uint32_t ref);
QString bufferUnderrunSupport(const DeviceListManager* list, std::uint32_t ref);
QString overburnSupport(const DeviceListManager* list, std::uint32_t ref);

// The three writers do nothing for a null file.
void writeLogFileHeader(std::FILE* file, const DeviceListManager* list, std::uint32_t ref,
                        const BurnLogFacts& facts);
void writeToLogFile(std::FILE* file, const QString& message);
void writeLogFileEnd(std::FILE* file, int result, const QString& time, const QString& errorTitle,
                     const QString& errorMsg, const BurnLogFacts& facts);

// The names the windows give the drives, by reference: "2. VENDOR MODEL (USB)", and the
// image writers' titles. Taken when a burn starts, so that a drive unplugged during it is
// still named.
using DriveNames = std::map<std::uint32_t, QString>;
DriveNames driveNamesOf(const DeviceListManager* list);
// The engine's lines name a drive by its reference ("Drive Ref: 7", "Drive Ref : 7"), a
// number no window shows: each becomes the drive's name in `names` ("Drive: 2. VENDOR
// MODEL (USB)"), the columns of a block kept. A reference `names` lacks stays as it is.
QByteArray withDriveNames(const QByteArray& text, const DriveNames& names);

QString burnLogPath();  // $XDG_STATE_HOME/quillion/vuklog.txt
// The text with every line end made LF: CR LF and a lone CR each become one LF.
QByteArray withLineFeeds(const QByteArray& text);
// The log's lines "Error <status> <sense text>", and "Error <status>" for a status without
// sense, which the engine writes by number, with the interface's title of the status after
// the number ("Error -1191 Drive Refused The Data: ((03h, 0ch, 00h), ...)", "Error -1130
// The Burn Was Cancelled"), so that the log says in words what the result said; the number
// stays where it was. Other lines, and a status without a title, are left as they are.
QByteArray withErrorTitles(const QByteArray& text);
// Why the burn log at `logPath` could not take a burn's lines now: 0 when it can (its folder
// made when missing, as appendLogFile makes it), else the system's reason (an errno). Nothing
// is written to the log.
int burnLogUnwritable(const QString& logPath = burnLogPath());
// Appends the temporary log to the burn log at `logPath` (made when missing), each line ended
// by LF (a CR, or CR LF, becomes one LF), its error lines titled (withErrorTitles) and its
// drives named by `names` (withDriveNames), flushes it to disk and deletes the temporary log.
// False, with the temporary log kept, when it could not.
bool appendLogFile(const QString& temporaryLog, const QString& logPath = burnLogPath(),
                   const DriveNames& names = {});

}  // namespace BurnLog
}  // namespace quillion
