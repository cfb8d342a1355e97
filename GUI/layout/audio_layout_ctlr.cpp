// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/audio_layout_ctlr.h"

#include <QFileInfo>
#include <QMimeData>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "burn/layout_holds.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "layout/audio_cd_text.h"
#include "layout/audio_track_copy.h"
#include "layout/drag_payload.h"
#include "layout/file_icon.h"
#include "layout/mp3_encode_failures.h"
#include "quillion/AudioReader.h"
#include "quillion/GDT.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace audio_layout_detail {

// A title as the table shows it: without the extension of its last part.
QString titleWithoutExtension(const QString& title) {
  const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? title.left(dot) : title;
}

AudioNodeInfo* newRecord() {
  auto* info = static_cast<AudioNodeInfo*>(std::calloc(1, sizeof(AudioNodeInfo)));
  if (info) info->gain = 1.0f;
  return info;
}

}  // namespace audio_layout_detail

using namespace audio_layout_detail;

namespace {

// The "GUIMsgs" texts of the column titles, in column order.
constexpr std::array<const char*, AudioLayoutCtlr::kColumnCount> kTrackColumnTitles = {
    "Title", "Track", "Pause", "Length"};

}  // namespace

AudioLayoutCtlr::AudioLayoutCtlr(QObject* parent)
    : LayoutListModel(kAudioLayoutMimeType, kTrackColumnTitles, parent) {
  FSL_SetCapacity(list_, kMaxTracks);
  LiveModels<AudioLayoutCtlr>::add(modelId_, this);
}

void AudioLayoutCtlr::freeList(FS_List* list) {
  // A burn's worker that a closing window let go of may still read it.
  burn::freeWhenUnheld(list, [list] { termList(list); });
}

AudioLayoutCtlr::~AudioLayoutCtlr() {
  setWindowIsClosing(true);
  LiveModels<AudioLayoutCtlr>::remove(modelId_);
  freeList(list_);
}

void AudioLayoutCtlr::setListData(FS_List* list) {
  if (!list || list == list_) return;
  beginResetModel();
  tokens_.clear();
  forgetPlaces();
  // Copies still running for the old tracks find no placeholder when they end.
  copying_.clear();
  copyingNow_.clear();
  cddbNodes_.clear();
  freeList(list_);
  list_ = list;
  FSL_SetCapacity(list_, kMaxTracks);
  const std::uint32_t n = SizeOfList(list_);
  for (std::uint32_t i = 0; i < n; ++i) (void)setupNodeInfo(NodeAtIndex(list_, i));
  keepFirstPause();
  endResetModel();
}

AudioLayoutCtlr::SoundFacts AudioLayoutCtlr::soundFactsOf(const char* path) {
  MP3Reader* reader = initAudio(path);
  SoundFacts facts;
  facts.rate = GetMP3TrackRate(reader);
  // A file the reader cannot open has no length rather than a division by a rate of 0.
  if (facts.rate != 0) facts.frames = GetMP3FrameCount(reader);
  termAudio(reader);
  return facts;
}

bool AudioLayoutCtlr::setupNodeInfo(FS_Node* node) {
  return node && setupNodeInfo(node, soundFactsOf(GetFullPathNameNode(node)), QString());
}

bool AudioLayoutCtlr::setupNodeInfo(FS_Node* node, const SoundFacts& sound, const QString& kind) {
  if (!node) return false;
  AudioNodeInfo* info = newRecord();
  if (!info) return false;
  if (const AudioNodeInfo* old = infoOf(node)) info->cdSourcePath = old->cdSourcePath;
  if (GetPauseLength(node) == -1) SetPauseLength(node, kDefaultPause);
  info->trackRate = sound.rate;
  const bool readable = info->trackRate != 0;
  info->frameCount = readable ? sound.frames : 0;
  info->lengthSeconds =
      readable ? static_cast<std::uint32_t>(info->frameCount / info->trackRate) : 0;
  info->icon = &iconFor(QString::fromUtf8(GetFullPathNameNode(node)), kind);
  SetUserData(node, info);
  return readable;
}

QIcon& AudioLayoutCtlr::iconFor(const QString& path, const QString& kind) {
  auto it = icons_.find(path);
  if (it == icons_.end()) it = icons_.emplace(path, kindIcons_.iconFor(path, kind)).first;
  return it->second;
}

AudioNodeInfo* AudioLayoutCtlr::infoOf(FS_Node* node) {
  return node ? static_cast<AudioNodeInfo*>(UsrData(node)) : nullptr;
}

int AudioLayoutCtlr::trackCount() const {
  return listSize();
}

std::int64_t AudioLayoutCtlr::totalSeconds() const {
  return sumOfSeconds(false);
}

std::int64_t AudioLayoutCtlr::discSeconds() const {
  return sumOfSeconds(true);
}

std::uint64_t AudioLayoutCtlr::burnBlocks(bool leadsTheDisc) const {
  constexpr std::uint64_t kBlocksPerSecond = 75;
  constexpr std::uint64_t kRunOutBlocks = 2;
  std::uint64_t total = 0;
  for (int row = 0; row < trackCount(); ++row) {
    FS_Node* node = nodeAtRow(row);
    const AudioNodeInfo* info = infoOf(node);
    if (!info) continue;
    const std::uint32_t length = isPadded(info) ? kShortestTrackSeconds : info->lengthSeconds;
    total += std::uint64_t{length} * kBlocksPerSecond + kRunOutBlocks;
    if (row > 0 || !leadsTheDisc)
      total += static_cast<std::uint64_t>(std::max<std::int16_t>(GetPauseLength(node), 0)) *
               kBlocksPerSecond;
  }
  return total;
}

std::int64_t AudioLayoutCtlr::sumOfSeconds(bool padded) const {
  std::int64_t total = 0;
  for (int row = 0; row < trackCount(); ++row) {
    FS_Node* node = nodeAtRow(row);
    const AudioNodeInfo* info = infoOf(node);
    if (!info) continue;
    const std::uint32_t length =
        padded && isPadded(info) ? kShortestTrackSeconds : info->lengthSeconds;
    total += length + std::max<std::int16_t>(GetPauseLength(node), 0);
  }
  return total;
}

bool AudioLayoutCtlr::anyTrackCopying() const {
  for (int row = 0; row < trackCount(); ++row)
    if (const AudioNodeInfo* info = infoOf(nodeAtRow(row)); info && info->isCopying) return true;
  return false;
}

bool AudioLayoutCtlr::isPadded(const AudioNodeInfo* info) {
  // A placeholder of a track still being copied, or a file the reader could not open, has
  // no length to judge by.
  return info && !info->isCopying && info->trackRate != 0 &&
         info->lengthSeconds < kShortestTrackSeconds;
}

QString AudioLayoutCtlr::frameToTime(std::int64_t seconds) {
  const std::int64_t rest = seconds % 60;
  return QString::number(seconds / 60) +
         (rest >= 10 ? QStringLiteral(":") : QStringLiteral(":0")) + QString::number(rest);
}

void AudioLayoutCtlr::keepFirstPause() {
  if (FS_Node* first = nodeAtRow(0); first && GetPauseLength(first) != kDefaultPause)
    SetPauseLength(first, kDefaultPause);
}

// ---- adding ----

bool AudioLayoutCtlr::insertNode(FS_Node* node, int at) {
  const int n = trackCount();
  const int row = at < 0 || at > n ? n : at;
  if (!insertListNode(node, row)) {
    termNode(node);
    return false;
  }
  keepFirstPause();
  if (row <= 1 && trackCount() > 1) {
    // The track that was first may now stand second: its pause cell changes.
    emit dataChanged(index(0, kPauseColumn), index(1, kPauseColumn));
  }
  return true;
}

namespace {

// What the read of an add found in a file that may become a track.
struct SoundFound final : ListRead::Found {
  enum class Kind { kSound, kCopy, kConvert };
  Kind kind = Kind::kSound;
  bool onCd = false;
  std::uint32_t ref = 0;  // the drive of a file on a CD
  AudioLayoutCtlr::SoundFacts sound;
  QString whyNot;  // why the reader could not open it
  QString iconKind;  // what its icon goes by
};

const SoundFound* copyFound(const ListRead::Step& step) {
  if (step.kind != ListRead::Step::Kind::kFile || step.verdict == ListRead::Verdict::kPass)
    return nullptr;
  const auto* found = static_cast<const SoundFound*>(step.found.get());
  return found && found->kind == SoundFound::Kind::kCopy ? found : nullptr;
}

}  // namespace

std::vector<AudioLayoutCtlr::CopyAsk> AudioLayoutCtlr::copyAsks(ListRead& read) const {
  std::vector<CopyAsk> asks;
  for (const ListRead::Step& step : read.steps()) {
    if (!copyFound(step)) continue;
    CopyAsk ask;
    ask.path = step.path.toStdString();
    // A file on a CD had its drive found as it was read; a track of an audio CD has no file
    // to look at, and its drive is found by the worker that plans the copy.
    ask.ref = copyFound(step)->ref;
    ask.track = audio_copy::cddaTrackNumber(step.path);
    const QString base =
        ask.track ? cdTrackTitle(ask.track) : QFileInfo(step.path).completeBaseName();
    ask.tempName = base + QStringLiteral(".aiff");
    ask.nodeName = ask.track ? ask.tempName : step.name;
    asks.push_back(std::move(ask));
  }
  return asks;
}

ListRead::Look AudioLayoutCtlr::soundLook() const {
  ListRead::Look look;
  look.sort = [filter = filterExtension_](const QString& path, const QString&, bool) {
    const bool cdda = audio_copy::isCddaPath(path);
    // Protected files are not decoded: told, without the limit being asked.
    if (!cdda && QFileInfo(path).suffix().compare(QLatin1String("m4p"), Qt::CaseInsensitive) == 0)
      return ListRead::Verdict::kPass;
    if (!cdda && !ZEBUtils::filterTest(path, filter)) return ListRead::Verdict::kSkip;
    return ListRead::Verdict::kCandidate;
  };
  look.probe = [copyToHD = copyToHD_](const QString& path, bool& row) {
    auto found = std::make_unique<SoundFound>();
    using Kind = SoundFound::Kind;
    // A track of an audio CD is no file any reader opens: it is always read into a file.
    if (audio_copy::isCddaPath(path)) {
      found->kind = Kind::kCopy;
      return std::unique_ptr<ListRead::Found>(std::move(found));
    }
    if (ZEBUtils::audioNeedsConvert(path)) {
      found->kind = Kind::kConvert;
      return std::unique_ptr<ListRead::Found>(std::move(found));
    }
    const QByteArray utf8 = path.toUtf8();
    found->onCd = GDT_IsPathFromCDROM(utf8.constData(), &found->ref);
    if (found->onCd && copyToHD) {
      found->kind = Kind::kCopy;
      return std::unique_ptr<ListRead::Found>(std::move(found));
    }
    found->sound = soundFactsOf(utf8.constData());
    row = found->sound.rate != 0;
    if (row)
      found->iconKind = fileKindOf(path);
    else
      found->whyNot = soundSourceProblem(utf8.toStdString());
    return std::unique_ptr<ListRead::Found>(std::move(found));
  };
  return look;
}

std::shared_ptr<ListRead> AudioLayoutCtlr::newRead(const QStringList& paths) const {
  ListRead::Options options;
  options.limit = kMaxTracks;
  return std::make_shared<ListRead>(paths, soundLook(), options);
}

AudioLayoutCtlr::AddResult AudioLayoutCtlr::takeFile(const ListRead::Step& step, int& at) {
  if (step.verdict == ListRead::Verdict::kPass) {
    post({VUK_M4PTracksAddedNotification});
    return AddResult::kSkipped;
  }
  // Unprobed only where the read stopped at its limit: this file and what came after it were
  // never read, and are told as the limit's even when the list took fewer than the read
  // counted on.
  const auto* found = static_cast<const SoundFound*>(step.found.get());
  if (tooMany() || !found) return AddResult::kFull;
  const QString& path = step.path;
  if (found->kind == SoundFound::Kind::kConvert) {
    post({VUK_ConvertingAACToAIFFNotification});
    convertAACToAIFF(path, QString(), QString(), at);
    if (at >= 0) ++at;
    return AddResult::kAdded;
  }
  if (found->kind == SoundFound::Kind::kCopy) return addCopiedTrack(path, at);
  const QByteArray utf8 = path.toUtf8();
  const QByteArray name = step.name.toUtf8();
  FS_Node* node = initNode(utf8.constData(), name.constData(), nullptr, false);
  if (!node) return AddResult::kSkipped;
  if (!setupNodeInfo(node, found->sound, found->iconKind)) {
    termNode(node);
    // Told once the whole add has ended, with every file it could not read and why.
    invalidFiles_ << path;
    invalidReasons_.insert(path, found->whyNot);
    return AddResult::kSkipped;
  }
  // The list takes no more: the rest of the add is told with this file.
  if (!insertNode(node, at)) return AddResult::kFull;
  if (at >= 0) ++at;
  if (found->onCd && found->ref != 0) {
    setCDRomRef(found->ref);
    cddbNodes_.push_back(node);
  }
  post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification});
  return AddResult::kAdded;
}

bool AudioLayoutCtlr::addPaths(const QStringList& paths, int row) {
  if (addMustWait()) {
    waitToAdd([this, paths, place = keepPlace(row)] { (void)addPaths(paths, rowOfPlace(place)); });
    return true;
  }
  std::shared_ptr<ListRead> read = newRead(paths);
  readAndTake(read, [this, row, read](ListRead&) { takeAdd(read, row); });
  return isAdding() || lastAddWhole_;
}

bool AudioLayoutCtlr::takeReadInTurn(std::shared_ptr<ListRead> read, int row) {
  if (addMustWait()) {
    waitToAdd(
        [this, read, place = keepPlace(row)] { (void)takeReadInTurn(read, rowOfPlace(place)); },
        true);
    return true;
  }
  takeAdd(read, row);
  return planning_ || lastAddWhole_;
}

void AudioLayoutCtlr::takeAdd(const std::shared_ptr<ListRead>& read, int row) {
  std::vector<CopyAsk> asks = copyAsks(*read);
  if (asks.empty() || closing_) {
    finishAdd(*read, row);
    return;
  }
  // The drives and the temporary folders are asked on a worker; the add joins, in its turn,
  // once they have answered.
  planning_ = true;
  lastAddWhole_ = true;
  tellAdding(true);
  const std::uint64_t number = ++planNumber_;
  workers_.run(
      [asks = std::move(asks), place = tempFiles(), cancel = cancel_](std::stop_token) {
        return planCopies(asks, place, *cancel);
      },
      [this, read, number, place = keepPlace(row)](std::vector<CopyPlan> plans) {
        if (number != planNumber_) {
          // Cancelled meanwhile: what it made for the add goes.
          std::vector<std::string> made;
          for (const CopyPlan& plan : plans)
            if (!plan.temp.empty()) made.push_back(plan.temp);
          removeLater(std::move(made));
          return;
        }
        planning_ = false;
        // The sheet of the add goes before what the add brings is told.
        tellAddingEnded(0);
        plansToTake_.assign(std::make_move_iterator(plans.begin()),
                            std::make_move_iterator(plans.end()));
        finishAdd(*read, rowOfPlace(place));
        startWaitingAdds();
      });
}

void AudioLayoutCtlr::finishAdd(ListRead& read, int row) {
  invalidFiles_.clear();
  leftOut_.clear();
  invalidReasons_.clear();
  notListed_.reset();
  lastAddWhole_ = takeSteps(read, row);
  // The copies the add stopped short of: their places go.
  std::vector<std::string> unused;
  for (const CopyPlan& plan : plansToTake_)
    if (!plan.temp.empty()) unused.push_back(plan.temp);
  plansToTake_.clear();
  removeLater(std::move(unused));
  postInvalidFiles();
}

void AudioLayoutCtlr::cancelRead() {
  LayoutListModel::cancelRead();
  if (!planning_) return;
  planning_ = false;
  ++planNumber_;
  tellAdding(false);
}

void AudioLayoutCtlr::tellTooMany() const {
  post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification,
        VUK_AudioTooManyTracksNotification});
}

void AudioLayoutCtlr::postInvalidFiles() {
  if (!invalidFiles_.isEmpty()) post({VUK_InvalidAudioFileDroppedNotification});
  if (notListed_) post({VUK_AudioCDTracksNotListedNotification});
}

bool AudioLayoutCtlr::takeSteps(ListRead& read, int row) {
  int at = row < 0 || row >= trackCount() ? -1 : row;
  const std::vector<ListRead::Step>& steps = read.steps();
  std::size_t stop = steps.size();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const ListRead::Step& step = steps[i];
    if (step.kind == ListRead::Step::Kind::kPath) {
      if (!tooMany()) continue;
      stop = i;
      leftOut_ = read.leftOutFrom(stop);
      tellTooMany();
      break;
    }
    if (step.kind != ListRead::Step::Kind::kFile) continue;
    // What a folder holds goes to the end of the list, whatever the drop row.
    int end = -1;
    const AddResult result = takeFile(step, step.inFolder ? end : at);
    if (result == AddResult::kFull) {
      leftOut_ = read.leftOutFrom(i);
      tellTooMany();
    }
    if (result == AddResult::kStop || result == AddResult::kFull) {
      stop = i;
      break;
    }
  }
  bool stopped = stop < steps.size();
  // The read stopped at its limit, yet the list had room for every file it brought: what it
  // never read is told all the same.
  if (!stopped && read.stoppedAtLimit()) {
    leftOut_ = read.leftOutFrom(steps.size());
    tellTooMany();
    stopped = true;
  }
  if (!cddbNodes_.empty()) startUpdateCDDBTimer();
  return !stopped;
}

PlaylistOutcome AudioLayoutCtlr::setPlayList(const Playlist& playlist) {
  invalidFiles_.clear();
  invalidReasons_.clear();
  PlaylistOutcome outcome;
  for (const PlaylistEntry& entry : playlist) {
    if (entry.location.isEmpty()) {
      outcome.noPlace << (entry.given.isEmpty() ? entry.name : entry.given);
      continue;
    }
    if (!QFileInfo::exists(entry.location) || QFileInfo(entry.location).isDir()) {
      outcome.missing << entry.location;
      continue;
    }
    if (tooMany()) {
      ++outcome.pastTheLimit;
      continue;
    }
    const QByteArray path = entry.location.toUtf8();
    const QByteArray title = entry.name.toUtf8();
    FS_Node* node = initNode(path.constData(), title.constData(), nullptr, false);
    if (!node || !setupNodeInfo(node)) {
      if (node) termNode(node);
      outcome.unreadable << entry.location;
      continue;
    }
    AudioNodeInfo* info = infoOf(node);
    setCdTextField(info->cdText.cdTextTitle, entry.name);
    setCdTextField(info->cdText.cdTextPerformer, entry.artist);
    if (insertNode(node, -1)) ++outcome.added;
  }
  post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification});
  return outcome;
}

// ---- removing and moving ----

std::size_t AudioLayoutCtlr::removeTracks(std::vector<int> rows) {
  // A track still being copied stays until its copy ends.
  const std::size_t removed = removeListRows(
      std::move(rows),
      [](FS_Node* node) {
        const AudioNodeInfo* info = infoOf(node);
        return !info || !info->isCopying;
      },
      [this](FS_Node* node) { std::erase(cddbNodes_, node); });
  if (removed > 0) {
    keepFirstPause();
    if (trackCount() > 0) emit dataChanged(index(0, kPauseColumn), index(0, kPauseColumn));
    // Removing the last track changes the layout as much as removing one of many.
    post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification});
  }
  return removed;
}

EngineStatus AudioLayoutCtlr::removeNode(FS_Node* node) {
  const int row = rowOfNode(node);
  if (row < 0) return kErrBadArgument;
  return removeTracks({row}) == 1 ? kNoErr : kErrBadArgument;
}

bool AudioLayoutCtlr::moveTracks(const std::vector<int>& rows, int row) {
  if (rows.empty()) return true;
  // The moved tracks go in the order given, each once.
  const std::optional<std::vector<FS_Node*>> moved = nodesOfRows(rows);
  if (!moved) return false;
  moveListNodes(*moved, row, [this] { keepFirstPause(); });
  post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification});
  return true;
}

void AudioLayoutCtlr::soundMeasuredAgain(const std::string& path, std::uint64_t frames,
                                         std::uint32_t rate) {
  if (rate == 0) return;
  for (int row = 0; row < trackCount(); ++row) {
    FS_Node* node = nodeAtRow(row);
    AudioNodeInfo* info = infoOf(node);
    const char* nodePath = GetFullPathNameNode(node);
    if (!info || !nodePath || path != nodePath) continue;
    info->frameCount = frames;
    info->trackRate = rate;
    info->lengthSeconds = static_cast<std::uint32_t>(frames / rate);
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
  }
}

bool AudioLayoutCtlr::showsLongerThan(const std::string& path, std::uint64_t frames,
                                      std::uint32_t rate) const {
  if (rate == 0) return false;
  for (int row = 0; row < trackCount(); ++row) {
    FS_Node* node = nodeAtRow(row);
    const AudioNodeInfo* info = infoOf(node);
    const char* nodePath = GetFullPathNameNode(node);
    if (!info || !nodePath || path != nodePath || info->trackRate == 0) continue;
    const std::uint64_t shown = info->frameCount != 0
                                    ? info->frameCount
                                    : std::uint64_t{info->lengthSeconds} * info->trackRate;
    // Compared at one rate: shown / shownRate > frames / rate.
    if (static_cast<long double>(shown) * rate > static_cast<long double>(frames) * info->trackRate)
      return true;
  }
  return false;
}

// ---- CD-Text ----

CdTextFields AudioLayoutCtlr::trackCdText(int row) const {
  const AudioNodeInfo* info = infoOf(nodeAtRow(row));
  return info ? cdTextFieldsOf(info->cdText) : CdTextFields{};
}

void AudioLayoutCtlr::setTrackCdText(int row, const CdTextFields& fields) {
  FS_Node* node = nodeAtRow(row);
  AudioNodeInfo* info = infoOf(node);
  // Storing what the record holds already changes nothing, not even the edited state.
  if (!info || cdTextFieldsOf(info->cdText) == fields) return;
  setCdTextFields(info->cdText, fields);
  const QString title = cdTextField(info->cdText.cdTextTitle);
  if (!title.isEmpty()) {
    // The point keeps the whole title when the table drops what it takes for an extension.
    const QByteArray named = (title + QLatin1Char('.')).toUtf8();
    (void)SetTitleNode(node, named.constData(), false);
  }
  emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
  post({VUK_LayoutChangedNotification});
}

void AudioLayoutCtlr::setDiscCdText(const CdTextFields& fields) {
  if (cdTextFieldsOf(discCdText_) == fields) return;
  setCdTextFields(discCdText_, fields);
  post({VUK_LayoutChangedNotification});
}

bool AudioLayoutCtlr::hasCDText() const {
  if (hasCdText(discCdText_)) return true;
  for (int row = 0; row < trackCount(); ++row)
    if (const AudioNodeInfo* info = infoOf(nodeAtRow(row)); info && hasCdText(info->cdText))
      return true;
  return false;
}

LayoutCdText AudioLayoutCtlr::cdTextForLayout() const {
  LayoutCdText out;
  out.disc = cdTextFieldsOf(discCdText_);
  for (int row = 0; row < trackCount(); ++row)
    if (const AudioNodeInfo* info = infoOf(nodeAtRow(row)))
      out.tracks[row + 1] = cdTextFieldsOf(info->cdText);
  return out;
}

void AudioLayoutCtlr::setCdText(const LayoutCdText& text) {
  setCdTextFields(discCdText_, text.disc.value_or(CdTextFields{}));
  for (int row = 0; row < trackCount(); ++row) {
    AudioNodeInfo* info = infoOf(nodeAtRow(row));
    if (!info) continue;
    const auto it = text.tracks.find(row + 1);
    setCdTextFields(info->cdText, it == text.tracks.end() ? CdTextFields{} : it->second);
  }
}

// ---- the table ----

QVariant AudioLayoutCtlr::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  FS_Node* node = nodeAtRow(index.row());
  if (!node) return {};
  const AudioNodeInfo* info = infoOf(node);
  if (role == Qt::TextAlignmentRole && index.column() != kTitleColumn)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  // The title shows its file's icon before it.
  if (role == Qt::DecorationRole && index.column() == kTitleColumn && info && info->icon)
    return *static_cast<const QIcon*>(info->icon);
  // The row of a track that will be padded says so wherever the pointer rests on it.
  if (role == Qt::ToolTipRole)
    return isPadded(info) ? cfmt(Msg::gui(QStringLiteral("Track Padded Tip")),
                                 frameToTime(kShortestTrackSeconds))
                          : QVariant();
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  switch (index.column()) {
    case kTrackColumn:
      return QString::number(index.row() + 1);
    case kTitleColumn: {
      const QString title = titleWithoutExtension(QString::fromUtf8(GetTitleNode(node)));
      if (info && info->isCopying) {
        // Queued behind other copies from its drive, or being copied now.
        const char* state = copyingNow_.contains(node) ? "Copying" : "Waiting";
        return QStringLiteral("(%1): %2").arg(Msg::gui(QString::fromLatin1(state)), title);
      }
      return title;
    }
    case kPauseColumn:
      return index.row() == 0 ? static_cast<int>(kDefaultPause)
                              : static_cast<int>(GetPauseLength(node));
    case kLengthColumn:
      if (!info) return {};
      if (isPadded(info))
        return cfmt(Msg::gui(QStringLiteral("Track Padded Length")),
                    frameToTime(info->lengthSeconds), frameToTime(kShortestTrackSeconds));
      return frameToTime(info->lengthSeconds);
    default:
      return {};
  }
}

Qt::ItemFlags AudioLayoutCtlr::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  // The first track's pause is the disc's two seconds, never edited.
  if (index.column() != kPauseColumn || index.row() > 0) f |= Qt::ItemIsEnabled;
  if (index.column() == kPauseColumn && index.row() > 0) f |= Qt::ItemIsEditable;
  return f;
}

bool AudioLayoutCtlr::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid) ||
      index.column() != kPauseColumn || index.row() == 0 || !value.isValid())
    return false;
  bool ok = false;
  const int pause = value.toInt(&ok);
  if (!ok || pause < 0 || pause > kMaxPause) return false;
  FS_Node* node = nodeAtRow(index.row());
  if (!node) return false;
  if (GetPauseLength(node) != pause) {
    SetPauseLength(node, static_cast<std::int16_t>(pause));
    emit dataChanged(index, index);
    post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification});
  }
  return true;
}

// ---- drag and drop ----

std::vector<FS_Node*> AudioLayoutCtlr::payloadNodes(const QMimeData* data,
                                                    AudioLayoutCtlr** source) const {
  const auto payload = ownProcessPayload(data);
  if (!payload) return {};
  AudioLayoutCtlr* model = LiveModels<AudioLayoutCtlr>::find(payload->sourceId);
  if (!model) return {};
  auto nodes = model->nodesOfTokens(payload->tokens);
  if (!nodes) return {};
  *source = model;
  return std::move(*nodes);
}

bool AudioLayoutCtlr::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex&) const {
  if (layoutIsBusy_ || data == nullptr) return false;
  if (hasOwnRows(data)) {
    // While an add reads, the rows it goes among stay where they are; files wait for it.
    if (isAdding()) return false;
    AudioLayoutCtlr* source = nullptr;
    return !payloadNodes(data, &source).empty();
  }
  for (const QString& path : localPaths(data))
    if (QFileInfo(path).isDir() || ZEBUtils::filterTest(path, filterExtension_)) return true;
  return false;
}

bool AudioLayoutCtlr::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                   int column, const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  // A drop on a track goes before it.
  const int r = dropRow(row, parent);
  if (hasOwnRows(data)) {
    AudioLayoutCtlr* source = nullptr;
    const std::vector<FS_Node*> nodes = payloadNodes(data, &source);
    if (source == this) {
      std::vector<int> rows;
      for (FS_Node* node : nodes) rows.push_back(rowOfNode(node));
      return moveTracks(rows, r);
    }
    if (trackCount() + static_cast<int>(nodes.size()) > kMaxTracks) {
      leftOut_.clear();
      for (FS_Node* from : nodes) leftOut_ << QString::fromUtf8(GetFullPathNameNode(from));
      post({VUK_AudioTooManyTracksNotification});
      return false;
    }
    // Tracks of another table: new tracks of the same files, in the dragged order.
    int at = r < 0 || r >= trackCount() ? -1 : r;
    for (FS_Node* from : nodes) {
      FS_Node* node = initNode(GetFullPathNameNode(from), GetTitleNode(from), nullptr, false);
      if (!node) continue;
      SetPauseLength(node, GetPauseLength(from));
      (void)setupNodeInfo(node);
      if (const AudioNodeInfo* info = infoOf(from))
        if (AudioNodeInfo* mine = infoOf(node)) mine->cdText = info->cdText;
      if (insertNode(node, at) && at >= 0) ++at;
    }
    post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification});
    return true;
  }
  if (trackCount() >= kMaxTracks) {
    leftOut_ = localPaths(data);
    post({VUK_AudioTooManyTracksNotification});
    return false;
  }
  return addPaths(localPaths(data), r);
}

}  // namespace quillion
