// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp3enc/encode_sample.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "mp3enc/velmora_enc.h"
#include "wav_reader.h"

namespace quillion::mp3enc {
namespace {

constexpr int kFloatSamples = 8192;
constexpr int kOutputBytes = 8192;
constexpr int kAncBytes = 1024;

struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

struct HandleFree {
  void operator()(VelmoraEnc* h) const noexcept { TESK_VelmoraEnc_Free(h); }
};
using Handle = std::unique_ptr<VelmoraEnc, HandleFree>;

void tellProgress(bool progressCallback, EncodeProgress progress, void* context, long bytes) {
  if (progressCallback && progress) progress(static_cast<int>(bytes), context);
}

// The callbacks the caller gave, with their context.
struct Hooks {
  EncodeProgress progress = nullptr;
  EncodeGoOn goOn = nullptr;
  void* context = nullptr;
  EncodeRead read = nullptr;
  bool stopAsked() const { return goOn && !goOn(context); }
  void tellRead(std::uint64_t offset, const void* data, std::size_t bytes) const {
    if (read && bytes > 0) read(offset, data, bytes, context);
  }
};

// A stream of its own on the open file `fd`, from its start; null when there is none.
File streamOf(int fd) {
  if (fd < 0) return File();
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return File();
  File file(::fdopen(own, "rb"));
  if (!file) {
    ::close(own);
    return File();
  }
  // The open file is shared with the caller's descriptor, its position too.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return File();
  return file;
}

// Reads the header of the input opened in `file` and positions it at the first sample; false
// on any header problem.
bool readHeader(File* file, WavInfo* info, const Hooks& hooks) {
  if (!*file) return false;
  std::vector<std::uint8_t> header(kWavHeaderWindow);
  const std::size_t got = std::fread(header.data(), 1, header.size(), file->get());
  hooks.tellRead(0, header.data(), got);
  if (parseWavHeader(header.data(), got, info) != WavStatus::Ok) return false;
  return std::fseek(file->get(), static_cast<long>(info->dataOffset), SEEK_SET) == 0;
}

int16_t fromLittleEndian(const std::uint8_t* p) {
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

// The encoding proper; the output file is open, the caller removes it unless it was done.
int encodeStream(std::FILE* in, const WavInfo& wav, std::FILE* out, std::int32_t bitrate,
                 std::int32_t ancBitrate, std::FILE* anc, int rateMode, int channelMode,
                 const Hooks& hooks, EncodeReport& sound) {
  VelmoraEnc* raw = nullptr;
  const int opened = TESK_VelmoraEnc_Open(&raw, wav.sampleRate, bitrate, wav.channels, rateMode, 0);
  Handle handle(raw);
  if (opened == kEncOk && TESK_VelmoraEnc_SetChannelMode(handle.get(), channelMode) != kEncOk) {
    std::fputs("error setting the Velmora encoder's channel mode\n", stderr);
    return kEncodeFailed;
  }
  if (opened != kEncOk) {
    std::fputs(opened == kEncUnsupported
                   ? "this Velmora library only supports mono and stereo encoding\n"
                   : "error opening Velmora encoder\n",
               stderr);
    return kEncodeFailed;
  }
  int next = 0;
  if ((anc && ancBitrate != 0 && TESK_VelmoraEnc_SetAncRate(handle.get(), ancBitrate) != kEncOk) ||
      TESK_VelmoraEnc_Init(handle.get(), &next) != kEncOk || next <= 0 || next > kFloatSamples) {
    // A block larger than the sample arrays is refused here rather than overrun them.
    std::fputs("error initializing Velmora encoder\n", stderr);
    return kEncodeFailed;
  }
  // The converter's blocks vary by a few samples around the first one: the arrays hold
  // the largest block any call may ask for, and a larger one is an error, not an overrun.
  const int bufferSize = kFloatSamples;
  (void)TESK_VelmoraEnc_GetInfo(handle.get());  // the facts are not needed here
  const int maxAnc = TESK_VelmoraEnc_GetMaxAncDataSize(handle.get());

  std::vector<std::uint8_t> raw16(static_cast<std::size_t>(bufferSize) * 2);
  std::vector<float> samples(kFloatSamples);
  std::vector<std::uint8_t> output(kOutputBytes);
  std::vector<std::uint8_t> ancBuffer(kAncBytes);
  int pending = 0, lastRead = 0, ancPending = 0, ancRead = 0;
  std::uint32_t consumed = 0;
  for (;;) {
    if (pending == 0) {
      // The one place a stop is heard: a block ahead of the next read at the most.
      if (hooks.stopAsked()) return kEncodeStopped;
      if (next > bufferSize || next < 0) {
        std::fputs("\nEncoding Error\n", stderr);
        return kEncodeFailed;
      }
      if (wav.dataLength < consumed + 2u * static_cast<std::uint32_t>(next))
        next = static_cast<int>((wav.dataLength - consumed) / 2);
      lastRead = static_cast<int>(std::fread(raw16.data(), 2, static_cast<std::size_t>(next), in));
      hooks.tellRead(std::uint64_t{wav.dataOffset} + consumed, raw16.data(),
                     2u * static_cast<std::size_t>(lastRead));
      tellProgress(true, hooks.progress, hooks.context, 2L * lastRead);
      for (int i = 0; i < lastRead; ++i)
        samples[static_cast<std::size_t>(i)] =
            static_cast<float>(fromLittleEndian(raw16.data() + 2 * i)) * (1.0f / 32768.0f);
      consumed += 2u * static_cast<std::uint32_t>(lastRead);
      sound.readFrames = consumed / 2u / static_cast<std::uint32_t>(wav.channels);
      pending = lastRead;
    }
    if (anc && ancPending == 0) {
      ancRead = static_cast<int>(
          std::fread(ancBuffer.data(), 1,
                     static_cast<std::size_t>(maxAnc < kAncBytes ? maxAnc : kAncBytes), anc));
      ancPending = ancRead;
    }
    if (ancBitrate != 0 && anc)
      (void)TESK_VelmoraEnc_FeedAncData(handle.get(), ancBuffer.data() + (ancRead - ancPending),
                                        &ancPending);
    int produced = 0;
    const int status =
        TESK_VelmoraEnc_EncodeFrame(handle.get(), samples.data() + (lastRead - pending), &pending,
                                    &next, kOutputBytes, output.data(), &produced);
    if (status != kEncOk) {
      std::fputs("\nEncoding Error\n", stderr);
      return kEncodeFailed;
    }
    if (produced == 0 && lastRead == 0) {
      std::fputs("\n", stderr);
      std::fputs("Encoding successful\n", stdout);
      return kEncodeSucceeded;
    }
    if (produced > 0 && std::fwrite(output.data(), 1, static_cast<std::size_t>(produced), out) !=
                            static_cast<std::size_t>(produced)) {
      std::fputs("\nEncoding Error\n", stderr);
      return kEncodeFailed;
    }
  }
}

}  // namespace

std::uint64_t encodedMp3Bytes(std::int32_t inputRate, int channels, std::uint64_t frames,
                              std::int32_t bitrate, int rateMode) {
  VelmoraEnc* raw = nullptr;
  const int opened = TESK_VelmoraEnc_Open(&raw, inputRate, bitrate, channels, rateMode, 0);
  Handle handle(raw);
  int next = 0;
  // The settings encodeStream refuses make no file.
  if (opened != kEncOk || TESK_VelmoraEnc_Init(handle.get(), &next) != kEncOk || next <= 0 ||
      next > kFloatSamples)
    return 0;
  return TESK_VelmoraEnc_StreamBytes(handle.get(), frames);
}

namespace {

// What the encoder reads of the input opened in `in`.
bool readOpenedWavInput(File in, WavInput* input) {
  WavInfo wav;
  if (!input || !readHeader(&in, &wav, {}) || wav.channels <= 0) return false;
  // The samples encodeStream reads: the data chunk's, as far as the file holds them.
  if (std::fseek(in.get(), 0, SEEK_END) != 0) return false;
  const long end = std::ftell(in.get());
  if (end < 0) return false;
  const std::uint64_t held = static_cast<std::uint64_t>(end) > wav.dataOffset
                                 ? static_cast<std::uint64_t>(end) - wav.dataOffset
                                 : 0;
  const std::uint64_t bytes = std::min<std::uint64_t>(wav.dataLength, held);
  *input = {wav.sampleRate, wav.channels, bytes / 2 / static_cast<std::uint64_t>(wav.channels)};
  return true;
}

}  // namespace

bool readWavInput(const char* inputPath, WavInput* input) {
  if (!inputPath) return false;
  return readOpenedWavInput(File(std::fopen(inputPath, "rb")), input);
}

bool readWavInput(int inputFd, WavInput* input) {
  return readOpenedWavInput(streamOf(inputFd), input);
}

std::uint64_t encodedMp3BytesOfWav(const char* inputPath, std::int32_t bitrate, int rateMode) {
  WavInput input;
  if (!readWavInput(inputPath, &input)) return 0;
  return encodedMp3Bytes(input.rate, input.channels, input.frames, bitrate, rateMode);
}

int encode_to_mp3(const char* inputPath, const char* outputPath, std::int32_t bitrate,
                  std::int32_t ancBitrate, const char* ancPath, int rateMode,
                  EncodeProgress progress, void* context) {
  return encode_to_mp3_stoppable(inputPath, outputPath, bitrate, ancBitrate, ancPath, rateMode,
                                 progress, nullptr, context);
}

namespace {

// The encoding of the input opened in `in`, `inputName` naming it in messages.
int encodeOpened(File in, const char* inputName, const char* outputPath, std::int32_t bitrate,
                 std::int32_t ancBitrate, const char* ancPath, int rateMode, int channelMode,
                 const Hooks& hooks, EncodeReport* report) {
  const EncodeProgress progress = hooks.progress;
  void* const context = hooks.context;
  WavInfo wav;
  if (!readHeader(&in, &wav, hooks)) {
    std::fprintf(stderr, "error opening %s for reading\n", inputName ? inputName : "(null)");
    return kEncodeFailed;
  }
  tellProgress(true, progress, context, static_cast<long>(wav.dataOffset));
  File out(outputPath ? std::fopen(outputPath, "wb") : nullptr);
  if (!out) {
    std::fprintf(stderr, "error opening %s for writing\n", outputPath ? outputPath : "(null)");
    return kEncodeFailed;
  }
  File anc;
  int result = kEncodeSucceeded;
  if (ancPath) {
    anc.reset(std::fopen(ancPath, "rb"));
    if (!anc) {
      std::fprintf(stderr, "error opening %s for reading failed!n", ancPath);
      result = kEncodeFailed;
    }
  }
  EncodeReport sound;
  sound.sampleRate = wav.sampleRate;
  // A writer that streams states no length (all ones) and reads to the file's end. A
  // channel count of 0 reaches the encoder, which refuses it.
  constexpr std::uint32_t kLengthNotStated = 0xFFFFFFFFu;
  if (wav.channels > 0 && wav.dataLength != kLengthNotStated)
    sound.statedFrames = wav.dataLength / 2u / static_cast<std::uint32_t>(wav.channels);
  if (result == kEncodeSucceeded)
    result = encodeStream(in.get(), wav, out.get(), bitrate, ancBitrate, anc.get(), rateMode,
                          channelMode, hooks, sound);
  if (report) *report = sound;
  if (std::fclose(out.release()) != 0 && result == kEncodeSucceeded) result = kEncodeFailed;
  // A partial stream, failed or stopped, must not pass for a finished one.
  if (result != kEncodeSucceeded) std::remove(outputPath);
  return result;
}

}  // namespace

int encode_to_mp3_stoppable(const char* inputPath, const char* outputPath, std::int32_t bitrate,
                            std::int32_t ancBitrate, const char* ancPath, int rateMode,
                            EncodeProgress progress, EncodeGoOn goOn, void* context,
                            EncodeReport* report, EncodeRead read, int channelMode) {
  EncoderLibraryInfo library;
  (void)TESK_VelmoraEnc_GetLibraryInfo(&library);
  return encodeOpened(File(inputPath ? std::fopen(inputPath, "rb") : nullptr), inputPath,
                      outputPath, bitrate, ancBitrate, ancPath, rateMode, channelMode,
                      {progress, goOn, context, read}, report);
}

int encode_open_to_mp3(int inputFd, const char* inputName, const char* outputPath,
                       std::int32_t bitrate, std::int32_t ancBitrate, const char* ancPath,
                       int rateMode, EncodeProgress progress, EncodeGoOn goOn, void* context,
                       EncodeReport* report, EncodeRead read, int channelMode) {
  EncoderLibraryInfo library;
  (void)TESK_VelmoraEnc_GetLibraryInfo(&library);
  return encodeOpened(streamOf(inputFd), inputName, outputPath, bitrate, ancBitrate, ancPath,
                      rateMode, channelMode, {progress, goOn, context, read}, report);
}

}  // namespace quillion::mp3enc
