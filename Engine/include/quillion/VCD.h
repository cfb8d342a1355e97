// SPDX-License-Identifier: GPL-2.0-or-later
// Video CD menus for the interface: installing the still maker the engine uses for the menu
// pages of a disc, drawing a page for a preview, and a movie's thumbnail. Provided by the
// library quillion_vcd_stills (it needs cairo, pango, libjpeg and the MPEG libraries); a
// program that makes no menu discs need not link it.
#pragma once

#include <cstddef>
#include <cstdint>

// Width and height of a menu page; the still maker encodes the page at this size.
inline constexpr int kVCD_MenuPageWidth = 704;
inline constexpr int kVCD_MenuPageHeight = 576;

// Whether the video encoder the menu stills need can be reached (Jentle with a loaded
// encoder). Without it a disc with a menu cannot be made; one without a menu can.
[[nodiscard]] bool VCD_StillEncoderPresent();

// From now on every menu page of a Video CD or Super Video CD is drawn over the JPEG picture
// `backgroundJpeg` (the data directory's "vcd_bkg.jpg", as the caller resolved it) and
// encoded as a one-second still. kNoErr; kErrBadArgument for a null or empty path. The
// path is checked when a page is drawn: a background that cannot be read fails that disc's
// preparation with a message.
[[nodiscard]] std::int16_t VCD_InstallStillMaker(const char* backgroundJpeg);
// Takes the still maker away: discs with a menu then fail their preparation with a message.
void VCD_RemoveStillMaker();

// One movie on a menu page.
struct VCD_MenuEntry {
  const char* title;  // shown as "n.  title"
  double seconds;     // shown as mm:ss
};

// A drawn page: width x height pixels, 32 bits each, bytes B, G, R, A (alpha premultiplied),
// rows top-down of `stride` bytes. Released with VCD_FreePicture.
struct VCD_Picture {
  int width;
  int height;
  int stride;
  std::uint8_t* pixels;
};

// Draws the page that shows `movie` (0-based, of `count`) highlighted: yellow when `red` is
// false, else red; the page holds that movie's group of three. kNoErr; kErrBadArgument for
// missing arguments or a movie beyond the list; kErrPrepareFailed when the background cannot
// be read or the page cannot be drawn, with the reason in `problem` (cut to its size).
[[nodiscard]] std::int16_t VCD_DrawMenuPage(const char* volumeTitle, const VCD_MenuEntry* movies,
                                            std::uint16_t count, std::uint16_t movie, bool red,
                                            bool videoCD, const char* backgroundJpeg,
                                            VCD_Picture* picture, char* problem,
                                            std::size_t problemBytes);
void VCD_FreePicture(VCD_Picture* picture);  // null, or a picture already freed, is ignored

// A movie's first picture that is not nearly black, as a VCD_Picture (free it with
// VCD_FreePicture), rows top-down. kNoErr, with null pixels (and the movie's size) when
// every frame is nearly black; kErrBadArgument for a null argument; kErrFileAccess when the
// movie cannot be opened or decoded; kErrOutOfMemory when there is no memory for the copy.
[[nodiscard]] std::int16_t VCD_DecodeThumbnail(const char* moviePath, VCD_Picture* picture);
