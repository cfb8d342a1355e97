// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/mp3_win_ctlr.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "burn/layout_codes.h"
#include "burn/sizing_limits.h"
#include "burn/sizing_pass.h"
#include "burn/thread_bridge.h"
#include "burn/tree_edit_gate.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/repeating_timer.h"
#include "framework/sheet_host.h"
#include "layout/burn_panels.h"
#include "layout/layout_maps.h"
#include "layout/mp3_encode_failures.h"
#include "layout/mp3_encoder_window_controller.h"
#include "layout/mp3_layout_ctlr.h"
#include "layout/sound_shortfalls.h"
#include "layout/wait_sheet.h"
#include "quillion/FS.h"
#include "quillion/drive_ref.h"
#include "services/burn_log.h"
#include "services/device_list_manager.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/unkept_attributes.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

// How long a look for changed sources may hold Burn before its sheet says so.
constexpr std::chrono::milliseconds kLookShownAfter{400};

}  // namespace

Mp3WinCtlr::Mp3WinCtlr(const LayoutKind& kind)
    : BaseLayoutWinCtlr(kind), model_(std::make_unique<Mp3LayoutCtlr>()) {
  // Sources are measured where the window works out its figures.
  model_->setMeasureExecutor([this]() -> burn::BurnExecutor& { return figuresExecutor(); });
}

Mp3WinCtlr::~Mp3WinCtlr() {
  // An encoding abandoned with the window leaves no drive marked busy.
  if (encoder_ && encoder_->isEncoding()) {
    encoder_->cancelEncode();
    giveDriveBack();
  }
  // A job being readied may go on reading the layout's tree and files after the window: the
  // model leaves them to it as they stand when it goes.
  releaseLayoutViews();
  if (playListView_) playListView_->setModel(nullptr);
  encoder_.reset();
}

std::unique_ptr<QMainWindow> Mp3WinCtlr::makeWindow() {
  std::unique_ptr<QMainWindow> window = BaseLayoutWinCtlr::makeWindow();
  installDataOutline(model_.get());
  auto* bar = new QToolBar(window.get());
  bar->setObjectName(QStringLiteral("mp3Bar"));
  autorunSwitch_ = new QCheckBox(Msg::gui(QStringLiteral("Autorun MP3 CD")), bar);
  autorunSwitch_->setObjectName(QStringLiteral("createAutorunMP3CD"));
  organizeButton_ = new QPushButton(Msg::gui(QStringLiteral("Organize Playlist")), bar);
  organizeButton_->setObjectName(QStringLiteral("organizePlayListButton"));
  bar->addWidget(autorunSwitch_);
  bar->addWidget(organizeButton_);
  window->addToolBar(Qt::BottomToolBarArea, bar);
  connect(autorunSwitch_, &QCheckBox::clicked, this, [this] { createAutoRunMP3(); });
  connect(organizeButton_, &QPushButton::clicked, this, [this] { organizePlaylist(); });

  playListPanel_ = new QDialog(window.get());
  playListPanel_->setObjectName(QStringLiteral("playListPanel"));
  auto* layout = new QVBoxLayout(playListPanel_);
  playListView_ = new QTableView(playListPanel_);
  playListView_->setObjectName(QStringLiteral("playListView"));
  playListView_->setModel(model_->playlistModel());
  playListView_->setDragDropMode(QAbstractItemView::InternalMove);
  playListView_->setDragEnabled(true);
  playListView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  playListView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  playListView_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(playListView_);
  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(Msg::gui(QStringLiteral("Cancel")), playListPanel_);
  auto* done = new QPushButton(Msg::gui(QStringLiteral("Done")), playListPanel_);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(done);
  layout->addLayout(buttons);
  connect(done, &QPushButton::clicked, this, [this] { playlistOK(); });
  connect(cancel, &QPushButton::clicked, this, [this] { playlistCancel(); });

  return window;
}

void Mp3WinCtlr::windowDidLoad() {
  encoder_ = std::make_unique<Mp3EncoderWindowController>(window(), sheets());
  encoder_->forwardSheetCloseToWindow();
  model_->setNotificationSender(dataLayoutView());
  NotificationCenter::instance().observe(
      this, QString::fromLatin1(VUK_Mp3FinishedEncodingNotification), window(),
      [this](const Notification& n) { mp3EncodingFinished(n); });
  NotificationCenter::instance().observe(this, QString::fromLatin1(VUK_FilesAddedNotification),
                                         dataLayoutView(),
                                         [this](const Notification&) { refreshPlaylistButton(); });
  NotificationCenter::instance().observe(this, QString::fromLatin1(VUK_SourcesMeasuredNotification),
                                         dataLayoutView(),
                                         [this](const Notification&) { sourcesMeasured(); });
  autorunSwitch_->setChecked(defaults().boolValue(QString::fromLatin1(VUKAutoRunMP3Key)));
  // A new bit rate or quality shows at once in the estimates and the totals; the files
  // encoded before are encoded again at the next burn, as they are for another channel mode.
  connect(&defaults(), &Defaults::changed, this, [this](const QString& key) {
    if (key != QLatin1String(VUKMP3BitRateKey) && key != QLatin1String(VUKMP3QualityKey) &&
        key != QLatin1String(VUKMP3ChannelKey))
      return;
    if (burnRecipe_) return showRecipeTooLate();
    (void)model_->setRecipe(chosenMp3Recipe(), [this] { DLrefreshData(); });
  });
  BaseLayoutWinCtlr::windowDidLoad();
  model_->reloadData();
  if (auto* view = qobject_cast<QTreeView*>(dataLayoutView())) view->expandToDepth(0);
  refreshPlaylistButton();
}

QString Mp3WinCtlr::windowTitleForDocumentDisplayName(const QString& displayName) const {
  return cfmt(QStringLiteral("%@ - %@"), guiText("MP3 CD Title"), displayName);
}

void Mp3WinCtlr::setLayoutModelBusy(burn::LayoutModel model, bool busy) {
  if (model == burn::LayoutModel::Data) model_->setLayoutIsBusy(busy);
}

FS_Tree* Mp3WinCtlr::countedDataTree() const {
  return layoutIsEmpty() ? nullptr : model_->treeData();
}

std::shared_ptr<burn::TreeEditGate> Mp3WinCtlr::countedTreeGate() const {
  return model_->editGate();
}

void Mp3WinCtlr::layoutCounted() {
  continueWaitingBurn();
}

void Mp3WinCtlr::continueWaitingBurn() {
  if (!burnWaitsForFigures_) return;
  if (model_->isMeasuring()) return showFiguresWaitIfReal();
  const std::uint32_t waited = *std::exchange(burnWaitsForFigures_, std::nullopt);
  endFiguresWait();
  if (waited == burnSettings().dstDriveRef) (void)BSburnDisc();
}

void Mp3WinCtlr::waitForFigures(std::uint32_t ref) {
  burnWaitsForFigures_ = ref;
  showFiguresWaitIfReal();
}

void Mp3WinCtlr::showFiguresWaitIfReal() {
  if (figuresWait_ && sheets().currentSheet() == figuresWait_.get()) return showFiguresProgress();
  if (model_->onlyLookingForChanges() && layoutCountIsCurrent()) {
    figuresWaitTimer_.start(kLookShownAfter, [this] {
      figuresWaitTimer_.stop();
      if (burnWaitsForFigures_) beginFiguresWait();
    });
    return;
  }
  figuresWaitTimer_.stop();
  beginFiguresWait();
}

void Mp3WinCtlr::beginFiguresWait() {
  // Sources measured again and again (a bit rate chosen while they are) may hold the burn a
  // while: it says so rather than leave Burn without an answer.
  if (!figuresWait_) {
    figuresWait_ = std::make_unique<burn::WaitSheet>(window());
    figuresWait_->setTitleKey(QStringLiteral("MP3 Sizes Wait"));
    figuresWait_->setCancelVisible(true);
    figuresWait_->setOnCancel([this] { cancelFiguresWait(); });
  }
  showFiguresProgress();
  if (sheets().currentSheet() != figuresWait_.get()) (void)sheets().beginSheet(figuresWait_.get());
}

void Mp3WinCtlr::showFiguresProgress() {
  if (!figuresWait_) return;
  const std::size_t total = model_->encodeQueue().entries().size();
  const std::size_t measured = model_->encodeQueue().measuredCount();
  figuresWait_->setText(cfmt(guiText("MP3 Sizes Wait Progress"), measured, total));
  // Once every source is measured, what is left (their places, the count of the layout) has
  // no steps to show.
  if (measured < total) {
    figuresWait_->setDeterminate(static_cast<int>(std::min<std::size_t>(total, INT_MAX)));
    figuresWait_->setValue(static_cast<int>(std::min<std::size_t>(measured, INT_MAX)));
  } else {
    figuresWait_->setBusy();
  }
}

void Mp3WinCtlr::endFiguresWait() {
  figuresWaitTimer_.stop();
  if (figuresWait_ && sheets().currentSheet() == figuresWait_.get())
    sheets().endSheet(figuresWait_.get(), 1);
}

void Mp3WinCtlr::cancelFiguresWait() {
  burnWaitsForFigures_.reset();
  endFiguresWait();
  backToSources();
}

bool Mp3WinCtlr::recipeComesTooLate() const {
  return burnRecipe_ && chosenMp3Recipe() != *burnRecipe_;
}

void Mp3WinCtlr::showRecipeTooLate() {
  showLayoutNotice(recipeComesTooLate() ? guiText("MP3 Settings For Next Burn") : QString());
}

void Mp3WinCtlr::sourcesMeasured() {
  DLrefreshData();
  tellUnreadableSources();
  continueWaitingBurn();
}

void Mp3WinCtlr::tellUnreadableSources() {
  const std::vector<Mp3LayoutCtlr::UnreadableSource>& found = model_->unreadableSources();
  // Named once the files added together are all measured, as one sheet.
  if (found.empty() || model_->isMeasuring()) return;
  QStringList lines;
  for (const Mp3LayoutCtlr::UnreadableSource& u : found)
    lines << cfmt(guiText("MP3 Failed File"), ZEBUtils::tildePath(QString::fromStdString(u.path)),
                  mp3SourceProblem(u.measure));
  tellInTurn(
      QStringLiteral("Invalid Audio Track(s)"),
      guiText("MP3 Sources Unreadable") + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')));
  model_->forgetUnreadableSources();
}

// ---- layout file and playlists ----

void Mp3WinCtlr::loadLayout(const LayoutFileIO& file) {
  BaseLayoutWinCtlr::loadLayout(file);
  (void)takeLayoutFileTree([this](FS_Tree* tree) {
    // The playlist's order, when the file keeps one that reads back, once the tree it names
    // is in.
    auto list = std::make_shared<std::unique_ptr<FS_List, void (*)(FS_List*)>>(
        listFromMap(layoutState().listMap), [](FS_List* l) {
          if (l != nullptr) termList(l);
        });
    model_->setTreeData(tree, [this, list] {
      if (*list) model_->setListData(list->release());
    });
  });
  selectSavedDestination();
  model_->reloadData();
  syncDataControlsWithState();
}

void Mp3WinCtlr::saveLayout(LayoutFileIO& file) {
  // The playlist saved is the whole one, the files of an add still joining it included.
  model_->listWaitingFiles();
  Mp3LayoutCtlr::LayoutMaps maps = model_->layoutMaps();
  layoutState().treeMap = std::move(maps.tree);
  layoutState().listMap = std::move(maps.list);
  BaseLayoutWinCtlr::saveLayout(file);
}

void Mp3WinCtlr::loadPlayList(const Playlist& playlist) {
  model_->setPlayList(playlist);
  DLrefreshData();
  refreshPlaylistButton();
}

// ---- autorun switch and playlist sheet ----

void Mp3WinCtlr::refreshPlaylistButton() {
  if (!organizeButton_) return;
  organizeButton_->setEnabled(autorunSwitch_->isChecked() && !layoutIsEmpty());
}

void Mp3WinCtlr::createAutoRunMP3() {
  (void)defaults().set(QString::fromLatin1(VUKAutoRunMP3Key), autorunSwitch_->isChecked());
  DLrefreshData();
  refreshPlaylistButton();
}

void Mp3WinCtlr::organizePlaylist() {
  model_->playlistModel()->reload();
  (void)sheets().beginSheet(playListPanel_, [](int) {});
}

void Mp3WinCtlr::playlistOK() {
  // Reordering took effect at each drop: both buttons only close the sheet.
  sheets().endSheet(playListPanel_, 1);
}

void Mp3WinCtlr::playlistCancel() {
  sheets().endSheet(playListPanel_, 1);
}

// ---- the burn road ----

bool Mp3WinCtlr::layoutIsEmpty() const {
  FS_Tree* tree = model_->treeData();
  FS_Node* root = tree ? GetRootTreeNode(tree) : nullptr;
  return !root || NumNodeChildren(tree, root) == 0;
}

void Mp3WinCtlr::backToSources() {
  sourcesLookedAt_ = false;
  plannedAtPress_.clear();
  model_->deleteAutoRunMP3CDNodes();
  model_->swapToSources();
  // The preferences chosen while the burn wrote what was encoded are for the next one.
  if (std::exchange(burnRecipe_, std::nullopt)) {
    showRecipeTooLate();
    (void)model_->setRecipe(chosenMp3Recipe(), [this] { DLrefreshData(); });
  }
  // The totals follow the tree: the estimates are back, the autorun files gone.
  DLrefreshData();
  giveDriveBack();
}

void Mp3WinCtlr::giveDriveBack() {
  const std::uint32_t ref = burnSettings().dstDriveRef;
  if (isRealDriveRef(ref)) setDriveStatus(ref, kDriveReady);
  if (driveBar()) driveBar()->layoutDstDriveButton->setEnabled(true);
  postDeviceStatusChanged();
}

bool Mp3WinCtlr::runUnderWay() const {
  return BaseLayoutWinCtlr::runUnderWay() || (encoder_ && encoder_->isEncoding());
}

void Mp3WinCtlr::cancelRun() {
  if (encoder_ && encoder_->isEncoding()) encoder_->cancelEncode();
  BaseLayoutWinCtlr::cancelRun();
}

BaseLayoutWinCtlr::RunKind Mp3WinCtlr::runKind() const {
  return encoder_ && encoder_->isEncoding() ? RunKind::kEncoding : BaseLayoutWinCtlr::runKind();
}

QString Mp3WinCtlr::runDriveName() {
  return encoder_ && encoder_->isEncoding() ? destinationName() : BaseLayoutWinCtlr::runDriveName();
}

BaseLayoutWinCtlr::BurnCheck Mp3WinCtlr::refuse(const char* titleKey, const char* messageKey) {
  (void)sheets().alert(QString::fromLatin1(titleKey), QString::fromLatin1(messageKey));
  backToSources();
  return BurnCheck::kRefused;
}

void Mp3WinCtlr::startFileCheck() {
  autorunNote_.clear();
  if (autorunSwitch_->isChecked()) {
    // The check starts once the autorun files are in the layout, after the swap to the
    // encoded files asked for before them.
    model_->createAutoRunMP3CDNodes([this](const QString& note) {
      autorunNote_ = note;
      checkLayoutFiles();
    });
    return;
  }
  // The burn takes the layout with its nodes at their encoded files: a swap that waits for a
  // worker reading the tree lands first, and the check then starts.
  const std::shared_ptr<burn::TreeEditGate>& gate = model_->editGate();
  if (!gate->editsWait()) return checkLayoutFiles();
  const QPointer<Mp3WinCtlr> window(this);
  gate->whenFree([] {},
                 [window] {
                   if (window) window->checkLayoutFiles();
                 });
}

void Mp3WinCtlr::checkLayoutFiles() {
  // The totals count what the disc gets: the encoded files and the autorun files.
  DLrefreshData();
  if (!startBurnPreparation(burn::CheckRoutine::Tree, {model_->treeData()})) backToSources();
}

BaseLayoutWinCtlr::BurnCheck Mp3WinCtlr::refuseDestination() {
  if (layoutIsEmpty()) return refuse("No Data Selected", "Select Data");
  const std::uint32_t ref = burnSettings().dstDriveRef;
  if (isImageWriterRef(ref)) {
    // An ISO image of an MP3 layout is not made by this window, which does not offer the ISO
    // image writer; should it be the destination all the same, the user is told what to
    // choose instead.
    if (ref != kBP_NativeImageWriter)
      return refuse("MP3 CD No ISO Image", "MP3 CD No ISO Image Message");
    return BurnCheck::kOk;
  }
  const std::optional<DiscFacts>& disc = discInfo();
  // A further session may follow on an appendable CD.
  if (!disc || refuseUnsuitableCD(*disc, false) == BurnCheck::kRefused) {
    backToSources();
    return BurnCheck::kRefused;
  }
  return BurnCheck::kOk;
}

Mp3WinCtlr::RoomCheck Mp3WinCtlr::refuseLayoutTheDiscCannotHold() {
  const std::uint32_t ref = burnSettings().dstDriveRef;
  const std::optional<DiscFacts>& disc = discInfo();
  if (!isRealDriveRef(ref) || !disc) return RoomCheck::kFits;
  // The figure the capacity warning shows: the engine's layout of the tree with each queued
  // file at its MP3's estimate. The overburn margin may still take what the free blocks do not.
  const std::optional<burn::BlockCountFigures> figures = currentLayoutCount(CountStart::kNow);
  if (!figures) {
    waitForFigures(ref);
    return RoomCheck::kWaiting;
  }
  const std::uint64_t needed = figures->blocks;
  const auto neededBlocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(needed, UINT32_MAX));
  if (burn::discRoom(disc->freeBlocks, neededBlocks, overburnMarginBlocks()) !=
      burn::DiscRoom::NotEnough)
    return RoomCheck::kFits;
  (void)refuseForRoom("Not Enough Space In Destination",
                      {burn::SpaceShortfall::Where::kDisc, needed, disc->freeBlocks}, false);
  backToSources();
  return RoomCheck::kRefused;
}

BaseLayoutWinCtlr::BurnCheck Mp3WinCtlr::BSburnDisc() {
  if (encoder_->isEncoding()) return BurnCheck::kRefused;
  if (BaseLayoutWinCtlr::BSburnDisc() == BurnCheck::kRefused) {
    backToSources();
    return BurnCheck::kRefused;
  }
  // The destination and its disc are judged before anything is encoded: a DVD, a closed CD
  // or an empty layout would make the encoding's minutes worth nothing.
  if (refuseDestination() == BurnCheck::kRefused) return BurnCheck::kRefused;
  const std::uint32_t ref = burnSettings().dstDriveRef;
  // The files' MP3s are sized, and their WAV copies reserved, by their sources' measures, and
  // the files of a layout just opened are queued once their places are made: the burn goes on
  // by itself once the last of them is in. What is encoded, and what is taken as encoded
  // already, is judged by the files as a look on the worker finds them as the burn starts: a
  // source written since it was measured is measured again first.
  if (!sourcesLookedAt_) {
    sourcesLookedAt_ = true;
    // The sizes the window shows as Burn is pressed, which the encoding is held against: a
    // source cut since its measure is measured again before it is encoded, and the MP3 that
    // plays shorter than the layout showed is asked about all the same.
    plannedAtPress_.clear();
    const Mp3Recipe& shown = model_->encodeQueue().recipe();
    for (const Mp3EncodeQueue::Entry& e : model_->encodeQueue().entries())
      if (e.measured)
        plannedAtPress_.emplace(
            e.node, PlannedAtPress{e.encoded,
                                   std::pair{expectedMp3Bytes(e.measured->measure, shown), shown}});
    model_->lookForChangedSources();
  }
  if (model_->isMeasuring()) {
    waitForFigures(ref);
    return BurnCheck::kOk;
  }
  const std::vector<FS_Node*> pending = model_->nodesToEncodeArray();
  // Minutes of encoding are not spent on a layout the disc is known not to hold.
  if (!pending.empty()) {
    switch (refuseLayoutTheDiscCannotHold()) {
      case RoomCheck::kRefused:
        return BurnCheck::kRefused;
      case RoomCheck::kWaiting:
        return BurnCheck::kOk;
      case RoomCheck::kFits:
        break;
    }
  }
  // The MP3 sizes the window shows for the files to encode, which the encoding is held
  // against: taken before the nodes go to their encoded files, those shown as Burn was
  // pressed first. Every source is measured by now (the burn waited for it).
  std::vector<std::pair<std::uint64_t, Mp3Recipe>> planned;
  const Mp3Recipe& recipe = model_->encodeQueue().recipe();
  for (FS_Node* node : pending) {
    const Mp3EncodeQueue::Entry* e = model_->encodeQueue().find(node);
    if (const auto shown = plannedAtPress_.find(node);
        shown != plannedAtPress_.end() && e && e->encoded == shown->second.encoded)
      planned.push_back(shown->second.planned);
    else if (e && e->measured)
      planned.emplace_back(expectedMp3Bytes(e->measured->measure, recipe), recipe);
    else
      planned.emplace_back(0, Mp3Recipe{});
  }
  // The queued nodes point at their encoded files from here to the end of the burn.
  model_->swapToEncoded();
  if (!pending.empty()) {
    if (isRealDriveRef(ref)) setDriveStatus(ref, kDriveBusy);
    postDeviceStatusChanged();
    driveBar()->layoutDstDriveButton->setEnabled(false);
    std::vector<Mp3EncodeItem> items;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Mp3EncodeQueue::Entry* e = model_->encodeQueue().find(pending[i]);
      items.push_back({e->source,
                       e->encoded,
                       GetTitleNode(pending[i]),
                       {},
                       planned[i].first,
                       planned[i].second});
    }
    // The outcome's verdicts are these nodes', in this order, whatever the preferences
    // become while the files are encoded. Nothing is dropped into the layout meanwhile. Both
    // are in place before the encoding starts, which may end before it is reported started.
    encoding_ = pending;
    model_->setLayoutIsBusy(true);
    encoder_->setExecutor(givenBurnExecutor());
    if (!encoder_->startEncodingFile(std::move(items))) {
      encoding_.clear();
      model_->setLayoutIsBusy(false);
      backToSources();
      return BurnCheck::kRefused;
    }
    return BurnCheck::kOk;
  }
  // Every file is encoded as the disc gets it: a preference changed from here on is for the
  // next burn.
  burnRecipe_ = model_->encodeQueue().recipe();
  showRecipeTooLate();
  startFileCheck();
  return BurnCheck::kOk;
}

void Mp3WinCtlr::mp3EncodingFinished(const Notification& notification) {
  model_->setLayoutIsBusy(false);
  const QVariantMap& info = notification.userInfo;
  const int encoded = info.value(QString::fromLatin1(kNumEncodedKey)).toInt();
  const bool cancelled = info.value(QString::fromLatin1(kCancelKey)).toBool();
  const bool failed = info.value(QString::fromLatin1(kEncodeFailKey)).toBool();
  const Mp3EncodeOutcome& outcome = encoder_->lastOutcome();
  // What was encoded well is kept for later burns with the same recipe, whatever became of
  // the rest. A node removed while it was encoded is no longer queued: it is passed over.
  const std::vector<FS_Node*> encoding = std::exchange(encoding_, {});
  for (std::size_t i = 0; i < encoding.size() && i < outcome.succeeded.size(); ++i)
    if (outcome.succeeded[i]) model_->encodeQueue().markEncoded(encoding[i], outcome.recipe);
  keepShortSources(outcome.shortSources);
  keepUnkeptAttributes(outcome.unkeptAttributes);
  if (encoded > 0 && !cancelled && !failed) {
    // The nodes read their encoded files' sizes again.
    model_->swapToSources();
    model_->swapToEncoded();
    giveDriveBack();
    DLrefreshData();
    // A quit's or a close's question still open when the files were done is given up, as
    // when a burn ends by itself; the burn goes on.
    runEnded();
    (void)BSburnDisc();
    return;
  }
  // Each file that gave no MP3 is named with the reason, and so is one made with less sound
  // than planned.
  if (failed)
    (void)sheets().alert(
        QStringLiteral("MP3 Encoding Failed"),
        (QStringList{Msg::gui(QStringLiteral("Failed MP3 Encoding"))}
         << mp3FailureLines(outcome.failures) << mp3ShortSourceLines(outcome.shortSources)
         << unkeptAttributeNotes())
            .join(QLatin1Char('\n')));
  backToSources();
  DLrefreshData();
  // A quit or a close that stopped the encoding goes on now that the drive is back.
  runEnded();
}

void Mp3WinCtlr::keepShortSources(const std::vector<Mp3ShortSource>& found) {
  for (const Mp3ShortSource& s : found) {
    // A file encoded again is told as it is now.
    std::erase_if(shortSources_, [&](const Mp3ShortSource& k) { return k.source == s.source; });
    shortSources_.push_back(s);
  }
}

void Mp3WinCtlr::keepUnkeptAttributes(const std::vector<Mp3UnkeptAttributes>& found) {
  for (const Mp3UnkeptAttributes& f : found) {
    std::erase_if(unkeptAttributes_,
                  [&](const Mp3UnkeptAttributes& k) { return k.destination == f.destination; });
    unkeptAttributes_.push_back(f);
  }
}

QStringList Mp3WinCtlr::unkeptAttributeNotes() const {
  QStringList lines;
  for (const Mp3UnkeptAttributes& f : unkeptAttributes_)
    lines << unkeptAttributeLines(f.destination, f.unkept);
  return lines;
}

void Mp3WinCtlr::BSstartDiscBurn(int senderTag) {
  const JobStart start = startLayoutJob(
      senderTag,
      [this](BP_JobRef job) {
        FirstRefusal first;
        first(BP_SetDataTree(job, model_->treeData()));
        first(applyCommonJobSettings());
        first(applyFileSystemSettings(job, kJolietFormat, false));
        first(BP_SetSAO(job, optionsState().useSAO));
        return first.status();
      },
      [this](BP_JobRef) {
        for (const QString& line : mp3ShortSourceLines(shortSources_) + unkeptAttributeNotes())
          BurnLog::writeToLogFile(runningJob().logRef,
                                  QStringLiteral("\r?? ") + line + QLatin1Char('\r'));
      });
  if (start == JobStart::kNoJob) backToSources();
}

void Mp3WinCtlr::burnCompleted(int result) {
  BaseLayoutWinCtlr::burnCompleted(result);
  // A run stopped before its first write put nothing on the disc to tell of: its files stay
  // encoded, shorter than planned, and the next burn asks about them again.
  if (!wroteNothing()) addSoundNotes(mp3ShortSourceLines(std::exchange(shortSources_, {})));
  // Made before the burn, whatever became of it: told once.
  addResultNotes(unkeptAttributeNotes());
  if (recipeComesTooLate()) addResultNotes({guiText("MP3 Settings For Next Burn")});
  unkeptAttributes_.clear();
  if (autorunNote_.isEmpty() || !alertSheet()) return;
  QLabel* field = alertSheet()->ASMsgField;
  field->setText(field->text() + QLatin1Char('\n') + autorunNote_);
}

QStringList Mp3WinCtlr::soundShorterThanShown() const {
  return mp3ShorterThanShownLines(shortSources_);
}

void Mp3WinCtlr::BSCancelSheet() {
  BaseLayoutWinCtlr::BSCancelSheet();
  backToSources();
}

void Mp3WinCtlr::burnPreparationAbandoned() {
  backToSources();
}

void Mp3WinCtlr::ASalertOk() {
  BaseLayoutWinCtlr::ASalertOk();
  // The job and its verification are gone: the nodes may point at their sources again.
  backToSources();
}

}  // namespace quillion
