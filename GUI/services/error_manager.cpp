// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/error_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "quillion/SCS.h"

namespace quillion::ErrorManager {

void returnErrorStrings(int status, const MMC_SenseData& sense, QString* title, QString* message) {
  if (!title || !message) return;
  *title = Msg::engineError(status);
  // A failure without sense data (a cancel, a refused setting) has nothing to add to its
  // title; "no sense" is no news to the user.
  const bool noSense = sense.key == 0 && sense.code == 0 && sense.qualifier == 0;
  if (noSense) {
    message->clear();
    return;
  }
  char text[kSCS_TextCapacity] = {};
  SCS_GetStringFromSense(&sense, text);
  *message = QString::fromUtf8(text);
}

QString senseInSentence(const QString& senseText) {
  if (senseText.startsWith(QLatin1String("((")) && senseText.endsWith(QLatin1Char(')')))
    return senseText.mid(1, senseText.size() - 2);
  return senseText;
}

void displayError(int status, SheetHost& host, const MMC_SenseData& sense) {
  QString title, message;
  returnErrorStrings(status, sense, &title, &message);
  displayError(title, message, host);
}

void displayError(const QString& title, const QString& message, SheetHost& host) {
  // A text without a "GUIMsgs" entry shows itself, so the finished texts pass as keys.
  (void)host.alert(title, message, {QStringLiteral("OK")}, {}, AlertStyle::kCritical);
}

namespace {

// kAny: the text names nothing, for a failure whose drive the window cannot tell.
enum class Subject { kDrive, kImageFile, kAny };

// The failures whose title alone leaves the user guessing: the text that says what happened
// to the drive or file and what to do. Its first %@ is the drive's name or the file's path.
struct Explanation {
  std::int16_t status;
  Subject subject;
  const char* messageKey;
};

constexpr Explanation kExplanations[] = {
    {-1132, Subject::kImageFile, "Image File Not Opened Explanation"},
    {-1132, Subject::kDrive, "Drive Not Opened Explanation"},
    {-1171, Subject::kDrive, "Drive Gone Explanation"},
    {-1172, Subject::kDrive, "Drive Gone After Writing Explanation"},
    {-1134, Subject::kDrive, "Drive Refused Reservation Explanation"},
    {-1191, Subject::kDrive, "Drive Refused Data Explanation"},
    {-1138, Subject::kDrive, "Track Only On CD Explanation"},
    {-1138, Subject::kAny, "Track Only On CD Drives Explanation"},
};

QString systemText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

QString explanation(int status, const FailureSubject& subject) {
  const auto code = static_cast<std::int16_t>(static_cast<std::uint16_t>(status & 0xFFFF));
  for (const Explanation& e : kExplanations) {
    if (e.status != code) continue;
    if (e.subject == Subject::kAny) return Msg::gui(QString::fromLatin1(e.messageKey));
    const QString& who = e.subject == Subject::kDrive ? subject.drive : subject.imageFile;
    if (who.isEmpty()) continue;
    if (e.subject == Subject::kDrive) return cfmt(Msg::gui(QString::fromLatin1(e.messageKey)), who);
    QString cause = whyNotWritable(who);
    if (cause.isEmpty()) cause = Msg::gui(QStringLiteral("Cause Unknown"));
    return cfmt(Msg::gui(QString::fromLatin1(e.messageKey)), who, cause);
  }
  return {};
}

QString unansweredText(std::uint32_t seconds) {
  if (seconds == 0) return {};
  return cfmt(Msg::gui(QStringLiteral("Drive Did Not Answer")), static_cast<unsigned>(seconds));
}

QString whyNotWritable(const QString& path) {
  const QFileInfo file(path);
  if (file.isDir()) return Msg::gui(QStringLiteral("Path Is A Folder"));
  // Nothing but a file or a link is replaced by an image: the image would never be written
  // into a pipe or onto a device.
  if (struct stat entry{}; ::lstat(QFile::encodeName(path).constData(), &entry) == 0) {
    if (S_ISFIFO(entry.st_mode)) return Msg::gui(QStringLiteral("Path Is A Pipe"));
    if (S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode))
      return Msg::gui(QStringLiteral("Path Is A Device"));
    if (S_ISSOCK(entry.st_mode)) return Msg::gui(QStringLiteral("Path Is A Socket"));
  }
  const QString folder = file.absolutePath();
  const QByteArray folderBytes = QFile::encodeName(folder);
  // The folder is asked first: what the system answers there is what stops a new file.
  const QFileInfo folderInfo(folder);
  if (!folderInfo.exists())
    return cfmt(Msg::gui(QStringLiteral("Folder Missing")), QDir::toNativeSeparators(folder));
  if (!folderInfo.isDir())
    return cfmt(Msg::gui(QStringLiteral("Folder Is A File")), QDir::toNativeSeparators(folder));
  if (::access(folderBytes.constData(), W_OK | X_OK) != 0)
    return cfmt(Msg::gui(QStringLiteral("Folder Not Writable")), QDir::toNativeSeparators(folder),
                systemText(errno));
  if (file.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
    return cfmt(Msg::gui(QStringLiteral("File Not Writable")), systemText(errno));
  return {};
}

QString failedFilesText(const std::vector<std::string>& paths) {
  std::vector<BP_FailedFile> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) files.push_back({path, {}});
  return failedFilesText(files, false);
}

QString failedFilesText(const std::vector<BP_FailedFile>& files, bool nothingWritten) {
  if (files.empty()) return {};
  QStringList lines{Msg::gui(nothingWritten ? QStringLiteral("Files Not Written Nothing Written")
                                            : QStringLiteral("Files Not Written"))};
  for (std::size_t i = 0; i < files.size() && i < kFailedFilesShown; ++i) {
    QString line = QString::fromStdString(files[i].path);
    if (!files[i].reason.empty())
      line += QStringLiteral(" (") + QString::fromStdString(files[i].reason) + QLatin1Char(')');
    lines << line;
  }
  if (files.size() > kFailedFilesShown)
    lines << cfmt(Msg::gui(QStringLiteral("More Files Not Written")),
                  static_cast<int>(files.size() - kFailedFilesShown));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace quillion::ErrorManager
