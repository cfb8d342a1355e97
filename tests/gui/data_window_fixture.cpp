// SPDX-License-Identifier: GPL-2.0-or-later
#include "data_window_fixture.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <chrono>

#include "burn/thread_bridge.h"
#include "documents/layout_document_kinds.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/data_layout_ctlr.h"
#include "quillion/MMC.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {

// Drives a data window headless through its model and sheets. Files reach the disc row as a drop
// of file URLs. Burns go through the burn check, the progress sheet and the result alert, with
// manual timers advanced by hand and job threads joined so that each step lands on a known sheet.
// burnFirstSession rebuilds the window after its burn. discRows, discRow and sheetButton read back
// what the outline and the current sheet show.
void writeTree(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, bytes] : files) {
    fs::create_directories((root / path).parent_path());
    writeFile(root / path, bytes);
  }
}

void DataWindowTest::startDevices() {
  startDrives();
  makeWindow();
}

void DataWindowTest::makeWindow(const LayoutFileIO* layout) {
  makeLayoutWindow("Data CD", layout);
}

bool DataWindowTest::dropOnDisc(const std::vector<fs::path>& paths) {
  QMimeData data;
  QList<QUrl> urls;
  // Each path becomes a local-file URL, as a desktop drop carries it.
  for (const fs::path& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  data.setUrls(urls);
  DataLayoutCtlr& model = window_->dataLayoutModel();
  // Row -1 with the disc index as parent is Qt's drop onto the item itself rather than between
  // rows; the return is whether the model accepted the drop.
  return model.dropMimeData(&data, Qt::CopyAction, -1, 0, model.index(0, 0));
}

bool DataWindowTest::dropContentsOf(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(folder)) paths.push_back(e.path());
  // Sorting fixes the drop order, since the directory iterator's order is unspecified.
  std::sort(paths.begin(), paths.end());
  return dropOnDisc(paths);
}

bool DataWindowTest::burnToIsoImage(const fs::path& image) {
  chooseDestination(kBP_ISOImageWriter);
  window_->setImageWriterPath(kBP_ISOImageWriter, QString::fromStdString(image.string()));
  // Any check result other than kOk returns false before any timer is advanced.
  if (window_->BSburnDisc() != BaseLayoutWinCtlr::BurnCheck::kOk) return false;
  return runImageBurnToResult();
}

bool DataWindowTest::runImageBurnToResult() {
  // The sizing job is kept for the burn, which the one-second wait then starts.
  if (window_->runningJob().BPRef == 0) return false;
  // Advancing one second fires the wait that starts the burn; the progress sheet must be up
  // afterwards.
  timers_.advance(1s);
  if (window_->sheets().currentSheet() != window_->progressSheet()->dialog.get()) return false;
  // Joining the job's threads lets the run finish, and the 200 ms advance then lets the result
  // replace progress with the alert sheet.
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  if (window_->sheets().currentSheet() != window_->alertSheet()->dialog.get()) return false;
  return window_->runningJob().lastResult == kResultCompleted;
}

void DataWindowTest::burnFirstSession(std::uint32_t ref, const fs::path& folder, bool closeDisc) {
  ASSERT_TRUE(dropContentsOf(folder));
  chooseDestination(ref);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  (closeDisc ? window_->burnOptionSheet()->BSburnDiscButton
             : window_->burnOptionSheet()->BSburnSessionButton)
      ->click();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get())
      << sheetText().toStdString();
  // The same join and 200 ms advance as in runImageBurnToResult bring the run to its result.
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted);
  // The result alert is never confirmed, so the disc is not ejected; the window is dropped before
  // the unit-ready call and rebuilt after it, and the unit-ready status is ignored.
  window_.reset();
  (void)MMC_TestUnitReady(ref, nullptr);
  makeWindow();
}

void DataWindowTest::dismissResult() {
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  window_->alertSheet()->ASOkButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(window_->runningJob().BPRef, 0u) << "the job goes with the result";
  // The written disc goes out on a worker.
  EXPECT_TRUE(waitFor([this] { return !devices_->ejecting(); }));
}

QStringList DataWindowTest::discRows() const {
  DataLayoutCtlr& model = shownWindow()->dataLayoutModel();
  const QModelIndex disc = model.index(0, 0);
  QStringList rows;
  // Only the disc row's direct children are listed; deeper rows are not walked.
  for (int r = 0; r < model.rowCount(disc); ++r)
    rows << model.data(model.index(r, 0, disc)).toString();
  return rows;
}

QModelIndex DataWindowTest::discRow(const QString& title) const {
  DataLayoutCtlr& model = shownWindow()->dataLayoutModel();
  const QModelIndex disc = model.index(0, 0);
  for (int r = 0; r < model.rowCount(disc); ++r)
    if (model.data(model.index(r, 0, disc)).toString() == title) return model.index(r, 0, disc);
  return {};
}

QPushButton* DataWindowTest::sheetButton(const char* key) const {
  QDialog* sheet = window_->sheets().currentSheet();
  if (!sheet) return nullptr;
  for (QPushButton* b : sheet->findChildren<QPushButton*>())
    if (b->text() == Msg::gui(QString::fromLatin1(key))) return b;
  return nullptr;
}

void DataWindowTest::dismissSheet() {
  // Ends the sheet with code 0, as if it had been dismissed; does nothing when no sheet is
  // attached.
  if (QDialog* sheet = window_->sheets().currentSheet()) window_->sheets().endSheet(sheet, 0);
}

}  // namespace quillion::test
