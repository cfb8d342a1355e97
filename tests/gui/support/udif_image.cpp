// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/udif_image.h"

#include <algorithm>
#include <cstdint>

namespace quillion::test {

namespace {

constexpr std::uint32_t kChunkZlib = 0x80000005;
constexpr std::uint32_t kChunkEnd = 0xFFFFFFFF;
constexpr int kSectorBytes = 512;

// Big-endian: the most significant byte is appended first, as the UDIF structures store their
// integers.
void put32(QByteArray& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>(v >> shift));
}

void put64(QByteArray& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}

// Overwrites four bytes at `at` in place, for fields of the fixed-size trailer.
void set32(QByteArray& out, int at, std::uint32_t v) {
  QByteArray b;
  put32(b, v);
  out.replace(at, 4, b);
}

void set64(QByteArray& out, int at, std::uint64_t v) {
  QByteArray b;
  put64(b, v);
  out.replace(at, 8, b);
}

}  // namespace

QByteArray udifImage(const QByteArray& raw, int chunkSectors) {
  // A trailing partial sector of `raw` is dropped by the integer division.
  const std::uint64_t sectors = static_cast<std::uint64_t>(raw.size()) / kSectorBytes;
  QByteArray data;
  QByteArray chunks;
  int chunkCount = 0;
  // chunkSectors must be positive, since the loop advances by it; 600 sectors in chunks of 256
  // give chunks of 256, 256 and 88 sectors.
  for (std::uint64_t first = 0; first < sectors; first += static_cast<std::uint64_t>(chunkSectors)) {
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(chunkSectors), sectors - first);
    // qCompress puts the length before a zlib stream; the chunk is the stream alone.
    const QByteArray packed =
        qCompress(raw.mid(static_cast<qsizetype>(first * kSectorBytes),
                          static_cast<qsizetype>(count * kSectorBytes)),
                  9)
            .mid(4);
    // Each entry holds its type, a zero word, its first sector, its sector count, and then the
    // packed stream's offset and length in the data fork.
    put32(chunks, kChunkZlib);
    put32(chunks, 0);
    put64(chunks, first);
    put64(chunks, count);
    put64(chunks, static_cast<std::uint64_t>(data.size()));
    put64(chunks, static_cast<std::uint64_t>(packed.size()));
    data += packed;
    ++chunkCount;
  }
  // The closing entry starts at the sector after the last one and at the data fork's end, and it
  // is counted in chunkCount like the others.
  put32(chunks, kChunkEnd);
  put32(chunks, 0);
  put64(chunks, sectors);
  put64(chunks, 0);
  put64(chunks, static_cast<std::uint64_t>(data.size()));
  put64(chunks, 0);
  ++chunkCount;

  // The chunk table ("mish"): where the partition lies, then its chunks.
  QByteArray mish("mish");
  put32(mish, 1);
  put64(mish, 0);
  put64(mish, sectors);
  put64(mish, 0);
  put32(mish, static_cast<std::uint32_t>(chunkSectors));
  put32(mish, 0);
  mish += QByteArray(24, '\0');
  mish += QByteArray(136, '\0');  // no checksum
  // The entry count includes the closing entry, so 600 sectors in chunks of 256 give 4.
  put32(mish, static_cast<std::uint32_t>(chunkCount));
  mish += chunks;

  const QByteArray name("whole disk (Apple_HFS : 0)");
  // The base64 chunk table is the blkx entry's Data; CFName and Name carry the same partition
  // name.
  QByteArray plist(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n"
      "\t\t<key>blkx</key>\n\t\t<array>\n\t\t\t<dict>\n"
      "\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
      "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>" + name + "</string>\n"
      "\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n\t\t\t\t" + mish.toBase64() + "\n\t\t\t\t</data>\n"
      "\t\t\t\t<key>ID</key>\n\t\t\t\t<string>0</string>\n"
      "\t\t\t\t<key>Name</key>\n\t\t\t\t<string>" + name + "</string>\n"
      "\t\t\t</dict>\n\t\t</array>\n\t</dict>\n</dict>\n</plist>\n");

  // The trailer is 512 bytes, all zero except the fields set below, and it ends the image.
  QByteArray koly(512, '\0');
  koly.replace(0, 4, "koly");
  set32(koly, 4, 4);          // version
  set32(koly, 8, 512);        // header size
  set32(koly, 12, 1);         // flags
  set64(koly, 24, 0);         // data fork offset
  // This is the data fork's length; the property list follows the data fork directly, so its
  // offset equals this length.
  set64(koly, 32, static_cast<std::uint64_t>(data.size()));
  set32(koly, 56, 1);         // segment number
  set32(koly, 60, 1);         // segment count
  set64(koly, 216, static_cast<std::uint64_t>(data.size()));  // property list offset
  set64(koly, 224, static_cast<std::uint64_t>(plist.size()));
  set32(koly, 488, 1);        // image variant
  set64(koly, 492, sectors);  // sector count
  // The data fork sits at offset 0, followed by the property list and then the trailer, which
  // matches the offsets written into the trailer.
  return data + plist + koly;
}

}  // namespace quillion::test
