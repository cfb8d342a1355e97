// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_ProofThread: a thread that reads a file again to prove it, a read that may not return for
// as long as the file's file system likes (a share that stalls answers when it answers, whatever
// the read's stop says). Whoever started it joins it, or lets go of it and goes on at once: a
// stopped job is not held back by a read whose answer nobody will hear. A thread let go of must
// hold only what it owns (shared with it, never borrowed from whoever let go) and ends on its
// own once its read returns; it is joined then, when another is let go of, or by joinLetGo(),
// which is called where no proof may outlive what comes next (a test's end).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class DPM_ProofThread {
 public:
  DPM_ProofThread() = default;
  // Runs `work` on a thread of its own; std::system_error when none can be had, as a
  // std::thread's start throws it.
  explicit DPM_ProofThread(std::function<void()> work);
  // A thread still there is let go of.
  ~DPM_ProofThread();
  DPM_ProofThread(DPM_ProofThread&& other) noexcept = default;
  DPM_ProofThread& operator=(DPM_ProofThread&& other) noexcept;
  DPM_ProofThread(const DPM_ProofThread&) = delete;
  DPM_ProofThread& operator=(const DPM_ProofThread&) = delete;

  [[nodiscard]] bool joinable() const { return thread_.joinable(); }
  // Waits for the thread to end.
  void join();
  // Returns at once; the thread ends on its own (see above).
  void letGo();

  // Waits for every thread let go of so far to end, and joins it.
  static void joinLetGo();

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> ended_;  // set once `work` and all it held are gone
};
