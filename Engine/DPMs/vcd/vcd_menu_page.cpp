// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/vcd/vcd_menu_page.h"

#include <cairo.h>
#include <jpeglib.h>
#include <pango/pangocairo.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quillion::vcd {
namespace {

// Page geometry, with y counted up from the page's bottom edge as the layout was drawn; the
// surface counts down from the top, so every baseline goes to height - y.
constexpr double kEntryRoom = (576.0 - 212.0) / 6.0;
// The six rooms of 364 / 6, about 60.67 pixels each, hold three entries of two lines: the lowest
// entry's time baseline is kEntryBase, its title one room higher, and each entry above sits two
// rooms higher again.
constexpr double kEntryBase = 106.0;
constexpr double kTextLeft = 120.0;
constexpr double kTitleLeft = 60.0, kTitleBase = 486.0, kTitleSize = 50.0;
constexpr double kFooterLeft = 352.0, kFooterBase = 5.0, kFooterSize = 16.0;
constexpr double kArrowBase = 60.0, kArrowSize = 50.0, kBackLeft = 60.0, kNextLeft = 594.0;
// drawMenuPage shows the group of three that holds the highlighted movie, so movie 4 is drawn on
// the page of movies 3, 4 and 5.
constexpr int kMoviesPerPage = 3;
constexpr const char* kNamedFont = "Times";  // the page's own texts: Times, bold
constexpr const char* kFooter = "Powered by Quillion";

struct Rgb {
  double r, g, b;
};
constexpr Rgb kWhite{1, 1, 1}, kYellow{1, 1, 0}, kRed{1, 0, 0};

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct LayoutFree {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
struct FontFree {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// The manager must stay the first member, because jpegFailed casts the library's error pointer
// back to the whole struct to reach the jump buffer and the message.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// This replaces libjpeg's default error exit, which would end the process. It stores the library's
// message and then jumps back to the setjmp in readJpeg.
void jpegFailed(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// The JPEG file as an opaque ARGB32 surface; null with the reason when it cannot be read.
Surface readJpeg(const std::string& path, std::string& problem) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    problem = "The menu background " + path + " cannot be opened";
    return nullptr;
  }
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFailed;
  Surface surface;
  // Any library error raised after this point returns here, and the decompressor and the file are
  // released before the reason is reported.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    problem = "The menu background " + path + " is no readable JPEG picture: " + error.message;
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  (void)jpeg_read_header(&info, TRUE);
  // Asking for RGB output makes each decoded row three samples a pixel, which is the layout the
  // row buffer and the packing loop below assume.
  info.out_color_space = JCS_RGB;
  (void)jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // Cairo needs a flush before its pixel memory is written directly, and mark_dirty afterwards so
  // that it drops any cached copy.
  cairo_surface_flush(surface.get());
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    const auto y = static_cast<int>(info.output_scanline);
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    // Each pixel becomes 0xFFRRGGBB, with opaque alpha on top and then red, green and blue: the
    // samples 10, 20, 30 give 0xFF0A141E.
    for (int x = 0; x < width; ++x)
      out[x] = 0xFF000000u | std::uint32_t{row[3 * x]} << 16 | std::uint32_t{row[3 * x + 1]} << 8 |
               row[3 * x + 2];
  }
  cairo_surface_mark_dirty(surface.get());
  (void)jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return surface;
}

// One line of text with its baseline at (x, y from the bottom), bold, at `size` pixels.
void drawText(cairo_t* cr, const std::string& text, const char* family, double x, double y,
              double size, Rgb colour) {
  if (text.empty()) return;
  std::unique_ptr<PangoLayout, LayoutFree> layout(pango_cairo_create_layout(cr));
  std::unique_ptr<PangoFontDescription, FontFree> font(pango_font_description_new());
  pango_font_description_set_family(font.get(), family);
  pango_font_description_set_weight(font.get(), PANGO_WEIGHT_BOLD);
  pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  // Pango places a layout by its top-left corner, so moving up by the baseline's distance from the
  // top puts the baseline at height - y. The footer's y of 5, for example, lands at row 571 of the
  // 576-row page.
  const double baseline = pango_layout_get_baseline(layout.get()) / double{PANGO_SCALE};
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_move_to(cr, x, kMenuPageHeight - y - baseline);
  pango_cairo_show_layout(cr, layout.get());
}

}  // namespace

// The 0-based index is shown 1-based and padded to two places, so movie 0 titled "Holiday" reads "
// 1.  Holiday". A null title gives the number alone, and snprintf cuts a line longer than 95
// bytes.
std::string menuTitleLine(std::uint16_t movie, const char* title) {
  char line[96];
  std::snprintf(line, sizeof line, "%2d.  %s", movie + 1, title ? title : "");
  return line;
}

// Negative, zero, out-of-range and NaN durations all count as 0 and show as 00:00; NaN falls in
// because every comparison with it is false. Fractions are dropped, so 125.7 seconds shows as
// 02:05 after the six blanks.
std::string menuTimeLine(double seconds) {
  const auto whole = seconds > 0 && seconds < 4294967295.0 ? static_cast<std::uint32_t>(seconds) : 0u;
  char time[16];
  std::snprintf(time, sizeof time, "%02u:%02u", whole / 60, whole % 60);
  return "      " + std::string(time).substr(0, 5);
}

bool drawMenuPage(const MenuPage& page, const std::string& backgroundJpeg, MenuPicture& picture,
                  std::string& problem) {
  const Surface background = readJpeg(backgroundJpeg, problem);
  if (!background) return false;
  const Surface surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kMenuPageWidth, kMenuPageHeight));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    problem = "No memory for a menu page";
    return false;
  }
  {
    const std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
    cairo_t* c = cr.get();
    cairo_save(c);
    // The background is stretched to fill the page whatever its size, so a 1408 x 1152 picture is
    // scaled by 0.5 both ways. The save and restore keep this scale off the text drawn afterwards.
    cairo_scale(c, double{kMenuPageWidth} / cairo_image_surface_get_width(background.get()),
                double{kMenuPageHeight} / cairo_image_surface_get_height(background.get()));
    cairo_set_source_surface(c, background.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_BEST);
    cairo_paint(c);
    cairo_restore(c);

    const auto n = static_cast<std::uint32_t>(page.movies.size());
    const std::uint32_t first = page.movie / kMoviesPerPage * kMoviesPerPage;
    for (std::uint32_t j = first; j < first + kMoviesPerPage && j < n; ++j) {
      // The entry's slot on the page sets its height. Slot 0 gets an e of two rooms (about 121.3)
      // and slot 2 gets 0, so the third movie's title baseline is 166 and its time line is 106
      // pixels above the bottom.
      const double e = (2 - static_cast<int>(j % kMoviesPerPage)) * kEntryRoom;
      const Rgb colour = j != page.movie                  ? kWhite
                         : page.highlight == Highlight::Red ? kRed
                                                            : kYellow;
      // The title goes through the Unicode path, whose size and place are whole numbers.
      drawText(c, menuTitleLine(static_cast<std::uint16_t>(j), page.movies[j].title), "Times",
               kTextLeft, static_cast<int>(2 * e + kEntryBase + kEntryRoom),
               static_cast<int>(kEntryRoom - 20), colour);
      drawText(c, menuTimeLine(page.movies[j].duration), kNamedFont, kTextLeft,
               2 * e + kEntryBase, kEntryRoom - 20, colour);
    }
    drawText(c, std::string(page.volumeTitle), "Times", kTitleLeft, kTitleBase, kTitleSize, kWhite);
    drawText(c, kFooter, kNamedFont, kFooterLeft, kFooterBase, kFooterSize, kWhite);
    // Every page after the first gets a back arrow. A next arrow appears only when movies remain
    // after this page's three, so with six movies the page starting at movie 3 has none.
    if (page.movie >= kMoviesPerPage)
      drawText(c, "<", kNamedFont, kBackLeft, kArrowBase, kArrowSize, kYellow);
    if (first + kMoviesPerPage < n)
      drawText(c, ">", kNamedFont, kNextLeft, kArrowBase, kArrowSize, kYellow);
    // Cairo keeps the first error on the context and ignores later drawing, so this one check
    // after all drawing catches a failure anywhere above.
    if (cairo_status(c) != CAIRO_STATUS_SUCCESS) {
      problem = std::string("A menu page cannot be drawn: ") +
                cairo_status_to_string(cairo_status(c));
      return false;
    }
  }
  // The context is already destroyed here, and the flush makes sure all drawing has reached the
  // pixel memory before it is copied.
  cairo_surface_flush(surface.get());
  picture.width = kMenuPageWidth;
  picture.height = kMenuPageHeight;
  picture.stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  // The copy keeps cairo's row stride, which the caller must use to step from one row to the next.
  picture.pixels.assign(data, data + static_cast<std::size_t>(picture.stride) * kMenuPageHeight);
  // Cairo keeps a 32-bit pixel in host order, A R G B from the top bit: on a little-endian
  // host its bytes already lie as B, G, R, A. A big-endian host turns each pixel round.
  if constexpr (std::endian::native == std::endian::big) {
    // Reversing each 4-byte pixel in place gives the same B, G, R, A byte order that a
    // little-endian host already has.
    for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
      std::swap(picture.pixels[i], picture.pixels[i + 3]);
      std::swap(picture.pixels[i + 1], picture.pixels[i + 2]);
    }
  }
  return true;
}

}  // namespace quillion::vcd
