// SPDX-License-Identifier: GPL-2.0-or-later
// A data window made as a "Data CD" document makes it, with the real engine, emulated
// drives on a virtual clock, manual timers and an executor that ends each pass by
// construction: files are dropped on its outline through the model, and it burns headless
// to the ISO image writer or to an emulated recorder.
#pragma once

#include <QColor>
#include <QLabel>
#include <QModelIndex>
#include <QPalette>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPushButton;

#include "documents/data_win_ctlr.h"
#include "window_burn_fixture.h"

namespace quillion::test {

class DataWindowTest : public WindowBurnTest<DataWinCtlr> {
 protected:
  DataWindowTest() { sizingJobKept_ = true; }

  // The drives plugged in so far (plugBlank) come up, then the device list and the window.
  void startDevices();
  // The window, loading `layout` as a document opening it would.
  void makeWindow(const LayoutFileIO* layout = nullptr);

  // Drops the paths on the disc row as the desktop would (text/uri-list, copy).
  bool dropOnDisc(const std::vector<std::filesystem::path>& paths);
  // Drops everything directly inside `folder`, so the disc holds what the folder holds.
  bool dropContentsOf(const std::filesystem::path& folder);

  // Burn to the ISO image writer: the file check and sizing, the one-second wait and the
  // run to its end, where the result sheet shows. True when it shows a completed burn.
  bool burnToIsoImage(const std::filesystem::path& image);
  // After Burn to an image writer, its sizing passed: the one-second wait and the run to its
  // end, where the result sheet shows. True when it shows a completed burn.
  bool runImageBurnToResult();
  // A first session of what lies directly in `folder`, burned from the window to `ref` and
  // closed with the disc or left open for more; then a new window and device list find the
  // disc as the burn left it, still in its drive (the result's OK would eject it).
  void burnFirstSession(std::uint32_t ref, const std::filesystem::path& folder, bool closeDisc);
  // The result sheet's OK (which ejects a recorder's disc).
  void dismissResult();

  // The titles of the rows under the disc row, as the outline shows them.
  QStringList discRows() const;
  // The row of the disc titled `title`; invalid when it has none.
  QModelIndex discRow(const QString& title) const;

  void dismissSheet();
  // The button of the sheet now attached whose title is the "GUIMsgs" text of `key`.
  QPushButton* sheetButton(const char* key) const;
};

// Writes the files (relative paths, folders made as needed) with the given contents.
void writeTree(const std::filesystem::path& root, const std::map<std::string, std::string>& files);

// The colour `label` draws its text in, its style sheet applied.
inline QColor textColourOf(QLabel* label) {
  label->ensurePolished();
  return label->palette().color(label->foregroundRole());
}

}  // namespace quillion::test
