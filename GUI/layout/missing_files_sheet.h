// SPDX-License-Identifier: GPL-2.0-or-later
// The missing-files sheet: one row per file the check could not find. Browse asks for another
// file for the selected row (the window closes the sheet for its open panel and brings the
// answer to openMissingFilesPanelDidEnd), Delete takes the selected rows out of the layout,
// and the last button gives the burn up ("Cancel") or, once nothing is missing, goes on
// ("OK").
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "burn/missing_files.h"
#include "burn/tree_edit_gate.h"

class QListWidget;
class QPushButton;

namespace quillion::burn {

struct MissingFilesSheetHooks {
  // Browse on `row`: the window asks for the file to use instead, and hands the panel's end
  // to openMissingFilesPanelDidEnd.
  std::function<void(std::size_t row)> browse;
  // A node now names a new file: its model sets the node up again and posts its notification.
  std::function<void(FS_Node* node, LayoutModel owner)> relinked;
  // Nodes left the layout: the views reload and the layout counts as changed.
  std::function<void()> layoutChanged;
  // Takes a deleted file's node out of the layout through the model that shows it; without
  // it the list removes the node itself, which suits only a layout no view shows.
  NodeRemover removeNode;
  // The handshake the data layout's edits go through, the relinking of a node included.
  std::function<TreeEditGate*()> dataEditGate;
};

class MissingFilesSheet : public QDialog {
  Q_OBJECT

 public:
  MissingFilesSheet(MissingFilesList list, MissingFilesSheetHooks hooks, QWidget* parent = nullptr);

  const MissingFilesList& list() const { return list_; }
  QListWidget* table() const { return table_; }
  QPushButton* browseButton() const { return browse_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* cancelButton() const { return cancel_; }

  void missingFilesBrowse();
  // The open panel of Browse ended: with OK and a file, the node of `row` names that file
  // from then on and leaves the list, at once or, while a count copying the data layout's tree
  // holds it, once it has let go. Answers whether it did, or was asked to.
  bool openMissingFilesPanelDidEnd(int returnCode, const QStringList& paths, std::size_t row);
  void missingFilesDelete();
  // Ends the sheet: Accepted (go on with list().nextSizing()) once the list is empty,
  // Rejected (the burn is given up) while files are missing.
  void missingFilesCancel();

 private:
  void reload();
  // The row that names `node` now; none once it has left the list.
  std::optional<std::size_t> rowOf(FS_Node* node) const;
  void updateButtons();

  MissingFilesList list_;
  MissingFilesSheetHooks hooks_;
  QListWidget* table_;
  QPushButton* browse_;
  QPushButton* delete_;
  QPushButton* cancel_;
};

}  // namespace quillion::burn
