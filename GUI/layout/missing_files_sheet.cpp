// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/missing_files_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/messages.h"
#include "framework/open_panel.h"

namespace quillion::burn {

// The last button has no text here; reload sets it from the list's closeButtonKey, so it changes
// as the list empties.
MissingFilesSheet::MissingFilesSheet(MissingFilesList list, MissingFilesSheetHooks hooks,
                                     QWidget* parent)
    : QDialog(parent), list_(std::move(list)), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("missingFilesSheet"));
  setWindowTitle(Msg::gui(QStringLiteral("Missing Files Sheet Title")));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Msg::gui(QStringLiteral("Missing Files")), this));
  table_ = new QListWidget(this);
  table_->setObjectName(QStringLiteral("missingFilesView"));
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(table_);
  auto* buttons = new QHBoxLayout;
  browse_ = new QPushButton(Msg::gui(QStringLiteral("Browse")), this);
  delete_ = new QPushButton(Msg::gui(QStringLiteral("Delete")), this);
  cancel_ = new QPushButton(this);
  browse_->setObjectName(QStringLiteral("missingFilesBrowseButton"));
  delete_->setObjectName(QStringLiteral("missingFilesDeleteButton"));
  cancel_->setObjectName(QStringLiteral("missingFilesCancelButton"));
  buttons->addWidget(browse_);
  buttons->addWidget(delete_);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(browse_, &QPushButton::clicked, this, &MissingFilesSheet::missingFilesBrowse);
  connect(delete_, &QPushButton::clicked, this, &MissingFilesSheet::missingFilesDelete);
  connect(cancel_, &QPushButton::clicked, this, &MissingFilesSheet::missingFilesCancel);
  // Every selection change sets which buttons are enabled.
  connect(table_, &QListWidget::itemSelectionChanged, this, &MissingFilesSheet::updateButtons);
  reload();
}

// Rebuilds every row from list_, so a table row's index is always the same as the list's row; it
// is called after each change to the list.
void MissingFilesSheet::reload() {
  table_->clear();
  for (std::size_t row = 0; row < list_.size(); ++row)
    table_->addItem(QString::fromStdString(list_.displayText(row)));
  cancel_->setText(Msg::gui(QString::fromLatin1(list_.closeButtonKey())));
  updateButtons();
}

// Which buttons are enabled depends only on how many rows are selected, by the list's own rules.
void MissingFilesSheet::updateButtons() {
  const auto selected = static_cast<std::size_t>(table_->selectedItems().size());
  browse_->setEnabled(MissingFilesList::canBrowse(selected));
  delete_->setEnabled(MissingFilesList::canDelete(selected));
}

// Acts only when exactly one row is selected and a browse hook is set.
void MissingFilesSheet::missingFilesBrowse() {
  const QList<QListWidgetItem*> selected = table_->selectedItems();
  if (selected.size() != 1 || !hooks_.browse) return;
  hooks_.browse(static_cast<std::size_t>(table_->row(selected.front())));
}

bool MissingFilesSheet::openMissingFilesPanelDidEnd(int returnCode, const QStringList& paths,
                                                    std::size_t row) {
  // Only the first chosen path is used; a cancelled panel, no path or a row past the list answer
  // false.
  if (returnCode != OpenPanel::kOK || paths.isEmpty() || row >= list_.size()) return false;
  FS_Node* node = list_.node(row);
  // Relinked at once, or once a count copying the tree has let go: by its node then, whose
  // row an edit that landed first may have moved.
  struct Relink {
    // Empty while the edit waits on the gate; once the edit has run, whether the relink succeeded.
    std::optional<bool> done;
    // The model that owns the node, filled in by the list's relink for the relinked hook.
    LayoutModel owner = LayoutModel::Data;
  };
  // Shared, so both closures and the return below see the same result even when the gate runs the
  // closures later.
  auto relink = std::make_shared<Relink>();
  // A sheet destroyed before the gate runs the closures turns both into no-ops.
  const QPointer<MissingFilesSheet> self(this);
  auto edit = [self, node, relink, path = paths.front().toStdString()] {
    MissingFilesSheet* const sheet = self.data();
    if (sheet == nullptr) return;
    // The node is looked up again because its row may have changed; a node no longer listed gives
    // false.
    const auto at = sheet->rowOf(node);
    relink->done = at && sheet->list_.relink(*at, path, &relink->owner) == kNoErr;
  };
  auto after = [self, node, relink] {
    MissingFilesSheet* const sheet = self.data();
    // The model is told, and the rows rebuilt, only after a successful relink.
    if (sheet == nullptr || !relink->done.value_or(false)) return;
    if (const auto& relinked = sheet->hooks_.relinked; relinked) relinked(node, relink->owner);
    sheet->reload();
  };
  if (TreeEditGate* gate = hooks_.dataEditGate ? hooks_.dataEditGate() : nullptr) {
    gate->whenFree(std::move(edit), std::move(after));
  } else {
    edit();
    after();
  }
  // When the edit ran at once, this is its result. When it waits on the gate, the answer is true,
  // meaning the relink was asked for.
  return relink->done.value_or(true);
}

// A linear search comparing node pointers; none once the node has left the list.
std::optional<std::size_t> MissingFilesSheet::rowOf(FS_Node* node) const {
  for (std::size_t row = 0; row < list_.size(); ++row)
    if (list_.node(row) == node) return row;
  return std::nullopt;
}

void MissingFilesSheet::missingFilesDelete() {
  std::vector<std::size_t> rows;
  for (const QListWidgetItem* item : table_->selectedItems())
    rows.push_back(static_cast<std::size_t>(table_->row(item)));
  if (rows.empty()) return;
  (void)(hooks_.removeNode ? list_.remove(std::move(rows), hooks_.removeNode)
                           : list_.remove(std::move(rows)));
  if (hooks_.layoutChanged) hooks_.layoutChanged();
  reload();
}

void MissingFilesSheet::missingFilesCancel() {
  // Accepted only once nothing is missing; any file still listed gives up the burn.
  done(list_.empty() ? QDialog::Accepted : QDialog::Rejected);
}

}  // namespace quillion::burn
