// SPDX-License-Identifier: GPL-2.0-or-later
// The label export of the result sheet: the file chosen in a save panel on the sheet, the
// layout the burn wrote put in it, and the labelling application opened on it.
#include <QDir>

#include "framework/cfmt.h"
#include "framework/document.h"
#include "framework/replace_question.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/label_export.h"

namespace quillion {

void BaseLayoutWinCtlr::ASStartLabel() {
  if (!result_) return;
  // The result sheet stays up under the panel, which is a sheet of its own on it.
  SheetHost& host = resultSheetHost();
  SavePanelRequest request;
  request.requiredType = QStringLiteral("export");
  request.directory = QDir::homePath();
  const QString name = document() ? document()->displayName() : guiText("Untitled");
  request.fileName = cfmt(QStringLiteral("%@.export"), name);
  request.canHideExtension = true;
  SavePanel& panel = savePanel_ ? *savePanel_ : SavePanel::platform();
  (void)chooseFileToWrite(panel, host, request, [this](int code, const QString& path) {
    if (code != SavePanel::kOK || path.isEmpty()) return;
    // What the burn just wrote: the tree and track list its preparation was given.
    LabelLayout layout;
    layout.layoutType = currentLayoutType();
    fillLabelDisc(layout, preparedLayout_.tree);
    fillLabelTracks(layout, preparedLayout_.audioList);
    const LabelLauncher launch = labelLauncher_ ? labelLauncher_ : desktopLabelLauncher();
    switch (exportLabel(path, layout, launch)) {
      case LabelExportResult::WriteFailed:
        (void)resultSheetHost().alert(QStringLiteral("Label Not Written"),
                                      QStringLiteral("Label Not Written Message"));
        break;
      case LabelExportResult::LaunchFailed:
        (void)resultSheetHost().alert(QStringLiteral("Label Not Opened"),
                                      QStringLiteral("Label Not Opened Message"));
        break;
      case LabelExportResult::Done:
        break;
    }
  });
}

SheetHost& BaseLayoutWinCtlr::resultSheetHost() {
  if (!resultSheets_) resultSheets_ = std::make_unique<SheetHost>(result_->dialog.get());
  return *resultSheets_;
}

}  // namespace quillion
