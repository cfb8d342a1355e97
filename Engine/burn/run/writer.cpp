// SPDX-License-Identifier: GPL-2.0-or-later
// A writer thread: its destination's read position of the cache, session by session and
// track by track (or a session at once), into the disc writer; for a drive also the steps
// around the blocks: formats, reservations, padding and the growth of a rewritable disc's
// file system.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "burn/job/job_log.h"
#include "burn/run/drive_steps.h"
#include "burn/run/lead_in_text.h"
#include "burn/run/run_common.h"
#include "common/byte_order.h"
#include "device/medium_profile.h"
#include "device/sense_table.h"
#include "platform/file/replacement_check.h"
#include "quillion/CDWriterEx.h"
#include "quillion/GU.h"
#include "quillion/MMC.h"
#include "quillion/clock.h"

namespace quillion::burn {
namespace {

using namespace std::chrono_literals;

constexpr int kReadyTries = 10;
constexpr int kEndReadyTries = 240;
constexpr int kBufferDrainPolls = 45;
constexpr std::uint16_t kPadBlocksPerCall = 256;

const char* mediumName(std::uint32_t ref, std::uint16_t profile) {
  if (ref == kBP_ISOImageWriter) return "ISO image file";
  if (ref == kBP_NativeImageWriter) return "CD/DVD image file";
  const MediumProfile& medium = profileOf(profile);
  return medium.namedInLog ? medium.name : "CD-R/RW";
}

// The record says what the drive closes for as long as it does: a close is answered only once
// the drive is done, seconds on a DVD, and a stop cannot cut it short.
class ClosingShown {
 public:
  ClosingShown(BP_WriterRTInfo& record, BP_DriveClosing what) : record_(record) {
    record_.closing = what;
  }
  ~ClosingShown() { record_.closing = kBP_ClosingNothing; }
  ClosingShown(const ClosingShown&) = delete;
  ClosingShown& operator=(const ClosingShown&) = delete;

 private:
  BP_WriterRTInfo& record_;
};

class DestinationWriter {
 public:
  DestinationWriter(BurnJob& job, BP_WriterRTInfo& record, std::uint32_t ref)
      : job_(job),
        shared_(job.shared),
        record_(record),
        ref_(ref),
        plan_(job.plan),
        cache_(*job.cache),
        single_(job.plan.destinations.size() == 1),
        drive_(!isImageWriterRef(ref)),
        profile_(record.mediaProfile),
        medium_(profileOf(profile_)),
        trackByTrack_(!drive_ || writesTrackByTrack(job.plan.options, medium_)),
        cdAtOnce_(!trackByTrack_ && burnedAsCd(profile_)),
        // Named while it is there: a drive that goes is no longer listed when the log says so.
        driveName_(drive_ ? driveLogName(ref) : std::string()) {}

  void run() {
    logStart();
    record_.bWriteThreadDone = false;
    if (!record_.bForceQuit && open()) {
      for (const Session& session : job_.sessions) {
        if (stopped() || error_ != kNoErr) break;
        writeSession(session);
      }
    }
    end();
  }

 private:
  // A drive takes a session at once when its medium is always written so, or is a CD the job
  // writes at once; an image always takes its tracks one by one.
  static bool writesTrackByTrack(const JobOptions& o, const MediumProfile& medium) {
    if (o.writeImageTrackByTrack) return true;
    const bool atOnce = medium.alwaysAtOnce || (medium.sessionAtOnce && o.sao);
    return !atOnce;
  }

  bool stopped() const { return shared_.bStop || record_.bForceQuit; }

  // The first failure is the writer's verdict, with the sense of the command that caused it:
  // the commands that close the recording afterwards may be refused too.
  void fail(EngineStatus status, const char* message = nullptr) {
    if (error_ != kNoErr) return;
    error_ = status;
    record_.errorCode = status;
    MMC_SenseData sense{};
    if (context_ && CDWriterEx_GetCurrentSense(context_, &sense) == kNoErr)
      record_.curSense.store(sense);
    std::uint32_t unanswered = 0;
    if (context_ && CDWriterEx_GetUnansweredSeconds(context_, &unanswered) == kNoErr)
      record_.unansweredSeconds = unanswered;
    if (message) logText(shared_, message);
    logFailureText();
  }

  // What the destination can say of its refusal beyond a sense (a full disk under an image).
  void logFailureText() {
    std::array<char, 512> text{};
    if (context_ && CDWriterEx_GetFailureText(context_, text.data(), text.size()) == kNoErr &&
        text[0] != '\0')
      logFormat(shared_, "\r?? %s\r", text.data());
  }

  void logStart() {
    const JobOptions& o = plan_.options;
    logFormat(shared_,
              "\r=> Write thread start @ %s   Drive Ref : %u\r   Burn Type : %s\r   Media     : "
              "%s\r   Write     : %s\r   Speed     : %ux\r   BUP Status: %s\r",
              logTimeText().c_str(), ref_, o.sao ? "SAO/DAO" : "TAO",
              mediumName(ref_, record_.mediaProfile), o.simulate ? "Simulation" : "Real Write",
              unsigned{record_.actualBurnSpeed}, o.burnProof ? "ON" : "OFF");
  }

  bool open() {
    const JobOptions& o = plan_.options;
    // The reference says which image is written; the path is the job's. An image keeps its
    // tracks itself, so it is given them one by one, each at its own address when it is a
    // native image written track by track.
    const std::uint16_t imageType =
        ref_ == kBP_ISOImageWriter ? kCDWriterEx_IsoImage : kBP_DstNativeImage;
    std::uint16_t speedSet = record_.actualBurnSpeed;
    EngineStatus why = kNoErr;
    context_ = CDWriterEx_CreateCD(
        ref_, plan_.dstImagePath.c_str(), imageType, o.simulate, record_.actualBurnSpeed,
        trackByTrack_ && !o.writeImageTrackByTrack, static_cast<std::uint8_t>(job_.sessions.size()),
        o.closeDisc, o.burnProof, &speedSet, static_cast<std::uint32_t>(o.burnProofType), &why);
    if (!context_) {
      // A drive unplugged since the job was prepared is gone as one unplugged mid-burn is;
      // the end of the run names it.
      if (why == kErrNoDrive && drive_) {
        fail(kErrNoDrive);
      } else if (!drive_) {
        // What stood in the way when the job was prepared is refused then; what came in the
        // way since is told here, the file named.
        const ReplacementObstacle obstacle = replacementObstacle(plan_.dstImagePath);
        fail(kErrDestinationOpen);
        logFormat(shared_, "\r?? The image %s could not be made: %s\r", plan_.dstImagePath.c_str(),
                  obstacle ? obstacle.reason.c_str() : "the system refused its file");
      } else {
        fail(kErrDestinationOpen, "\r?? CDWriterEx_CreateCD() error! Abort write thread!!!\r");
      }
      return false;
    }
    record_.actualBurnSpeed = speedSet;
    return true;
  }

  // The lead-in CD-Text goes into a native image with the first session it belongs to.
  std::pair<const std::uint8_t*, std::uint32_t> cdTextFor(const Session& session) const {
    const JobOptions& o = plan_.options;
    const bool wanted = o.writeCDText || plan_.destinations.size() > 1 ||
                        (session.number == 1 && o.writeImageTrackByTrack);
    if (ref_ != kBP_NativeImageWriter || !wanted || plan_.cdText.empty()) return {nullptr, 0};
    return {plan_.cdText.data(), static_cast<std::uint32_t>(plan_.cdText.size())};
  }

  // A drive's lead-in CD-Text goes with the first session, as a track of its own.
  std::unique_ptr<DPM_CDText> leadInTextFor(const Session& session) const {
    const JobOptions& o = plan_.options;
    const bool wanted = o.writeCDText || plan_.destinations.size() > 1;
    if (!cdAtOnce_ || !wanted || session.number != 1 || plan_.cdText.empty()) return nullptr;
    return makeLeadInTextTrack(ref_, plan_.cdText);
  }

  void writeSession(const Session& session) {
    record_.phase = kBP_PhaseWaiting;
    auto [cdText, cdTextLength] = cdTextFor(session);
    std::unique_ptr<DPM_CDText> leadIn = leadInTextFor(session);
    auto start = static_cast<std::int32_t>(session.start);
    if (leadIn) {
      cdText = plan_.cdText.data();
      cdTextLength = static_cast<std::uint32_t>(plan_.cdText.size());
      start -= static_cast<std::int32_t>(leadIn->TotalBlocks());
    }
    const bool atOnce = cdAtOnce_ && !session.cueSheet.empty();
    record_.bSessionBegun = true;
    const std::uint8_t firstMode =
        session.tracks.empty() ? 0 : static_cast<std::uint8_t>(session.tracks.front().mode);
    if (CDWriterEx_CreateSession(context_, session.format, firstMode, start,
                                 atOnce ? session.cueSheet.data() : nullptr,
                                 atOnce ? static_cast<std::uint32_t>(session.cueSheet.size()) : 0,
                                 cdText, cdTextLength) != kNoErr) {
      fail(kErrSessionOpen, "\r?? CDWriterEx_CreateSession() error! Abort write thread!!!\r");
      dropWriter(job_, record_, ref_);
      return;
    }
    record_.phase = kBP_PhaseWriting;
    waitReady(kReadyTries);
    if (trackByTrack_) {
      writeTracks(session);
    } else if (atOnce) {
      writeCdAtOnce(session, leadIn.get());
    } else {
      writeSessionAtOnce(session);
    }
    if (stopped() || error_ != kNoErr) dropWriter(job_, record_, ref_);
    record_.phase = kBP_PhaseSessionClosed;
    record_.driveCacheUsage = 0;
    const ClosingShown closing(record_, closingOf(kBP_ClosingSession));
    // A session that could not be closed is a failed recording.
    if (const EngineStatus s = CDWriterEx_CloseSession(context_); s != kNoErr) fail(s);
  }

  // An image the run did not make whole is no image of its source: its writing failed or
  // stopped, or what it was made from could not be read as it should (the gaps of a copy, or
  // the files of a layout gone or changed, written as zeros or as they are now). It never
  // takes its path's name, so a file already there stays as it was; it is said so, and what
  // was written is removed unless the job asked to keep it. The log names each file
  // concerned. A whole image takes its path's name as it is closed.
  void closeImage() {
    // Stopped before every block was written, the image is incomplete: no success.
    if (error_ == kNoErr && record_.sectorsWritten < shared_.totalBlocks) fail(kErrCancelled);
    // The reader's verdict is final only once it has ended; it ends soon after the last block.
    while (!shared_.bReadDone) (void)engineClock().sleepFor(kPollInterval);
    const bool unread = shared_.readErrorCode != 0;
    myBurnEng_Pack* closing = std::exchange(context_, nullptr);
    const std::string& path = plan_.dstImagePath;
    std::error_code ec;
    // Looked at before the image is put in place or dropped: a file there then is the user's.
    const bool earlier = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (error_ == kNoErr && !unread) {
      // Closing an image stores its header and puts it in place: a failure here loses the
      // image, never the file it was to replace.
      CDWriterEx_CloseOutcome outcome;
      if (const EngineStatus s = CDWriterEx_CloseCDTelling(closing, &outcome); s != kNoErr) {
        fail(s);
        logClosingFailure(path, outcome, earlier);
        return;
      }
      logUnkeptAttributes(path, outcome);
      return;
    }
    const bool keep = plan_.options.keepPartialImage;
    std::array<char, 4096> kept{};
    CDWriterEx_CloseOutcome outcome;
    (void)CDWriterEx_AbandonCD(closing, keep, kept.data(), kept.size(), &outcome);
    logImageDropped(path, droppedState(), earlier, keep,
                    keep ? std::string(kept.data()) : outcome.leftAt);
  }

  // What an image that does not take its path's name is, after its path in the log. Every
  // block written, the reader stopped only because the run was: the image lacks nothing but
  // the proof of the files read for it.
  std::string droppedState() const {
    if (error_ == kNoErr && shared_.readErrorCode == kErrCancelled)
      return ", written whole, was stopped before the files read for it were proven unchanged";
    const char* why = error_ != kNoErr                    ? "its writing did not finish"
                      : job_.kind() == kBP_KindDeviceCopy ? "its source could not be read whole"
                                                          : "files of its layout could not be "
                                                            "written as laid out";
    return std::string(" is incomplete (") + why + ")";
  }

  // An image whose close failed: written whole but refused its name (what stands in the way
  // now, else the system's reason), or not flushed whole. Where the folder kept the removal
  // from happening too, what was written is named where it was left.
  void logClosingFailure(const std::string& path, const CDWriterEx_CloseOutcome& outcome,
                         bool earlier) const {
    const std::string unchanged = unchangedText(path, earlier);
    const std::string leftAt = outcome.leftAt;
    const std::string end = leftAt.empty() ? " and was removed" : ": what was written is left at " + leftAt;
    if (outcome.nameRefused) {
      const ReplacementObstacle obstacle = replacementObstacle(path);
      const std::string reason = obstacle ? obstacle.reason
                                          : std::string("the system refused it: ") +
                                                std::strerror(outcome.systemError);
      logFormat(shared_, "\r?? The image %s was written whole but could not take its name (%s)%s%s\r",
                path.c_str(), reason.c_str(), end.c_str(), unchanged.c_str());
      return;
    }
    const std::string why = outcome.failure[0] != '\0'
                                ? std::string("its writing did not finish: ") + outcome.failure
                                : std::string("its writing did not finish");
    logFormat(shared_, "\r?? The image %s is incomplete (%s)%s%s\r", path.c_str(), why.c_str(),
              end.c_str(), unchanged.c_str());
  }

  // A whole image that took the place of a file without some of that file's attributes (tags,
  // comments): the image stands, and the user learns what it lost.
  void logUnkeptAttributes(const std::string& path, const CDWriterEx_CloseOutcome& outcome) const {
    const std::uint32_t named = std::min<std::uint32_t>(
        outcome.unkeptCount, static_cast<std::uint32_t>(std::size(outcome.unkept)));
    for (std::uint32_t i = 0; i < named; ++i) {
      const CDWriterEx_UnkeptAttribute& a = outcome.unkept[i];
      logFormat(shared_, "\r?? The image %s could not keep %s\r", path.c_str(),
                GU_UnkeptAttributeText(a.name, a.systemError).c_str());
    }
    if (outcome.unkeptCount > named) {
      logFormat(shared_, "\r?? The image %s could not keep %u more of its attributes\r",
                path.c_str(), outcome.unkeptCount - named);
    }
  }

  static std::string unchangedText(const std::string& path, bool earlier) {
    return earlier ? "; the file already at " + path + " is as it was" : std::string();
  }

  // `state`: what the image is (droppedState()). `keptAt`: where the image was kept as asked,
  // or, not to be kept, where the folder left it.
  void logImageDropped(const std::string& path, const std::string& state, bool earlier, bool keep,
                       const std::string& keptAt) const {
    const std::string unchanged = unchangedText(path, earlier);
    const char* is = state.c_str();
    if (!keep && !keptAt.empty()) {
      logFormat(shared_, "\r?? The image %s%s: what was written is left at %s%s\r", path.c_str(),
                is, keptAt.c_str(), unchanged.c_str());
    } else if (keep && keptAt == path) {
      logFormat(shared_, "\r?? The image %s%s: kept as asked\r", path.c_str(), is);
    } else if (keep && !keptAt.empty()) {
      logFormat(shared_, "\r?? The image %s%s: kept as asked, as %s%s\r", path.c_str(), is,
                keptAt.c_str(), unchanged.c_str());
    } else {
      logFormat(shared_, "\r?? The image %s%s and was removed%s\r", path.c_str(), is,
                unchanged.c_str());
    }
  }

  // An image closes at once: only a drive is said to be closing.
  BP_DriveClosing closingOf(BP_DriveClosing what) const {
    return drive_ ? what : kBP_ClosingNothing;
  }

  // TEST UNIT READY until the drive answers, at most `tries` times.
  void waitReady(int tries) const {
    if (drive_) (void)MMC_WaitTestUnitReady(ref_, tries);
  }

  bool reserve(std::uint32_t blocks) {
    if (CDWriterEx_ReserveTrack(context_, blocks) == kNoErr) return true;
    fail(kErrReserveTrack, "\r?? MMC_ReserveTrack() error! Abort write thread!!!\r");
    return false;
  }

  // A CD from its cue sheet: the lead-in CD-Text first, then every block of the cue sheet in
  // its order.
  void writeCdAtOnce(const Session& session, DPM_CDText* leadIn) {
    if (leadIn) {
      if (const EngineStatus s = writeLeadInText(context_, *leadIn, record_.bForceQuit);
          s != kNoErr) {
        fail(s, "\r?? CDWriterEx_WriteCD() error! Abort write thread!!!\r");
        return;
      }
    }
    const std::uint32_t written = writeBlocks(session.blocks, 0, 0);
    if (error_ != kNoErr || stopped() || written < session.blocks) return;
    if (session.number != job_.sessions.size()) drainDriveBuffer();
  }

  void writeTracks(const Session& session) {
    const bool ownAddresses = plan_.options.writeImageTrackByTrack;
    const bool closeDisc = plan_.options.closeDisc;
    for (const Track& track : session.tracks) {
      if (record_.bForceQuit) break;
      const EngineStatus s = CDWriterEx_CreateTrack(
          context_, static_cast<std::uint8_t>(track.number), static_cast<std::uint8_t>(track.mode),
          track.blockSize, track.pregap, nullptr, ownAddresses ? track.start : 0);
      if (s != kNoErr) {
        fail(s, "\r?? CDWriterEx_CreateTrack() error! Abort write thread!!!\r");
        dropWriter(job_, record_, ref_);
        return;
      }
      std::uint32_t pad = 0;
      if (drive_) {
        if (!closeDisc) {
          MMC_SenseData sense{};
          if (const EngineStatus f = quickFormatForTrack(ref_, profile_, track.blocks, &sense);
              f != kNoErr) {
            fail(f, "\r?? The DVD-RW could not be formatted for the track\r");
            record_.curSense.store(sense);  // the drive's verdict on the format itself
            return;
          }
        }
        if (reserves(medium_.trackReservation, closeDisc) &&
            !reserve(reservedBlocks(profile_, track.blocks))) {
          return;
        }
        if (medium_.fixedPackets) pad = reservedBlocks(profile_, track.blocks) - track.blocks;
      }
      const std::uint32_t written = writeBlocks(track.blocks, track.blockSize, pad);
      if (written > 0) {
        const ClosingShown closing(record_, closingOf(kBP_ClosingTrack));
        if (const EngineStatus c = CDWriterEx_CloseTrack(context_); c != kNoErr) fail(c);
      }
      if (error_ != kNoErr || stopped()) return;
      growVolume(track);
      if (error_ != kNoErr) return;
    }
  }

  // On a disc written in place the volume at the start of the disc is made to describe the
  // session just written. Only once its blocks are all on the disc: a run that fails before
  // must leave the disc's old volume as it was.
  void growVolume(const Track& track) {
    if (!drive_ || !medium_.growsStartVolume || track.start == 0 || job_.sessions.empty()) return;
    const Session& first = job_.sessions.front();
    if (first.tracks.empty() || !first.tracks.front().producer) return;
    const Track& fileSystem = first.tracks.front();
    if (const EngineStatus s = growFileSystem(ref_, *fileSystem.producer, fileSystem.dataDiscFormat,
                                              first.start, first.blocks);
        s != kNoErr) {
      fail(s, "\r?? The file system at the start of the disc could not be grown\r");
    }
  }

  void writeSessionAtOnce(const Session& session) {
    waitReady(kReadyTries);
    std::uint32_t pad = 0;
    if (drive_ && reserves(medium_.sessionReservation, plan_.options.closeDisc)) {
      if (medium_.secondsBeforeReserving > 0)
        (void)engineClock().sleepFor(std::chrono::seconds(medium_.secondsBeforeReserving));
      const std::uint32_t reserved = reservedBlocks(profile_, session.blocks);
      if (!reserve(reserved)) return;
      pad = reserved - session.blocks;
    }
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
      const Track& track = session.tracks[i];
      const bool last = i + 1 == session.tracks.size();
      const std::uint32_t written = writeBlocks(track.blocks, track.blockSize, last ? pad : 0);
      if (error_ != kNoErr || stopped() || written < track.blocks) return;
    }
    const bool lastSession = session.number == job_.sessions.size();
    if (drive_ && burnedAsCd(profile_) && !lastSession) drainDriveBuffer();
  }

  // Between the sessions of a CD the drive empties its buffer before the next session opens.
  void drainDriveBuffer() {
    if (MMC_SynchronizeCache(ref_, nullptr) != kNoErr) return;
    for (int poll = 0; poll < kBufferDrainPolls && !record_.bForceQuit; ++poll) {
      std::array<std::uint8_t, 12> caps{};
      if (MMC_GetBufferCaps(ref_, caps.data(), caps.size(), nullptr) != kNoErr) return;
      const std::uint32_t length = be::get32(caps, 4), free = be::get32(caps, 8);
      if (free == length || (poll == 0 && free == 0)) return;
      (void)engineClock().sleepFor(1s);
    }
  }

  // The drive's buffer fill, shown with a single destination: asked of a CD drive or a DVD
  // written at speed 1, else full.
  void showDriveBuffer() {
    if (!single_) return;
    std::int32_t fill = 100;
    if (drive_ && (burnedAsCd(profile_) || record_.actualBurnSpeed == 1)) {
      std::array<std::uint8_t, 12> caps{};
      fill = 0;
      if (MMC_GetBufferCaps(ref_, caps.data(), caps.size(), nullptr) == kNoErr) {
        const std::uint32_t length = be::get32(caps, 4), free = be::get32(caps, 8);
        if (length > 0 && free <= length)
          fill = 100 - static_cast<std::int32_t>(std::uint64_t{free} * 100 / length);
      }
    }
    record_.driveCacheUsage = fill;
  }

  // `pad` zero blocks after the data, in as many calls as they take: the shared cache block
  // is never written into, and a pad larger than what follows the data still goes out whole.
  bool writePadding(std::uint32_t pad, std::uint16_t blockSize) {
    static const std::array<std::uint8_t, std::size_t{kPadBlocksPerCall} * 2048> zeros{};
    const std::uint16_t perCall = static_cast<std::uint16_t>(
        std::min<std::size_t>(kPadBlocksPerCall, zeros.size() / blockSize));
    while (pad > 0 && !stopped()) {
      const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(pad, perCall));
      if (const EngineStatus s = writeToDestination(zeros.data(), n, blockSize); s != kNoErr) {
        fail(s, "\r?? CDWriterEx_WriteCD() error! Abort write thread!!!\r");
        return false;
      }
      pad -= n;
    }
    return pad == 0;
  }

  EngineStatus writeLastWithPadding(const std::uint8_t* data, std::uint32_t n, std::uint32_t pad,
                                    std::uint32_t size) {
    std::vector<std::uint8_t> blocks(std::size_t{n + pad} * size, 0);
    std::copy_n(data, std::size_t{n} * size, blocks.begin());
    return writeToDestination(blocks.data(), n + pad, size);
  }

  // `n` blocks to the destination; the record shows the writer waiting for the drive
  // meanwhile, since a stop cannot cut a command short.
  EngineStatus writeToDestination(const void* data, std::uint32_t n, std::uint32_t size) {
    record_.bWaitingForDrive = drive_;
    const EngineStatus s =
        CDWriterEx_WriteCD(context_, data, static_cast<std::uint16_t>(n),
                           static_cast<std::uint16_t>(size), &record_.bForceQuit);
    record_.bWaitingForDrive = false;
    return s;
  }

  // Waits for this destination's next block; false when the run stopped first.
  bool nextBlock(CacheBlock& block) {
    for (;;) {
      if (stopped()) return false;
      if (shared_.bReadDone) job_.cacheReady = true;
      const std::uint64_t seen = cache_.ChangeCount(MCacheMgr::Side::data);
      // A single drive starts with a full cache and, when it ran dry, waits until the cache
      // has filled again, as its buffer wants. An image has no buffer to keep fed: it takes
      // each run of blocks as it comes, while the blocks are still in the processor's
      // caches, rather than the whole cache of blocks after the reader filled it.
      if (!single_ || !drive_ || job_.cacheReady) {
        if (cache_.Popup_Data(ref_, &block) == kNoErr && block.dataLength > 0) return true;
        job_.cacheReady = false;
      }
      cache_.WaitForChange(MCacheMgr::Side::data, seen, kPollInterval);
    }
  }

  // Writes `blocks` blocks of `blockSize` bytes (0: of the sizes the cache blocks carry, as a
  // CD session written at once mixes them), then `pad` zero blocks; answers how many of the
  // track's blocks went out.
  std::uint32_t writeBlocks(std::uint32_t blocks, std::uint16_t blockSize, std::uint32_t pad) {
    std::uint32_t remaining = blocks;
    std::uint32_t written = 0;
    CacheBlock block{};
    while (remaining > 0 && nextBlock(block)) {
      const std::uint32_t size = block.blockSize;
      const std::uint32_t n = size ? block.dataLength / size : 0;
      if (n == 0 || n > remaining || block.dataLength % size != 0 ||
          (blockSize != 0 && size != blockSize)) {
        fail(kErrBadArgument, "\r?? The cache handed out a block of another track\r");
        break;
      }
      // The track's last data goes out with its padding in one write: media written in whole
      // ECC blocks (a DVD-RW in restricted overwrite) refuse a write that ends inside one.
      const bool withPadding = n == remaining && pad > 0;
      const EngineStatus s = withPadding ? writeLastWithPadding(block.buffer, n, pad, size)
                                         : writeToDestination(block.buffer, n, size);
      if (withPadding && s == kNoErr) pad = 0;
      if (s != kNoErr) {
        fail(s, "\r?? CDWriterEx_WriteCD() error! Abort write thread!!!\r");
        break;
      }
      if (stopped()) break;  // the write may have ended early: these blocks do not count
      (void)cache_.Push_Empty(ref_, &block);
      showCacheUsage(job_, 100);
      record_.sectorsWritten += n;
      written += n;
      remaining -= n;
      showDriveBuffer();
    }
    // A cancel stands as the writer's verdict, whatever closing the unfinished track says.
    if (remaining > 0 && stopped()) fail(kErrCancelled);
    if (remaining == 0 && error_ == kNoErr && pad > 0) (void)writePadding(pad, blockSize);
    if (!shared_.bReadDone) {
      job_.cacheReady = false;
      // A reader that found the cache full before this point waits for room that this
      // writer would not take until the cache is ready again: full, the cache is ready.
      // Looked at after the flag is cleared, so that a reader finding it full later sets it.
      if (cache_.ReaderWaitsForRoom()) setCacheReady(job_, true);
    }
    return written;
  }

  void end() {
    if (stopped() || error_ != kNoErr) {
      dropWriter(job_, record_, ref_);
    } else {
      cache_.DeleteDrive(ref_);
    }
    // Every block written and every close done: what the drive does after this cannot undo the
    // disc. A simulation wrote nothing that could be whole.
    const bool recorded = drive_ && !plan_.options.simulate && error_ == kNoErr && !stopped() &&
                          record_.sectorsWritten >= shared_.totalBlocks;
    waitReady(kEndReadyTries);
    if (!drive_ && context_) {
      closeImage();
    } else if (myBurnEng_Pack* closing = std::exchange(context_, nullptr)) {
      if (const EngineStatus s = CDWriterEx_CloseCD(closing); s != kNoErr)
        fail(recorded && s == kErrNoDrive ? EngineStatus{kErrGoneAfterWriting} : s);
    }
    // Stopped before every block was written, the destination is incomplete: no success.
    if (error_ == kNoErr && record_.sectorsWritten < shared_.totalBlocks) fail(kErrCancelled);
    if (error_ == kErrNoDrive && drive_) {
      logFormat(shared_,
                "\r?? The drive %s (Drive Ref: %u) is gone: unplugged, or its connection lost\r",
                driveName_.c_str(), ref_);
    }
    if (error_ == kErrGoneAfterWriting) {
      logFormat(shared_,
                "\r?? The disc in %s (Drive Ref: %u) was written whole and closed; then the drive "
                "went: unplugged, or its connection lost\r",
                driveName_.c_str(), ref_);
    }
    if (error_ == kErrCancelled) {
      // A stop is no failure of the drive: it is told as a stop, with nothing of a sense.
      logFormat(shared_, "\r=> Write thread stopped @ %sDrive Ref: %u\rError %d\r\r",
                logTimeText().c_str(), ref_, int{error_});
    } else if (error_ != kNoErr) {
      logFormat(shared_,
                "\r=> Write thread finished with ERROR!!! @ %sDrive Ref: %u\rError %d%s\r\r",
                logTimeText().c_str(), ref_, int{error_},
                senseSuffix(record_.curSense.load()).c_str());
    } else {
      logFormat(shared_, "\r=> Write thread finished @ %s   Drive Ref: %u\r\r",
                logTimeText().c_str(), ref_);
    }
    finishWriter(job_, record_, ref_);
  }

  BurnJob& job_;
  BP_RuntimeSharedData& shared_;
  BP_WriterRTInfo& record_;
  const std::uint32_t ref_;
  const RunPlan& plan_;
  MCacheMgr& cache_;
  const bool single_;
  const bool drive_;
  const std::uint16_t profile_;
  const MediumProfile& medium_;
  const bool trackByTrack_;
  const bool cdAtOnce_;  // a CD in a drive, written session at once from its cue sheets
  const std::string driveName_;
  myBurnEng_Pack* context_ = nullptr;
  EngineStatus error_ = kNoErr;
};

}  // namespace

void runWriteInThread(std::uint32_t argument) {
  // The argument's record is released first, whatever follows.
  const std::shared_ptr<WriterArgument> arg = writerArguments().erase(argument);
  if (!arg) return;
  const auto job = findJob(arg->job);
  if (!job) return;  // deleted before its writer began: nothing left to report into
  if (arg->index >= job->numDrives() || !job->cache || arg->destination == 0) {
    if (arg->index < job->numDrives()) {
      BP_WriterRTInfo& record = job->writerRecords[arg->index];
      record.errorCode = kErrDestinationOpen;
      finishWriter(*job, record, arg->destination);
    }
    return;
  }
  DestinationWriter(*job, job->writerRecords[arg->index], arg->destination).run();
}

}  // namespace quillion::burn
