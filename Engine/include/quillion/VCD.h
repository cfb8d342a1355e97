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

// ---- playing a movie ----
// A movie is played from two readers of its file, each used on one thread: its pictures in
// display order and its sound from the sample at the first picture. Calls into the MPEG
// input library are made one at a time across the process, so the two may run on different
// threads, beside the thumbnail reader.

struct VCD_MoviePictures;
struct VCD_MovieSound;

// The movie's picture size, its frame rate (frames per second) and its frame count.
struct VCD_MovieFacts {
  int width;
  int height;
  double frameRate;
  std::int32_t frameCount;
};

// The sound's rate (sample frames per second) and channels; samples are 16-bit, interleaved.
struct VCD_SoundFacts {
  std::uint32_t sampleRate;
  std::uint32_t channels;
};

// kNoErr with the reader and its facts; kErrBadArgument for a null argument; kErrFileAccess
// when the movie cannot be opened or has no pictures.
[[nodiscard]] std::int16_t VCD_OpenMoviePictures(const char* moviePath,
                                                 VCD_MoviePictures** pictures,
                                                 VCD_MovieFacts* facts);
// The next picture (the first after opening), pixels as VCD_Picture's, rows top-down; they
// belong to the reader and stay valid until its next call. kNoErr, with null pixels once the
// movie has no picture left; kErrBadArgument for a null argument; kErrFileAccess when a
// picture cannot be decoded.
[[nodiscard]] std::int16_t VCD_NextMoviePicture(VCD_MoviePictures* pictures,
                                                VCD_Picture* picture);
void VCD_CloseMoviePictures(VCD_MoviePictures* pictures);  // null is ignored

// kNoErr with the reader and its facts; kErrBadArgument for a null argument; kErrFileAccess
// when the movie cannot be opened; kErrNoAudioStream when it has no sound the library decodes.
[[nodiscard]] std::int16_t VCD_OpenMovieSound(const char* moviePath, VCD_MovieSound** sound,
                                              VCD_SoundFacts* facts);
// Up to `frames` sample frames of the sound after those read before: the frames written, 0
// once the sound has ended, -1 for a bad argument or a decoding failure.
std::int32_t VCD_ReadMovieSound(VCD_MovieSound* sound, std::int16_t* samples,
                                std::int32_t frames);
void VCD_CloseMovieSound(VCD_MovieSound* sound);  // null is ignored
