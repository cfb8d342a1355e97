// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/verification_log.h"

#include "framework/cfmt.h"
#include "framework/messages.h"

namespace quillion::burn {

// With `showFile` set and a current file known, the file line wins; otherwise the sector count is
// shown, e.g. done 120 of total 4000 gives the localized "Current Sector" label followed by " -
// 120/4000".
QString verifyProgressText(const VerifyProgress& p, bool showFile) {
  if (showFile && !p.currentFile.empty())
    return cfmt("%@ - %@", Msg::gui("Current File"), QString::fromStdString(p.currentFile));
  return cfmt("%@ - %d/%d", Msg::gui("Current Sector"), p.done, p.total);
}

QString verifyVerdictText(VerifyOutcome outcome) {
  switch (outcome) {
    case VerifyOutcome::Passed:
      return Msg::gui("Verify Passed");
    case VerifyOutcome::Failed:
      return Msg::gui("Verify Failed");
    case VerifyOutcome::Cancelled:
      return Msg::gui("Verify Cancelled");
    // Running has no verdict yet, so it falls through to the empty string and the sheet shows
    // nothing.
    case VerifyOutcome::Running:
      break;
  }
  return {};
}

int finishVerificationLog(Verifier& verifier, std::FILE* log, const QString& burnTime,
                          const BurnLogFacts& facts) {
  // Joined first so the outcome read next is the thread's final one and no verification runs while
  // the log is written.
  verifier.join();
  VerifyOutcome outcome = verifier.outcome();
  // A verifier that never ran has not checked anything.
  if (outcome == VerifyOutcome::Running) outcome = VerifyOutcome::Failed;
  BurnLog::writeToLogFile(
      log, QString::fromStdString(verificationLogLine(verifier.verifyType(), outcome)));
  // A passed verification keeps the success result with an empty title and message; a cancel gives
  // its own result but no title or message.
  int result = kBurnSuccessful;
  QString title, message;
  if (outcome == VerifyOutcome::Cancelled) {
    result = kBurnCancelled;
  } else if (outcome == VerifyOutcome::Failed) {
    result = kBurnFailed;
    title = Msg::gui("Verify Failed");
    message = Msg::gui("Verification Failed");
  }
  // Written after the verification line, so the end block is always the last thing appended before
  // the caller closes the log.
  BurnLog::writeLogFileEnd(log, result, burnTime, title, message, facts);
  return result;
}

}  // namespace quillion::burn
