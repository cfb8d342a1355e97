// SPDX-License-Identifier: GPL-2.0-or-later
// The Video CD and Super Video CD windows: the movie table's model under
// QAbstractItemModelTester with movies ffmpeg made once for the whole binary, the movie check
// by kind, the limit, drop order and moves, the preview's facts and picture, the movie played
// in the drawer against ffmpeg's pictures and sound on a scripted output device, the movie
// sizing pass's bounds, and both windows burning headless to an emulated CD-R, read back by
// vcd-info and vcdxrip.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/audio_hardware.h"
#include "burn/movie_sizing.h"
#include "burn/sizing_pass.h"
#include "burn/thread_bridge.h"
#include "documents/vcd_win_ctlr.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "layout/audio_conversion_ctlr.h"
#include "layout/vcd_layout_ctlr.h"
#include "quillion/FS.h"
#include "quillion/VCD.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"
#include "support/picking_panels.h"
#include "support/scripted_save_panel.h"
#include "support/sound_files.h"
#include "support/wait_for.h"
#include "tests/support/fake_audio_backend.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {
namespace {

// The movies of every test, made once: ffmpeg's synthetic sources for each target, and
// test-side changes of them for what the check must refuse.
struct Movies {
  fs::path palVcd, ntscVcd, palSvcd, elementary, audioStart, noSequence, oversize, text;
  std::string problem;
  bool ok = false;
};

const Movies& movies() {
  static TempDir dir;
  static const Movies made = [] {
    Movies m;
    const auto ffmpeg = [&m](const std::string& args, const fs::path& out) {
      std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
      std::istringstream words(args);
      for (std::string w; words >> w;) argv.push_back(w);
      argv.push_back(out.string());
      const ToolResult r = runTool(argv);
      if (r.exitCode != 0) m.problem += r.output;
      return r.exitCode == 0;
    };
    const fs::path d = dir.path();
    m.palVcd = d / "pal_vcd.mpg";
    m.ntscVcd = d / "ntsc_vcd.mpg";
    m.palSvcd = d / "pal_svcd.mpg";
    m.elementary = d / "elementary.mpg";
    m.oversize = d / "oversize.mpg";
    bool ok = ffmpeg("-f lavfi -i testsrc=size=352x288:rate=25:duration=4 -f lavfi -i "
                     "sine=r=44100:d=4 -target pal-vcd",
                     m.palVcd) &&
              ffmpeg("-f lavfi -i testsrc=size=352x240:rate=30000/1001:duration=4 -f lavfi -i "
                     "sine=r=44100:d=4 -target ntsc-vcd",
                     m.ntscVcd) &&
              ffmpeg("-f lavfi -i testsrc=size=480x576:rate=25:duration=6 -f lavfi -i "
                     "sine=r=44100:d=6 -target pal-svcd",
                     m.palSvcd) &&
              ffmpeg("-f lavfi -i testsrc=size=352x288:rate=25:duration=1 -f mpeg1video",
                     m.elementary) &&
              // Packs of 4,096 bytes: too long for a Video CD sector.
              ffmpeg("-f lavfi -i testsrc=size=352x288:rate=25:duration=1 -c:v mpeg1video "
                     "-b:v 1500k -f mpeg -packetsize 4096",
                     m.oversize);
    if (ok) {
      std::vector<std::uint8_t> bytes = readFile(m.palVcd);
      // An MPEG audio frame's sync in front of a program stream.
      std::vector<std::uint8_t> audio{0xFF, 0xF0};
      audio.insert(audio.end(), bytes.begin(), bytes.end());
      m.audioStart = d / "audio_start.mpg";
      writeFile(m.audioStart, audio);
      // Every sequence header turned into user data: packs but no picture facts.
      for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3)
          bytes[i + 3] = 0xB2;
      m.noSequence = d / "no_sequence.mpg";
      writeFile(m.noSequence, bytes);
      m.text = d / "notes.txt";
      writeFile(m.text, std::string_view("not a movie"));
    }
    m.ok = ok;
    return m;
  }();
  return made;
}

QString q(const fs::path& p) {
  return QString::fromStdString(p.string());
}

// Counts the notifications a model posts, by name, in order.
struct Recorder {
  explicit Recorder(const void* sender) {
    for (const char* name :
         {VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification,
          VUK_AudioTooManyTracksNotification, VUK_VCDInvalidVideoFileDroppedNotification})
      NotificationCenter::instance().observe(&owner, QString::fromLatin1(name), sender,
                                             [this](const Notification& n) { names << n.name; });
  }
  QObject owner;
  QStringList names;
};

class VCDModelTest : public GuiTest {
 protected:
  void SetUp() override {
    if (!toolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    ASSERT_TRUE(movies().ok) << movies().problem;
    model.setCurrentLayoutType(VCDLayoutCtlr::kVideoCD);
  }
  QStringList titles() const {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
      out << model.data(model.index(r, VCDLayoutCtlr::kTitleColumn)).toString();
    return out;
  }
  // Copies of the PAL movie under the names given, in a folder of their own.
  std::vector<fs::path> copies(const std::vector<std::string>& names) {
    std::vector<fs::path> out;
    for (const std::string& n : names) {
      const fs::path p = dir.path() / (n + ".mpg");
      fs::copy_file(movies().palVcd, p, fs::copy_options::overwrite_existing);
      out.push_back(p);
    }
    return out;
  }
  bool drop(const std::vector<fs::path>& paths, int row) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& p : paths) urls << QUrl::fromLocalFile(q(p));
    data.setUrls(urls);
    EXPECT_EQ(model.dropActionFor(&data), Qt::CopyAction);
    return model.dropMimeData(&data, Qt::CopyAction, row, 0, {});
  }

  TempDir dir;
  VCDLayoutCtlr model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(VCDModelTest, EachKindTakesOnlyTheMoviesOfItsMpegVersion) {
  struct Case {
    const fs::path* file;
    int kind;
    VCDLayoutCtlr::MovieCheck expected;
  };
  const Movies& m = movies();
  using C = VCDLayoutCtlr::MovieCheck;
  const Case cases[] = {
      {&m.palVcd, 6, C::kMovie},        {&m.ntscVcd, 6, C::kMovie},
      {&m.palSvcd, 6, C::kInvalid},     {&m.palSvcd, 8, C::kMovie},
      {&m.palVcd, 8, C::kInvalid},      {&m.elementary, 6, C::kInvalid},
      {&m.audioStart, 6, C::kInvalid},  {&m.noSequence, 6, C::kInvalid},
      {&m.palVcd, -1, C::kInvalid},     {&m.text, 6, C::kFiltered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file->filename().string() + " in kind " + std::to_string(c.kind));
    model.setCurrentLayoutType(c.kind);
    EXPECT_EQ(model.movieCheck(q(*c.file)), c.expected);
  }
  // A refused drop adds nothing and posts the invalid-file notification once, when it has
  // ended, with every refused file named.
  model.setCurrentLayoutType(VCDLayoutCtlr::kVideoCD);
  Recorder r(&model);
  EXPECT_TRUE(drop({m.noSequence, m.palSvcd}, -1));
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(r.names, QStringList({VUK_VCDInvalidVideoFileDroppedNotification}));
  EXPECT_EQ(model.lastInvalidFiles(), (QStringList{q(m.noSequence), q(m.palSvcd)}));
}

TEST_F(VCDModelTest, RecordsHoldTheQuickScanOrZerosForAFileThatIsGone) {
  ASSERT_TRUE(drop({movies().palVcd}, -1));
  FS_Node* node = model.nodeAtRow(0);
  const VideoNodeInfo* info = VCDLayoutCtlr::infoOf(node);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->info.tag, kMU_InfoTag);
  EXPECT_EQ(info->info.version, 1);
  EXPECT_EQ(info->info.width, 352);
  EXPECT_EQ(info->info.height, 288);
  EXPECT_EQ(info->info.duration, 4.0);
  EXPECT_NE(info->icon, nullptr);
  EXPECT_EQ(model.data(model.index(0, VCDLayoutCtlr::kLengthColumn)).toString(), "0:04");
  EXPECT_EQ(model.data(model.index(0, VCDLayoutCtlr::kTrackColumn)).toString(), "1");
  EXPECT_EQ(model.data(model.index(0, VCDLayoutCtlr::kTitleColumn)).toString(), "pal_vcd");

  // A layout whose movie is gone: the record is zeros, not whatever the heap held.
  FS_Node* gone = initNode((dir.path() / "gone.mpg").c_str(), "gone", nullptr, false);
  EXPECT_FALSE(model.setupNodeInfo(gone));
  ASSERT_NE(VCDLayoutCtlr::infoOf(gone), nullptr);
  EXPECT_EQ(VCDLayoutCtlr::infoOf(gone)->info.tag, 0u);
  EXPECT_EQ(VCDLayoutCtlr::infoOf(gone)->info.fileSize, 0u);
  delete static_cast<QIcon*>(VCDLayoutCtlr::infoOf(gone)->icon);
  termNode(gone);

  EXPECT_EQ(VCDLayoutCtlr::secondsToTimeString(65), "1:05");
  EXPECT_EQ(VCDLayoutCtlr::secondsToTimeString(720), "12:00");
  EXPECT_EQ(VCDLayoutCtlr::secondsToTimeString(125.9), "2:05");
}

TEST_F(VCDModelTest, NinetyEightMoviesFillTheListAndTheNextOnesAreRefused) {
  FS_List* list = initList();
  for (int i = 0; i < 97; ++i)
    ASSERT_EQ(AppendItem(list, initNode(movies().palVcd.c_str(), "m", nullptr, false)), kNoErr);
  model.setListData(list);
  ASSERT_EQ(model.rowCount(), 97);
  Recorder r(&model);
  EXPECT_FALSE(drop(copies({"a", "b", "c"}), -1));
  EXPECT_EQ(model.rowCount(), 98);
  EXPECT_EQ(r.names, QStringList({VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification,
                                  VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification,
                                  VUK_AudioTooManyTracksNotification}));
  r.names.clear();
  EXPECT_FALSE(drop(copies({"d"}), -1));
  EXPECT_EQ(model.rowCount(), 98);
  EXPECT_EQ(r.names, QStringList({VUK_AudioTooManyTracksNotification}));
}

TEST_F(VCDModelTest, FilesDroppedInsideTheListKeepTheirOrderAndRowsMoveTogether) {
  ASSERT_TRUE(drop(copies({"m0", "m1", "m2", "m3", "m4"}), -1));
  ASSERT_TRUE(drop(copies({"A", "B"}), 2));
  EXPECT_EQ(titles(), QStringList({"m0", "m1", "A", "B", "m2", "m3", "m4"}));
  // Below the last row: appended in order.
  ASSERT_TRUE(drop(copies({"C", "D"}), -1));
  EXPECT_EQ(titles().mid(7), QStringList({"C", "D"}));

  model.removeMovies({2, 3, 7, 8, 4});
  ASSERT_EQ(titles(), QStringList({"m0", "m1", "m3", "m4"}));
  ASSERT_TRUE(drop(copies({"m5", "m6"}), -1));
  // Rows 0 and 1 dragged to row 4 of six: 2, 3, 0, 1, 4, 5.
  std::unique_ptr<QMimeData> data(model.mimeData({model.index(0, 0), model.index(1, 0)}));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(model.dropActionFor(data.get()), Qt::MoveAction);
  ASSERT_TRUE(model.dropMimeData(data.get(), Qt::MoveAction, 4, 0, {}));
  EXPECT_EQ(titles(), QStringList({"m3", "m4", "m0", "m1", "m5", "m6"}));

  // Nothing is taken while the layout is busy.
  model.setLayoutIsBusy(true);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(q(movies().palVcd))});
  EXPECT_EQ(model.dropActionFor(&files), Qt::IgnoreAction);
}

TEST_F(VCDModelTest, TheTitleIsRenamedInPlaceAndMarksTheLayoutChanged) {
  ASSERT_TRUE(drop(copies({"m0", "m1"}), -1));
  Recorder r(&model);
  const QModelIndex title = model.index(1, VCDLayoutCtlr::kTitleColumn);
  EXPECT_TRUE(model.flags(title) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(1, VCDLayoutCtlr::kTrackColumn)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(1, VCDLayoutCtlr::kLengthColumn)) & Qt::ItemIsEditable);

  // Shown and stored whole, dots and all, trimmed; the node carries it to the disc.
  ASSERT_TRUE(model.setData(title, QStringLiteral("  Vol. 2  ")));
  EXPECT_EQ(titles(), QStringList({"m0", "Vol. 2"}));
  EXPECT_STREQ(GetTitleNode(model.nodeAtRow(1)), "Vol. 2");
  EXPECT_EQ(model.data(title, Qt::EditRole).toString(), "Vol. 2");
  EXPECT_EQ(r.names, QStringList({VUK_LayoutChangedNotification}));

  // The same title again changes nothing; an empty one, another column, or a rename while
  // the burn's workers read the list is refused.
  r.names.clear();
  EXPECT_TRUE(model.setData(title, QStringLiteral("Vol. 2")));
  EXPECT_FALSE(model.setData(title, QStringLiteral("   ")));
  EXPECT_FALSE(model.setData(model.index(1, VCDLayoutCtlr::kTrackColumn), QStringLiteral("9")));
  model.setLayoutIsBusy(true);
  EXPECT_FALSE(model.setData(title, QStringLiteral("Other")));
  model.setLayoutIsBusy(false);
  EXPECT_EQ(titles(), QStringList({"m0", "Vol. 2"}));
  EXPECT_TRUE(r.names.isEmpty());
}

TEST_F(VCDModelTest, TheOpenPanelWalksFoldersAndTheDropDoesNot) {
  const fs::path folder = dir.path() / "folder" / "inner";
  fs::create_directories(folder);
  fs::copy_file(movies().palVcd, folder / "deep.mpg");
  fs::copy_file(movies().ntscVcd, dir.path() / "folder" / "top.mpg");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(q(dir.path() / "folder"))});
  EXPECT_EQ(model.dropActionFor(&data), Qt::IgnoreAction);
  model.addChosenPaths({q(dir.path() / "folder")});
  EXPECT_EQ(titles(), QStringList({"deep", "top"}));
}

TEST(MoviePreviewTexts, ShowTheFactsOfAScannedMovie) {
  MU_MPEG_Info svcd{};
  svcd.version = 2;
  svcd.width = 480;
  svcd.height = 576;
  svcd.frameRate = 25;
  svcd.aspectCode = 2;
  svcd.duration = 65;
  svcd.fileSize = 2048;
  const MoviePreviewTexts t = moviePreviewTexts(svcd);
  EXPECT_EQ(t.frameSize, "480x576 PAL");
  EXPECT_EQ(t.frameRate, "25.00fps");
  EXPECT_EQ(t.duration, "1:05");
  EXPECT_EQ(t.aspect, "4:3 TV");
  EXPECT_TRUE(t.fileInfo.startsWith("MPEG-2 (")) << t.fileInfo.toStdString();
  MU_MPEG_Info vcd = svcd;
  vcd.version = 1;
  vcd.width = 352;
  vcd.height = 240;
  vcd.frameRate = 29.97;
  vcd.aspectCode = 9;
  EXPECT_EQ(moviePreviewTexts(vcd).frameSize, "352x240 NTSC");
  EXPECT_EQ(moviePreviewTexts(vcd).frameRate, "29.97fps");
  EXPECT_EQ(moviePreviewTexts(vcd).aspect, "Unknown");
  vcd.width = 320;
  EXPECT_EQ(moviePreviewTexts(vcd).frameSize, "320x240 ");
}

// ---- the movie sizing pass ----

burn::SizingVerdictKind imageVerdict(std::uint64_t total, std::uint64_t freeBytes) {
  burn::SizingRequest r;
  r.kind = burn::SizingKind::Video;
  r.destination = kBP_NativeImageWriter;
  burn::SizingMeasure m;
  m.jobCreated = true;
  m.movies = std::make_shared<burn::MovieScanReport>();
  m.movies->totals.total = total;
  m.imageFreeBytes = freeBytes;
  return burn::judgeSizing(r, m).kind;
}

TEST(MovieSizing, BoundsOfTheWaitSheetTheImageAndTheDisc) {
  EXPECT_FALSE(burn::movieScanNeedsWaitSheet(500'000));
  EXPECT_TRUE(burn::movieScanNeedsWaitSheet(500'001));
  constexpr std::uint64_t kPlenty = 1ull << 40;
  EXPECT_EQ(imageVerdict(713'031'680, kPlenty), burn::SizingVerdictKind::Proceed);
  burn::SizingRequest r;
  r.kind = burn::SizingKind::Video;
  r.destination = kBP_NativeImageWriter;
  burn::SizingMeasure m;
  m.jobCreated = true;
  m.movies = std::make_shared<burn::MovieScanReport>();
  m.movies->totals.total = 713'031'681;
  m.imageFreeBytes = kPlenty;
  const burn::SizingVerdict big = burn::judgeSizing(r, m);
  EXPECT_EQ(big.kind, burn::SizingVerdictKind::Refused);
  EXPECT_STREQ(big.titleKey, "Image Too Big");
  EXPECT_STREQ(big.messageKey, "Image Will Not Fit on Disc");
  // The image's folder needs more than the movies and 20 MB.
  EXPECT_EQ(imageVerdict(1000, 1000 + 20'971'520), burn::SizingVerdictKind::Refused);
  EXPECT_EQ(imageVerdict(1000, 1001 + 20'971'520), burn::SizingVerdictKind::Proceed);
  // A drive: the needed blocks against the disc's, and no disc record refuses.
  r.destination = 5;
  m.movies->totals.neededBlocks = 1000;
  r.disc = burn::DiscSpace{1000, false};
  EXPECT_EQ(burn::judgeSizing(r, m).kind, burn::SizingVerdictKind::Proceed);
  r.disc = burn::DiscSpace{999, false};
  EXPECT_EQ(burn::judgeSizing(r, m).kind, burn::SizingVerdictKind::Refused);
  r.disc.reset();
  EXPECT_STREQ(burn::judgeSizing(r, m).titleKey, "Media Not Found");
  m.movies->cancelled = true;
  EXPECT_EQ(burn::judgeSizing(r, m).kind, burn::SizingVerdictKind::Cancelled);
}

TEST_F(VCDModelTest, TheFullScanFindsAnOversizePackAndTheTitleTurnsRed) {
  ASSERT_TRUE(drop({movies().palVcd}, -1));
  // The quick scan does not look at pack lengths: the oversize movie joins the list.
  ASSERT_TRUE(drop({movies().oversize}, -1));
  ASSERT_EQ(model.rowCount(), 2);
  const burn::MovieTotals before = burn::movieTotals(model.listData());
  EXPECT_EQ(before.unscanned, before.total);
  EXPECT_EQ(before.neededBlocks, (before.total + 10'485'760) / 2048);
  burn::MovieScanState state;
  burn::MovieScanReport report = burn::scanMovieList(model.listData(), state);
  EXPECT_TRUE(report.invalid);
  EXPECT_FALSE(report.cancelled);
  ASSERT_EQ(report.scans->items().size(), 2u);
  EXPECT_EQ(state.scannedBytes.load(), before.total);
  for (burn::MovieScans::Scan& scan : report.scans->items())
    model.takeFullScan(scan.node, scan.info, scan.file);
  EXPECT_EQ(burn::movieTotals(model.listData()).unscanned, 0u);
  EXPECT_EQ(model.data(model.index(0, VCDLayoutCtlr::kTitleColumn), Qt::ForegroundRole)
                .value<QBrush>()
                .color(),
            QColor(Qt::black));
  EXPECT_EQ(model.data(model.index(1, VCDLayoutCtlr::kTitleColumn), Qt::ForegroundRole)
                .value<QBrush>()
                .color(),
            QColor(Qt::red));
  // A cancelled scan scans nothing more.
  burn::MovieScanState cancelled;
  cancelled.cancel = true;
  EXPECT_TRUE(burn::scanMovieList(model.listData(), cancelled).cancelled);
}

// A movie fully scanned by one burn's sizing, then replaced before the next (another movie
// renamed over it, or itself written again, whatever its size), is scanned again by the next
// sizing: its record describes the file the burn will read, not the one scanned before. A
// movie left alone is not scanned again.
TEST_F(VCDModelTest, AMovieReplacedSinceItsFullScanIsScannedAgainByTheNextSizing) {
  const std::vector<fs::path> paths = copies({"replaced", "kept"});
  ASSERT_TRUE(drop(paths, -1));
  ASSERT_EQ(model.rowCount(), 2);
  const auto sizeAll = [this] {
    burn::MovieScanState state;
    burn::MovieScanReport report = burn::scanMovieList(model.listData(), state);
    std::vector<std::string> scanned;
    for (burn::MovieScans::Scan& scan : report.scans->items()) {
      scanned.emplace_back(GetFullPathNameNode(scan.node));
      model.takeFullScan(scan.node, scan.info, scan.file);
    }
    return scanned;
  };
  EXPECT_EQ(sizeAll().size(), 2u) << "both are scanned once";
  EXPECT_TRUE(sizeAll().empty()) << "and not again while they stay";
  const auto record = [this](int row) -> const MU_MPEG_Info& {
    return VCDLayoutCtlr::infoOf(model.nodeAtRow(row))->info;
  };
  EXPECT_EQ(record(0).frameRate, 25.0);

  // Another movie renamed over the first; the second written again with its own bytes.
  const fs::path other = dir.path() / "other.tmp";
  fs::copy_file(movies().ntscVcd, other);
  fs::rename(other, paths[0]);
  fs::copy_file(movies().palVcd, other);
  fs::rename(other, paths[1]);
  const std::vector<std::string> again = sizeAll();
  EXPECT_EQ(again, (std::vector<std::string>{paths[0].string(), paths[1].string()}));
  MU_MPEG_Info expected{};
  {
    MU_Handle* handle = MU_Init(paths[0].c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(MU_FullParse(handle, &expected, nullptr, nullptr));
    MU_Term(handle);
  }
  EXPECT_EQ(record(0).fileSize, fs::file_size(movies().ntscVcd));
  EXPECT_NEAR(record(0).frameRate, 30000.0 / 1001, 1e-6);
  EXPECT_EQ(record(0).audioPacks, expected.audioPacks);
  EXPECT_EQ(record(0).videoPacks, expected.videoPacks);
  EXPECT_EQ(record(1).fileSize, fs::file_size(movies().palVcd));
  MU_ReleaseInfo(&expected);
  EXPECT_TRUE(sizeAll().empty());
}

// ---- the windows ----

class VCDWindowTest : public WindowBurnTest<VCDWinCtlr> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "vcd-info", "vcdxrip"})
      if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
    ASSERT_TRUE(movies().ok) << movies().problem;
    ::setenv("QUILLION_FRAMEWORK_PATH", FRAMEWORK_FOLDER, 1);
  }

  void makeWindow(const char* type, const LayoutFileIO* layout = nullptr) {
    makeLayoutWindow(type, layout);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        &window_->vcdLayoutModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  bool dropOnTable(const std::vector<fs::path>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& p : paths) urls << QUrl::fromLocalFile(q(p));
    data.setUrls(urls);
    return window_->vcdLayoutModel().dropMimeData(&data, Qt::CopyAction, -1, 0, {});
  }

  // The disc as bin/cue, read by vcd-info; the movies ripped by vcdxrip equal the sources.
  std::string checkDisc(emu::EmulatedDrive& drive, const std::string& name,
                        const std::vector<fs::path>& sources) {
    const fs::path cue = emu::DeviceEnvironment::dumpBinCue(drive, dir_.path() / name);
    EXPECT_FALSE(cue.empty());
    const ToolResult info = runTool({"vcd-info", "-B", "-c", cue.string(), "-f", "-I", "-E",
                                     "-L", "-p", "-X", "-T", "-P"});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    const fs::path rip = dir_.path() / (name + "-rip");
    fs::create_directories(rip);
    const ToolResult ripped = runTool({"vcdxrip", "-c", cue.string()}, ToolOptions{rip});
    EXPECT_EQ(ripped.exitCode, 0) << ripped.output;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "avseq%02zu.mpg", i + 1);
      EXPECT_TRUE(readFile(rip / file) == readFile(sources[i])) << file;
    }
    return info.output;
  }

  std::unique_ptr<QAbstractItemModelTester> tester_;
};

struct DiscCase {
  const char* type;
  bool menu;
  bool session;         // Burn Session: the disc is left open
  const char* palFlags;  // the first byte of INFO.VCD's PAL flags, as vcd-info writes it
};

// The Video CD holds a PAL and an NTSC movie side by side, each recorded as its own system in
// the disc's PAL flags, and is burnt as a session left open; the Super Video CD closes its disc.
TEST_F(VCDWindowTest, BothWindowsBurnTheirMoviesWithAndWithoutAMenu) {
  const DiscCase cases[] = {{"VCD Movie", false, true, "pal flags: 10000000"},
                            {"SVCD Movie", true, false, "pal flags: 11000000"}};
  ASSERT_EQ(VCD_InstallStillMaker(MENU_BACKGROUND), kNoErr);
  int n = 0;
  std::vector<std::shared_ptr<emu::EmulatedDrive>> drives;
  for (const DiscCase& c : cases) {
    (void)c;
    drives.push_back(plugBlank("writer" + std::to_string(n++), "cd-writer", 0x09, kCdBlocks));
  }
  startDrives();
  n = 0;
  for (const DiscCase& c : cases) {
    SCOPED_TRACE(c.type);
    const bool videoCD = std::string(c.type) == "VCD Movie";
    window_.reset();
    makeWindow(c.type);
    const std::vector<fs::path> sources =
        videoCD ? std::vector<fs::path>{movies().palVcd, movies().ntscVcd}
                : std::vector<fs::path>{movies().palSvcd, movies().palSvcd};
    ASSERT_TRUE(dropOnTable(sources));
    ASSERT_EQ(window_->vcdLayoutModel().rowCount(), 2);
    EXPECT_EQ(window_->videoLayoutBar()->numVideoItemsField->text(), "2");
    EXPECT_EQ(window_->videoLayoutBar()->totalTimeField->text(), videoCD ? "0:08" : "0:12");
    window_->videoLayoutBar()->videoTitleField->setText(QStringLiteral("HOLIDAY"));
    window_->videoLayoutBar()->vcdMenuEnableSwitch->setChecked(c.menu);
    const std::uint32_t ref = emu::DeviceEnvironment::refOf("writer" + std::to_string(n));
    chooseDestination(ref);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
    BurnOptionsSheet* options = window_->burnOptionSheet();
    ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get()) << sheetText().toStdString();
    // A blank CD offers both buttons.
    EXPECT_TRUE(options->BSburnDiscButton->isEnabled());
    EXPECT_TRUE(options->BSburnSessionButton->isEnabled());
    (c.session ? options->BSburnSessionButton : options->BSburnDiscButton)->click();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(std::chrono::milliseconds(200));
    ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
    // The sizing pass scanned both movies fully.
    EXPECT_EQ(burn::movieTotals(window_->VLgetVideoListRef()).unscanned, 0u);
    emu::EmulatedDrive& drive = *drives[static_cast<std::size_t>(n)];
    emu::DiscStatus status = emu::DiscStatus::Blank;
    ASSERT_TRUE(drive.withMedium([&](emu::Medium& m) { status = m.status(); }));
    EXPECT_EQ(status, c.session ? emu::DiscStatus::Appendable : emu::DiscStatus::Complete);
    const std::string said = checkDisc(drive, "disc" + std::to_string(n), sources);
    EXPECT_NE(said.find(c.palFlags), std::string::npos) << said;
    EXPECT_NE(said.find(videoCD ? "VCD 2.0 detected" : "SVCD detected"), std::string::npos)
        << said;
    EXPECT_NE(said.find("entries: 2"), std::string::npos) << said;
    // The title field names the disc.
    EXPECT_NE(said.find("HOLIDAY"), std::string::npos) << said;
    EXPECT_NE(said.find(c.menu ? "number of segments: 4" : "number of segments: 0"),
              std::string::npos)
        << said;
    ++n;
  }
  VCD_RemoveStillMaker();
}

TEST_F(VCDWindowTest, TheImageWriterSkipsTheMediumChecksAndWritesTheImage) {
  startDrives();
  makeWindow("VCD Movie");
  ASSERT_TRUE(dropOnTable({movies().palVcd, movies().ntscVcd}));
  chooseDestination(kBP_NativeImageWriter);
  const fs::path image = dir_.path() / "movies.wlt";
  window_->setImageWriterPath(kBP_NativeImageWriter, QString::fromStdString(image.string()));
  window_->burnOptionSheet()->BSsimulateSwitch->setChecked(true);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  // The movie pass sized the list; the wait for it starts the burn.
  timers_.advance(std::chrono::seconds(1));
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get())
      << sheetText().toStdString();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(std::chrono::milliseconds(200));
  ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  // Written for real: the image holds both movies' sectors.
  EXPECT_GT(fs::file_size(image), fs::file_size(movies().palVcd) + fs::file_size(movies().ntscVcd));
}

TEST_F(VCDWindowTest, AMovieWithAnOversizePackRefusesTheBurnAndTurnsRed) {
  startDrives();
  makeWindow("VCD Movie");
  ASSERT_TRUE(dropOnTable({movies().palVcd, movies().oversize}));
  chooseDestination(kBP_NativeImageWriter);
  window_->setImageWriterPath(kBP_NativeImageWriter,
                              QString::fromStdString((dir_.path() / "never.wlt").string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Please Remove Invalid Video Track(s)"))))
      << sheetText().toStdString();
  // The movie at fault is named; the good one is not.
  EXPECT_TRUE(sheetText().contains(q(movies().oversize))) << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(q(movies().palVcd)));
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_FALSE(window_->vcdLayoutModel().layoutIsBusy());
  VCDLayoutCtlr& model = window_->vcdLayoutModel();
  EXPECT_EQ(model.data(model.index(1, VCDLayoutCtlr::kTitleColumn), Qt::ForegroundRole)
                .value<QBrush>()
                .color(),
            QColor(Qt::red));
  EXPECT_FALSE(fs::exists(dir_.path() / "never.wlt"));
}

// A movie whose track would last less than the four seconds of a CD track is refused before
// the burn, by name and with what to do, and a drop of files that are no movies of the kind
// names them on its alert. Nothing is written.
TEST_F(VCDWindowTest, AShortMovieAndFilesThatAreNoMoviesAreNamed) {
  const fs::path shortMovie = dir_.path() / "short.mpg";
  const ToolResult made = runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=352x288:rate=25:duration=1", "-f", "lavfi", "-i",
                                   "sine=r=44100:d=1", "-target", "pal-vcd", shortMovie.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeWindow("VCD Movie");

  ASSERT_TRUE(dropOnTable({movies().palSvcd, shortMovie, movies().text, movies().noSequence}));
  EXPECT_EQ(window_->vcdLayoutModel().rowCount(), 1);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Invalid Video Track(s)"))));
  for (const fs::path* refused : {&movies().palSvcd, &movies().noSequence})
    EXPECT_TRUE(sheetText().contains(q(*refused))) << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(q(shortMovie)));
  EXPECT_FALSE(sheetText().contains(q(movies().text))) << "filtered, not refused";
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);

  for (const std::uint32_t destination :
       {kBP_NativeImageWriter, emu::DeviceEnvironment::refOf("writer")}) {
    SCOPED_TRACE(destination);
    chooseDestination(destination);
    const fs::path image = dir_.path() / "short.wlt";
    if (destination == kBP_NativeImageWriter)
      window_->setImageWriterPath(kBP_NativeImageWriter, q(image));
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
    timers_.advance(std::chrono::seconds(1));
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Movie Too Short"))))
        << sheetText().toStdString();
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Movie Too Short Message"))));
    EXPECT_TRUE(sheetText().contains(q(shortMovie))) << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf("writer")), kDriveReady);
    window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  }
  EXPECT_EQ(devices_->DDI_getDiscStatus(emu::DeviceEnvironment::refOf("writer")), kGDT_DiscBlank);
  (void)drive;
}

TEST_F(VCDWindowTest, AMenuWithoutItsStillMakerFailsWithAMessage) {
  VCD_RemoveStillMaker();
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeWindow("VCD Movie");
  ASSERT_TRUE(dropOnTable({movies().palVcd}));
  window_->videoLayoutBar()->vcdMenuEnableSwitch->setChecked(true);
  EXPECT_FALSE(burnToDrive(emu::DeviceEnvironment::refOf("writer")));
  EXPECT_FALSE(sheetText().isEmpty());
  EXPECT_NE(window_->runningJob().lastResult, kResultCompleted);
}

TEST_F(VCDWindowTest, RemovingAndTheEmptyListAndThePreviewDrawer) {
  startDrives();
  makeWindow("VCD Movie");
  Recorder r(window_->vcdLayoutView());
  // An empty list refuses the burn.
  chooseDestination(kBP_NativeImageWriter);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Select Video Track"))));
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);

  ASSERT_TRUE(dropOnTable({movies().palVcd, movies().ntscVcd}));
  QTableView* table = window_->movieTable();
  VideoLayoutBar* bar = window_->videoLayoutBar();
  EXPECT_FALSE(bar->convertButton->isEnabled());
  EXPECT_TRUE(table->editTriggers() & QAbstractItemView::DoubleClicked);
  table->selectRow(0);
  EXPECT_TRUE(bar->convertButton->isEnabled());
  EXPECT_TRUE(bar->removeVideoTrackButton->isEnabled());
  VideoPreviewDrawer* d = window_->previewDrawer();
  window_->VLtoggleVideoOptions();
  EXPECT_TRUE(d->videoPreviewDrawer->isVisible());
  EXPECT_EQ(d->previewFrameSizeField->text(), "352x288 PAL");
  EXPECT_EQ(d->previewFrameRateField->text(), "25.00fps");
  EXPECT_EQ(d->previewDurationField->text(), "0:04");
  EXPECT_EQ(d->previewTitleField->text(), "pal_vcd.mpg");
  ASSERT_FALSE(window_->previewImage().isNull());
  // The volume survives closing and opening the drawer.
  d->volumeSlider->setValue(100);
  window_->VLtoggleVideoOptions();
  EXPECT_FALSE(d->videoPreviewDrawer->isVisible());
  d->volumeSlider->setValue(7);
  window_->VLtoggleVideoOptions();
  EXPECT_EQ(d->volumeSlider->value(), 100);
  EXPECT_EQ(window_->currentMovieVolume(), 100);

  // The screenshot: two movies, the drawer open with the first one's picture.
  window_->window()->resize(900, 500);
  const QImage shot = window_->window()->grab().toImage();
  EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("vcd-window.png")), "PNG"));
  EXPECT_EQ(window_->vcdLayoutModel()
                .data(window_->vcdLayoutModel().index(1, VCDLayoutCtlr::kLengthColumn))
                .toString(),
            "0:04");
  const QImage& picture = window_->previewImage();
  bool uniform = true;
  for (int y = 0; y < picture.height() && uniform; y += 7)
    for (int x = 0; x < picture.width() && uniform; x += 7)
      uniform = picture.pixel(x, y) == picture.pixel(0, 0);
  EXPECT_FALSE(uniform);

  // Two rows selected: the preview empties and closes.
  table->selectAll();
  EXPECT_FALSE(d->videoPreviewDrawer->isVisible());
  EXPECT_TRUE(d->previewFrameSizeField->text().isEmpty());
  // Rows stay selected: the row buttons stay enabled but the preview's does not.
  EXPECT_TRUE(bar->convertButton->isEnabled());
  EXPECT_FALSE(bar->videoOptionsButton->isEnabled());
  table->clearSelection();
  EXPECT_FALSE(bar->convertButton->isEnabled());

  // Nothing goes while the workers of a burn read the list: the file check, then the
  // movie pass.
  window_->setImageWriterPath(kBP_NativeImageWriter,
                              QString::fromStdString((dir_.path() / "held.wlt").string()));
  executor_.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  r.names.clear();
  table->selectRow(1);
  window_->VLremoveVideoTrack();
  EXPECT_EQ(window_->vcdLayoutModel().rowCount(), 2);
  executor_.step();
  ASSERT_TRUE(window_->vcdLayoutModel().layoutIsBusy());
  table->selectAll();
  window_->VLremoveVideoTrack();
  EXPECT_EQ(window_->vcdLayoutModel().rowCount(), 2);
  EXPECT_EQ(window_->videoLayoutBar()->numVideoItemsField->text(), "2");
  executor_.release();
  EXPECT_FALSE(window_->vcdLayoutModel().layoutIsBusy());
  // The burn the pass let through is not wanted here.
  window_->stopWaitForThreadTimer();
  EXPECT_EQ(r.names.count(QString::fromLatin1(VUK_LayoutChangedNotification)), 0);

  // Removing down to none marks the layout changed each time.
  table->clearSelection();
  table->selectRow(1);
  window_->VLremoveVideoTrack();
  table->selectRow(0);
  window_->VLremoveVideoTrack();
  EXPECT_EQ(r.names.count(QString::fromLatin1(VUK_LayoutChangedNotification)), 2);
  EXPECT_EQ(window_->videoLayoutBar()->numVideoItemsField->text(), "0");
  EXPECT_EQ(window_->videoLayoutBar()->totalTimeField->text(), "0:00");
}

// The Convert button saves the sound of the selected movies as audio files, through the panels
// the audio window saves its tracks with: one movie as WAV through the save panel, both
// movies as AIFF into a folder; a file already at the name is kept on Cancel. ffprobe reads each file back, and each holds its movie's
// sound exactly as ffmpeg decodes it.
TEST_F(VCDWindowTest, ConvertSavesTheSoundOfTheSelectedMovies) {
  startDrives();
  makeWindow("VCD Movie");
  ASSERT_TRUE(dropOnTable({movies().palVcd, movies().ntscVcd}));
  const fs::path out = dir_.path() / "sound";
  fs::create_directories(out);
  ScriptedSavePanel save;
  PickingFolderPanel folder;
  save.popUpItem = static_cast<int>(AudioFileType::kWav);
  save.path = q(out / "pal");
  folder.item = static_cast<int>(AudioFileType::kAiff);
  folder.folder = q(out);
  ASSERT_NE(window_->audioConversion(), nullptr);
  window_->audioConversion()->setPanels(&save, &folder);
  QTableView* table = window_->movieTable();
  QPushButton* convert = window_->videoLayoutBar()->convertButton;
  const auto converted = [&] {
    return waitFor(
        [&] {
          return !window_->audioConversion()->isConverting() &&
                 window_->sheets().currentSheet() != nullptr &&
                 window_->sheets().currentSheet() != window_->audioConversion()->waitSheet();
        },
        60s);
  };
  const auto expectSoundOf = [&](const fs::path& file, const fs::path& movie, const char* codec) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(toolOutput({"ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_name,sample_rate,channels", "-of", "default=nw=1",
                          file.string()}),
              std::string("codec_name=") + codec + "\nsample_rate=44100\nchannels=2\n");
    const std::string want = decodedSamples(movie, file.string() + ".src.raw");
    ASSERT_GT(want.size(), std::size_t{3} * 176'400) << "seconds of the movie's sound";
    EXPECT_TRUE(decodedSamples(file, file.string() + ".raw") == want);
  };

  table->selectRow(0);
  ASSERT_TRUE(convert->isEnabled());
  convert->click();
  ASSERT_EQ(save.asked.size(), 1u);
  EXPECT_EQ(save.asked[0].title, Msg::gui(QStringLiteral("Convert Single Track Menu")));
  EXPECT_EQ(save.asked[0].fileName, QStringLiteral("pal_vcd.aif"));
  ASSERT_TRUE(converted());
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Audio Convert Success"))))
      << sheetText().toStdString();
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  expectSoundOf(out / "pal.wav", movies().palVcd, "pcm_s16le");

  // Saved again under that name, the sound is written over the first file only after Replace.
  const QByteArray first = fileBytes(q(out / "pal.wav"));
  table->selectRow(0);
  convert->click();
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), false));
  QCoreApplication::processEvents();
  EXPECT_FALSE(window_->audioConversion()->isConverting());
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
  EXPECT_EQ(fileBytes(q(out / "pal.wav")), first);

  table->selectAll();
  convert->click();
  ASSERT_EQ(folder.asked.size(), 1u);
  EXPECT_EQ(folder.asked[0].title, Msg::gui(QStringLiteral("Convert Multiple Tracks Menu")));
  ASSERT_TRUE(converted());
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Audio Convert Success"))))
      << sheetText().toStdString();
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  expectSoundOf(out / "pal_vcd.aif", movies().palVcd, "pcm_s16be");
  expectSoundOf(out / "ntsc_vcd.aif", movies().ntscVcd, "pcm_s16be");
}

TEST_F(VCDWindowTest, TheOpenPanelStopsAtTheLimitAndTheLayoutFileKeepsTheMovies) {
  startDrives();
  makeWindow("SVCD Movie");
  FS_List* list = initList();
  for (int i = 0; i < 97; ++i)
    ASSERT_EQ(AppendItem(list, initNode(movies().palSvcd.c_str(), "m", nullptr, false)), kNoErr);
  window_->VLloadNewVideoList(list);
  window_->VLupdateVideoTrackInfo();
  EXPECT_EQ(window_->videoLayoutBar()->numVideoItemsField->text(), "97");
  EXPECT_EQ(window_->totalTimeInSeconds(), 97 * 6);
  Recorder r(window_->vcdLayoutView());
  const QString svcd = q(movies().palSvcd);
  window_->openVideoPanelDidEnd(OpenPanel::kOK, {svcd, svcd, svcd});
  EXPECT_EQ(window_->vcdLayoutModel().rowCount(), 98);
  EXPECT_EQ(r.names, QStringList({VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification,
                                  VUK_AudioTooManyTracksNotification}));
  // The alert says what the limit is, not the text's key.
  EXPECT_NE(Msg::gui(QStringLiteral("Too Many Video Tracks")), QStringLiteral("Too Many Video Tracks"));
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Too Many Video Tracks"))));
  // The two movies the list could not take are counted and named.
  EXPECT_TRUE(sheetText().contains(cfmt(Msg::gui(QStringLiteral("Files Left Out")), 2) +
                                   QStringLiteral("\n\n") + ZEBUtils::tildePath(svcd) +
                                   QLatin1Char('\n') + ZEBUtils::tildePath(svcd)))
      << sheetText().toStdString();
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);

  // A title renamed in the table is saved with its movie.
  VCDLayoutCtlr& before = window_->vcdLayoutModel();
  ASSERT_TRUE(before.setData(before.index(5, VCDLayoutCtlr::kTitleColumn),
                             QStringLiteral("Reel 1.5")));

  // Saved with the image writer: the movies and the image's path come back, each movie with
  // a fresh scan.
  chooseDestination(kBP_NativeImageWriter);
  const QString image = QString::fromStdString((dir_.path() / "movies.wlt").string());
  window_->setImageWriterPath(kBP_NativeImageWriter, image);
  LayoutFileIO file;
  window_->saveLayout(file);
  makeWindow("SVCD Movie", &file);
  ASSERT_EQ(window_->vcdLayoutModel().rowCount(), 98);
  EXPECT_EQ(window_->cdImageWriterPath(), image);
  EXPECT_EQ(window_->burnSettings().dstDriveRef, kBP_NativeImageWriter);
  const VideoNodeInfo* info = VCDLayoutCtlr::infoOf(window_->vcdLayoutModel().nodeAtRow(97));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->info.tag, kMU_InfoTag);
  EXPECT_EQ(window_->videoLayoutBar()->totalTimeField->text(), "9:48");
  const VCDLayoutCtlr& after = window_->vcdLayoutModel();
  EXPECT_EQ(after.data(after.index(5, VCDLayoutCtlr::kTitleColumn)).toString(), "Reel 1.5");
}

// The titles of the movie list's rows, in order.
QStringList movieTitles(const VCDLayoutCtlr& model) {
  QStringList out;
  for (int r = 0; r < model.rowCount(); ++r)
    out << model.data(model.index(r, VCDLayoutCtlr::kTitleColumn)).toString();
  return out;
}

// A movie list that refuses a movie (here one that takes two) stops the add at that file and
// says so, with the movies before it kept: a folder chosen in the open panel, and files dropped.
TEST_F(VCDWindowTest, AListThatRefusesAMovieStopsTheAddThereAndSaysSo) {
  startDrives();
  makeWindow("VCD Movie");
  const fs::path reels = dir_.path() / "reels";
  fs::create_directories(reels);
  for (const char* name : {"a.mpg", "b.mpg", "c.mpg"}) fs::copy_file(movies().palVcd, reels / name);
  VCDLayoutCtlr& model = window_->vcdLayoutModel();
  const auto titles = [&model] { return movieTitles(model); };
  const auto toldTooMany = [this] {
    const bool told = sheetText().contains(Msg::gui(QStringLiteral("Too Many Video Tracks")));
    if (QDialog* sheet = window_->sheets().currentSheet()) window_->sheets().endSheet(sheet, 0);
    return told;
  };
  FSL_SetCapacity(model.listData(), 2);

  window_->openVideoPanelDidEnd(OpenPanel::kOK, {q(reels), q(movies().ntscVcd)});
  EXPECT_FALSE(model.isAdding());
  EXPECT_EQ(titles(), (QStringList{"a", "b"}));
  EXPECT_TRUE(model.lastInvalidFiles().isEmpty());
  EXPECT_TRUE(toldTooMany());

  ASSERT_EQ(model.removeMovies({1}), 1u);
  EXPECT_FALSE(dropOnTable({movies().ntscVcd, reels / "c.mpg", movies().palVcd}))
      << "the drop stopped short";
  EXPECT_EQ(titles(), (QStringList{"a", "ntsc_vcd"}));
  EXPECT_TRUE(model.lastInvalidFiles().isEmpty());
  EXPECT_TRUE(toldTooMany());
}

// A folder chosen in the open panel is read, and each movie in it scanned, on a worker: until
// the read has ended the movie list stays as it was, a sheet shows how far the reading has
// come, and its Cancel ends the add with nothing of it in the list, even once the reading's end
// comes in. The same choice made again comes whole: the folder's movies by name, sub-folders
// and all, then the file chosen beside it, with the file of the other kind named as refused.
TEST_F(VCDWindowTest, AnAddShowsHowFarItHasReadAndItsCancelLeavesTheMoviesAsTheyWere) {
  startDrives();
  makeWindow("VCD Movie");
  const fs::path reels = dir_.path() / "reels";
  fs::create_directories(reels / "more");
  for (const char* name : {"b.mpg", "a.mpg", "more/c.mpg"})
    fs::copy_file(movies().palVcd, reels / name);
  fs::copy_file(movies().palSvcd, reels / "wide.mpg");
  fs::copy_file(movies().text, reels / "notes.txt");
  ASSERT_TRUE(dropOnTable({movies().ntscVcd}));
  VCDLayoutCtlr& model = window_->vcdLayoutModel();
  const auto titles = [&model] { return movieTitles(model); };
  const QString totalBefore = window_->videoLayoutBar()->totalTimeField->text();

  adding_.hold();
  window_->openVideoPanelDidEnd(OpenPanel::kOK, {q(reels), q(movies().palVcd)});
  EXPECT_EQ(titles(), QStringList{"ntsc_vcd"}) << "nothing of it before it is read whole";
  EXPECT_TRUE(dropOnTable({movies().palVcd})) << "a second add waits for the first";
  // The two paths, the folder's five entries and the file of its sub-folder.
  cancelHeldAdd(model, 2 + 5 + 1, [&] { EXPECT_EQ(titles(), QStringList{"ntsc_vcd"}); });
  EXPECT_EQ(titles(), QStringList{"ntsc_vcd"}) << "the add waiting is cancelled with it";
  EXPECT_EQ(window_->videoLayoutBar()->totalTimeField->text(), totalBefore);

  window_->openVideoPanelDidEnd(OpenPanel::kOK, {q(reels), q(movies().palVcd)});
  EXPECT_FALSE(model.isAdding());
  EXPECT_EQ(titles(), (QStringList{"ntsc_vcd", "a", "b", "c", "pal_vcd"}));
  EXPECT_EQ(window_->videoLayoutBar()->numVideoItemsField->text(), "5");
  EXPECT_EQ(model.lastInvalidFiles(), QStringList{q(reels / "wide.mpg")});
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Invalid Video Track(s)"))));
  EXPECT_TRUE(sheetText().contains(q(reels / "wide.mpg"))) << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(QStringLiteral("notes.txt"))) << "filtered, not refused";
}

// ---- playing a movie in the drawer ----

// A Video CD clip of 1.2 s whose pictures change all over from one to the next and whose
// sound is pink noise (no period a misplaced sample could hide in), with ffmpeg's decoding of
// both: its pictures as B, G, R, A and its sound as 16-bit stereo, and where ffmpeg's sound
// starts against the first picture.
struct PlayClip {
  fs::path movie;
  std::vector<std::uint8_t> pictures;  // every frame, 352 x 288 x 4 bytes each
  std::vector<std::int16_t> sound;     // interleaved, from ffmpeg's first sample
  double soundLead = 0;                // seconds the sound starts before the first picture
  std::string problem;
};

// Where ffprobe says a movie's stream starts, in seconds.
double streamStart(const fs::path& movie, const char* stream) {
  return std::stod(toolOutput({"ffprobe", "-v", "error", "-select_streams", stream,
                               "-show_entries", "stream=start_time", "-of", "csv=p=0",
                               movie.string()}));
}

const PlayClip& playClip() {
  static TempDir dir;
  static const PlayClip made = [] {
    PlayClip c;
    c.movie = dir.path() / "play.mpg";
    const fs::path frames = dir.path() / "play.bgra", sound = dir.path() / "play.s16";
    const std::vector<std::vector<std::string>> runs{
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=352x288:rate=25:duration=1.2", "-f", "lavfi", "-i",
         "anoisesrc=d=1.2:c=pink:seed=7:a=0.3:r=44100", "-target", "pal-vcd", c.movie.string()},
        {"ffmpeg", "-v", "error", "-y", "-i", c.movie.string(), "-map", "0:v", "-pix_fmt", "bgra",
         "-f", "rawvideo", frames.string()},
        {"ffmpeg", "-v", "error", "-y", "-i", c.movie.string(), "-map", "0:a", "-ac", "2", "-f",
         "s16le", sound.string()}};
    for (const auto& argv : runs) {
      const ToolResult r = runTool(argv);
      if (r.exitCode != 0) {
        c.problem = r.output;
        return c;
      }
    }
    c.pictures = readFile(frames);
    const std::vector<std::uint8_t> bytes = readFile(sound);
    c.sound.resize(bytes.size() / 2);
    std::memcpy(c.sound.data(), bytes.data(), c.sound.size() * 2);
    c.soundLead = streamStart(c.movie, "v:0") - streamStart(c.movie, "a:0");
    return c;
  }();
  return made;
}

constexpr int kClipWidth = 352, kClipHeight = 288;
constexpr std::size_t kClipFrameBytes = std::size_t{kClipWidth} * kClipHeight * 4;

// PSNR of a shown picture against ffmpeg's frame `n`, over the colour bytes.
double psnrAgainstFrame(const QImage& shown, std::size_t n) {
  const std::vector<std::uint8_t>& ref = playClip().pictures;
  if (shown.width() != kClipWidth || shown.height() != kClipHeight ||
      (n + 1) * kClipFrameBytes > ref.size())
    return 0;
  const QImage picture = shown.convertToFormat(QImage::Format_ARGB32);
  double squared = 0;
  for (int y = 0; y < kClipHeight; ++y) {
    const std::uint8_t* ours = picture.constScanLine(y);
    const std::uint8_t* theirs = ref.data() + n * kClipFrameBytes + std::size_t(y) * kClipWidth * 4;
    for (int x = 0; x < kClipWidth * 4; ++x) {
      if (x % 4 == 3) continue;
      const double d = double(ours[x]) - theirs[x];
      squared += d * d;
    }
  }
  const double mse = squared / (double(kClipWidth) * kClipHeight * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class VCDPreviewPlayTest : public VCDWindowTest {
 protected:
  void SetUp() override {
    VCDWindowTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(playClip().problem.empty()) << playClip().problem;
    backend_ = std::make_shared<FakeAudioBackend>();
    speakers_ = backend_->addDevice(FakeAudioBackend::device("out", "Speakers", 0, 2));
    backend_->setDefaults(0, speakers_);
    installAudioHardware(backend_);
  }
  void TearDown() override {
    window_.reset();
    removeAudioHardware();
    VCDWindowTest::TearDown();
  }
  // One frame period of the clip on the test's clock.
  void nextFrame() { timers_.advance(std::chrono::milliseconds(40)); }

  std::shared_ptr<FakeAudioBackend> backend_;
  audio::DeviceId speakers_ = 0;
};

TEST_F(VCDPreviewPlayTest, TheDrawerPlaysEveryPictureInTurnAndTheSoundAtTheKeptVolume) {
  startDrives();
  makeWindow("VCD Movie");
  ASSERT_TRUE(dropOnTable({playClip().movie}));
  window_->movieTable()->selectRow(0);
  VideoPreviewDrawer* d = window_->previewDrawer();
  // Half the recorded level, set before the drawer closes and kept while it is closed.
  window_->VLtoggleVideoOptions();
  d->volumeSlider->setValue(128);
  window_->VLtoggleVideoOptions();
  window_->doubleVideoAction();
  ASSERT_TRUE(d->videoPreviewDrawer->isVisible());
  EXPECT_EQ(d->volumeSlider->value(), 128);
  MoviePreview& movie = window_->moviePreview();
  ASSERT_TRUE(movie.showingPictures());
  EXPECT_EQ(d->moviePlayButton->text(), Msg::gui(QStringLiteral("Stop")));

  // One picture at once, then one more each frame period, each ffmpeg's frame of that number.
  const std::size_t frames = playClip().pictures.size() / kClipFrameBytes;
  ASSERT_EQ(frames, 30u);
  std::vector<QImage> shown;
  for (std::size_t n = 0; movie.showingPictures() && n < frames + 2; ++n) {
    ASSERT_EQ(movie.picturesShown(), static_cast<int>(n + 1));
    shown.push_back(window_->previewImage());
    nextFrame();
  }
  EXPECT_FALSE(movie.showingPictures());
  EXPECT_EQ(d->moviePlayButton->text(), Msg::gui(QStringLiteral("Play")));
  ASSERT_EQ(shown.size(), frames);
  for (const std::size_t n : {std::size_t{0}, std::size_t{11}, frames - 1}) {
    const double same = psnrAgainstFrame(shown[n], n);
    EXPECT_GT(same, 40.0) << "picture " << n;
    // Its neighbours are plainly other pictures: the order is ffmpeg's.
    if (n + 1 < frames) {
      EXPECT_LT(psnrAgainstFrame(shown[n], n + 1), same - 10) << n;
    }
    if (n > 0) {
      EXPECT_LT(psnrAgainstFrame(shown[n], n - 1), same - 10) << n;
    }
  }

  // The sound: ffmpeg's samples from the one at the first picture, at half their level, then
  // the silence the device's last cycle was padded with.
  movie.waitForSoundEnd();
  EXPECT_FALSE(movie.isPlaying());
  EXPECT_FALSE(backend_->isRunning(speakers_));
  const std::vector<float> played = backend_->playedOutput(speakers_);
  const std::vector<std::int16_t>& want = playClip().sound;
  const float gain = 128.0f / MoviePreview::kFullVolume;
  const auto matchesFrom = [&](std::size_t lead, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (std::fabs(played[i] - static_cast<float>(want[lead + i]) / 32768.0f * gain) > 1e-6f)
        return false;
    return true;
  };
  ASSERT_GT(played.size(), 4096u);
  std::size_t lead = 0;
  while (lead + 4096 < want.size() && !matchesFrom(lead, 4096)) lead += 2;
  ASSERT_LT(lead + 4096, want.size()) << "no stretch of ffmpeg's sound matches what was played";
  // The stretch starts where the first picture falls in ffmpeg's sound, by ffprobe's times.
  EXPECT_NEAR(static_cast<double>(lead / 2), playClip().soundLead * 44100.0, 1.0);
  // It runs to the end of ffmpeg's sound.
  const std::size_t count = want.size() - lead;
  ASSERT_GE(played.size(), count);
  EXPECT_TRUE(matchesFrom(lead, count));
  EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(count), played.end(),
                          [](float f) { return f == 0.0f; }));
}

TEST_F(VCDPreviewPlayTest, StoppingTheButtonTheDrawerOrAnotherSelectionEndsThePlay) {
  startDrives();
  makeWindow("VCD Movie");
  ASSERT_TRUE(dropOnTable({playClip().movie, movies().palVcd}));
  QTableView* table = window_->movieTable();
  VideoPreviewDrawer* d = window_->previewDrawer();
  MoviePreview& movie = window_->moviePreview();
  struct Case {
    const char* name;
    std::function<void()> stop;
    bool drawerStaysOpen;
  };
  const Case cases[] = {
      {"the play button", [&] { d->moviePlayButton->click(); }, true},
      {"closing the drawer", [&] { window_->VLtoggleVideoOptions(); }, false},
      {"selecting the other movie", [&] { table->selectRow(1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table->selectRow(0);
    // The device takes a few cycles and then waits, so the sound is still playing.
    const std::uint64_t before = backend_->cyclesRun(speakers_);
    backend_->allowCycles(speakers_, before + 3);
    window_->doubleVideoAction();
    nextFrame();
    nextFrame();
    ASSERT_EQ(movie.picturesShown(), 3);
    ASSERT_TRUE(backend_->waitForCycles(speakers_, before + 3));
    ASSERT_TRUE(backend_->isRunning(speakers_));
    ASSERT_TRUE(movie.isPlaying());
    c.stop();
    EXPECT_FALSE(movie.isPlaying());
    EXPECT_FALSE(movie.showingPictures());
    EXPECT_FALSE(backend_->isRunning(speakers_));
    EXPECT_EQ(d->videoPreviewDrawer->isVisible(), c.drawerStaysOpen);
    EXPECT_EQ(d->moviePlayButton->text(), Msg::gui(QStringLiteral("Play")));
    // No picture comes after the stop.
    const QImage still = window_->previewImage();
    nextFrame();
    nextFrame();
    EXPECT_EQ(movie.picturesShown(), 3);
    EXPECT_TRUE(window_->previewImage() == still);
  }
  // The other movie's poster took the place of the stopped one.
  EXPECT_EQ(d->previewTitleField->text(), "pal_vcd.mpg");
  // The button plays the selected movie again from its first picture.
  backend_->allowCycles(speakers_, std::numeric_limits<std::uint64_t>::max());
  d->moviePlayButton->click();
  EXPECT_EQ(movie.picturesShown(), 1);
  EXPECT_EQ(movie.path(), q(movies().palVcd));
  (void)window_->BSburnDisc();
  EXPECT_FALSE(movie.isPlaying());
}

// Sound of another rate and one channel: both sides get ffmpeg's samples, brought to the
// devices' 44,100 Hz by straight lines between neighbouring samples.
TEST_F(VCDPreviewPlayTest, MonoSoundAtFortyEightKilohertzIsSpreadAndBroughtToTheDevicesRate) {
  const fs::path movie = dir_.path() / "mono48.mpg", raw = dir_.path() / "mono48.s16";
  ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=480x576:rate=25:duration=0.6", "-f", "lavfi", "-i",
                     "anoisesrc=d=0.6:c=pink:seed=3:a=0.3:r=48000", "-c:v", "mpeg2video",
                     "-c:a", "mp2", "-ac", "1", "-b:a", "128k", "-f", "mpeg", movie.string()})
                .exitCode,
            0);
  ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-i", movie.string(), "-map", "0:a", "-f",
                     "s16le", raw.string()})
                .exitCode,
            0);
  const std::vector<std::uint8_t> bytes = readFile(raw);
  std::vector<float> mono(bytes.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i)
    mono[i] = static_cast<float>(static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8)) /
              32768.0f;
  const auto lead = static_cast<std::size_t>(
      std::llround((streamStart(movie, "v:0") - streamStart(movie, "a:0")) * 48000.0));

  int pictures = 0;
  MoviePreview preview([&pictures](const QImage&) { ++pictures; }, {});
  preview.setVolume(MoviePreview::kFullVolume);
  ASSERT_TRUE(preview.start(q(movie)));
  for (int i = 0; preview.showingPictures() && i < 100; ++i) nextFrame();
  EXPECT_EQ(pictures, 15);
  preview.waitForSoundEnd();
  const std::vector<float> played = backend_->playedOutput(speakers_);
  const double step = 48000.0 / 44100.0;
  const std::size_t frames = static_cast<std::size_t>((mono.size() - lead - 1) / step);
  ASSERT_GE(played.size() / 2, frames - 2);
  int wrong = 0;
  for (std::size_t i = 0; i + 2 < frames; ++i) {
    const double at = static_cast<double>(i) * step;
    const auto k = static_cast<std::size_t>(at);
    const double mix = at - static_cast<double>(k);
    const double want = mono[lead + k] * (1 - mix) + mono[lead + k + 1] * mix;
    wrong += std::fabs(played[2 * i] - want) > 1e-5 || played[2 * i + 1] != played[2 * i];
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace quillion::test
