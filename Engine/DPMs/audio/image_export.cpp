// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/audio/image_export.h"

#include <unistd.h>

#include <cstdio>

#include "DPMs/audio/ffmpeg_library.h"
#include "DPMs/audio/media_input.h"

namespace quillion {
namespace {

using ffmpeg::ff;

// Owns every FFmpeg object of one export, so each early return below releases whatever had been
// allocated up to that point.
struct PictureCodecs {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVCodecContext* encoder = nullptr;
  SwsContext* scale = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* bgr = nullptr;

  // Calls through ff() unconditionally, so an instance may only exist after library() answered
  // non-null, as exportPictureAsBmp checks first.
  ~PictureCodecs() {
    ff().sws_freeContext(scale);
    ff().av_frame_free(&bgr);
    ff().av_frame_free(&picture);
    ff().av_packet_free(&packet);
    ff().avcodec_free_context(&encoder);
    ff().avcodec_free_context(&decoder);
    ff().avformat_close_input(&format);
  }
};

// The first decoded picture of the source, in c.picture.
EngineStatus decodeFirstPicture(const std::string& source, PictureCodecs& c) {
  // Checked here as well, so an unreadable file gives kErrFileAccess rather than an open failure
  // reported as kErrNotSupported.
  if (::access(source.c_str(), R_OK) != 0) return kErrFileAccess;
  if (openMediaInput(source, &c.format) < 0) return kErrNotSupported;
  if (ff().avformat_find_stream_info(c.format, nullptr) < 0) return kErrNotSupported;
  // The best video stream; an audio-only file ends here with kErrNotSupported.
  const int stream = ff().av_find_best_stream(c.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return kErrNotSupported;
  const AVCodec* codec = ff().avcodec_find_decoder(c.format->streams[stream]->codecpar->codec_id);
  if (codec == nullptr) return kErrNotSupported;
  c.decoder = ff().avcodec_alloc_context3(codec);
  c.packet = ff().av_packet_alloc();
  c.picture = ff().av_frame_alloc();
  if (c.decoder == nullptr || c.packet == nullptr || c.picture == nullptr) return kErrOutOfMemory;
  if (ff().avcodec_parameters_to_context(c.decoder, c.format->streams[stream]->codecpar) < 0 ||
      ff().avcodec_open2(c.decoder, codec, nullptr) < 0) {
    return kErrNotSupported;
  }
  // Asks for a frame first and reads a packet only on EAGAIN; at end of input a null packet drains
  // the decoder, and once drained any answer but a frame is kErrNotSupported.
  bool inputDone = false;
  for (;;) {
    const int r = ff().avcodec_receive_frame(c.decoder, c.picture);
    if (r == 0) return kNoErr;
    if (r != AVERROR(EAGAIN) || inputDone) return kErrNotSupported;
    if (ff().av_read_frame(c.format, c.packet) < 0) {
      ff().avcodec_send_packet(c.decoder, nullptr);
      inputDone = true;
      continue;
    }
    // Packets of other streams are dropped; every packet read is unreferenced so the one AVPacket
    // can be reused.
    if (c.packet->stream_index == stream) ff().avcodec_send_packet(c.decoder, c.packet);
    ff().av_packet_unref(c.packet);
  }
}

}  // namespace

EngineStatus exportPictureAsBmp(const std::string& source, const std::string& output) {
  if (::access(source.c_str(), R_OK) != 0) return kErrFileAccess;
  // Loads the demuxing and picture libraries too before any ff() call and before PictureCodecs,
  // whose destructor calls ff().
  if (ffmpeg::library() == nullptr) return kErrNotSupported;
  PictureCodecs c;
  if (const EngineStatus s = decodeFirstPicture(source, c); s != kNoErr) return s;
  const int w = c.picture->width;
  const int h = c.picture->height;
  if (w <= 0 || h <= 0) return kErrNotSupported;
  const AVCodec* bmp = ff().avcodec_find_encoder(AV_CODEC_ID_BMP);
  if (bmp == nullptr) return kErrNotSupported;
  c.encoder = ff().avcodec_alloc_context3(bmp);
  c.bgr = ff().av_frame_alloc();
  if (c.encoder == nullptr || c.bgr == nullptr) return kErrOutOfMemory;
  c.encoder->width = w;
  c.encoder->height = h;
  c.encoder->pix_fmt = AV_PIX_FMT_BGR24;
  c.encoder->time_base = AVRational{1, 1};
  if (ff().avcodec_open2(c.encoder, bmp, nullptr) < 0) return kErrNotSupported;
  c.bgr->width = w;
  c.bgr->height = h;
  c.bgr->format = AV_PIX_FMT_BGR24;
  // Align 0 leaves the buffer alignment to FFmpeg.
  if (ff().av_frame_get_buffer(c.bgr, 0) < 0) return kErrOutOfMemory;
  // Same size in and out, so the context only converts the decoded pixel format to the BGR24 the
  // encoder was opened with.
  c.scale = ff().sws_getContext(w, h, static_cast<AVPixelFormat>(c.picture->format), w, h,
                                AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (c.scale == nullptr) return kErrNotSupported;
  ff().sws_scale(c.scale, c.picture->data, c.picture->linesize, 0, h, c.bgr->data, c.bgr->linesize);
  // One frame sent and one packet received; any other answer, EAGAIN included, is
  // kErrNotSupported. The packet reused was unreferenced in the decoding loop.
  if (ff().avcodec_send_frame(c.encoder, c.bgr) < 0 ||
      ff().avcodec_receive_packet(c.encoder, c.packet) < 0) {
    return kErrNotSupported;
  }
  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) return kErrFileAccess;
  // A short write or a failing close both answer kErrFileAccess; the partly written file is left
  // in place.
  const bool written = std::fwrite(c.packet->data, 1, static_cast<std::size_t>(c.packet->size),
                                   out) == static_cast<std::size_t>(c.packet->size);
  const bool closed = std::fclose(out) == 0;
  ff().av_packet_unref(c.packet);
  return written && closed ? EngineStatus{kNoErr} : EngineStatus{kErrFileAccess};
}

}  // namespace quillion
