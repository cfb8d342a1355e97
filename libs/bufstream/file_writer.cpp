// SPDX-License-Identifier: GPL-2.0-or-later
// File writer stream: a buffer handed out in place, written to the file in large blocks, with
// split output into numbered parts. Every failed write or close is remembered so that done
// reports it: a disk that fills up during the last flush must not pass as success.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "file_io.h"
#include "vob_navigation.h"

namespace quillion::bufstream_detail {
namespace {

// Flushable opens exactly as Create does in openForWriting. Only Existing keeps the current
// contents of a file, and it falls back to creating one when the file cannot be opened for reading
// and writing.
enum class WriteMode { Create, Flushable, Existing };

// Writes out what is buffered and not yet written; the buffer keeps its contents so that an
// area handed out by request stays valid.
bool flushBuffered(FileState& s) {
  // With nothing pending this succeeds even when no descriptor is open.
  if (s.used == s.flushed) return true;
  // The descriptor is -1 after split failed to open the next part, so pending bytes have nowhere
  // to go.
  if (s.fd < 0) {
    s.failed = true;
    return false;
  }
  const std::size_t want = s.used - s.flushed;
  const std::size_t wrote = writeAll(s.fd, s.buffer.get() + s.flushed, want);
  // On a short write `flushed` stays where it was and `failed` is latched, so done reports the
  // loss.
  if (wrote != want) {
    s.failed = true;
    return false;
  }
  // The bytes stay in place. For example, used 100 and flushed 0 writes 100 bytes; a later confirm
  // of 50 makes used 150, and the next flush writes only bytes 100 to 150.
  s.flushed = s.used;
  return true;
}

// Writes out and empties the buffer. On failure the buffered bytes are dropped.
bool emptyBuffer(FileState& s) {
  const bool ok = flushBuffered(s);
  // Reset even on failure: the unwritten bytes are discarded and only `failed` remembers them.
  s.used = s.flushed = 0;
  return ok;
}

std::uint32_t usable(bufstream* bs) {
  const FileState* s = stateOf(bs);
  // Flushed bytes still take up room until emptyBuffer resets the buffer, so only the tail after
  // `used` counts.
  return s ? s->bufferSize - s->used : 0;
}

std::uint8_t* request(bufstream* bs, std::uint32_t n) {
  FileState* s = stateOf(bs);
  if (!s || s->fd < 0 || n > s->bufferSize) return nullptr;
  // The buffer is emptied only when its free tail is shorter than n. With bufferSize 4096, used
  // 4000 and n 200, the 4000 bytes are written and the area starts at offset 0. request never
  // moves `used`; confirm does.
  if (s->bufferSize - s->used < n && !emptyBuffer(*s)) return nullptr;
  return s->buffer.get() + s->used;
}

std::uint32_t confirm(bufstream* bs, std::uint32_t n) {
  FileState* s = stateOf(bs);
  // Clamped to the free tail, so a confirm larger than the last request cannot run past the
  // buffer.
  return s ? advanceCursor(*s, s->used, s->bufferSize, n) : 0;
}

std::uint32_t copyBytes(bufstream* bs, std::uint8_t* p, std::uint32_t n) {
  FileState* s = stateOf(bs);
  // A zero-length copy with a null pointer is accepted.
  if (!s || s->fd < 0 || (n > 0 && !p)) return 0;
  if (n <= s->bufferSize - s->used) {
    // Same bytes in the same order as a direct write, one system call fewer.
    if (n > 0) std::memcpy(s->buffer.get() + s->used, p, n);
    s->used += n;
    s->byteCount += n;
    return n;
  }
  // Pending bytes go out first so the file keeps the caller's order; the caller's bytes are then
  // written directly without buffering, even when fewer than bufferSize.
  if (!emptyBuffer(*s)) return 0;
  const std::size_t wrote = writeAll(s->fd, p, n);
  // Counted before the check, so a partial write still adds the bytes that reached the file.
  s->byteCount += wrote;
  if (wrote != n) {
    s->failed = true;
    // A partial write reports 0, although `wrote` bytes are already in the file.
    return 0;
  }
  return n;
}

// Decimal digits of v, at least 1: 0 gives 1, 1234 gives 4.
int digitsOf(std::uint32_t v) {
  int digits = 1;
  while (v >= 10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

int openForWriting(const char* path, WriteMode mode) {
  if (mode == WriteMode::Existing) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Finishes the current part and opens the next one. Flush and close errors are only latched in
// `failed` for done; the return value reflects naming and opening alone.
int split(bufstream* bs) {
  FileState* s = stateOf(bs);
  if (!s) return -1;
  emptyBuffer(*s);
  if (!closeFile(*s)) s->failed = true;
  try {
    // The base and extension come from the first name only, because later names already carry a
    // part number.
    if (!s->haveBase) {
      // Only a point in the file's own name starts the extension, never one in a folder.
      const std::size_t slash = s->name.rfind('/');
      const std::size_t dot = s->name.rfind('.');
      const bool inName = dot != std::string::npos && (slash == std::string::npos || dot > slash);
      s->base = inName ? s->name.substr(0, dot) : s->name;
      s->extension = inName ? s->name.substr(dot) : std::string();
      s->haveBase = true;
    }
    // The width is a minimum of 3. With parts 0 the name "/out/movie.mpg" becomes
    // "/out/movie001.mpg", and "/a.b/clip" becomes "/a.b/clip001". Numbers above 999 simply print
    // more digits.
    const int width = digitsOf(s->parts) < 3 ? 3 : digitsOf(s->parts);
    char number[16];
    std::snprintf(number, sizeof number, "%0*u", width, s->parts + 1);
    s->name = s->base + number + s->extension;
  } catch (const std::bad_alloc&) {
    s->failed = true;
    return -1;
  }
  // Each new part is created and truncated, whatever mode opened the first file.
  s->fd = openForWriting(s->name.c_str(), WriteMode::Create);
  if (s->fd < 0) {
    s->failed = true;
    return -1;
  }
  // The first file keeps its original name; parts counts only the numbered files that split
  // opened.
  ++s->parts;
  // The byte count is per part.
  s->byteCount = 0;
  vobNavigationSplit(s->nav, s->name);
  return 0;
}

// The navigation tables see every query first; their answer is returned whenever they mark it
// handled. Unknown ids are ignored and return 0.
std::int32_t auxInfo(bufstream* bs, std::uint32_t offset, std::uint32_t id, void* data,
                     std::uint32_t size) {
  FileState* s = stateOf(bs);
  if (!s) return -1;
  bool handled = false;
  const std::int32_t navAnswer =
      vobNavigationNotice(s->nav, s->name, offset, id, data, size, handled);
  if (handled) return navAnswer;
  switch (id) {
    case BUFSTREAM_AUX_BYTE_COUNT:
      return answer(data, size, s->byteCount);
    case BUFSTREAM_AUX_FLUSH:
      return flushBuffered(*s) ? 0 : -1;
    case BUFSTREAM_AUX_SPLIT:
      return bs->split ? bs->split(bs) : -1;
    case BUFSTREAM_AUX_PART_COUNT:
      return answer(data, size, s->parts);
    case BUFSTREAM_AUX_FILE_NAME:
      // size must also hold the terminating NUL: a 10-character name needs at least 11 bytes.
      if (!data || size <= s->name.size()) return -1;
      std::memcpy(data, s->name.c_str(), s->name.size() + 1);
      return 0;
    default:
      return 0;
  }
}

// Flush, then close, then fill in the navigation information, which happens only without abort and
// when every write and close succeeded. The tables are released in every case. Because
// `implementation` is cleared, a second done returns 0.
int done(bufstream* bs, int abort) {
  FileState* s = stateOf(bs);
  if (!s) return 0;
  bool ok = emptyBuffer(*s) && !s->failed;
  if (!closeFile(*s)) ok = false;
  // A DVD program stream is complete only now: its units' search information is filled in.
  if (s->nav && !abort && ok) doVOBNavInfo(*s->nav);
  delete s->nav;
  s->nav = nullptr;
  delete s;
  bs->implementation = nullptr;
  return ok ? 0 : -1;
}

// The caller's record is overwritten only after everything succeeded, so a failed init leaves it
// untouched; the state is released by its unique_ptr.
int initWriter(bufstream* bs, const char* path, std::uint32_t bufferSize, bufstream_msg_fn msg,
               WriteMode mode, bool owned) {
  if (!bs || !path) return -1;
  std::unique_ptr<FileState> state = newFileState(bufferSize, msg);
  if (!state) return -1;
  try {
    state->name = path;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  state->fd = openForWriting(path, mode);
  if (state->fd < 0) {
    report(msg, mode == WriteMode::Create ? "BUFSTRM:Unable to open file for writing"
                                          : "BUFSTRM:Unable to open file for writing.");
    return -1;
  }
  // The existing file is not truncated: writing starts at offset 0 over its old bytes.
  if (mode == WriteMode::Existing && ::lseek(state->fd, 0, SEEK_SET) != 0) {
    report(msg, "BUFSTRM:Unable to position file pointer to beginning of file.");
    closeFile(*state);
    return -1;
  }
  *bs = bufstream{};
  bs->usable_bytes = usable;
  bs->request = request;
  bs->confirm = confirm;
  bs->copybytes = copyBytes;
  bs->chunksize = fileChunkSize;
  bs->auxinfo = auxInfo;
  bs->split = split;
  bs->done = done;
  bs->free = owned ? freeOwnedRecord : nullptr;
  // 1 marks a writer.
  bs->flags = 1;
  bs->implementation = state.release();
  return 0;
}

bufstream* openWriter(const char* path, std::uint32_t bufferSize, bufstream_msg_fn msg,
                      WriteMode mode) {
  return openRecord(
      msg, [&](bufstream* bs) { return initWriter(bs, path, bufferSize, msg, mode, true); });
}

}  // namespace
}  // namespace quillion::bufstream_detail

using quillion::bufstream_detail::initWriter;
using quillion::bufstream_detail::openWriter;
using quillion::bufstream_detail::WriteMode;

extern "C" {

bufstream* open_file_buf_write(const char* path, std::uint32_t bufferSize, bufstream_msg_fn msg) {
  return openWriter(path, bufferSize, msg, WriteMode::Create);
}

int init_file_buf_write(bufstream* bs, const char* path, std::uint32_t bufferSize,
                        bufstream_msg_fn msg) {
  return initWriter(bs, path, bufferSize, msg, WriteMode::Create, false);
}

bufstream* open_file_buf_write_flushable(const char* path, std::uint32_t bufferSize,
                                         bufstream_msg_fn msg) {
  return openWriter(path, bufferSize, msg, WriteMode::Flushable);
}

int init_file_buf_write_flushable(bufstream* bs, const char* path, std::uint32_t bufferSize,
                                  bufstream_msg_fn msg) {
  return initWriter(bs, path, bufferSize, msg, WriteMode::Flushable, false);
}

bufstream* open_file_buf_write_existing(const char* path, std::uint32_t bufferSize,
                                        bufstream_msg_fn msg) {
  return openWriter(path, bufferSize, msg, WriteMode::Existing);
}

int init_file_buf_write_existing(bufstream* bs, const char* path, std::uint32_t bufferSize,
                                 bufstream_msg_fn msg) {
  return initWriter(bs, path, bufferSize, msg, WriteMode::Existing, false);
}

// The record is finished by done and then released by free, if it has one. The caller's pointer is
// cleared even when done fails, and done's result is returned.
int close_file_buf(bufstream** bs, int abort) {
  if (!bs || !*bs) return 0;
  bufstream* stream = *bs;
  const int result = stream->done ? stream->done(stream, abort) : 0;
  if (stream->free) stream->free(stream);
  *bs = nullptr;
  return result;
}

}  // extern "C"
