// SPDX-License-Identifier: GPL-2.0-or-later
#include "subpicture_blend.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "brindle.h"

namespace quillion::lorrimer {
namespace subpicture_blend_detail {

struct Colour {
  std::uint8_t y, cb, cr;
  std::uint8_t r, g, b;
};

std::uint8_t clampByte(double v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
}

Colour colourOf(const std::uint8_t palette[64], std::uint8_t entry) {
  const std::uint8_t* e = palette + 4 * (entry & 0x0F);
  Colour c{e[1], e[3], e[2], 0, 0, 0};
  const double y = 1.164 * (c.y - 16);
  c.r = clampByte(y + 1.596 * (c.cr - 128));
  c.g = clampByte(y - 0.813 * (c.cr - 128) - 0.391 * (c.cb - 128));
  c.b = clampByte(y + 2.018 * (c.cb - 128));
  return c;
}

void mix(std::uint8_t& to, std::uint8_t from, std::uint32_t opacity) {
  const int d = static_cast<int>(from) - static_cast<int>(to);
  to =
      static_cast<std::uint8_t>(to + (d * static_cast<int>(opacity) + (d >= 0 ? 127 : -127)) / 255);
}

std::uint8_t* row(const decoder_overlay& o, int plane, int y) {
  return o.planes[plane] + static_cast<std::ptrdiff_t>(y) * o.steps[plane];
}

// 16-bit pixels, least significant byte first: 5-6-5 or 5-5-5 bits of red, green, blue.
void mixPacked16(std::uint8_t* at, const Colour& c, std::uint32_t opacity, bool green6) {
  std::uint32_t v = at[0] | std::uint32_t{at[1]} << 8;
  const int gBits = green6 ? 6 : 5;
  const int rShift = 5 + gBits;
  auto expand = [](std::uint32_t x, int bits) {
    return static_cast<std::uint8_t>((x << (8 - bits)) | (x >> (2 * bits - 8)));
  };
  std::uint8_t r = expand((v >> rShift) & 31u, 5);
  std::uint8_t g = expand((v >> 5) & ((1u << gBits) - 1), gBits);
  std::uint8_t b = expand(v & 31u, 5);
  mix(r, c.r, opacity);
  mix(g, c.g, opacity);
  mix(b, c.b, opacity);
  v = static_cast<std::uint32_t>(r >> 3) << rShift |
      static_cast<std::uint32_t>(g >> (8 - gBits)) << 5 | static_cast<std::uint32_t>(b >> 3);
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

enum class Layout { planar420, interleaved, packed16, packed422 };

// How a fourcc lays its pixels out, worked out once for a rectangle rather than at each pixel.
struct PixelFormat {
  Layout layout = Layout::planar420;
  int bytes = 0;        // interleaved: bytes a pixel
  bool yuv = false;     // interleaved: Cr, Cb, Y rather than blue, green, red
  bool green6 = false;  // packed16: 5-6-5 rather than 5-5-5
  // packed422: byte offsets of both lumas and both chromas in a two-pixel group.
  int luma0 = 0, luma1 = 0, cb = 0, cr = 0;
};

std::optional<PixelFormat> formatOf(std::uint32_t fourcc) {
  switch (fourcc) {
    case MPEG_IN_FOURCC_I420:
    case MPEG_IN_FOURCC_YV12:
      return PixelFormat{};
    case MPEG_IN_FOURCC_VUYA:
      return PixelFormat{.layout = Layout::interleaved, .bytes = 4, .yuv = true};
    case MPEG_IN_FOURCC_BGRA:
    case MPEG_IN_FOURCC_BGR4:
    case MPEG_IN_FOURCC_R32C:
      return PixelFormat{.layout = Layout::interleaved, .bytes = 4};
    case MPEG_IN_FOURCC_BGR3:
      return PixelFormat{.layout = Layout::interleaved, .bytes = 3};
    case MPEG_IN_FOURCC_R565:
    case MPEG_IN_FOURCC_R555:
      return PixelFormat{.layout = Layout::packed16, .green6 = fourcc == MPEG_IN_FOURCC_R565};
    case MPEG_IN_FOURCC_YUY2:
    case MPEG_IN_FOURCC_YUYV:
    case MPEG_IN_FOURCC_YuYv:
      return PixelFormat{.layout = Layout::packed422, .luma0 = 0, .luma1 = 2, .cb = 1, .cr = 3};
    case MPEG_IN_FOURCC_UYVY:
      return PixelFormat{.layout = Layout::packed422, .luma0 = 1, .luma1 = 3, .cb = 0, .cr = 2};
    default:
      return std::nullopt;
  }
}

// The part [from, to) of a run of `length` starting at `offset` that lies in [0, extent).
struct Run {
  int from;
  int to;
};

Run inside(int offset, int length, int extent) {
  const std::int64_t from = std::max<std::int64_t>(0, -std::int64_t{offset});
  const std::int64_t to = std::min<std::int64_t>(length, std::int64_t{extent} - offset);
  return {static_cast<int>(from), static_cast<int>(std::max(from, to))};
}

// Calls blend(line, x, y, n) for each pixel of the rectangle that lies in the picture and
// whose colour number n is not transparent, `line` being row y of the first plane. The
// clipping and the row are worked out once a row, not at each pixel, and what the loop reads
// is held in locals, which the picture's bytes written through `line` cannot alias.
template <typename Blend>
void eachShownPixel(const decoder_overlay& o, const SubpictureRect& rect,
                    const std::uint8_t (&opacity)[4], Blend blend) {
  const Run rows = inside(rect.y, rect.height, static_cast<int>(o.height));
  const Run columns = inside(rect.x, rect.width, static_cast<int>(o.width));
  const int left = rect.x;
  const int top = rect.y;
  const auto width = static_cast<std::size_t>(rect.width);
  const std::uint8_t* pixels = rect.pixels.data();
  for (int j = rows.from; j < rows.to; ++j) {
    const int y = top + j;
    const std::uint8_t* numbers = pixels + static_cast<std::size_t>(j) * width;
    std::uint8_t* line = row(o, 0, y);
    for (int i = columns.from; i < columns.to; ++i) {
      const std::uint8_t n = numbers[i] & 3u;
      if (opacity[n] != 0) blend(line, left + i, y, n);
    }
  }
}

}  // namespace subpicture_blend_detail

using namespace subpicture_blend_detail;

bool blend_subpicture(const decoder_overlay& o, const SubpictureRect& rect,
                      const std::uint8_t palette[64]) {
  const std::optional<PixelFormat> format = formatOf(o.fourcc);
  if (!format) return false;
  const PixelFormat f = *format;
  if (!o.planes[0] || (f.layout == Layout::planar420 && (!o.planes[1] || !o.planes[2])))
    return true;
  // Local copies, which the picture's bytes cannot alias.
  Colour colours[4];
  std::uint8_t opacity[4];
  for (int i = 0; i < 4; ++i) {
    colours[i] = colourOf(palette, rect.colour[i]);
    opacity[i] = rect.opacity[i];
  }
  switch (f.layout) {
    case Layout::planar420:
      eachShownPixel(o, rect, opacity, [&](std::uint8_t* line, int x, int y, std::uint8_t n) {
        const Colour& c = colours[n];
        mix(line[x], c.y, opacity[n]);
        if ((x & 1) == 0 && (y & 1) == 0) {
          mix(row(o, 1, y / 2)[x / 2], c.cb, opacity[n]);
          mix(row(o, 2, y / 2)[x / 2], c.cr, opacity[n]);
        }
      });
      break;
    case Layout::interleaved: {
      // Each colour's three bytes in the order the picture stores them.
      std::uint8_t stored[4][3];
      for (int i = 0; i < 4; ++i) {
        const Colour& c = colours[i];
        stored[i][0] = f.yuv ? c.cr : c.b;
        stored[i][1] = f.yuv ? c.cb : c.g;
        stored[i][2] = f.yuv ? c.y : c.r;
      }
      eachShownPixel(o, rect, opacity, [&](std::uint8_t* line, int x, int, std::uint8_t n) {
        std::uint8_t* at = line + f.bytes * x;
        for (int k = 0; k < 3; ++k) mix(at[k], stored[n][k], opacity[n]);
      });
      break;
    }
    case Layout::packed16:
      eachShownPixel(o, rect, opacity, [&](std::uint8_t* line, int x, int, std::uint8_t n) {
        mixPacked16(line + 2 * x, colours[n], opacity[n], f.green6);
      });
      break;
    case Layout::packed422:
      eachShownPixel(o, rect, opacity, [&](std::uint8_t* line, int x, int, std::uint8_t n) {
        const Colour& c = colours[n];
        std::uint8_t* group = line + 4 * (x / 2);
        mix(group[(x & 1) ? f.luma1 : f.luma0], c.y, opacity[n]);
        if ((x & 1) == 0) {
          mix(group[f.cb], c.cb, opacity[n]);
          mix(group[f.cr], c.cr, opacity[n]);
        }
      });
      break;
  }
  return true;
}

}  // namespace quillion::lorrimer
