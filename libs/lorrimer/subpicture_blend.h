// SPDX-License-Identifier: GPL-2.0-or-later
// Blending a decoded DVD subpicture onto a picture: each pixel of the subpicture names one of
// its four colours, each colour an entry of the 16-colour palette (Y, Cr, Cb) and a contrast
// (opacity) of its own. Packed RGB pictures take the palette's colours converted by the
// ITU-R BT.601 studio-range equations; YUV pictures take them as they are, chroma once for
// each 2 x 2 (planar) or 2 x 1 (packed 4:2:2) block, at its top-left pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder_plugin.h"

namespace quillion::lorrimer {

struct SubpictureRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width x height colour numbers 0 to 3
  std::uint8_t colour[4] = {};       // palette entry of each colour number
  std::uint8_t opacity[4] = {};      // 0 transparent to 255 opaque
};

// Blends the rectangle onto the picture the descriptor names, clipped to its size; false for
// a fourcc it does not know (the picture is then left as it was).
bool blend_subpicture(const decoder_overlay& picture, const SubpictureRect& rect,
                      const std::uint8_t palette[64]);

}  // namespace quillion::lorrimer
