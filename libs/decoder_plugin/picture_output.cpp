// SPDX-License-Identifier: GPL-2.0-or-later
#include "picture_output.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ffmpeg_functions.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace quillion::decoder {
namespace picture_output_detail {

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

struct FourccFormat {
  std::uint32_t code;
  AVPixelFormat format;
  bool swapChroma;             // planar with V before U
  std::int32_t bytesPerPixel;  // packed layouts; 0 for planar
};

// The output layouts a caller may ask for, and the libswscale format of each.
constexpr FourccFormat kFormats[] = {
    {fourcc('I', '4', '2', '0'), AV_PIX_FMT_YUV420P, false, 0},
    {fourcc('Y', 'V', '1', '2'), AV_PIX_FMT_YUV420P, true, 0},
    {fourcc('Y', 'U', 'Y', '2'), AV_PIX_FMT_YUYV422, false, 2},
    {fourcc('Y', 'U', 'Y', 'V'), AV_PIX_FMT_YUYV422, false, 2},
    {fourcc('U', 'Y', 'V', 'Y'), AV_PIX_FMT_UYVY422, false, 2},
    {fourcc('B', 'G', 'R', '3'), AV_PIX_FMT_BGR24, false, 3},
    {fourcc('B', 'G', 'R', '4'), AV_PIX_FMT_BGRA, false, 4},
    {fourcc('B', 'G', 'R', 'A'), AV_PIX_FMT_BGRA, false, 4},
    {fourcc('R', '3', '2', 'C'), AV_PIX_FMT_BGRA, false, 4},
    {fourcc('R', '5', '5', '5'), AV_PIX_FMT_RGB555LE, false, 2},
    {fourcc('R', '5', '6', '5'), AV_PIX_FMT_RGB565LE, false, 2},
};

const FourccFormat* formatOf(std::uint32_t code) {
  for (const FourccFormat& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

// The bytes of a row and the rows of one plane of the caller's frame.
struct PlaneShape {
  int rowBytes = 0;
  int rows = 0;
};

// The caller's frame, plane by plane (U before V), and the shape each plane has there: a
// planar picture's chroma planes are half the picture's size, rounded down.
struct TargetPlanes {
  int count = 0;
  std::uint8_t* planes[3] = {};
  int strides[3] = {};
  PlaneShape shapes[3];
};

// False when a plane is missing or its rows lie closer together than a row is long.
bool targetPlanes(const FourccFormat& format, const decoder_frame_record& target, int w, int h,
                  TargetPlanes& out) {
  out.count = format.bytesPerPixel ? 1 : 3;
  for (int i = 0; i < out.count; ++i) {
    out.planes[i] = target.planes[i];
    out.strides[i] = target.strides[i];
  }
  if (format.swapChroma) {
    std::swap(out.planes[1], out.planes[2]);
    std::swap(out.strides[1], out.strides[2]);
  }
  if (format.bytesPerPixel) {
    out.shapes[0] = {w * format.bytesPerPixel, h};
  } else {
    out.shapes[0] = {w, h};
    out.shapes[1] = out.shapes[2] = {w / 2, h / 2};
  }
  for (int i = 0; i < out.count; ++i)
    if (!out.planes[i] || std::abs(static_cast<std::int64_t>(out.strides[i])) < out.shapes[i].rowBytes)
      return false;
  return true;
}

void copyPlane(const std::uint8_t* from, int fromStride, std::uint8_t* to, int toStride,
               PlaneShape shape) {
  for (int r = 0; r < shape.rows; ++r)
    std::memcpy(to + static_cast<std::ptrdiff_t>(r) * toStride,
                from + static_cast<std::ptrdiff_t>(r) * fromStride,
                static_cast<std::size_t>(shape.rowBytes));
}

void copyPlanes(const AVFrame& from, const TargetPlanes& to) {
  for (int i = 0; i < to.count; ++i)
    copyPlane(from.data[i], from.linesize[i], to.planes[i], to.strides[i], to.shapes[i]);
}

}  // namespace picture_output_detail

using namespace picture_output_detail;

PictureWriter::~PictureWriter() {
  // Only what exists is freed: before the first decode FFmpeg may not be loaded.
  if (scaler_) ff().sws_freeContext(scaler_);
  if (scratch_) ff().av_frame_free(&scratch_);
}

bool PictureWriter::write(const AVFrame& picture, const decoder_frame_record& target) {
  const FourccFormat* format = formatOf(target.fourcc);
  if (!format || picture.width <= 0 || picture.height <= 0) return false;
  if (target.width != static_cast<std::uint32_t>(picture.width) ||
      target.height != static_cast<std::uint32_t>(picture.height))
    return false;
  const int w = picture.width;
  const int h = picture.height;
  TargetPlanes to;
  if (!targetPlanes(*format, target, w, h, to)) return false;
  if (format->format == AV_PIX_FMT_YUV420P && picture.format == AV_PIX_FMT_YUV420P) {
    copyPlanes(picture, to);
    return true;
  }
  scaler_ = ff().sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(picture.format), w,
                                      h, format->format, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  // The scaler converts a row in groups of up to 16 pixels and writes a group whole, past the
  // end of a row that the width does not divide; at an odd size it writes a chroma sample or
  // a pixel pair more. Unless neither can happen, it writes into a picture of its own (padded
  // for it), of which the caller's part is copied.
  if (w % 16 == 0 && h % 2 == 0)
    return ff().sws_scale(scaler_, picture.data, picture.linesize, 0, h, to.planes, to.strides) ==
           h;
  if (!scratch_ || scratch_->width != w || scratch_->height != h ||
      scratch_->format != format->format) {
    ff().av_frame_free(&scratch_);
    scratch_ = ff().av_frame_alloc();
    if (!scratch_) return false;
    scratch_->width = w;
    scratch_->height = h;
    scratch_->format = format->format;
    if (ff().av_frame_get_buffer(scratch_, 0) != 0) {
      ff().av_frame_free(&scratch_);
      return false;
    }
  }
  if (ff().sws_scale(scaler_, picture.data, picture.linesize, 0, h, scratch_->data,
                     scratch_->linesize) != h)
    return false;
  copyPlanes(*scratch_, to);
  return true;
}

}  // namespace quillion::decoder
