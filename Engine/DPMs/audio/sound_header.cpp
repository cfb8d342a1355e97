// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/audio/sound_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "common/byte_order.h"

namespace quillion {
namespace {

// Chunks are a 4-byte id and a 32-bit size, their data padded to an even length (RIFF:
// Microsoft Multimedia Programming Interface 1.0, little-endian; AIFF 1.3 and AIFF-C,
// big-endian, "EA IFF 85").
constexpr std::uint64_t kChunkHeader = 8;
constexpr std::uint64_t kFormHeader = 12;

std::uint64_t nextChunk(std::uint64_t at, std::uint32_t size) {
  return at + kChunkHeader + size + (size & 1u);
}

// WAVE format tags whose sample frames are all of one size ("fmt " chunk, block align).
constexpr std::array<std::uint16_t, 4> kFixedFrameTags = {
    1,  // PCM
    3,  // IEEE float
    6,  // A-law
    7,  // mu-law
};
constexpr std::uint16_t kExtensibleTag = 0xFFFE;
// WAVEFORMATEXTENSIBLE: cbSize, valid bits, channel mask, then the subformat GUID, whose
// first two bytes are the format tag it stands for.
constexpr std::uint64_t kSubformatAt = 24;

struct WaveFormat {
  std::uint32_t frameBytes = 0;
  std::uint32_t rate = 0;
};

std::optional<WaveFormat> waveFormat(ByteReader& in, std::uint64_t data, std::uint32_t size) {
  if (size < 16 || !in.holds(data, 16)) return std::nullopt;
  std::uint16_t tag = in.le16(data);
  if (tag == kExtensibleTag) {
    if (size < kSubformatAt + 16 || !in.holds(data + kSubformatAt, 2)) return std::nullopt;
    tag = in.le16(data + kSubformatAt);
  }
  if (std::ranges::find(kFixedFrameTags, tag) == kFixedFrameTags.end()) return std::nullopt;
  const WaveFormat f{in.le16(data + 12), in.le32(data + 4)};
  if (in.le16(data + 2) == 0 || f.frameBytes == 0 || f.rate == 0) return std::nullopt;
  return f;
}

// A streaming writer leaves the length 0, or all ones, to be filled in at its end.
bool lengthStated(std::uint32_t size) {
  return size != 0 && size != 0xFFFFFFFFu;
}

std::optional<SoundDataPromise> parseWave(ByteReader& in) {
  std::optional<WaveFormat> format;
  for (std::uint64_t at = kFormHeader; in.holds(at, kChunkHeader);) {
    const std::uint32_t size = in.le32(at + 4);
    if (in.matches(at, "fmt ")) {
      format = waveFormat(in, at + kChunkHeader, size);
      if (!format) return std::nullopt;
    } else if (in.matches(at, "data")) {
      if (!format || !lengthStated(size)) return std::nullopt;
      return SoundDataPromise{at + kChunkHeader, size, format->frameBytes, format->rate};
    }
    at = nextChunk(at, size);
  }
  return std::nullopt;
}

// An 80-bit IEEE 754 extended number (AIFF's sample rate) as a whole number; 0 when it is
// none a rate can be.
std::uint32_t extendedRate(ByteReader& in, std::uint64_t at) {
  constexpr int kBias = 16'383;
  constexpr int kMantissaBits = 63;
  const std::uint16_t signAndExponent = in.be16(at);
  const std::uint64_t mantissa = in.be64(at + 2);
  if (signAndExponent & 0x8000u) return 0;
  const int shift = kBias + kMantissaBits - (signAndExponent & 0x7FFF);
  // Rates below 1 or of 2^32 and more.
  if (shift < 32 || shift > kMantissaBits) return 0;
  return static_cast<std::uint32_t>(mantissa >> shift);
}

// AIFF-C compression types whose sample frames are uncompressed.
constexpr std::array<std::string_view, 8> kUncompressedTypes = {"NONE", "sowt", "twos", "raw ",
                                                                "in24", "in32", "fl32", "fl64"};

struct AiffCommon {
  std::uint64_t frames = 0;
  std::uint32_t frameBytes = 0;
  std::uint32_t rate = 0;
};

std::optional<AiffCommon> aiffCommon(ByteReader& in, std::uint64_t data, std::uint32_t size,
                                     bool compressedForm) {
  if (size < 18 || !in.holds(data, 18)) return std::nullopt;
  const std::uint16_t channels = in.be16(data);
  const std::uint16_t bits = in.be16(data + 6);
  if (compressedForm) {
    if (size < 22 || !in.holds(data + 18, 4)) return std::nullopt;
    const auto known = std::ranges::find_if(
        kUncompressedTypes, [&](std::string_view type) { return in.matches(data + 18, type); });
    if (known == kUncompressedTypes.end()) return std::nullopt;
  }
  const AiffCommon c{in.be32(data + 2), channels * ((bits + 7u) / 8u), extendedRate(in, data + 8)};
  if (c.frameBytes == 0 || c.rate == 0) return std::nullopt;
  return c;
}

std::optional<SoundDataPromise> parseAiff(ByteReader& in, bool compressedForm) {
  std::optional<AiffCommon> common;
  std::optional<std::uint64_t> dataOffset;
  for (std::uint64_t at = kFormHeader; in.holds(at, kChunkHeader);) {
    const std::uint32_t size = in.be32(at + 4);
    if (in.matches(at, "COMM")) {
      common = aiffCommon(in, at + kChunkHeader, size, compressedForm);
      if (!common) return std::nullopt;
    } else if (in.matches(at, "SSND")) {
      // The sound data chunk: an offset to the first sample frame and a block size.
      if (size < 8 || !in.holds(at + kChunkHeader, 8)) return std::nullopt;
      dataOffset = at + kChunkHeader + 8 + in.be32(at + kChunkHeader);
    }
    if (common && dataOffset) {
      if (common->frames == 0) return std::nullopt;
      return SoundDataPromise{*dataOffset, common->frames * common->frameBytes, common->frameBytes,
                              common->rate};
    }
    at = nextChunk(at, size);
  }
  return std::nullopt;
}

// The file's first bytes, its size and whether it is a plain file one can read.
struct FileStart {
  std::vector<std::uint8_t> head;
  std::uint64_t size = 0;
};

std::optional<FileStart> readFileStart(int fd) {
  if (fd < 0) return std::nullopt;
  FileStart start;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    start.size = static_cast<std::uint64_t>(st.st_size);
    start.head.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(start.size, kSoundHeaderWindow)));
    std::size_t done = 0;
    while (done < start.head.size()) {
      const ssize_t n =
          ::pread(fd, start.head.data() + done, start.head.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    start.head.resize(done);
  }
  if (!ok) return std::nullopt;
  return start;
}

// A file's start against its header.
std::optional<SoundShortfall> shortfallOf(const std::optional<FileStart>& start) {
  if (!start) return std::nullopt;
  const std::optional<SoundDataPromise> promise = parseSoundHeader(start->head);
  if (!promise) return std::nullopt;
  const std::uint64_t held =
      start->size > promise->dataOffset ? start->size - promise->dataOffset : 0;
  const SoundShortfall s{promise->dataBytes / promise->frameBytes,
                         std::min(held, promise->dataBytes) / promise->frameBytes, promise->rate};
  if (s.heldFrames >= s.promisedFrames) return std::nullopt;
  return s;
}

}  // namespace

std::optional<SoundDataPromise> parseSoundHeader(std::span<const std::uint8_t> head) {
  ByteReader in(head);
  if (in.matches(0, "RIFF") && in.matches(8, "WAVE")) return parseWave(in);
  if (in.matches(0, "FORM")) {
    if (in.matches(8, "AIFF")) return parseAiff(in, false);
    if (in.matches(8, "AIFC")) return parseAiff(in, true);
  }
  return std::nullopt;
}

std::optional<SoundShortfall> soundShortfallOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::optional<FileStart> start = readFileStart(fd);
  ::close(fd);
  return shortfallOf(start);
}

std::optional<SoundShortfall> soundShortfallOf(int fd) {
  return shortfallOf(readFileStart(fd));
}

}  // namespace quillion
