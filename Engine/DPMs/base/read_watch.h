// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_ReadWatch: a track made of one file read from its path by a decoder (a sound, a movie)
// or taken from an image is written whole only when the file is proven unchanged from the
// start of its read to the end (platform/file/read_proof.h). Its stamps (size, modification
// and change time) are taken when the read starts and again when it ends. Stamps that stood
// still prove it where the file system keeps times finely enough; a moved size disproves it.
// Otherwise its bytes decide: a file changed so shortly before its read that its stamps
// cannot tell, or one small enough to cost little, has a digest of its bytes taken at the
// start, held against the file read again at the end; equal, the track holds the file as it
// is, whatever its dates did. A moved date with no digest to decide is no proof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "platform/file/catalog_info.h"
#include "platform/file/read_proof.h"

class DPM_ReadWatch {
 public:
  // Files up to this size have their bytes digested at the start of their read, whatever
  // their stamps: a moved date then costs no disc.
  static constexpr std::uint64_t kDigestAtStartBytes = 64ull << 20;

  // The file at `path` as it stands now, its read starting; forgets an earlier start. A file
  // that cannot be looked at now is not watched.
  void start(const std::string& path);
  // The read is over: a record of the file changed while it was read, of `kind`, its sizes at
  // the start and now, when it is not proven unchanged; nothing when it is, or when no read
  // was started. A file proven so though its dates moved gets a line in `notes`. Ends the
  // watch either way.
  std::optional<DPM_MissingData> finish(DPM_MissingKind kind, std::vector<std::string>& notes);
  // Bytes of the file as the track took them, from `offset` on. A track that reads its file
  // itself in one run hands them here: a file too large to be digested at its start is then
  // still proven by the bytes it gave when its dates move, that run read again at the end.
  void read(std::uint64_t offset, const void* data, std::size_t bytes);

 private:
  static std::optional<quillion::CatalogInfo> stampOf(const std::string& path);
  static std::optional<std::uint64_t> digestOf(const std::string& path, std::uint64_t bytes);

  std::string path_;
  std::optional<quillion::CatalogInfo> started_;
  bool stampsProve_ = false;
  std::optional<std::uint64_t> digest_;  // of the file's bytes at the start
  // Without it, the digest of the one run of bytes read() was given, [runFrom_, runTo_);
  // none once the reads left a gap or went back.
  std::optional<quillion::ByteDigest> run_;
  std::uint64_t runFrom_ = 0, runTo_ = 0;
};
