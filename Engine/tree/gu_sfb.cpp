// SPDX-License-Identifier: GPL-2.0-or-later
// The windowed reader. Offsets are 64-bit: movie files of more than 4 GiB are common.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "quillion/GU.h"

// Keeps one window of a file's bytes in `buffer`, starting at `windowStart`. The destructor closes
// `fd`, so the reader owns the descriptor.
struct GU_SFB {
  int fd = -1;
  std::uint64_t windowStart = 0;
  std::uint64_t fileSize = 0;
  std::uint32_t windowSize = 0;
  std::vector<std::uint8_t> buffer;
  // The count of valid bytes in `buffer`. It is less than windowSize near the end of the file or
  // after a short read, and it alone bounds inWindow.
  std::uint32_t held = 0;
  // Chooses where the next reload places the window relative to the byte asked for.
  std::uint8_t direction = kGU_SFBForward;

  ~GU_SFB() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Repeats pread until `length` bytes arrive, retrying EINTR. It stops at end of file or on an
// error, so a short count means one of the two.
std::size_t readAt(int fd, void* dest, std::size_t length, std::uint64_t offset) {
  auto* out = static_cast<std::uint8_t*>(dest);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void loadWindow(GU_SFB& r, std::uint64_t start) {
  r.windowStart = start;
  // `held` is what was actually read, not the window size, so a window near the end never claims
  // bytes past it.
  r.held = static_cast<std::uint32_t>(readAt(r.fd, r.buffer.data(), r.windowSize, start));
}

bool inWindow(const GU_SFB& r, std::uint64_t offset) {
  // The subtraction happens only after the `>=` test, so it cannot wrap.
  return offset >= r.windowStart && offset - r.windowStart < r.held;
}

}  // namespace

namespace {

// A reader of the open file `fd`, which it takes to close; null as GU_SFB_Init says.
GU_SFB* readerOf(int fd, std::uint32_t windowSize) {
  // Covers a failed open or a failed dup.
  if (fd < 0) return nullptr;
  auto reader = std::make_unique<GU_SFB>();
  reader->fd = fd;
  struct stat st {};
  // Returning null here destroys the unique_ptr, which closes `fd`. Non-regular files and files of
  // 15 bytes or fewer are refused.
  if (::fstat(reader->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 15) return nullptr;
  reader->fileSize = static_cast<std::uint64_t>(st.st_size);
  reader->windowSize = windowSize;
  reader->buffer.resize(windowSize);
  loadWindow(*reader, 0);
  return reader.release();
}

}  // namespace

GU_SFB* GU_SFB_Init(const char* path, std::uint32_t windowSize) {
  // Empty or null paths and a zero window are refused before anything is opened.
  if (path == nullptr || *path == '\0' || windowSize == 0) return nullptr;
  return readerOf(::open(path, O_RDONLY | O_CLOEXEC), windowSize);
}

GU_SFB* GU_SFB_InitSame(const GU_SFB* reader) {
  if (reader == nullptr) return nullptr;
  // The duplicate descriptor gives the new reader its own window and buffer over the same file,
  // with the direction reset to forward and the size read again.
  return readerOf(::fcntl(reader->fd, F_DUPFD_CLOEXEC, 0), reader->windowSize);
}

int GU_SFB_Descriptor(const GU_SFB* reader) {
  return reader != nullptr ? reader->fd : -1;
}

std::uint8_t GU_SFB_GetByte(GU_SFB* reader, std::uint64_t offset) {
  // 255 is returned both for a null reader and past the end, so it cannot be told apart from a
  // real 255 byte.
  if (reader == nullptr || offset >= reader->fileSize) return 255;
  if (!inWindow(*reader, offset)) {
    std::uint64_t start = offset;
    if (reader->direction == kGU_SFBBackward)
      start = offset < reader->windowSize ? 0 : offset - reader->windowSize + 1;
    loadWindow(*reader, start);
    if (!inWindow(*reader, offset)) return 255;  // the file shrank under us
  }
  return reader->buffer[offset - reader->windowStart];
}

std::uint16_t GU_SFB_Get2Bytes(GU_SFB* reader, std::uint64_t offset) {
  // The high byte is read in a statement of its own, so offset is fetched before offset + 1;
  // either read may move the window. Bytes 0x12 then 0x34 give 0x1234.
  const std::uint8_t high = GU_SFB_GetByte(reader, offset);
  return static_cast<std::uint16_t>(high << 8 | GU_SFB_GetByte(reader, offset + 1));
}

std::uint32_t GU_SFB_GetData(GU_SFB* reader, void* dest, std::uint64_t offset,
                             std::uint32_t length) {
  if (reader == nullptr || dest == nullptr || length == 0) return 0;
  // The window is used only when the whole range lies in held bytes. Otherwise the bytes are read
  // straight from the file and the window is left where it was.
  if (offset >= reader->windowStart && offset - reader->windowStart + length <= reader->held) {
    std::memcpy(dest, reader->buffer.data() + (offset - reader->windowStart), length);
    return length;
  }
  // The count may be short at end of file. It never exceeds `length`, so the cast keeps it.
  return static_cast<std::uint32_t>(readAt(reader->fd, dest, length, offset));
}

std::uint64_t GU_SFB_FileSize(GU_SFB* reader) {
  // This is the size taken when the reader was made; it is not read again.
  return reader ? reader->fileSize : 0;
}

std::uint8_t GU_SFB_GetDirection(GU_SFB* reader) {
  return reader ? reader->direction : kGU_SFBForward;
}

std::uint8_t GU_SFB_SetDirection(GU_SFB* reader, std::uint8_t direction) {
  // The value is stored without checking it. Any value other than kGU_SFBBackward reloads forward.
  if (reader != nullptr) reader->direction = direction;
  return direction;
}

int GU_SFB_Term(GU_SFB* reader) {
  // Returns -1 for null and 0 once the descriptor is closed and the reader freed.
  if (reader == nullptr) return -1;
  delete reader;
  return 0;
}
