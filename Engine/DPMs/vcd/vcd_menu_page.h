// SPDX-License-Identifier: GPL-2.0-or-later
// The drawing of one Video CD menu page: a 704 x 576 picture of up to three movies with their
// titles and playing times over the background picture, the chosen movie's entry in the
// highlight colour, the disc's title, arrows to the neighbouring pages and the footer. The
// pixels lie as B, G, R, A bytes (32 bits each, alpha premultiplied), rows top-down: the
// still encoder's input. A library of its own (cairo, pango, libjpeg): only the still maker
// of the application, which needs the video encoder as well, links it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DPMs/vcd/vcd_menu_still.h"

namespace quillion::vcd {

inline constexpr int kMenuPageWidth = 704;
inline constexpr int kMenuPageHeight = 576;

struct MenuPicture {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes a row
  std::vector<std::uint8_t> pixels;
};

// False with the reason when the background cannot be read as a JPEG picture or the page
// cannot be drawn.
[[nodiscard]] bool drawMenuPage(const MenuPage& page, const std::string& backgroundJpeg,
                                MenuPicture& picture, std::string& problem);

// The texts of a page, as drawn: "%2d.  %s" for a title, six blanks and "mm:ss" for a time.
std::string menuTitleLine(std::uint16_t movie, const char* title);
std::string menuTimeLine(double seconds);

}  // namespace quillion::vcd
