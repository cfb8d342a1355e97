// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/sizing_pass.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "quillion/FS.h"
#include "quillion/drive_ref.h"

namespace quillion::burn {
namespace {

constexpr std::uint32_t kSizingBlockBytes = 2048;

// The image's path names a file, so unless it is itself a folder its parent folder is measured; a
// bare file name has an empty parent and falls back to the current folder. Any error from space()
// yields 0, which imageHasRoom never accepts, so the request ends refused for want of room.
std::uint64_t freeBytesOfFolder(const std::string& path) {
  std::filesystem::path folder(path);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) folder = folder.parent_path();
  if (folder.empty()) folder = ".";
  const auto space = std::filesystem::space(folder, ec);
  return ec ? 0 : space.available;
}

// The settings of a sizing job; the first setting the engine refuses, kNoErr otherwise.
EngineStatus setUpSizingJob(BP_JobRef job, const SizingRequest& r) {
  const bool image = isImageWriterRef(r.destination);
  EngineStatus s = kNoErr;
  // Records only the first status other than kNoErr; every later setting still runs, but its
  // status is dropped.
  const auto keep = [&s](EngineStatus next) {
    if (s == kNoErr) s = next;
  };
  if (r.kind == SizingKind::Data) {
    keep(BP_SetVerifyType(job, r.verifyFileByFile ? 2 : 1));
    // A data job that is not kept is set to the native image writer for either image destination;
    // a kept job gets the destination itself so the burn can run it as prepared.
    keep(BP_SetDstDevice(job, image && !r.keepJob ? kBP_NativeImageWriter : r.destination));
    keep(BP_SetDataTree(job, r.tree));
    if (r.audioList) keep(BP_SetAudioList(job, r.audioList));
  } else {
    keep(BP_SetAudioList(job, r.audioList));
    keep(BP_SetDstDevice(job, r.destination));
  }
  if (r.threadCreator) keep(BP_SetThreadCreatorCallback(job, r.threadCreator));
  // The ISO writer gets the ISO path and kind; any other image writer gets the CD image path as a
  // native image.
  if (r.destination == kBP_ISOImageWriter) {
    keep(BP_SetDstImageFilePath(job, r.isoImageWriterPath.c_str(), kBP_DstISOImage));
  } else if (image) {
    keep(BP_SetDstImageFilePath(job, r.cdImageWriterPath.c_str(), kBP_DstNativeImage));
  }
  if (image) keep(BP_SetSimulate(job, false));
  if (r.kind == SizingKind::Data) {
    // Only the low 16 bits of formatType reach the engine: 0x12345 is passed as 0x2345.
    keep(BP_SetDataDiscFormat(job, static_cast<std::uint16_t>(r.formatType & 0xFFFF)));
    keep(BP_SetISO9660_XA(job, r.iso9660XA));
    keep(BP_SetISO9660_AppendAppleExt(job, r.appleExtensions));
    keep(BP_SetSAO(job, r.sao));
  }
  if (r.dvdPlusRWUsedBlocks) keep(BP_SetDVDPlusRWUsedBlocks(job, *r.dvdPlusRWUsedBlocks));
  return s;
}

// The route's code ORed with the layout type cut to its low byte: a layoutType of 0x103
// contributes only 0x03.
BP_JobCode sizingJobCode(const SizingRequest& r) {
  const BP_JobRoute route =
      isImageWriterRef(r.destination) ? kBP_RouteLayoutToImage : kBP_RouteLayoutToDrives;
  return static_cast<BP_JobCode>(route) | static_cast<std::uint8_t>(r.layoutType);
}

// The image file's size: the native image reports bytes, the ISO image its blocks.
std::uint64_t sizedImageBytes(const SizingRequest& r, const SizingMeasure& m) {
  // For the ISO writer, 300,000 blocks give 614,400,000 bytes; the native image's byte count is
  // used as reported.
  return r.destination == kBP_ISOImageWriter ? std::uint64_t{m.blocks} * kSizingBlockBytes
                                             : m.bytes;
}

SizingVerdict verdictOf(SizingVerdictKind kind, EngineStatus status = kNoErr) {
  SizingVerdict v;
  v.kind = kind;
  v.status = status;
  return v;
}

SizingVerdict sizingRefusal(const char* title, const char* message,
                            std::vector<std::string> files = {}) {
  SizingVerdict v = verdictOf(SizingVerdictKind::Refused);
  v.titleKey = title;
  v.messageKey = message;
  v.files = std::move(files);
  return v;
}

// An audio pass marks the figures as playing time; where, both figures and besideFile pass through
// unchanged.
SizingVerdict noRoom(const SizingRequest& r, SpaceShortfall::Where where, std::uint64_t needed,
                     std::uint64_t available, bool besideFile = false) {
  SizingVerdict v = sizingRefusal("Not Enough Space", "Not Enough Space In Destination");
  v.space = SpaceShortfall{where, needed, available, r.kind == SizingKind::Audio, besideFile};
  return v;
}

// The free room of the image's folder, and whether a file stands at its path, which stays
// until the new image is whole.
void measureImageRoom(const SizingRequest& r, const std::string& path, SizingMeasure& m) {
  // The freeBytesAt hook, when set, replaces the file system query. exists() with an error code
  // returns false on failure, so an unreadable path counts as no file there.
  m.imageFreeBytes = r.freeBytesAt ? r.freeBytesAt(path) : freeBytesOfFolder(path);
  std::error_code ec;
  m.imageReplacesFile = std::filesystem::exists(path, ec);
}

}  // namespace

// After take() ref_ is 0 and nothing is deleted. Without a teardown hand the job is deleted on the
// thread dropping the last reference; otherwise only the job's ref is captured, since this object
// is gone when the hand runs it.
KeptJob::~KeptJob() {
  if (!ref_) return;
  if (!teardown_) {
    (void)BP_Delete(ref_);
    return;
  }
  teardown_([job = ref_] { (void)BP_Delete(job); });
}

// Both fields are cleared so the destructor leaves the job to the caller.
std::pair<BP_JobRef, BP_RuntimeSharedData*> KeptJob::take() {
  const std::pair<BP_JobRef, BP_RuntimeSharedData*> job{ref_, shared_};
  ref_ = 0;
  shared_ = nullptr;
  return job;
}

namespace {

// Movies are summed and scanned, not prepared: no job is made.
SizingMeasure measureMovies(const SizingRequest& r) {
  SizingMeasure m;
  m.jobCreated = true;
  MovieScanState ownState;
  // The request's scan state lets the wait sheet watch progress and cancel; without one a local
  // state is used.
  MovieScanState& state = r.movieScan ? *r.movieScan : ownState;
  m.movies = std::make_shared<MovieScanReport>(scanMovieList(r.videoList, state));
  m.bytes = m.movies->totals.total;
  m.blocks = m.movies->totals.neededBlocks;
  // Image room is measured at the CD image path whichever image writer is the destination.
  if (isImageWriterRef(r.destination)) measureImageRoom(r, r.cdImageWriterPath, m);
  return m;
}

// Checked in order: missing or cancelled scan, invalid movies, short movies, then room at the
// image or the disc.
SizingVerdict judgeMovies(const SizingRequest& r, const SizingMeasure& m) {
  if (!m.movies || m.movies->cancelled) return verdictOf(SizingVerdictKind::Cancelled);
  if (m.movies->invalid)
    return sizingRefusal("Invalid Video Track(s)", "Please Remove Invalid Video Track(s)",
                         m.movies->invalidMovies);
  if (!m.movies->shortMovies.empty())
    return sizingRefusal("Movie Too Short", "Movie Too Short Message", m.movies->shortMovies);
  const std::uint64_t total = m.movies->totals.total;
  if (isImageWriterRef(r.destination)) {
    if (movieImageTooBig(total)) return sizingRefusal("Image Too Big", "Image Will Not Fit on Disc");
    // The needed figure includes the spare room, the same amount the check required beyond the
    // total.
    if (!movieImageHasRoom(m.imageFreeBytes, total))
      return noRoom(r, SpaceShortfall::Where::kImageDisk, total + kMovieImageSpareBytes,
                    m.imageFreeBytes, m.imageReplacesFile);
    return verdictOf(SizingVerdictKind::Proceed);
  }
  // Without a disc record, or with a DVD or BD, nothing is measured: the burn cannot go on.
  if (!r.disc || r.disc->isDVD) return sizingRefusal("Media Not Found", "Media Not Found");
  switch (discRoom(r.disc->freeBlocks, m.movies->totals.neededBlocks, r.overburnMarginBlocks)) {
    case DiscRoom::Enough:
      return verdictOf(SizingVerdictKind::Proceed);
    case DiscRoom::OnlyWithOverburn:
      return verdictOf(SizingVerdictKind::AskOverburn);
    case DiscRoom::NotEnough:
      break;
  }
  return noRoom(r, SpaceShortfall::Where::kDisc, m.movies->totals.neededBlocks, r.disc->freeBlocks);
}

}  // namespace

void SizingStop::request() {
  const std::scoped_lock lock(mutex_);
  requested_.store(true);
  if (shared_) shared_->bStop = true;
}

// A stop requested before attach reaches the job here, so a cancel between start and preparation
// is not lost; the mutex makes request() and attach() see each other's write.
void SizingStop::attach(BP_RuntimeSharedData* shared) {
  const std::scoped_lock lock(mutex_);
  shared_ = shared;
  if (shared_ && requested_.load()) shared_->bStop = true;
}

// Called before the job is deleted, so a later request() never writes into freed shared data.
void SizingStop::detach() {
  const std::scoped_lock lock(mutex_);
  shared_ = nullptr;
}

SizingMeasure measureLayout(const SizingRequest& r) {
  if (r.kind == SizingKind::Video) return measureMovies(r);
  SizingMeasure m;
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = BP_Create(sizingJobCode(r), &shared, 1);
  // jobCreated stays false, which judgeSizing turns into NoJob.
  if (job == 0) return m;
  m.jobCreated = true;
  m.status = setUpSizingJob(job, r);
  if (m.status == kNoErr) {
    std::uint32_t bytes[2] = {0, 0};
    if (r.stop) r.stop->attach(shared);
    m.status = BP_PrepareBurn(job, &m.blocks, bytes);
    if (r.stop) r.stop->detach();
    // Two 32-bit halves, high word second: {0x10, 0x1} gives 4,294,967,312 bytes.
    m.bytes = std::uint64_t{bytes[1]} << 32 | bytes[0];
    // A preparation refused with a file named refused an image over a file of the layout.
    if (m.status == kErrPrepareFailed) (void)BP_GetFailedFiles(job, &m.imageOverSource);
    // Its status alone ("Burn Preparation Failed") names no file: the engine's words do.
    if (m.status != kNoErr) (void)BP_GetRefusalReason(job, &m.refusal);
  }
  // Only a prepared job is kept, with the request's teardown hand; any other job is deleted here
  // on the worker.
  if (r.keepJob && m.status == kNoErr)
    m.keptJob = std::make_shared<KeptJob>(job, shared, r.teardown);
  else
    (void)BP_Delete(job);
  // A failed preparation skips the biggest-file and image-room measures; the judgement then rests
  // on the status.
  if (m.status != kNoErr) return m;
  // The biggest file is needed by the ISO9660 file limit and by the disc-spanning rule in
  // judgeSizing.
  if (r.kind == SizingKind::Data && ((r.formatType & kFormatIso9660Bits) || r.discSpanning) &&
      r.tree)
    m.biggestFileBlocks = BiggestFileBlks(r.tree, kSizingBlockBytes, r.formatType, false);
  if (isImageWriterRef(r.destination)) {
    const std::string& path =
        r.destination == kBP_ISOImageWriter ? r.isoImageWriterPath : r.cdImageWriterPath;
    measureImageRoom(r, path, m);
  }
  return m;
}

// The copy is forced to a data pass to the ISO writer; no stop is attached and the job is deleted
// at once on the calling thread.
std::optional<std::uint32_t> dataTrackDriveBlocks(const SizingRequest& request) {
  SizingRequest r = request;
  r.kind = SizingKind::Data;
  r.destination = kBP_ISOImageWriter;
  // A job kept for its burn is made for the ISO image writer itself, which reports blocks.
  r.keepJob = true;
  // Nothing is written: the job is prepared and deleted.
  if (r.isoImageWriterPath.empty()) r.isoImageWriterPath = "/dev/null";
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = BP_Create(sizingJobCode(r), &shared, 1);
  if (job == 0) return std::nullopt;
  std::uint32_t blocks = 0;
  EngineStatus status = setUpSizingJob(job, r);
  if (status == kNoErr) status = BP_PrepareBurn(job, &blocks, nullptr);
  (void)BP_Delete(job);
  // A zero block count is treated like a failure.
  if (status != kNoErr || blocks == 0) return std::nullopt;
  return blocks;
}

SizingVerdict judgeSizing(const SizingRequest& r, const SizingMeasure& m) {
  // Checked first, so a cancelled preparation reports Cancelled even when the engine also returned
  // an error.
  if (r.stop && r.stop->requested()) return verdictOf(SizingVerdictKind::Cancelled);
  if (r.kind == SizingKind::Video) return judgeMovies(r, m);
  if (!m.jobCreated) return verdictOf(SizingVerdictKind::NoJob);
  // A file conflict is named before any generic engine error.
  if (m.status != kNoErr && !m.imageOverSource.empty())
    return sizingRefusal("File Name Conflict", "Image Is A Source", m.imageOverSource);
  if (m.status != kNoErr) {
    SizingVerdict v = verdictOf(SizingVerdictKind::EngineError, m.status);
    v.refusal = m.refusal;
    return v;
  }
  bool askOverburn = false;
  if (isImageWriterRef(r.destination)) {
    // Free room must exceed size plus spare: 300,000 ISO blocks need more than 624,885,760 free
    // bytes, and that sum is reported as needed.
    if (!imageHasRoom(m.imageFreeBytes, sizedImageBytes(r, m)))
      return noRoom(r, SpaceShortfall::Where::kImageDisk, sizedImageBytes(r, m) + kImageSpareBytes,
                    m.imageFreeBytes, m.imageReplacesFile);
  } else {
    // Without a disc record there is nothing to measure against: the burn cannot go on.
    if (!r.disc) return sizingRefusal("Media Not Found", "Media Not Found");
    // Free 100 blocks, needed 120, margin 30: 100 + 30 ≥ 120, so the user will be asked about
    // overburn.
    switch (discRoom(r.disc->freeBlocks, m.blocks, r.overburnMarginBlocks)) {
      case DiscRoom::Enough:
        break;
      case DiscRoom::OnlyWithOverburn:
        askOverburn = true;
        break;
      case DiscRoom::NotEnough:
        // The layout is spread over several discs when each file fits on one.
        if (r.discSpanning && r.disc->freeBlocks > m.biggestFileBlocks) break;
        return noRoom(r, SpaceShortfall::Where::kDisc, m.blocks, r.disc->freeBlocks);
    }
  }
  if (r.kind == SizingKind::Data) {
    // HFS is matched by the exact code, ISO9660 by any bit of its mask.
    if (r.formatType == kFormatHfs && !hfsSizeFits(m.bytes, m.blocks))
      return sizingRefusal("HFS Limitation", "HFS size is limited");
    if ((r.formatType & kFormatIso9660Bits) && !iso9660FileFits(m.biggestFileBlocks))
      return sizingRefusal("ISO9660 Size Limitation", "ISO9660 file size is limited");
  }
  // The question comes last, so a layout refused for another reason never asks it.
  if (askOverburn) return verdictOf(SizingVerdictKind::AskOverburn);
  return verdictOf(SizingVerdictKind::Proceed);
}

SizingPass::SizingPass(BurnExecutor& executor, SizingHooks hooks)
    : executor_(executor), hooks_(std::move(hooks)) {}

// Pending completions and overburn answers hold only a weak pointer, so after this they return
// without touching the pass.
SizingPass::~SizingPass() {
  alive_.reset();
}

bool SizingPass::start(SizingRequest request) {
  if (running_) return false;
  // Stays set until finish(), including while an overburn answer is awaited, so a second start()
  // is refused meanwhile.
  running_ = true;
  // The request and its measure share one heap pair owned by both the work and its completion.
  auto shared = std::make_shared<std::pair<SizingRequest, SizingMeasure>>(std::move(request),
                                                                          SizingMeasure{});
  std::weak_ptr<bool> alive = alive_;
  executor_.run(
      [shared] {
        const SizingRequest& r = shared->first;
        if (r.treeGate && r.tree) r.treeGate->takeForWriting(r.tree);
        if (shared->first.beforeMeasure) shared->first.beforeMeasure();
        shared->second = measureLayout(shared->first);
      },
      [this, alive, shared] {
        // A pass destroyed before the completion runs drops the result unjudged.
        if (alive.lock()) measured(shared->first, shared->second);
      });
  return true;
}

void SizingPass::measured(const SizingRequest& request, const SizingMeasure& measure) {
  SizingOutcome outcome;
  outcome.verdict = judgeSizing(request, measure);
  outcome.resultCode = measure.status;
  outcome.keptJob = measure.keptJob;
  outcome.movies = measure.movies;
  switch (outcome.verdict.kind) {
    case SizingVerdictKind::Proceed:
      outcome.proceed = outcome.enoughSpace = true;
      finish(outcome);
      return;
    case SizingVerdictKind::AskOverburn: {
      // Without an asking hook the margin is treated as declined, so no burn follows and a kept
      // job is dropped.
      if (!hooks_.askOverburn) {
        outcome.declinedOverburn = true;
        finish(outcome);
        return;
      }
      std::weak_ptr<bool> alive = alive_;
      // The outcome is copied into the answer; either answer marks the space as enough, and only
      // acceptance proceeds.
      hooks_.askOverburn([this, alive, outcome](bool accept) mutable {
        if (!alive.lock()) return;
        outcome.enoughSpace = true;
        outcome.continueOverburn = accept;
        outcome.proceed = accept;
        outcome.declinedOverburn = !accept;
        finish(outcome);
      });
      return;
    }
    default:
      finish(outcome);
      return;
  }
}

void SizingPass::finish(SizingOutcome outcome) {
  // Cleared before the finished hook, so the hook may start a new pass.
  running_ = false;
  // A job kept for a burn that does not come is deleted with the last reference.
  if (!outcome.proceed) outcome.keptJob.reset();
  if (hooks_.finished) hooks_.finished(outcome);
}

}  // namespace quillion::burn
