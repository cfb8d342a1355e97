// SPDX-License-Identifier: GPL-2.0-or-later
#include "open.h"

#include <cstring>

#include "detect.h"
#include "dvd_set.h"
#include "io.h"
#include "mzl_list.h"

namespace quillion::daskin {

namespace {

enum class Kind { Single, Vob, Vro, Ifo, Mzl };

// The extensions that change what a name stands for, compared with the whole remainder of
// the name after its last '.': only the all-lower and all-upper forms count.
struct Extension {
  const char* text;
  Kind kind;
};
constexpr Extension kExtensions[] = {
    {".ifo", Kind::Ifo}, {".IFO", Kind::Ifo}, {".mzl", Kind::Mzl}, {".MZL", Kind::Mzl},
    {".vro", Kind::Vro}, {".VRO", Kind::Vro}, {".vob", Kind::Vob}, {".VOB", Kind::Vob},
};

Kind kindOf(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return Kind::Single;
  for (const Extension& e : kExtensions)
    if (std::strcmp(dot, e.text) == 0) return e.kind;
  return Kind::Single;
}

// Detection over the list and the readers it calls for; a segment list must be a system
// stream, whose pieces are then timed.
bool detectAndChoose(Context& ctx) {
  if (!detectFileType(ctx)) return false;
  if (ctx.mzlMode && ctx.fileInfo.system_stream_type == kElementary) {
    ctx.services.error("Invalid MZL files, must not be elementary streams");
    return false;
  }
  if (!selectReaders(ctx)) return false;
  return !ctx.mzlMode || timeMzlSegments(ctx);
}

}  // namespace

bool addFile(Context& ctx, const char* name, bool report) {
  std::uint64_t size = ctx.settings.data_size;
  if (!ctx.settings.caller_io && !ctx.settings.split_mode && !systemFileSize(name, size)) {
    if (report) ctx.services.error("Unable to get the file size of file %s", name);
    return false;
  }
  return appendFile(ctx, name, size);
}

bool openByExtension(Context& ctx) {
  clearPrograms(ctx);
  ctx.fileInfo = file_info_struct{};
  if (ctx.settings.split_mode) {
    if (!appendFile(ctx, "", ctx.settings.data_size)) return false;
    return detectAndChoose(ctx);
  }
  switch (kindOf(ctx.name)) {
    case Kind::Ifo:
      // The IFO file describes its set itself: no probing of the VOB data.
      return openDvdSet(ctx) && selectReaders(ctx);
    case Kind::Mzl:
      ctx.mzlMode = true;
      if (!readMzlList(ctx)) return false;
      return detectAndChoose(ctx);
    case Kind::Vro:
      ctx.vroMode = true;
      break;
    case Kind::Vob:
      // Its navigation packets go to the parsers' callbacks.
      ctx.vobMode = true;
      break;
    case Kind::Single:
      break;
  }
  return addFile(ctx, ctx.name, true) && detectAndChoose(ctx);
}

void closeFileList(Context& ctx) {
  freeFileList(ctx);
  ctx.open = false;
}

}  // namespace quillion::daskin
