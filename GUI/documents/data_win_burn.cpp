// SPDX-License-Identifier: GPL-2.0-or-later
// The data window's burn road: its checks of the layout and the medium, the sizing pass
// that prepares the data job and keeps it, and the start of the burn with that job.
#include <QComboBox>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>

#include "burn/thread_bridge.h"
#include "burn/tree_edit_gate.h"
#include "documents/data_win_ctlr.h"
#include "framework/sheet_host.h"
#include "layout/data_layout_ctlr.h"
#include "services/device_list_manager.h"

namespace quillion {

namespace data_win_detail {

// Media rewritten in place (DVD+RW, DVD-RAM, BD-RE): accepted whatever their state.
constexpr bool rewrittenInPlace(std::uint8_t dvdKind) {
  return dvdKind == 5 || dvdKind == 7 || dvdKind == 11;
}

// Write-once DVD and BD media (DVD+R, DVD+R DL, DVD-R DL, BD-R) the burn does not append to.
constexpr bool appendNotSupported(std::uint8_t dvdKind) {
  return dvdKind == 4 || dvdKind == 6 || dvdKind == 8 || dvdKind == 10;
}

constexpr bool isUDFFormat(unsigned format) {
  return format == 16 || format == 32 || format == 48;
}

void findImportProc(FS_Node* node, bool* stop, void* context, std::uint16_t, bool*) {
  if (IsISO9660ImportItem(node)) {
    *static_cast<bool*>(context) = true;
    *stop = true;
  }
}

}  // namespace data_win_detail

using namespace data_win_detail;

FS_Tree* DataWinCtlr::countedDataTree() const {
  return layoutIsEmpty() ? nullptr : layoutTree();
}

std::shared_ptr<burn::TreeEditGate> DataWinCtlr::countedTreeGate() const {
  return model_->editGate();
}

bool DataWinCtlr::layoutIsEmpty() const {
  FS_Tree* tree = layoutTree();
  FS_Node* root = tree ? GetRootTreeNode(tree) : nullptr;
  return !root || NumNodeChildren(tree, root) == 0;
}

void DataWinCtlr::askImportedData(std::function<void(bool imported)> answer) {
  auto found = std::make_shared<bool>(false);
  auto walk = [found](FS_Tree* tree) {
    // A walk made again after an edit starts afresh.
    *found = false;
    if (tree) (void)WalkWholeTree(tree, findImportProc, found.get(), nullptr);
  };
  if (!span_) {
    walk(layoutTree());
    answer(*found);
    return;
  }
  span_->readLayout(std::move(walk), [found, answer = std::move(answer)] { answer(*found); });
}

void DataWinCtlr::burnAfterDiscChecks(std::uint32_t freeBlocks) {
  if (discSpanningOn()) {
    // The file check follows once the estimate is in and the burn may go on; a refusal then
    // ends the burn itself.
    spanningPreparesBurn(freeBlocks);
    return;
  }
  startFileCheck();
}

void DataWinCtlr::burnPreparationAbandoned() {
  spanningBurnGivenUp();
}

void DataWinCtlr::BSCancelSheet() {
  BaseLayoutWinCtlr::BSCancelSheet();
  spanningBurnGivenUp();
}

void DataWinCtlr::setLayoutModelBusy(burn::LayoutModel model, bool busy) {
  if (model == burn::LayoutModel::Data) model_->setLayoutIsBusy(busy);
}

void DataWinCtlr::startFileCheck() {
  (void)startBurnPreparation(burn::CheckRoutine::Tree, {layoutTree()});
}

void DataWinCtlr::askAppendAnyway(const char* titleKey, const char* messageKey) {
  (void)sheets().alert(QString::fromLatin1(titleKey), QString::fromLatin1(messageKey),
                       {QStringLiteral("Continue Anyway"), QStringLiteral("Cancel")},
                       [this](int button) {
                         if (button == 0) startFileCheck();
                       });
}

BaseLayoutWinCtlr::BurnCheck DataWinCtlr::BSburnDisc() {
  if (BaseLayoutWinCtlr::BSburnDisc() == BurnCheck::kRefused) return BurnCheck::kRefused;
  if (layoutIsEmpty()) return refuse("No Data Selected", "Select Data");
  const std::uint32_t ref = burnSettings().dstDriveRef;
  const std::optional<DiscFacts>& disc = discInfo();
  if (formatType() == kDVDVideoFormat) {
    if (!rootChildTitled("VIDEO_TS")) return refuse("Video_TS Not Found", "Must have Video_TS");
    if (!rootChildTitled("AUDIO_TS")) {
      // The burn takes the layout with the folder: one that waits for a worker reading the
      // tree has the check made again once it is in.
      const QPointer<DataWinCtlr> window(this);
      auto asking = std::make_shared<bool>(true);
      auto made = std::make_shared<bool>(false);
      model_->changeTree(
          [window, made](FS_Tree*) {
            *made = true;
            if (window) (void)window->addRootFolder("AUDIO_TS");
          },
          [window, asking] {
            if (!*asking && window) (void)window->BSburnDisc();
          });
      *asking = false;
      if (!*made) return BurnCheck::kRefused;
    }
    if (disc && isRealDriveRef(ref) && disc->isDVD != 1)
      return refuse("DVD Media Not Found", "DVD Media Required");
  }
  if (isImageWriterRef(ref)) {
    startFileCheck();
    return BurnCheck::kOk;
  }
  if (!disc) return BurnCheck::kRefused;
  if (!rewrittenInPlace(disc->dvdKind)) {
    const char* title = nullptr;
    const char* message = nullptr;
    if (disc->discStatus == kGDT_DiscClosed) {
      title = "Media Is Closed";
      message = "Insert Writable Media";
    } else if (disc->discStatus == kGDT_DiscAppendable &&
               (formatType() == kDVDVideoFormat || discSpanningOn())) {
      title = "Media Not Blank";
      message = "Insert Blank Media";
    }
    if (title) {
      (void)refuse(title, message);
      BSeject();
      return BurnCheck::kRefused;
    }
  }
  if (disc->discStatus == kGDT_DiscAppendable) {
    if (appendNotSupported(disc->dvdKind)) {
      askAppendAnyway("Multisession Not Supported", "DVD-/+R Append Not Yet Supported");
      return BurnCheck::kOk;
    }
    const bool cdOrDashR = disc->isDVD != 1 || disc->dvdKind == 2;
    if (isUDFFormat(formatType()) && cdOrDashR) {
      // The question needs a walk of the whole layout: the burn goes on once it is in.
      const QPointer<DataWinCtlr> window(this);
      askImportedData([window, freeBlocks = disc->freeBlocks](bool imported) {
        if (!window) return;
        if (imported)
          window->askAppendAnyway("Multisession UDF Not Supported", "UDF Append Not Supported");
        else
          window->burnAfterDiscChecks(freeBlocks);
      });
      return BurnCheck::kOk;
    }
  }
  burnAfterDiscChecks(disc->freeBlocks);
  return BurnCheck::kOk;
}

std::optional<burn::SizingRequest> DataWinCtlr::sizingRequest(burn::SizingRoute route) {
  std::optional<burn::SizingRequest> r = BaseLayoutWinCtlr::sizingRequest(route);
  if (!r || r->kind != burn::SizingKind::Data) return r;
  // The job prepared here is the one burned.
  r->keepJob = true;
  r->discSpanning = discSpanningOn();
  // The first disc's part could not be cut: the burn is given up, never made of the whole.
  if (r->discSpanning && span_ && span_->firstCutGivenUp()) return std::nullopt;
  const std::optional<DiscFacts>& disc = discInfo();
  if (r->discSpanning) {
    if (FS_Tree* tree = spanningTreeForSizing(disc ? disc->freeBlocks : 0)) r->tree = tree;
  }
  if (isRealDriveRef(burnSettings().dstDriveRef) && disc && rewrittenInPlace(disc->dvdKind))
    r->dvdPlusRWUsedBlocks = disc->usedBlocks;
  return r;
}

void DataWinCtlr::readyForSizing(burn::SizingRoute route, std::function<void()> ready) {
  const std::optional<DiscFacts>& disc = discInfo();
  if (route != burn::SizingRoute::Data || !discSpanningOn()) {
    ready();
    return;
  }
  spanningReadyForSizing(disc ? disc->freeBlocks : 0, std::move(ready));
}

EngineStatus DataWinCtlr::applyDataJobSettings(BP_JobRef job) {
  const std::optional<DiscFacts>& disc = discInfo();
  const bool realDrive = isRealDriveRef(burnSettings().dstDriveRef);
  const bool dvd = realDrive && disc && disc->isDVD == 1;
  FirstRefusal keep;
  if (!discSpanningOn()) {
    keep(BP_SetDataTree(job, layoutTree()));
  } else if (spanningPastFirstDisc()) {
    if (FS_Tree* tree = spanningTreeForNextDisc()) keep(BP_SetDataTree(job, tree));
  }
  keep(applyCommonJobSettings());
  // A DVD is never written in the CD-ROM XA form.
  keep(applyFileSystemSettings(job, formatType(), useCDXAFormat() && !dvd));
  keep(BP_SetSAO(job, optionsState().useSAO));
  return keep.status();
}

void DataWinCtlr::BSstartDiscBurn(int senderTag) {
  const JobStart started = startLayoutJob(
      senderTag,
      [this](BP_JobRef job) {
        const EngineStatus status = applyDataJobSettings(job);
        if (status == kNoErr) spanningBurnStarts();
        return status;
      },
      [this](BP_JobRef job) {
        const std::optional<DiscFacts>& disc = discInfo();
        if (isRealDriveRef(burnSettings().dstDriveRef) && disc && rewrittenInPlace(disc->dvdKind))
          (void)BP_SetDVDPlusRWUsedBlocks(job, disc->usedBlocks);
      });
  // Refused, its job is gone with it; one not begun leaves the options sheet to answer.
  if (started == JobStart::kNoJob || started == JobStart::kRefused) spanningBurnGivenUp();
}

void DataWinCtlr::burnCompleted(int result) {
  if (spanningTakesOverCompletion(result)) return;
  BaseLayoutWinCtlr::burnCompleted(result);
}

void DataWinCtlr::ASalertOk() {
  spanningResultDismissed();
  BaseLayoutWinCtlr::ASalertOk();
  spanningStopTold();
}

}  // namespace quillion
