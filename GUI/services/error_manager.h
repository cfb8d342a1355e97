// SPDX-License-Identifier: GPL-2.0-or-later
// The two texts the user sees for a failed engine call: a title from the engine status and a
// message from the sense data of the drive command that failed.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quillion/BP.h"
#include "quillion/MMC.h"

namespace quillion {

class SheetHost;

namespace ErrorManager {

// Only the low 16 bits of `status` count, read as a signed number. Fills both texts, or
// nothing when either is missing; the message is empty when the command left no sense data.
void returnErrorStrings(int status, const MMC_SenseData& sense, QString* title, QString* message);
// A sense's text (returnErrorStrings()'s message) as it reads inside a sentence of another
// message: the codes in one pair of brackets, without the pair around the whole that sets the
// line apart under a title.
QString senseInSentence(const QString& senseText);
// Shows both texts as a message sheet on the host's window with one "OK" button.
void displayError(int status, SheetHost& host, const MMC_SenseData& sense);
// Shows finished texts the same way.
void displayError(const QString& title, const QString& message, SheetHost& host);

// What a failure happened to: the drive a burn wrote to, by the name the drive lists show,
// or the image file it wrote; empty when there is none of that kind.
struct FailureSubject {
  QString drive;
  QString imageFile;
};
// What the user is told beyond the title of a failure: what happened, to which drive or file,
// and what to do; empty when the texts have nothing to add for `status` and `subject`. Only
// the low 16 bits of `status` count, as for the title.
QString explanation(int status, const FailureSubject& subject);
// That the drive left a command unanswered until its time-out ran out after `seconds`, for
// the message of a failure; empty for 0 (the drive answered).
QString unansweredText(std::uint32_t seconds);
// Why no file can be written at `path` as the system sees it now (the folder is missing, is
// no folder, refuses writing, the path is a folder); empty when nothing stands in the way.
QString whyNotWritable(const QString& path);
// How many of the files a burn could not write an error sheet names; the burn log names all.
inline constexpr std::size_t kFailedFilesShown = 10;
// The files a burn job could not write as they were laid out (BP_GetFailedFiles), for an
// error sheet: a line that says what they are, then one path a line, at most
// kFailedFilesShown of them and a line for the rest; empty when there are none.
QString failedFilesText(const std::vector<std::string>& paths);
// The same with why each file could not be read where the engine said
// (BP_GetFailedFileReasons), "path (permission denied)"; when the job wrote nothing, the
// first line says so instead of calling the files missing from the disc.
QString failedFilesText(const std::vector<BP_FailedFile>& files, bool nothingWritten);

}  // namespace ErrorManager
}  // namespace quillion
