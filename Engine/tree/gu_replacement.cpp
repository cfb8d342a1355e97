// SPDX-License-Identifier: GPL-2.0-or-later
// The flat face of the engine's replacement files and file identity, for writers outside the
// engine (the interface's conversions, extractions and logs).
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/file/replacement_file.h"
#include "platform/file/same_file.h"
#include "quillion/GU.h"

// Holds one replacement file behind an opaque handle. The caller owns the handle from a successful
// begin until it is passed to GU_CommitReplacement, GU_CommitReplacementTelling or
// GU_AbandonReplacement, and each of these deletes it.
struct GU_Replacement {
  quillion::ReplacementFile file;
};

GU_Replacement* GU_BeginReplacement(const char* destination) {
  if (destination == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Allocating with nothrow turns a failed allocation into ENOMEM instead of an exception crossing
  // the flat interface. The unique_ptr frees the handle on every early return below.
  auto replacement = std::unique_ptr<GU_Replacement>(new (std::nothrow) GU_Replacement);
  if (!replacement) {
    errno = ENOMEM;
    return nullptr;
  }
  if (const EngineStatus status = replacement->file.begin(destination); status != kNoErr) {
    // Only kErrBadArgument maps to EINVAL. Any other failure reports the file's own system error.
    errno = status == kErrBadArgument ? EINVAL : replacement->file.error();
    return nullptr;
  }
  // Ownership passes to the caller only here, once begin has succeeded.
  return replacement.release();
}

int GU_ReplacementFD(const GU_Replacement* replacement) {
  return replacement ? replacement->file.fd() : -1;
}

const char* GU_ReplacementPath(const GU_Replacement* replacement) {
  return replacement ? replacement->file.path().c_str() : "";
}

namespace {

void tellUnkept(const std::vector<quillion::UnkeptAttribute>& from,
                std::vector<GU_UnkeptAttribute>* unkept) {
  if (unkept == nullptr) return;
  // A null list means the caller wants no report. Entries are appended, so callers clear the list
  // first.
  for (const quillion::UnkeptAttribute& a : from) unkept->push_back({a.name, a.error});
}

}  // namespace

EngineStatus GU_CommitReplacement(GU_Replacement* replacement) {
  return GU_CommitReplacementTelling(replacement, nullptr);
}

EngineStatus GU_CommitReplacementTelling(GU_Replacement* replacement,
                                         std::vector<GU_UnkeptAttribute>* unkept) {
  // The list is cleared first, so afterwards it holds only this call's attributes, even for a null
  // handle.
  if (unkept) unkept->clear();
  if (replacement == nullptr) return kErrBadArgument;
  // The handle is consumed on every path, whether the commit succeeds or fails.
  const std::unique_ptr<GU_Replacement> owned(replacement);
  const bool committed = owned->file.commit() == kNoErr;
  // Attributes that could not be carried over are reported even when the commit itself failed.
  tellUnkept(owned->file.unkeptAttributes(), unkept);
  if (committed) return kNoErr;
  errno = owned->file.error();
  return kErrFileAccess;
}

void GU_KeepReplacedAttributes(const char* replaced, int fd,
                               std::vector<GU_UnkeptAttribute>* unkept) {
  if (unkept) unkept->clear();
  // A null name or a negative descriptor only leaves the list empty.
  if (replaced == nullptr || fd < 0) return;
  tellUnkept(quillion::keepReplacedAttributes(replaced, fd), unkept);
}

bool GU_ReplacedFile(const char* destination, std::string* replaced) {
  if (destination == nullptr || replaced == nullptr) {
    errno = EINVAL;
    return false;
  }
  int reason = 0;
  // On success `replaced` is filled by fileReplaced. On failure errno takes the reason it gave.
  if (quillion::ReplacementFile::fileReplaced(destination, *replaced, reason)) return true;
  errno = reason;
  return false;
}

void GU_AbandonReplacement(GU_Replacement* replacement) {
  delete replacement;  // its file abandons what was not committed
}

bool GU_SameFile(const char* a, const char* b) {
  // Either path being null counts as not the same file.
  return a != nullptr && b != nullptr && quillion::sameFile(a, b);
}
