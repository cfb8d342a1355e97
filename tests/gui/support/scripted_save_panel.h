// SPDX-License-Identifier: GPL-2.0-or-later
// A save panel answered from a script, and the replace question answered as a person would:
// what every test of a writer of user-named files uses to put it before a file that is there.
#pragma once

#include <QAbstractButton>
#include <QByteArray>
#include <QFile>
#include <QMessageBox>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "framework/messages.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"

namespace quillion::test {

// Answers each panel at once with the next scripted path, and with `path` once none is
// left; an empty path is Cancel. Records every request. With `popUpItem` set, that item is
// picked in the request's pop-up of types first, as a person would.
class ScriptedSavePanel final : public SavePanel {
 public:
  bool beginSheet(SheetHost&, const SavePanelRequest& request,
                  std::function<void(int, const QString&)> didEnd) override {
    asked.push_back(request);
    if (popUpItem >= 0 && request.typePopUp.action) request.typePopUp.action(popUpItem);
    const QString chosen = answers.empty() ? path : answers.front();
    if (!answers.empty()) answers.pop_front();
    didEnd(chosen.isEmpty() ? kCancel : kOK, chosen);
    return true;
  }
  std::deque<QString> answers;
  QString path;
  std::vector<SavePanelRequest> asked;
  int popUpItem = -1;
};

// The replace question when it is the sheet `sheets` shows; null otherwise.
inline QMessageBox* replaceQuestionOn(const SheetHost& sheets) {
  auto* box = qobject_cast<QMessageBox*>(sheets.currentSheet());
  return box && box->objectName() == QLatin1String("replaceFileQuestion") ? box : nullptr;
}

// Presses Replace (or Cancel) in the replace question on `sheets`; false without one.
inline bool answerReplaceQuestion(const SheetHost& sheets, bool replace) {
  QMessageBox* box = replaceQuestionOn(sheets);
  if (!box) return false;
  const QString text = Msg::gui(replace ? QStringLiteral("Replace") : QStringLiteral("Cancel"));
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == text) {
      b->click();
      return true;
    }
  }
  return false;
}

inline QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFileBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace quillion::test
