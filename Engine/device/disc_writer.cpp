// SPDX-License-Identifier: GPL-2.0-or-later
// The flat CDWriterEx_* functions: the context is made for an image or a drive destination,
// and every later call goes to that destination as it is.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/handle_table.h"
#include "device/writer_context.h"
#include "quillion/drive_ref.h"

using namespace quillion;

myBurnEng_Pack* CDWriterEx_CreateCD(std::uint32_t ref, const char* imagePath,
                                    std::uint16_t imageType, bool simulate, std::uint16_t speedX,
                                    bool trackAtOnce, std::uint8_t sessions, bool closeDisc,
                                    bool underrunProtection, std::uint16_t* speedSet,
                                    std::uint32_t underrunKind, EngineStatus* openStatus) {
  // The out-status starts as a failure, so every early return leaves one; it becomes 0 only when a
  // destination opens.
  EngineStatus why = kErrDestinationOpen;
  if (openStatus) *openStatus = why;
  if (ref == kNoHandle) return nullptr;
  // The context is freed on return unless a destination opens.
  auto c = std::make_unique<myBurnEng_Pack>();
  c->ref = ref;
  // An image is written only for an image-writer ref that comes with a path. The speed asked is
  // reported back as the speed set.
  if (isImageWriterRef(ref) && imagePath) {
    c->destination = writer::openImage(imagePath, imageType, trackAtOnce, closeDisc);
    if (c->destination && speedSet) *speedSet = speedX;
  } else {
    // The pseudo-drives without a path go the drive way and fail there, as any unknown drive.
    const writer::DriveRequest request{
        ref,       simulate,           speedX,   trackAtOnce, sessions,
        closeDisc, underrunProtection, speedSet, underrunKind};
    c->destination = writer::openDrive(request, &why);
    if (why == kNoErr) why = kErrDestinationOpen;  // refused in a step that has no status
  }
  if (openStatus) *openStatus = c->destination ? EngineStatus{kNoErr} : why;
  // Ownership passes to the caller. CDWriterEx_CloseCD, CDWriterEx_CloseCDTelling and
  // CDWriterEx_AbandonCD take it back and delete it.
  return c->destination ? c.release() : nullptr;
}

EngineStatus CDWriterEx_CreateSession(myBurnEng_Pack* c, std::uint8_t format,
                                      std::uint8_t firstTrackMode, std::int32_t startAddress,
                                      const std::uint8_t* cueSheet, std::uint32_t cueSheetLength,
                                      const std::uint8_t* cdText, std::uint32_t cdTextLength) {
  // A context made by CDWriterEx_CreateCD always has a destination, so only a null context is
  // refused.
  if (!c) return kErrBadArgument;
  return c->destination->createSession(
      {format, firstTrackMode, startAddress, cueSheet, cueSheetLength, cdText, cdTextLength});
}

EngineStatus CDWriterEx_CreateTrack(myBurnEng_Pack* c, std::uint8_t trackNumber,
                                    std::uint8_t dataBlockType, std::uint16_t blockSize,
                                    std::uint16_t pauseBlocks, const CDWriterEx_TrackExtra* extra,
                                    std::uint32_t imageStart) {
  if (!c) return kErrBadArgument;
  return c->destination->createTrack(
      {trackNumber, dataBlockType, blockSize, pauseBlocks, extra, imageStart});
}

EngineStatus CDWriterEx_WriteCD(myBurnEng_Pack* c, const void* buffer, std::uint16_t blocks,
                                std::uint16_t blockSize, const std::atomic<bool>* stop) {
  if (!c) return kErrBadArgument;
  return c->destination->write(buffer, blocks, blockSize, stop);
}

EngineStatus CDWriterEx_ReserveTrack(myBurnEng_Pack* c, std::uint32_t blocks) {
  if (!c) return kErrBadArgument;
  return c->destination->reserve(blocks);
}

EngineStatus CDWriterEx_CloseTrack(myBurnEng_Pack* c) {
  if (!c) return kErrBadArgument;
  return c->destination->closeTrack();
}

EngineStatus CDWriterEx_CloseSession(myBurnEng_Pack* c) {
  if (!c) return kErrBadArgument;
  return c->destination->closeSession();
}

EngineStatus CDWriterEx_CloseCD(myBurnEng_Pack* context) {
  // A context whose ref is kNoHandle is refused and not deleted.
  if (!context || context->ref == kNoHandle) return kErrBadArgument;
  // From here the context is deleted on return whatever finish answers; the caller's pointer must
  // not be used again.
  const std::unique_ptr<myBurnEng_Pack> c(context);
  return c->destination->finish();
}

EngineStatus CDWriterEx_CloseCDTelling(myBurnEng_Pack* context,
                                       CDWriterEx_CloseOutcome* outcome) {
  if (outcome) *outcome = CDWriterEx_CloseOutcome{};
  if (!context || context->ref == kNoHandle) return kErrBadArgument;
  const std::unique_ptr<myBurnEng_Pack> c(context);
  const EngineStatus status = c->destination->finish();
  // The outcome is filled even when finishing failed.
  if (outcome) c->destination->closeOutcome(*outcome);
  if (status != kNoErr && outcome) {
    const std::string failure = c->destination->failure();
    // The text is cut to the field's size less one, so it always ends in a terminator. "abc" into
    // a 2-byte field gives "a".
    const std::size_t n = std::min(failure.size(), sizeof outcome->failure - 1);
    std::memcpy(outcome->failure, failure.data(), n);
    outcome->failure[n] = '\0';
  }
  return status;
}

EngineStatus CDWriterEx_AbandonCD(myBurnEng_Pack* context, bool keepPartial, char* keptAt,
                                  std::size_t keptAtLength, CDWriterEx_CloseOutcome* outcome) {
  // Both are cleared before any check, so a refused call leaves an empty path and a default
  // outcome.
  if (keptAt && keptAtLength > 0) keptAt[0] = '\0';
  if (outcome) *outcome = CDWriterEx_CloseOutcome{};
  if (!context || context->ref == kNoHandle) return kErrBadArgument;
  const std::unique_ptr<myBurnEng_Pack> c(context);
  std::string kept;
  const EngineStatus status = c->destination->abandon(keepPartial, &kept);
  if (outcome) c->destination->closeOutcome(*outcome);
  // A 10-character path needs at least 11 bytes; with 10, the buffer stays empty.
  if (keptAt && keptAtLength > 0) {
    // A path cut short would name another file: it is given whole or not at all.
    if (kept.size() < keptAtLength) std::memcpy(keptAt, kept.c_str(), kept.size() + 1);
  }
  return status;
}

EngineStatus CDWriterEx_GetCurrentSense(const myBurnEng_Pack* c, MMC_SenseData* sense) {
  if (!c) return kErrBadArgument;
  // The sense is copied only when asked for; with a context given, the call answers 0.
  if (sense) *sense = c->destination->sense();
  return kNoErr;
}

EngineStatus CDWriterEx_GetFailureText(const myBurnEng_Pack* c, char* text, std::size_t length) {
  if (!c || !text || length == 0) return kErrBadArgument;
  const std::string failure = c->destination->failure();
  // As with the outcome's text, the copy is cut to fit and always terminated.
  const std::size_t n = std::min(failure.size(), length - 1);
  std::memcpy(text, failure.data(), n);
  text[n] = '\0';
  return kNoErr;
}

EngineStatus CDWriterEx_GetUnansweredSeconds(const myBurnEng_Pack* c, std::uint32_t* seconds) {
  if (!c || !seconds) return kErrBadArgument;
  *seconds = c->destination->unansweredSeconds();
  return kNoErr;
}

// Neither this call nor CDWriterEx_WriteCDEmptySectors reaches the destination: each only checks
// the context and answers 0.
EngineStatus CDWriterEx_StopCD(myBurnEng_Pack* c) {
  return c && c->ref != kNoHandle ? EngineStatus{kNoErr} : EngineStatus{kErrBadArgument};
}

EngineStatus CDWriterEx_WriteCDEmptySectors(myBurnEng_Pack* c) {
  return c && c->ref != kNoHandle ? EngineStatus{kNoErr} : EngineStatus{kErrBadArgument};
}
