// SPDX-License-Identifier: GPL-2.0-or-later
// The burn executors of a window. Its workers belong to the window's WorkerRunner, which
// joins them before the window dies; or, for work that asks a drive, to a runner that lets
// go of them when the window dies: a drive may answer only at a command's time-out, and such
// work owns all it uses, so that nothing of the window's is left for it to read.
#pragma once

#include <functional>
#include <stop_token>
#include <utility>

#include "burn/burn_executor.h"
#include "framework/worker_runner.h"

namespace quillion::burn {

class WorkerRunnerExecutor final : public BurnExecutor {
 public:
  explicit WorkerRunnerExecutor(WorkerRunner& runner) : runner_(runner) {}
  void run(std::function<void()> work, std::function<void()> done) override {
    runner_.run([work = std::move(work)](std::stop_token) { work(); }, std::move(done));
  }

 private:
  WorkerRunner& runner_;
};

class LetGoExecutor final : public BurnExecutor {
 public:
  LetGoExecutor() = default;
  ~LetGoExecutor() override { runner_.letGo(); }
  LetGoExecutor(const LetGoExecutor&) = delete;
  LetGoExecutor& operator=(const LetGoExecutor&) = delete;
  void run(std::function<void()> work, std::function<void()> done) override {
    runner_.run([work = std::move(work)](std::stop_token) { work(); }, std::move(done));
  }

 private:
  WorkerRunner runner_;
};

}  // namespace quillion::burn
