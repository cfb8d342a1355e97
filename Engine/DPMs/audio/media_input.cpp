// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/audio/media_input.h"

#include <array>
#include <string_view>

#include "DPMs/audio/ffmpeg_library.h"

namespace quillion {
namespace {

using ffmpeg::ff;

// Demuxers whose input names other inputs to open.
constexpr std::array<std::string_view, 6> kIndirectFormats = {"hls",  "applehttp", "concat",
                                                              "dash", "tee",       "mpegdash"};

bool indirect(const char* names) {
  std::string_view list(names != nullptr ? names : "");
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    for (const std::string_view f : kIndirectFormats) {
      if (name == f) return true;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Any path is a local file, even one that reads like an address.
std::string urlOf(const std::string& path) {
  return "file:" + path;
}

// The format `input` holds, found from its first bytes; AVERROR_INVALIDDATA for one that is
// refused. The format is decided before the demuxer may read its header, since a list's
// demuxer opens what the list names while reading it.
int probe(const std::string& url, AVIOContext* input, const AVInputFormat** found) {
  const int r = ff().av_probe_input_buffer2(input, found, url.c_str(), nullptr, 0, 0);
  if (r < 0) return r;
  return *found == nullptr || indirect((*found)->name) ? AVERROR_INVALIDDATA : 0;
}

// Opens the demuxer on `url` in the format found, reading through `format`'s own input when
// it was given one.
int openWith(const std::string& url, const AVInputFormat* found, AVFormatContext** format) {
  AVDictionary* options = nullptr;
  ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int r = ff().avformat_open_input(format, url.c_str(), found, &options);
  ff().av_dict_free(&options);
  return r;
}

}  // namespace

int openMediaInput(const std::string& path, AVFormatContext** format) {
  const std::string url = urlOf(path);
  AVDictionary* options = nullptr;
  ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVIOContext* input = nullptr;
  int r = ff().avio_open2(&input, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
  ff().av_dict_free(&options);
  if (r < 0) return r;
  const AVInputFormat* found = nullptr;
  r = probe(url, input, &found);
  ff().avio_closep(&input);
  if (r < 0) return r;
  return openWith(url, found, format);
}

int openMediaInput(const std::string& path, AVIOContext* input, AVFormatContext** format) {
  const std::string url = urlOf(path);
  const AVInputFormat* found = nullptr;
  if (const int r = probe(url, input, &found); r < 0) return r;
  *format = ff().avformat_alloc_context();
  if (*format == nullptr) return AVERROR(ENOMEM);
  (*format)->pb = input;
  return openWith(url, found, format);
}

}  // namespace quillion
