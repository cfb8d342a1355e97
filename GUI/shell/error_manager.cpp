// SPDX-License-Identifier: GPL-2.0-or-later
#include "shell/error_manager.h"

#include <QStringList>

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

void displayError(int status, SheetHost& host, const MMC_SenseData& sense) {
  QString title, message;
  returnErrorStrings(status, sense, &title, &message);
  // A text without a "GUIMsgs" entry shows itself, so the finished texts pass as keys.
  (void)host.alert(title, message, {QStringLiteral("OK")}, {}, AlertStyle::kCritical);
}

QString failedFilesText(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  QStringList lines{Msg::gui(QStringLiteral("Files Not Written"))};
  for (std::size_t i = 0; i < paths.size() && i < kFailedFilesShown; ++i)
    lines << QString::fromStdString(paths[i]);
  if (paths.size() > kFailedFilesShown)
    lines << cfmt(Msg::gui(QStringLiteral("More Files Not Written")),
                  static_cast<int>(paths.size() - kFailedFilesShown));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace quillion::ErrorManager
