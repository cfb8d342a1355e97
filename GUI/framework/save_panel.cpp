// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/save_panel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <memory>

#include "framework/cfmt.h"
#include "framework/sheet_host.h"

namespace quillion {

namespace {

// The pop-up's items as name filters: the dialog's own type chooser is the pop-up.
QStringList nameFiltersOf(const FileTypePopUp& popUp) {
  QStringList filters;
  for (const FileTypePopUp::Item& item : popUp.items)
    filters << cfmt(QStringLiteral("%@ (*.%@)"), item.title, item.type);
  return filters;
}

// The pop-up's item that `path` is saved as: the one its name's type names, else the one
// the dialog shows; -1 without a pop-up.
int chosenItem(const FileTypePopUp& popUp, const QFileDialog& dialog, const QString& path) {
  const int typed = popUp.itemForPath(path);
  if (typed >= 0) return typed;
  return static_cast<int>(nameFiltersOf(popUp).indexOf(dialog.selectedNameFilter()));
}

class QtSavePanel final : public SavePanel {
 public:
  bool beginSheet(SheetHost& host, const SavePanelRequest& request,
                  std::function<void(int, const QString&)> didEnd) override {
    if (host.hasAttachedSheet()) return false;
    auto* dialog = new QFileDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The callers ask before a file is replaced (replace_question.h), once.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.title.isEmpty()) dialog->setWindowTitle(request.title);
    if (!request.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.prompt);
    const FileTypePopUp popUp = request.typePopUp;
    // The item the action heard of last.
    auto reported = std::make_shared<int>(popUp.selected);
    if (!popUp.empty()) {
      offerTypes(dialog, popUp, request.fileName, reported);
    } else if (!request.requiredType.isEmpty()) {
      dialog->setDefaultSuffix(request.requiredType);
      dialog->setNameFilter(cfmt(QStringLiteral("*.%@"), request.requiredType));
    }
    if (!request.directory.isEmpty()) dialog->setDirectory(request.directory);
    if (!request.fileName.isEmpty()) dialog->selectFile(request.fileName);
    const QString requiredType = request.requiredType;
    const bool shown =
        host.beginSheet(dialog, [dialog, requiredType, popUp, reported, didEnd](int code) {
          QString chosen = dialog->selectedFiles().value(0);
          if (code != QDialog::Accepted || chosen.isEmpty()) {
            didEnd(kCancel, QString());
            return;
          }
          chosen = QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
          QString type = requiredType;
          QStringList otherTypes;
          if (const int item = chosenItem(popUp, *dialog, chosen); item >= 0) {
            if (item != *reported && popUp.action) popUp.action(item);
            type = popUp.items[static_cast<std::size_t>(item)].type;
            otherTypes = popUp.items[static_cast<std::size_t>(item)].otherTypes;
          }
          didEnd(kOK, withRequiredType(chosen, type, otherTypes));
        });
    if (!shown) delete dialog;
    return shown;
  }

 private:
  // The name filters show the pop-up, at the item of the proposed name's type if it has one.
  static void offerTypes(QFileDialog* dialog, const FileTypePopUp& popUp, const QString& fileName,
                         const std::shared_ptr<int>& reported) {
    const QStringList filters = nameFiltersOf(popUp);
    int first = popUp.itemForPath(fileName);
    if (first < 0) first = std::clamp(popUp.selected, 0, static_cast<int>(filters.size()) - 1);
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.at(first));
    if (first != *reported && popUp.action) popUp.action(first);
    *reported = first;
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                     [filters, popUp, reported](const QString& filter) {
                       const int item = static_cast<int>(filters.indexOf(filter));
                       if (item < 0 || item == *reported) return;
                       *reported = item;
                       if (popUp.action) popUp.action(item);
                     });
  }
};

}  // namespace

SavePanel& SavePanel::platform() {
  static QtSavePanel panel;
  return panel;
}

QString withRequiredType(const QString& path, const QString& type,
                         const QStringList& otherTypes) {
  if (type.isEmpty() || path.endsWith(QLatin1Char('.') + type, Qt::CaseInsensitive)) return path;
  for (const QString& other : otherTypes)
    if (path.endsWith(QLatin1Char('.') + other, Qt::CaseInsensitive)) return path;
  return path + QLatin1Char('.') + type;
}

}  // namespace quillion
