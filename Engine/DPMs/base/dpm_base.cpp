// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/dpm_base.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "platform/file/folder_access.h"

// Defaulted here rather than inline; nothing is owned that needs releasing.
DPM_Base::~DPM_Base() = default;

// The base needs no setup and reports success; a subclass that opens files overrides this.
EngineStatus DPM_Base::Init() {
  return kNoErr;
}

void DPM_Base::Term() {}

void DPM_Base::SetTotalBlocks(std::uint32_t blocks) {
  totalBlocks = blocks;
}

std::uint32_t DPM_Base::BlockSize() const {
  return blockSize;
}

// The base keeps no sense data, so it leaves the argument untouched and reports it unsupported.
EngineStatus DPM_Base::GetCurrentSenseCode(MMC_SenseData*) {
  return kErrNotSupported;
}

// A function-local static empty list lets the base return a reference without a member; every
// caller shares the same empty vector.
const std::vector<DPM_MissingData>& DPM_Base::MissingData() const {
  static const std::vector<DPM_MissingData> none;
  return none;
}

const std::vector<std::string>& DPM_Base::LayoutNotes() const {
  static const std::vector<std::string> none;
  return none;
}

const std::vector<std::string>& DPM_Base::ReadNotes() const {
  static const std::vector<std::string> none;
  return none;
}

// With nothing pending in the base, ReadFailedSoFar comes down to whether any record passes
// DPM_ReadFailed.
bool DPM_Base::ReadProofPending() const {
  return false;
}

bool DPM_Base::ReadFailedSoFar() const {
  // A track whose proof is still out read its file whole; the records of one whose proof is in,
  // or that has none, are known without waiting.
  return !ReadProofPending() && std::ranges::any_of(MissingData(), DPM_ReadFailed);
}

void DPM_Base::GiveUpReadProofs() {}

void DPM_Base::CheckFiles(DPM_FileCheck&) const {}

// Any record at all, including one changed while read or never read again, makes this
// kErrFileAccess. ReadFailedSoFar counts only the records DPM_ReadFailed accepts.
EngineStatus DPM_Base::DataResult() const {
  return MissingData().empty() ? kNoErr : kErrFileAccess;
}

namespace {

// Seconds of CD audio, to the hundredth, for a log line.
std::string audioSeconds(std::uint64_t bytes) {
  // 44,100 frames × 2 channels × 2 bytes. Hundredths are truncated: 264,600 bytes gives 150
  // hundredths and so "1.50", and 8,820 bytes gives 5 and so "0.05" once padded.
  constexpr std::uint64_t kBytesPerSecond = 176'400;
  const std::uint64_t hundredths = bytes * 100 / kBytesPerSecond;
  std::string cents = std::to_string(hundredths % 100);
  if (cents.size() < 2) cents.insert(0, 1, '0');
  return std::to_string(hundredths / 100) + "." + cents;
}

// What each way a read is left unproven says happened, after "File " in the log and "it" in a
// failed file's reason.
struct UnprovenWords {
  DPM_Unproven why;
  const char* happened;
};
constexpr UnprovenWords kUnprovenWords[] = {
    {DPM_Unproven::kNotReadAgain, "could not be read again from its disk to prove it unchanged"},
    {DPM_Unproven::kNothingKept,
     "was read in a way that cannot be repeated to prove it unchanged"},
    {DPM_Unproven::kNotLookedAt,
     "could not be looked at when its read began or after it to prove it unchanged"},
};

// The words of the record's way, with the system's reason where it gave one.
std::string unprovenText(const DPM_MissingData& missing) {
  // Starts from the first entry's words, so a way missing from the table reads as kNotReadAgain.
  // The loop replaces them with the entry whose way matches.
  std::string text = kUnprovenWords[0].happened;
  for (const UnprovenWords& words : kUnprovenWords)
    if (words.why == missing.unproven) text = words.happened;
  // The system's reason is added only for kNotLookedAt, and only when an error was recorded.
  if (missing.unproven == DPM_Unproven::kNotLookedAt && missing.openError != 0)
    text += " (" + DPM_OpenErrorText(missing.openError) + ")";
  return text;
}

}  // namespace

// Records for a file that changed while read, or that was not read again, are left out. Those have
// log lines of their own and are not counted as failed reads.
bool DPM_ReadFailed(const DPM_MissingData& missing) {
  return !missing.changedWhileRead && !missing.notReadAgain;
}

std::string DPM_MissingDataLogLine(const DPM_MissingData& missing) {
  // Whatever its track's kind: the counts are the file's own bytes.
  if (missing.changedWhileRead) {
    // The checks run in a fixed order: changed while read, not read again, audio, movie, changed
    // since layout, then plain missing data. A record with several of these flags logs only the
    // first.
    return "\r?? File changed while it was read, what was written is no copy of it: " +
           missing.path + " (" + std::to_string(missing.readBytes) +
           " bytes when its read began, " + std::to_string(missing.currentBytes) +
           " bytes when it ended)\r";
  }
  if (missing.notReadAgain)
    return "\r?? File " + unprovenText(missing) + ", so it is not taken as written whole: " +
           missing.path + "\r";
  if (missing.kind == DPM_MissingKind::kAudio) {
    // Audio counts are the file's decoded CD-audio bytes, shown as seconds through audioSeconds.
    return "\r?? Audio data missing, written as silence: " + missing.path + " (" +
           audioSeconds(missing.readBytes) + " of " + audioSeconds(missing.expectedBytes) +
           " seconds decoded)\r";
  }
  if (missing.kind == DPM_MissingKind::kMovie) {
    return "\r?? Movie data missing, written as empty sectors: " + missing.path + " (" +
           std::to_string(missing.readBytes) + " of " + std::to_string(missing.expectedBytes) +
           " bytes read)\r";
  }
  if (missing.changed) {
    // Only the first expectedBytes were written, the size the file had when the layout measured
    // it.
    return "\r?? File changed since the layout was made, its first " +
           std::to_string(missing.expectedBytes) + " bytes written: " + missing.path + " (" +
           std::to_string(missing.expectedBytes) + " bytes when measured, " +
           std::to_string(missing.currentBytes) + " bytes now)\r";
  }
  // An empty path is shown as "(no file)". An open error and a non-plain type are each appended
  // only when nonzero.
  std::string line = "\r?? File data missing, written as zeros: ";
  line += missing.path.empty() ? std::string("(no file)") : missing.path;
  line += missing.resourceFork ? " (resource fork, " : " (data fork, ";
  line += std::to_string(missing.readBytes) + " of " + std::to_string(missing.expectedBytes) +
          " bytes read";
  if (missing.openError != 0) line += ": " + DPM_OpenErrorText(missing.openError);
  if (missing.nowType != 0) line += ": " + DPM_NotPlainFileText(missing.nowType);
  return line + ")\r";
}

std::string DPM_DatesMovedLogLine(const std::string& path) {
  return "\r?? File dated anew while it was read, read again and found the same as written: " +
         path + "\r";
}

std::string DPM_PathLeftLogLine(const std::string& path, bool replaced) {
  return std::string(replaced ? "\r?? File replaced at its path by another while it was read, "
                              : "\r?? File moved or removed from its path while it was read, ") +
         "the disc holds it as it was when opened: " + path + "\r";
}

std::string DPM_DatesMovedOrPathLeftLogLine(const std::string& path, std::uint64_t device,
                                            std::uint64_t inode) {
  // Stats the path now. The same device and inode means the file is still the one that was read
  // and only its dates moved. Otherwise, a stat that succeeds means another file now stands there
  // (replaced), and a failed stat means it moved or was removed.
  struct stat st {};
  const bool there = ::stat(path.c_str(), &st) == 0;
  if (there && st.st_dev == device && st.st_ino == inode) return DPM_DatesMovedLogLine(path);
  return DPM_PathLeftLogLine(path, there);
}

std::string DPM_ChangedAfterReadLogLine(const std::string& path) {
  return "\r?? File written to after its read ended, its dates unchanged over the read, the disc "
         "holds it as it was read: " +
         path + "\r";
}

std::string DPM_NotReadAgainText(const DPM_MissingData& missing) {
  return "it " + unprovenText(missing);
}

std::string DPM_NotPlainFileText(std::uint32_t type) {
  return std::string("it is no longer a plain file but ") + quillion::entryKindName(type);
}

void DPM_TellWhatIsThere(DPM_MissingData& missing) {
  // The non-plain type is looked up first. The open failure is sought only while the path is still
  // a plain file, filling openError and blockedFolder when one is found.
  missing.nowType = quillion::notPlainFileType(missing.path);
  if (missing.nowType != 0) return;
  if (auto failure = quillion::lookFailureOf(missing.path)) {
    missing.openError = failure->error;
    missing.blockedFolder = std::move(failure->folder);
  }
}

std::string DPM_OpenErrorText(int error) {
  if (error == 0) return {};
  // The untranslated description: the log is read in English, whatever the locale.
  const char* said = ::strerrordesc_np(error);
  std::string text = said != nullptr ? said : "error " + std::to_string(error);
  // Lowercases the first letter so the text reads mid-sentence after ": ", as in "no such file or
  // directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}
