// SPDX-License-Identifier: GPL-2.0-or-later
// The application's still maker and the menu services of quillion/VCD.h: a page drawn with
// cairo and pango, encoded through the MPEG libraries.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "DPMs/vcd/mpeg_glue.h"
#include "DPMs/vcd/mpeg_still.h"
#include "DPMs/vcd/vcd_menu_page.h"
#include "DPMs/vcd/vcd_menu_still.h"
#include "jentle.h"
#include "quillion/VCD.h"
#include "quillion/status.h"

using namespace quillion::vcd;

namespace {

// This ties the public page size to the one drawMenuPage uses, so the two cannot drift apart.
static_assert(kVCD_MenuPageWidth == kMenuPageWidth && kVCD_MenuPageHeight == kMenuPageHeight);

// Every page shows for one second, PAL: the player holds the last picture anyway.
constexpr double kStillSeconds = 1.0;
constexpr int kVideoCDStill = 1, kSuperVideoCDStill = 2;

constexpr const char* kNoEncoder =
    "The Video CD menu needs the Jentle video encoder, which is not installed; switch the menu "
    "off to make the disc without it";

bool drawAndEncode(const MenuPage& page, const std::string& path, const std::string& background,
                   std::string& problem) {
  if (!VCD_StillEncoderPresent()) {
    problem = kNoEncoder;
    return false;
  }
  MenuPicture picture;
  if (!drawMenuPage(page, background, picture, problem)) return false;
  // The encoder takes one packed 32-bit word per pixel. Rows must therefore carry no padding
  // beyond width * 4 bytes, and the byte count must match the rows exactly.
  if (picture.stride != picture.width * 4 ||
      picture.pixels.size() != std::size_t(picture.stride) * std::size_t(picture.height)) {
    problem = "A menu page came out in an unexpected form";
    return false;
  }
  // The bytes are copied into 32-bit words so that the encoder gets word-aligned pixels. A plain
  // byte copy leaves the B, G, R, A order as drawn.
  std::vector<std::uint32_t> pixels(picture.pixels.size() / 4);
  std::memcpy(pixels.data(), picture.pixels.data(), picture.pixels.size());
  // The still type is 1 for a Video CD and 2 for a Super Video CD, and any nonzero result counts
  // as failure.
  if (MPEG_Encode_StillPicture(path.c_str(), pixels.data(), kStillSeconds,
                               page.videoCD ? kVideoCDStill : kSuperVideoCDStill, false,
                               picture.width, picture.height) != 0) {
    problem = "The video encoder could not make the menu still";
    return false;
  }
  return true;
}

// At most bytes - 1 characters are copied and a NUL always ends the text, so with 4 bytes "abcdef"
// becomes "abc". A null or zero-sized buffer is left alone.
void say(const std::string& text, char* out, std::size_t bytes) {
  if (!out || bytes == 0) return;
  const std::size_t n = std::min(text.size(), bytes - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The pixels go into a malloc'd block so that VCD_FreePicture can hand them back with free. When
// no memory is available, `to` is left untouched.
bool copyPicture(const std::uint8_t* from, int width, int height, int stride, VCD_Picture& to) {
  const std::size_t bytes = std::size_t(stride) * std::size_t(height);
  auto* pixels = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (!pixels) return false;
  std::memcpy(pixels, from, bytes);
  to = {width, height, stride, pixels};
  return true;
}

}  // namespace

bool VCD_StillEncoderPresent() {
  mpeg_v_settings probe{};
  return mpegOutVideoDefaults(&probe, 0, 1) != nullptr;
}

// The lambda keeps its own copy of the path, so the caller's string need not outlive the call.
// Whatever maker was installed before is dropped.
std::int16_t VCD_InstallStillMaker(const char* backgroundJpeg) {
  if (!backgroundJpeg || !*backgroundJpeg) return kErrBadArgument;
  (void)setStillMaker([background = std::string(backgroundJpeg)](
                          const MenuPage& page, const std::string& path, std::string& problem) {
    return drawAndEncode(page, path, background, problem);
  });
  return kNoErr;
}

void VCD_RemoveStillMaker() {
  (void)setStillMaker(StillMaker{});
}

std::int16_t VCD_DrawMenuPage(const char* volumeTitle, const VCD_MenuEntry* movies,
                              std::uint16_t count, std::uint16_t movie, bool red, bool videoCD,
                              const char* backgroundJpeg, VCD_Picture* picture, char* problem,
                              std::size_t problemBytes) {
  // The reason and the picture are cleared before any check. Every failure return therefore leaves
  // an empty picture, and the reason stays empty unless drawing itself failed.
  say("", problem, problemBytes);
  if (!picture) return kErrBadArgument;
  *picture = {};
  if (!movies || count == 0 || movie >= count || !backgroundJpeg) return kErrBadArgument;
  // Only durations and titles reach the drawing. strncpy copies at most 63 bytes, and the zeroed
  // title array keeps its last byte as the terminator.
  std::vector<MPEG_TrackInfo> tracks(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    tracks[i].duration = movies[i].seconds;
    if (movies[i].title)
      std::strncpy(tracks[i].title, movies[i].title, sizeof tracks[i].title - 1);
  }
  const MenuPage page{volumeTitle ? volumeTitle : "", tracks, movie,
                      red ? Highlight::Red : Highlight::Yellow, videoCD};
  MenuPicture drawn;
  std::string why;
  if (!drawMenuPage(page, backgroundJpeg, drawn, why)) {
    say(why, problem, problemBytes);
    return kErrPrepareFailed;
  }
  return copyPicture(drawn.pixels.data(), drawn.width, drawn.height, drawn.stride, *picture)
             ? kNoErr
             : kErrOutOfMemory;
}

// Resetting the picture means a second call only frees null.
void VCD_FreePicture(VCD_Picture* picture) {
  if (!picture) return;
  std::free(picture->pixels);
  *picture = {};
}

std::int16_t VCD_DecodeThumbnail(const char* moviePath, VCD_Picture* picture) {
  if (!picture) return kErrBadArgument;
  *picture = {};
  if (!moviePath) return kErrBadArgument;
  void* pixels = nullptr;
  int width = 0, height = 0, length = 0;
  const int result = MPEG_Decode_Thumbnail(moviePath, &pixels, &width, &height, &length);
  if (result == kThumbnailNoMemory) return kErrOutOfMemory;
  if (result != 0) return kErrFileAccess;
  // The row stride is derived from the decoder's byte length: 345600 bytes over 240 rows gives
  // 1440. A zero height or length gives a stride of 0.
  const int stride = height > 0 && length > 0 ? length / height : 0;
  *picture = {width, height, stride, static_cast<std::uint8_t*>(pixels)};
  return kNoErr;
}
