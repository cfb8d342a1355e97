// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting for the results that workers hand to the main thread: the main thread's queued
// calls run until the condition holds or the time is up.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace quillion::test {

template <class Done>
bool waitFor(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quillion::test
