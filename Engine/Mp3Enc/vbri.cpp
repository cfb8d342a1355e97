// SPDX-License-Identifier: GPL-2.0-or-later
#include "vbri.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillion::mp3enc {

namespace {

// Layer III bit rates in kbit/s: MPEG-1, then MPEG-2 and 2.5.
constexpr int brTable[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
// Samples per frame by the version number SetMembers derives: 0 for MPEG-1, 1 and 2 for the lower
// rates.
constexpr int samplesPerFrameTable[3] = {1152, 576, 576};
constexpr std::int32_t srTable[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
// The header frame must hold the VBRI fields and a full table of 200 two-byte entries.
constexpr int kSmallestHeaderFrame = 462;

}  // namespace

void CMp3Header::ResetMembers() {
  *this = CMp3Header{};
}

// Bits 21 to 31 must all be set; any word below 0xFFE00000 lacks one. The layer field must hold 1,
// the Layer III code. Bitrate index 0 (free format) and 15, rate index 3 and version bits 1 are
// refused, and a refused word also resets all members.
bool CMp3Header::Identify(std::uint32_t w) {
  const int vb = static_cast<int>((w >> 19) & 3);
  const int ly = static_cast<int>((w >> 17) & 3);
  const int br = static_cast<int>((w >> 12) & 15);
  const int sr = static_cast<int>((w >> 10) & 3);
  if (w < 0xFFE00000u || ly != 1 || br == 0 || br == 15 || sr == 3 || vb == 1) {
    ResetMembers();
    return false;
  }
  SetMembers(w);
  return true;
}

void CMp3Header::SetMembers(std::uint32_t w) {
  word = w;
  versionBits = static_cast<int>((w >> 19) & 3);
  layer = static_cast<int>((w >> 17) & 3);
  protection = static_cast<int>((w >> 16) & 1);
  bitrateIndex = static_cast<int>((w >> 12) & 15);
  rateIndex = static_cast<int>((w >> 10) & 3);
  padding = static_cast<int>((w >> 9) & 1);
  privateBit = static_cast<int>((w >> 8) & 1);
  mode = static_cast<int>((w >> 6) & 3);
  modeExtension = static_cast<int>((w >> 4) & 3);
  copyright = static_cast<int>((w >> 3) & 1);
  original = static_cast<int>((w >> 2) & 1);
  emphasis = static_cast<int>(w & 3);
  // Version bits 3, 2 and 0 map to 0, 1 and 2, the row order of the rate and samples tables.
  version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
  // Mode 3 is the single-channel mode.
  channels = mode == 3 ? 1 : 2;
  sampleRate = srTable[version][rateIndex];
  bitrate = brTable[version == 0 ? 0 : 1][bitrateIndex] * 1000;
  CalcFrameLen();
  valid = true;
}

int CMp3Header::GetSamplesPerFrame() const {
  return samplesPerFrameTable[version];
}

// Whole bytes are computed first, then bits, so frameBits is always a multiple of 8. At 128000
// bit/s and 44100 Hz this gives 16000 x 1152 / 44100 = 417 bytes (plus padding) and 26.12 ms.
void CMp3Header::CalcFrameLen() {
  const int samples = GetSamplesPerFrame();
  frameBits = (bitrate / 8 * samples / sampleRate + padding) * 8;
  durationMs = static_cast<float>(samples) * 1000.0f / static_cast<float>(sampleRate);
}

void CToc::Enter(std::uint32_t position) {
  // The frame counts from 0: frame 0 is stored, and with it every frame that is a multiple of
  // the spacing, so that a thinned table and the entries after it keep one spacing.
  const bool stored = frames_ % framesPerEntry_ == 0;
  ++frames_;
  // last_ holds every position entered, stored or not.
  last_ = position;
  if (!stored) return;
  entries_[count_++] = position;
  // Once 200 entries are stored at one spacing, later frames are stored at twice the spacing, and
  // readers see the first 200 thinned to every second.
  if (count_ == 200) framesPerEntry_ *= 2;
  // Trace: spacing 1 stores frames 0 to 199, then spacing 2 stores 200 to 398. At 300 entries they
  // become frames 0, 2, ... 398, and the next stored frame is 400 at spacing 4.
  if (count_ == 300) {
    // Keep every second of the first 200 and the last 100 after them: one spacing again.
    for (int i = 0; i < 100; ++i) entries_[i] = entries_[2 * i];
    for (int i = 0; i < 100; ++i) entries_[100 + i] = entries_[200 + i];
    count_ = 200;
    framesPerEntry_ *= 2;
  }
}

int CToc::FramesPerEntry() const {
  // Exactly 200 stored entries: the spacing has just doubled for the entries to come, and the
  // table shown still has the spacing before.
  return count_ == 200 ? framesPerEntry_ / 2 : framesPerEntry_;
}

// Above 200 stored entries, the first 200 count as 100 thinned ones.
int CToc::GetNumValidEntries() const {
  return count_ > 200 ? count_ - 100 : count_;
}

// i must be below GetNumValidEntries. Past 200 stored entries, the first 100 indexes read every
// second early entry and the rest read the entries after the first 200.
std::uint32_t CToc::GetEntry(int i) const {
  if (count_ <= 200) return entries_[i];
  return i < 100 ? entries_[2 * i] : entries_[i + 100];
}

// Copied over the first four bytes in Write, then patched with the first frame's fields.
const std::uint8_t CVbri::hdrTemplate[4] = {0xFF, 0xFB, 0x30, 0x4C};
const std::int32_t CVbri::mpegBitrates[2][15] = {
    {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000,
     256000, 320000},
    {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000,
     160000}};

void CVbri::Init() {
  *this = CVbri{};
}

// delay_ adds up across calls; the first header adds one more frame of samples for the header
// frame.
void CVbri::SetInfo(int delayAdd, int quality) {
  delay_ += delayAdd;
  quality_ = quality;
}

void CVbri::Enter(std::uint32_t position) {
  toc_->Enter(position);
}

// The first accepted header fixes the stream layout. It allocates the TOC without throwing and
// picks, as the header frame, the lowest bitrate index whose frame at this rate exceeds 462 bytes.
// MPEG-1 at 44100 Hz takes index 10 (522 bytes; index 9 gives 417), and MPEG-2 at 22050 Hz takes
// index 13 (470 bytes).
bool CVbri::ProcessOneHeader(std::uint32_t word, int* length) {
  if (!header_.Identify(word) || header_.frameBits % 8 != 0) return false;
  if (!seenFirst_) {
    auto toc = std::unique_ptr<CToc>(new (std::nothrow) CToc);
    if (!toc) return false;
    granules_ = header_.version == 0 ? 2 : 1;
    samplesPerFrame_ = 576 * granules_;
    const int row = header_.version == 0 ? 0 : 1;
    int chosen = -1, bytes = 0;
    for (int i = 1; i < 15; ++i) {
      bytes = mpegBitrates[row][i] / 8 * samplesPerFrame_ / header_.sampleRate;
      if (bytes > kSmallestHeaderFrame) {
        chosen = i;
        break;
      }
    }
    // If no index gives room, nothing is kept and the header is refused, so the next header tries
    // again.
    if (chosen < 0) return false;
    toc_ = std::move(toc);
    headerIndex_ = chosen;
    headerLength_ = bytes;
    delay_ += samplesPerFrame_;
    firstWord_ = word;
    seenFirst_ = true;
    // Byte positions count from the start of the header frame, so audio starts at its length.
    streamBytes_ = static_cast<std::uint32_t>(headerLength_);
  }
  // The header frame is entered once at position 0 before any audio frame, so it is counted in the
  // frame total.
  if (toc_->FramesEntered() == 0) Enter(0);  // the header frame itself
  // Each frame is entered at its start offset, before its own bytes are added.
  Enter(streamBytes_);
  const int bytes = header_.frameBits / 8;
  streamBytes_ += static_cast<std::uint32_t>(bytes);
  lastFrameBytes_ = bytes;
  if (length) *length = bytes;
  return true;
}

// Big-endian, most significant byte first.
void CVbri::WriteLong(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Big-endian low 16 bits.
void CVbri::WriteShort(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

void CVbri::Write(std::uint8_t* out) const {
  std::memset(out, 0, static_cast<std::size_t>(headerLength_));
  CMp3Header first;
  first.Identify(firstWord_);
  std::memcpy(out, hdrTemplate, 4);
  out[1] = static_cast<std::uint8_t>((out[1] & ~0x18) | (first.versionBits << 3));
  out[2] =
      static_cast<std::uint8_t>((headerIndex_ << 4) | (first.rateIndex << 2) | first.privateBit);
  out[3] =
      static_cast<std::uint8_t>((first.mode << 6) | (first.copyright << 3) | (first.original << 2));
  // Before any frame is entered, only the frame header is written.
  if (!toc_ || toc_->FramesEntered() == 0) return;
  const int perEntry = toc_->FramesPerEntry();
  // Scale divides the offset differences: the spacing over 32 for MPEG-1 or over 64 otherwise, at
  // least 1. A spacing of 4 gives 1.
  const int scale = std::clamp(perEntry / (first.version == 0 ? 32 : 64), 1, 32768);
  const int entries = toc_->GetNumValidEntries();
  std::uint8_t* v = out + GetVbriOffset();
  std::memcpy(v, "VBRI", 4);
  WriteShort(v + 4, 1);
  WriteShort(v + 6, static_cast<std::uint32_t>(delay_));
  WriteShort(v + 8, static_cast<std::uint32_t>(quality_));
  WriteLong(v + 10, streamBytes_);
  WriteLong(v + 14, static_cast<std::uint32_t>(toc_->FramesEntered()));
  // Number of stored differences, one less than the view's entries.
  WriteShort(v + 18, static_cast<std::uint32_t>(entries - 1));
  WriteShort(v + 20, static_cast<std::uint32_t>(scale));
  WriteShort(v + 22, 2);
  WriteShort(v + 24, static_cast<std::uint32_t>(perEntry));
  // Each two-byte entry is the byte distance between consecutive TOC entries divided by scale and
  // truncated, written from offset 26 after the fixed fields.
  for (int i = 1; i < entries; ++i) {
    const std::uint32_t delta =
        (toc_->GetEntry(i) - toc_->GetEntry(i - 1)) / static_cast<std::uint32_t>(scale);
    WriteShort(v + 26 + 2 * (i - 1), delta);
  }
}

// Fails before the first header, on null pointers, or when the buffer is shorter than the header
// frame; otherwise writes exactly headerLength_ bytes.
bool CVbri::GetVBRIndexTable(std::uint8_t* buffer, std::size_t size, int* length) const {
  if (!seenFirst_ || !buffer || !length || size < static_cast<std::size_t>(headerLength_))
    return false;
  Write(buffer);
  *length = headerLength_;
  return true;
}

// Returns null when allocation fails. The wrappers below accept null and then do nothing or return
// 0.
CVbri* Vbri() {
  return new (std::nothrow) CVbri;
}

void VbriSetInfo(CVbri* builder, int delayAdd, int quality) {
  if (builder) builder->SetInfo(delayAdd, quality);
}

int VbriProcessOneHeader(CVbri* builder, std::uint32_t word, int* length) {
  return builder && builder->ProcessOneHeader(word, length) ? 1 : 0;
}

int VbriGetIndexTable(const CVbri* builder, std::uint8_t* buffer, std::size_t size, int* length) {
  return builder && builder->GetVBRIndexTable(buffer, size, length) ? 1 : 0;
}

void VbriDelete(CVbri* builder) {
  delete builder;
}

}  // namespace quillion::mp3enc
