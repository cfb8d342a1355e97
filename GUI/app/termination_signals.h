// SPDX-License-Identifier: GPL-2.0-or-later
// SIGTERM and SIGINT turned into a call on the main thread, so that a session ending, or a
// headless run told to stop, quits the way the Quit command does and gives every drive back.
// The handler only writes one byte to a socket pair (all a signal handler may safely do);
// the event loop watches the other end and makes the call there.
#pragma once

#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace quillion {

class TerminationSignals final : public QObject {
 public:
  // Installs the handlers; `onSignal` runs on the main thread once for each signal taken.
  // Not installed (isInstalled() false) when the socket pair cannot be made.
  explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  // Puts back the handlers it replaced.
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool isInstalled() const { return notifier_ != nullptr; }

 private:
  std::function<void()> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction oldTerm_ {};
  struct sigaction oldInt_ {};
};

}  // namespace quillion
