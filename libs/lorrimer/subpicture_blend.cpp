// SPDX-License-Identifier: GPL-2.0-or-later
#include "subpicture_blend.h"

#include <algorithm>
#include <cstddef>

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

// Byte offsets of luma and both chromas in a two-pixel packed 4:2:2 group.
struct Packed422 {
  int luma0, luma1, cb, cr;
};

bool packed422(std::uint32_t fourcc, Packed422& out) {
  switch (fourcc) {
    case MPEG_IN_FOURCC_YUY2:
    case MPEG_IN_FOURCC_YUYV:
    case MPEG_IN_FOURCC_YuYv:
      out = {0, 2, 1, 3};
      return true;
    case MPEG_IN_FOURCC_UYVY:
      out = {1, 3, 0, 2};
      return true;
    default:
      return false;
  }
}

bool known(std::uint32_t fourcc) {
  Packed422 ignored{};
  switch (fourcc) {
    case MPEG_IN_FOURCC_I420:
    case MPEG_IN_FOURCC_YV12:
    case MPEG_IN_FOURCC_VUYA:
    case MPEG_IN_FOURCC_BGRA:
    case MPEG_IN_FOURCC_BGR4:
    case MPEG_IN_FOURCC_R32C:
    case MPEG_IN_FOURCC_BGR3:
    case MPEG_IN_FOURCC_R565:
    case MPEG_IN_FOURCC_R555:
      return true;
    default:
      return packed422(fourcc, ignored);
  }
}

void blendPixel(const decoder_overlay& o, int x, int y, const Colour& c, std::uint32_t a) {
  Packed422 p422{};
  switch (o.fourcc) {
    case MPEG_IN_FOURCC_I420:
    case MPEG_IN_FOURCC_YV12:
      mix(row(o, 0, y)[x], c.y, a);
      if ((x & 1) == 0 && (y & 1) == 0) {
        mix(row(o, 1, y / 2)[x / 2], c.cb, a);
        mix(row(o, 2, y / 2)[x / 2], c.cr, a);
      }
      return;
    case MPEG_IN_FOURCC_VUYA: {
      std::uint8_t* at = row(o, 0, y) + 4 * x;
      mix(at[0], c.cr, a);
      mix(at[1], c.cb, a);
      mix(at[2], c.y, a);
      return;
    }
    case MPEG_IN_FOURCC_BGRA:
    case MPEG_IN_FOURCC_BGR4:
    case MPEG_IN_FOURCC_R32C:
    case MPEG_IN_FOURCC_BGR3: {
      std::uint8_t* at = row(o, 0, y) + (o.fourcc == MPEG_IN_FOURCC_BGR3 ? 3 : 4) * x;
      mix(at[0], c.b, a);
      mix(at[1], c.g, a);
      mix(at[2], c.r, a);
      return;
    }
    case MPEG_IN_FOURCC_R565:
    case MPEG_IN_FOURCC_R555:
      mixPacked16(row(o, 0, y) + 2 * x, c, a, o.fourcc == MPEG_IN_FOURCC_R565);
      return;
    default:
      if (!packed422(o.fourcc, p422)) return;
      {
        std::uint8_t* group = row(o, 0, y) + 4 * (x / 2);
        mix(group[(x & 1) ? p422.luma1 : p422.luma0], c.y, a);
        if ((x & 1) == 0) {
          mix(group[p422.cb], c.cb, a);
          mix(group[p422.cr], c.cr, a);
        }
      }
      return;
  }
}

}  // namespace subpicture_blend_detail

using namespace subpicture_blend_detail;

bool blend_subpicture(const decoder_overlay& o, const SubpictureRect& rect,
                      const std::uint8_t palette[64]) {
  if (!known(o.fourcc)) return false;
  const bool planar = o.fourcc == MPEG_IN_FOURCC_I420 || o.fourcc == MPEG_IN_FOURCC_YV12;
  if (!o.planes[0] || (planar && (!o.planes[1] || !o.planes[2]))) return true;
  Colour colours[4];
  for (int i = 0; i < 4; ++i) colours[i] = colourOf(palette, rect.colour[i]);
  const int width = static_cast<int>(o.width);
  const int height = static_cast<int>(o.height);
  for (int j = 0; j < rect.height; ++j) {
    const int y = rect.y + j;
    if (y < 0 || y >= height) continue;
    for (int i = 0; i < rect.width; ++i) {
      const int x = rect.x + i;
      if (x < 0 || x >= width) continue;
      const std::uint8_t n = rect.pixels[static_cast<std::size_t>(j) * rect.width + i] & 3u;
      if (rect.opacity[n] == 0) continue;
      blendPixel(o, x, y, colours[n], rect.opacity[n]);
    }
  }
  return true;
}

}  // namespace quillion::lorrimer
