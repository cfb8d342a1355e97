// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/thread_bridge.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quillion {

namespace {

// The threads started for one job, kept until joinAll() joins them, and what was asked of the job
// so far; countsOf() adds the running count from the threads' joinable state.
struct JobEntry {
  std::vector<std::thread> threads;
  JobThreads::Counts counts;
};

struct Registry {
  std::mutex mutex;
  std::map<const BP_RuntimeSharedData*, JobEntry> jobs;
};

// Made on first use; its mutex guards the map of jobs, keyed by each job's shared record.
Registry& registry() {
  static Registry r;
  return r;
}

// -1: no failure asked for; 0: every flag; else that flag.
std::atomic<int> refusedFlag{-1};

// Flag 0 refuses every request; the idle -1 matches neither a reader's 1 nor a writer's 2.
bool refused(std::int16_t flag) {
  const int f = refusedFlag.load();
  return f == 0 || f == flag;
}

}  // namespace

std::int32_t TC_ThreadCreateCB(std::int16_t flag, BP_ThreadRoutine routine,
                               BP_RuntimeSharedData* shared, std::uint32_t userData) {
  // A null routine answers 0 before any job entry is made, and no failure is counted.
  if (!routine) return 0;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // operator[] makes the job's entry on its first request, so a job whose threads all failed still
  // has counts and is forgotten by joinAll().
  JobEntry& entry = r.jobs[shared];
  try {
    // A refused start throws the same exception std::thread throws when the system cannot make a
    // thread, so both take one path.
    if (refused(flag))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    entry.threads.emplace_back([routine, userData] { routine(userData); });
  } catch (const std::system_error& e) {
    ++entry.counts.failed;
    std::fprintf(stderr, "quillion: no thread for a burn %s: %s\n",
                 flag == kBP_ReaderThread ? "reader" : "writer", e.what());
    return 0;
  }
  // Any flag other than the reader's counts as a writer.
  if (flag == kBP_ReaderThread) {
    ++entry.counts.readers;
  } else {
    ++entry.counts.writers;
  }
  return 1;
}

namespace JobThreads {

Counts countsOf(const BP_RuntimeSharedData* shared) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.jobs.find(shared);
  if (it == r.jobs.end()) return {};
  Counts c = it->second.counts;
  for (const std::thread& t : it->second.threads) c.running += t.joinable() ? 1 : 0;
  return c;
}

void tellToStop(BP_RuntimeSharedData* shared) {
  if (!shared) return;
  shared->bStop = true;
  // At least writers[0] is told, even when numDrives is 0.
  const std::uint16_t n = std::max<std::uint16_t>(shared->numDrives, 1);
  for (std::uint16_t i = 0; i < n; ++i) shared->writers[i].bForceQuit = true;
}

void joinAll(const BP_RuntimeSharedData* shared) {
  std::vector<std::thread> threads;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.jobs.find(shared);
    if (it == r.jobs.end()) return;
    // Moved out and erased under the lock, so a later countsOf() answers zeros and a later
    // joinAll() returns at once.
    threads = std::move(it->second.threads);
    r.jobs.erase(it);
  }
  // Outside the lock: a thread of another job may be asking for threads meanwhile.
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

ScopedStartFailure::ScopedStartFailure(std::int16_t flag) {
  refusedFlag = flag;
}
ScopedStartFailure::~ScopedStartFailure() {
  refusedFlag = -1;
}

}  // namespace JobThreads

}  // namespace quillion
