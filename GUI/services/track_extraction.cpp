// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/track_extraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "quillion/GDT.h"
#include "quillion/GU.h"
#include "services/audio_bmp_mgr.h"

namespace quillion {

namespace {

constexpr std::uint32_t kBufferBytes = 1024 * 1024;
// A pass reads a hundredth of the track, so that the progress moves as blocks arrive (one
// buffer at a time, a short track was at 0 until its end), but never fewer than this many
// blocks: a drive reads a few dozen at a time anyway.
constexpr std::uint32_t kLeastPassBlocks = 27;
constexpr std::uint32_t kMode2Bytes = 2336;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

struct ExtractionEnd {
  void operator()(GDT_TrackExtraction* h) const { GDT_ExtractTrack_End(h, true); }
};
using Extraction = std::unique_ptr<GDT_TrackExtraction, ExtractionEnd>;

bool writeAll(std::FILE* f, const void* data, std::size_t bytes) {
  errno = 0;
  return std::fwrite(data, 1, bytes, f) == bytes && std::fflush(f) == 0;
}

}  // namespace

TrackExtractionResult extractTrackToFile(const TrackExtractionRequest& request,
                                         const std::atomic<bool>& cancel,
                                         const TrackExtractionProgress& progress) {
  TrackExtractionResult r;
  // The track is written beside the chosen file and takes its place only when it is whole:
  // an extraction that fails or is stopped leaves a file of that name as it was.
  GU_ReplacementPtr out(GU_BeginReplacement(request.path.c_str()));
  const auto fail = [&r, &out](TrackExtractionOutcome outcome) {
    if (outcome == TrackExtractionOutcome::WriteFailed) r.writeError = errno;
    r.outcome = outcome;
    out.reset();
    return r;
  };
  if (!out) return fail(TrackExtractionOutcome::WriteFailed);
  const std::filesystem::path written = GU_ReplacementPath(out.get());
  bool hasForm2 = false, signature = false;
  {
    File f(std::fopen(written.c_str(), "r+b"));
    if (!f) return fail(TrackExtractionOutcome::WriteFailed);
    std::uint32_t blockSize = 0, total = 0;
    Extraction handle(GDT_ExtractTrack_Start(request.ref, request.track, &blockSize, &total));
    if (!handle || blockSize == 0 || total == 0) return fail(TrackExtractionOutcome::NotStarted);
    r.blockSize = blockSize;
    r.blocksTotal = total;
    if (progress) progress(0, total);
    // Room for the header, written once the number of audio bytes is known.
    if (request.audio) {
      const std::array<std::uint8_t, kWaveHeaderBytes> blank{};
      if (!writeAll(f.get(), blank.data(), blank.size()))
        return fail(TrackExtractionOutcome::WriteFailed);
    }
    const std::uint32_t most = std::max<std::uint32_t>(1, kBufferBytes / blockSize);
    const std::uint32_t perPass =
        std::clamp(total / 100, std::min({kLeastPassBlocks, total, most}), most);
    std::vector<std::uint8_t> buffer(std::size_t{perPass} * blockSize);
    while (r.blocksDone < total) {
      if (cancel.load()) return fail(TrackExtractionOutcome::Cancelled);
      const std::uint32_t want = std::min(perPass, total - r.blocksDone);
      std::uint32_t got = 0;
      const EngineStatus status = GDT_ExtractTrack_Continue(
          handle.get(), buffer.data(), want, static_cast<std::uint32_t>(buffer.size()), &got);
      if (status != kNoErr) {
        r.status = status;
        GDT_ExtractTrack_Sense(handle.get(), &r.sense);
        return fail(TrackExtractionOutcome::ReadFailed);
      }
      if (got == 0) break;
      got = std::min(got, want);
      const std::span<const std::uint8_t> read(buffer.data(), std::size_t{got} * blockSize);
      if (r.blocksDone == 0 && request.track > 1) signature = hasHFSBaseHeader(read, blockSize, got);
      if (!hasForm2 && blockSize == kMode2Bytes) hasForm2 = hasMode2Form2Blocks(read, got);
      if (!writeAll(f.get(), read.data(), read.size()))
        return fail(TrackExtractionOutcome::WriteFailed);
      r.blocksDone += got;
      if (progress) progress(r.blocksDone, total);
    }
    if (r.blocksDone < total) {
      // The drive stopped giving blocks before the track's end: what is missing was not read.
      r.status = kErrSourceRead;
      return fail(TrackExtractionOutcome::ReadFailed);
    }
    if (request.audio) {
      const std::uint64_t bytes = std::uint64_t{r.blocksDone} * blockSize;
      if (bytes > UINT32_MAX - 36) return fail(TrackExtractionOutcome::WriteFailed);
      std::array<std::uint8_t, kWaveHeaderBytes> header{};
      AudioBMP_Mgr::createWaveHeader(header.data(), static_cast<std::uint32_t>(bytes));
      if (std::fseek(f.get(), 0, SEEK_SET) != 0 || !writeAll(f.get(), header.data(), header.size()))
        return fail(TrackExtractionOutcome::WriteFailed);
    }
    if (std::fclose(f.release()) != 0) return fail(TrackExtractionOutcome::WriteFailed);
  }
  if (!request.audio) {
    const bool mountable = request.track == 1 || signature;
    if (r.blockSize == kMode2Bytes && !hasForm2 && mountable && !convertFileFrom2336To2048(written))
      return fail(TrackExtractionOutcome::WriteFailed);
    r.invalidImage = hasForm2 || !mountable;
  }
  if (GU_CommitReplacementTelling(out.release(), &r.unkeptAttributes) != kNoErr)
    return fail(TrackExtractionOutcome::WriteFailed);
  r.outcome = TrackExtractionOutcome::Done;
  return r;
}

}  // namespace quillion
