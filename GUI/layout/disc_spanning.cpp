// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/disc_spanning.h"

#include <QDir>
#include <QHBoxLayout>
#include <QStandardItemModel>
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "burn/layout_codes.h"
#include "burn/layout_holds.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/replace_question.h"
#include "framework/save_panel.h"
#include "layout/wait_sheet.h"
#include "framework/sheet_host.h"
#include "quillion/DSPN.h"
#include "quillion/FS.h"
#include "services/device_list_manager.h"
#include "services/unkept_attributes.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

constexpr std::chrono::seconds kNextDiscPoll{1};
constexpr std::uint64_t kSpanBlockBytes = 2048;  // spanning counts sizes in these blocks
// An estimate in within this is not worth a sheet that would only flash.
constexpr std::chrono::milliseconds kEstimateSheetDelay{200};
// Disc 1's cut within a burn's loan is made again when an edit took the tree first; edits
// that take it this many times in a row would keep the burn waiting without end.
constexpr int kFirstCutTries = 3;

QString spanningText(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

// Enables each item of `popup` by `enabled` of the item's data (a number).
void enableSpanPopUpItems(QComboBox* popup, const std::function<bool(std::uint32_t)>& enabled) {
  auto* items = popup ? qobject_cast<QStandardItemModel*>(popup->model()) : nullptr;
  if (!items) return;
  // A row with nothing behind it (a drive still being asked) stays as it was made.
  for (int i = 0; i < popup->count(); ++i)
    if (QStandardItem* item = items->item(i); item && popup->itemData(i).isValid())
      item->setEnabled(enabled(popup->itemData(i).toUInt()));
}

}  // namespace

void DiscSizePopUp::showPopup() {
  if (!aboutToShow) {
    QComboBox::showPopup();
    return;
  }
  aboutToShow([popup = QPointer<DiscSizePopUp>(this)] {
    if (popup) popup->QComboBox::showPopup();
  });
}

DiscSpanControls::DiscSpanControls(const std::vector<span::DiscSize>& sizes, QWidget* window)
    : widget(new QWidget(window)) {
  widget->setObjectName(QStringLiteral("discSpanBox"));
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  discSpanSwitch = new QCheckBox(spanningText("Disc Spanning"), widget);
  discSpanSwitch->setObjectName(QStringLiteral("discSpanSwitch"));
  discSpanList = new DiscSizePopUp(widget);
  discSpanList->setObjectName(QStringLiteral("discSpanList"));
  fillDiscSizeList(discSpanList, sizes);
  discSpanNumber = new QLabel(widget);
  discSpanNumber->setObjectName(QStringLiteral("discSpanNumber"));
  discSpanText = new QLabel(widget);
  discSpanText->setObjectName(QStringLiteral("discSpanText"));
  discSpanSaveLogButton = new QPushButton(spanningText("Save Span Log"), widget);
  discSpanSaveLogButton->setObjectName(QStringLiteral("discSpanSaveLogButton"));
  discSpanSaveLogButton->setEnabled(false);
  discSpanSaveLogButton->hide();
  row->addWidget(discSpanSwitch);
  row->addWidget(discSpanList);
  row->addWidget(discSpanNumber);
  row->addWidget(discSpanText);
  row->addStretch();
  row->addWidget(discSpanSaveLogButton);
}

void DiscSpanning::TreeDeleter::operator()(FS_Tree* tree) const {
  // A burn's worker that a closing window let go of may still read it.
  burn::freeWhenUnheld(tree, [tree] { termTree(tree); });
}

DiscSpanning::DiscSpanning(QWidget* window, SheetHost& sheets, DiscSpanHooks hooks,
                           const std::vector<span::DiscSize>& sizes)
    : window_(window),
      sheets_(sheets),
      hooks_(std::move(hooks)),
      controls_(sizes, window),
      warning_(std::make_unique<LargeFilesSheet>(window)),
      insertDisc_(std::make_unique<InsertDiscSheet>(window)) {
  warning_->setOnDismiss([this] { dismissWarningPanel(); });
  warning_->setOnContinue([this] { removeFilesAndContinue(); });
  insertDisc_->setOnCancel([this] { cancelSpanDisc(); });
  if (auto* list = dynamic_cast<DiscSizePopUp*>(controls_.discSpanList.data()))
    list->aboutToShow = [this](std::function<void()> open) {
      validateDiscSizeItems(std::move(open));
    };
  QObject::connect(controls_.discSpanSwitch, &QCheckBox::clicked, controls_.widget,
                   [this] { enableDiscSpan(); });
  QObject::connect(controls_.discSpanList, &QComboBox::activated, controls_.widget,
                   [this] { changeDiscSpanList(); });
  QObject::connect(controls_.discSpanSaveLogButton, &QPushButton::clicked, controls_.widget,
                   [this] { discSpanSaveLog(); });
}

DiscSpanning::~DiscSpanning() {
  waitForDiscSpanTimer_.stop();
  estimateSheetTimer_.stop();
  // The controls call into this object: they go with it, not later with the window.
  delete controls_.widget.data();
}

bool DiscSpanning::isOn() const {
  return controls_.discSpanSwitch->isChecked();
}

std::uint32_t DiscSpanning::selectedSize() const {
  return selectedDiscSize(controls_.discSpanList);
}

QString DiscSpanning::treeTitle() const {
  const char* title = GetTreeTitle(hooks_.layoutTree());
  return QString::fromUtf8(title ? title : "");
}

void DiscSpanning::setSwitch(bool on) {
  controls_.discSpanSwitch->setChecked(on);
}

// ---- counts ----

void DiscSpanning::getSpanDiscInfo(std::function<void()> then, std::function<void()> cancelled) {
  // The list names nodes that an edit may free before the estimate is in.
  largeFiles_.reset();
  struct Found {
    span::Estimate estimate;
    std::uint32_t biggest = 0;
  };
  auto found = std::make_shared<Found>();
  const std::uint32_t capacity = selectedSize();
  const unsigned format = hooks_.formatType();
  withLayout(
      [found, capacity, format](FS_Tree* tree) {
        found->estimate = span::estimateDiscs(tree, capacity, format);
        found->biggest = span::biggestFileBlocks(tree, format);
      },
      [this, found, then = std::move(then)] {
        numDiscsRequired_ = found->estimate.discs;
        largeFiles_ = std::move(found->estimate.tooBig);
        biggestFileSizeIn2kBlks_ = found->biggest;
        if (then) then();
      },
      std::move(cancelled));
}

// ---- the estimate on a worker ----

void DiscSpanning::withLayout(std::function<void(FS_Tree*)> work, std::function<void()> then,
                              std::function<void()> cancelled) {
  asked_.push_back({std::move(work), std::move(then), std::move(cancelled), false});
  // Asked while one is under way, or from what runs as one is in: its turn comes after.
  if (!askedUnderWay_) runAsked();
}

void DiscSpanning::changeLayout(std::function<void(FS_Tree*)> work, std::function<void()> then) {
  asked_.push_back({std::move(work), std::move(then), {}, true});
  if (!askedUnderWay_) runAsked();
}

void DiscSpanning::readLayout(std::function<void(FS_Tree*)> read, std::function<void()> then) {
  withLayout(std::move(read), std::move(then));
}

void DiscSpanning::runAsked() {
  askedUnderWay_ = true;
  while (!asked_.empty()) {
    const std::shared_ptr<burn::TreeEditGate> gate =
        hooks_.layoutEditGate ? hooks_.layoutEditGate() : nullptr;
    burn::BurnExecutor* executor = hooks_.estimateExecutor ? hooks_.estimateExecutor() : nullptr;
    FS_Tree* tree = hooks_.layoutTree();
    if (gate && executor && tree) {
      // A sheet in view says at once whether this one may be cancelled.
      if (estimateSheet_ && sheets_.currentSheet() == estimateSheet_.get()) showEstimateSheet();
      (void)estimateSheetTimer_.start(kEstimateSheetDelay, [this] { showEstimateSheet(); });
      // A burn's workers may be writing the figures until the tree comes back.
      gate->whenTakenBack([this, alive = std::weak_ptr<bool>(alive_), run = askedRun_] {
        if (!alive.expired() && run == askedRun_) askedOnWorker();
      });
      return;
    }
    // No worker reads this tree: the pass is made here.
    Asked now = std::move(asked_.front());
    {
      const burn::TreeEditGate::Edit edit(gate.get());
      now.work(tree);
      passBegun_ = gate ? gate->editsBegun() : 0;
    }
    if (now.then) now.then();
    asked_.pop_front();
  }
  askedUnderWay_ = false;
  endEstimateSheet();
}

void DiscSpanning::askedOnWorker() {
  const std::shared_ptr<burn::TreeEditGate> gate =
      hooks_.layoutEditGate ? hooks_.layoutEditGate() : nullptr;
  burn::BurnExecutor* executor = hooks_.estimateExecutor ? hooks_.estimateExecutor() : nullptr;
  FS_Tree* tree = hooks_.layoutTree();
  if (!gate || !executor || !tree) {
    // The window let go of its worker or its tree meanwhile: made here.
    runAsked();
    return;
  }
  const std::uint64_t begun = gate->editsBegun();
  // Lent, as to a burn's worker: the estimate sums the folders into their own nodes, and the
  // outline shows the figures kept from before while it does.
  gate->lend();
  const std::uint64_t lend = gate->lendsBegun();
  // The tree outlives the window until the worker has let go of it.
  auto hold = std::make_shared<burn::LayoutHold>(std::vector<const void*>{tree});
  auto written = std::make_shared<bool>(false);
  const bool once = asked_.front().once;
  executor->run(
      [gate, tree, lend, begun, hold, written, work = asked_.front().work] {
        *written = gate->writeAlone(tree, lend, begun, [&work, tree] { work(tree); });
      },
      [this, alive = std::weak_ptr<bool>(alive_), run = askedRun_, gate, tree, begun, written,
       once] {
        // The estimate is of the tree as the loan began unless it was edited within the loan;
        // the edits that waited for it land as it is taken back.
        const bool stood = *written && gate->editsBegun() == begun;
        gate->takeBack();
        if (alive.expired()) return;
        if (hooks_.treeBack) hooks_.treeBack();
        if (run != askedRun_) return;
        // A change made is never made twice: a second cut would take the next disc's files.
        const bool taken = once ? *written
                                : stood && tree == hooks_.layoutTree() &&
                                      gate->editsBegun() == begun && !gate->lent();
        if (!taken) {
          // Overtaken by a loan or by edits: made again once the tree is back.
          runAsked();
          return;
        }
        ++askedRun_;
        Asked done = std::move(asked_.front());
        asked_.pop_front();
        askedUnderWay_ = false;
        if (asked_.empty()) endEstimateSheet();
        passBegun_ = begun;
        if (done.then) done.then();
        if (!askedUnderWay_ && !asked_.empty()) runAsked();
      });
}

void DiscSpanning::showEstimateSheet() {
  estimateSheetTimer_.stop();
  if (asked_.empty()) return;
  if (!estimateSheet_) {
    estimateSheet_ = std::make_unique<burn::WaitSheet>(window_);
    estimateSheet_->setTitleKey(QStringLiteral("Processing Data"));
    estimateSheet_->setText({});
    estimateSheet_->setBusy();
    estimateSheet_->setOnCancel([this] { cancelEstimate(); });
  }
  // Cancel shows where it can leave everything as it was before the estimate was asked for.
  estimateSheet_->setCancelVisible(static_cast<bool>(asked_.front().cancelled));
  if (sheets_.currentSheet() != estimateSheet_.get())
    (void)sheets_.beginSheet(estimateSheet_.get());
}

void DiscSpanning::cancelEstimate() {
  if (asked_.empty() || !asked_.front().cancelled) return;
  // The worker's end, when it comes, only hands the tree back.
  ++askedRun_;
  Asked cancelled = std::move(asked_.front());
  asked_.pop_front();
  askedUnderWay_ = false;
  if (asked_.empty()) endEstimateSheet();
  cancelled.cancelled();
  if (!askedUnderWay_ && !asked_.empty()) runAsked();
}

void DiscSpanning::endEstimateSheet() {
  estimateSheetTimer_.stop();
  if (estimateSheet_ && sheets_.currentSheet() == estimateSheet_.get())
    sheets_.endSheet(estimateSheet_.get(), 1);
}

void DiscSpanning::showCount() {
  controls_.discSpanNumber->setText(QString::number(numDiscsRequired_));
  controls_.discSpanText->setText(spanningText("Disc(s)"));
}

void DiscSpanning::hideCount() {
  controls_.discSpanNumber->clear();
  controls_.discSpanText->clear();
}

void DiscSpanning::awake() {
  if (isOn()) {
    controls_.discSpanList->setEnabled(true);
    getSpanDiscInfo([this] { showCount(); });
  } else {
    controls_.discSpanList->setEnabled(false);
    hideCount();
  }
  curSelectedDiscSizeIn2kBlks_ = lastSelectedDiscSizeIn2kBlks_ = selectedSize();
}

void DiscSpanning::toggleFormat() {
  if (!span::formatAllowsSpanning(hooks_.formatType())) {
    const bool wasOn = isOn();
    controls_.discSpanSwitch->setChecked(false);
    controls_.discSpanSwitch->setEnabled(false);
    controls_.discSpanList->setEnabled(false);
    hideCount();
    // The model stops flagging new nodes as well: nothing would clear the flags.
    if (wasOn) hooks_.setModelSpanning(false);
    return;
  }
  controls_.discSpanSwitch->setEnabled(true);
  if (isOn()) getSpanDiscInfo([this] { showCount(); });
}

void DiscSpanning::disableForVideoTS() {
  const bool wasOn = isOn();
  for (QWidget* w :
       std::initializer_list<QWidget*>{controls_.discSpanSwitch, controls_.discSpanList}) {
    w->setEnabled(false);
    w->hide();
  }
  controls_.discSpanSwitch->setChecked(false);
  hideCount();
  if (wasOn) hooks_.setModelSpanning(false);
}

void DiscSpanning::enableDiscSpan() {
  if (!isOn()) {
    controls_.discSpanList->setEnabled(false);
    hideCount();
    hooks_.setModelSpanning(false);
    return;
  }
  largeFiles_.reset();
  QComboBox* list = controls_.discSpanList;
  const int earlier = list->currentIndex();
  const std::vector<std::uint32_t> sizes = discSizesOf(list);
  const unsigned format = hooks_.formatType();
  struct Search {
    std::uint32_t biggest = 0;
    std::optional<std::size_t> found;
    span::Estimate estimate;  // for the size found, else for the one selected before
  };
  auto search = std::make_shared<Search>();
  const auto work = [search, sizes, earlier, format](FS_Tree* tree) {
    const auto holds = [&](std::uint32_t blocks) {
      search->estimate = span::estimateDiscs(tree, blocks, format);
      return search->estimate.tooBig.empty();
    };
    search->found = span::searchDiscSize(sizes, static_cast<std::size_t>(earlier), holds);
    if (!search->found)
      search->estimate = span::estimateDiscs(
          tree, earlier >= 0 && static_cast<std::size_t>(earlier) < sizes.size() ? sizes[earlier] : 0,
          format);
    // Read from the totals the estimate has brought up to date.
    search->biggest = span::biggestFileBlocks(tree, format);
  };
  const auto found = [this, search, earlier] {
    // Switched off again before the estimate was in: that answer stands.
    if (!isOn()) return;
    QComboBox* sizeList = controls_.discSpanList;
    biggestFileSizeIn2kBlks_ = search->biggest;
    numDiscsRequired_ = search->estimate.discs;
    largeFiles_ = std::move(search->estimate.tooBig);
    if (!search->found) {
      controls_.discSpanSwitch->setChecked(false);
      sizeList->setCurrentIndex(earlier);
      controls_.discSpanList->setEnabled(false);
      hideCount();
      openWarning(LargeFilesSheet::Reason::kFilesWontFit);
    } else {
      sizeList->setCurrentIndex(static_cast<int>(*search->found));
      curSelectedDiscSizeIn2kBlks_ = lastSelectedDiscSizeIn2kBlks_ = selectedSize();
      sizeList->setEnabled(true);
      showCount();
      if (isImageWriterRef(hooks_.destinationRef())) hooks_.leaveImageWriter();
    }
    hooks_.setModelSpanning(isOn());
  };
  // Cancelled, the switch is off as it was, and so is the model's flagging of new nodes.
  const auto cancelled = [this] {
    controls_.discSpanSwitch->setChecked(false);
    hooks_.setModelSpanning(false);
  };
  withLayout(work, found, cancelled);
}

void DiscSpanning::changeDiscSpanList() {
  curSelectedDiscSizeIn2kBlks_ = selectedSize();
  getSpanDiscInfo(
      [this] {
        if (largeFiles_.empty()) {
          lastSelectedDiscSizeIn2kBlks_ = curSelectedDiscSizeIn2kBlks_;
          showCount();
          return;
        }
        curSelectedDiscSizeIn2kBlks_ = lastSelectedDiscSizeIn2kBlks_;
        openWarning(LargeFilesSheet::Reason::kRemoveLargeFiles);
      },
      // Cancelled, the size chosen last is selected again.
      [this] {
        curSelectedDiscSizeIn2kBlks_ = lastSelectedDiscSizeIn2kBlks_;
        (void)selectDiscSize(controls_.discSpanList, lastSelectedDiscSizeIn2kBlks_);
      });
}

void DiscSpanning::validateDiscSizeItems(std::function<void()> then) {
  QComboBox* list = controls_.discSpanList;
  std::vector<std::uint32_t> sizes;
  for (int i = 0; i < list->count(); ++i) sizes.push_back(list->itemData(i).toUInt());
  // Asked while a menu opens: the window's own large-files list stays as it is.
  auto holding = std::make_shared<std::vector<std::uint32_t>>();
  const auto enable = [this, holding, then] {
    enableSpanPopUpItems(controls_.discSpanList, [this, holding](std::uint32_t blocks) {
      return !isOn() || blocks == 0 ||
             std::find(holding->begin(), holding->end(), blocks) != holding->end();
    });
    if (then) then();
  };
  if (!isOn()) {
    enable();
    return;
  }
  const unsigned format = hooks_.formatType();
  withLayout(
      [holding, sizes, format](FS_Tree* tree) {
        holding->clear();
        for (const std::uint32_t blocks : sizes)
          if (blocks != 0 && span::estimateDiscs(tree, blocks, format).tooBig.empty())
            holding->push_back(blocks);
      },
      enable, [] {});
}

bool DiscSpanning::destinationItemEnabled(std::uint32_t ref) const {
  return !isOn() || !isImageWriterRef(ref);
}

bool DiscSpanning::formatItemEnabled(unsigned format) const {
  return !isOn() || span::formatAllowsSpanning(format);
}

void DiscSpanning::validateWindowItems(QComboBox* destinations, QComboBox* formats) const {
  enableSpanPopUpItems(destinations,
                       [this](std::uint32_t ref) { return destinationItemEnabled(ref); });
  enableSpanPopUpItems(formats, [this](std::uint32_t format) { return formatItemEnabled(format); });
}

void DiscSpanning::itemsRemoved() {
  if (!isOn()) return;
  getSpanDiscInfo([this] {
    if (isOn()) showCount();
  });
}

bool DiscSpanning::filesDroppedInLayout() {
  if (!isOn()) return false;
  hooks_.refreshOutline();
  getSpanDiscInfo(
      [this] {
        if (!largeFiles_.empty()) {
          openWarning(LargeFilesSheet::Reason::kRemoveLargeFiles);
          return;
        }
        resetTempNodes([this] {
          if (isOn()) showCount();
        });
      },
      // A drop that was not checked is not kept, as when its large files are refused.
      [this] { hooks_.removeTempNodes(); });
  return true;
}

// ---- the warning sheet ----

void DiscSpanning::openWarning(LargeFilesSheet::Reason reason) {
  warning_->prepare(reason, largeFiles_);
  // A drop that cannot be asked about is not kept: the answer would have been needed.
  if (!sheets_.beginSheet(warning_.get()) && reason == LargeFilesSheet::Reason::kRemoveLargeFiles)
    dismissWarningPanel();
}

void DiscSpanning::closeWarning() {
  if (sheets_.currentSheet() == warning_.get()) sheets_.endSheet(warning_.get(), 0);
}

void DiscSpanning::dismissWarningPanel() {
  // The note of a stopped burn changes nothing of the layout.
  if (warning_->reason() == LargeFilesSheet::Reason::kSpanStopped) {
    closeWarning();
    return;
  }
  // The list names nodes that are about to be freed.
  largeFiles_.reset();
  hooks_.removeTempNodes();
  (void)selectDiscSize(controls_.discSpanList, curSelectedDiscSizeIn2kBlks_);
  // Closed first: the wait sheet of a long estimate takes its place.
  closeWarning();
  getSpanDiscInfo([this] {
    if (isOn()) showCount();
  });
}

void DiscSpanning::removeFilesAndContinue() {
  const std::vector<FS_Node*> large = largeFiles_.nodes();
  largeFiles_.reset();
  hooks_.removeNodes(large);
  // What is left of a drop is taken: a later Cancel must not remove it.
  resetTempNodes({});
  if (warning_->reason() == LargeFilesSheet::Reason::kRemoveLargeFiles)
    curSelectedDiscSizeIn2kBlks_ = lastSelectedDiscSizeIn2kBlks_ = selectedSize();
  closeWarning();
  getSpanDiscInfo([this] {
    if (isOn()) showCount();
  });
}

// ---- a spanned burn ----

void DiscSpanning::prepareSpannedBurn(std::uint32_t freeBlocks, std::function<void()> goOn) {
  largeFiles_.reset();
  const std::uint32_t chosen = selectedSize();
  const unsigned format = hooks_.formatType();
  struct Prepared {
    span::Estimate onDisc;
    std::uint32_t onChosen = 0;
  };
  auto prepared = std::make_shared<Prepared>();
  withLayout(
      [prepared, freeBlocks, chosen, format](FS_Tree* tree) {
        prepared->onDisc = span::estimateDiscs(tree, freeBlocks, format);
        // What the question about the disc's size compares, made in the same pass.
        if (chosen != 0 && prepared->onDisc.tooBig.empty())
          prepared->onChosen = span::estimateDiscs(tree, chosen, format).discs;
      },
      [this, prepared, freeBlocks, chosen, format, goOn = std::move(goOn)] {
        numDiscsRequired_ = prepared->onDisc.discs;
        largeFiles_ = std::move(prepared->onDisc.tooBig);
        if (!largeFiles_.empty()) {
          curSelectedDiscSizeIn2kBlks_ = selectedSize();
          openWarning(LargeFilesSheet::Reason::kRemoveLargeFilesBeforeBurn);
          hooks_.endRefusedBurn();
          return;
        }
        discID_ = 1;
        remainder_ = {};
        spanned_ = false;
        running_ = true;
        firstCutGivenUp_ = false;
        stopped_.reset();
        tellWhenListed_ = false;
        part_.reset();
        first_.reset();
        // The placements of the last run are forgotten only once the burn goes on; disc 1's
        // part is cut in the same pass, which the sizing request then finds made.
        const auto start = [this, goOn, freeBlocks, format] {
          auto first = std::make_shared<FirstCut>();
          first->freeBlocks = freeBlocks;
          first->format = format;
          changeLayout([first](FS_Tree* tree) { cutFirst(tree, *first); },
                       [this, first, goOn] {
                         keepFirst(first, passBegun_);
                         goOn();
                       });
        };
        if (chosen == 0 || numDiscsRequired_ == prepared->onChosen) {
          start();
          return;
        }
        askWhenDiscIsNotTheChosenSize(freeBlocks, prepared->onChosen, start);
      },
      // Cancelled, the burn ends as a refused one: nothing of the layout was touched.
      [this] { hooks_.endRefusedBurn(); });
}

burn::TreeEditGate* DiscSpanning::editGate() const {
  // The model keeps its gate for as long as the tree.
  return hooks_.layoutEditGate ? hooks_.layoutEditGate().get() : nullptr;
}

void DiscSpanning::resetTempNodes(std::function<void()> then) {
  changeLayout([](FS_Tree* tree) { (void)fstree_ResetAllTempNodes(tree, false); },
               std::move(then));
}

void DiscSpanning::askWhenDiscIsNotTheChosenSize(std::uint32_t freeBlocks, std::uint32_t onChosen,
                                                 std::function<void()> goOn) {
  const QString free = ZEBUtils::bytesToString(std::uint64_t{freeBlocks} * kSpanBlockBytes);
  const QString size = controls_.discSpanList->currentText();
  const QString message =
      numDiscsRequired_ == 1
          ? cfmt(spanningText("Span Disc Not Chosen Size One Disc"), free, size)
          : cfmt(spanningText("Span Disc Not Chosen Size Discs"), free, size,
                 static_cast<int>(numDiscsRequired_), static_cast<int>(onChosen));
  const auto stop = [this] {
    running_ = false;
    dspn_Stop();
    hooks_.endRefusedBurn();
  };
  const bool asked = sheets_.alert(QStringLiteral("Span Disc Not Chosen Size"), message,
                                   {QStringLiteral("Continue"), QStringLiteral("Cancel")},
                                   [stop, goOn = std::move(goOn)](int button) {
                                     if (button == 0)
                                       goOn();
                                     else
                                       stop();
                                   });
  if (!asked) stop();
}

void DiscSpanning::cutFirst(FS_Tree* tree, FirstCut& first) {
  dspn_Start(tree);
  first.tree = tree;
  first.oneDisc = span::estimateDiscs(tree, first.freeBlocks, first.format).discs == 1;
  if (!first.oneDisc) cutPart(tree, 1, first.format, first.freeBlocks, first.cut);
}

void DiscSpanning::keepFirst(std::shared_ptr<FirstCut> first, std::uint64_t editsBegun) {
  first->editsBegun = editsBegun;
  first_ = std::move(first);
}

bool DiscSpanning::firstStands(std::uint32_t freeBlocks) const {
  if (!first_ || first_->freeBlocks != freeBlocks || first_->format != hooks_.formatType() ||
      first_->tree != hooks_.layoutTree())
    return false;
  const burn::TreeEditGate* gate = editGate();
  return !gate || gate->editsBegun() == first_->editsBegun;
}

void DiscSpanning::cutFirstDisc(std::uint32_t freeBlocks, std::function<void()> ready) {
  if (!running_ || discID_ != 1 || firstStands(freeBlocks)) {
    ready();
    return;
  }
  const std::shared_ptr<burn::TreeEditGate> gate =
      hooks_.layoutEditGate ? hooks_.layoutEditGate() : nullptr;
  if (gate && gate->lent() && hooks_.estimateExecutor && hooks_.estimateExecutor() &&
      hooks_.layoutTree()) {
    cutFirstInLoan(freeBlocks, std::move(ready));
    return;
  }
  auto first = std::make_shared<FirstCut>();
  first->freeBlocks = freeBlocks;
  first->format = hooks_.formatType();
  changeLayout([first](FS_Tree* tree) { cutFirst(tree, *first); },
               [this, first, ready = std::move(ready)] {
                 keepFirst(first, passBegun_);
                 ready();
               });
}

void DiscSpanning::cutFirstInLoan(std::uint32_t freeBlocks, std::function<void()> ready,
                                  int tries) {
  const std::shared_ptr<burn::TreeEditGate> gate = hooks_.layoutEditGate();
  burn::BurnExecutor* executor = hooks_.estimateExecutor();
  FS_Tree* tree = hooks_.layoutTree();
  const std::uint64_t begun = gate->editsBegun();
  gate->lend();
  const std::uint64_t lend = gate->lendsBegun();
  auto hold = std::make_shared<burn::LayoutHold>(std::vector<const void*>{tree});
  auto first = std::make_shared<FirstCut>();
  first->freeBlocks = freeBlocks;
  first->format = hooks_.formatType();
  auto written = std::make_shared<bool>(false);
  executor->run(
      [gate, tree, lend, begun, hold, first, written] {
        *written = gate->writeAlone(tree, lend, begun, [&first, tree] { cutFirst(tree, *first); });
      },
      [this, alive = std::weak_ptr<bool>(alive_), gate, first, written, begun, freeBlocks, tries,
       ready = std::move(ready)]() mutable {
        gate->takeBack();
        if (alive.expired()) return;
        if (!*written) {
          // The layout is being changed the whole time: the burn is given up (the sizing
          // request finds no part) rather than kept waiting, and the user told why.
          if (tries + 1 >= kFirstCutTries) {
            firstCutGivenUp_ = true;
            ready();
            return;
          }
          // An edit or another worker of the loan took the tree first: cut again after it.
          if (!running_ || discID_ != 1 || firstStands(freeBlocks)) {
            ready();
            return;
          }
          if (gate->lent() && hooks_.estimateExecutor && hooks_.estimateExecutor() &&
              hooks_.layoutTree())
            cutFirstInLoan(freeBlocks, std::move(ready), tries + 1);
          else
            cutFirstDisc(freeBlocks, std::move(ready));
          return;
        }
        keepFirst(first, begun);
        ready();
      });
}

FS_Tree* DiscSpanning::treeForDisc(std::uint32_t freeBlocks) {
  FS_Tree* tree = hooks_.layoutTree();
  const unsigned format = hooks_.formatType();
  if (discID_ == 1) {
    if (!firstStands(freeBlocks)) {
      // Asked without cutFirstDisc() for this disc and layout: cut here.
      auto first = std::make_shared<FirstCut>();
      first->freeBlocks = freeBlocks;
      first->format = format;
      {
        const burn::TreeEditGate::Edit edit(editGate());
        cutFirst(tree, *first);
      }
      first_ = std::move(first);
    }
    const std::shared_ptr<FirstCut> first = std::exchange(first_, nullptr);
    if (first->oneDisc) {
      remainder_ = {};
      return tree;
    }
    return takeCut(first->cut);
  }
  Cut cut;
  {
    // The nodes it places are marked in the layout.
    const burn::TreeEditGate::Edit edit(editGate());
    cutPart(tree, discID_, format, freeBlocks, cut);
  }
  return takeCut(cut);
}

void DiscSpanning::cutPart(FS_Tree* tree, std::uint32_t discID, unsigned format,
                           std::uint32_t freeBlocks, Cut& cut) {
  span::Remainder& left = cut.left;
  cut.part.reset(dspn_NextTree(tree, discID, format, freeBlocks, &left.files, &left.blocks,
                               &left.biggestBlocks));
  left.smallestDisc = dspn_SmallestDisc(tree, format);
}

FS_Tree* DiscSpanning::takeCut(Cut& cut) {
  remainder_ = cut.left;
  part_ = std::move(cut.part);
  FS_Tree* part = part_.get();
  if (part == nullptr) return nullptr;
  spanned_ = true;
  const QString title = treeTitle();
  (void)SetTreetitle(part, span::partTitle(title.toStdString(), discID_).c_str());
  return part;
}

bool DiscSpanning::burnCompleted(bool success) {
  if (running_ && success && isOn() && remainder_.files != 0) {
    ++discID_;
    hooks_.finishPart();
    const std::uint32_t ref = hooks_.destinationRef();
    if (isRealDriveRef(ref)) hooks_.setDriveStatus(ref, kDriveBusy);
    insertDiscStatus_ = span::InsertDiscStatus::kNoDisc;
    waitedDiscEjected_ = false;
    insertDisc_->prepare(discID_, remainder_);
    (void)sheets_.beginSheet(insertDisc_.get());
    // The disc written goes out with the sheet up, which tells a refusal.
    if (isRealDriveRef(ref)) ejectWaitedDisc(ref);
    startWaitForDiscSpanTimer();
    return true;
  }
  // A later disc that failed or was cancelled leaves the discs before it as all there is.
  if (running_ && !success && discID_ > 1) noteStop(discID_ - 1);
  const bool offerLog = running_ && success && isOn() && spanned_;
  if (QPushButton* saveLog = controls_.discSpanSaveLogButton) {
    saveLog->setEnabled(offerLog);
    saveLog->setVisible(offerLog);
  }
  if (running_) dspn_Stop();
  running_ = false;
  return false;
}

void DiscSpanning::burnGivenUp() {
  const bool cutGivenUp = std::exchange(firstCutGivenUp_, false);
  const bool pastFirst = running_ && discID_ > 1;
  if (pastFirst) noteStop(discID_ - 1);
  if (running_) dspn_Stop();
  running_ = false;
  // Nothing reads them now: the job that would have burnt the part went with the burn.
  first_.reset();
  part_.reset();
  remainder_ = {};
  if (cutGivenUp)
    (void)sheets_.alert(QStringLiteral("Span Layout Kept Changing"),
                        QStringLiteral("Span Layout Kept Changing Message"));
  if (pastFirst) (void)tellWhereSpanStopped();
}

// ---- the wait for the next disc ----

void DiscSpanning::startWaitForDiscSpanTimer() {
  waitForDiscSpanTimer_.start(kNextDiscPoll, [this] { waitForDiscSpanProgressFunction(); });
}

void DiscSpanning::stopWaitForDiscSpanTimer() {
  waitForDiscSpanTimer_.stop();
}

void DiscSpanning::waitForDiscSpanProgressFunction() {
  // No other drive's disc is judged while the destination is unplugged.
  if (const QString gone = hooks_.goneDestination ? hooks_.goneDestination() : QString();
      !gone.isEmpty()) {
    const QString waiting = cfmt(Msg::gui(QStringLiteral("Drive Gone Waiting")), gone);
    if (insertDisc_->insertDiscSizeStatusTextField()->text() != waiting) {
      insertDisc_->insertDiscSizeStatusTextField()->setText(waiting);
      // The longer line is shown whole, the sheet growing for it.
      insertDisc_->adjustSize();
    }
    return;
  }
  std::optional<span::WaitingDisc> disc;
  if (const auto d = hooks_.destinationDisc())
    disc = span::WaitingDisc{d->discStatus, d->freeBlocks};
  if (!disc && std::exchange(waitedDiscEjected_, false)) {
    // The disc sent out is gone: the next one is judged, and sent out, afresh; what the
    // drive said of a refused eject no longer stands.
    insertDisc_->clearRefusal();
  }
  const std::uint32_t smallest = remainder_.smallestDisc;
  span::NextDiscStep step = span::nextDiscStep(disc, smallest, insertDiscStatus_);
  if (step.action != span::NextDiscAction::kBurn) {
    takeNextDiscStep(step);
    return;
  }
  // The disc the sheet asks for takes a part, cut on a worker: the wait stands still until
  // it is in. Should a disc of that room still take none, it is refused as a disc too small
  // rather than burnt empty.
  stopWaitForDiscSpanTimer();
  auto cut = std::make_shared<Cut>();
  changeLayout(
      [cut, discID = discID_, format = hooks_.formatType(),
       freeBlocks = disc->freeBlocks](FS_Tree* tree) {
        cutPart(tree, discID, format, freeBlocks, *cut);
      },
      [this, cut, step, smallest]() mutable {
        // The wait was cancelled meanwhile: the part goes with `cut`.
        if (!running_) return;
        if (takeCut(*cut) == nullptr) {
          step.action = span::NextDiscAction::kEject;
          step.status = span::InsertDiscStatus::kTooSmall;
          step.text = span::StatusText{"Please Insert Size Disc", smallest};
          startWaitForDiscSpanTimer();
        }
        takeNextDiscStep(step);
      });
}

void DiscSpanning::takeNextDiscStep(const span::NextDiscStep& step) {
  // The disc being sent out, or that the drive would not give up: neither its eject nor its
  // status line is given again.
  if (step.action == span::NextDiscAction::kEject && waitedDiscEjected_) return;
  insertDiscStatus_ = step.status;
  if (step.text) insertDisc_->showStatus(*step.text);
  const std::uint32_t ref = hooks_.destinationRef();
  switch (step.action) {
    case span::NextDiscAction::kBurn:
      stopWaitForDiscSpanTimer();
      if (window_ && window_->isMinimized()) window_->showNormal();
      if (sheets_.currentSheet() == insertDisc_.get()) sheets_.endSheet(insertDisc_.get(), 1);
      hooks_.setDriveStatus(ref, kDriveBurning);
      hooks_.startNextBurn();
      break;
    case span::NextDiscAction::kEject:
      ejectWaitedDisc(ref);
      break;
    case span::NextDiscAction::kKeepWaiting:
      break;
  }
}

void DiscSpanning::ejectWaitedDisc(std::uint32_t ref) {
  waitedDiscEjected_ = true;
  hooks_.eject(ref, [this, alive = std::weak_ptr<bool>(alive_)](const QString& refusal) {
    if (alive.expired()) return;
    // Gone out: the disc seen next is judged afresh. Refused: it stays, and is not sent out
    // again before the drive is seen without it.
    if (refusal.isEmpty()) {
      waitedDiscEjected_ = false;
      return;
    }
    if (running_ && sheets_.currentSheet() == insertDisc_.get()) insertDisc_->showRefusal(refusal);
  });
}

void DiscSpanning::cancelSpanDisc(bool tellNow) {
  stopWaitForDiscSpanTimer();
  if (sheets_.currentSheet() == insertDisc_.get()) sheets_.endSheet(insertDisc_.get(), 0);
  hooks_.endRefusedBurn();
  waitedDiscEjected_ = false;
  if (const std::uint32_t ref = hooks_.destinationRef(); isRealDriveRef(ref)) hooks_.eject(ref, {});
  if (running_) noteStop(discID_ - 1);
  running_ = false;
  dspn_Stop();
  if (tellNow) (void)tellWhereSpanStopped();
}

void DiscSpanning::noteStop(std::uint32_t discsWritten) {
  // Asked now, ahead of what comes after, and made once as the tree stood: the layout may be
  // edited, its nodes freed, or a new run forget the placements, before the note is read.
  auto stop = std::make_shared<Stop>();
  stop->discsWritten = discsWritten;
  stopped_ = stop;
  tellWhenListed_ = false;
  changeLayout(
      [stop](FS_Tree* tree) { stop->left = span::filesOnNoDisc(tree, stop->discsWritten); },
      [this, stop] {
        stop->listed = true;
        if (stopped_ == stop && std::exchange(tellWhenListed_, false)) (void)tellWhereSpanStopped();
      });
}

bool DiscSpanning::tellWhereSpanStopped() {
  if (!stopped_) return true;
  if (!stopped_->listed) {
    tellWhenListed_ = true;
    return false;
  }
  warning_->prepareStopped(stopped_->discsWritten, stopped_->left);
  if (!sheets_.beginSheet(warning_.get())) return false;
  stopped_.reset();
  return true;
}

// ---- the log ----

void DiscSpanning::writeLog(const QString& path, LogWritten written) {
  struct Log {
    EngineStatus status = kNoErr;
    std::vector<GU_UnkeptAttribute> unkept;
  };
  auto log = std::make_shared<Log>();
  // Written once: a second log over the first would find none of the attributes the first
  // could not keep, and the user would never hear of them.
  changeLayout(
      [log, file = path.toStdString(), title = treeTitle().toStdString()](FS_Tree* tree) {
        log->status = span::writeSpanLog(tree, file, title, &log->unkept);
      },
      [log, written = std::move(written)] { written(log->status, log->unkept); });
}

void DiscSpanning::discSpanSaveLog() {
  SavePanelRequest request;
  request.requiredType = QStringLiteral("txt");
  request.canHideExtension = true;
  request.directory = QDir::homePath();
  request.fileName = QStringLiteral("%1.txt").arg(spanningText("Log File"));
  SavePanel& panel = savePanel_ ? *savePanel_ : SavePanel::platform();
  (void)chooseFileToWrite(panel, sheets_, request, [this](int returnCode, const QString& path) {
    if (returnCode != SavePanel::kOK || path.isEmpty()) return;
    writeLog(path,
             [this, path](EngineStatus status, const std::vector<GU_UnkeptAttribute>& unkept) {
               if (status != kNoErr)
                 (void)sheets_.alert(QStringLiteral("Log Not Saved"),
                                     QStringLiteral("Log Not Saved Message"));
               else
                 alertUnkeptAttributes(sheets_, path.toStdString(), unkept);
             });
  });
}

}  // namespace quillion
