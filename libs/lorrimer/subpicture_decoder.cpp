// SPDX-License-Identifier: GPL-2.0-or-later
#include "subpicture_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "ffmpeg_functions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace quillion::lorrimer {
namespace subpicture_detail {

using decoder::ff;
using decoder::ffmpeg;

// A unit begins with its 16-bit length; a length of 0 announces a 32-bit one after it. The
// smallest unit holds the length and the control offset; larger than this is not a
// subpicture but a stream out of step.
constexpr std::uint32_t kSmallestUnit = 4;
constexpr std::uint32_t kLargestUnit = 1u << 20;
constexpr std::int64_t kTicksPerMillisecond = 27'000;
constexpr std::int64_t kOpenEnded = std::numeric_limits<std::int64_t>::max();

// The libavcodec decoder is given a palette whose entry n is the colour (n, 0, 0): the red
// byte of each colour it hands back is then the palette entry the subpicture names, which the
// blend looks up in the caller's palette.
AVCodecContext* openCodec() {
  if (ffmpeg() == nullptr) return nullptr;
  const AVCodec* codec = ff().avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  if (!codec) return nullptr;
  AVCodecContext* context = ff().avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  std::string entries;
  for (int n = 0; n < 16; ++n) {
    char entry[8];
    std::snprintf(entry, sizeof entry, "%02x0000", n);
    if (n > 0) entries += ',';
    entries += entry;
  }
  AVDictionary* options = nullptr;
  ff().av_dict_set(&options, "palette", entries.c_str(), 0);
  const int opened = ff().avcodec_open2(context, codec, &options);
  ff().av_dict_free(&options);
  if (opened < 0) ff().avcodec_free_context(&context);
  return context;
}

// A display time of the unit's control sequence in milliseconds, as a time after the unit's
// time stamp; a unit that never says when it stops is shown until the next one.
std::int64_t after(std::int64_t stamp, std::uint32_t milliseconds) {
  if (milliseconds >= 0x7FFFFFFFu) return kOpenEnded;
  return stamp + static_cast<std::int64_t>(milliseconds) * kTicksPerMillisecond;
}

}  // namespace subpicture_detail

using namespace subpicture_detail;

SubpictureDecoder::SubpictureDecoder(bool ntsc) : ntsc_(ntsc) {
  // Until the caller gives one: a grey ramp from black to white.
  for (int n = 0; n < 16; ++n) {
    palette_[4 * n] = 0;
    palette_[4 * n + 1] = static_cast<std::uint8_t>(16 + n * 219 / 15);
    palette_[4 * n + 2] = 128;
    palette_[4 * n + 3] = 128;
  }
}

SubpictureDecoder::~SubpictureDecoder() {
  if (codec_) ff().avcodec_free_context(&codec_);
}

void SubpictureDecoder::reset() {
  unit_.clear();
  shown_.clear();
  start_ = end_ = 0;
  unitTime_ = -1;
  status_ = 0;
}

void SubpictureDecoder::decodeReady() {
  shown_.clear();
  const std::int64_t stamp = std::max<std::int64_t>(unitTime_, 0);
  // Nothing is shown from a unit that does not decode; the next frame asks for the next one.
  start_ = end_ = stamp;
  if (!codec_) codec_ = openCodec();
  if (!codec_) return;
  std::vector<std::uint8_t> padded(ready_.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded.data(), ready_.data(), ready_.size());
  AVPacket* packet = ff().av_packet_alloc();
  if (!packet) return;
  packet->data = padded.data();
  packet->size = static_cast<int>(ready_.size());
  AVSubtitle sub{};
  int got = 0;
  const int used = ff().avcodec_decode_subtitle2(codec_, &sub, &got, packet);
  ff().av_packet_free(&packet);
  if (used < 0 || !got) return;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* r = sub.rects[i];
    if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1])
      continue;
    SubpictureRect out;
    out.x = r->x;
    out.y = r->y;
    out.width = r->w;
    out.height = r->h;
    out.pixels.resize(static_cast<std::size_t>(r->w) * static_cast<std::size_t>(r->h));
    for (int y = 0; y < r->h; ++y)
      std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * r->w,
                  r->data[0] + static_cast<std::ptrdiff_t>(y) * r->linesize[0],
                  static_cast<std::size_t>(r->w));
    const auto* colours = reinterpret_cast<const std::uint32_t*>(r->data[1]);
    // The DVD subtitle decoder gives every rectangle a palette of four colours.
    for (int n = 0; n < 4; ++n) {
      out.colour[n] = static_cast<std::uint8_t>((colours[n] >> 16) & 0x0F);
      out.opacity[n] = static_cast<std::uint8_t>(colours[n] >> 24);
    }
    shown_.push_back(std::move(out));
  }
  start_ = after(stamp, sub.start_display_time);
  end_ = after(stamp, sub.end_display_time);
  ff().avsubtitle_free(&sub);
}

std::int32_t SubpictureDecoder::overlay(void* data, std::uint32_t size) {
  if (!data || size != sizeof(decoder_overlay)) return 1;
  const auto& picture = *static_cast<const decoder_overlay*>(data);
  if (frameTime_ < start_ || frameTime_ >= end_) return 0;
  // A picture whose pixel layout the blend does not know is a failed overlay, not a done one.
  for (const SubpictureRect& rect : shown_)
    if (!blend_subpicture(picture, rect, palette_)) return 1;
  return 0;
}

std::uint32_t SubpictureDecoder::unitLength() const {
  if (unit_.size() < 2) return 0;
  const std::uint32_t short16 = std::uint32_t{unit_[0]} << 8 | unit_[1];
  if (short16 != 0) return short16;
  if (unit_.size() < 6) return 0;
  return std::uint32_t{unit_[2]} << 24 | std::uint32_t{unit_[3]} << 16 |
         std::uint32_t{unit_[4]} << 8 | unit_[5];
}

std::uint32_t SubpictureDecoder::feed(const std::uint8_t* data, std::uint32_t size) {
  status_ = 0;
  if (!data || size == 0) {
    // The end: a unit still being gathered was cut short.
    if (!unit_.empty()) status_ |= DECODER_STATUS_ERROR;
    unit_.clear();
    status_ |= DECODER_STATUS_DONE | DECODER_STATUS_EMPTY;
    return 0;
  }
  std::uint32_t taken = 0;
  while (taken < size) {
    std::uint32_t length = unitLength();
    if (length == 0) {
      if (unit_.empty()) unitTime_ = nextTime_;
      unit_.push_back(data[taken++]);
      continue;
    }
    if (length < kSmallestUnit || length > kLargestUnit) {
      // Out of step: the bytes gathered are dropped and the next one starts a unit.
      unit_.clear();
      status_ |= DECODER_STATUS_ERROR;
      continue;
    }
    const std::uint32_t n =
        std::min<std::uint32_t>(size - taken, length - static_cast<std::uint32_t>(unit_.size()));
    unit_.insert(unit_.end(), data + taken, data + taken + n);
    taken += n;
    if (unit_.size() == length) {
      ready_.swap(unit_);
      unit_.clear();
      decodeReady();
      status_ |= DECODER_STATUS_PICTURE;
      return taken;
    }
  }
  return taken;
}

std::int32_t SubpictureDecoder::control(std::uint32_t /*offset*/, std::uint32_t id, void* data,
                                        std::uint32_t size) {
  switch (id) {
    case DECODER_SUBPIC_OVERLAY:
      return overlay(data, size);
    case DECODER_SUBPIC_END_TIME:
      return decoder::copyRecordOut(end_, data, size);
    case DECODER_SUBPIC_PALETTE:
      if (!data || size != sizeof palette_) return 1;
      std::memcpy(palette_, data, sizeof palette_);
      return 0;
    case DECODER_SUBPIC_TIME:
    case DECODER_SUBPIC_FRAME_TIME: {
      if (!data || size != sizeof(std::int64_t)) return 1;
      std::int64_t time = 0;
      std::memcpy(&time, data, sizeof time);
      (id == DECODER_SUBPIC_TIME ? nextTime_ : frameTime_) = time;
      return 0;
    }
    default:
      return 1;
  }
}

}  // namespace quillion::lorrimer
