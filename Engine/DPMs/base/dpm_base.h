// SPDX-License-Identifier: GPL-2.0-or-later
// The root of every track and file-system producer. A producer knows its block size and
// block count once prepared, and then hands out consecutive blocks on demand; the burn
// process never looks inside one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "quillion/status.h"

struct MMC_SenseData;
class FS_Node;

// The progress callback a caller may hand to PrepareAll: (status, value, user data). The
// producers accept it and pass it on; none of them calls it.
using DPM_ProgressProc = void (*)(EngineStatus status, std::uint32_t* value, void* userData);

// What a record's file is to its track, which says what took the missing data's place and
// what its counts are.
enum class DPM_MissingKind : std::uint8_t {
  kFileData,  // a file's fork, or an image's data: zeros; counts in bytes of the file
  kAudio,     // an audio file decoded for its track: silence; counts in bytes of CD audio
  kMovie,     // a movie's packs: empty sectors; counts in bytes of the movie file
};

// Why a file read was left unproven (DPM_MissingData::notReadAgain): nothing says it changed,
// and nothing proves it did not.
enum class DPM_Unproven : std::uint8_t {
  // Its file system would not let it be read again from its disk (a FUSE daemon or a network
  // share that refuses reads past the cache, its pages kept in memory).
  kNotReadAgain,
  // Nothing was kept of its read that could be read again: pieces with gaps of a file too
  // large to be digested and no replay, or more stretches read than are kept track of.
  kNothingKept,
  // The file could not be looked at when its read began or once it had ended (its mount gone,
  // a folder on its path closed): `openError` says why when its path told.
  kNotLookedAt,
};

// A fork whose data could not be read in full while blocks were produced. Its blocks still
// went out, filled with zeros where the data was missing, so that every later file stays
// where the directories say it is; the record lets the burn log name the file and the job
// end with an error rather than report success. A track made of one file (an audio file, a
// movie, a copy's source image) that delivers less than it was measured at is recorded the
// same way, the rest of its track filled as its kind says.
struct DPM_MissingData {
  FS_Node* node = nullptr;  // the tree's node; the tree outlives the producer
  std::string path;         // the file as it was to be read
  bool resourceFork = false;
  std::uint64_t expectedBytes = 0;  // the fork's size when the layout was made
  std::uint64_t readBytes = 0;      // what could be read before it failed (0: not opened)
  // The file was still there but larger than measured: its first expectedBytes bytes as
  // they are now were written. (Before a run: another size than laid out, or a source
  // shorter than its tracks read; see DPM_FileCheck.)
  bool changed = false;
  std::uint64_t currentBytes = 0;  // its size when it was looked at (changed files)
  // Its size moved between the start of its read and the end, or its bytes read again at the
  // end were not the bytes read: what was written holds some of its bytes as they were and
  // some as they became, a file that never was. `readBytes` is its size when its read began,
  // `currentBytes` when it ended. A track's file written over in place after the track was
  // laid out for it, whose track then finds less or more than it was measured at, is recorded
  // the same way, `readBytes` its size when its track's read began (DPM_PreparedFile).
  bool changedWhileRead = false;
  // Its stamps could not prove it unchanged over its read, and its file system would not let
  // it be read again to prove it by its bytes (a FUSE daemon or a network share that refuses
  // reads past the cache, its pages kept in memory): nothing says it changed, but nothing
  // proves what was written whole, so it is not taken as written whole. Kept apart from
  // changedWhileRead so that the user is not told of a change there may never have been.
  // `readBytes` and `currentBytes` as for changedWhileRead.
  bool notReadAgain = false;
  DPM_Unproven unproven = DPM_Unproven::kNotReadAgain;  // with notReadAgain: why
  // The file is there but could not be opened for reading: the system's reason (errno). With
  // notReadAgain, why the file read could not be looked at when its read began or once it had
  // ended (ENOENT: its path led nowhere by then); 0 when it could be.
  int openError = 0;
  // The folder on the file's path that may not be entered, `openError` saying why: the file
  // could not be looked at, which is not its being gone.
  std::string blockedFolder{};
  // Something stands at the file's path, but no plain file: its type now (st_mode's S_IFMT
  // bits: a pipe, device, socket or folder put in its place); 0 otherwise.
  std::uint32_t nowType = 0;
  DPM_MissingKind kind = DPM_MissingKind::kFileData;
};

// What became of the files a producer is still to read, looked at before its first block.
struct DPM_FileCheck {
  // Gone, no longer a plain file, there but not to be opened for reading (`openError`), or a
  // source that no longer holds what its track takes from it (`changed`, its size now in
  // `currentBytes`): a run would write zeros in their place, so the job must not start. Nor
  // must it for a source written over since its track was laid out by its size and contents
  // then (`changedWhileRead`, its read begun then: an image grown past a track laid out to its
  // end, or of another size or table): its track would hold neither file.
  std::vector<DPM_MissingData> gone;
  // Files of a layout that are there but of another size than the layout gave them
  // (`changed`: `expectedBytes` laid out, `currentBytes` now; `resourceFork` when it is that
  // fork): the layout, made again with their sizes now, holds them whole.
  std::vector<DPM_MissingData> resized;
  // A stop the look may be asked for while it runs (a job's bStop), or none. A long look asks
  // at its pauses and ends there: what it found so far is no verdict on the files.
  const std::atomic<bool>* stop = nullptr;
  bool stopped = false;
  // At a pause: true once a stop was asked for, `stopped` then set.
  bool stopAsked() {
    if (!stopped && stop != nullptr && stop->load()) stopped = true;
    return stopped;
  }
};

// The record is of a read that failed: data its reading could not take as laid out (zeros,
// silence or empty sectors in its place, or a file found changed since its layout), not the
// verdict of a proof over a read that went through (changed while it was read, or not read
// again).
bool DPM_ReadFailed(const DPM_MissingData& missing);

// The burn-log line for one record: "\r?? ... \r", as the engine's other log lines.
std::string DPM_MissingDataLogLine(const DPM_MissingData& missing);
// Why a file could not be taken as written whole when its read was left unproven
// (DPM_MissingData::notReadAgain), as a failed file's reason says it.
std::string DPM_NotReadAgainText(const DPM_MissingData& missing);
// The burn-log line for a file whose dates moved while it was read and whose bytes, read
// again, were still the ones written: no failure, but said.
std::string DPM_DatesMovedLogLine(const std::string& path);
// The burn-log line for a file proven unchanged over its read, through what its track opened,
// whose path by then led to another file (`replaced`: one renamed over it) or to none (moved
// away or removed): the disc holds the file as it was when opened, not what stands there now.
std::string DPM_PathLeftLogLine(const std::string& path, bool replaced);
// The burn-log line for a file proven unchanged over its read, through what its reading opened
// (the file `device`, `inode`), though its dates moved: DPM_PathLeftLogLine where its path no
// longer leads to that file (another renamed over it, or it moved away or removed), else
// DPM_DatesMovedLogLine.
std::string DPM_DatesMovedOrPathLeftLogLine(const std::string& path, std::uint64_t device,
                                            std::uint64_t inode);
// The burn-log line for a file written to once its read had ended, before it could be read
// again to prove it: its stamps stood still from the start of its read to its end, so the disc
// holds it as it was read, though it no longer holds those bytes.
std::string DPM_ChangedAfterReadLogLine(const std::string& path);

// Why a file could not be opened, in the log's words ("permission denied"): the system's
// description of `error` (an errno), in English whatever the locale, its first letter lower
// case; empty for 0.
std::string DPM_OpenErrorText(int error);
// A record of a file not found as it was, told by what stands at its path now (`nowType`), or
// why the path cannot be looked at (`openError`, `blockedFolder`); left as a file missing only
// when its path leads nowhere.
void DPM_TellWhatIsThere(DPM_MissingData& missing);
// What stands at a file's path in its place, of type `type` (see DPM_MissingData::nowType),
// as a log or a failed file's reason says it.
std::string DPM_NotPlainFileText(std::uint32_t type);

class DPM_Base {
 public:
  DPM_Base() = default;
  DPM_Base(const DPM_Base&) = delete;
  DPM_Base& operator=(const DPM_Base&) = delete;
  virtual ~DPM_Base();

  virtual EngineStatus Init();
  virtual void Term();
  // The number of blocks of the track, 0 when the producer cannot be prepared. On entry
  // *blockSize is a request (0: the producer tells its own); on return it is the size used.
  virtual std::uint32_t PrepareAll(std::uint16_t* blockSize, DPM_ProgressProc progress,
                                   void* userData) = 0;
  virtual EngineStatus NextBlocks(void* buffer, std::uint32_t bufferBytes, std::uint32_t maxBlocks,
                                  std::uint32_t* gotBlocks) = 0;
  virtual void SetTotalBlocks(std::uint32_t blocks);
  virtual std::uint32_t BlockSize() const;
  // kErrNotSupported: only producers that read a drive have sense data to give.
  virtual EngineStatus GetCurrentSenseCode(MMC_SenseData* sense);

  std::uint32_t TotalBlocks() const { return totalBlocks; }

  // Forks that came out as zeros, in the order they were met. Read it from the thread that
  // calls NextBlocks, or once that thread has finished.
  virtual const std::vector<DPM_MissingData>& MissingData() const;
  // kErrFileAccess when any file data was missing, so the job cannot end as successful.
  EngineStatus DataResult() const;
  // Appends the files this producer is still to read that are no longer as it laid them
  // out, looked at now: asked before the first block, so that a job is laid out again or
  // refused rather than written with zeros in their place.
  virtual void CheckFiles(DPM_FileCheck& check) const;
  // Burn-log lines ("\r?? ...\r") about parts of the layout written otherwise than given,
  // such as a name read in another encoding; known once the producer is prepared.
  virtual const std::vector<std::string>& LayoutNotes() const;
  // Burn-log lines about files written whole though their dates moved while they were read
  // (DPM_DatesMovedLogLine); read as MissingData is.
  virtual const std::vector<std::string>& ReadNotes() const;
  // A proof of a file whose read has ended is still being read on a thread of its own
  // (DPM_ReadWatch::end): once the last block is out, MissingData and ReadNotes would wait for
  // it. Asked from the thread that calls NextBlocks, as they are.
  virtual bool ReadProofPending() const;
  // A read of this producer has failed (MissingData holds a record of it, DPM_ReadFailed): the
  // job can be no success, whatever its proofs still being read find. Never waits for them;
  // asked from the thread that calls NextBlocks.
  virtual bool ReadFailedSoFar() const;
  // The job was stopped, or has failed: returns at once, whatever the proofs still being read
  // off the reader's thread are doing. They are told to stop and let go of, each closing what
  // it holds when its read returns (DPM_ProofThread), and the files the reading held are
  // closed; nothing is recorded of them, and MissingData and ReadNotes no longer wait. No block
  // is asked for after it. Called from the thread that calls NextBlocks.
  virtual void GiveUpReadProofs();

 protected:
  std::uint32_t blockSize = 0;
  std::uint32_t totalBlocks = 0;
};
