// SPDX-License-Identifier: GPL-2.0-or-later
#include "run_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace quillion::test {

// A function-local static, so every job and test in the process shares one registry, made on first
// use.
TestThreads& TestThreads::instance() {
  static TestThreads threads;
  return threads;
}

// The engine calls this through the thread-creator callback. The call is recorded before anything
// else, so a refused flag still shows in calls(). A refused flag returns 0 and starts nothing;
// otherwise the result is 1. The before-start action is moved out by exchange, so it runs at most
// once, on the creating thread, with the mutex held: it must not call back into this object.
std::int32_t TestThreads::create(std::int16_t flag, BP_ThreadRoutine routine,
                                 BP_RuntimeSharedData* shared, std::uint32_t userData) {
  TestThreads& self = instance();
  std::lock_guard lock(self.mutex_);
  self.calls_.push_back({flag, routine, shared, userData});
  if (self.refused_ == flag) return 0;
  if (self.actionFlag_ == flag && self.action_) std::exchange(self.action_, nullptr)();
  // The gate is copied in only when this flag is held. A default shared_future is not valid, so a
  // thread that is not held enters its routine at once.
  std::shared_future<void> gate;
  if (self.heldFlag_ == flag) gate = self.heldGate_;
  std::thread thread([routine, userData, gate] {
    if (gate.valid()) gate.wait();
    routine(userData);
  });
  // This is set while the mutex is still held. A new thread that asks isReaderThread blocks on the
  // mutex until its entry exists.
  self.flags_[thread.get_id()] = flag;
  self.threads_.push_back(std::move(thread));
  return 1;
}

// Each hold makes a fresh promise. Every later create for this flag waits on the same shared
// future until release().
void TestThreads::hold(std::int16_t flag) {
  std::lock_guard lock(mutex_);
  heldFlag_ = flag;
  gate_ = std::make_shared<std::promise<void>>();
  heldGate_ = gate_->get_future().share();
}

// The promise is taken out under the lock and fulfilled after it. Once the fields are cleared,
// later creates for the flag start at once. With no hold active the gate is null and nothing is
// set.
void TestThreads::release() {
  std::shared_ptr<std::promise<void>> gate;
  {
    std::lock_guard lock(mutex_);
    gate = std::exchange(gate_, nullptr);
    heldGate_ = {};
    heldFlag_ = 0;
  }
  if (gate) gate->set_value();
}

void TestThreads::reset() {
  release();  // a held thread must be able to end before it is joined
  (void)join();
  std::lock_guard lock(mutex_);
  calls_.clear();
  flags_.clear();
  refused_ = 0;
  actionFlag_ = 0;
  action_ = nullptr;
}

void TestThreads::beforeStart(std::int16_t flag, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actionFlag_ = flag;
  action_ = std::move(action);
}

// The threads are swapped out under the lock, so creates during the join go to a fresh list that
// this call does not join. The joining runs on an async task so the wait can be bounded. The
// result is true or the program aborts.
bool TestThreads::join(std::chrono::seconds bound) {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  auto joined = std::async(std::launch::async, [&threads] {
    for (auto& t : threads) t.join();
  });
  if (joined.wait_for(bound) != std::future_status::ready) {
    // Threads that never end cannot be recovered from; end the test program loudly.
    std::fprintf(stderr, "burn threads did not end: deadlock\n");
    std::abort();
  }
  return true;
}

std::vector<TestThreads::Call> TestThreads::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// This is true only on a thread this object started with the reader flag. The test's own thread,
// or any other, gets false.
bool TestThreads::isReaderThread() const {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(std::this_thread::get_id());
  return it != flags_.end() && it->second == kBP_ReaderThread;
}

bool TestThreads::isWriterThread() const {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(std::this_thread::get_id());
  return it != flags_.end() && it->second == kBP_WriterThread;
}

// The countdown moves only on waits made by a thread of the chosen flag. The action is moved out
// when the countdown reaches zero, so it runs once, outside the mutex and before the real wait.
// For example, after actAt(reader, 3, f), the reader's waits take remaining_ from 3 to 2 to 1 and
// then to 0, and f runs before the third wait; writer waits leave it alone.
bool ActingClock::sleepFor(Duration d, const std::atomic<bool>* cancel) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    const TestThreads& threads = TestThreads::instance();
    const bool mine = (flag_ == kBP_ReaderThread && threads.isReaderThread()) ||
                      (flag_ == kBP_WriterThread && threads.isWriterThread());
    if (mine && remaining_ > 0 && --remaining_ == 0) action = std::move(action_);
  }
  if (action) {
    action();
    acted_ = true;
  }
  return inner_.sleepFor(d, cancel);
}

// An nth of 0 or less never acts, since sleepFor only counts down from above zero.
void ActingClock::actAt(std::int16_t flag, int nth, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  flag_ = flag;
  remaining_ = nth;
  action_ = std::move(action);
}

// The writer must be held before the job's threads are created, so call this before burning. The
// action captures `shared` by reference, so that data must outlive the run. release() comes last,
// so the writer starts only after `readThen` is filled and the action is done.
void actWhenTheCacheFirstFills(ActingClock& clock, const BP_RuntimeSharedData& shared,
                               std::function<void()> action, std::uint32_t* readThen) {
  TestThreads& threads = TestThreads::instance();
  threads.hold(kBP_WriterThread);
  clock.actAt(kBP_ReaderThread, 1, [&shared, &threads, readThen, act = std::move(action)] {
    *readThen = shared.blocksRead;
    act();
    threads.release();
  });
}

std::string incompleteImageLine(const fs::path& image, const char* why, bool kept) {
  return "\r?? The image " + image.string() + " is incomplete (" + why + ")" +
         (kept ? ": kept as asked\r" : " and was removed\r");
}

namespace {

// Entries are sorted so the tree's order does not depend on directory iteration order. A node that
// cannot be made is skipped. A node the tree refuses is freed and its contents are not walked.
// Recursion goes only into folder nodes, with the node as parent.
void addBelow(FS_Tree* tree, const fs::path& folder, FS_Node* parent) {
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& p : entries) {
    FS_Node* node = initNode(p.c_str(), p.filename().c_str(), nullptr, false);
    if (!node) continue;
    if (AddTreeNode(tree, node, parent) != kNoErr) {
      termNode(node);
      continue;
    }
    if (IsFolderNode(node)) addBelow(tree, p, node);
  }
}

}  // namespace

TreePtr treeFromFolder(const fs::path& folder) {
  TreePtr tree(initTree(initNode(nullptr, "DISC", nullptr, false)));
  addBelow(tree.get(), folder, GetRootTreeNode(tree.get()));
  return tree;
}

// The seed counts up per file in the map's sorted name order, and xorshift steps then fill each
// byte. The same map therefore gives the same bytes on every run. A size of 0 writes an empty
// file.
void writeFiles(const fs::path& root, const std::map<std::string, std::size_t>& sizes) {
  std::uint32_t seed = 1;
  for (const auto& [name, size] : sizes) {
    const fs::path path = root / name;
    fs::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    std::uint32_t x = seed++ * 2654435761u;
    for (std::size_t i = 0; i < size; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      bytes[i] = static_cast<char>(x);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  }
}

std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = readText(e.path());
  return out;
}

bool overwriteInPlace(const fs::path& path, std::string_view bytes) {
  return overwriteAt(path, 0, bytes);
}

// There is no O_TRUNC, so the inode and the length past the written range stay as they were. The
// loop resumes after short writes and stops on an error or a zero return. Empty bytes give true
// whenever the file opens.
bool overwriteAt(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

// ownClock is declared before clockGuard, so it already exists when the guard takes it. Only the
// first non-zero status is kept, but every later setting is still made. An ISO writer destination
// selects the ISO image kind; any other selects the native kind.
ImageJob::ImageJob(FS_Tree* tree, std::uint32_t destination, const fs::path& output, Clock* clock,
                   std::uint16_t format)
    : clockGuard(clock ? *clock : ownClock),
      ref(BP_Create(BP_MakeJobCode(kBP_KindData, kBP_RouteLayoutToImage), &shared, 1)) {
  const auto keep = [this](EngineStatus status) {
    if (setUp == kNoErr) setUp = status;
  };
  keep(BP_SetDataTree(ref, tree));
  keep(BP_SetDataDiscFormat(ref, format));
  keep(BP_SetDstImageFilePath(
      ref, output.c_str(),
      destination == kBP_ISOImageWriter ? kBP_DstISOImage : kBP_DstNativeImage));
  keep(BP_SetThreadCreatorCallback(ref, TestThreads::create));
  keep(BP_SetDstDevice(ref, destination));
}

ImageJob::~ImageJob() {
  (void)TestThreads::instance().join();
  (void)BP_Delete(ref);  // always 0; the threads were joined above
}

// The lambda holds its own shared_ptr to the gate. Each waiting proof is counted. The wait ends
// when the gate opens, the proof's stop is set, or two minutes pass.
ProofsHeld::ProofsHeld() : gate_(std::make_shared<Gate>()) {
  hold_ = std::make_unique<DPM_ReadWatch::HoldProofsForTesting>(
      DPM_ReadWatch::HoldProofsForTesting::UntilStopped{
          [gate = gate_](const std::atomic<bool>& stop) {
            std::unique_lock lock(gate->mutex);
            ++gate->waiting;
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            // The stop is a flag of the proof's own, set without a word to this gate: looked
            // at a few times a second.
            while (!gate->open && !stop.load() && std::chrono::steady_clock::now() < until)
              gate->changed.wait_for(lock, std::chrono::milliseconds(10));
            --gate->waiting;
          }});
}

// Letting go first makes any proof still waiting leave at once before the hold is dropped.
ProofsHeld::~ProofsHeld() {
  letGo();
  hold_.reset();
}

void ProofsHeld::letGo() {
  const std::lock_guard lock(gate_->mutex);
  gate_->open = true;
  gate_->changed.notify_all();
}

std::size_t ProofsHeld::waiting() const {
  const std::lock_guard lock(gate_->mutex);
  return gate_->waiting;
}

// When a setting was refused, BP_Burn is never called and no thread starts.
EngineStatus ImageJob::burnAndWait() {
  if (setUp != kNoErr) return setUp;
  const EngineStatus status = BP_Burn(ref);
  (void)TestThreads::instance().join();
  return status;
}

// The file is flushed and rewound, so each call returns the whole log from its start.
std::string CapturedLog::text() const {
  std::fflush(file_);
  std::rewind(file_);
  std::string out;
  for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
  return out;
}

DriveJob::DriveJob(BP_JobKind kind, BP_JobRoute route) {
  ref = BP_Create(BP_MakeJobCode(kind, route), &shared, 1);
  keep(BP_SetThreadCreatorCallback(ref, TestThreads::create));
  // The log is attached right after creation. The destructor detaches it before BP_Delete.
  shared->logFile = log.file();
}

DriveJob::~DriveJob() {
  (void)TestThreads::instance().join();
  shared->logFile = nullptr;
  (void)BP_Delete(ref);
}

EngineStatus DriveJob::prepare() {
  if (setUp != kNoErr) return setUp;
  std::uint32_t blocks = 0;
  // The block count is taken and discarded; only the status matters here.
  return BP_PrepareBurn(ref, &blocks, nullptr);
}

// The statuses are checked in run order. A reader error is returned ahead of the single
// destination writer's error.
EngineStatus DriveJob::burn() {
  if (const EngineStatus s = prepare(); s != kNoErr) return s;
  if (const EngineStatus s = BP_Burn(ref); s != kNoErr) return s;
  if (!TestThreads::instance().join()) return kErrCancelled;
  if (shared->readErrorCode != 0) return shared->readErrorCode;
  return shared->writers[0].errorCode;
}

}  // namespace quillion::test
