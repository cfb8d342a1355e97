// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/burn_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <cerrno>
#include <cstdint>

#include "framework/messages.h"
#include "framework/xdg_paths.h"
#include "quillion/GU.h"
#include "quillion/drive_ref.h"
#include "services/device_list_manager.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

constexpr char kLF = '\n';

// A drive text by the index of `ref`; "N/A" for the pseudo-drives and unknown drives.
template <typename Fn>
QString driveText(const DeviceListManager* list, std::uint32_t ref, Fn fn) {
  // Image-writer references and a missing list are answered before any lookup, so `fn` only ever
  // gets an index the list reported for `ref`. A reference the list no longer holds gives -1 and
  // so "N/A" as well.
  if (isImageWriterRef(ref) || !list) return QStringLiteral("N/A");
  const int index = list->getIndexOfDeviceByRef(ref);
  return index < 0 ? QStringLiteral("N/A") : fn(*list, index);
}

QString yesNo(bool on) {
  return on ? QStringLiteral("YES") : QStringLiteral("NO");
}

// Every text reaches the file as UTF-8 bytes through GU_Log_Write. Its result is not looked at, so
// a short write does not stop the header or end block from going on.
void put(std::FILE* file, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  (void)GU_Log_Write(file, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Appends the LF itself, so each call writes exactly one line. With no text it writes an empty
// line, which the blocks use as separators.
void line(std::FILE* file, const QString& text = QString()) {
  put(file, text + QLatin1Char(kLF));
}

}  // namespace

// The host facts are gathered once, at the call. Only `now` is evaluated later, at each use, so
// the header's start stamp and the end block's finish stamp each show the moment they are written.
BurnLogFacts BurnLogFacts::fromSystem(std::uint32_t driveDatabaseVersion) {
  BurnLogFacts f;
  f.processorType = ZEBUtils::processorType();
  f.numberOfProcessors = ZEBUtils::numberOfProcessors();
  f.processorSpeed = ZEBUtils::processorClockSpeedInMhz();
  f.totalMemory = ZEBUtils::totalMemory();
  f.memoryAvailable = ZEBUtils::memoryAvailable();
  f.systemVersion = ZEBUtils::systemVersion();
  f.applicationVersion = ZEBUtils::VUK_Version();
  // A version of 0 is reported as "Unknown" rather than "0"; any other value, e.g. 42, becomes
  // "42".
  f.driveDatabaseVersion =
      driveDatabaseVersion ? QString::number(driveDatabaseVersion) : QStringLiteral("Unknown");
  f.now = [] { return QDateTime::currentDateTime().toString(Qt::TextDate); };
  return f;
}

namespace BurnLog {

QString vendorName(const DeviceListManager* list, std::uint32_t ref) {
  // The two image writers are named here, ahead of driveText, which would give them "N/A". Their
  // other drive fields stay "N/A".
  if (ref == kBP_NativeImageWriter) return QStringLiteral("Image Writer");
  if (ref == kBP_ISOImageWriter) return QStringLiteral("ISO Writer");
  return driveText(list, ref,
                   [](const DeviceListManager& l, int i) { return l.vendorOfDriveByIndex(i); });
}

QString modelName(const DeviceListManager* list, std::uint32_t ref) {
  return driveText(list, ref,
                   [](const DeviceListManager& l, int i) { return l.modelOfDriveByIndex(i); });
}

QString firmwareVersion(const DeviceListManager* list, std::uint32_t ref) {
  return driveText(list, ref, [](const DeviceListManager& l, int i) { return l.driveFirmware(i); });
}

QString cacheSize(const DeviceListManager* list, std::uint32_t ref) {
  return driveText(list, ref,
                   [](const DeviceListManager& l, int i) { return l.driveCacheSize(i); });
}

QString deviceInterface(const DeviceListManager* list, std::uint32_t ref) {
  return driveText(list, ref,
                   [](const DeviceListManager& l, int i) { return l.driveInterface(i); });
}

QString bufferUnderrunSupport(const DeviceListManager* list, std::uint32_t ref) {
  return driveText(list, ref, [](const DeviceListManager& l, int i) {
    return yesNo(l.driveSupportBurnProof(i));
  });
}

QString overburnSupport(const DeviceListManager* list, std::uint32_t ref) {
  return driveText(list, ref, [](const DeviceListManager& l, int i) {
    return yesNo(l.driveSupportOverburn(i));
  });
}

void writeLogFileHeader(std::FILE* file, const DeviceListManager* list, std::uint32_t ref,
                        const BurnLogFacts& facts) {
  // A null file turns the whole header into a no-op, so the caller need not check first.
  if (!file) return;
  // Two empty lines open every block, and the end block closes with two more, so burns appended
  // one after another to the same log stay apart.
  line(file);
  line(file);
  line(file, QStringLiteral("=============== BEGIN OF LOG ==============="));
  line(file, QStringLiteral("< System Info >"));
  line(file, QStringLiteral("Processor Type: ") + facts.processorType);
  line(file, QStringLiteral("Number of Processors: ") + facts.numberOfProcessors);
  line(file, QStringLiteral("Processor Speed: ") + facts.processorSpeed);
  line(file, QStringLiteral("System Memory: ") + facts.totalMemory);
  line(file, QStringLiteral("Memory Available: ") + facts.memoryAvailable);
  line(file, QStringLiteral("Operating System: ") + facts.systemVersion);
  // No media framework version to report on this system.
  line(file, QStringLiteral("QuickTime Version: Unknown"));
  line(file, QStringLiteral("Language: English"));
  line(file);
  line(file, QStringLiteral("< Quillion Info >"));
  line(file, QStringLiteral("Version Number: ") + facts.applicationVersion);
  line(file, QStringLiteral("Drive Database Version: ") + facts.driveDatabaseVersion);
  line(file);
  line(file, QStringLiteral("< Drive Information >"));
  // Each drive field looks `ref` up in `list` again. A drive unplugged since the burn was set up
  // prints "N/A" for every field.
  line(file, QStringLiteral("Vendor: ") + vendorName(list, ref));
  line(file, QStringLiteral("Model: ") + modelName(list, ref));
  line(file, QStringLiteral("Firmware Version: ") + firmwareVersion(list, ref));
  line(file, QStringLiteral("Cache Size: ") + cacheSize(list, ref));
  line(file,
       QStringLiteral("Buffer Underrun Protection(BUP): ") + bufferUnderrunSupport(list, ref));
  line(file, QStringLiteral("Overburn Support: ") + overburnSupport(list, ref));
  line(file, QStringLiteral("Interface: ") + deviceInterface(list, ref));
  line(file);
  line(file, QStringLiteral("Started Burn Process: ") + facts.now());
  // The header is flushed before the burn job, which writes into the same temporary log, adds its
  // own lines.
  std::fflush(file);
}

void writeToLogFile(std::FILE* file, const QString& message) {
  if (!file) return;
  // The message is written exactly as given. No line end is added, so the caller supplies any it
  // needs.
  put(file, message);
}

void writeLogFileEnd(std::FILE* file, int result, const QString& time, const QString& errorTitle,
                     const QString& errorMsg, const BurnLogFacts& facts) {
  if (!file) return;
  // The title and message are printed only for a failed burn that has both. A failure lacking
  // either, e.g. an empty title, reports just the verdict and the elapsed time.
  const bool explained = result == kBurnFailed && !errorTitle.isEmpty() && !errorMsg.isEmpty();
  // Any result other than success or cancel, an unknown value included, reads "Error(s) Occurred".
  const QString verdict = result == kBurnSuccessful  ? QStringLiteral("Successful")
                          : result == kBurnCancelled ? QStringLiteral("Cancelled")
                                                     : QStringLiteral("Error(s) Occurred");
  line(file, QStringLiteral("Burn Result: ") + verdict);
  if (explained) {
    line(file, errorTitle);
    line(file, QStringLiteral("Error Msg: ") + errorMsg);
    line(file, QStringLiteral("Time Elapsed: ") + time);
  } else {
    // Without an explanation, the elapsed time is followed by a blank line before the finish
    // stamp.
    line(file, QStringLiteral("Time Elapsed: ") + time);
    line(file);
  }
  line(file, QStringLiteral("Finished Burn Process: ") + facts.now());
  line(file);
  line(file, QStringLiteral("=============== END OF LOG ==============="));
  line(file);
  line(file);
  std::fflush(file);
}

QString burnLogPath() {
  return userStateDir() + QStringLiteral("/vuklog.txt");
}

QByteArray withLineFeeds(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size());
  // Works byte by byte: a CR becomes LF and swallows an LF right after it, so "a\r\nb\rc\n"
  // becomes "a\nb\nc\n". Every other byte is copied unchanged, which keeps UTF-8 intact.
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.append(text[i]);
      continue;
    }
    out.append('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

QByteArray withErrorTitles(const QByteArray& text) {
  // Matches a whole line: "Error ", a status of one to six digits with an optional minus, then
  // optionally a space and the drive's text, captured as group 2.
  static const QRegularExpression kErrorLine(QStringLiteral(R"(^Error (-?\d{1,6})(?: (.*))?$)"));
  // split keeps empty pieces, including the one after a final LF. Putting an LF back between
  // pieces reproduces the same number of line ends.
  const QList<QByteArray> lines = text.split('\n');
  QByteArray out;
  out.reserve(text.size() + 64);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) out.append('\n');
    const QByteArray& line = lines[i];
    // Only an error line is decoded: the rest (file names among them) keeps its bytes.
    const QRegularExpressionMatch m = line.startsWith("Error ")
                                          ? kErrorLine.match(QString::fromUtf8(line))
                                          : QRegularExpressionMatch();
    const QString title = m.hasMatch() ? Msg::engineError(m.captured(1).toInt()) : QString();
    // A status the table does not know has its number for a title: nothing to add.
    if (title.isEmpty() || title == m.captured(1)) {
      out.append(line);
      continue;
    }
    // A status the drive gave no sense for (a stop among them) has its title alone.
    const QString said = m.captured(2);
    // Example: "Error -1130" whose title is T becomes "Error -1130 T", and "Error -1191 (03h,
    // ...)" becomes "Error -1191 T: (03h, ...)".
    out.append((said.isEmpty() ? QStringLiteral("Error %1 %2").arg(m.captured(1), title)
                               : QStringLiteral("Error %1 %2: %3").arg(m.captured(1), title, said))
                   .toUtf8());
  }
  return out;
}

DriveNames driveNamesOf(const DeviceListManager* list) {
  DriveNames names;
  if (!list) return names;
  for (const int i : list->drivesOfList(DriveList::kAllDrives))
    names[list->getDeviceRefByIndex(i)] = list->titleOfDriveByIndex(i, true);
  if (list->indexOfCDImageWriter() >= 0)
    names[kBP_NativeImageWriter] = Msg::gui(QStringLiteral("CD Image Writer"));
  if (list->indexOfISOImageWriter() >= 0)
    names[kBP_ISOImageWriter] = Msg::gui(QStringLiteral("ISO Image Writer"));
  return names;
}

QByteArray withDriveNames(const QByteArray& text, const DriveNames& names) {
  // Byte by byte: the rest of a line (file names among them) keeps its bytes.
  static constexpr QByteArrayView kTag("Drive Ref");
  static constexpr qsizetype kMostDigits = 10;  // a 32-bit reference
  QByteArray out;
  qsizetype from = 0;
  // Every occurrence of "Drive Ref" is examined. One left in place resumes the search a byte
  // later; a replaced one resumes right after its digits.
  for (qsizetype at = text.indexOf(kTag); at >= 0; at = text.indexOf(kTag, at + 1)) {
    qsizetype p = at + kTag.size();
    // "Drive Ref : " heads a column of a block: "Drive" keeps its width there.
    const bool column = p < text.size() && text[p] == ' ';
    if (column) ++p;
    // Without ": " after the tag and its optional space, the occurrence is ordinary text and is
    // kept.
    if (!QByteArrayView(text).sliced(p).startsWith(": ")) continue;
    p += 2;
    qsizetype end = p;
    while (end < text.size() && end - p < kMostDigits && text[end] >= '0' && text[end] <= '9')
      ++end;
    bool number = false;
    // No digits gives an empty slice, which toULongLong rejects. `number` is then false and the
    // occurrence is skipped.
    const qulonglong ref = text.mid(p, end - p).toULongLong(&number);
    const auto name = number ? names.find(static_cast<std::uint32_t>(ref)) : names.end();
    if (name == names.end() || ref > UINT32_MAX) continue;
    out += text.mid(from, at - from);
    // "Drive Ref : " has ten characters before the colon, and so does "Drive" plus five spaces,
    // which keeps a block's column aligned. The inline form becomes "Drive: ".
    out += column ? "Drive     : " : "Drive: ";
    out += name->second.toUtf8();
    from = end;
    // Setting `at` one short of the digits' end makes the loop's next search start right after the
    // number.
    at = end - 1;
  }
  // When nothing was replaced, the input is returned as it came.
  if (from == 0) return text;
  out += text.mid(from);
  return out;
}

int burnLogUnwritable(const QString& logPath) {
  const QByteArray path = QFile::encodeName(logPath);
  // Opened without O_CREAT, so an existing log is tested for appending without being created or
  // changed.
  int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // Any failure other than a missing file is returned as it is, e.g. EACCES for a log the user may
  // not write.
  if (errno != ENOENT) return errno;
  // A log not made yet: its folder is made, and the log tried and taken away again.
  QDir().mkpath(QFileInfo(logPath).absolutePath());
  // O_EXCL lets the probe create only a new file. A log made by someone else in between gives
  // EEXIST, which counts as writable.
  fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 0 : errno;
  ::close(fd);
  (void)::unlink(path.constData());
  return 0;
}

bool appendLogFile(const QString& temporaryLog, const QString& logPath, const DriveNames& names) {
  QFile source(temporaryLog);
  if (!source.open(QIODevice::ReadOnly)) return false;
  // Line ends become LF first, because withErrorTitles splits on LF. Drive names go in last, on
  // the titled text. The whole temporary log is held in memory.
  const QByteArray bytes = withDriveNames(withErrorTitles(withLineFeeds(source.readAll())), names);
  source.close();
  QDir().mkpath(QFileInfo(logPath).absolutePath());
  // O_APPEND places each write at the current end, after any earlier burn's block.
  const int fd = ::open(QFile::encodeName(logPath).constData(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  qsizetype done = 0;
  // write may take fewer bytes than asked, so the loop continues from `done`. An interrupted call
  // is retried; an error or a zero-byte write stops the loop.
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  // Success needs every byte written and a successful fsync. The && skips fsync when bytes are
  // missing.
  const bool whole = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  // The temporary log goes only once its lines are safely in the burn log.
  if (whole) QFile::remove(temporaryLog);
  return whole;
}

}  // namespace BurnLog
}  // namespace quillion
