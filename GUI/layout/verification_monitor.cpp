// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/verification_monitor.h"

#include <chrono>

#include "framework/messages.h"
#include "layout/verification_log.h"

namespace quillion::burn {
namespace {
// Five polls a second of the verifier's progress.
constexpr auto kVerifyTimerInterval = std::chrono::milliseconds(200);
}

VerificationMonitor::VerificationMonitor(BP_RuntimeSharedData* shared, bool showFiles,
                                         VerificationDisplay display)
    : verifier_(shared), showFiles_(showFiles), display_(std::move(display)) {}

// Stopped here because the timer's callback captures `this`.
VerificationMonitor::~VerificationMonitor() {
  verifyTimer_.stop();
}

void VerificationMonitor::start() {
  verifier_.start();
  // The verifier runs before the first poll, so each poll reads a started verification.
  verifyTimer_.start(kVerifyTimerInterval, [this] { verifyProgressFunction(); });
}

void VerificationMonitor::verifyProgressFunction() {
  const VerifyProgress p = verifier_.progress();
  if (display_.progress) display_.progress(p.done, p.total, verifyProgressText(p, showFiles_));
  // Once the outcome leaves Running, end() stops the timer, so the verdict is shown a single time.
  if (p.outcome != VerifyOutcome::Running) end(verifyVerdictText(p.outcome));
}

void VerificationMonitor::verifyCancel() {
  // The ended_ guard makes a cancel after the verdict, or a second cancel, do nothing.
  if (ended_) return;
  if (verifier_.cancel())
    end(Msg::gui(QStringLiteral("Verify Cancelled")));
  else
    end(verifyVerdictText(verifier_.outcome()));
}

void VerificationMonitor::end(const QString& verdict) {
  verifyTimer_.stop();
  ended_ = true;
  if (display_.ended) display_.ended(verdict);
}

int VerificationMonitor::finish(std::FILE* log, const QString& burnTime,
                                const BurnLogFacts& facts) {
  // Stopped again in case end() never ran, so no poll reads the verifier while it is joined.
  verifyTimer_.stop();
  return finishVerificationLog(verifier_, log, burnTime, facts);
}

}  // namespace quillion::burn
