// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/document_prompts.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include "framework/cfmt.h"
#include "framework/document.h"
#include "framework/messages.h"
#include "framework/replace_question.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "framework/window_controller.h"

namespace quillion {

namespace {

WindowController* windowOf(Document* document) {
  return document ? document->firstWindowController() : nullptr;
}

}  // namespace

void SheetPrompts::askSaveChanges(Document& document, std::function<void(SaveChoice)> answer) {
  WindowController* wc = windowOf(&document);
  if (wc == nullptr) return answer(SaveChoice::Cancel);
  wc->showWindow();
  auto* box = new QMessageBox(wc->window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(Msg::gui(QStringLiteral("Save Changes Sheet Title")));
  box->setText(cfmt(Msg::gui(QStringLiteral("Do you want to save the changes you made in the "
                                            "document \"%@\"?")),
                    document.displayName()));
  box->setInformativeText(
      Msg::gui(QStringLiteral("Your changes will be lost if you don't save them.")));
  QAbstractButton* save = box->addButton(Msg::gui(QStringLiteral("Save")), QMessageBox::AcceptRole);
  QAbstractButton* dontSave =
      box->addButton(Msg::gui(QStringLiteral("Don't Save")), QMessageBox::DestructiveRole);
  QAbstractButton* cancel =
      box->addButton(Msg::gui(QStringLiteral("Cancel")), QMessageBox::RejectRole);
  box->setDefaultButton(qobject_cast<QPushButton*>(save));
  box->setEscapeButton(cancel);
  // A window busy with another sheet (a burn in progress) refuses to close.
  const bool shown = wc->sheets().beginSheet(box, [box, save, dontSave, answer](int) {
    QAbstractButton* pressed = box->clickedButton();
    answer(pressed == save       ? SaveChoice::Save
           : pressed == dontSave ? SaveChoice::DontSave
                                 : SaveChoice::Cancel);
  });
  if (!shown) {
    delete box;
    answer(SaveChoice::Cancel);
  }
}

void SheetPrompts::askSavePath(Document& document, const QString& proposedPath,
                               const QString& extension, std::function<void(QString)> answer) {
  WindowController* wc = windowOf(&document);
  if (wc == nullptr) return answer(QString());
  SavePanelRequest request;
  request.title = Msg::gui(QStringLiteral("Save As"));
  request.requiredType = extension;
  const QFileInfo proposed(proposedPath);
  // An untitled document proposes its display name alone; the panel starts where it likes.
  if (proposed.isAbsolute()) request.directory = proposed.absolutePath();
  request.fileName = proposed.fileName();
  SavePanel& panel = savePanel_ ? *savePanel_ : SavePanel::platform();
  // The same question as every other writer of a file the user names: a layout is written
  // over another file only after Replace.
  const bool shown = chooseFileToWrite(panel, wc->sheets(), request,
                                       [answer](int code, const QString& path) {
                                         answer(code == SavePanel::kOK ? path : QString());
                                       });
  if (!shown) answer(QString());
}

void SheetPrompts::reportError(Document* document, const QString& titleKey,
                               const QString& messageKey, const QString& detail) {
  QString informative = Msg::gui(messageKey);
  if (!detail.isEmpty()) informative += QStringLiteral("\n\n") + detail;
  if (WindowController* wc = windowOf(document); wc && wc->isWindowLoaded()) {
    // A text without a "GUIMsgs" entry shows itself, so the finished text passes as a key.
    wc->sheets().alert(titleKey, informative);
    return;
  }
  // No window yet (a file that failed to open): an alert of the application.
  auto* box = new QMessageBox(QMessageBox::Warning, Msg::gui(titleKey), Msg::gui(titleKey));
  box->setInformativeText(informative);
  box->addButton(Msg::gui(QStringLiteral("OK")), QMessageBox::AcceptRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  fitWidthToTitle(box);
  box->open();
}

}  // namespace quillion
