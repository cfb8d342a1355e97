// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_encode_failures.h"

#include <array>
#include <cstring>
#include <utility>

#include "framework/cfmt.h"
#include "framework/messages.h"

namespace quillion {
namespace mp3_encode_failures_detail {

// Each reason, the key of its text, and whether that text names the MP3 file and the system's
// reason it could not be written; `withReason`: the text that adds the system's reason, when
// the failure carries one, to a reason whose text names no file.
struct ReasonText {
  Mp3Failure reason;
  const char* key;
  bool namesFile = false;
  const char* withReason = nullptr;
};
constexpr std::array kReasonKeys = {
    ReasonText{Mp3Failure::kUnreadable, "MP3 Failure Unreadable"},
    ReasonText{Mp3Failure::kNoRoom, "MP3 Failure No Room"},
    ReasonText{Mp3Failure::kReadFailed, "MP3 Failure Read Failed"},
    ReasonText{Mp3Failure::kCopyFailed, "MP3 Failure Copy Failed", false,
               "MP3 Failure Copy Not Written"},
    ReasonText{Mp3Failure::kTooLong, "MP3 Failure Too Long"},
    ReasonText{Mp3Failure::kNotWritten, "MP3 Failure Not Written", true},
    ReasonText{Mp3Failure::kEncoderFailed, "MP3 Failure Encoder Failed"},
    ReasonText{Mp3Failure::kChangedWhileRead, "MP3 Failure Changed While Read"},
    ReasonText{Mp3Failure::kNotReadAgain, "MP3 Failure Not Read Again"},
    ReasonText{Mp3Failure::kNotRepeatable, "MP3 Failure Not Repeatable"},
    ReasonText{Mp3Failure::kNotLookedAt, "MP3 Failure Not Looked At"},
};

const ReasonText& rowOf(Mp3Failure failure) {
  for (const ReasonText& row : kReasonKeys)
    if (row.reason == failure) return row;
  static constexpr ReasonText kEncoderRow{Mp3Failure::kEncoderFailed, "MP3 Failure Encoder Failed"};
  return kEncoderRow;
}

}  // namespace mp3_encode_failures_detail

using namespace mp3_encode_failures_detail;

QString mp3FailureReason(Mp3Failure failure) {
  return Msg::gui(QString::fromLatin1(rowOf(failure).key));
}

namespace mp3_encode_failures_detail {

// Why a failed source gave no MP3, with the file and the system's reason where its row names
// them.
QString failureText(const Mp3FailedFile& f) {
  const ReasonText& row = rowOf(f.reason);
  if (row.withReason != nullptr && f.writeError != 0)
    return cfmt(Msg::gui(QString::fromLatin1(row.withReason)),
                QString::fromLocal8Bit(std::strerror(f.writeError)));
  if (!row.namesFile) return mp3FailureReason(f.reason);
  return cfmt(Msg::gui(QString::fromLatin1(row.key)), QString::fromStdString(f.mp3File),
              QString::fromLocal8Bit(std::strerror(f.writeError)));
}

// Why a source gives no sound: the system's reason when it could not be opened.
QString sourceProblemText(int openError) {
  if (openError != 0)
    return cfmt(Msg::gui(QStringLiteral("MP3 Failure Not Opened")),
                QString::fromLocal8Bit(std::strerror(openError)));
  return mp3FailureReason(Mp3Failure::kUnreadable);
}

}  // namespace mp3_encode_failures_detail

QString mp3SourceProblem(const Mp3SourceMeasure& measure) {
  return sourceProblemText(measure.openError);
}

QString soundSourceProblem(const std::string& path) {
  return sourceProblemText(mp3SourceOpenError(path));
}

QStringList mp3FailureLines(const std::vector<Mp3FailedFile>& failures) {
  QStringList lines;
  for (const Mp3FailedFile& f : failures)
    lines << cfmt(Msg::gui(QStringLiteral("MP3 Failed File")), QString::fromStdString(f.source),
                  f.reason == Mp3Failure::kUnreadable ? sourceProblemText(f.openError)
                                                      : failureText(f));
  return lines;
}

}  // namespace quillion
