// SPDX-License-Identifier: GPL-2.0-or-later
// The window controller of an audio CD layout: the track table with its model, the bar with
// the add and remove buttons, the track count, the total time and the disc title, the
// layout file's track list and CD-Text, its refusals before a burn and the audio job it
// burns, session at once with the layout's pauses, gains and CD-Text.
#pragma once

#include <QPointer>
#include <atomic>
#include <memory>

#include "layout/base_layout_win_ctlr.h"
#include "quillion/FS.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace quillion {

class AudioLayoutCtlr;
class CdTextSheet;

// The bar under the track table.
struct AudioLayoutBar {
  QWidget* box = nullptr;
  QPushButton* addAudioTrackButton = nullptr;
  QPushButton* removeAudioTrackButton = nullptr;
  QPushButton* cdTextButton = nullptr;
  QLabel* numAudioTracksField = nullptr;
  QLabel* totalTimeField = nullptr;
  QLineEdit* audioTitleField = nullptr;
  QCheckBox* Audio_Option_VolumeBalanceSwitch = nullptr;
};

class AudioWinCtlr : public BaseLayoutWinCtlr {
  Q_OBJECT

 public:
  explicit AudioWinCtlr(const LayoutKind& kind);
  ~AudioWinCtlr() override;

  // The table's model, which owns the track list.
  AudioLayoutCtlr& audioLayoutModel() const { return *model_; }
  FS_List* ALgetAudioListRef() const;
  // Installs a loaded list (taken over).
  void ALloadNewAudioList(FS_List* list);
  AudioLayoutBar* audioLayoutBar() const { return bar_.get(); }
  CdTextSheet* cdTextSheet() const { return cdTextSheet_.get(); }
  QTableView* trackTable() const;

  void loadPlayList(const Playlist& playlist) override;
  void loadLayout(const LayoutFileIO& file) override;
  void saveLayout(LayoutFileIO& file) override;

  BurnCheck BSburnDisc() override;
  void BSstartDiscBurn(int senderTag) override;

  // The bar's actions: the open panel's files added after the last track, the selected
  // tracks removed, the counts and times shown anew, the CD-Text sheet for the selected
  // track (the disc without one).
  void ALaddAudioTrack();
  void openAudioPanelDidEnd(int returnCode, const QStringList& paths);
  void ALremoveAudioTrack();
  void ALrefreshAudio();
  void ALtableViewSelectionDidChange();
  void ALtooManyAudioTracks();
  void ALinvalidAudioFiles();
  void editCdText();
  void ALtoggleVolumeBalance();
  // The track count and total time the bar shows.
  int numTracks() const { return numTracks_; }
  std::int32_t totalTimeInSeconds() const { return totalTimeInSeconds_; }

 protected:
  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;
  void setLayoutModelBusy(burn::LayoutModel model, bool busy) override;
  EngineStatus removeLayoutNode(FS_Node* node, burn::LayoutModel owner) override;
  bool layoutWantsCDText() const override;
  // With the preference on and two tracks or more, the sizing pass balances the tracks'
  // volumes before it sizes them.
  std::optional<burn::SizingRequest> sizingRequest(burn::SizingRoute route) override;
  // The job's audio settings: the list, SAO, the CD-Text and the switch that writes it.
  EngineStatus applyAudioJobSettings(BP_JobRef job);
  // A refusal sheet, unless one is attached already.
  BurnCheck refuse(const char* titleKey, const char* messageKey);
  // The layout's own refusals before a burn: an empty track list, a track still copied.
  virtual BurnCheck refuseLayout();
  BurnCheck refuseWhileCopying();
  // What the file check reads, and how.
  virtual burn::CheckRoutine checkRoutine() const;
  virtual burn::CheckedLayout checkedLayout() const;
  // A disc that holds a session already is refused, not only a closed one.
  virtual bool needsBlankDisc() const { return false; }
  std::vector<int> selectedRows() const;

 private:
  void buildAudioBar(QMainWindow* window);
  void wireAudioEditing();
  // The disc title field shows what the disc's CD-Text names.
  void showDiscTitle();

  std::unique_ptr<AudioLayoutCtlr> model_;
  std::unique_ptr<AudioLayoutBar> bar_;
  std::unique_ptr<CdTextSheet> cdTextSheet_;
  // Shared with the balancing worker, which may end after the window.
  std::shared_ptr<std::atomic<bool>> balanceCancel_ = std::make_shared<std::atomic<bool>>(false);
  int numTracks_ = 0;
  std::int32_t totalTimeInSeconds_ = 0;
};

}  // namespace quillion
