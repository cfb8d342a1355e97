// SPDX-License-Identifier: GPL-2.0-or-later
// Metadata storage: up to eight side files beside a stream, one per channel, written and read
// block by block through auxinfo.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "file_io.h"
#include "front_stream.h"
#include "pass_through.h"

namespace quillion::bufstream_detail {
namespace {

// Side files per storage; for side-file ids the channel must be below this, which
// auxinfo_metadata_file checks.
constexpr std::uint32_t kChannels = 8;
// new_metadata_file refuses any longer base name.
constexpr std::size_t kMaxBaseName = 2047;

// Closes the file when a File is reset or destroyed; the explicit closes below release the handle
// first so that they can check the result of fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The state behind storage->stream.implementation, from new_metadata_file until done_metadata_file
// deletes it.
struct MetadataState {
  // The main stream set by init_metadata_filter; auxinfo ids that are not side-file operations are
  // forwarded to it.
  bufstream* wrapped = nullptr;
  std::array<File, kChannels> files;
  std::string baseName;
  // Once set, by EMPTY or EMPTY_AT_END, finishStorage recreates every side file that exists as an
  // empty file.
  bool emptyAtEnd = false;

  // For example, base "out" and channel 3 give "out.md3".
  std::string sideName(std::uint32_t channel) const {
    return baseName + ".md" + std::to_string(channel);
  }
};

// Null for a null storage and after done_metadata_file has cleared the implementation, so later
// calls fail instead of touching freed state.
MetadataState* stateOf(metadata_storage* storage) {
  return storage ? static_cast<MetadataState*>(storage->stream.implementation) : nullptr;
}

// Empties a side file by creating it anew.
bool emptySide(const MetadataState& s, std::uint32_t channel) {
  // "wb" truncates an existing file or creates a new one; the file is closed at once.
  std::FILE* f = std::fopen(s.sideName(channel).c_str(), "wb");
  return f && std::fclose(f) == 0;
}

// Runs one auxinfo request on the side file of `channel`; ids it does not know go to the wrapped
// stream.
std::int32_t sideFileOperation(MetadataState& s, std::uint32_t channel, std::uint32_t id,
                               void* data, std::uint32_t size) {
  File& file = s.files[channel];
  switch (id) {
    case BUFSTREAM_AUX_MD_OPEN_WRITE:
    case BUFSTREAM_AUX_MD_OPEN_READ:
      // A channel that is already open must be closed first.
      if (file) return -1;
      file.reset(
          std::fopen(s.sideName(channel).c_str(), id == BUFSTREAM_AUX_MD_OPEN_WRITE ? "wb" : "rb"));
      return file ? 0 : -1;
    case BUFSTREAM_AUX_MD_CLOSE: {
      if (!file) return 0;
      // The slot is released before fclose, so it is empty even when the close fails, and it is
      // never closed twice.
      const bool ok = std::fclose(file.release()) == 0;
      return ok ? 0 : -1;
    }
    case BUFSTREAM_AUX_MD_WRITE:
      if (!file || (size > 0 && !data)) return -1;
      // A short write fails the call; a size of 0 succeeds.
      return std::fwrite(data, 1, size, file.get()) == size ? 0 : -1;
    case BUFSTREAM_AUX_MD_READ:
      if (!file || (size > 0 && !data)) return -1;
      // A short read, including one that reaches end of file, fails the call even though part of
      // `data` may already be filled.
      return std::fread(data, 1, size, file.get()) == size ? 0 : -1;
    case BUFSTREAM_AUX_MD_REWIND:
      if (!file) return -1;
      std::rewind(file.get());
      return 0;
    case BUFSTREAM_AUX_MD_EMPTY:
      // Refused while the channel is open. Success also sets emptyAtEnd, so the side files are
      // emptied once more at finish.
      if (file || !emptySide(s, channel)) return -1;
      s.emptyAtEnd = true;
      return 0;
    case BUFSTREAM_AUX_MD_EMPTY_AT_END:
      s.emptyAtEnd = true;
      return 0;
    case BUFSTREAM_AUX_MD_SIZE: {
      if (!file || !data || size < sizeof(std::uint64_t)) return -1;
      // Flushes so that bytes still held in the stdio buffer count in st_size.
      if (std::fflush(file.get()) != 0) return -1;
      struct stat st {};
      if (::fstat(::fileno(file.get()), &st) != 0) return -1;
      return answer(data, size, static_cast<std::uint64_t>(st.st_size));
    }
    default:
      // The channel is passed on as the offset argument; the call returns -1 when there is no
      // wrapped stream or it has no auxinfo.
      return s.wrapped && s.wrapped->auxinfo
                 ? s.wrapped->auxinfo(s.wrapped, channel, id, data, size)
                 : -1;
  }
}

// Every id in this range counts as a side-file id, so the channel bound is enforced for each of
// them.
bool isSideFileId(std::uint32_t id) {
  return id >= BUFSTREAM_AUX_MD_OPEN_WRITE && id <= BUFSTREAM_AUX_MD_SIZE;
}

// The storage's data slots, once it stands in front of a main stream.
bufstream* wrappedOf(bufstream* bs) {
  MetadataState* s = stateOf(reinterpret_cast<metadata_storage*>(bs));
  return s ? s->wrapped : nullptr;
}
int split(bufstream* bs) {
  bufstream* m = wrappedOf(bs);
  return m && m->split ? m->split(m) : -1;
}
std::int32_t auxSlot(bufstream* bs, std::uint32_t offset, std::uint32_t id, void* data,
                     std::uint32_t size) {
  return auxinfo_metadata_file(reinterpret_cast<metadata_storage*>(bs), offset, id, data, size);
}
int doneSlot(bufstream* bs, int abort) {
  return done_metadata_file(reinterpret_cast<metadata_storage*>(bs), abort);
}
void freeSlot(bufstream* bs) {
  free_metadata_file(reinterpret_cast<metadata_storage*>(bs));
}

// The main stream's drive once the storage is in its chain: the drive installed before runs
// with the storage.
int filterDrive(bufstream* main) {
  // After init_metadata_filter, main's drive_chain points at the storage's own bufstream.
  auto* storage = static_cast<bufstream*>(main ? main->drive_chain : nullptr);
  if (!storage || !storage->drive) return 0;
  // Runs the drive taken from main by init_metadata_filter, with the storage as its argument.
  return reinterpret_cast<bufstream_drive_fn>(storage->drive)(storage);
}

// Closes the side files, empties them when asked, finishes the wrapped stream.
int finishStorage(MetadataState& s, int abort) {
  bool ok = true;
  // Each open side file is closed; one failed close does not stop the others from closing.
  for (File& f : s.files)
    if (f && std::fclose(f.release()) != 0) ok = false;
  if (s.emptyAtEnd) {
    struct stat st {};
    for (std::uint32_t c = 0; c < kChannels; ++c)
      if (::stat(s.sideName(c).c_str(), &st) == 0 && !emptySide(s, c)) ok = false;
  }
  // The wrapped stream's done result joins the result of the side files.
  if (s.wrapped && s.wrapped->done && s.wrapped->done(s.wrapped, abort) != 0) ok = false;
  return ok ? 0 : -1;
}

}  // namespace
}  // namespace quillion::bufstream_detail

using quillion::bufstream_detail::MetadataState;

extern "C" {

metadata_storage* new_metadata_file(const char* baseName) {
  using namespace quillion::bufstream_detail;
  // A null or empty base name is refused.
  if (!baseName || !*baseName) return nullptr;
  std::string base = baseName;
  if (base.size() > kMaxBaseName) return nullptr;
  auto* storage = new (std::nothrow) metadata_storage{};
  if (!storage) return nullptr;
  auto* state = new (std::nothrow) MetadataState;
  if (!state) {
    delete storage;
    return nullptr;
  }
  state->baseName = std::move(base);
  // Only aux, done and free are set here; init_metadata_filter adds the data slots that forward to
  // main.
  storage->stream.auxinfo = auxSlot;
  storage->stream.done = doneSlot;
  storage->stream.free = freeSlot;
  storage->stream.implementation = state;
  return storage;
}

int init_metadata_filter(metadata_storage* storage, bufstream* main) {
  using namespace quillion::bufstream_detail;
  MetadataState* s = stateOf(storage);
  // A second init of the same storage is refused.
  if (!s || !main || s->wrapped) return -1;
  s->wrapped = main;
  storage->wrapped = main;
  bufstream& bs = storage->stream;
  passDataSlots<wrappedOf>(bs);
  bs.split = main->split ? split : nullptr;
  bs.flags = main->flags;
  // The storage takes over main's drive chain and drive, and main then points at the storage, so
  // filterDrive runs main's earlier drive with the storage.
  bs.drive_chain = main->drive_chain;
  bs.drive = main->drive;
  main->drive_chain = &bs;
  main->drive = reinterpret_cast<void*>(filterDrive);
  return 0;
}

int32_t auxinfo_metadata_file(metadata_storage* storage, uint32_t channel, uint32_t id, void* data,
                              uint32_t size) {
  using namespace quillion::bufstream_detail;
  MetadataState* s = stateOf(storage);
  if (!s) return -1;
  // Ids that are not side-file ids skip this check, because they carry the channel only as the
  // offset they forward.
  if (isSideFileId(id) && channel >= kChannels) return -1;
  return sideFileOperation(*s, channel, id, data, size);
}

int done_metadata_file(metadata_storage* storage, int abort) {
  using namespace quillion::bufstream_detail;
  MetadataState* s = stateOf(storage);
  // A second done, after the state is gone, returns 0 and does nothing.
  if (!s) return 0;
  const int result = finishStorage(*s, abort);
  delete s;
  storage->stream.implementation = nullptr;
  return result;
}

void free_metadata_file(metadata_storage* storage) {
  if (!storage) return;
  // Closes and empties the side files and finishes the wrapped stream, with abort 0, before
  // freeing the wrapped stream and the storage.
  done_metadata_file(storage, 0);
  if (storage->wrapped && storage->wrapped->free) storage->wrapped->free(storage->wrapped);
  delete storage;
}

}  // extern "C"
