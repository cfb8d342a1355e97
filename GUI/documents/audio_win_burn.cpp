// SPDX-License-Identifier: GPL-2.0-or-later
// The audio window's burn road: its refusals before a burn, the file check and sizing of the
// track list, and the audio job with the layout's CD-Text.
#include <QComboBox>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "burn/layout_codes.h"
#include "burn/volume_balance.h"
#include "documents/audio_win_ctlr.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/sheet_host.h"
#include "layout/audio_cd_text.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/cd_text_fit.h"
#include "layout/sound_shortfalls.h"
#include "services/device_list_manager.h"
#include "services/preference_keys.h"

namespace quillion {

void AudioWinCtlr::setLayoutModelBusy(burn::LayoutModel model, bool busy) {
  if (model == burn::LayoutModel::Audio) model_->setLayoutIsBusy(busy);
}

EngineStatus AudioWinCtlr::removeLayoutNode(FS_Node* node, burn::LayoutModel owner) {
  if (owner == burn::LayoutModel::Audio && model_->rowOfNode(node) >= 0) {
    const EngineStatus s = model_->removeNode(node);
    ALrefreshAudio();
    return s;
  }
  return BaseLayoutWinCtlr::removeLayoutNode(node, owner);
}

std::optional<burn::SizingRequest> AudioWinCtlr::sizingRequest(burn::SizingRoute route) {
  std::optional<burn::SizingRequest> r = BaseLayoutWinCtlr::sizingRequest(route);
  FS_List* list = ALgetAudioListRef();
  if (!r || !list || SizeOfList(list) < 2 ||
      !defaults().boolValue(QString::fromLatin1(VUKVolumeBalanceKey)))
    return r;
  balanceCancel_->store(false);
  balanceProgress_->store(0);
  const std::uint64_t expected = std::uint64_t(std::max<std::int64_t>(model_->totalSeconds(), 0)) *
                                 176'400;
  showBalancingSheet();
  r->beforeMeasure = [list, cancel = balanceCancel_, progress = balanceProgress_, expected] {
    (void)burn::balanceVolumes(list, *cancel, expected, [progress](double percent) {
      progress->store(static_cast<int>(percent));
    });
  };
  return r;
}

void AudioWinCtlr::showBalancingSheet() {
  burn::BurnPreparation* preparation = burnPreparation();
  if (!preparation) return;
  burn::WaitSheet& wait = preparation->waitSheet();
  wait.setTitleKey(QStringLiteral("Volume Balancing"));
  wait.setText({});
  wait.setDeterminate(100);
  wait.setValue(0);
  wait.setCancelVisible(true);
  // A cancel ends the balancing with no gain changed; the burn options still follow.
  preparation->setSizingCancel([cancel = balanceCancel_] { cancel->store(true); });
  if (sheets().currentSheet() != &wait) (void)sheets().beginSheet(&wait);
  // The worker counts; the sheet follows on the main thread until the pass closes it.
  balanceTimer_.stop();
  (void)balanceTimer_.start(std::chrono::milliseconds(200), [this, &wait] {
    if (sheets().currentSheet() != &wait) {
      balanceTimer_.stop();
      return;
    }
    wait.setValue(balanceProgress_->load());
  });
}

bool AudioWinCtlr::layoutWantsCDText() const {
  return model_->hasCDText();
}

BaseLayoutWinCtlr::BurnCheck AudioWinCtlr::refuseLayout() {
  FS_List* list = ALgetAudioListRef();
  if (!list || SizeOfList(list) == 0) return refuse("No Audio Tracks Selected", "Select Audio Track");
  return refuseWhileCopying();
}

BaseLayoutWinCtlr::BurnCheck AudioWinCtlr::refuseWhileCopying() {
  // Whatever the copy switch says now: a track still being copied is not whole yet.
  if (model_->anyTrackCopying()) return refuse("Audio Layout Busy", "Please Wait for Audio");
  return BurnCheck::kOk;
}

burn::CheckRoutine AudioWinCtlr::checkRoutine() const {
  return burn::CheckRoutine::AudioList;
}

burn::CheckedLayout AudioWinCtlr::checkedLayout() const {
  return {nullptr, ALgetAudioListRef()};
}

BaseLayoutWinCtlr::BurnCheck AudioWinCtlr::BSburnDisc() {
  ALStopAudioPlaying();
  if (BaseLayoutWinCtlr::BSburnDisc() == BurnCheck::kRefused) return BurnCheck::kRefused;
  if (refuseLayout() == BurnCheck::kRefused) return BurnCheck::kRefused;
  const std::uint32_t ref = burnSettings().dstDriveRef;
  if (isImageWriterRef(ref)) {
    BSToggleSmartSwitch();
    (void)startBurnPreparation(checkRoutine(), checkedLayout());
    return BurnCheck::kOk;
  }
  const std::optional<DiscFacts>& disc = discInfo();
  if (!disc) return BurnCheck::kRefused;
  if (refuseUnsuitableCD(*disc, needsBlankDisc()) == BurnCheck::kRefused) return BurnCheck::kRefused;
  (void)startBurnPreparation(checkRoutine(), checkedLayout());
  return BurnCheck::kOk;
}

EngineStatus AudioWinCtlr::applyAudioJobSettings(BP_JobRef job) {
  FirstRefusal keep;
  keep(BP_SetAudioList(job, ALgetAudioListRef()));
  keep(applyCommonJobSettings());
  keep(BP_SetSAO(job, optionsState().useSAO));
  if (burnWritesCDText()) {
    keep(BP_SetDiscAudio_CDText(job, reinterpret_cast<const std::uint8_t*>(model_->getDiscCDText())));
    keep(BP_SetEncodeCDText(job, true));
  } else {
    keep(BP_SetEncodeCDText(job, false));
  }
  return keep.status();
}

bool AudioWinCtlr::burnWritesCDText() const {
  const std::uint32_t ref = burnSettings().dstDriveRef;
  DeviceListManager* list = devices();
  const bool driveWritesText =
      isImageWriterRef(ref) ||
      (list && list->driveSupportCDText(list->getIndexOfDeviceByRef(ref)));
  return optionsState().useCDText && driveWritesText;
}

CdTextDashes AudioWinCtlr::checkForCDText() {
  if (!optionsState().useCDText) return {};
  return CdTextDashes(model_->getDiscCDText(), ALgetAudioListRef());
}

CdTextFilled AudioWinCtlr::filledCdTexts() const {
  const auto filledOf = [](const AudioCDText& r) {
    return std::array<bool, 5>{isCdTextFilled(r.cdTextTitle), isCdTextFilled(r.cdTextPerformer),
                               isCdTextFilled(r.cdTextSongwriter), isCdTextFilled(r.cdTextComposer),
                               isCdTextFilled(r.cdTextArranger)};
  };
  CdTextFilled filled{filledOf(model_->discCdText())};
  // A mixed-mode disc's data track has no texts of its own.
  if (currentLayoutType() == kLayoutMixedMode) filled.push_back({});
  FS_List* list = ALgetAudioListRef();
  for (std::uint32_t i = 0; list && i < SizeOfList(list); ++i) {
    const AudioNodeInfo* info = AudioLayoutCtlr::infoOf(NodeAtIndex(list, i));
    filled.push_back(info ? filledOf(info->cdText) : std::array<bool, 5>{});
  }
  return filled;
}

bool AudioWinCtlr::refuseCDTextTheDiscCannotCarry() {
  if (!burnWritesCDText()) return false;
  // The engine lays the packs: it says what one block takes of these texts. A mixed-mode
  // disc's first track is its data track, which carries "-".
  const std::uint32_t leadingDataTracks = currentLayoutType() == kLayoutMixedMode ? 1 : 0;
  const auto check = [&](BP_CDTextCheck& out) {
    return BP_CheckAudioCDText(reinterpret_cast<const std::uint8_t*>(model_->getDiscCDText()),
                               ALgetAudioListRef(), leadingDataTracks, &out) == kNoErr;
  };
  BP_CDTextCheck result;
  if (!check(result)) return false;
  const CdTextFilled filled = filledCdTexts();
  // The dashes are a courtesy to players: when they alone would not fit, the disc goes
  // without them rather than not at all.
  if (!result.overflow.empty() && !cdTextSpillsFilled(result, filled) && cdTextDashes_.filled() > 0) {
    cdTextDashes_ = {};
    if (!check(result)) return false;
  }
  const std::optional<CdTextRefusal> refusal = cdTextRefusal(result, filled);
  if (!refusal) return false;
  BSCancelSheet();
  (void)sheets().alert(refusal->titleKey, refusal->message);
  return true;
}

void AudioWinCtlr::startAudioLayoutJob(int senderTag,
                                       const std::function<EngineStatus(BP_JobRef)>& settings) {
  // The dashes stand in the records while the job takes them.
  cdTextDashes_ = checkForCDText();
  (void)startLayoutJob(senderTag, settings);
  cdTextDashes_ = {};
}

void AudioWinCtlr::burnCompleted(int result) {
  std::vector<BP_ShortSource> shortSources;
  if (const BP_JobRef job = runningJob().BPRef;
      job == 0 || BP_GetShortSources(job, &shortSources) != kNoErr)
    shortSources.clear();
  // Told only where the layout showed more than the disc got: a damaged file the layout
  // already shows as long as it is (an earlier burn measured it) is laid out as it is.
  std::vector<BP_ShortSource> notAsShown;
  for (const BP_ShortSource& s : shortSources)
    if (s.whenAdded.frames != 0 || model_->showsLongerThan(s.path, s.now.frames, s.now.rate))
      notAsShown.push_back(s);
  for (const BP_ShortSource& s : shortSources)
    model_->soundMeasuredAgain(s.path, s.now.frames, s.now.rate);
  if (!shortSources.empty()) ALrefreshAudio();
  BaseLayoutWinCtlr::burnCompleted(result);
  // A run stopped before its first write put nothing on the disc to tell of.
  if (!wroteNothing()) addSoundNotes(shortSourceLines(notAsShown));
}

QString AudioWinCtlr::preparationText() const {
  FS_List* list = ALgetAudioListRef();
  return cfmt(guiText("Phase Preparing Sound"), list ? static_cast<int>(SizeOfList(list)) : 0);
}

QStringList AudioWinCtlr::soundShorterThanShown() const {
  std::vector<BP_ShortSource> shortSources;
  if (const BP_JobRef job = runningJob().BPRef;
      job == 0 || BP_GetShortSources(job, &shortSources) != kNoErr)
    return {};
  return shorterThanShownLines(shortSources);
}

void AudioWinCtlr::BSstartDiscBurn(int senderTag) {
  startAudioLayoutJob(senderTag, [this](BP_JobRef job) { return applyAudioJobSettings(job); });
}

}  // namespace quillion
