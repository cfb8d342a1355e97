// SPDX-License-Identifier: GPL-2.0-or-later
// The interface's read watch: DPM_ReadWatch, as the burn's track readers use it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DPMs/base/read_watch.h"
#include "quillion/GU.h"

// Holds a DPM_ReadWatch behind an opaque pointer: the Start functions allocate it, and
// GU_ReadWatch_Finish takes it back and deletes it.
struct GU_ReadWatch {
  DPM_ReadWatch watch;
};

GU_ReadWatch* GU_ReadWatch_Start(const char* path) {
  if (path == nullptr) return nullptr;
  auto watch = std::make_unique<GU_ReadWatch>();
  watch->watch.start(path, DPM_ReadWatch::Reads::kEveryByte);
  return watch.release();
}

GU_ReadWatch* GU_ReadWatch_StartOpen(int fd, const char* path) {
  if (path == nullptr) return nullptr;
  auto watch = std::make_unique<GU_ReadWatch>();
  // The watch duplicates fd and reads through its own copy, so the caller may close fd afterwards.
  watch->watch.start(fd, path, DPM_ReadWatch::Reads::kEveryByte);
  return watch.release();
}

void GU_ReadWatch_Read(GU_ReadWatch* watch, std::uint64_t offset, const void* data,
                       std::size_t bytes) {
  // A null watch, as a null path leaves, is ignored.
  if (watch != nullptr) watch->watch.read(offset, data, bytes);
}

GU_ReadProof GU_ReadWatch_Finish(GU_ReadWatch* watch) {
  const std::unique_ptr<GU_ReadWatch> owned(watch);
  // No watch means nothing to judge, so the read counts as whole.
  if (!owned) return GU_ReadProof::kWhole;
  std::vector<std::string> notes;  // a moved date alone is no failure, and no log is kept here
  const std::optional<DPM_MissingData> m = owned->watch.finish(DPM_MissingKind::kFileData, notes);
  if (!m) return GU_ReadProof::kWhole;
  // A record not marked as unread means the file changed while it was read.
  if (!m->notReadAgain) return GU_ReadProof::kChanged;
  switch (m->unproven) {
    case DPM_Unproven::kNotReadAgain:
      return GU_ReadProof::kNotReadAgain;
    case DPM_Unproven::kNothingKept:
      return GU_ReadProof::kNotRepeatable;
    case DPM_Unproven::kNotLookedAt:
      return GU_ReadProof::kNotLookedAt;
  }
  // Reached only for an unproven value outside the three cases.
  return GU_ReadProof::kNotReadAgain;
}
