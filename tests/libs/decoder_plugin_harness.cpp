// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder_plugin_harness.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "brindle.h"
#include "tests/support/test_support.h"

namespace quillion::decoder::test {
namespace harness_detail {

// One fixture: the file name a test asks for and the ffmpeg arguments that make it. fixture()
// matches the requested name against name and appends the output path after make.
struct Recipe {
  const char* name;
  std::vector<std::string> make;  // ffmpeg arguments before the output file
  const char* reference;          // "video", "audio" or "swab" (made from another fixture)
};

// Short streams of every kind the plug-ins take; B pictures to exercise reordering.
const std::vector<Recipe>& recipes() {
  // Built on the first call and kept for the process, so the references handed out stay valid.
  static const std::vector<Recipe> r = {
      {"mpeg1.m1v",
       {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v", "mpeg1video", "-bf",
        "2", "-g", "9", "-f", "mpeg1video"},
       "video"},
      {"mpeg2.m2v",
       {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v", "mpeg2video", "-bf",
        "2", "-g", "12", "-f", "mpeg2video"},
       "video"},
      {"mpeg2_interlaced.m2v",
       {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=0.6", "-c:v", "mpeg2video",
        "-flags", "+ilme+ildct", "-top", "1", "-bf", "2", "-g", "6", "-f", "mpeg2video"},
       "video"},
      {"odd.m2v",
       {"-f", "lavfi", "-i", "testsrc=size=175x143:rate=25:duration=0.4", "-c:v", "mpeg2video",
        "-bf", "0", "-g", "5", "-f", "mpeg2video"},
       "video"},
      {"narrow.m2v",
       {"-f", "lavfi", "-i", "testsrc=size=120x92:rate=25:duration=0.4", "-c:v", "mpeg2video",
        "-bf", "0", "-g", "5", "-f", "mpeg2video"},
       "video"},
      {"narrow422.m2v",
       {"-f", "lavfi", "-i", "testsrc=size=120x92:rate=25:duration=0.4", "-c:v", "mpeg2video",
        "-pix_fmt", "yuv422p", "-bf", "0", "-g", "5", "-f", "mpeg2video"},
       "video"},
      {"odd422.m2v",
       {"-f", "lavfi", "-i", "testsrc=size=175x143:rate=25:duration=0.4", "-c:v", "mpeg2video",
        "-pix_fmt", "yuv422p", "-bf", "0", "-g", "5", "-f", "mpeg2video"},
       "video"},
      {"h264.264",
       {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v", "libx264", "-bf",
        "2", "-g", "12", "-pix_fmt", "yuv420p", "-f", "h264"},
       "video"},
      {"stereo.mp2",
       {"-f", "lavfi", "-i", "sine=f=997:sample_rate=48000:d=1", "-ac", "2", "-c:a", "mp2", "-b:a",
        "224k", "-f", "mp2"},
       "audio"},
      {"mono.mp3",
       {"-f", "lavfi", "-i", "sine=f=440:sample_rate=22050:d=1", "-c:a", "libmp3lame",
        "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"},
       "audio"},
      {"stereo.aac",
       {"-f", "lavfi", "-i", "sine=f=997:sample_rate=44100:d=1", "-ac", "2", "-c:a", "aac", "-f",
        "adts"},
       "audio"},
      {"stereo.ac3",
       {"-f", "lavfi", "-i", "sine=f=997:sample_rate=48000:d=1", "-ac", "2", "-c:a", "ac3", "-f",
        "ac3"},
       "audio"},
      {"surround.ac3",
       {"-f", "lavfi", "-i", "sine=f=997:sample_rate=48000:d=1", "-af",
        "pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.1*c0|c4=0.7*c0|c5=0.2*c0", "-c:a", "ac3", "-f",
        "ac3"},
       "audio"},
  };
  return r;
}

// Per-process cache of generated fixtures and their references. Pictures are keyed
// "name.pixelFormat"; the other maps are keyed by fixture name. A failed attempt is stored as an
// empty entry, so it is never retried. std::map insertions don't move existing elements, which is
// why the lookup functions can return references into these maps.
struct Store {
  quillion::test::TempDir dir;
  std::map<std::string, std::filesystem::path> files;
  std::map<std::string, Bytes> pictures;
  std::map<std::string, Bytes> samples;
  std::map<std::string, std::vector<std::uint32_t>> types;
};

// A function-local static, so the temporary folder is created on first use and lives until exit.
Store& store() {
  static Store s;
  return s;
}

// Arguments are taken by value, so adding the prefix leaves the caller's vector alone. -nostdin
// keeps ffmpeg off the terminal, -y overwrites, and -v error keeps it quiet. Only exit code 0
// counts as success.
bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
  return quillion::test::runTool(args).exitCode == 0;
}

// Returns -1 when auxinfo answers nonzero. Through status() that becomes 0xFFFFFFFF, so every
// status bit then reads as set.
std::int32_t readU32(const Decoder& d, std::uint32_t id) {
  std::uint32_t v = 0;
  return d.aux(id, &v, sizeof v) == 0 ? static_cast<std::int32_t>(v) : -1;
}

}  // namespace harness_detail

using namespace harness_detail;

// Cached by name. A name with no recipe finds no match and is cached as an empty path, and an
// empty path is what callers test for failure. swapped.ac3 is derived by calling fixture()
// recursively for stereo.ac3.
const std::filesystem::path& fixture(const std::string& name) {
  Store& s = store();
  auto found = s.files.find(name);
  if (found != s.files.end()) return found->second;
  std::filesystem::path path = s.dir.file(name);
  bool made = false;
  if (name == "swapped.ac3") {
    // The same AC-3 stream with the bytes of every 16-bit word exchanged.
    Bytes bytes = quillion::test::readFile(fixture("stereo.ac3"));
    // Exchanges each byte pair: a1 a2 b1 b2 becomes a2 a1 b2 b1. An odd trailing byte stays where
    // it is.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    quillion::test::writeFile(path, bytes);
    // If stereo.ac3 could not be made, the source reads as empty and the swapped fixture counts as
    // failed too.
    made = !bytes.empty();
  } else {
    for (const Recipe& r : recipes()) {
      if (name != r.name) continue;
      std::vector<std::string> args = r.make;
      args.push_back(path.string());
      made = ffmpeg(args);
    }
  }
  // emplace inserts the result, success or not, and returns a reference to the stored path.
  return s.files.emplace(name, made ? path : std::filesystem::path{}).first->second;
}

// The key includes the pixel format, so one fixture can have several references. -fps_mode
// passthrough stops ffmpeg from dropping or duplicating frames, so the frame count matches what
// the decoder produces. A missing fixture or a failed ffmpeg run caches empty bytes.
const Bytes& referencePictures(const std::string& name, const std::string& pixelFormat) {
  Store& s = store();
  const std::string key = name + "." + pixelFormat;
  auto found = s.pictures.find(key);
  if (found != s.pictures.end()) return found->second;
  const std::filesystem::path out = s.dir.file(key);
  Bytes bytes;
  if (!fixture(name).empty() && ffmpeg({"-i", fixture(name).string(), "-fps_mode", "passthrough",
                                        "-pix_fmt", pixelFormat, "-f", "rawvideo", out.string()}))
    bytes = quillion::test::readFile(out);
  return s.pictures.emplace(key, std::move(bytes)).first->second;
}

// Picks the frame buffer layout in decodeVideo: a nonzero result means one packed plane, and 0
// means three planes.
std::uint32_t packedBytesPerPixel(std::uint32_t fourcc) {
  switch (fourcc) {
    case MPEG_IN_FOURCC_YUY2:
    case MPEG_IN_FOURCC_UYVY:
      return 2;
    case MPEG_IN_FOURCC_BGR3:
      return 3;
    case MPEG_IN_FOURCC_BGRA:
      return 4;
    default:
      return 0;
  }
}

// swapped.ac3 is referenced by decoding stereo.ac3, since it should give the same samples. Output
// is interleaved little-endian 16-bit samples. The ".raw" suffix keeps the file apart from the
// fixture of the same name in the shared folder.
const Bytes& referenceSamples(const std::string& name) {
  Store& s = store();
  auto found = s.samples.find(name);
  if (found != s.samples.end()) return found->second;
  const std::string source = name == "swapped.ac3" ? "stereo.ac3" : name;
  const std::filesystem::path out = s.dir.file(name + ".raw");
  Bytes bytes;
  std::vector<std::string> args = {"-i", fixture(source).string()};
  // More than two channels are mixed down to two, as the plug-ins deliver them.
  if (name == "surround.ac3") args.insert(args.end(), {"-ac", "2"});
  args.insert(args.end(), {"-f", "s16le", out.string()});
  if (!fixture(source).empty() && ffmpeg(args)) bytes = quillion::test::readFile(out);
  return s.samples.emplace(name, std::move(bytes)).first->second;
}

// Results are cached per name, and a missing fixture caches an empty list.
const std::vector<std::uint32_t>& referenceTypes(const std::string& name) {
  Store& s = store();
  auto found = s.types.find(name);
  if (found != s.types.end()) return found->second;
  std::vector<std::uint32_t> types;
  if (!fixture(name).empty()) {
    const std::string out = quillion::test::toolOutput(
        {"ffprobe", "-v", "error", "-select_streams", "v", "-show_frames", "-show_entries",
         "frame=pict_type", "-of", "csv=p=0", fixture(name).string()});
    // One line a frame, its type first; side data (GOP time codes, pan-scan) follows on the
    // same line or on lines of its own.
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(start, end - start);
      // Only a line of exactly one character, or one whose second character is a comma, carries a
      // type. Lines that start with a longer field are skipped.
      if (!line.empty() && (line.size() == 1 || line[1] == ',')) {
        // The position in "IPB" plus one gives the number: "B,..." is found at 2 and gives 3. A
        // letter outside IPB gives npos and is dropped.
        const std::size_t kind = std::string("IPB").find(line[0]);
        if (kind != std::string::npos) types.push_back(static_cast<std::uint32_t>(kind) + 1);
      }
      // A final line without a newline sets end to size, so start moves past the end and the loop
      // ends.
      start = end + 1;
    }
  }
  return s.types.emplace(name, std::move(types)).first->second;
}

// home is static, so HOME keeps pointing at a folder that exists until exit. A later call changes
// only the framework path and leaves HOME on the same folder.
void useFrameworkFolder(const std::string& folder) {
  static quillion::test::TempDir home;
  ::setenv("QUILLION_FRAMEWORK_PATH", folder.c_str(), 1);
  ::setenv("HOME", home.path().c_str(), 1);
}

// If mpegInNew gives no session, result_ keeps its initial 1 and nothing is loaded.
LoadedFramework::LoadedFramework(brindle::Framework framework)
    : framework_(framework), session_(mpegInNew(nullptr, nullptr)) {
  if (session_) result_ = brindle::load_framework(session_, framework_);
}

// The framework is unloaded while the session still exists, then the session is freed.
LoadedFramework::~LoadedFramework() {
  if (!session_) return;
  brindle::unload_framework(session_, framework_);
  mpegInFree(session_);
}

void* LoadedFramework::function(std::uint32_t index) const {
  return session_ ? brindle::framework_function(session_, framework_, index) : nullptr;
}

// The function pointer must be cast to the plug-in's real signature. Ostrell's open takes only the
// lookup; the others also take two numbers, passed here as zeros. The lookup is always null.
bufstream* openAudioDecoder(brindle::Framework framework, void* open) {
  if (!open) return nullptr;
  if (framework == brindle::Framework::Ostrell)
    return reinterpret_cast<bufstream* (*)(mpeg_get_rc)>(open)(nullptr);
  return reinterpret_cast<bufstream* (*)(mpeg_get_rc, std::int32_t, std::int32_t)>(open)(nullptr, 0,
                                                                                         0);
}

namespace {
// Video and subpicture decoders open alike: the service lookup and two numbers.
using PictureDecoderOpen = bufstream* (*)(mpeg_get_rc, std::int32_t, std::int32_t);
}  // namespace

bufstream* openVideoDecoder(void* open) {
  return open ? reinterpret_cast<PictureDecoderOpen>(open)(nullptr, 0, 0) : nullptr;
}

// Differs from openVideoDecoder only in passing 1 as the first number.
bufstream* openSubpictureDecoder(void* open) {
  return open ? reinterpret_cast<PictureDecoderOpen>(open)(nullptr, 1, 0) : nullptr;
}

// A holder built from a failed open (null) does nothing. Otherwise the stream is finished before
// it is freed.
Decoder::~Decoder() {
  if (!stream_) return;
  stream_->done(stream_, 1);
  stream_->free(stream_);
}

// auxinfo takes the offset ahead of the id; this wrapper puts the id first so the rest can
// default.
std::int32_t Decoder::aux(std::uint32_t id, void* data, std::uint32_t size,
                          std::uint32_t offset) const {
  return stream_->auxinfo(stream_, offset, id, data, size);
}

// copybytes takes a non-const pointer, hence the cast.
std::uint32_t Decoder::feed(const std::uint8_t* data, std::uint32_t size) const {
  return stream_->copybytes(stream_, const_cast<std::uint8_t*>(data), size);
}

std::uint32_t Decoder::status() const {
  return static_cast<std::uint32_t>(readU32(*this, DECODER_STATUS));
}

// The steps must run in this order. A nonzero answer to the flags or the header code, or a feed
// that takes no bytes, gives -1. Otherwise the frame parser check's answer is returned.
int Decoder::prime(std::uint32_t flags, std::uint32_t headerCode, const Bytes& header) const {
  if (aux(DECODER_SET_FLAGS, nullptr, 0, flags) != 0 || aux(headerCode) != 0) return -1;
  if (feed(header.data(), static_cast<std::uint32_t>(header.size())) == 0) return -1;
  return aux(DECODER_INIT_FRAME_PARSER);
}

VideoRun decodeVideo(const Decoder& d, const Bytes& stream, const std::vector<std::size_t>& chunks,
                     std::uint32_t width, std::uint32_t height, bool copyOut,
                     std::uint32_t fourcc) {
  // Chroma is rounded up per axis. For 175x143, luma is 25025 and chroma is 88*72 = 6336, so the
  // planar frame is 37697 bytes. For YUY2 at 176x144, the frame is 50688 bytes with a stride of
  // 352.
  const std::size_t luma = std::size_t{width} * height;
  const std::size_t chroma = std::size_t{(width + 1) / 2} * ((height + 1) / 2);
  decoder_frame_record record{};
  record.width = width;
  record.height = height;
  record.fourcc = fourcc;
  const std::uint32_t packed = packedBytesPerPixel(fourcc);
  Bytes frame(packed ? luma * packed : luma + 2 * chroma, 0);
  record.planes[0] = frame.data();
  if (packed) {
    record.strides[0] = static_cast<std::int32_t>(width * packed);
  } else {
    record.planes[1] = frame.data() + luma;
    record.planes[2] = frame.data() + luma + chroma;
    record.strides[0] = static_cast<std::int32_t>(width);
    record.strides[1] = record.strides[2] = static_cast<std::int32_t>((width + 1) / 2);
  }

  VideoRun run;
  // Error is noted even on statuses without a picture. Each picture snapshots the frame buffer's
  // current bytes, and in coded-order mode the decoder writes into that same buffer before this is
  // called.
  auto collect = [&](std::uint32_t status) {
    if (status & DECODER_STATUS_ERROR) run.error = true;
    if (!(status & DECODER_STATUS_PICTURE)) return;
    Picture p;
    p.status = status;
    if (copyOut && d.aux(DECODER_COPY_PICTURE, &record, sizeof record, 7) != 0) run.error = true;
    p.planes = frame;
    d.aux(DECODER_PICTURE_INFO, &p.info, sizeof p.info);
    d.aux(DECODER_SEQUENCE_INFO, &p.sequence, sizeof p.sequence);
    run.pictures.push_back(std::move(p));
  };
  // Must come before the first feed so the decoder has a frame to write into.
  if (!copyOut) d.aux(DECODER_SET_OUTPUT, &record, sizeof record);
  std::size_t at = 0;
  // Chunk sizes are used in turn and wrap around. With kAwkward the stream goes in as 1, 3, 17,
  // 4096, 2, 333, 1, ... bytes, and the last chunk is cut to what remains. chunks must not be
  // empty, or the modulo divides by zero.
  for (std::size_t c = 0; at < stream.size() && !run.stuck; ++c) {
    const std::size_t n = std::min(chunks[c % chunks.size()], stream.size() - at);
    for (std::size_t off = 0; off < n;) {
      const std::uint32_t taken =
          d.feed(stream.data() + at + off, static_cast<std::uint32_t>(n - off));
      const std::uint32_t status = d.status();
      collect(status);
      // A feed that takes nothing is allowed when it yields a picture, and the same bytes are
      // offered again. Taking nothing and yielding nothing sets stuck, which also ends the outer
      // loop.
      if (taken == 0 && !(status & DECODER_STATUS_PICTURE)) {
        run.stuck = true;
        break;
      }
      off += taken;
    }
    at += n;
  }
  // Flushes with empty feeds, at most 64 times, until the done bit appears. If it never does, done
  // stays false.
  for (int i = 0; i < 64 && !run.done; ++i) {
    d.feed(nullptr, 0);
    const std::uint32_t status = d.status();
    collect(status);
    run.done = (status & DECODER_STATUS_DONE) != 0;
  }
  return run;
}

// Output goes into a fixed 4 MiB (1 << 22 byte) buffer. Before each feed, the output area is moved
// past the bytes already reported, so each step appends.
AudioRun decodeAudio(const Decoder& d, const Bytes& stream,
                     const std::vector<std::size_t>& chunks) {
  AudioRun run;
  Bytes out(1 << 22);
  std::size_t written = 0;
  auto step = [&](const std::uint8_t* data, std::uint32_t size) {
    decoder_audio_area area{out.data() + written, static_cast<std::uint32_t>(out.size() - written)};
    d.aux(DECODER_SET_OUTPUT, &area, sizeof area);
    const std::uint32_t taken = d.feed(data, size);
    const std::uint32_t status = d.status();
    std::uint32_t bytes = 0;
    d.aux(DECODER_AUDIO_WRITTEN, &bytes, sizeof bytes);
    written += bytes;
    if (status & DECODER_STATUS_ERROR) run.error = true;
    if (status & DECODER_STATUS_DONE) run.done = true;
    // Only a real data feed can count as stuck; flush calls pass null.
    if (data && taken == 0 && bytes == 0 && !(status & DECODER_STATUS_PICTURE)) run.stuck = true;
    return taken;
  };
  std::size_t at = 0;
  for (std::size_t c = 0; at < stream.size() && !run.stuck; ++c) {
    const std::size_t n = std::min(chunks[c % chunks.size()], stream.size() - at);
    for (std::size_t off = 0; off < n && !run.stuck;)
      off += step(stream.data() + at + off, static_cast<std::uint32_t>(n - off));
    at += n;
  }
  for (int i = 0; i < 64 && !run.done; ++i) step(nullptr, 0);
  // Trimmed to the bytes the decoder reported writing.
  out.resize(written);
  run.samples = std::move(out);
  return run;
}

// Scans for 00 00 01 start codes. For H.264, the low five bits give the NAL type, and types 1 and
// 5 are slices. For MPEG video, B8 starts a GOP and 00 a picture. A match at offset 0 does not end
// the header; the scan moves on. When no match is found, the result is empty.
Bytes videoHeader(const Bytes& s, bool h264) {
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const std::uint8_t code = s[i + 3];
    const bool first =
        h264 ? ((code & 0x1F) == 1 || (code & 0x1F) == 5) : (code == 0xB8 || code == 0x00);
    if (first && i > 0) return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return {};
}

// base counts the pictures of earlier GOPs, and each picture goes to base plus its temporal
// reference. Coded I P B B with references 0 3 1 2 fills slots 0 3 1 2, and the next GOP bit makes
// base 4. The GOP bit on the very first picture changes nothing. Out-of-range or repeated slots
// keep the first picture, and unfilled slots stay null.
std::vector<const Picture*> displayOrder(const std::vector<Picture>& coded) {
  std::vector<const Picture*> shown(coded.size(), nullptr);
  std::size_t base = 0;
  std::size_t inGop = 0;
  for (const Picture& p : coded) {
    if ((p.status & DECODER_STATUS_GOP) && inGop > 0) {
      base += inGop;
      inGop = 0;
    }
    ++inGop;
    const std::size_t index = base + p.info.temporal_reference;
    if (index < shown.size() && !shown[index]) shown[index] = &p;
  }
  return shown;
}

}  // namespace quillion::decoder::test
