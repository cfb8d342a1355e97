// SPDX-License-Identifier: GPL-2.0-or-later
// The window controller of the two discs that hold a data tree and audio tracks together, by
// the layout kind: a mixed-mode CD (the data track first, the audio tracks after it, in one
// session) and a CD Extra (the audio tracks in the first session, the data in CD-ROM XA form
// in a second). Each
// has the audio window's track table and bar and the data window's outline with its bar and
// options; the burn needs both a tree and tracks and a blank CD, and the job carries both.
#pragma once

#include <memory>

#include "documents/audio_win_ctlr.h"

namespace quillion {

class DataLayoutCtlr;

class MixedModeWinCtlr : public AudioWinCtlr {
  Q_OBJECT

 public:
  explicit MixedModeWinCtlr(const LayoutKind& kind);
  ~MixedModeWinCtlr() override;

  DataLayoutCtlr& dataLayoutModel() const { return *dataModel_; }
  FS_Tree* layoutTree() const;

  void loadLayout(const LayoutFileIO& file) override;
  void saveLayout(LayoutFileIO& file) override;
  void BSstartDiscBurn(int senderTag) override;
  // False after loadLayout() refused a damaged tree map (the tree stayed empty).
  bool lastLayoutLoaded() const { return treeLoaded_; }

 protected:
  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;
  void setLayoutModelBusy(burn::LayoutModel model, bool busy) override;
  BurnCheck refuseLayout() override;
  burn::CheckRoutine checkRoutine() const override;
  burn::CheckedLayout checkedLayout() const override;
  bool needsBlankDisc() const override { return true; }
  // The CD-ROM XA form the data is written in: a mixed-mode disc starts without it and lets
  // the user choose; a CD Extra always has it.
  void applyXARule();

 private:
  std::unique_ptr<DataLayoutCtlr> dataModel_;
  bool treeLoaded_ = true;
};

}  // namespace quillion
