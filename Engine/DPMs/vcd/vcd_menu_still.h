// SPDX-License-Identifier: GPL-2.0-or-later
// Where the menu stills of a Video CD come from. A page is drawn for one movie with its entry
// highlighted and encoded as a one-second MPEG still; both need the outside video encoder
// (Jentle). The engine holds one still maker for the process: the application installs its
// own when the encoder loaded, tests install theirs. Without one, a disc with a menu cannot
// be made, and the preparation says so.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "DPMs/vcd/vcd_control_files.h"

namespace quillion::vcd {

enum class Highlight : std::uint8_t { Yellow = 0, Red = 1 };

struct MenuPage {
  std::string_view volumeTitle;
  std::span<const MPEG_TrackInfo> movies;
  std::uint16_t movie = 0;  // the entry shown highlighted (0-based)
  Highlight highlight = Highlight::Yellow;
  bool videoCD = true;  // false: a Super Video CD still
};

// Writes the page's MPEG still to `path`; false with `problem` set when it cannot.
using StillMaker =
    std::function<bool(const MenuPage& page, const std::string& path, std::string& problem)>;

// Replaces the process's still maker (an empty one removes it); answers the one before.
StillMaker setStillMaker(StillMaker maker);
// Makes one still through the installed maker; without one, false and the reason.
[[nodiscard]] bool makeStill(const MenuPage& page, const std::string& path, std::string& problem);

}  // namespace quillion::vcd
