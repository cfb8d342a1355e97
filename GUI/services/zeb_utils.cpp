// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/zeb_utils.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "quillion/DC.h"
#include "quillion/GDT.h"
#include "quillion/drive_ref.h"

namespace quillion::ZEBUtils {

namespace {

// Reads at most 1 MiB and answers empty when the file cannot be opened, so the parsers below see a
// missing file as a missing field.
QByteArray readSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(1 << 20);
}

// The value after the first "key<blanks>:" line of a /proc text.
QByteArray procField(const QByteArray& text, const QByteArray& key) {
  // Only the first matching line counts; in /proc/cpuinfo that is the first processor's entry.
  for (const QByteArray& line : text.split('\n')) {
    const int colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed() != key) continue;
    return line.mid(colon + 1).trimmed();
  }
  return {};
}

QString lowerSuffix(const QString& path) {
  return QFileInfo(path).suffix().toLower();
}

// A size above one unit: the whole number and one decimal, rounded on the tenth, where a
// remainder of 950 or more sub-units counts as the next whole number.
QString wholeAndTenth(std::uint64_t bytes, int shift, const char* unit) {
  // Tracing 1.5 MB (1572864 bytes, shift 20): whole is 1, bytes >> 10 is 1536, and the remainder
  // is 512. The tenth is (51 + 5) / 10 = 5, giving "1.5 MB". A remainder of 1000 gives "2.0 MB"
  // instead.
  std::uint64_t whole = bytes >> shift;
  const std::uint64_t remainder = (bytes >> (shift - 10)) - whole * 1024;
  std::uint64_t tenth = 0;
  if (remainder >= 950)
    ++whole;
  else
    tenth = (remainder / 10 + 5) / 10;
  return QStringLiteral("%1.%2 %3").arg(whole).arg(tenth).arg(QLatin1String(unit));
}

// The open panels' rule for a filter other than "All": the extension equals the filter, or its
// first three letters.
bool matchesOneFilter(const QString& path, const QString& filter) {
  const QString ext = lowerSuffix(path);
  if (ext.isEmpty() || ext == QLatin1String("m4p")) return false;
  // A filter of "AIFF" matches both "aiff" and "aif". An "m4p" extension never matches any filter.
  return ext == filter.toLower() || (filter.size() >= 3 && ext == filter.left(3).toLower());
}

QStringList oneFilterTypes(const QString& filter) {
  // A filter of "AIFF" gives AIFF, AIF, aiff and aif. A filter of "mp3" collapses to the single
  // entry "mp3".
  QStringList out{filter};
  if (filter.size() >= 3) out << filter.left(3);
  out << filter.toLower();
  if (filter.size() >= 3) out << filter.left(3).toLower();
  out.removeDuplicates();
  return out;
}

bool isAllFilter(const QString& filter) {
  // The comparison is with the translated word, so this follows the interface language.
  return filter == Msg::gui(QStringLiteral("All"));
}

// The connected drive whose medium is the device node `name`; 0 when none.
std::uint32_t refOfNode(const QString& name) {
  // Accepts "sr0" as well as "/dev/sr0". The list from DC_GetConnectedDeviceList is freed here
  // whether or not a drive matched, and the search stops at the first match.
  const QString node = name.startsWith(QLatin1String("/dev/")) ? name : "/dev/" + name;
  DC_Device* list = nullptr;
  const std::uint16_t n = DC_GetConnectedDeviceList(&list);
  std::uint32_t found = 0;
  for (std::uint16_t i = 0; i < n && !found; ++i) {
    char path[256] = {};
    if (GDT_GetBSDPath(list[i].ref, path, sizeof path, true) == kNoErr &&
        node == QLatin1String(path))
      found = list[i].ref;
  }
  std::free(list);
  return found;
}

}  // namespace

QString cpuModelFromCpuinfo(const QByteArray& cpuinfo) {
  const QByteArray model = procField(cpuinfo, "model name");
  return model.isEmpty() ? QStringLiteral("Unknown") : QString::fromUtf8(model);
}

QString cpuMhzFromCpuinfo(const QByteArray& cpuinfo) {
  bool ok = false;
  // The clock is truncated: 2893.9 becomes "2893 Mhz". A missing or unparsable field gives "".
  const double mhz = procField(cpuinfo, "cpu MHz").toDouble(&ok);
  if (!ok) return {};
  return QStringLiteral("%1 Mhz").arg(static_cast<qint64>(mhz));
}

qint64 meminfoKiB(const QByteArray& meminfo, const QByteArray& key) {
  QByteArray value = procField(meminfo, key);
  // /proc/meminfo values end in " kB", which is removed before parsing. -1 marks a missing or
  // unparsable field.
  if (value.endsWith(" kB")) value.chop(3);
  bool ok = false;
  const qint64 kib = value.trimmed().toLongLong(&ok);
  return ok ? kib : -1;
}

QString osReleaseValue(const QByteArray& osRelease, const QByteArray& key) {
  for (const QByteArray& raw : osRelease.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (!line.startsWith(key + '=')) continue;
    QByteArray value = line.mid(key.size() + 1);
    // A value in matching single or double quotes loses them, so KEY="A B" gives A B. A lone or
    // mismatched quote is kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.mid(1, value.size() - 2);
    return QString::fromUtf8(value);
  }
  return {};
}

QString processorType() {
  return cpuModelFromCpuinfo(readSmallFile(QStringLiteral("/proc/cpuinfo")));
}

QString processorClockSpeedInMhz() {
  return cpuMhzFromCpuinfo(readSmallFile(QStringLiteral("/proc/cpuinfo")));
}

QString numberOfProcessors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? QStringLiteral("%1 CPU(s)").arg(n) : QString();
}

QString totalMemory() {
  const qint64 kib = meminfoKiB(readSmallFile(QStringLiteral("/proc/meminfo")), "MemTotal");
  // Whole megabytes, rounded down by the integer division. "" when MemTotal cannot be read.
  return kib < 0 ? QString() : QStringLiteral("%1 MB").arg(kib / 1024);
}

QString memoryAvailable() {
  const qint64 kib = meminfoKiB(readSmallFile(QStringLiteral("/proc/meminfo")), "MemAvailable");
  // Unlike totalMemory, an unreadable value is shown as "0".
  return QString::number(kib < 0 ? 0 : kib / 1024);
}

QString systemVersion() {
  QByteArray text = readSmallFile(QStringLiteral("/etc/os-release"));
  // /etc/os-release is read first; /usr/lib/os-release is used only when the first is empty or
  // unreadable.
  if (text.isEmpty()) text = readSmallFile(QStringLiteral("/usr/lib/os-release"));
  return osReleaseValue(text, "PRETTY_NAME");
}

QString VUK_Version() {
  return QCoreApplication::applicationVersion();
}

std::uint32_t MSFToSectors(std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames) {
  // 75 sectors a second, 4500 a minute: 2:03:10 gives 2 * 4500 + 3 * 75 + 10 = 9235.
  return minutes * 4500 + seconds * 75 + frames;
}

QString bytesToString(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30)) return wholeAndTenth(bytes, 30, "GB");
  if (bytes >= (std::uint64_t{1} << 20)) return wholeAndTenth(bytes, 20, "MB");
  if (bytes >= 1024) return QStringLiteral("%1 KB").arg(bytes / 1024);
  return QString::number(bytes) + Msg::gui(QStringLiteral("Byte(s)"));
}

std::uint64_t freeBytesAtPath(const QString& path) {
  QString target = path;
  // A path that does not exist yet, such as a file about to be written, is measured at its folder.
  if (!QFileInfo::exists(target)) target = QFileInfo(path).absolutePath();
  struct statvfs fs {};
  if (target.isEmpty() || ::statvfs(QFile::encodeName(target).constData(), &fs) != 0) return 0;
  // Blocks available to an unprivileged user times the fragment size. A failure also answers 0, so
  // it cannot be told from a full volume.
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

bool filterTest(const QString& path, const QString& filter) {
  if (isAllFilter(filter)) {
    // FLAC beside the platform's kinds: the audio reader decodes it like the others.
    static const QStringList kinds{"wav", "mp3", "cda", "cdda", "aif", "aiff",
                                   "sd2", "mp4", "m4a", "flac"};
    // The suffix is lowered before the lookup, so "Song.WAV" matches.
    return kinds.contains(lowerSuffix(path));
  }
  return matchesOneFilter(path, filter);
}

QStringList audioFilterTypes(const QString& filter) {
  if (isAllFilter(filter))
    return {"aif", "aiff", "AIF", "AIFF", "mp3", "MP3", "WAV", "wav",
            "cda", "cdda", "sd2", "SD2",  "mp4", "MP4", "M4A", "m4a", "flac", "FLAC"};
  QStringList out = oneFilterTypes(filter);
  // "m4p" is dropped in any case, matching the rule in matchesOneFilter.
  out.removeIf([](const QString& ext) { return ext.compare("m4p", Qt::CaseInsensitive) == 0; });
  return out;
}

bool filterVideoTest(const QString& path, const QString& filter) {
  if (isAllFilter(filter)) {
    static const QStringList kinds{"mpg", "mpeg", "m2v", "m2a"};
    return kinds.contains(lowerSuffix(path));
  }
  return matchesOneFilter(path, filter);
}

QStringList videoFilterTypes(const QString& filter) {
  if (isAllFilter(filter)) return {"mpg", "mpeg", "MPG", "MPEG", "m2v", "M2V", "m2a", "M2A"};
  return oneFilterTypes(filter);
}

bool imageFilterTest(const QString& path) {
  static const QStringList kinds{"wlt", "iso", "dmg", "qdi", "bin", "cue", "cdr", "img"};
  return kinds.contains(lowerSuffix(path));
}

bool audioNeedsConvert(const QString& path) {
  // Only a null string is refused here; an empty one has no suffix and answers false below.
  if (path.isNull()) return false;
  static const QStringList kinds{"m4p", "mp4", "m4a"};
  return kinds.contains(lowerSuffix(path));
}

QString getUserMusicDirectoryPath() {
  return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
}

QString getUserDocumentDirectoryPath() {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return docs.isEmpty() ? QString() : docs + '/';
}

QString tildePath(const QString& path) {
  const QString home = QDir::homePath();
  // The check needs home plus "/", so a home of /home/a does not turn /home/ab/x into ~b/x.
  if (!home.isEmpty() && path.startsWith(home + QLatin1Char('/')))
    return QLatin1Char('~') + path.mid(home.size());
  return path;
}

QString messageNamingFiles(const QString& messageKey, const QStringList& paths) {
  QString text = Msg::gui(messageKey);
  // A blank line separates the message from the list of paths.
  if (!paths.isEmpty()) text += QLatin1Char('\n');
  for (const QString& path : paths) text += QLatin1Char('\n') + tildePath(path);
  return text;
}

QString messageNamingFew(const QString& message, const QStringList& paths, const QString& moreKey,
                         qsizetype shown) {
  QString text = message;
  if (!paths.isEmpty()) text += QLatin1Char('\n');
  for (const QString& path : paths.first(std::min(shown, paths.size())))
    text += QLatin1Char('\n') + tildePath(path);
  // With 7 paths and `shown` 5, five paths are listed and the "more" message is given 2.
  if (paths.size() > shown)
    text += QLatin1Char('\n') + cfmt(Msg::gui(moreKey), paths.size() - shown);
  return text;
}

bool LaunchApplicationByCreator(const QString& /*creator*/, const QString& document) {
  // Nothing here files applications under creator codes: the desktop's handler for the
  // document's type stands in for the application the code named.
  if (document.isEmpty() || !QFileInfo(document).isFile()) return false;
  // The path is made absolute first so that a relative document still forms a file URL.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(document).absoluteFilePath()));
}

namespace {

// The unmount's result (true without a medium, which has nothing to unmount), then the eject's
// answer in `moved`: the tray opens whether or not a volume stayed mounted.
bool unmountThenEject(std::uint32_t ref, TrayMove& moved) {
  char path[256] = {};
  // A drive counts as having a medium only when its device path is found and not empty.
  const bool hasMedium = GDT_GetBSDPath(ref, path, sizeof path, true) == kNoErr && path[0];
  const bool result = hasMedium ? DC_MacX_UnmountMedia(ref) == 1 : true;
  moved.status = GDT_Eject(ref, &moved.sense, false);
  return result;
}

}  // namespace

bool unmountDiskWithRef(std::uint32_t ref, bool eject) {
  if (isImageWriterRef(ref)) return false;
  if (!eject) {
    char path[256] = {};
    const bool hasMedium = GDT_GetBSDPath(ref, path, sizeof path, true) == kNoErr && path[0];
    // Unlike the eject case, no medium answers false here.
    return hasMedium && DC_MacX_UnmountMedia(ref) == 1;
  }
  TrayMove moved;
  return unmountThenEject(ref, moved);
}

TrayMove unmountAndEject(std::uint32_t ref) {
  TrayMove moved;
  // Image-writer references are neither unmounted nor ejected; the default TrayMove is returned.
  if (isImageWriterRef(ref)) return moved;
  (void)unmountThenEject(ref, moved);
  return moved;
}

TrayMove ejectOrLoad(std::uint32_t ref) {
  TrayMove moved;
  if (!isRealDriveRef(ref)) return moved;
  const EngineStatus tray = GDT_TrayStatus(ref);
  // A tray status of 0 or -1 leads to unmount and eject; any other status loads the tray.
  if (tray == 0 || tray == -1) return unmountAndEject(ref);
  moved.status = GDT_Load(ref, &moved.sense);
  return moved;
}

bool mountDiskWithRef(std::uint32_t ref) {
  if (isImageWriterRef(ref)) return false;
  return DC_MacX_MountMedia(ref) == 1;
}

bool isDriveNodeName(const QString& name) {
  // Only CD drive nodes such as "sr0" or "/dev/sr0" pass; "sda" or "/dev/sr" do not.
  static const QRegularExpression node(QStringLiteral("^(/dev/)?sr[0-9]+$"));
  return node.match(name).hasMatch();
}

bool unmountDisk(const QString& name) {
  if (!isDriveNodeName(name)) return false;
  const std::uint32_t ref = refOfNode(name);
  // False when no connected drive has this node.
  return ref != 0 && DC_MacX_UnmountMedia(ref) == 1;
}

bool mountDisk(const QString& name) {
  if (!isDriveNodeName(name)) return false;
  const std::uint32_t ref = refOfNode(name);
  return ref != 0 && DC_MacX_MountMedia(ref) == 1;
}

bool unmountNEjectVolume(const QString& name) {
  if (!isDriveNodeName(name)) return false;
  const std::uint32_t ref = refOfNode(name);
  return ref != 0 && DC_MacX_UnmountAndEject(ref) == 1;
}

}  // namespace quillion::ZEBUtils
