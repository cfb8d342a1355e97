// SPDX-License-Identifier: GPL-2.0-or-later
#include "mzl_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "binding.h"
#include "io.h"
#include "open.h"

namespace quillion::daskin {

namespace {

constexpr std::size_t kLineRoom = 2048;
// Time stamps looked at from a segment's start; the smallest is its first (B pictures come
// before the reference pictures they show after).
constexpr int kFirstStamps = 10;

// A line without its end: CR, LF and trailing blanks go, so that a list written on any
// system names its files. False when the line was longer than the room for it.
bool trimLine(char* line) {
  std::size_t n = std::strlen(line);
  const bool whole = n > 0 && line[n - 1] == '\n';
  while (n > 0 &&
         (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t'))
    line[--n] = '\0';
  return whole || n + 1 < kLineRoom;
}

// The segment's name in a line: what stands before its last ';' (a size follows it).
void cutAtSize(char* line) {
  if (char* semi = std::strrchr(line, ';')) {
    *semi = '\0';
    trimLine(line);
  }
}

// The list's folder, through its last '/' or '\': segment names are relative to it.
std::size_t folderLength(const char* name) {
  std::size_t out = 0;
  for (std::size_t i = 0; name[i]; ++i)
    if (name[i] == '/' || name[i] == '\\') out = i + 1;
  return out;
}

bool readSegments(Context& ctx, std::FILE* f) {
  char line[kLineRoom];
  if (!std::fgets(line, sizeof line, f) || std::strncmp(line, "DZMP", 4) != 0) {
    ctx.services.error("Invalid MZL file");
    return false;
  }
  const std::size_t folder = folderLength(ctx.name);
  while (std::fgets(line, sizeof line, f)) {
    if (!trimLine(line)) {
      ctx.services.error("Invalid MZL file");
      return false;
    }
    cutAtSize(line);
    if (line[0] == '\0') continue;
    char name[kMaxNameLength + 1];
    const bool absolute = line[0] == '/';
    const int written = std::snprintf(name, sizeof name, "%.*s%s",
                                      static_cast<int>(absolute ? 0 : folder), ctx.name, line);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof name) {
      ctx.services.error("Unable to handle filename length");
      return false;
    }
    if (!addFile(ctx, name, true)) return false;
  }
  if (ctx.fileCount == 0) {
    ctx.services.error("Invalid MZL file");
    return false;
  }
  return true;
}

// Stands in for the caller's byte stream while a segment is timed: the data are dropped,
// the time stamps of the chunk records noted.
struct StampSink {
  bufstream bs{};
  int seen = 0;
  std::int64_t smallest = kNoTime;
  std::int64_t largest = kNoTime;
};
StampSink* sinkOf(bufstream* bs) {
  return static_cast<StampSink*>(bs->implementation);
}
std::uint32_t sinkChunk(bufstream* /*bs*/) {
  return 65536;
}
std::uint32_t sinkCopy(bufstream* /*bs*/, std::uint8_t* /*bytes*/, std::uint32_t n) {
  return n;
}
int32_t sinkNotice(bufstream* bs, uint32_t /*offs*/, uint32_t id, void* data, uint32_t size) {
  if (id != DEMUX_CHUNK_INFO_ID || size != sizeof(demux_chunk_info)) return 0;
  const std::int64_t pts = static_cast<const demux_chunk_info*>(data)->pts;
  if (pts == kNoTime) return 0;
  StampSink& s = *sinkOf(bs);
  ++s.seen;
  if (s.smallest == kNoTime || pts < s.smallest) s.smallest = pts;
  if (s.largest == kNoTime || pts > s.largest) s.largest = pts;
  return 0;
}

// The first stream of video with a PID or stream id to find it by.
bool findVideo(Context& ctx, demux_stream_settings& out) {
  for (int p = 0; p < ctx.fileInfo.programs; ++p)
    for (int s = 0; s < ctx.programs[p].info.streams; ++s) {
      const stream_info_struct& info = ctx.programs[p].streams[s].info;
      if (info.kind == DEMUX_KIND_VIDEO && (info.pid != 0 || info.stream_id != 0)) {
        out.program = p;
        out.stream = s;
        return true;
      }
    }
  return false;
}

// Reads from `from` until the reader ends, `until` is passed, or `enough` stamps were seen.
void readStamps(Context& ctx, Parser& p, std::uint64_t from, std::uint64_t until, int enough,
                StampSink& sink) {
  if (!positionParser(ctx, p, from)) return;
  // A reader step that moves nowhere is allowed now and then (a header waiting for its
  // bytes); many in a row would never end.
  int idle = 0;
  while (sink.seen < enough && p.position < until && idle < 64) {
    const std::int32_t moved = pushStep(ctx, p);
    if (moved < 0) break;
    idle = moved == 0 ? idle + 1 : 0;
  }
}

// First and last time stamp of the only file of the list, through a parser of its own.
bool segmentStamps(Context& ctx, const demux_stream_settings& video, std::int64_t& first,
                   std::int64_t& last) {
  Parser* p = newParser(ctx);
  if (!p) return false;
  bool ok = false;
  if (initParser(ctx, *p, demux_parser_settings{}, false)) {
    StampSink sink;
    sink.bs.implementation = &sink;
    sink.bs.chunksize = sinkChunk;
    sink.bs.copybytes = sinkCopy;
    sink.bs.auxinfo = sinkNotice;
    demux_stream_settings bound = video;
    bound.output = &sink.bs;
    if (bindStream(ctx, *p, bound)) {
      const std::uint64_t size = ctx.totalSize;
      readStamps(ctx, *p, 0, size, kFirstStamps, sink);
      first = sink.smallest;
      if (first == kNoTime) {
        ctx.services.error("First PTS not found in MZL file");
      } else {
        // The last stamp lies near the end: a window of one buffer there, widened towards
        // the start by a quarter buffer at a time while it finds none.
        const std::uint64_t step = std::max<std::uint64_t>(p->buffer.capacity / 4, 1);
        std::uint64_t start = size - std::min<std::uint64_t>(p->buffer.capacity, size);
        std::uint64_t until = size;
        for (;;) {
          sink.seen = 0;
          sink.smallest = sink.largest = kNoTime;
          readStamps(ctx, *p, start, until, INT32_MAX, sink);
          if (sink.largest != kNoTime || start == 0) break;
          until = start;
          start = start > step ? start - step : 0;
        }
        last = sink.largest;
        ok = last != kNoTime && last > 0;
      }
      (void)unbindStream(ctx, *p, bound);
    }
    releaseParser(ctx, *p);
  }
  deleteParser(ctx, p);
  return ok;
}

}  // namespace

bool readMzlList(Context& ctx) {
  std::FILE* f = std::fopen(ctx.name, "r");
  if (!f) {
    ctx.services.error("MZL file not found");
    return false;
  }
  const bool ok = readSegments(ctx, f);
  std::fclose(f);
  return ok;
}

bool timeMzlSegments(Context& ctx) {
  demux_stream_settings video{};
  if (!findVideo(ctx, video)) {
    ctx.services.error("Unable to find a video stream in MZL file");
    return false;
  }
  FileEntry* const list = ctx.files;
  const int count = ctx.fileCount;
  const std::uint64_t total = ctx.totalSize;
  // Each segment is read as if it were the only file, with its own positions and stamps.
  ctx.mzlMode = false;
  ctx.fileCount = 1;
  std::int64_t running = 0;
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) {
    FileEntry only = list[i];
    only.first = 0;
    only.timeOffset = 0;
    ctx.files = &only;
    ctx.totalSize = only.size;
    std::int64_t first = 0;
    std::int64_t last = 0;
    ok = segmentStamps(ctx, video, first, last);
    if (!ok) break;
    list[i].timeOffset = running - first;
    running += last - first;
  }
  ctx.files = list;
  ctx.fileCount = count;
  ctx.totalSize = total;
  ctx.mzlMode = true;
  return ok;
}

}  // namespace quillion::daskin
