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

class QTabWidget;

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

  // The two panes side by side in one tab view; each page is named by its identifier.
  QTabWidget* layoutTabView() const { return tabView_; }
  static constexpr const char* kDataPane = "data";
  static constexpr const char* kAudioPane = "audio";
  // The identifier of the data pane's and the audio pane's tab ("1" or "2").
  virtual QString dataPaneIdentifier() const { return QStringLiteral("1"); }
  virtual QString audioPaneIdentifier() const { return QStringLiteral("2"); }
  QString selectedTabIdentifier() const;
  bool selectTab(const QString& identifier);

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
  // A pane was chosen: the audio preview does not play on behind the data pane.
  virtual void tabViewDidSelectTabViewItem(int index);
  // Which tab stands selected once the window is set up.
  virtual void selectFirstPane();

 private:
  void buildTabView(QMainWindow* window);

  QTabWidget* tabView_ = nullptr;
  std::unique_ptr<DataLayoutCtlr> dataModel_;
  bool treeLoaded_ = true;
};

}  // namespace quillion
