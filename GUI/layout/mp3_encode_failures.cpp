// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_encode_failures.h"

#include <array>
#include <cstring>
#include <utility>

#include "framework/cfmt.h"
#include "framework/messages.h"

namespace quillion {
namespace mp3_encode_failures_detail {

// Each reason and the key of its text.
constexpr std::array kReasonKeys = {
    std::pair{Mp3Failure::kUnreadable, "MP3 Failure Unreadable"},
    std::pair{Mp3Failure::kNoRoom, "MP3 Failure No Room"},
    std::pair{Mp3Failure::kReadFailed, "MP3 Failure Read Failed"},
    std::pair{Mp3Failure::kCopyFailed, "MP3 Failure Copy Failed"},
    std::pair{Mp3Failure::kTooLong, "MP3 Failure Too Long"},
    std::pair{Mp3Failure::kWriteFailed, "MP3 Failure Write Failed"},
    std::pair{Mp3Failure::kEncoderFailed, "MP3 Failure Encoder Failed"},
    std::pair{Mp3Failure::kChangedWhileRead, "MP3 Failure Changed While Read"},
    std::pair{Mp3Failure::kNotReadAgain, "MP3 Failure Not Read Again"},
    std::pair{Mp3Failure::kNotRepeatable, "MP3 Failure Not Repeatable"},
    std::pair{Mp3Failure::kNotLookedAt, "MP3 Failure Not Looked At"},
};

}  // namespace mp3_encode_failures_detail

using namespace mp3_encode_failures_detail;

QString mp3FailureReason(Mp3Failure failure) {
  for (const auto& [reason, key] : kReasonKeys)
    if (reason == failure) return Msg::gui(QString::fromLatin1(key));
  return Msg::gui(QStringLiteral("MP3 Failure Encoder Failed"));
}

namespace mp3_encode_failures_detail {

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
                                                      : mp3FailureReason(f.reason));
  return lines;
}

}  // namespace quillion
