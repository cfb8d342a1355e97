// SPDX-License-Identifier: GPL-2.0-or-later
// The audio layout's tracks that become files on the hard disk first (tracks of an audio CD,
// files on a mounted CD, AAC files) and the CDDB titles of tracks that came from a CD.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "layout/audio_cd_text.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/audio_track_copy.h"
#include "layout/file_icon.h"
#include "quillion/GDT.h"
#include "services/cddb_client.h"
#include "services/error_manager.h"
#include "services/notification_names.h"

namespace quillion {

namespace audio_layout_detail {
AudioNodeInfo* newRecord();
}  // namespace audio_layout_detail

namespace {

constexpr auto kCddbDelay = std::chrono::milliseconds(500);

// The number that names a track of an audio CD: the track of a cdda:// path, else the first
// two characters of the file name (the CD's own file names begin with it); 0 when neither.
int cdTrackNumber(const QString& path) {
  if (const int n = audio_copy::cddaTrackNumber(path)) return n;
  bool ok = false;
  const int n = QFileInfo(path).fileName().left(2).toInt(&ok);
  return ok ? n : 0;
}

// The CD-Text the audio CD in drive `ref` carries: entry 0 the disc, entry n track n; none
// without. The texts only title the tracks copied from the disc, and nothing tells the user
// of them: a drive that fails to read them leaves the tracks their own names, as a disc
// without texts does, and the add goes on. The copies then read the same drive, and a read
// that fails there is told with the drive's words.
std::vector<AudioCDText> discCdTextOf(std::uint32_t ref) {
  static_assert(sizeof(AudioCDText) == kGDT_CDTextEntryBytes);
  std::vector<AudioCDText> texts;
  char* table = nullptr;
  std::uint32_t entries = 0;
  if (GDT_CDTEXTInfo(ref, &table, &entries) == kNoErr && table) {
    texts.resize(entries);
    std::memcpy(texts.data(), table, std::size_t{entries} * kGDT_CDTextEntryBytes);
    // A disc with CD-Text carries a dash where a text was left empty: empty it is.
    for (AudioCDText& t : texts) clearCdTextDashes(t);
  }
  std::free(table);
  return texts;
}

}  // namespace

AudioLayoutCtlr::TempFileProvider AudioLayoutCtlr::tempFiles() const {
  const auto gated = [gate = placeGate_](TempFileProvider place) -> TempFileProvider {
    return [gate, place = std::move(place)](std::uint64_t bytes, const QString& name) {
      const std::scoped_lock lock(gate->mutex);
      return gate->shut ? QString() : place(bytes, name);
    };
  };
  if (tempFile_) return gated(tempFile_);
  return gated([own = ownTemp_](std::uint64_t, const QString& name) -> QString {
    // Made on first use, by whichever thread asks first.
    const std::scoped_lock lock(own->mutex);
    if (!own->dir) own->dir = std::make_unique<QTemporaryDir>();
    if (!own->dir->isValid()) return {};
    // One sub-folder per file keeps equal names apart.
    QTemporaryDir sub(own->dir->path() + QStringLiteral("/XXXXXX"));
    if (!sub.isValid()) return {};
    sub.setAutoRemove(false);
    return sub.filePath(name);
  });
}

void AudioLayoutCtlr::removeLater(std::vector<std::string> paths) {
  if (paths.empty() || closing_) return;
  workers_.run(
      [paths = std::move(paths)](std::stop_token) {
        for (const std::string& path : paths) (void)QFile::remove(QString::fromStdString(path));
      },
      [] {});
}

std::vector<AudioLayoutCtlr::CopyPlan> AudioLayoutCtlr::planCopies(
    const std::vector<CopyAsk>& asks, const TempFileProvider& place,
    const std::atomic<bool>& cancel) {
  std::vector<CopyPlan> plans;
  std::map<std::uint32_t, audio_copy::DiscTracks> tracks;
  std::map<std::uint32_t, std::vector<AudioCDText>> texts;
  // The drive that holds the disc a track's path names, found here rather than where the add
  // is taken (the drives are asked which holds it), once for each disc and before any place
  // is made.
  std::map<std::string, std::uint32_t> drives;
  std::vector<std::uint32_t> refs;
  for (const CopyAsk& ask : asks) {
    // A window closed meanwhile: no drive is asked any more.
    if (cancel) return {};
    std::uint32_t ref = ask.ref;
    if (ask.track) {
      const std::string disc = ask.path.substr(0, ask.path.rfind('/'));
      auto [known, fresh] = drives.try_emplace(disc, 0);
      if (fresh) (void)GDT_IsPathFromCDROM(ask.path.c_str(), &known->second);
      ref = known->second;
    }
    refs.push_back(ref);
  }
  for (std::size_t i = 0; i < asks.size(); ++i) {
    if (cancel) {
      // Nobody takes the plans: the places made for them go.
      for (const CopyPlan& made : plans)
        if (!made.temp.empty()) (void)QFile::remove(QString::fromStdString(made.temp));
      return {};
    }
    const CopyAsk& ask = asks[i];
    CopyPlan& plan = plans.emplace_back();
    plan.ref = refs[i];
    std::uint64_t bytes = 0;
    if (ask.track) {
      const std::uint32_t ref = plan.ref;
      // The disc is read before any of its places is made: its texts go with each track.
      if (!tracks.contains(ref)) {
        audio_copy::DiscTracks listed = audio_copy::audioTracksOfDisc(ref);
        // A drive that could not list them has no texts to give either.
        texts.emplace(ref, listed.status == kNoErr ? discCdTextOf(ref) : std::vector<AudioCDText>{});
        tracks.emplace(ref, std::move(listed));
      }
      const audio_copy::DiscTracks& listed = tracks.at(ref);
      if (listed.status != kNoErr) {
        // Whether the disc holds the track is not known: no track the drive did not list is
        // called missing from it, and what the drive said is told instead.
        plan.onDisc = false;
        plan.notListed = TracksNotListed{ref, listed.status, listed.sense};
        continue;
      }
      for (const audio_copy::CdAudioTrack& t : listed.tracks)
        if (t.number == ask.track) bytes = audio_copy::aiffBytesFor(std::uint64_t{t.blocks} * 588);
      if (bytes == 0) {
        plan.onDisc = false;
        continue;
      }
      const std::vector<AudioCDText>& disc = texts.at(ref);
      if (static_cast<std::size_t>(ask.track) < disc.size()) {
        plan.text = disc[static_cast<std::size_t>(ask.track)];
        plan.discText = disc.front();
      }
    } else {
      const QString path = QString::fromStdString(ask.path);
      bytes = static_cast<std::uint64_t>(QFileInfo(path).size()) * 12;  // room for decoded audio
    }
    plan.temp = place(bytes, ask.tempName).toStdString();
    if (plan.temp.empty()) break;
    const QByteArray name = ask.nodeName.toUtf8();
    plan.node.reset(initNode(plan.temp.c_str(), name.constData(), nullptr, false));
    plan.iconKind = fileKindOf(QString::fromStdString(plan.temp));
  }
  return plans;
}

AudioLayoutCtlr::AddResult AudioLayoutCtlr::addCopiedTrack(const QString& path, int& at) {
  if (plansToTake_.empty()) return AddResult::kStop;  // its plan ended at a copy with no room
  CopyPlan plan = std::move(plansToTake_.front());
  plansToTake_.pop_front();
  const std::uint32_t ref = plan.ref;
  if (plan.notListed) {
    // Told once the add has ended, with the first drive's words, not as an invalid file.
    if (!notListed_) notListed_ = plan.notListed;
    return AddResult::kSkipped;
  }
  if (!plan.onDisc) {
    // The drive holds no such audio track; told with the add's other such files.
    invalidFiles_ << path;
    return AddResult::kSkipped;
  }
  if (plan.temp.empty()) {
    post({VUK_NoFreeSpaceNotification});
    return AddResult::kStop;
  }
  FS_Node* node = plan.node.release();
  AudioNodeInfo* info = audio_layout_detail::newRecord();
  if (!node || !info) {
    std::free(info);
    if (node) termNode(node);
    removeLater({plan.temp});
    return AddResult::kSkipped;
  }
  // A placeholder until the copy ends: no length yet, and it cannot be removed or burned.
  SetPauseLength(node, kDefaultPause);
  info->isCopying = 1;
  info->cdSourcePath = sourcePaths_.insert(path.toStdString()).first->c_str();
  info->icon = &iconFor(QString::fromStdString(plan.temp), plan.iconKind);
  SetUserData(node, info);
  takeDiscCdText(node, info, plan);
  if (!insertNode(node, at)) {
    removeLater({plan.temp});
    tellTooMany();
    return AddResult::kStop;
  }
  if (at >= 0) ++at;
  if (ref != 0) {
    setCDRomRef(ref);
    cddbNodes_.push_back(node);
  }
  FileJob job;
  job.source = path.toStdString();
  job.destination = plan.temp;
  job.token = copying_.tokenFor(node);
  job.drive = ref;
  queueJob(static_cast<std::int64_t>(ref), std::move(job));
  post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification});
  return AddResult::kAdded;
}

void AudioLayoutCtlr::takeDiscCdText(FS_Node* node, AudioNodeInfo* info, const CopyPlan& plan) {
  if (!plan.text) return;
  info->cdText = *plan.text;
  // The table shows a title without what follows its last point: the point keeps it whole.
  if (const QString title = cdTextField(info->cdText.cdTextTitle); !title.isEmpty())
    (void)SetTitleNode(node, (title + QLatin1Char('.')).toUtf8().constData(), false);
  // What the user typed for the disc stays; an empty disc record takes the disc's.
  if (!plan.discText) return;
  const AudioCDText& disc = *plan.discText;
  if (hasCdText(discCdText_) || !hasCdText(disc)) return;
  discCdText_ = disc;
  const QString performer = cdTextField(disc.cdTextPerformer);
  const QString title = cdTextField(disc.cdTextTitle);
  discTitle_ = performer.isEmpty() ? title : QStringLiteral("%1 - %2").arg(performer, title);
  post({VUK_AudioDiscTitleChangedNotification});
}

QString AudioLayoutCtlr::cdTrackTitle(int track) {
  return QStringLiteral("%1 %2")
      .arg(Msg::gui(QStringLiteral("Track")))
      .arg(track, 2, 10, QLatin1Char('0'));
}

void AudioLayoutCtlr::convertAACToAIFF(const QString& path, const QString& title,
                                       const QString& artist, int position) {
  // Its size and its temporary file are asked for on the worker that converts it.
  FileJob job;
  job.source = path.toStdString();
  job.position = position;
  job.title = title;
  job.artist = artist;
  queueJob(kConversionLane, std::move(job));
}

QString AudioLayoutCtlr::currentAACConvertFile() const {
  const auto it = running_.find(kConversionLane);
  return it == running_.end() ? QString() : QString::fromStdString(it->second.source);
}

void AudioLayoutCtlr::queueJob(std::int64_t lane, FileJob job) {
  if (closing_) return;
  pending_[lane].push_back(std::move(job));
  startLane(lane);
}

void AudioLayoutCtlr::startLane(std::int64_t lane) {
  if (closing_ || running_.contains(lane)) return;
  auto queue = pending_.find(lane);
  if (queue == pending_.end() || queue->second.empty()) return;
  if (lane != kConversionLane && std::none_of(running_.begin(), running_.end(), [](const auto& r) {
        return r.first != kConversionLane;
      }))
    post({VUK_AudioSwappingStartingNotification});
  FileJob job = std::move(queue->second.front());
  queue->second.pop_front();
  running_[lane] = job;
  if (FS_Node* node = job.token ? copying_.find(job.token) : nullptr) {
    copyingNow_.insert(node);
    if (const int row = rowOfNode(node); row >= 0)
      emit dataChanged(index(row, kTitleColumn), index(row, kTitleColumn));
  }
  // The worker has the paths and a cancel flag: plain data, no track or list. A conversion's
  // place is made there, for room for its decoded sound, and its track node at the file.
  const TempFileProvider place = job.destination.empty() ? tempFiles() : TempFileProvider();
  workers_.run(
      [source = job.source, destination = job.destination, place,
       cancel = cancel_](std::stop_token) {
        JobResult result;
        result.destination = destination;
        if (place) {
          const QString path = QString::fromStdString(source);
          result.destination = place(static_cast<std::uint64_t>(QFileInfo(path).size()) * 12,
                                     QFileInfo(path).completeBaseName() + QStringLiteral(".aiff"))
                                   .toStdString();
          if (result.destination.empty()) {
            result.noRoom = true;
            return result;
          }
        }
        result.status = audio_copy::copyToAiff(source, result.destination, *cancel, &result.sense);
        if (result.status != kNoErr) return result;
        // The drive is at hand: the disc says how long the silence before the track is.
        result.discPause = audio_copy::trackPauseSeconds(source);
        // Probed here, not as the track lands: a reader opening the file waits on the disk.
        result.sound = soundFactsOf(result.destination.c_str());
        const QString written = QString::fromStdString(result.destination);
        if (result.sound.rate == 0) {
          // What no reader opens is nothing worth keeping: the failure is told as it lands.
          (void)QFile::remove(written);
          return result;
        }
        result.iconKind = fileKindOf(written);
        if (place) {
          const QByteArray name = QFileInfo(written).fileName().toUtf8();
          result.node.reset(initNode(result.destination.c_str(), name.constData(), nullptr, false));
        }
        return result;
      },
      [this, lane, job](JobResult result) { jobDone(lane, job, std::move(result)); });
}

void AudioLayoutCtlr::jobDone(std::int64_t lane, const FileJob& asked, JobResult result) {
  running_.erase(lane);
  FileJob job = asked;
  job.destination = result.destination;
  if (result.noRoom)
    post({VUK_NoFreeSpaceNotification});
  else if (job.token != 0)
    copyDone(job, result);
  else
    conversionDone(job, result);
  startLane(lane);
  if (lane == kConversionLane) {
    if (!running_.contains(kConversionLane)) {
      post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification,
            VUK_FinishedConvertingAACToAIFFNotification});
    }
    return;
  }
  const bool copies = std::any_of(running_.begin(), running_.end(),
                                  [](const auto& r) { return r.first != kConversionLane; });
  if (!copies) {
    post({VUK_AudioSwappingFinishedNotification});
    // The lookup waited for the copies: titles go on finished tracks.
    if (!cddbNodes_.empty()) {
      cddbTimer_.stop();
      post({VUK_FinishedDraggingCDDBNotification});
    }
  }
}

void AudioLayoutCtlr::copyDone(const FileJob& job, const JobResult& result) {
  const EngineStatus status = result.status;
  FS_Node* node = copying_.find(job.token);
  if (!node) return;  // the list it belonged to is gone
  copying_.forget(node);
  copyingNow_.erase(node);
  const int row = rowOfNode(node);
  AudioNodeInfo* info = infoOf(node);
  if (row < 0 || !info) return;
  info->isCopying = 0;
  // The pause the disc has before the track, unless another was chosen while it was copied;
  // the first track keeps the two seconds every disc starts with.
  std::int16_t pause = GetPauseLength(node);
  if (result.discPause && row > 0 && pause == kDefaultPause)
    pause = static_cast<std::int16_t>(std::min(*result.discPause, int{INT16_MAX}));
  // The fresh record keeps the texts the placeholder had: the disc's own, or what was typed.
  const AudioCDText text = info->cdText;
  if (status == kNoErr && setupNodeInfo(node, result.sound, result.iconKind)) {
    SetPauseLength(node, pause);
    infoOf(node)->cdText = text;
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    post({VUK_TracksAddedNotification, VUK_LayoutChangedNotification});
    return;
  }
  // A copy that failed leaves nothing worth burning: the track goes, and the user hears of it,
  // and why, where the drive said. Its file went where it was written.
  const QString source = QString::fromStdString(job.source);
  invalidFiles_ = QStringList{source};
  invalidReasons_.clear();
  if (const QString why = copyFailureReason(job, result); !why.isEmpty())
    invalidReasons_.insert(source, why);
  (void)removeTracks({row});
  post({VUK_InvalidAudioFileDroppedNotification});
}

QString AudioLayoutCtlr::copyFailureReason(const FileJob& job, const JobResult& result) const {
  const QString source = QString::fromStdString(job.source);
  const int track = audio_copy::cddaTrackNumber(source);
  // Only a read of a CD's track has a drive and its words to name; a cancel is no failure.
  if (track == 0 || result.status == kNoErr || result.status == kErrCancelled) return {};
  QString drive = driveNamer_ && job.drive != 0 ? driveNamer_(job.drive) : QString();
  if (drive.isEmpty()) {
    const QString disc = source.left(source.lastIndexOf(QLatin1Char('/')));
    drive = disc.mid(disc.lastIndexOf(QLatin1Char('/')) + 1);
  }
  QString title, said;
  ErrorManager::returnErrorStrings(result.status, result.sense, &title, &said);
  const QString error =
      said.isEmpty() ? title : title + QLatin1Char(' ') + ErrorManager::senseInSentence(said);
  return cfmt(Msg::gui(QStringLiteral("CD Track Not Read")), track, drive, error);
}

void AudioLayoutCtlr::conversionDone(const FileJob& job, JobResult& result) {
  // A file that failed was removed where it was written.
  FS_Node* node = result.node.release();
  if (result.status != kNoErr || !node) {
    invalidFiles_ = QStringList{QString::fromStdString(job.source)};
    post({VUK_InvalidAudioFileDroppedNotification});
    return;
  }
  if (tooMany()) {
    termNode(node);
    removeLater({job.destination});
    leftOut_ = QStringList{QString::fromStdString(job.source)};
    post({VUK_AudioTooManyTracksNotification});
    return;
  }
  if (!setupNodeInfo(node, result.sound, result.iconKind)) {
    termNode(node);
    removeLater({job.destination});
    invalidFiles_ = QStringList{QString::fromStdString(job.source)};
    post({VUK_InvalidAudioFileDroppedNotification});
    return;
  }
  AudioNodeInfo* info = infoOf(node);
  setCdTextField(info->cdText.cdTextTitle, job.title);
  setCdTextField(info->cdText.cdTextPerformer, job.artist);
  if (insertNode(node, job.position)) return;
  // The list filled up while the file was converted.
  removeLater({job.destination});
  leftOut_ = QStringList{QString::fromStdString(job.source)};
  post({VUK_AudioTooManyTracksNotification});
}

void AudioLayoutCtlr::setWindowIsClosing(bool closing) {
  closing_ = closing;
  if (!closing) return;
  cancel_->store(true);
  {
    const std::scoped_lock lock(placeGate_->mutex);
    placeGate_->shut = true;
  }
  cddbTimer_.stop();
  pending_.clear();
  // The workers own what they read and write: the paths, the cancel flag, the gated places.
  workers_.letGo();
  running_.clear();
  copyingNow_.clear();
  // An add's copies being readied are dropped with the workers.
  planning_ = false;
  ++planNumber_;
  plansToTake_.clear();
}

// ---- CDDB ----

void AudioLayoutCtlr::startUpdateCDDBTimer() {
  (void)cddbTimer_.start(kCddbDelay, [this] {
    cddbTimer_.stop();
    // With copies under way, their end starts the lookup.
    if (!copiesRunning()) post({VUK_FinishedDraggingCDDBNotification});
  });
}

void AudioLayoutCtlr::observeCddb() {
  NotificationCenter& center = NotificationCenter::instance();
  center.remove(this);
  center.observe(this, QString::fromLatin1(VUK_FinishedDraggingCDDBNotification), sender_,
                 [this](const Notification&) { updateCDDBInfo(); });
  center.observe(this, QString::fromLatin1(VUK_CDDBInfoRetrievedNotification), sender_,
                 [this](const Notification&) { CDDBInfoReady(); });
  center.observe(this, QString::fromLatin1(VUK_CDDBQueryFinishedNotification), sender_,
                 [this](const Notification&) {
                   cddbAsking_ = false;
                   cddbNodes_.clear();
                 });
}

void AudioLayoutCtlr::updateCDDBInfo() {
  CddbClient* client = cddb_ ? cddb_() : nullptr;
  // One lookup at a time: tracks added meanwhile wait for its answer.
  if (!client || cddbAsking_ || cddbNodes_.empty() || (useCddb_ && !useCddb_())) return;
  cddbAsking_ = true;
  client->getCDDBInfo(cdRomRef_, sender_);
}

void AudioLayoutCtlr::CDDBInfoReady() {
  CddbClient* client = cddb_ ? cddb_() : nullptr;
  cddbAsking_ = false;
  if (!client) return;
  const std::vector<FS_Node*> nodes = std::exchange(cddbNodes_, {});
  CDDBUpdateNode(client->getCDDBDiscDict(), nodes);
  client->clearCDDBDictAndArray();
}

void AudioLayoutCtlr::CDDBUpdateNode(const CddbDisc& disc, const std::vector<FS_Node*>& nodes) {
  setCdTextField(discCdText_.cdTextPerformer, disc.artist);
  setCdTextField(discCdText_.cdTextTitle, disc.title);
  discTitle_ = QStringLiteral("%1 - %2").arg(disc.artist, disc.title);
  post({VUK_AudioDiscTitleChangedNotification});
  // Each disc is asked about once, whatever number of its tracks the titles are for: the
  // answer reads the device's records, on this thread. A disc is what a track's path names
  // before its last part: the device of a CD's track, the folder of a file on a mounted CD.
  std::map<std::string, bool> fromCd;
  for (FS_Node* node : nodes) {
    const int row = rowOfNode(node);
    AudioNodeInfo* info = infoOf(node);
    if (row < 0 || !info) continue;
    const QString source =
        QString::fromUtf8(info->cdSourcePath ? info->cdSourcePath : GetFullPathNameNode(node));
    const std::string path = source.toStdString();
    auto [known, fresh] = fromCd.try_emplace(path.substr(0, path.rfind('/')), false);
    if (fresh)
      known->second =
          cdSourceCheck_ ? cdSourceCheck_(path) : GDT_IsPathFromCDROM(path.c_str(), nullptr);
    if (!known->second) continue;
    const int track = cdTrackNumber(source);
    if (track < 1 || track > disc.trackTitles.size()) continue;
    const QString title = disc.trackTitles.at(track - 1);
    setCdTextField(info->cdText.cdTextTitle, title);
    setCdTextField(info->cdText.cdTextPerformer, disc.artist);
    const QByteArray named = (title + QLatin1Char('.')).toUtf8();
    (void)SetTitleNode(node, named.constData(), false);
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
  }
  post({VUK_LayoutChangedNotification});
}

}  // namespace quillion
