// SPDX-License-Identifier: GPL-2.0-or-later
// The multiple copy window: one source (a drive or an image file, chosen as in the disc copy
// window) copied to every drive ticked in its destination table, in one job with one writer
// per drive. There is no options sheet: every drive writes at the common speed all of them
// reach, session at once, closing the disc. Its own progress sheet has one row per drive,
// each with its own cancel; a cancel-all stops the job. It keeps its own burn log and result.
#pragma once

#include <QAbstractTableModel>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "documents/cd_copy_win_ctlr.h"
#include "quillion/clock.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace quillion {

class BurnCustomMultipleProgress;

// The destination drives: their titles and a tick box each. The source drive's row is
// disabled and shown unticked; ticks are kept by the device list.
class MultipleCopyDriveTable : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kDeviceList, kDeviceUse, kColumns };

  explicit MultipleCopyDriveTable(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void setDevices(DeviceListManager* list);
  // Reads the drives again: after the device list changed.
  void reload();
  std::uint32_t refAt(int row) const;
  int rowOf(std::uint32_t ref) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  void selectionChanged();

 private:
  DeviceListManager* list_ = nullptr;
  std::vector<std::uint32_t> refs_;
};

// One row's state during a burn, beside what its cell shows.
struct MultipleCDEntry {
  enum Status : int {
    kBefore = -1,
    kPreparing = 1,
    kFillingCache = 2,
    kWriting = 3,
    kClosing = 4,
    kErrorEnd = 5,
    kCancelling = 6,
    kDone = 7,
  };
  int lastStatus = kBefore;
  bool cancelled = false;
  bool cancelledByUser = false;  // by the row's own cancel button, not by a failure
  int currentBurningSpeed = 0;
  bool hasDriveString = false;
  QString statusString;
  QString speedString;
  QString driveString;
};

struct MultipleProgressSheet {
  std::unique_ptr<QDialog> customProgressWindow;
  BurnCustomMultipleProgress* customProgressView = nullptr;
  QLabel* customProgressTimeLapsedField = nullptr;
  QLabel* customNumberDiscsField = nullptr;
  QProgressBar* customProgressAppCacheProg = nullptr;
  QPushButton* customProgressCancelAllButton = nullptr;
  QLabel* customProgressAppCacheSizeField = nullptr;
};

class MultipleCDCopyWinCtlr : public CDCopyWinCtlr {
  Q_OBJECT

 public:
  // Destinations the table shows whole at the window's smallest size.
  static constexpr int kDestinationRowsShown = 4;

  explicit MultipleCDCopyWinCtlr(const LayoutKind& kind);
  ~MultipleCDCopyWinCtlr() override;

  MultipleCopyDriveTable& driveTable() { return drives_; }
  QTableView* dstDriveListView() const { return dstDriveListView_; }
  QLabel* dstNumDrivesField() const { return dstNumDrivesField_; }
  MultipleProgressSheet* progressSheetOfRows() const { return progress_.get(); }
  const std::vector<MultipleCDEntry>& driveProgressList() const { return rows_; }
  bool isRefreshTimerRunning() const { return refreshTimer_.isRunning(); }

  void updateNumberDrivesSelected();
  void deviceListDidChange() override;
  void toggleSource() override;
  BurnCheck BSburnDisc() override;
  void BSstartDiscBurn(int senderTag) override;
  void burnCompleted(int result) override;
  void ASalertOk() override;
  // A row's own cancel button.
  void cancelRow(int row);
  void cancelAllProcess();
  void multipleBurnTimerFunction();
  void cancelBurnProgressFunction();
  // The job's record gone under the run: it ends as a job without a result.
  void endWithoutJob();

 protected:
  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;
  void readIntoTempImageEnded() override;
  // Its run follows several drives with timers of its own; Cancel All stops it.
  bool runUnderWay() const override;
  void cancelRun() override;

 private:
  void setupCustomProgressView(int count);
  // The speed every ticked drive reaches, from each disc's speeds as its drive told them.
  void setupCommonSpeed(const std::map<std::uint32_t, MediaSpeed>& speeds);
  void startMultipleBurn();
  // Every ticked drive's speeds have been read: the copy starts.
  void speedsRead(const std::map<std::uint32_t, MediaSpeed>& speeds);
  // The drive the log names as the first written to, and the read to the hard disk marks as
  // busy, is one that takes part: the row shown chosen may be a drive left out.
  void chooseFirstDriveWritten(const std::vector<std::uint32_t>& refs);
  // The source and the ticked drives, held for the copy, are the device list's again.
  void giveDrivesBack();
  void showRowStatus(int row, int status, const char* key);
  void refreshPanelFields(bool clampCache);
  void refreshRowSpeedAndDrive(int row, const BP_WriterRTInfo& writer);
  void showRow(int row);
  // The writer of `row` ended in an error; a drive its row's cancel stopped did not fail.
  bool writerFailed(int row, const BP_WriterRTInfo& writer) const;

  MultipleCopyDriveTable drives_;
  QTableView* dstDriveListView_ = nullptr;
  QLabel* dstNumDrivesField_ = nullptr;
  std::unique_ptr<MultipleProgressSheet> progress_;
  std::vector<MultipleCDEntry> rows_;
  RepeatingTimer refreshTimer_;
  RepeatingTimer cancelAllTimer_;
  bool cancelBurning_ = false;
  // The drives marked busy for a copy whose speeds are being read: given back if the window
  // goes before the read ends.
  std::vector<std::uint32_t> heldForSpeeds_;
  Clock::MonoTime burnTotalTime_{};  // on engineClock()
  std::int64_t shownSeconds_ = -1;
  int shownCacheMB_ = -1;
  int shownWriters_ = -1;
  int shownCacheUsage_ = -1;
};

}  // namespace quillion
