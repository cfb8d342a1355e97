// SPDX-License-Identifier: GPL-2.0-or-later
// BinCue_Parser: reads a cue sheet and the one binary data file it names, and describes the
// session they hold (BinQ_Session). The data file is the FILE line's name, relative to the
// cue's folder; an absolute name or one that climbs out of that folder is followed too, as
// people keep their bin files elsewhere, but only to a regular file. When the name gives no
// regular file, the file beside the cue with the extension "bin" is read. An image of raw
// sectors that has no cue is read as if one described it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "image/cue_sheet.h"

class BinCue_Parser {
 public:
  BinCue_Parser() = default;
  BinCue_Parser(const BinCue_Parser&) = delete;
  BinCue_Parser& operator=(const BinCue_Parser&) = delete;
  virtual ~BinCue_Parser();

  // Parses `cuePath`; the status of parse.
  virtual EngineStatus init(const char* cuePath);
  // Forgets the result; answers 1.
  virtual int term();
  // A copy of the BinQ_Session bytes in a new malloc'd block the caller frees. kErrBadArgument
  // for a null pointer, kErrCueParse when nothing was parsed, kErrOutOfMemory.
  virtual EngineStatus getSessionInfo(std::uint8_t** result);
  // Kept for the interface's slot order; neither does anything. 0.
  virtual int getfilePathWithIndex();
  virtual int praseFilePath();
  virtual int stringToLBA(const char* text, std::uint32_t* blocks);
  // kNoErr; kErrBadArgument for a null or empty path; kErrCueParse for a cue that cannot be
  // read or is malformed, a track that starts at or past the end of the data file included;
  // kErrCueData when the data file is missing, not a regular file, empty, or ends before the
  // last track's first whole sector.
  virtual EngineStatus parse(const char* cuePath);
  // Reads a disc image of raw sectors without a cue (cue::rawSectorSheet) as the session of
  // its one track; the image is its own data file. The status as parse gives it, kErrCueData
  // also for a file whose first sector is not a disc's first data sector.
  EngineStatus parseRawSectors(const char* imagePath);

  // The parsed session and the path of the data file it lies in, as it was opened; null and
  // empty before a good parse.
  const quillion::cue::BinQ_Info* info() const { return info_ ? &*info_ : nullptr; }
  const std::string& dataFilePath() const { return dataFile_; }
  // Why the last parse failed, naming the file at fault ("the data file /dev/sda named by
  // the cue is a device, not a regular file"); empty after a good parse.
  const std::string& failure() const { return failure_; }

 private:
  EngineStatus layOut(const quillion::cue::CueSheet& sheet, const std::filesystem::path& data,
                      std::uint64_t dataBytes, std::string& why);
  // Keeps why the parse failed; answers `status`.
  EngineStatus failed(EngineStatus status, std::string why);

  std::optional<quillion::cue::BinQ_Info> info_;
  std::string dataFile_;
  std::string failure_;
};
