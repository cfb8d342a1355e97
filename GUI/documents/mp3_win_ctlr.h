// SPDX-License-Identifier: GPL-2.0-or-later
// The window controller of an MP3 disc. Beside the base's burn road it has the layout's
// model with its playlist, the autorun switch, the playlist sheet, and the encoding of the
// queued files just before a burn: the burn command points the queued nodes at their encoded
// files, encodes what is not encoded yet through the encoding sheet, and burns a data job in
// Joliet form. Encoded files are kept for later burns and deleted when the window goes.
// Every refusal, cancel and failure on the way points the nodes back at their sources.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/repeating_timer.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/mp3_encode_job.h"
#include "services/playlist.h"

class QCheckBox;
class QDialog;
class QPushButton;
class QTableView;

namespace quillion {

namespace burn {
class WaitSheet;
}
class Mp3LayoutCtlr;
class Mp3EncoderWindowController;
struct Notification;

class Mp3WinCtlr final : public BaseLayoutWinCtlr {
  Q_OBJECT

 public:
  // The burn job's data-disc format: ISO9660 with Joliet.
  static constexpr std::uint16_t kJolietFormat = 512;

  explicit Mp3WinCtlr(const LayoutKind& kind);
  ~Mp3WinCtlr() override;

  Mp3LayoutCtlr& mp3LayoutModel() const { return *model_; }
  Mp3EncoderWindowController* mp3EncoderCtrl() const { return encoder_.get(); }
  QCheckBox* createAutorunMP3CD() const { return autorunSwitch_; }
  QPushButton* organizePlayListButton() const { return organizeButton_; }
  QDialog* playListPanel() const { return playListPanel_; }
  QTableView* playListView() const { return playListView_; }
  // Why the last autorun disc lacks a generated file, or "".
  QString autorunNote() const { return autorunNote_; }

  void loadLayout(const LayoutFileIO& file) override;
  void saveLayout(LayoutFileIO& file) override;
  // The tracks of a playlist, in its order.
  void loadPlayList(const Playlist& playlist);

  void createAutoRunMP3();
  void organizePlaylist();
  void playlistOK();
  void playlistCancel();

  BurnCheck BSburnDisc() override;
  void BSstartDiscBurn(int senderTag) override;
  void BSCancelSheet() override;
  // The base's result, with the note on a generated file the disc lacks.
  void burnCompleted(int result) override;
  // The files whose MP3s play shorter than the layout planned are asked about before the
  // first write.
  QStringList soundShorterThanShown() const override;
  void ASalertOk() override;
  void mp3EncodingFinished(const Notification& notification);

  QString windowTitleForDocumentDisplayName(const QString& displayName) const override;

 protected:
  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;
  void setLayoutModelBusy(burn::LayoutModel model, bool busy) override;
  void burnPreparationAbandoned() override;
  // The tree, counted as the engine's sizing pass will find the disc needs it: the file
  // system it lays out, each queued file at the size of its MP3, and the run-out.
  FS_Tree* countedDataTree() const override;
  std::shared_ptr<burn::TreeEditGate> countedTreeGate() const override;
  // A burn that waited for the layout's figures goes on.
  void layoutCounted() override;
  // Encoding the queued files is the first part of the burn: a quit or a close asks about it
  // as about the burn, and stops it as its Cancel does.
  bool runUnderWay() const override;
  void cancelRun() override;
  RunKind runKind() const override;
  QString runDriveName() override;

 private:
  bool layoutIsEmpty() const;
  // The end of every refused or failed burn: the nodes back at their sources, the autorun
  // files out, the drive ready and its pop-up enabled.
  void backToSources();
  BurnCheck refuse(const char* titleKey, const char* messageKey);
  // The refusals of an empty layout, of the ISO image writer and of a disc that cannot take
  // an MP3 CD (a DVD or BD, a closed CD), each with the layout back at its sources.
  BurnCheck refuseDestination();
  // A layout larger than the disc's room, as the drive bar's warning reckons it, is refused
  // before its files are encoded; a layout that may fit is left to the sizing after the
  // encoding. The figures are those of the layout as it stands: while it is being counted the
  // burn waits (as it waits for sources still being measured), and goes on by itself once
  // they are in, unless another destination was chosen meanwhile.
  enum class RoomCheck { kFits, kRefused, kWaiting };
  RoomCheck refuseLayoutTheDiscCannotHold();
  // The drive, marked busy while the files are encoded, ready again with its pop-up.
  void giveDriveBack();
  // Sources measured: the totals follow, the files that cannot be read are named with why,
  // and a burn that waited for the figures goes on.
  void sourcesMeasured();
  void tellUnreadableSources();
  void continueWaitingBurn();
  void startFileCheck();
  void checkLayoutFiles();
  void refreshPlaylistButton();

  std::unique_ptr<Mp3LayoutCtlr> model_;
  std::unique_ptr<Mp3EncoderWindowController> encoder_;
  QCheckBox* autorunSwitch_ = nullptr;
  QPushButton* organizeButton_ = nullptr;
  QDialog* playListPanel_ = nullptr;
  QTableView* playListView_ = nullptr;
  QString autorunNote_;
  // The nodes whose files the encoding sheet encodes, in its order.
  std::vector<FS_Node*> encoding_;
  // The destination of a burn waiting for the layout's figures, and the sheet that says so at
  // once, with how far the measures are and a Cancel that ends the burn there.
  std::optional<std::uint32_t> burnWaitsForFigures_;
  std::unique_ptr<burn::WaitSheet> figuresWait_;
  void waitForFigures(std::uint32_t ref);
  // The sheet shows at once while measures or the layout's count are awaited; a wait for
  // nothing but the look for changed sources every Burn asks for, only once it has taken a
  // moment, so that it never flashes.
  void showFiguresWaitIfReal();
  void beginFiguresWait();
  RepeatingTimer figuresWaitTimer_;
  void showFiguresProgress();
  void endFiguresWait();
  void cancelFiguresWait();
  // From the moment the files of the burn under way are all encoded to the end of its road:
  // the recipe they were made with. A preference changed meanwhile comes too late for the
  // disc, whose figures the layout keeps; it is for the next burn, as the options sheet and
  // the result say. The end of the road brings it in.
  std::optional<Mp3Recipe> burnRecipe_;
  bool recipeComesTooLate() const;
  void showRecipeTooLate();
  // The burn under way asked for a look at the sources as it started, and kept the MP3 sizes
  // the window showed then for each measured file.
  bool sourcesLookedAt_ = false;
  // Kept with the entry's encoded file, its own for as long as it is queued: a node removed
  // meanwhile and another made at its address is not taken for the old one.
  struct PlannedAtPress {
    std::string encoded;
    std::pair<std::uint64_t, Mp3Recipe> planned;
  };
  std::unordered_map<FS_Node*, PlannedAtPress> plannedAtPress_;
  // Sources encoded with less sound than the layout planned, one each, kept until a burn's
  // log and result have told them: their MP3s stay for later burns, which encode nothing.
  std::vector<Mp3ShortSource> shortSources_;
  void keepShortSources(const std::vector<Mp3ShortSource>& found);
  // MP3s made in place of files without some of their attributes, kept until a burn's log and
  // result have told them.
  std::vector<Mp3UnkeptAttributes> unkeptAttributes_;
  void keepUnkeptAttributes(const std::vector<Mp3UnkeptAttributes>& found);
  QStringList unkeptAttributeNotes() const;
};

}  // namespace quillion
