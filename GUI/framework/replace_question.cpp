// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/replace_question.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"

namespace quillion {

bool somethingAt(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  // A dangling link "does not exist", yet writing there would follow it or replace it.
  return info.exists() || info.isSymLink();
}

void askReplaceFile(SheetHost& host, const QString& path,
                    std::function<void(bool replace)> answer) {
  if (!somethingAt(path)) {
    answer(true);
    return;
  }
  if (host.hasAttachedSheet()) {
    answer(false);
    return;
  }
  const QFileInfo info(path);
  auto* box = new QMessageBox();
  box->setObjectName(QStringLiteral("replaceFileQuestion"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setText(cfmt(Msg::gui(QStringLiteral("Replace File Title")), info.fileName()));
  box->setInformativeText(cfmt(Msg::gui(QStringLiteral("Replace File Message")),
                               QDir::toNativeSeparators(info.absolutePath())));
  QPushButton* replace =
      box->addButton(Msg::gui(QStringLiteral("Replace")), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(Msg::gui(QStringLiteral("Cancel")), QMessageBox::RejectRole);
  // Return must not destroy a file by accident.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  const bool shown = host.beginSheet(
      box, [box, replace, answer](int) { answer(box->clickedButton() == replace); });
  if (!shown) {
    delete box;
    answer(false);
  }
}

bool chooseFileToWrite(SavePanel& panel, SheetHost& host, const SavePanelRequest& request,
                       std::function<void(int returnCode, const QString& path)> didEnd) {
  return panel.beginSheet(
      host, request, [&panel, &host, request, didEnd](int code, const QString& path) {
        if (code != SavePanel::kOK || path.isEmpty()) {
          didEnd(SavePanel::kCancel, QString());
          return;
        }
        askReplaceFile(host, path, [&panel, &host, request, didEnd, path](bool replace) {
          if (replace) {
            didEnd(SavePanel::kOK, path);
            return;
          }
          // Not this file: back to the panel, at the name that was taken, for another one.
          SavePanelRequest again = request;
          again.directory = QFileInfo(path).absolutePath();
          again.fileName = QFileInfo(path).fileName();
          if (!chooseFileToWrite(panel, host, again, didEnd)) didEnd(SavePanel::kCancel, QString());
        });
      });
}

}  // namespace quillion
