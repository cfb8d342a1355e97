// SPDX-License-Identifier: GPL-2.0-or-later
// Copies: the sessions of a native, raw, raw-sector or bin/cue image, or of a source drive's
// disc, and the address adjustments track at once needs.
#include "burn/job/prepare_copy.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "DPMs/tracks/dpm_device_track.h"
#include "DPMs/tracks/dpm_image_file_track.h"
#include "DPMs/tracks/dpm_raw_data_file.h"
#include "burn/cue/cd_text_block.h"
#include "burn/job/burn_job.h"
#include "burn/job/copy_source_check.h"
#include "burn/job/disc_track_ends.h"
#include "burn/job/job_log.h"
#include "burn/job/own_source.h"
#include "common/byte_order.h"
#include "device/disc_replies.h"
#include "device/medium_profile.h"
#include "device/sense_table.h"
#include "image/bin_cue_parser.h"
#include "image/cd_image_file.h"
#include "quillion/DC.h"
#include "quillion/MMC.h"
#include "quillion/SCS.h"

namespace quillion::burn {
namespace {

constexpr std::int16_t kCopyAudio = 0, kCopyMode1 = 8, kCopyMode2 = 9, kCopyForm1 = 10,
                       kCopyForm2 = 12, kCopyMode2Cut = 13;
constexpr std::uint16_t kCopyPregap = 150;
constexpr std::uint32_t kCopyRunOut = 2;
// The pregap track at once gives an audio track, at most what a disc's sizes may leave for one.
constexpr std::uint32_t kTocPregapBlocks = 150;
constexpr std::uint32_t kFirstSessionGap = 11'400;  // lead-out, lead-in and pregap
constexpr std::uint32_t kLaterSessionGap = 6'900;
constexpr std::size_t kTocDescriptorBytes = 11;
constexpr std::size_t kTocBufferBytes = 2048;
constexpr std::size_t kSourceCDTextBytes = 36'724;
constexpr std::uint16_t kRawImageBlockBytes = 2048;
constexpr std::uint32_t kAudioSectorBytes = 2352;
constexpr std::uint16_t kUserDataSectorBytes = 2048;
constexpr std::uint16_t kForm1HostBytes = 2336;
constexpr std::uint32_t kPregapScanBlocks = 64;
constexpr std::uint32_t kImageNative = 1, kImageRawFirst = 2, kImageRawLast = 5,
                        kImageRawSectors = 6, kImageBinCue = 7;

// Whether a destination needs formless Mode 2 as 2332-byte blocks when written track by track.
bool writeContinueDestination(const BurnJob& job) {
  for (std::uint16_t i = 0; i < job.dstCount; ++i)
    if (isRealDriveRef(job.dst[i]) && MMC_isSONYWriteContinueDrive(job.dst[i])) return true;
  return false;
}

bool cdDestination(const BurnJob& job) {
  return burnedAsCd(job.writerRecords[0].mediaProfile);
}

// Mode 2 Form 1 goes out with its subheaders, 2336 bytes a block, only to a CD written at once
// (and a native image, which keeps what such a CD is sent); else as its 2048 bytes of user
// data, the whole of what an ISO image or a DVD holds of it.
bool form1WithSubheaders(const BurnJob& job) {
  return job.options.sao && cdDestination(job) && job.firstDestination() != kBP_ISOImageWriter;
}

Session& appendCopySession(BurnJob& job, std::uint8_t format) {
  Session& s = job.sessions.emplace_back();
  s.number = static_cast<std::uint16_t>(job.sessions.size());
  s.format = format;
  return s;
}

// Prepares the track's producer at `blockSize` and appends it; false when it has no blocks.
bool appendCopyTrack(Session& session, Track track, std::unique_ptr<DPM_Base> producer) {
  std::uint16_t size = track.blockSize;
  const std::uint32_t blocks = producer->PrepareAll(&size, nullptr, nullptr);
  if (blocks == 0) return false;
  track.blockSize = size;
  track.blocks = blocks;
  track.producer = std::move(producer);
  session.blocks += blocks;
  session.tracks.push_back(std::move(track));
  return true;
}

const char* copyTrackLabel(std::uint16_t type) {
  switch (type) {
    case 0:
      return "(CDDA), ";
    case 1:
      return "(Mode 1), ";
    case 3:
      return "(Mode 2 Form 1), ";
    case 4:
      return "(Mode 2 Fom 2), ";
    default:
      return "(Mode Form 1 or 2, Mode 2), ";
  }
}

std::int16_t imageTrackMode(std::uint16_t type) {
  switch (type) {
    case 0:
      return kCopyAudio;
    case 1:
      return kCopyMode1;
    case 3:
      return kCopyForm1;
    case 4:
      return kCopyForm2;
    default:
      return kCopyMode2;
  }
}

void logImageSessionType(const BurnJob& job, std::uint16_t type) {
  static constexpr const char* kTypes[] = {
      "\r  Session Type : Audio", "\r  Session Type : Mode 1 Data", "\r  Session Type : CD-ROM-XA",
      "\r  Session Type : CD-I"};
  if (type < 4) logText(job.shared, kTypes[type]);
}

// The blocks of the native image's tracks in disc order, as its header gives them now.
FoundSource foundNativeImage(const CDImageFile& image, const std::string& path) {
  FoundSource found;
  found.file = found.list = path;
  found.lastTrackBySize = false;  // the header gives every length
  (void)image.SizeNow(found.fileBytes);
  std::uint16_t sessions = 0, tracks = 0;
  (void)image.CDImageInfo(&sessions, &tracks);
  for (std::uint16_t number = 1; number <= tracks; ++number) {
    WLTTRACK t{};
    if (image.GetTrackInfo(number, &t) != kNoErr || t.blockSize == 0) break;
    found.tracks.push_back(
        {static_cast<std::uint32_t>(t.dataLength / t.blockSize), t.dataOffset, t.blockSize});
  }
  return found;
}

EngineStatus copyNativeImage(BurnJob& job, const std::string& path) {
  auto image = std::make_unique<CDImageFile>(false);
  if (const EngineStatus s = image->Open(path.c_str(), false); s != kNoErr) {
    // An image cut short since it was chosen is told by its sizes, as a data file is: it is
    // still the image the user chose, not some other file.
    if (std::uint64_t described = 0, held = 0; image->CutShort(described, held))
      return refuseJob(job, kErrPrepareFailed,
                       "The image %s holds %llu bytes, not the %llu bytes its tracks take, which "
                       "it held when it was chosen as the source: it is not copied",
                       path.c_str(), static_cast<unsigned long long>(held),
                       static_cast<unsigned long long>(described));
    return refuseJob(job, kErrPrepareFailed,
                     "The image %s cannot be opened as a disc image (%d): it is not copied",
                     path.c_str(), int{s});
  }
  CDImageFile& source = *image;
  job.srcImage = std::move(image);
  if (const EngineStatus s =
          checkSourceAsShown(job, foundNativeImage(source, path), job.srcImageTracks);
      s != kNoErr)
    return s;
  std::uint16_t sessions = 0, tracks = 0;
  (void)source.CDImageInfo(&sessions, &tracks);
  logText(job.shared, "\r prepareSessionTAODequeByImage()...");
  logFormat(job.shared, "\r Sessions : %2d, Tracks : %2d", int{sessions}, int{tracks});
  const bool sao = job.options.sao;
  const bool userDataOnly = !form1WithSubheaders(job);
  const bool writeContinue = writeContinueDestination(job);
  for (std::uint16_t n = 1; n <= sessions; ++n) {
    WLTSESSION stored{};
    if (source.GetSessionInfo(n, &stored) != kNoErr)
      return refuseJob(job, kErrPrepareFailed,
                       "The image %s gives no session %d it says it holds: it is not copied",
                       path.c_str(), int{n});
    logFormat(job.shared, "\r Session %2d :", int{n});
    logImageSessionType(job, stored.sessionType);
    const std::uint8_t format = stored.sessionType == 2 ? 0x20 : stored.sessionType == 3 ? 0x10 : 0;
    Session& session = appendCopySession(job, format);
    logFormat(job.shared, "\r  Start LBA : %8u",
              static_cast<unsigned>(std::max(stored.startBlock, 0)));
    for (std::uint16_t k = 0; k < stored.trackCount; ++k) {
      const auto number = static_cast<std::uint16_t>(stored.firstTrack + k);
      WLTTRACK t{};
      if (source.GetTrackInfo(number, &t) != kNoErr || t.blockSize == 0)
        return refuseJob(job, kErrPrepareFailed,
                         "The image %s gives no track %d it says session %d holds: it is not "
                         "copied",
                         path.c_str(), int{number}, int{n});
      auto producer = std::make_unique<DPM_ImageFileTrack>(&source, number);
      Track track;
      track.number = number;
      track.mode = imageTrackMode(t.trackType);
      track.blockSize = static_cast<std::uint16_t>(t.blockSize);
      track.sourceBlockBytes = track.blockSize;
      track.pregap = t.pregap;
      track.data = track.mode != kCopyAudio;
      track.start = t.startBlock;
      if (track.mode == kCopyForm1 && userDataOnly) {
        producer->SetFilterTo2048(true);
        track.blockSize = 2048;
      } else if (track.mode == kCopyMode2 && writeContinue && !sao) {
        producer->SetFilterTo2332(true);
        track.mode = kCopyMode2Cut;
        track.blockSize = 2332;
      }
      logFormat(job.shared, "\r  Track %2d : ", int{number});
      const auto blocks = static_cast<std::uint32_t>(t.dataLength / t.blockSize);
      logFormat(job.shared, "%s%6d ~ %6d [%6d, in %4d]", copyTrackLabel(t.trackType),
                static_cast<int>(t.startBlock), static_cast<int>(t.startBlock + blocks),
                static_cast<int>(blocks), static_cast<int>(t.blockSize));
      if (!appendCopyTrack(session, std::move(track), std::move(producer)))
        return refuseJob(job, kErrPrepareFailed,
                         "Track %d of the image %s cannot be read: it is not copied", int{number},
                         path.c_str());
    }
    if (session.tracks.empty())
      return refuseJob(job, kErrPrepareFailed,
                       "Session %d of the image %s holds no track: it is not copied", int{n},
                       path.c_str());
    // A later session without a stored start, or one behind lead-in CD-Text, begins with its
    // first track.
    const bool stated = stored.startBlock > 0 || (n == 1 && stored.startBlock == 0);
    session.start =
        stated ? static_cast<std::uint32_t>(stored.startBlock) : session.tracks.front().start;
  }
  if (job.sessions.empty())
    return refuseJob(job, kErrPrepareFailed, "The image %s holds no session: it is not copied",
                     path.c_str());
  for (std::size_t i = 0; i + 1 < job.sessions.size(); ++i) {
    const std::uint32_t gap = i == 0 ? kFirstSessionGap : kLaterSessionGap;
    job.sessions[i].leadOut = job.sessions[i + 1].start - gap;
  }
  const Track& last = job.sessions.back().tracks.back();
  job.sessions.back().leadOut = last.start + last.blocks + kCopyRunOut;
  return kNoErr;
}

EngineStatus copyRawImage(BurnJob& job, const std::string& path) {
  const std::uint32_t given = job.options.srcImageBlocks;
  if (given == 0)
    return refuseJob(job, kErrPrepareFailed,
                     "The image %s was given without its size in blocks: it is not copied",
                     path.c_str());
  std::uint32_t blocks = given;
  std::uint32_t padded = 0;
  // A file says by its size what it holds (a device does not, and is read for the blocks
  // given): all of it is copied, a part block at its end completed with zeros, or the
  // copy is refused, but never a byte of it left out unsaid. It is measured as the track
  // opened it, never by its path: a file renamed over the image after that is not the one read.
  std::unique_ptr<DPM_RawDataFile> producer;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    // Told no count, the producer reads the file to its end and completes the last block.
    producer = std::make_unique<DPM_RawDataFile>(path, kRawImageBlockBytes, 0, 0, 0);
    const std::optional<std::uint64_t> opened = producer->openedFileBytes();
    if (!opened) {
      (void)std::filesystem::file_size(path, ec);
      return refuseJob(job, kErrPrepareFailed,
                       "The image %s cannot be measured (%s): it is not copied", path.c_str(),
                       ec ? ec.message().c_str() : "it is no plain file now");
    }
    const std::uint64_t bytes = *opened;
    const std::uint64_t whole = bytes / kRawImageBlockBytes;
    const auto part = static_cast<std::uint32_t>(bytes % kRawImageBlockBytes);
    const std::uint64_t all = whole + (part != 0 ? 1 : 0);
    // Given its whole blocks alone, the image is still all of the file.
    FoundSource found;
    found.file = found.list = path;
    found.fileBytes = bytes;
    found.tracks.push_back({static_cast<std::uint32_t>(
                                std::min<std::uint64_t>(given == whole ? whole : all, 0xFFFFFFFFu)),
                            0, kRawImageBlockBytes});
    if (const EngineStatus s = checkSourceAsShown(job, found, std::span(&given, 1)); s != kNoErr)
      return s;
    blocks = static_cast<std::uint32_t>(all);
    if (part != 0) padded = kRawImageBlockBytes - part;
  }
  logText(job.shared, "\r prepareSessionTAODequeByDMGFile()...");
  logFormat(job.shared, "\r   Track 1 : (Mode 1), 0 ~ %6d [%6d, in 2,048]\r",
            static_cast<int>(blocks), static_cast<int>(blocks));
  if (padded != 0) {
    logFormat(job.shared,
              "\r The image %s ends with %u bytes of a part block: the block is completed "
              "with %u zeros\r",
              path.c_str(), static_cast<unsigned>(kRawImageBlockBytes - padded),
              static_cast<unsigned>(padded));
  }
  Session& session = appendCopySession(job, 0x00);
  Track track;
  track.number = 1;
  track.mode = kCopyMode1;
  track.blockSize = kRawImageBlockBytes;
  track.pregap = kCopyPregap;
  track.data = true;
  if (!producer)
    producer = std::make_unique<DPM_RawDataFile>(path, kRawImageBlockBytes, blocks, 0, 0);
  if (!appendCopyTrack(session, std::move(track), std::move(producer)) || session.blocks != blocks)
    return refuseJob(job, kErrPrepareFailed,
                     "The image %s changed or could not be read while the copy was prepared: it "
                     "is not copied",
                     path.c_str());
  session.leadOut = session.blocks + kCopyRunOut;
  return kNoErr;
}

// Blocks [first, end) of a stretch of raw audio: from its first block that is not silence to
// the end of its last one; {0, 0} for silence, and the whole stretch when it cannot be read.
struct SoundSpan {
  std::uint32_t first = 0, end = 0;
};

SoundSpan soundIn(const std::string& path, std::uint64_t offset, std::uint32_t blocks) {
  const SoundSpan all{0, blocks};
  DPM_RawDataFile scan(path, kAudioSectorBytes, blocks, offset, kAudioSectorBytes);
  std::uint16_t size = kAudioSectorBytes;
  if (scan.PrepareAll(&size, nullptr, nullptr) != blocks) return all;
  std::vector<std::uint8_t> buffer(std::size_t{kPregapScanBlocks} * kAudioSectorBytes);
  std::optional<std::uint32_t> first;
  std::uint32_t end = 0;
  for (std::uint32_t done = 0; done < blocks;) {
    std::uint32_t got = 0;
    if (scan.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), kPregapScanBlocks,
                        &got) != kNoErr ||
        got == 0)
      return all;
    for (std::uint32_t i = 0; i < got; ++i) {
      const auto* sector = buffer.data() + std::size_t{i} * kAudioSectorBytes;
      if (std::none_of(sector, sector + kAudioSectorBytes, [](std::uint8_t b) { return b != 0; }))
        continue;
      if (!first) first = done + i;
      end = done + i + 1;
    }
    done += got;
  }
  if (!scan.MissingData().empty()) return all;
  return first ? SoundSpan{*first, end} : SoundSpan{};
}

// The pregap the bin holds right before a track's INDEX 01, in the track's own sectors.
SoundSpan pregapSound(const std::string& bin, const cue::BinQ_Track& t) {
  return soundIn(bin, t.fileOffset - std::uint64_t{t.heldPregap} * kAudioSectorBytes, t.heldPregap);
}

// The pregap a bin holds before an audio track is the disc's sound as much as the tracks are
// (live albums and gapless rips keep music there, a hidden track lies before track 1): the
// copy takes it from the bin.
void holdPregap(Track& track, const std::string& bin, const cue::BinQ_Track& t) {
  const std::uint64_t bytes = std::uint64_t{t.heldPregap} * kAudioSectorBytes;
  if (t.heldPregap == 0 || t.fileOffset < bytes) return;
  auto pregap = std::make_unique<DPM_RawDataFile>(bin, kAudioSectorBytes, t.heldPregap,
                                                  t.fileOffset - bytes, kAudioSectorBytes);
  std::uint16_t size = kAudioSectorBytes;
  if (pregap->PrepareAll(&size, nullptr, nullptr) != t.heldPregap) return;
  track.audiblePregap = pregapSound(bin, t).end;
  track.heldPregap = std::move(pregap);
}

// Whether the copy writes the pregaps a bin holds as the tracks' index 0: only session at once
// to a CD recorder, from its cue sheet. Track at once the recorder makes each pregap itself,
// of silence, and an image holds none.
bool writesHeldPregaps(const BurnJob& job) {
  return job.options.sao && isRealDriveRef(job.firstDestination()) && cdDestination(job);
}

// The blocks of track 1's pregap, from its first sound to INDEX 01, that begin the track when
// the pregap is not written as one; 0 when the pregap is silence.
std::uint32_t leadingSound(BurnJob& job, const std::string& bin, const cue::BinQ_Track& t) {
  if (t.heldPregap == 0 || t.fileOffset < std::uint64_t{t.heldPregap} * kAudioSectorBytes) return 0;
  const SoundSpan sound = pregapSound(bin, t);
  if (sound.end == 0) return 0;
  const std::uint32_t lead = t.heldPregap - sound.first;
  // Only a CD written at once takes a pregap before track 1; say which copy this is.
  const char* copy = !isRealDriveRef(job.firstDestination()) ? "the image"
                     : cdDestination(job)                     ? "a CD written track at once"
                                                              : "a DVD or BD";
  logFormat(job.shared,
            "\r The pregap before track 1 holds sound (a hidden track): %s holds no pregap "
            "before track 1, so its last %u blocks, from the first sound on, are written as the "
            "start of track 1\r",
            copy, static_cast<unsigned>(lead));
  return lead;
}

// The blocks a bin holds before track 1's INDEX 00, or before its INDEX 01 when the cue gives
// it none, lie in no track of the cue. Sound there is the disc's all the same (a hidden track
// whose cue leaves it unmarked): the copy takes those blocks as the start of track 1's pregap,
// every address after them moved on as an INDEX 00 at the file's start would move it, and the
// log says so. Silence there is left to the disc's own pregap, the addresses as the cue gives
// them.
void keepSoundBeforeTrackOne(BurnJob& job, const std::string& bin, cue::BinQ_Info& info) {
  cue::BinQ_Track& first = info.tracks.front();
  if (first.mode != 0 || first.sectorBytes != kAudioSectorBytes) return;
  const std::uint64_t beforeIndexOne = first.fileOffset / kAudioSectorBytes;
  if (beforeIndexOne <= first.heldPregap) return;
  const auto unmarked = static_cast<std::uint32_t>(beforeIndexOne - first.heldPregap);
  if (info.totalBlocks > 0xFFFFFFFFu - unmarked || soundIn(bin, 0, unmarked).end == 0) return;
  logFormat(job.shared,
            "\r The cue sheet puts the first %u blocks of the data file in no track, before "
            "track 1's INDEX %s, and they hold sound: they are copied as the start of the pregap "
            "before track 1\r",
            static_cast<unsigned>(unmarked), first.heldPregap != 0 ? "00" : "01");
  first.heldPregap += unmarked;
  for (cue::BinQ_Track& t : info.tracks) t.start += unmarked;
  info.totalBlocks += unmarked;
}

// The tracks a parsed cue sheet (or an image of raw sectors read as one) lays out over its data
// file, found now; `listKind` and `list` name the file that gives them.
FoundSource foundCueSource(const BinCue_Parser& parser, const char* listKind,
                           const std::string& list) {
  FoundSource found;
  found.fileKind = parser.dataFilePath() == list ? "image" : "data file";
  found.file = parser.dataFilePath();
  found.listKind = listKind;
  found.list = list;
  if (const cue::BinQ_Info* info = parser.info()) {
    for (const cue::BinQ_Track& t : info->tracks)
      found.tracks.push_back({t.blocks, t.fileOffset, t.sectorBytes});
    if (!info->tracks.empty()) {
      // The layout was made from the file's size: its last track ends there.
      const cue::BinQ_Track& last = info->tracks.back();
      found.fileBytes =
          last.fileOffset + std::uint64_t{last.blocks} * last.sectorBytes - info->paddedBytes;
    }
  }
  return found;
}

// One session of the parsed tracks, each read from the data file; `listKind` and `list` name
// the file that gives the tracks.
EngineStatus copyCueSession(BurnJob& job, const BinCue_Parser& parser, const char* listKind,
                            const std::string& list) {
  const cue::BinQ_Info* parsed = parser.info();
  const std::string& bin = parser.dataFilePath();
  if (parsed == nullptr || parsed->tracks.empty())
    return refuseJob(job, kErrPrepareFailed, "The %s %s gives no track: it is not copied", listKind,
                     list.c_str());
  if (const EngineStatus s = refuseOwnSource(job, bin); s != kNoErr) return s;
  if (const EngineStatus s =
          checkSourceAsShown(job, foundCueSource(parser, listKind, list), job.srcImageTracks);
      s != kNoErr)
    return s;
  // The cue may name a data file in any folder: the log says which file the disc is made of.
  logFormat(job.shared, "\r Bin/cue data file : %s", bin.c_str());
  cue::BinQ_Info info = *parsed;
  keepSoundBeforeTrackOne(job, bin, info);
  if (info.paddedBytes != 0) {
    const cue::BinQ_Track& last = info.tracks.back();
    logFormat(job.shared,
              "\r The data file %s ends with %u bytes of a part sector: the last block of track "
              "%d is completed with %u zeros\r",
              bin.c_str(), static_cast<unsigned>(last.sectorBytes - info.paddedBytes),
              static_cast<int>(info.tracks.size()), static_cast<unsigned>(info.paddedBytes));
  }
  const bool sao = job.options.sao;
  const bool pregapsWritten = writesHeldPregaps(job);
  Session& session = appendCopySession(job, info.mode2Tracks > 0 ? 0x20 : 0x00);
  for (std::size_t k = 0; k < info.tracks.size(); ++k) {
    const cue::BinQ_Track& t = info.tracks[k];
    Track track;
    track.number = static_cast<std::uint16_t>(k + 1);
    track.start = t.start;
    track.data = t.mode != 0;
    track.sourceBlockBytes = t.sectorBytes;
    std::uint32_t lead = 0;  // blocks of pregap sound the track begins with
    if (t.mode == 0) {
      track.mode = kCopyAudio;
      track.blockSize = 2352;
      track.pregap = kCopyPregap;
      if (k == 0 && !pregapsWritten) {
        lead = leadingSound(job, bin, t);
        track.start -= lead;
      } else if (k == 0 || info.tracks[k - 1].mode == 0) {
        holdPregap(track, bin, t);
      }
    } else if (t.mode == 1) {
      track.mode = kCopyMode1;
      track.blockSize = 2048;
    } else if (t.sectorBytes == kUserDataSectorBytes) {
      // A MODE2/2048 track holds the user data of Form 1 sectors, no subheaders: it is
      // written as Form 1, its subheaders made where the destination takes them.
      track.mode = kCopyForm1;
      track.blockSize = form1WithSubheaders(job) ? kForm1HostBytes : kUserDataSectorBytes;
    } else {
      track.mode = sao ? kCopyMode2 : kCopyMode2Cut;
      track.blockSize = sao ? 2336 : 2332;
    }
    // The last track's part sector: told no count, the producer reads to the file's end and
    // completes the last block with zeros.
    const bool completed = k + 1 == info.tracks.size() && info.paddedBytes != 0;
    const std::uint32_t blocks = t.blocks + lead;
    auto producer = std::make_unique<DPM_RawDataFile>(
        bin, track.blockSize, completed ? 0 : blocks,
        t.fileOffset - std::uint64_t{lead} * t.sectorBytes, t.sectorBytes);
    if (!appendCopyTrack(session, std::move(track), std::move(producer)) ||
        session.tracks.back().blocks != blocks)
      return refuseJob(job, kErrPrepareFailed,
                       "The data file %s changed or could not be read while the copy was "
                       "prepared (track %d): it is not copied",
                       bin.c_str(), static_cast<int>(k + 1));
  }
  session.leadOut = info.totalBlocks + kCopyRunOut;
  return kNoErr;
}

// A parse that failed says why, naming the file at fault; a source that was shown with tracks
// when it was chosen also says how many blocks they took then.
EngineStatus refuseSource(BurnJob& job, const char* what, const std::string& path,
                          EngineStatus status, const BinCue_Parser& parser) {
  std::string then;
  if (!job.srcImageTracks.empty()) {
    std::uint64_t blocks = 0;
    for (const std::uint32_t b : job.srcImageTracks) blocks += b;
    then =
        "; when it was chosen as the source its tracks took " + std::to_string(blocks) + " blocks";
  }
  return refuseJob(job, kErrPrepareFailed, "The %s %s cannot be copied (%d): %s%s", what,
                   path.c_str(), int{status}, parser.failure().c_str(), then.c_str());
}

EngineStatus copyBinCue(BurnJob& job, const std::string& path) {
  BinCue_Parser parser;
  if (const EngineStatus s = parser.parse(path.c_str()); s != kNoErr)
    return refuseSource(job, "cue sheet", path, s, parser);
  return copyCueSession(job, parser, "cue sheet", path);
}

// Raw sectors without a cue: the one track a cue would give them.
EngineStatus copyRawSectorImage(BurnJob& job, const std::string& path) {
  BinCue_Parser parser;
  if (const EngineStatus s = parser.parseRawSectors(path.c_str()); s != kNoErr)
    return refuseSource(job, "image", path, s, parser);
  return copyCueSession(job, parser, "image", path);
}

std::uint16_t copyBlockSize(std::int16_t mode, bool sao) {
  switch (mode) {
    case kCopyAudio:
      return 2352;
    case kCopyMode1:
      return 2048;
    case kCopyMode2:
      return 2336;
    case kCopyForm1:
      return sao ? 2336 : 2048;
    case kCopyForm2:
      return 2324;
    case kCopyMode2Cut:
      return 2332;
    default:
      return 0;
  }
}

std::uint32_t blockOrZero(std::int64_t block) {
  return static_cast<std::uint32_t>(std::max<std::int64_t>(block, 0));
}

std::uint32_t tocAddress(const std::uint8_t* d) {
  return blockOrZero(msfToLba(d[8], d[9], d[10]));
}

std::uint8_t bcdValue(std::uint8_t b) {
  return static_cast<std::uint8_t>((b >> 4) * 10 + (b & 0x0F));
}

std::uint32_t tocAddressBcd(const std::uint8_t* d) {
  return blockOrZero(msfToLba(bcdValue(d[8]), bcdValue(d[9]), bcdValue(d[10])));
}

void setTrackBlocks(Track& t, std::uint32_t blocks) {
  if (t.producer) t.producer->SetTotalBlocks(blocks);
  t.blocks = blocks;
}

// A track of a disc copied track at once whose end is not read from the disc (data tracks, a
// Video CD's tracks): every track but a session's last ends 152 blocks before the next (2
// run-out and 150 pregap blocks) when it is data, or before the next track's pregap and 2
// run-out blocks when it is audio; the last ends 2 blocks before the lead-out. The size the
// disc gives for a track holds no more than its run-out of what is not its sound: a track
// never ends more than 2 blocks before that size.
std::uint32_t tocTrackLength(const Session& s, std::size_t i) {
  const Track& t = s.tracks[i];
  std::uint32_t length = t.blocks;
  if (i + 1 < s.tracks.size()) {
    const Track& next = s.tracks[i + 1];
    const std::uint32_t reserve =
        t.data ? kCopyPregap + kCopyRunOut : std::uint32_t{next.pregap} + kCopyRunOut;
    if (next.start > t.start + reserve) length = next.start - t.start - reserve;
  } else if (s.leadOut != 0xFFFFFFFFu && s.leadOut > t.start + kCopyRunOut) {
    length = s.leadOut - t.start - kCopyRunOut;
  }
  if (t.blocks > kCopyRunOut) length = std::max(length, t.blocks - kCopyRunOut);
  return length;
}

// Track at once from a disc: each track's length and the pause before the next as `readEnd`
// finds them, or by the table of contents where it finds none; a track after a data track gets
// a pregap of 150. The tracks' addresses become those on the destination; the producers and
// the sessions' blocks follow.
void adjustCopyTracks(
    BurnJob& job,
    const std::function<std::optional<TrackAtOnceEnd>(const Session&, std::size_t)>& readEnd) {
  for (Session& s : job.sessions) {
    std::uint32_t total = 0;
    std::uint32_t at = s.tracks.empty() ? 0 : s.tracks.front().start;
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
      Track& t = s.tracks[i];
      if (i > 0 && s.tracks[i - 1].data) t.pregap = kCopyPregap;
      // Read while the track and the next still have their source's addresses.
      const std::optional<TrackAtOnceEnd> end = readEnd(s, i);
      const std::uint32_t length = end ? end->blocks : tocTrackLength(s, i);
      t.start = at;
      if (i + 1 < s.tracks.size()) {
        Track& next = s.tracks[i + 1];
        if (end) next.pregap = static_cast<std::uint16_t>(std::min(end->nextPause, 0xFFFFu));
        // The drive puts its run-out after the track and a data track's pregap of 150, or
        // the pause it is given, before the next.
        at = t.start + length + kCopyRunOut + (next.data ? kCopyPregap : next.pregap);
      }
      setTrackBlocks(t, length);
      total += length;
    }
    s.blocks = total;
  }
}

// The blocks of the pregap before `next` (of the `gap` between the two tracks) that hold
// sound, which the destination writes as the end of `t` as it writes no pregap from its source;
// the log says so, as the copy's track boundary is not its source's.
std::uint32_t pregapSoundTaken(const BurnJob& job, const Track& t, const Track& next,
                               std::uint32_t gap) {
  if (t.data || next.data) return 0;
  const std::uint32_t sound = std::min(next.audiblePregap, gap);
  if (sound != 0) {
    logFormat(job.shared,
              "\r The pregap before track %d holds sound: its first %u blocks are written as the "
              "end of track %d\r",
              int{next.number}, static_cast<unsigned>(sound), int{t.number});
  }
  return sound;
}

}  // namespace

void applyTocLeadOuts(std::span<const std::uint8_t> toc, std::span<Session> sessions) {
  if (toc.size() < 4) return;
  const std::size_t said = std::size_t{be::get16(toc, 0)} + 2;
  const std::size_t end = std::min(said, toc.size());
  for (std::size_t at = 4; at + kTocDescriptorBytes <= end; at += kTocDescriptorBytes) {
    const std::uint8_t* d = &toc[at];
    const std::uint8_t number = d[0];
    if (number == 0 || number > sessions.size()) continue;
    Session& s = sessions[number - 1];
    if (d[3] == 0xA0) s.format = d[9];
    if (d[3] != 0xA2) continue;
    s.leadOut = tocAddress(d);
    if (s.tracks.empty()) continue;
    const Track& last = s.tracks.back();
    const std::uint32_t trackEnd = last.start + last.blocks;
    const std::uint32_t bcd = tocAddressBcd(d);
    if (bcd >= trackEnd && bcd <= trackEnd + 20) s.leadOut = bcd;
  }
}

EngineStatus prepareSessionTAODequeByImageFile(BurnJob& job) {
  if (!job.srcImagePath)
    return refuseJob(job, kErrPrepareFailed, "The copy was given no source image");
  const std::string& path = *job.srcImagePath;
  const std::uint32_t kind = job.options.srcImageKind;
  if (const EngineStatus s = refuseOwnSource(job, path); s != kNoErr) return s;
  EngineStatus status = kNoErr;
  if (kind == kImageNative) {
    status = copyNativeImage(job, path);
  } else if (kind >= kImageRawFirst && kind <= kImageRawLast) {
    status = copyRawImage(job, path);
  } else if (kind == kImageBinCue) {
    status = copyBinCue(job, path);
  } else if (kind == kImageRawSectors) {
    status = copyRawSectorImage(job, path);
  } else {
    return kNoErr;  // nothing is built: the job has no blocks
  }
  if (status != kNoErr) return status;
  if (job.firstDestination() == kBP_NativeImageWriter) {
    adjustImageToNativeImage(job);
  } else if (!job.options.sao && cdDestination(job)) {
    adjustImageToTAOCDCopy(job);
  }
  return kNoErr;
}

EngineStatus prepareSessionTAODequeByMMC(std::uint32_t sourceDrive, BurnJob& job) {
  const std::string drive = driveLogName(sourceDrive);
  std::array<std::uint8_t, 34> disc{};
  if (MMC_GetDiscInfo(sourceDrive, disc.data(), disc.size(), nullptr) != kNoErr)
    return refuseJob(job, kErrPrepareFailed,
                     "The disc in %s (Drive Ref: %u) does not answer what it holds: it is not "
                     "copied",
                     drive.c_str(), sourceDrive);
  const unsigned sessions = disc[4] | (disc[9] << 8);
  const unsigned firstTrack = disc[3];
  const unsigned lastTrack = disc[6] | (disc[11] << 8);
  if (sessions == 0 || sessions > 99 || lastTrack < firstTrack || lastTrack > 99)
    return refuseJob(job, kErrPrepareFailed,
                     "The disc in %s (Drive Ref: %u) gives %u session(s) and tracks %u to %u, "
                     "which no disc to copy holds: it is not copied",
                     drive.c_str(), sourceDrive, sessions, firstTrack, lastTrack);
  logText(job.shared, "\r prepareSessionTAODequeByMMC()...");
  logFormat(job.shared, "\r Sessions : %2d, Tracks : %2d", static_cast<int>(sessions),
            static_cast<int>(lastTrack - firstTrack + 1));
  for (unsigned i = 0; i < sessions; ++i) appendCopySession(job, 0x00);

  const bool sao = job.options.sao;
  const bool writeContinue = writeContinueDestination(job);
  for (unsigned n = firstTrack; n <= lastTrack; ++n) {
    const auto unreadable = [&](const char* why) {
      return refuseJob(job, kErrPrepareFailed,
                       "Track %u of the disc in %s (Drive Ref: %u) %s: it is not copied", n,
                       drive.c_str(), sourceDrive, why);
    };
    auto producer = std::make_unique<DPM_DeviceTrack>(sourceDrive, static_cast<std::uint16_t>(n));
    if (producer->Init() != kNoErr) return unreadable("cannot be read");
    std::uint8_t sessionNumber = 0, blockType = 0;
    bool audio = false;
    std::uint32_t start = 0;
    (void)producer->GetTrackParams(&sessionNumber, &audio, &blockType, &start, nullptr);
    if (sessionNumber == 0 || sessionNumber > sessions)
      return unreadable("lies in no session the disc gives");
    Session& session = job.sessions[sessionNumber - 1];
    Track track;
    track.number = static_cast<std::uint16_t>(n);
    track.mode = static_cast<std::int16_t>(audio ? kCopyAudio : blockType);
    if (track.mode == kCopyMode2 && writeContinue && !sao) track.mode = kCopyMode2Cut;
    track.blockSize = copyBlockSize(track.mode, sao);
    track.data = !audio;
    track.pregap = audio ? kCopyPregap : 0;
    track.start = start;
    if (track.mode == kCopyMode2 || track.mode == kCopyMode2Cut || track.mode == kCopyForm1)
      session.format = 0x20;
    if (session.tracks.empty()) session.start = start;
    logFormat(job.shared, "\r   Track %2d : (mode : %2d), %6d ~ %6d [%6d, in %4d]",
              static_cast<int>(n), int{track.mode}, static_cast<int>(start),
              static_cast<int>(start + producer->TotalBlocks()),
              static_cast<int>(producer->TotalBlocks()), int{track.blockSize});
    if (!appendCopyTrack(session, std::move(track), std::move(producer)))
      return unreadable("holds no block that can be read");
  }
  // A CD's sessions have formats and lead-outs of their own, which only its TOC tells.
  if (!profileOf(currentProfile(sourceDrive)).dvdOrBd()) {
    std::vector<std::uint8_t> toc(kTocBufferBytes);
    MMC_SenseData sense{};
    if (MMC_GetTOC(sourceDrive, toc.data(), static_cast<std::uint32_t>(toc.size()), 2, 1, true,
                   &sense) != kNoErr) {
      job.shared.readSense.store(sense);
      return refuseJob(job, kErrPrepareFailed,
                       "The disc in %s (Drive Ref: %u) does not give its table of contents: it is "
                       "not copied",
                       drive.c_str(), sourceDrive);
    }
    applyTocLeadOuts(toc, job.sessions);
  }
  if (!sao && cdDestination(job)) adjustDiscToTAOCDCopy(job, sourceDrive);
  return kNoErr;
}

EngineStatus prepareCopySessions(BurnJob& job, std::uint16_t& /*nextTrackNumber*/) {
  if (writeContinueDestination(job)) job.options.sao = false;
  const std::uint32_t source = job.options.srcDevice;
  const EngineStatus status = source == kBP_NativeImageWriter
                                  ? prepareSessionTAODequeByImageFile(job)
                                  : prepareSessionTAODequeByMMC(source, job);
  // A copy that cannot be described in full is no copy: whatever the step's own status.
  return status == kNoErr ? kNoErr : kErrPrepareFailed;
}

void adjustToTAOCDCopy(BurnJob& job) {
  adjustCopyTracks(job, [](const Session&, std::size_t) { return std::nullopt; });
}

void adjustDiscToTAOCDCopy(BurnJob& job, std::uint32_t sourceDrive) {
  adjustCopyTracks(job, [&](const Session& s, std::size_t i) -> std::optional<TrackAtOnceEnd> {
    const Track& t = s.tracks[i];
    const bool last = i + 1 == s.tracks.size();
    if (t.data || (!last && s.tracks[i + 1].data)) return std::nullopt;
    const std::uint32_t sized = t.start + t.blocks;  // where the disc says the track ends
    std::optional<std::uint16_t> next;
    std::uint32_t boundary = sized, sizedGap = 0;
    if (!last) {
      next = s.tracks[i + 1].number;
      boundary = s.tracks[i + 1].start;
      sizedGap = boundary > sized ? boundary - sized : 0;
    } else if (s.leadOut != 0xFFFFFFFFu && s.leadOut > t.start) {
      boundary = s.leadOut;
    }
    return trackAtOnceEnd(t.start, readAudioTrackEnd(sourceDrive, t.start, boundary, next,
                                                     std::min(sizedGap, kTocPregapBlocks)));
  });
}

void adjustImageToTAOCDCopy(BurnJob& job) {
  for (Session& s : job.sessions) {
    std::uint32_t total = 0;
    // Where the track goes on the destination: the first where its source has it, but the
    // first session's at the disc's start, whatever pregap its source holds before it.
    std::uint32_t at = s.tracks.empty() || s.number == 1 ? 0 : s.tracks.front().start;
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
      Track& t = s.tracks[i];
      const std::uint64_t end = std::uint64_t{t.start} + t.blocks;  // in the source
      t.start = at;
      std::uint32_t length = t.blocks;
      if (i + 1 < s.tracks.size()) {
        Track& next = s.tracks[i + 1];
        const std::uint32_t gap =
            next.start > end ? static_cast<std::uint32_t>(next.start - end) : 0;
        if (t.data || next.data) {
          next.pregap = kCopyPregap;
        } else {
          const std::uint32_t sound = pregapSoundTaken(job, t, next, gap);
          const std::uint32_t silence = gap - sound;
          length += sound;
          next.pregap = static_cast<std::uint16_t>(
              std::min<std::uint32_t>(silence > kCopyRunOut ? silence - kCopyRunOut : 0, 0xFFFF));
        }
        at = t.start + length + kCopyRunOut + next.pregap;
      }
      setTrackBlocks(t, length);
      total += length;
    }
    s.blocks = total;
  }
}

void adjustImageToNativeImage(BurnJob& job) {
  for (Session& s : job.sessions) {
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
      Track& t = s.tracks[i];
      std::uint32_t length = t.blocks;
      if (i + 1 < s.tracks.size()) {
        const Track& next = s.tracks[i + 1];
        const std::uint64_t end = std::uint64_t{t.start} + t.blocks;
        const std::uint32_t gap =
            next.start > end ? static_cast<std::uint32_t>(next.start - end) : 0;
        length += pregapSoundTaken(job, t, next, gap);
      }
      setTrackBlocks(t, length);
      total += length;
    }
    s.blocks = total;
  }
}

void fetchSourceCDText(BurnJob& job) {
  const std::uint32_t source = job.options.srcDevice;
  job.sourceCDTextFailure = {};
  std::vector<std::uint8_t> raw;
  if (source == kBP_NativeImageWriter) {
    if (job.srcImage) (void)job.srcImage->GetCDTextRawData(raw);
  } else if (isRealDriveRef(source)) {
    if (!job.options.sao || !cdDestination(job)) return;
    std::vector<std::uint8_t> reply(kSourceCDTextBytes);
    const auto length = static_cast<std::uint32_t>(reply.size());
    MMC_SenseData sense{};
    EngineStatus status = DC_MacX_ReadTOC(source, false, 5, 0, reply.data(), length, &sense);
    if (status == -1) {
      sense = {};
      status = MMC_GetTOC(source, reply.data(), length, 5, 0, false, &sense);
    }
    if (status != kNoErr) {
      // Many drives refuse the format for a disc without CD-Text, and a drive that reads none
      // refuses it for every disc: nothing is lost then. A drive that failed while it read
      // them leaves the copy without the texts the source has; the sound is whole, so the
      // copy goes on, and says so.
      if (status == kErrCheckCondition && senseRefusesCommand(sense)) return;
      job.sourceCDTextFailure = {status, source, sense};
      char said[kSCS_TextCapacity] = {};
      if (senseReported(sense)) SCS_GetStringFromSense(&sense, said);
      logFormat(job.shared,
                "\r?? The source drive (Drive Ref: %u) failed to read the CD-Text of its disc "
                "(Error %d%s%s): the copy is written without CD-Text\r",
                source, int{status}, said[0] != '\0' ? " " : "", said);
      return;
    }
    raw = rawCDTextFromTocReply(reply);
  } else {
    return;
  }
  if (raw.empty()) return;
  job.cdText = std::move(raw);
  job.options.writeCDText = true;
}

}  // namespace quillion::burn

EngineStatus BP_GetSourceCDTextFailure(BP_JobRef ref, BP_SourceCDTextFailure* out) {
  const auto job = quillion::burn::findJob(ref);
  if (!job) return kErrNoJob;
  if (!out) return kErrBadArgument;
  const std::lock_guard lock(job->mutex);
  *out = job->sourceCDTextFailure;
  return kNoErr;
}
