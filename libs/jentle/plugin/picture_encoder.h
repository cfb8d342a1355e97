// SPDX-License-Identifier: GPL-2.0-or-later
// One encoder instance: libavcodec's MPEG-1 or MPEG-2 video encoder set to intra pictures,
// libswscale to bring each caller picture to the coded size, and the output writer. Each
// coded picture is held until the next one (or Done) arrives, so that the last one can carry
// the sequence end.
#pragma once

#include <cstdint>
#include <vector>

#include "es_output.h"
#include "jentle_settings.h"
#include "services.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace quillion::jentle {

// A caller picture: up to three planes with their line bytes, in one of the fourccs.
struct SourcePicture {
  const std::uint8_t* planes[3] = {};
  int lineBytes[3] = {};
  int width = 0;
  int height = 0;
  std::uint32_t fourcc = 0;
};

class PictureEncoder {
 public:
  PictureEncoder(const mpeg_v_settings& settings, const mpeg::Services& services);
  ~PictureEncoder();
  PictureEncoder(const PictureEncoder&) = delete;
  PictureEncoder& operator=(const PictureEncoder&) = delete;

  // 0, or 2 with a message.
  std::int32_t init(bufstream* output);
  std::int32_t put(const SourcePicture& picture);
  std::int32_t done(bool abort);
  double maxBitRate() const;
  const mpeg_v_settings& settings() const { return settings_; }
  std::uint32_t picturesWritten() const { return out_.pictures(); }

 private:
  std::int32_t encode(AVFrame* frame);
  void release();

  mpeg_v_settings settings_;
  mpeg::Services services_;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  std::int64_t nextPts_ = 0;
  std::vector<std::uint8_t> held_;
  bool holding_ = false;
  bool started_ = false;
  EsOutput out_;
};

// The framework's instance as its exports see it.
struct SoftwareEncoder {
  SoftwareEncoder(const mpeg_v_settings& settings, const mpeg::Services& s)
      : services(s), encoder(settings, s) {}
  mpeg::Services services;
  PictureEncoder encoder;
};

}  // namespace quillion::jentle
