// SPDX-License-Identifier: GPL-2.0-or-later
#include "push_units.h"

#include <algorithm>
#include <cstring>

#include "bufstream.h"
#include "unit_readers.h"

namespace quillion::corvel {
namespace {

constexpr std::uint32_t kRecordUnitFlags = 0xFF;

// Released HDV HD2 pictures go into the unit fifo all together or not at all.
bool queueVideoRecords(Input& in, const std::uint32_t* records, std::uint32_t count) {
  bufstream* fifo = in.unitFifo;
  if (fifo->usable_bytes(fifo) < std::uint64_t{count} * kVideoRecordSize) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!queueRecord(in, records + std::size_t{i} * kVideoRecordWords, kVideoRecordSize))
      return false;
  return true;
}

}  // namespace

std::uint64_t joined(std::uint32_t low, std::uint32_t high) {
  return std::uint64_t{low} | (std::uint64_t{high} << 32);
}

bool queueRecord(Input& in, const std::uint32_t* words, std::uint32_t bytes) {
  bufstream* fifo = in.unitFifo;
  if (fifo->usable_bytes(fifo) < bytes) return false;
  std::uint8_t raw[kVideoRecordSize];
  std::memcpy(raw, words, bytes);
  return fifo->copybytes(fifo, raw, bytes) == bytes;
}

bool isHd2(const mpeg_m_muxer& mux) {
  return mux.profile().hd2Auxiliary;
}

Hd2Queue* hd2AudioRing(mpeg_m_muxer& mux) {
  return mux.audioCount > 0 ? &mux.audios[0]->hd2AuxAudio : nullptr;
}

Hd2PictureHold::Release hd2Release(Input& in) {
  return [&in](const std::uint32_t* records, std::uint32_t count) {
    return queueVideoRecords(in, records, count);
  };
}

std::int32_t releaseHeldPictures(mpeg_m_muxer& mux, Input& in) {
  if (!isHd2(mux) || !in.hd2.created()) return 0;
  return in.hd2.releaseAll(hd2Release(in), in.push.frameRateCode, hd2AudioRing(mux)).result;
}

bool takePushedUnit(mpeg_m_muxer& mux, Input& in, AccessUnit& unit) {
  unit = AccessUnit{};
  const bool video = in.kind == InputKind::video;
  const std::uint32_t bytes = video ? kVideoRecordSize : kShortRecordSize;
  std::uint8_t raw[kVideoRecordSize];
  // The end flag is read before the fifo: a record queued before the flag was set is found.
  const bool noMore = in.push.ended || mux.flushing;
  if (in.units->copybytes(in.units, raw, bytes) != bytes) {
    if (noMore) in.ended = true;
    return false;
  }
  std::uint32_t r[kVideoRecordWords];
  std::memcpy(r, raw, bytes);
  unit.size = r[0];
  if (video) {
    unit.pictureType = r[1] & 0xFFFF;
    unit.flags = r[13] & kRecordUnitFlags;
    unit.dts = joined(r[4], r[5]);
    unit.pts = joined(r[6], r[7]);
    unit.displayIndex = r[8];
    unit.decodeIndex = r[9];
    unit.temporalReference = r[10];
    unit.endsSequence = (r[13] & kRecordEndsSequence) != 0;
    unit.repeatFirstField = (r[13] & kRecordRepeatsFirstField) != 0;
    // An HDV HD2 encoder names the fixed vbv_delay of every picture in its header notice.
    if (isHd2(mux)) unit.vbvDelay = r[14];
  } else {
    unit.pts = unit.dts = joined(r[1], r[2]);
    unit.decodeIndex = unit.displayIndex = in.push.unitsTaken;
  }
  ++in.push.unitsTaken;
  return true;
}

void locatePushedPicture(mpeg_m_muxer& mux, Input& in) {
  // Where the picture header and any scan information lie: before the first slice, so
  // within the first bytes of the unit, which are next in the producer's stream.
  const std::uint32_t window =
      std::min({in.unit.size, in.es->chunksize(in.es), in.es->usable_bytes(in.es)});
  const std::uint8_t* head = window ? in.es->request(in.es, window) : nullptr;
  if (!head) return;
  bufstream* view = new_fifo_buf(window + 2, 2);
  if (!view) return;
  if (view->copybytes(view, const_cast<std::uint8_t*>(head), window) == window) {
    VideoUnitReader reader(view + 1, in.video, 0, mux.services);
    reader.findScanBlocks(true);
    AccessUnit found;
    if (reader.next(found) == VideoUnitReader::Result::unit && found.pictureType == 1) {
      in.unit.pictureOffset = found.pictureOffset;
      in.unit.scanOffset = found.scanOffset;
    }
  }
  free_fifo_buf(view);
}

}  // namespace quillion::corvel
