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
//
//   window_stalls_bench [FILES [WAVS [WAV_SECONDS [data]]]]     (100000, 40, 60)
//
// With "data" last, only the data window's edits, drive and setting changes are measured.
//
// For each action, the longest stall: the action's own call, or the longest single event the
// main thread then handles until the window's work in the background (where it has any) has
// ended. Prints one line a window and format: "<window> <format> <action> <wall>/<processor>
// ...", the seconds the main thread was held and the processor time it used meanwhile (which
// a loaded machine does not inflate).
// It builds on a branch without background work as well: there every action's work is done
// within its call.
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/preference_controller.h"
#include "bench/support/scratch_dir.h"
#include "bench/support/window_services.h"
#include "burn/layout_codes.h"
#include "documents/audio_win_ctlr.h"
#include "documents/data_win_ctlr.h"
#include "documents/layout_document_kinds.h"
#include "documents/mp3_win_ctlr.h"
#include "documents/vcd_win_ctlr.h"
#include "framework/defaults.h"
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

using Clock = std::chrono::steady_clock;
constexpr auto kSettleBound = std::chrono::minutes(5);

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

// A stall: how long it held the main thread, and the processor time the main thread used.
struct Stall {
  double wall = 0;
  double processor = 0;
  void keepLonger(const Stall& other) {
    wall = std::max(wall, other.wall);
    processor = std::max(processor, other.processor);
  }
};

// Runs `action` on the main thread and measures it.
template <class Action>
Stall measured(Action&& action) {
  const Clock::time_point start = Clock::now();
  const double cpu = threadSeconds();
  action();
  return {seconds(Clock::now() - start), threadSeconds() - cpu};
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
    longest_.keepLonger(measured([&] { handled = QApplication::notify(receiver, event); }));
    --depth_;
    return handled;
  }
  void resetLongest() { longest_ = {}; }
  Stall longest() const { return longest_; }

 private:
  int depth_ = 0;
  Stall longest_;
};

TimedApplication* timedApp() {
  return static_cast<TimedApplication*>(QCoreApplication::instance());
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A recorder with a blank disc of `profile` and `capacity` blocks.
void defineDrive(const fs::path& folder, const std::string& name, const char* preset,
                 const char* profile, std::uint32_t capacity) {
  fs::create_directories(folder / (name + "-disc"));
  writeText(folder / (name + "-disc") / "medium.json", std::string(R"({"schema":1,"profile":")") +
                                                           profile + R"(","capacity":)" +
                                                           std::to_string(capacity) + "}");
  writeText(folder / (name + ".drive"), std::string("preset = ") + preset + "\nproduct = " + name +
                                            "\nmedium = " + name + "-disc\n");
}

// HOME, the XDG folders and the emulated drives of the run.
void setEnvironment(const bench::ScratchDir& scratch) {
  scratch.holdUserFolders();
  const fs::path drives = scratch.folder("drives");
  defineDrive(drives, "DVDWRITER", "dvd-writer", "DVD-R", 2'298'496);
  defineDrive(drives, "CDWRITER", "cd-writer", "CD-R", 359'846);
  // A blank 90-minute CD-R for each Burn Disc of an Audio CD.
  defineDrive(drives, "AUDIOWRITER1", "cd-writer", "CD-R", 405'000);
  defineDrive(drives, "AUDIOWRITER2", "cd-writer", "CD-R", 405'000);
  ::setenv("QUILLION_EMULATED_DRIVES", drives.c_str(), 1);
  ::setenv("QUILLION_SYSTEM_DRIVES", "0", 1);
}

// `count` files of up to 6,000 bytes named .mp3, a hundred a folder, as a person's archive
// of small files is laid out.
void makeFiles(const fs::path& top, std::size_t count) {
  std::mt19937 rng(7);
  std::vector<char> bytes(6000);
  for (char& b : bytes) b = static_cast<char>(rng());
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path folder = top / ("folder" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("file_" + std::to_string(i % 100) + ".mp3"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(rng() % bytes.size()));
  }
}

void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// `count` WAV files of 24-bit stereo samples at 48 kHz, `secondsLong` of a tone each.
std::vector<fs::path> makeWavs(const fs::path& top, int count, int secondsLong) {
  constexpr std::uint32_t kRate = 48'000, kChannels = 2, kBytes = 3;
  const std::uint32_t frames = kRate * static_cast<std::uint32_t>(secondsLong);
  const std::uint32_t data = frames * kChannels * kBytes;
  std::string wav = "RIFF";
  put(wav, 36 + data, 4);
  wav += "WAVEfmt ";
  put(wav, 16, 4);
  put(wav, 1, 2);
  put(wav, kChannels, 2);
  put(wav, kRate, 4);
  put(wav, kRate * kChannels * kBytes, 4);
  put(wav, kChannels * kBytes, 2);
  put(wav, kBytes * 8, 2);
  wav += "data";
  put(wav, data, 4);
  wav.reserve(wav.size() + data);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const auto sample = static_cast<std::int32_t>(std::sin(2 * M_PI * 440 * t) * 4'000'000);
    for (std::uint32_t c = 0; c < kChannels; ++c)
      put(wav, static_cast<std::uint32_t>(sample) & 0xFFFFFF, kBytes);
  }
  std::vector<fs::path> paths;
  fs::create_directories(top);
  for (int i = 0; i < count; ++i) {
    paths.push_back(top / ("song" + std::to_string(i) + ".wav"));
    std::ofstream(paths.back(), std::ios::binary)
        .write(wav.data(), static_cast<std::streamsize>(wav.size()));
  }
  return paths;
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
  // The main thread handles events until the background is done and nothing is left queued.
  void settle() {
    const Clock::time_point until = Clock::now() + kSettleBound;
    while (busy() && Clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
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

// One action's longest stall: its own call, or the longest event until the background is done.
Stall stallOf(Background& background, const std::function<void()>& action) {
  background.settle();
  timedApp()->resetLongest();
  Stall stall = measured(action);
  background.settle();
  stall.keepLonger(timedApp()->longest());
  return stall;
}

// "action wall/processor" figures, in seconds.
struct Line {
  std::string text;
  void add(const char* action, const Stall& stall) {
    char figure[96];
    std::snprintf(figure, sizeof figure, " %s %.3f/%.3f", action, stall.wall, stall.processor);
    text += figure;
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
  timedApp()->resetLongest();
  const Clock::time_point start = Clock::now();
  AddFigures figures{measured(action), 0};
  background.settle();
  figures.whole = seconds(Clock::now() - start);
  figures.stall.keepLonger(timedApp()->longest());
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

// A large folder added to a new data window with a writable DVD: readable files, files the user
// cannot read (run as a user other than root: root reads every file), and an add cancelled halfway
// through its reading. Prints each add's longest stall and whole time, and the files the layout
// took.
void dataWindowAdds(const fs::path& readable, const fs::path& unreadable) {
  for (const auto& [name, folder] : {std::pair{"readable", readable}, {"unreadable", unreadable}}) {
    DataWinCtlr window(*findLayoutDocumentKind(QStringLiteral("Data CD")));
    Background background(window);
    window.window()->show();
    chooseDrive(window, "DVDWRITER");
    DataLayoutCtlr& model = window.dataLayoutModel();
    std::unique_ptr<QMimeData> all(drop({folder}));
    const AddFigures add = addOf(background, [&] {
      (void)model.dropMimeData(all.get(), Qt::CopyAction, -1, 0, model.index(0, 0));
    });
    std::printf("data add-%s %.3f/%.3f whole %.3f files %zu unreadable-named %lld\n", name,
                add.stall.wall, add.stall.processor, add.whole, filesIn(model),
                static_cast<long long>(model.lastUnreadableFiles().size()));
    std::fflush(stdout);
    // The alert of the files that cannot be read goes before the next window.
    window.sheets().endSheet(window.sheets().currentSheet(), 0);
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
  timedApp()->resetLongest();
  Stall cancel = measured([&] {
    if (shown)
      window.addingSheet()->cancelButton()->click();
    else
      model.cancelAdding();
  });
  background.settle();
  cancel.keepLonger(timedApp()->longest());
  std::printf("data add-cancel %.3f/%.3f sheet-shown %d files-left %zu\n", cancel.wall,
              cancel.processor, shown ? 1 : 0, filesIn(model));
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
    timedApp()->resetLongest();
    Stall stall = measured([&] {
      rate->setCurrentIndex(index);
      Q_EMIT rate->activated(index);
    });
    // The events that follow, as a person takes a moment between two choices.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(50);
    while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    stall.keepLonger(timedApp()->longest());
    longest.keepLonger(stall);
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
  timedApp()->resetLongest();
  Stall stall = measured([&] { window.burnOptionSheet()->BSburnDiscButton->click(); });
  processEventsUntil([&] { return window.sheets().currentSheet() == result; });
  stall.keepLonger(timedApp()->longest());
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

// `count` files of 2,000 bytes that hold no sound and no movie, a hundred a folder.
void makeOtherFiles(const fs::path& top, std::size_t count) {
  const std::string bytes(2000, 'o');
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path folder = top / ("other" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    writeText(folder / ("note_" + std::to_string(i % 100) + ".dat"), bytes);
  }
}

// A Video CD movie of two seconds, made by ffmpeg; empty without ffmpeg.
fs::path makeMovie(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path movie = folder / "reel.mpg";
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=352x288:rate=25:duration=2", "-f", "lavfi", "-i",
                           "sine=r=44100:d=2", "-target", "pal-vcd",
                           QString::fromStdString(movie.string())});
  if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitCode() != 0) return {};
  return movie;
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
    std::printf("audio add-99-wavs-among-%zu %.3f/%.3f whole %.3f tracks %d\n", others,
                add.stall.wall, add.stall.processor, add.whole, model.rowCount());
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
  std::printf("video add-98-movies-among-%zu %.3f/%.3f whole %.3f movies %d\n", others,
              add.stall.wall, add.stall.processor, add.whole, window.vcdLayoutModel().rowCount());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t fileCount = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const int wavCount = argc > 2 ? std::stoi(argv[2]) : 40;
  const int wavSeconds = argc > 3 ? std::stoi(argv[3]) : 60;
  const bool dataOnly = argc > 4 && std::string(argv[4]) == "data";
  bench::ScratchDir scratch("quillion-stalls");
  if (!scratch.ok()) {
    std::perror("mkdtemp");
    return 1;
  }
  setEnvironment(scratch);
  const fs::path files = scratch.folder("layout") / "files";
  makeFiles(files, fileCount);
  const fs::path extra = scratch.folder("extra") / "one more.mp3";
  writeText(extra, std::string(5000, 'x'));
  const std::vector<fs::path> wavs =
      dataOnly ? std::vector<fs::path>{} : makeWavs(scratch.folder("wavs"), wavCount, wavSeconds);
  // The same number of files, none of which the user may read.
  const fs::path locked = scratch.folder("locked") / "files";
  if (!dataOnly) {
    makeFiles(locked, fileCount);
    for (const auto& entry : fs::recursive_directory_iterator(locked))
      if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::none);
  }

  TimedApplication app(argc, argv);
  if (DC_Init(1000) != kNoErr) {
    std::fprintf(stderr, "no device control\n");
    return 1;
  }
  {
    bench::WindowServices services(scratch);
    Defaults& defaults = services.defaults();
    std::printf(
        "# %zu files, %d WAVs of %d s (24-bit, 48 kHz, stereo); longest stall, wall/processor "
        "seconds\n",
        fileCount, wavCount, wavSeconds);
    listWindowAdds(scratch, 20'000);
    dataWindow(files, extra);
    if (!dataOnly) {
      dataWindowAdds(files, locked);
      mp3Window(defaults, {files}, extra, "all-files");
      mp3Window(defaults, wavs, {}, "24-bit-wavs");
      audioBurns(scratch, defaults);
      preferencesWhileTheDiskIsBusy(defaults, scratch.folder("settings"));
    }
  }
  DC_Term();
  return 0;
}
