// SPDX-License-Identifier: GPL-2.0-or-later
// How long a layout window holds its main thread at each action a person takes on a large
// layout, with a writable disc in the destination drive (an emulated DVD-R and CD-R): the data
// window with FILES files in ISO9660 + Joliet, UDF and the Joliet + HFS Plus hybrid, the MP3
// window with the same files as MP3s, and the MP3 window with WAVS 24-bit WAV files that its
// encoder does not read itself; then Burn Disc on Audio CDs of 99 short WAVs and of 20
// four-minute WAVs, and bit-rate choices in the preferences window while another program keeps
// the disk busy. Between those, a folder of FILES files added to a new data window,
// one of FILES files the user cannot read (run it as a user other than root), and an add of the
// first cancelled while it reads: each add's longest stall and its whole time. First of all, an
// Audio CD add of a folder of 99 WAVs among 20,000 files that hold no sound, and a Video CD add
// of a folder of 98 movies (ffmpeg makes them) among as many, each with its whole time.
// Then the rows of a large layout's heavier moments: an MP3 add of FILES files with the WAVS
// WAVs among them (every measure of the WAVs that follows it included), a second add asked
// while a data add of FILES files reads, Burn Disc to the ISO image writer at FILES files and
// Replace when its image is there already, Burn Disc to the writable DVD until its options sheet
// (the files checked and the layout sized), the removal of the folder of FILES files, and the
// stop of a 59-minute live take (scripted
// input devices; set QUILLION_BENCH_TAKE_MINUTES for another length). Then the openings of the
// Copy, Multiple Copy and Disc Information windows and a hot-plug storm of ten readers.
//
//   window_stalls_bench [FILES [WAVS [WAV_SECONDS
//                       [data|rows|mp3|large|adds|not-ready|drives|audio [TIMES]]]]]
//     (100000, 40, 60)
//
// With "data" last, only the data window's edits, drive and setting changes are measured; with
// "rows", only the rows of the heavier moments; with "mp3", only the first of them (the MP3 add
// with WAVs among its files); with "large", only those of the large data layout (Burn, Replace,
// a burn's preparation to a drive, the removal of the folder, the window's close), TIMES
// times; with "adds", only an add of FILES files to a new data window, TIMES times (for a
// profiler); with "not-ready", only
// a reader plugged with a disc that stays becoming ready, while a data window is shown (last in
// a whole run); with "drives", only the drive windows' openings and the hot-plug storm; with
// "audio", only the Audio CD and Video CD adds and the Audio CD burns.
//
// Every window is shown and its event loop runs. For each action, the longest stall: the
// longest the main thread went without turning to its events, from the action's own call
// until the window's work in the background has ended and nothing more comes of it (a
// heartbeat timer on the main thread, every millisecond, and the gaps between its turns), with
// the processor time of the longest single event. Prints one line a window and format:
// "<window> <format> <action> <wall>/<processor>/<lock-wait>/<paint-wait>/<asleep> ...", the
// seconds the main thread was held, the processor time it used meanwhile (which a loaded
// machine does not inflate), all the time it spent blocked on another thread over the action
// (a mutex or read-write lock another thread held, a condition variable, a semaphore, a join,
// a futex wait: timed where the program's calls and its libraries' reach the C library,
// lock_waits.h), apart from those the time Qt's painting waited for the bands of an image it
// handed its own thread pool, and the rest of its time off the processor over the action that
// was neither a wait for a processor (the kernel's scheduler statistics) nor the event loop's
// wait for events: a lock the C library takes inside itself (the loader's), or the disk. With
// QUILLION_BENCH_TELL_STALLS set, each wait over 2 ms is named with its stack.
// It builds on a branch without background work as well: there every action's work is done
// within its call.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <execinfo.h>
#include <fcntl.h>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/disc_info_controller.h"
#include "app/preference_controller.h"
#include "bench/support/scratch_dir.h"
#include "bench/window_stalls/lock_waits.h"
#include "bench/window_stalls/scratch_files.h"
#include "bench/support/window_services.h"
#include "burn/layout_codes.h"
#include "documents/audio_win_ctlr.h"
#include "documents/cd_copy_win_ctlr.h"
#include "documents/data_win_ctlr.h"
#include "documents/layout_document_kinds.h"
#include "documents/mp3_win_ctlr.h"
#include "documents/multiple_cd_copy_win_ctlr.h"
#include "documents/vcd_win_ctlr.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/open_panel.h"
#include "framework/repeating_timer.h"
#include "framework/sheet_host.h"
#include "framework/worker_runner.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/burn_panels.h"
#include "layout/data_edit_panels.h"
#include "layout/data_layout_ctlr.h"
#include "layout/mp3_layout_ctlr.h"
#include "layout/vcd_layout_ctlr.h"
#include "quillion/DC.h"
#include "quillion/FS.h"
#include "services/preference_keys.h"
#include "quillion/drive_ref.h"

// The live recording window, recording from a scripted input device.
#if __has_include("tests/support/fake_audio_backend.h") && defined(WINDOW_STALLS_LIVE_TAKE)
#include "app/audio_hardware.h"
#include "documents/live_audio_win_ctlr.h"
#include "framework/main_thread.h"
#include "tests/support/fake_audio_backend.h"
#define WINDOW_STALLS_LIVE 1
#endif

// A window that works out its figures in the background takes an executor for them.
#if __has_include("burn/block_count.h")
#include "layout/qt_burn_executor.h"
#define WINDOW_FIGURES_IN_BACKGROUND 1
#endif
// A window that reads what is added on a worker takes an executor for it, and can cancel it.
#if __has_include("layout/folder_read.h")
#include <QPushButton>

#include "layout/wait_sheet.h"
#define WINDOW_ADDS_IN_BACKGROUND 1
#endif

namespace fs = std::filesystem;
using namespace quillion;

namespace {

using namespace quillion::bench::window_stalls;

using Clock = std::chrono::steady_clock;
constexpr auto kSettleBound = std::chrono::minutes(5);
// How long the window stays still before an action counts as done.
constexpr auto kQuietSpell = std::chrono::milliseconds(400);

// QUILLION_BENCH_TELL_STALLS set: each event and each gap of the heartbeat over 15 ms is
// named on the standard error, to find where a stall's time goes.
bool tellStalls() {
  static const bool tell = std::getenv("QUILLION_BENCH_TELL_STALLS") != nullptr;
  return tell;
}

// The system's monotonic clock, as a profiler's record with it (perf -k CLOCK_MONOTONIC) dates
// its samples.
double monotonicNow() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The processor time the calling thread has used: on a loaded machine a stall's wall time
// also counts the time other processes had the processor, this does not.
double threadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// How long the calling thread has waited, runnable, for a processor (the kernel's scheduler
// statistics): what a stall's wall time holds beyond its processor time that is neither a lock
// nor a sleep. Zero where the kernel keeps no such statistics.
double coreWaitSeconds() {
  std::ifstream stats("/proc/thread-self/schedstat");
  unsigned long long ran = 0;
  unsigned long long waited = 0;
  if (!(stats >> ran >> waited)) return 0;
  return static_cast<double>(waited) * 1e-9;
}

// QUILLION_BENCH_TELL_STALLS set: while the main thread is inside one event for over 20 ms
// and not running, a watching thread names where it sleeps (the kernel's state, the system
// call and, for a call on a path, the path): a lock shows as a futex, the disk as a path.
class SleepWatch {
 public:
  SleepWatch() : mainTid_(static_cast<pid_t>(::syscall(SYS_gettid))) {
    if (tellStalls()) {
      void* warm[1];
      (void)::backtrace(warm, 1);
      struct sigaction action {};
      action.sa_handler = &SleepWatch::tellStack;
      action.sa_flags = SA_RESTART;
      ::sigaction(SIGUSR2, &action, nullptr);
    }
    if (tellStalls()) thread_ = std::jthread([this](const std::stop_token& stop) { watch(stop); });
  }
  void eventBegins() { since_.store(monotonicNow(), std::memory_order_relaxed); }
  void eventEnds() { since_.store(0, std::memory_order_relaxed); }

 private:
  static std::string readAll(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }
  // The path a path-taking call was handed, read from this process's own memory.
  static std::string pathArgument(const std::string& call) {
    std::istringstream fields(call);
    long number = -1;
    fields >> number;
    std::vector<unsigned long long> args;
    std::string arg;
    while (fields >> arg && args.size() < 6) args.push_back(std::stoull(arg, nullptr, 16));
    int index = -1;
    switch (number) {
      case SYS_stat: case SYS_lstat: case SYS_access: case SYS_open: index = 0; break;
      case SYS_openat: case SYS_newfstatat: case SYS_statx: case SYS_faccessat: index = 1; break;
      default: return {};
    }
    if (index >= static_cast<int>(args.size())) return {};
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[256] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1,
                                static_cast<off_t>(args[static_cast<std::size_t>(index)]));
    ::close(fd);
    return got > 0 ? std::string(buffer) : std::string();
  }
  void watch(const std::stop_token& stop) {
    const std::string task = "/proc/self/task/" + std::to_string(mainTid_) + "/";
    std::string last;
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const double since = since_.load(std::memory_order_relaxed);
      if (since == 0 || monotonicNow() - since < 0.020) continue;
      const std::string stat = readAll(task + "stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size()) continue;
      const char state = stat[close + 2];
      if (state == 'R') continue;
      std::string call = readAll(task + "syscall");
      if (!call.empty() && call.back() == '\n') call.pop_back();
      const std::string seen = std::string(1, state) + " " + call.substr(0, call.find(' ')) +
                               " " + readAll(task + "wchan") + " " + pathArgument(call);
      // A wait past 20 ms, on a lock or anything but the event loop's own wait for events
      // (a nested loop): the main thread names where it waits (once an event).
      const bool lock = call.rfind("202 ", 0) == 0;
      const bool loop = call.rfind("7 ", 0) == 0 || call.rfind("232 ", 0) == 0 ||
                        call.rfind("271 ", 0) == 0 || call.rfind("281 ", 0) == 0;
      if ((state == 'S' || state == 'D') && !loop && monotonicNow() - since > 0.020 &&
          dumpedFor_ != since) {
        dumpedFor_ = since;
        std::fprintf(stderr, "# main thread's stack, waiting %s:\n",
                     lock ? "on a lock" : "in a system call");
        ::syscall(SYS_tgkill, ::getpid(), mainTid_, SIGUSR2);
      }
      if (seen == last) continue;
      last = seen;
      std::fprintf(stderr, "# asleep %.3f into an event: %s\n", monotonicNow() - since,
                   seen.c_str());
    }
  }
  static void tellStack(int) {
    void* frames[64];
    const int depth = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  }
  pid_t mainTid_;
  double dumpedFor_ = -1;
  std::atomic<double> since_{0};
  std::jthread thread_;
};

// A stall: how long it held the main thread, the processor time the main thread used, the
// time it spent blocked on a lock, a condition or a join of another thread, and the time Qt's
// painting waited for its own helpers (lock_waits.h).
struct Stall {
  double wall = 0;
  double processor = 0;
  double lockWait = 0;
  double paintWait = 0;
  // Over a whole row: the time the main thread was off the processor but for its waits for
  // one, for events (poll) and those above: asleep in the kernel otherwise (a lock of the C
  // library's own, such as the loader's, the disk).
  double asleep = 0;
  void keepLonger(const Stall& other) {
    wall = std::max(wall, other.wall);
    processor = std::max(processor, other.processor);
    lockWait = std::max(lockWait, other.lockWait);
    paintWait = std::max(paintWait, other.paintWait);
    asleep = std::max(asleep, other.asleep);
  }
  // Another stretch of the same row: the longer stall, and the waits of both.
  void join(const Stall& other) {
    const double waits = lockWait + other.lockWait;
    const double painting = paintWait + other.paintWait;
    const double slept = asleep + other.asleep;
    keepLonger(other);
    lockWait = waits;
    paintWait = painting;
    asleep = slept;
  }
};

// Runs `action` on the main thread and measures it.
template <class Action>
Stall measured(Action&& action) {
  const Clock::time_point start = Clock::now();
  const double cpu = threadSeconds();
  const double waits = lockWaitSeconds();
  const double painting = paintWaitSeconds();
  action();
  return {seconds(Clock::now() - start), threadSeconds() - cpu, lockWaitSeconds() - waits,
          paintWaitSeconds() - painting};
}

// The longest time the main thread spent handling one event, nested events counted within
// the outermost.
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    bool handled = false;
    sleepWatch_.eventBegins();
    const double waitedBefore = tellStalls() ? coreWaitSeconds() : 0;
    const Stall stall = measured([&] { handled = QApplication::notify(receiver, event); });
    if (tellStalls() && stall.wall > 0.015)
      std::fprintf(stderr, "# event %.3f/%.3f core-wait %.3f %s type %d at %.4f\n", stall.wall,
                   stall.processor, coreWaitSeconds() - waitedBefore,
                   receiver->metaObject()->className(), static_cast<int>(event->type()),
                   monotonicNow());
    sleepWatch_.eventEnds();
    longest_.keepLonger(stall);
    --depth_;
    return handled;
  }
  // The action's own call, made outside any event, watched as an event is; the events within
  // it count within it.
  void callBegins() {
    ++depth_;
    sleepWatch_.eventBegins();
  }
  void callEnds() {
    sleepWatch_.eventEnds();
    --depth_;
  }
  void resetLongest() { longest_ = {}; }
  Stall longest() const { return longest_; }

 private:
  int depth_ = 0;
  Stall longest_;
  SleepWatch sleepWatch_;
};

TimedApplication* timedApp() {
  return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// A timer on the main thread that turns every millisecond while the event loop runs: the
// longest gap between two of its turns is the longest the main thread did not turn to its
// events, whether in one event, in several nested, or outside any.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    timer_.start();
  }
  void reset() {
    last_ = Clock::now();
    lastCpu_ = threadSeconds();
    lastWaited_ = coreWaitSeconds();
    longest_ = 0;
  }
  // Up to now: a stall still under way counts.
  double longest() {
    beat();
    return longest_;
  }

 private:
  void beat() {
    const Clock::time_point now = Clock::now();
    if (tellStalls()) {
      // The gap's time split: on the processor, waiting for one, and the rest (asleep: a lock,
      // the disk, or the event loop idle).
      const double cpu = threadSeconds();
      const double waited = coreWaitSeconds();
      if (seconds(now - last_) > 0.015)
        std::fprintf(stderr, "# gap %.3f processor %.3f core-wait %.3f at %.4f\n",
                     seconds(now - last_), cpu - lastCpu_, waited - lastWaited_, monotonicNow());
      lastCpu_ = cpu;
      lastWaited_ = waited;
    }
    longest_ = std::max(longest_, seconds(now - last_));
    last_ = now;
  }
  QTimer timer_;
  Clock::time_point last_ = Clock::now();
  double lastCpu_ = 0;
  double lastWaited_ = 0;
  double longest_ = 0;
};

Heartbeat* heartbeat = nullptr;

// How the main thread's time stood when startMeasuring() was last called.
struct TimeSplit {
  Clock::time_point wall = Clock::now();
  double processor = threadSeconds();
  double coreWait = coreWaitSeconds();
  double idle = idleSeconds();
  double lockWait = lockWaitSeconds();
  double paintWait = paintWaitSeconds();
};
TimeSplit atStart;

// The stalls are measured from here on: the action's own call, the longest event, the
// longest gap of the heartbeat and every lock wait.
void startMeasuring() {
  timedApp()->resetLongest();
  heartbeat->reset();
  atStart = TimeSplit{};
}

// What was measured since startMeasuring(), with `call` (the action's own call): the longest
// stall, and all the time the main thread waited on locks since.
Stall measuredSinceStart(Stall call) {
  call.keepLonger(timedApp()->longest());
  call.wall = std::max(call.wall, heartbeat->longest());
  const TimeSplit now;
  call.lockWait = now.lockWait - atStart.lockWait;
  call.paintWait = now.paintWait - atStart.paintWait;
  call.asleep = std::max(0.0, seconds(now.wall - atStart.wall) -
                                  (now.processor - atStart.processor) -
                                  (now.coreWait - atStart.coreWait) - (now.idle - atStart.idle) -
                                  call.lockWait - call.paintWait);
  return call;
}

QMimeData* drop(const std::vector<fs::path>& paths) {
  QList<QUrl> urls;
  for (const fs::path& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

// The window's work in the background, where it has any, and what it hands the main thread.
class Background {
 public:
#ifdef WINDOW_FIGURES_IN_BACKGROUND
  explicit Background(BaseLayoutWinCtlr& window) : window_(window) {
    window.setFiguresExecutor(&executor_);
#ifdef WINDOW_ADDS_IN_BACKGROUND
    window.setAddingExecutor(&executor_);
#endif
  }
  ~Background() {
    window_.setFiguresExecutor(nullptr);
#ifdef WINDOW_ADDS_IN_BACKGROUND
    window_.setAddingExecutor(nullptr);
#endif
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool busy() const {
    return runner_.activeCount() > 0;
  }
  int jobs() const {
    return executor_.jobs;
  }
#else
  explicit Background(BaseLayoutWinCtlr&) {}
  bool busy() const {
    return false;
  }
  int jobs() const {
    return 0;
  }
#endif
  // The main thread handles events until the background is done, `done` holds (when given)
  // and a quiet spell passes with both still so: what a finished job hands the main thread,
  // and the work that follows it (a measure, a count), is handled meanwhile.
  void settle(const std::function<bool()>& done = {}) {
    const Clock::time_point until = Clock::now() + kSettleBound;
    const auto idle = [&] { return !busy() && (!done || done()); };
    while (Clock::now() < until) {
      while (!idle() && Clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      const Clock::time_point quiet = Clock::now() + kQuietSpell;
      while (idle() && Clock::now() < quiet)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      if (idle()) return;
    }
  }

 private:
#ifdef WINDOW_FIGURES_IN_BACKGROUND
  // The window's workers, counted.
  struct Counting final : burn::BurnExecutor {
    explicit Counting(WorkerRunner& runner) : inner(runner) {}
    void run(std::function<void()> work, std::function<void()> done) override {
      ++jobs;
      inner.run(std::move(work), std::move(done));
    }
    burn::WorkerRunnerExecutor inner;
    int jobs = 0;
  };
  BaseLayoutWinCtlr& window_;
  WorkerRunner runner_;
  Counting executor_{runner_};
#endif
};

// One action's longest stall, from its own call until the background is done and `done`
// holds (when given).
Stall stallOf(Background& background, const std::function<void()>& action,
              const std::function<bool()>& done = {}) {
  background.settle();
  startMeasuring();
  const double waitedBefore = tellStalls() ? coreWaitSeconds() : 0;
  timedApp()->callBegins();
  const Stall call = measured(action);
  timedApp()->callEnds();
  if (tellStalls())
    std::fprintf(stderr, "# call %.3f/%.3f core-wait %.3f\n", call.wall, call.processor,
                 coreWaitSeconds() - waitedBefore);
  background.settle(done);
  return measuredSinceStart(call);
}

// "action wall/processor/lock-wait/paint-wait/asleep" figures, in seconds.
std::string figures(const Stall& stall) {
  char figure[96];
  std::snprintf(figure, sizeof figure, "%.3f/%.3f/%.3f/%.3f/%.3f", stall.wall, stall.processor,
                stall.lockWait, stall.paintWait, stall.asleep);
  return figure;
}

struct Line {
  std::string text;
  void add(const char* action, const Stall& stall) {
    text += ' ';
    text += action;
    text += ' ';
    text += figures(stall);
  }
};

void chooseDrive(BaseLayoutWinCtlr& window, const char* product) {
  QComboBox* popup = window.driveBar()->layoutDstDriveButton;
  for (int i = 0; i < popup->count(); ++i)
    if (popup->itemText(i).contains(QLatin1String(product))) popup->setCurrentIndex(i);
}

void chooseFormat(BaseLayoutWinCtlr& window, std::uint32_t format) {
  QComboBox* formats = window.dataLayoutBar()->formatButton;
  const int item = formats->findData(format);
  if (item < 0) return;
  formats->setCurrentIndex(item);
  Q_EMIT formats->activated(item);
}

QModelIndex rowTitled(const DataLayoutCtlr& model, const QString& title) {
  const QModelIndex disc = model.index(0, 0);
  for (int r = 0; r < model.rowCount(disc); ++r)
    if (model.index(r, 0, disc).data().toString() == title) return model.index(r, 0, disc);
  return {};
}

// The edits, drive changes and setting changes of one window and format.
void editsOf(BaseLayoutWinCtlr& window, DataLayoutCtlr& model, Background& background,
             const fs::path& extra, Line& line) {
  std::unique_ptr<QMimeData> one(drop({extra}));
  line.add("edit-add", stallOf(background, [&] {
             (void)model.dropMimeData(one.get(), Qt::CopyAction, -1, 0, model.index(0, 0));
           }));
  line.add("edit-rename", stallOf(background, [&] {
             (void)model.setData(
                 rowTitled(model, QString::fromStdString(extra.filename().string())),
                 QStringLiteral("renamed.mp3"));
           }));
  line.add("edit-remove", stallOf(background, [&] {
             auto* view = qobject_cast<QTreeView*>(window.dataLayoutView());
             view->selectionModel()->select(
                 rowTitled(model, QStringLiteral("renamed.mp3")),
                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
             window.DLremoveDataItem();
           }));
  line.add("drive-change", stallOf(background, [&] { chooseDrive(window, "CDWRITER"); }));
  line.add("drive-back", stallOf(background, [&] { chooseDrive(window, "DVDWRITER"); }));
}

void dataWindow(const fs::path& files, const fs::path& extra) {
  DataWinCtlr window(*findLayoutDocumentKind(QStringLiteral("Data CD")));
  Background background(window);
  window.window()->show();
  chooseDrive(window, "DVDWRITER");
  DataLayoutCtlr& model = window.dataLayoutModel();
  std::unique_ptr<QMimeData> all(drop({files}));
  Line first;
  first.add("add-all", stallOf(background, [&] {
              (void)model.dropMimeData(all.get(), Qt::CopyAction, -1, 0, model.index(0, 0));
            }));
  std::printf("data all-files%s\n", first.text.c_str());
  const std::pair<std::uint32_t, const char*> formats[] = {
      {kFormatJoliet, "iso9660+joliet"}, {16, "udf"}, {514, "joliet+hfsplus"}};
  for (const auto& format : formats) {
    const std::uint32_t code = format.first;
    Line line;
    line.add("format-change", stallOf(background, [&] { chooseFormat(window, code); }));
    editsOf(window, model, background, extra, line);
    if (QCheckBox* xa = window.optionsDrawer()->ISO9660_cdromXASwitch; xa->isEnabled())
      line.add("setting-change", stallOf(background, [&] { xa->click(); }));
    else if (QCheckBox* apple = window.optionsDrawer()->ISO9660_addAppleExtSwitch;
             apple->isEnabled())
      line.add("setting-change", stallOf(background, [&] { apple->click(); }));
    std::printf("data %s%s background-jobs %d\n", format.second, line.text.c_str(),
                background.jobs());
    std::fflush(stdout);
  }
}

// An add's longest stall and its whole time, from the drop until the layout holds it.
struct AddFigures {
  Stall stall;
  double whole = 0;
};

AddFigures addOf(Background& background, const std::function<void()>& action) {
  background.settle();
  startMeasuring();
  const Clock::time_point start = Clock::now();
  const Stall call = measured(action);
  background.settle();
  // The quiet spell that ends the settling is no part of the add.
  const AddFigures figures{measuredSinceStart(call),
                           seconds(Clock::now() - start - kQuietSpell)};
  return figures;
}

std::size_t filesIn(DataLayoutCtlr& model) {
  std::uint32_t folders = 0, files = 0;
  std::uint64_t bytes = 0, rsrc = 0;
  if (GetChildrenInfoNode(GetRootTreeNode(model.treeData()), &folders, &files, &bytes, &rsrc,
                          true) != kNoErr)
    return 0;
  return files;
}

// A large folder added to a new data window with a writable DVD: its longest stall, whole
// time, the files the layout took and the unreadable files its alert names (the alert is
// closed before the window goes).
struct DataAdd {
  AddFigures add;
  std::size_t files = 0;
  long long unreadableNamed = 0;
};

DataAdd dataAddInNewWindow(const fs::path& folder) {
  DataWinCtlr window(*findLayoutDocumentKind(QStringLiteral("Data CD")));
  Background background(window);
  window.window()->show();
  chooseDrive(window, "DVDWRITER");
  DataLayoutCtlr& model = window.dataLayoutModel();
  std::unique_ptr<QMimeData> all(drop({folder}));
  DataAdd result;
  result.add = addOf(background, [&] {
    (void)model.dropMimeData(all.get(), Qt::CopyAction, -1, 0, model.index(0, 0));
  });
  result.files = filesIn(model);
  result.unreadableNamed = static_cast<long long>(model.lastUnreadableFiles().size());
  window.sheets().endSheet(window.sheets().currentSheet(), 0);
  return result;
}

void dataWindowAdd(const fs::path& readable) {
  const DataAdd a = dataAddInNewWindow(readable);
  std::printf("data add-readable %s whole %.3f files %zu\n", figures(a.add.stall).c_str(),
              a.add.whole, a.files);
  std::fflush(stdout);
}

// Readable files, and files the user cannot read (run as a user other than root: root reads
// every file); with WINDOW_ADDS_IN_BACKGROUND also an add cancelled halfway through its reading.
void dataWindowAdds(const fs::path& readable, const fs::path& unreadable) {
  for (const auto& [name, folder] : {std::pair{"readable", readable}, {"unreadable", unreadable}}) {
    const DataAdd a = dataAddInNewWindow(folder);
    std::printf("data add-%s %s whole %.3f files %zu unreadable-named %lld\n", name,
                figures(a.add.stall).c_str(), a.add.whole, a.files, a.unreadableNamed);
    std::fflush(stdout);
  }
#ifdef WINDOW_ADDS_IN_BACKGROUND
  DataWinCtlr window(*findLayoutDocumentKind(QStringLiteral("Data CD")));
  Background background(window);
  window.window()->show();
  chooseDrive(window, "DVDWRITER");
  DataLayoutCtlr& model = window.dataLayoutModel();
  std::unique_ptr<QMimeData> all(drop({readable}));
  background.settle();
  (void)model.dropMimeData(all.get(), Qt::CopyAction, -1, 0, model.index(0, 0));
  const Clock::time_point until = Clock::now() + kSettleBound;
  // Cancelled from its sheet once the sheet shows and the reading is under way.
  while (model.isAdding() && Clock::now() < until &&
         (window.addingSheet() == nullptr ||
          window.sheets().currentSheet() != window.addingSheet() ||
          model.entriesReadSoFar() < 1000))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  const bool shown =
      window.addingSheet() != nullptr && window.sheets().currentSheet() == window.addingSheet();
  startMeasuring();
  Stall cancel = measured([&] {
    if (shown)
      window.addingSheet()->cancelButton()->click();
    else
      model.cancelAdding();
  });
  background.settle();
  cancel = measuredSinceStart(cancel);
  std::printf("data add-cancel %s sheet-shown %d files-left %zu\n", figures(cancel).c_str(),
              shown ? 1 : 0, filesIn(model));
  std::fflush(stdout);
#endif
}

// A choice in the preferences window: one setting written, as the window writes it.
void setPreference(Defaults& defaults, const char* key, int value) {
  (void)defaults.set(QString::fromLatin1(key), value);
}

void mp3Window(Defaults& defaults, const std::vector<fs::path>& files, const fs::path& extra,
               const char* name) {
  (void)defaults.set(QString::fromLatin1(VUKMP3DefaultKey), false);
  setPreference(defaults, VUKMP3BitRateKey, 128);
  setPreference(defaults, VUKMP3QualityKey, 0);
  Mp3WinCtlr window(*findLayoutDocumentKind(QStringLiteral("MP3 CD")));
  Background background(window);
  window.window()->show();
  chooseDrive(window, "DVDWRITER");
  Mp3LayoutCtlr& model = window.mp3LayoutModel();
  std::unique_ptr<QMimeData> all(drop(files));
  Line line;
  line.add("add", stallOf(background, [&] {
             (void)model.dropMimeData(all.get(), Qt::CopyAction, -1, 0, model.index(0, 0));
           }));
  line.add("bitrate-change",
           stallOf(background, [&] { setPreference(defaults, VUKMP3BitRateKey, 192); }));
  line.add("quality-change",
           stallOf(background, [&] { setPreference(defaults, VUKMP3QualityKey, 2); }));
  if (!extra.empty()) editsOf(window, model, background, extra, line);
  std::printf("mp3 %s%s background-jobs %d\n", name, line.text.c_str(), background.jobs());
  std::fflush(stdout);
}

// Bit-rate choices in the preferences window while another program keeps the disk busy (dd
// writing a large file beside the settings file, each block flushed): the longest stall of the
// main thread over the choices, and how long the quit's flush of the settings then waits.
void preferencesWhileTheDiskIsBusy(Defaults& defaults, const fs::path& folder) {
  const QString busyFile = QString::fromStdString((folder / "busy").string());
  QProcess diskWriter;
  diskWriter.start(QStringLiteral("dd"),
                   {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + busyFile,
                    QStringLiteral("bs=1M"), QStringLiteral("count=2048"),
                    QStringLiteral("oflag=dsync"), QStringLiteral("status=none")});
  if (!diskWriter.waitForStarted()) {
    std::printf("preferences no-disk-writer\n");
    return;
  }
  PreferenceController prefs(defaults, nullptr);
  prefs.setMp3EncDefault(false);
  QComboBox* rate = prefs.mp3BitrateButton();
  Stall longest;
  constexpr int kChoices = 40;
  for (int i = 0; i < kChoices; ++i) {
    const int index = i % rate->count();
    startMeasuring();
    Stall stall = measured([&] {
      rate->setCurrentIndex(index);
      Q_EMIT rate->activated(index);
    });
    // The events that follow, as a person takes a moment between two choices.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(50);
    while (Clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    stall = measuredSinceStart(stall);
    longest.join(stall);
  }
  const Stall flush = measured([&] { (void)defaults.flush(); });
  diskWriter.kill();
  diskWriter.waitForFinished();
  std::error_code ignored;
  fs::remove(folder / "busy", ignored);
  Line line;
  line.add("bitrate-change-busy-disk", longest);
  line.add("quit-flush", flush);
  std::printf("preferences %d-choices%s\n", kChoices, line.text.c_str());
  std::fflush(stdout);
}

// The main thread handles events until `done` holds, at most kSettleBound.
void processEventsUntil(const std::function<bool()>& done) {
  const Clock::time_point until = Clock::now() + kSettleBound;
  while (!done() && Clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Burn Disc on an Audio CD of `wavs` to the blank CD-R of `drive`: the longest stall from the
// options sheet's Burn to the result sheet, the job's sources prepared and the disc written
// meanwhile.
void audioBurn(Defaults& defaults, const std::vector<fs::path>& wavs, const char* drive,
               const char* name) {
  (void)defaults.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  AudioWinCtlr window(*findLayoutDocumentKind(QStringLiteral("Audio CD")));
  Background background(window);
  window.window()->show();
  chooseDrive(window, drive);
  std::unique_ptr<QMimeData> all(drop(wavs));
  (void)window.audioLayoutModel().dropMimeData(all.get(), Qt::CopyAction, -1, 0, {});
  background.settle();
  (void)window.BSburnDisc();
  QDialog* options = window.burnOptionSheet()->dialog.get();
  processEventsUntil([&] { return window.sheets().currentSheet() == options; });
  if (window.sheets().currentSheet() != options) {
    std::printf("audio %s burn-disc no-options-sheet\n", name);
    return;
  }
  QDialog* result = window.alertSheet()->dialog.get();
  startMeasuring();
  Stall stall = measured([&] { window.burnOptionSheet()->BSburnDiscButton->click(); });
  processEventsUntil([&] { return window.sheets().currentSheet() == result; });
  stall = measuredSinceStart(stall);
  Line line;
  line.add("burn-disc", stall);
  std::printf("audio %s%s completed %d\n", name, line.text.c_str(),
              window.runningJob().lastResult == kResultCompleted ? 1 : 0);
  std::fflush(stdout);
  if (window.sheets().currentSheet() == result) window.alertSheet()->ASOkButton->click();
}

// Burn Disc on Audio CDs of 99 short WAVs and of 20 four-minute WAVs.
void audioBurns(const bench::ScratchDir& scratch, Defaults& defaults) {
  audioBurn(defaults, makeWavs(scratch.folder("short-wavs"), 99, 3), "AUDIOWRITER1",
            "99-short-wavs");
  audioBurn(defaults, makeWavs(scratch.folder("long-wavs"), 20, 240), "AUDIOWRITER2",
            "20-four-minute-wavs");
}

// The adds of the track and movie lists: an Audio CD add of a folder of 99 WAVs among OTHERS
// files that hold no sound (a drop on the table), and a Video CD add of a folder of 98 movies
// among the same (the open panel's choice). Prints each add's longest stall, its whole time
// and the rows the list took.
void listWindowAdds(const bench::ScratchDir& scratch, std::size_t others) {
  const fs::path sounds = scratch.folder("list-adds") / "sounds";
  makeOtherFiles(sounds, others);
  (void)makeWavs(sounds / "wavs", 99, 3);
  {
    AudioWinCtlr window(*findLayoutDocumentKind(QStringLiteral("Audio CD")));
    Background background(window);
    window.window()->show();
    AudioLayoutCtlr& model = window.audioLayoutModel();
    std::unique_ptr<QMimeData> all(drop({sounds}));
    const AddFigures add =
        addOf(background, [&] { (void)model.dropMimeData(all.get(), Qt::CopyAction, -1, 0, {}); });
    std::printf("audio add-99-wavs-among-%zu %s whole %.3f tracks %d\n", others,
                figures(add.stall).c_str(), add.whole, model.rowCount());
    std::fflush(stdout);
  }
  const fs::path movies = scratch.folder("list-adds") / "movies";
  const fs::path movie = makeMovie(scratch.folder("list-adds") / "source");
  if (movie.empty()) {
    std::printf("video add no-ffmpeg\n");
    return;
  }
  makeOtherFiles(movies, others);
  fs::create_directories(movies / "reels");
  for (int i = 0; i < 98; ++i)
    fs::copy_file(movie, movies / "reels" / ("reel" + std::to_string(i) + ".mpg"));
  VCDWinCtlr window(*findLayoutDocumentKind(QStringLiteral("VCD Movie")));
  Background background(window);
  window.window()->show();
  const QStringList chosen{QString::fromStdString(movies.string())};
  const AddFigures add =
      addOf(background, [&] { window.openVideoPanelDidEnd(OpenPanel::kOK, chosen); });
  std::printf("video add-98-movies-among-%zu %s whole %.3f movies %d\n", others,
              figures(add.stall).c_str(), add.whole, window.vcdLayoutModel().rowCount());
  std::fflush(stdout);
}

// ---- the heavier moments of a large layout ----

// With QUILLION_BENCH_PROFILE_PAUSE set to `row` (or to 1, for the MP3 add), the window
// settles and the main thread's id is printed, then three seconds pass: a profiler attached
// to it meanwhile sees that row alone.
void pauseForProfiler(Background& background, const char* row) {
  const char* asked = std::getenv("QUILLION_BENCH_PROFILE_PAUSE");
  if (asked == nullptr) return;
  const std::string which = asked;
  if (which != row && !(which == "1" && std::string(row) == "mp3")) return;
  background.settle();
  std::printf("# profile now: main thread %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  ::sleep(3);
}

// An MP3 add of a folder of FILES files with WAVs among them, until every WAV is measured.
void mp3AddWithWavs(Defaults& defaults, const fs::path& mixed, std::size_t wavs) {
  (void)defaults.set(QString::fromLatin1(VUKMP3DefaultKey), false);
  Mp3WinCtlr window(*findLayoutDocumentKind(QStringLiteral("MP3 CD")));
  Background background(window);
  window.window()->show();
  chooseDrive(window, "DVDWRITER");
  Mp3LayoutCtlr& model = window.mp3LayoutModel();
  std::unique_ptr<QMimeData> all(drop({mixed}));
  Line line;
  // The whole, then its two parts: the add until the layout holds it, then the measures of the
  // WAVs that follow it.
  Stall whole;
  pauseForProfiler(background, "mp3");
  const Stall add = stallOf(background, [&] {
    (void)model.dropMimeData(all.get(), Qt::CopyAction, -1, 0, model.index(0, 0));
  }, [&] { return !model.isAdding(); });
  whole.join(add);
  startMeasuring();
  background.settle([&] { return !model.isMeasuring(); });
  const Stall measures = measuredSinceStart({});
  whole.join(measures);
  line.add("add-wavs-among-files", whole);
  line.add("of-which-add", add);
  line.add("measures", measures);
  std::printf("mp3 %zu-wavs-among-files%s files %zu queued %zu\n", wavs, line.text.c_str(),
              filesIn(model), model.encodeQueue().entries().size());
  std::fflush(stdout);
}

#ifdef WINDOW_ADDS_IN_BACKGROUND
// A second add asked for (the open panel's Add) while a data add of `first` reads, as a
// double press does: the longest stall from the first add until both have ended, and the
// files the layout then holds.
void secondAddDuringAnAdd(const fs::path& first, const fs::path& second) {
  DataWinCtlr window(*findLayoutDocumentKind(QStringLiteral("Data CD")));
  Background background(window);
  window.window()->show();
  chooseDrive(window, "DVDWRITER");
  DataLayoutCtlr& model = window.dataLayoutModel();
  const QStringList firstPaths{QString::fromStdString(first.string())};
  const QStringList secondPaths{QString::fromStdString(second.string())};
  pauseForProfiler(background, "second");
  background.settle();
  startMeasuring();
  Stall stall = measured([&] { model.addPaths(firstPaths, nullptr); });
  processEventsUntil([&] { return !model.isAdding() || model.entriesReadSoFar() >= 1000; });
  stall.keepLonger(measured([&] { model.addPaths(secondPaths, nullptr); }));
  background.settle([&] { return !model.isAdding(); });
  stall = measuredSinceStart(stall);
  Line line;
  line.add("second-add-during-add", stall);
  std::printf("data%s files %zu\n", line.text.c_str(), filesIn(model));
  std::fflush(stdout);
  if (QDialog* sheet = window.sheets().currentSheet()) window.sheets().endSheet(sheet, 0);
}
#endif

void chooseDestinationRef(BaseLayoutWinCtlr& window, std::uint32_t ref) {
  QComboBox* popup = window.driveBar()->layoutDstDriveButton;
  if (const int item = popup->findData(ref); item >= 0) popup->setCurrentIndex(item);
}

// The button of `sheet` that reads `text`; null without one.
QAbstractButton* buttonOf(QDialog* sheet, const QString& text) {
  if (sheet == nullptr) return nullptr;
  for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Burn Disc to the ISO image writer on a data layout of `files`, until the result sheet, and
// its OK; then Burn Disc again, where the image is now, until the question, and Replace at it,
// until the result.
void imageBurns(const fs::path& files, const fs::path& image) {
  DataWinCtlr window(*findLayoutDocumentKind(QStringLiteral("Data CD")));
  Background background(window);
  window.window()->show();
  DataLayoutCtlr& model = window.dataLayoutModel();
  std::unique_ptr<QMimeData> all(drop({files}));
  (void)model.dropMimeData(all.get(), Qt::CopyAction, -1, 0, model.index(0, 0));
  background.settle([&] { return !model.isAdding(); });
  chooseDestinationRef(window, kBP_ISOImageWriter);
  window.setImageWriterPath(kBP_ISOImageWriter, QString::fromStdString(image.string()));
  QDialog* result = window.alertSheet()->dialog.get();
  const auto resultShown = [&] { return window.sheets().currentSheet() == result; };
  Line line;
  line.add("burn-image", stallOf(background, [&] { (void)window.BSburnDisc(); }, resultShown));
  const bool burned = resultShown() && window.runningJob().lastResult == kResultCompleted;
  if (resultShown())
    line.add("result-ok", stallOf(background, [&] { window.alertSheet()->ASOkButton->click(); }));
  line.add("burn-image-again", stallOf(background, [&] { (void)window.BSburnDisc(); }, [&] {
             return window.sheets().currentSheet() != nullptr;
           }));
  QAbstractButton* replace =
      buttonOf(window.sheets().currentSheet(), Msg::gui(QStringLiteral("Replace")));
  bool replaced = false;
  if (replace != nullptr) {
    line.add("replace-image", stallOf(background, [&] { replace->click(); }, resultShown));
    replaced = resultShown() && window.runningJob().lastResult == kResultCompleted;
  } else {
    line.add("replace-image-no-question", Stall{});
  }
  std::printf("data image%s files %zu burned %d replaced %d\n", line.text.c_str(), filesIn(model),
              burned ? 1 : 0, replaced ? 1 : 0);
  std::fflush(stdout);
  if (QDialog* sheet = window.sheets().currentSheet()) window.sheets().endSheet(sheet, 0);
  std::error_code ignored;
  fs::remove(image, ignored);
}

// A data window with a large folder added, settled, shown, with the writable DVD chosen.
struct LargeDataWindow {
  explicit LargeDataWindow(const fs::path& files)
      : window(*findLayoutDocumentKind(QStringLiteral("Data CD"))), background(window) {
    window.window()->show();
    chooseDrive(window, "DVDWRITER");
    DataLayoutCtlr& model = window.dataLayoutModel();
    std::unique_ptr<QMimeData> all(drop({files}));
    (void)model.dropMimeData(all.get(), Qt::CopyAction, -1, 0, model.index(0, 0));
    background.settle([&] { return !model.isAdding(); });
  }
  DataWinCtlr window;
  Background background;
};

// The removal of the folder of FILES files from a data window, until the layout is still.
void largeRemoval(const fs::path& files) {
  LargeDataWindow large(files);
  DataWinCtlr& window = large.window;
  DataLayoutCtlr& model = window.dataLayoutModel();
  const QString title = QString::fromStdString(files.filename().string());
  Line line;
  line.add("remove-folder", stallOf(large.background, [&] {
             auto* view = qobject_cast<QTreeView*>(window.dataLayoutView());
             view->selectionModel()->select(
                 rowTitled(model, title),
                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
             window.DLremoveDataItem();
           }));
  std::printf("data large%s files-left %zu\n", line.text.c_str(), filesIn(model));
  std::fflush(stdout);
}

// The close of a data window of FILES files: from the window's going until the events its
// going left (its layout's teardown handed on) are handled and a quiet spell passes.
void largeClose(const fs::path& files) {
  auto large = std::make_unique<LargeDataWindow>(files);
  large->background.settle();
  startMeasuring();
  timedApp()->callBegins();
  const Stall call = measured([&] { large.reset(); });
  timedApp()->callEnds();
  const Clock::time_point quiet = Clock::now() + kQuietSpell;
  while (Clock::now() < quiet) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  Line line;
  line.add("close", measuredSinceStart(call));
  std::printf("data closed%s\n", line.text.c_str());
  std::fflush(stdout);
}

// Burn Disc on a data layout of FILES files with the writable DVD chosen: its files checked
// and the layout sized ("Processing Data") while the sources are read from a disk another
// program keeps busy, until the burn options sheet shows.
void burnPreparation(const fs::path& files) {
  LargeDataWindow large(files);
  DataWinCtlr& window = large.window;
  QDialog* options = window.burnOptionSheet()->dialog.get();
  const auto optionsShown = [&] { return window.sheets().currentSheet() == options; };
  Line line;
  line.add("burn-preparation",
           stallOf(large.background, [&] { (void)window.BSburnDisc(); }, [&] {
             return optionsShown() || (window.sheets().currentSheet() != nullptr &&
                                       !window.burnPreparation()->running());
           }));
  std::printf("data prepared%s options-shown %d\n", line.text.c_str(), optionsShown() ? 1 : 0);
  std::fflush(stdout);
  if (QDialog* sheet = window.sheets().currentSheet()) window.sheets().endSheet(sheet, 0);
}

// Whether `devices` has marked drive `ref` as bringing its disc up; true where the device list
// knows no such mark (a branch that reads discs on the main thread).
template <class List>
bool markedBecomingReady(const List& devices, std::uint32_t ref) {
  if constexpr (requires { devices.DDI_isBecomingReady(ref); })
    return devices.DDI_isBecomingReady(ref);
  else
    return true;
}

// A reader plugged while a data window is shown, with a disc it keeps bringing up (a scratched
// disc answers "becoming ready" for minutes): from the drive file's coming until the device
// list has the drive and has marked it, with the device list following the drives as the
// application's does. The drive goes again at the end.
void notReadyDrivePlugged(const bench::ScratchDir& scratch) {
  DeviceListManager& devices = *layoutServices().devices;
  devices.attachToEngine();
  DataWinCtlr window(*findLayoutDocumentKind(QStringLiteral("Data CD")));
  Background background(window);
  window.window()->show();
  const fs::path drives = scratch.folder("drives");
  const std::string name = "SLOWREADER";
  fs::create_directories(drives / (name + "-disc"));
  writeText(drives / (name + "-disc") / "medium.json",
            R"({"schema":1,"profile":"CD-R","capacity":359846})");
  const auto listed = [&] {
    for (int i = 0; i < devices.numberOfAllDrives(); ++i)
      if (devices.modelOfDriveByIndex(i) == QString::fromStdString(name))
        return devices.getDeviceRefByIndex(i);
    return std::uint32_t{0};
  };
  Line line;
  line.add("not-ready-reader-plugged",
           stallOf(
               background,
               [&] {
                 writeText(drives / (name + ".drive.part"),
                           "preset = reader\nproduct = " + name + "\nspin-up = held\nmedium = " +
                               name + "-disc\n");
                 fs::rename(drives / (name + ".drive.part"), drives / (name + ".drive"));
               },
               [&] { return listed() != 0 && markedBecomingReady(devices, listed()); }));
  std::printf("drive not-ready%s listed %d\n", line.text.c_str(), listed() != 0 ? 1 : 0);
  std::fflush(stdout);
  fs::remove(drives / (name + ".drive"));
  background.settle([&] { return listed() == 0; });
  devices.detachFromEngine();
}

// The main thread handles events until `done` holds and a quiet spell passes with it still
// so, at most kSettleBound.
void quietUntil(const std::function<bool()>& done) {
  const Clock::time_point until = Clock::now() + kSettleBound;
  while (Clock::now() < until) {
    while (!done() && Clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const Clock::time_point quiet = Clock::now() + kQuietSpell;
    while (done() && Clock::now() < quiet)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (done()) return;
  }
}

// Whether the device list is still: no drive being listed, read or moved.
bool drivesStill(const DeviceListManager& devices) {
  return !devices.listingDrives() && !devices.readingDiscs() && !devices.ejecting();
}

// The longest stall from `action`'s call until `done` holds and a quiet spell passes.
Stall stallUntil(const std::function<void()>& action, const std::function<bool()>& done) {
  startMeasuring();
  timedApp()->callBegins();
  const Stall call = measured(action);
  timedApp()->callEnds();
  quietUntil(done);
  return measuredSinceStart(call);
}

// A window opened: its longest stall from the call that makes and shows it until the device
// list is still and a quiet spell passes, the drives' discs it asks for read meanwhile.
Stall openingOf(const std::function<void()>& open) {
  DeviceListManager& devices = *layoutServices().devices;
  const auto still = [&] { return drivesStill(devices); };
  quietUntil(still);
  return stallUntil(open, still);
}

// The Copy, Multiple Copy and Disc Information windows opened as the menu opens them, with the
// device list following the drives as the application's does; each stays open for the next.
// Then a storm of ten readers, each with a disc, plugged at once and, once listed, unplugged at
// once (a hub reset), while those windows and a data window are shown: from the first plug
// until the list has none of them and is still.
void driveWindowsAndStorm(const bench::ScratchDir& scratch) {
  DeviceListManager& devices = *layoutServices().devices;
  devices.attachToEngine();
  // A window shown already, as the start window is before any of these opens.
  DataWinCtlr data(*findLayoutDocumentKind(QStringLiteral("Data CD")));
  data.window()->show();
  quietUntil([&] { return drivesStill(devices); });
  std::unique_ptr<CDCopyWinCtlr> copy;
  std::unique_ptr<MultipleCDCopyWinCtlr> multiple;
  std::unique_ptr<DiscInfoController> info;
  Line line;
  line.add("open-copy", openingOf([&] {
             copy = std::make_unique<CDCopyWinCtlr>(
                 *findLayoutDocumentKind(QStringLiteral("CD Copy")));
             copy->window()->show();
           }));
  line.add("open-multiple-copy", openingOf([&] {
             multiple = std::make_unique<MultipleCDCopyWinCtlr>(
                 *findLayoutDocumentKind(QStringLiteral("MultipleCDCopy CD")));
             multiple->window()->show();
           }));
  line.add("open-disc-info", openingOf([&] {
             info = std::make_unique<DiscInfoController>(
                 devices, [](std::uint32_t) -> QWidget* { return nullptr; });
             info->deviceListDidChange();
             info->show();
           }));
  const fs::path drives = scratch.folder("drives");
  constexpr int kReaders = 10;
  const auto name = [](int i) { return "STORMREADER" + std::to_string(i); };
  for (int i = 0; i < kReaders; ++i) {
    fs::create_directories(drives / (name(i) + "-disc"));
    writeText(drives / (name(i) + "-disc") / "medium.json",
              R"({"schema":1,"profile":"CD-R","capacity":359846})");
  }
  const auto listed = [&] {
    int count = 0;
    for (int d = 0; d < devices.numberOfAllDrives(); ++d)
      if (devices.modelOfDriveByIndex(d).startsWith(QLatin1String("STORMREADER"))) ++count;
    return count;
  };
  quietUntil([&] { return drivesStill(devices); });
  // The plugs, until all ten are listed with their discs read; then the unplugs, until none is.
  Stall storm = stallUntil(
      [&] {
        for (int i = 0; i < kReaders; ++i) {
          const fs::path part = drives / (name(i) + ".drive.part");
          writeText(part, "preset = reader\nproduct = " + name(i) + "\nmedium = " + name(i) +
                              "-disc\n");
          fs::rename(part, drives / (name(i) + ".drive"));
        }
      },
      [&] { return listed() == kReaders && drivesStill(devices); });
  const int most = listed();
  storm.join(stallUntil(
      [&] {
        for (int i = 0; i < kReaders; ++i) fs::remove(drives / (name(i) + ".drive"));
      },
      [&] { return listed() == 0 && drivesStill(devices); }));
  line.add("hot-plug-storm", storm);
  std::printf("drive windows%s storm-listed %d left %d\n", line.text.c_str(), most, listed());
  std::fflush(stdout);
  info.reset();
  multiple.reset();
  copy.reset();
  devices.detachFromEngine();
}

#ifdef WINDOW_STALLS_LIVE
// The stop of a live take of `minutes` from a scripted stereo input device: the device runs
// as fast as the recording's writer keeps up (its ring is never let fill), then Stop Recording,
// until the take is in the track list and the window is still.
void liveTakeStop(int minutes) {
  using test::FakeAudioBackend;
  auto backend = std::make_shared<FakeAudioBackend>(
      [](std::function<void()> fn) { postToMain(std::move(fn)); });
  FakeAudioBackend::Script script = FakeAudioBackend::device("usb", "USB Audio", 2, 0);
  script.maxCycles = 0;
  const audio::DeviceId id = backend->addDevice(script);
  installAudioHardware(backend);
  {
    LiveAudioWinCtlr window(*findLayoutDocumentKind(QStringLiteral("LiveAudio CD")));
    Background background(window);
    window.window()->show();
    chooseDrive(window, "AUDIOWRITER1");
    RecordingPanel& panel = *window.recordingPanel();
    if (const int item = panel.m_inputDeviceMenu->findData(id); item >= 0)
      panel.m_inputDeviceMenu->setCurrentIndex(item);
    background.settle();
    panel.m_startRecord->click();
    const QString file = window.currentTempFilePath();
    const std::uint64_t cycles =
        static_cast<std::uint64_t>(minutes) * 60 * static_cast<std::uint64_t>(audio::kSampleRate) /
        audio::kPeriodFrames;
    constexpr std::uint64_t kStep = 128;  // a quarter of the writer's ring
    constexpr std::uint64_t kBlockBytes = std::uint64_t{audio::kPeriodFrames} * 4;
    const Clock::time_point until = Clock::now() + kSettleBound;
    for (std::uint64_t allowed = 0; allowed < cycles && window.isRecording() &&
                                    Clock::now() < until;) {
      // The writer has the blocks before the last step in the file: the ring has room for more.
      const std::uint64_t written = allowed > kStep ? (allowed - kStep) * kBlockBytes : 0;
      std::error_code ec;
      if (fs::file_size(file.toStdString(), ec) < written || ec) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        continue;
      }
      allowed = std::min(cycles, allowed + kStep);
      backend->allowCycles(id, allowed);
      (void)backend->waitForCycles(id, allowed, std::chrono::seconds(20));
      QCoreApplication::processEvents();
    }
    AudioLayoutCtlr& model = window.audioLayoutModel();
    const int rows = model.rowCount();
    Line line;
    line.add("stop-take", stallOf(background, [&] { panel.m_startRecord->click(); }, [&] {
               return !window.isRecording() && model.rowCount() > rows;
             }));
    const std::uint32_t taken =
        model.rowCount() > rows ? AudioLayoutCtlr::infoOf(model.nodeAtRow(rows))->lengthSeconds : 0;
    std::printf("live %d-minute-take%s take-seconds %u\n", minutes, line.text.c_str(), taken);
    std::fflush(stdout);
    if (QDialog* sheet = window.sheets().currentSheet()) window.sheets().endSheet(sheet, 0);
  }
  removeAudioHardware();
}
#endif

// Burn to the image writer and Replace, a burn's preparation, a removal and a close at FILES
// files.
void largeDataRows(const bench::ScratchDir& scratch, const fs::path& files) {
  imageBurns(files, scratch.folder("images") / "layout.iso");
  burnPreparation(files);
  largeRemoval(files);
  largeClose(files);
}

// The rows of a large layout's heavier moments.
void heavierMoments(const bench::ScratchDir& scratch, Defaults& defaults, const fs::path& files,
                    std::size_t fileCount, const std::vector<fs::path>& wavs) {
  const fs::path mixed = scratch.folder("mixed") / "files";
  linkFilesWithWavs(files, mixed, fileCount, wavs);
  mp3AddWithWavs(defaults, mixed, wavs.size());
#ifdef WINDOW_ADDS_IN_BACKGROUND
  const fs::path second = scratch.folder("second") / "more";
  makeOtherFiles(second, 300);
  secondAddDuringAnAdd(files, second);
#endif
  largeDataRows(scratch, files);
#ifdef WINDOW_STALLS_LIVE
  const char* minutes = std::getenv("QUILLION_BENCH_TAKE_MINUTES");
  liveTakeStop(minutes != nullptr ? std::atoi(minutes) : 59);
#else
  std::printf("live no-scripted-devices\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t fileCount = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const int wavCount = argc > 2 ? std::stoi(argv[2]) : 40;
  const int wavSeconds = argc > 3 ? std::stoi(argv[3]) : 60;
  const bool dataOnly = argc > 4 && std::string(argv[4]) == "data";
  const bool rowsOnly = argc > 4 && std::string(argv[4]) == "rows";
  // Only the add of FILES files to a new data window, as often as asked (for a profiler).
  const bool addsOnly = argc > 4 && std::string(argv[4]) == "adds";
  const bool mp3Only = argc > 4 && std::string(argv[4]) == "mp3";
  // Only the rows of a large data layout's Burn, Replace, preparation and removal.
  const bool largeOnly = argc > 4 && std::string(argv[4]) == "large";
  // Only a reader plugged with a disc that does not become ready.
  const bool notReadyOnly = argc > 4 && std::string(argv[4]) == "not-ready";
  // Only the drive windows' openings and the hot-plug storm.
  const bool drivesOnly = argc > 4 && std::string(argv[4]) == "drives";
  // Only the Audio CD burns and list adds.
  const bool audioOnly = argc > 4 && std::string(argv[4]) == "audio";
  const bool everything = !dataOnly && !rowsOnly && !addsOnly && !mp3Only && !largeOnly &&
                          !notReadyOnly && !drivesOnly && !audioOnly;
  bench::ScratchDir scratch("quillion-stalls");
  if (!scratch.ok()) {
    std::perror("mkdtemp");
    return 1;
  }
  setEnvironment(scratch);
  const fs::path files = scratch.folder("layout") / "files";
  if (!drivesOnly && !audioOnly) makeFiles(files, fileCount);
  const fs::path extra = scratch.folder("extra") / "one more.mp3";
  writeText(extra, std::string(5000, 'x'));
  const std::vector<fs::path> wavs = dataOnly || addsOnly || largeOnly || drivesOnly || audioOnly
                                         ? std::vector<fs::path>{}
                                         : makeWavs(scratch.folder("wavs"), wavCount, wavSeconds);
  // The same number of files, none of which the user may read.
  const fs::path locked = scratch.folder("locked") / "files";
  if (everything) {
    makeFiles(locked, fileCount);
    for (const auto& entry : fs::recursive_directory_iterator(locked))
      if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::none);
  }

  TimedApplication app(argc, argv);
  lockWaitsWatchThisThread();
  // Each wait over 2 ms named, or over QUILLION_BENCH_TELL_WAITS_MS.
  if (const char* ms = std::getenv("QUILLION_BENCH_TELL_WAITS_MS"))
    lockWaitsTellLongerThan(std::atof(ms) / 1000);
  else if (tellStalls())
    lockWaitsTellLongerThan(0.002);
  Heartbeat beat;
  heartbeat = &beat;
  if (DC_Init(1000) != kNoErr || !pumpUntilDrivesListed(std::chrono::seconds(60))) {
    std::fprintf(stderr, "no device control\n");
    return 1;
  }
  {
    bench::WindowServices services(scratch);
    Defaults& defaults = services.defaults();
    std::printf(
        "# %zu files, %d WAVs of %d s (24-bit, 48 kHz, stereo); longest stall, "
        "wall/processor/lock-wait/paint-wait/asleep seconds\n",
        fileCount, wavCount, wavSeconds);
    if (notReadyOnly) {
      notReadyDrivePlugged(scratch);
    } else if (drivesOnly) {
      driveWindowsAndStorm(scratch);
    } else if (audioOnly) {
      listWindowAdds(scratch, 20'000);
      audioBurns(scratch, defaults);
    } else if (addsOnly) {
      const int times = argc > 5 ? std::stoi(argv[5]) : 1;
      for (int i = 0; i < times; ++i) dataWindowAdd(files);
    } else if (mp3Only) {
      const fs::path mixed = scratch.folder("mixed") / "files";
      linkFilesWithWavs(files, mixed, fileCount, wavs);
      mp3AddWithWavs(defaults, mixed, wavs.size());
    } else if (largeOnly) {
      const int times = argc > 5 ? std::stoi(argv[5]) : 1;
      for (int i = 0; i < times; ++i) largeDataRows(scratch, files);
    } else if (rowsOnly) {
      heavierMoments(scratch, defaults, files, fileCount, wavs);
    } else {
      listWindowAdds(scratch, 20'000);
      dataWindow(files, extra);
    }
    if (everything) {
      dataWindowAdds(files, locked);
      mp3Window(defaults, {files}, extra, "all-files");
      mp3Window(defaults, wavs, {}, "24-bit-wavs");
      audioBurns(scratch, defaults);
      preferencesWhileTheDiskIsBusy(defaults, scratch.folder("settings"));
      heavierMoments(scratch, defaults, files, fileCount, wavs);
      driveWindowsAndStorm(scratch);
      notReadyDrivePlugged(scratch);
    }
  }
  DC_Term();
  return 0;
}
