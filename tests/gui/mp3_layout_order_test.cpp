// SPDX-License-Identifier: GPL-2.0-or-later
// The MP3 layout model's order and figures under QAbstractItemModelTester: what a large add
// lists and in which order, the figures of a count, a playlist loaded or files renamed during
// an add, a sliced live take landing in one step, and where an add's temporary files are made.
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QFile>
#include <QMessageLogContext>
#include <QMimeData>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "burn/layout_holds.h"
#include "burn/tree_edit_gate.h"
#include "framework/notification_center.h"
#include "framework/xdg_paths.h"
#include "layout/layout_maps.h"
#include "layout/mp3_layout_ctlr.h"
#include "services/notification_names.h"
#include "services/playlist.h"
#include "support/gui_test_env.h"
#include "support/mp3_layout_fixture.h"
#include "support/inline_executor.h"
#include "support/parked_reader.h"
#include "support/sound_files.h"
#include "support/tree_lookup.h"
#include "support/wait_for.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace quillion::test {
namespace {

TEST_F(Mp3LayoutModelTest, AFolderAddedAtOnceIsListedInTheOrderTheOutlineShows) {
  ASSERT_TRUE(drop({src_ / "y.mp3"}));
  const fs::path album = src_ / "Album";
  fs::create_directories(album / "Disc 2");
  // Made out of order, so that no file system lists them sorted by chance.
  for (const char* name :
       {"03.mp3", "05.mp3", "01.mp3", "04.mp3", "02.mp3", "Disc 2/07.mp3", "Disc 2/06.mp3"})
    writeFile(album / name, "m");
  ASSERT_TRUE(drop({album}));
  QStringList shown;
  for (FS_Node* node : model_.playlistNodes())
    shown << QString::fromStdString(RelativePathToMe(node));
  EXPECT_EQ(shown, (QStringList{"y.mp3", "Album\\01.mp3", "Album\\02.mp3", "Album\\03.mp3",
                                "Album\\04.mp3", "Album\\05.mp3", "Album\\Disc 2\\06.mp3",
                                "Album\\Disc 2\\07.mp3"}));
  // The outline shows the same order.
  const QModelIndex albumRow = model_.indexForNode(at("Album"));
  ASSERT_EQ(model_.rowCount(albumRow), 6);
  EXPECT_EQ(model_.index(0, 0, albumRow).data().toString(), "01.mp3");
  EXPECT_EQ(model_.index(4, 0, albumRow).data().toString(), "05.mp3");
  EXPECT_EQ(model_.generateMP3Playlist(),
            QByteArray("y.mp3\r\nAlbum\\01.mp3\r\nAlbum\\02.mp3\r\nAlbum\\03.mp3\r\n"
                       "Album\\04.mp3\r\nAlbum\\05.mp3\r\nAlbum\\Disc 2\\06.mp3\r\n"
                       "Album\\Disc 2\\07.mp3\r\n"));
}

// A library of MP3 files among sound files that are none, in folders of folders, with loose
// files beside it, read on a worker or within the call: each node shows the figures a full
// count of the layout makes, with no count after the add; the playlist holds every file in the
// order the outline shows them, after those it held; the files that are no MP3, and only they,
// wait to be encoded. A source measured afterwards sets its size through the tree: the figures
// stay as a count makes them.
TEST_F(Mp3LayoutModelTest, ALargeAddShowsTheFiguresOfACountAndListsInTheOutlinesOrder) {
  const fs::path library = src_ / "Library";
  std::set<std::string> sounds;  // the sources that are no MP3
  for (int i = 0; i < 300; ++i) {
    // Made out of the outline's order, some a level deeper.
    const int n = (i * 7) % 300;
    fs::path folder = library / ("Artist " + std::to_string(n % 12));
    if (n % 5 == 0) folder /= "Live";
    fs::create_directories(folder);
    if (n % 9 == 0) {
      const fs::path wav = folder / ("take " + std::to_string(n) + ".wav");
      makeTone(wav, 0.05, 440);
      sounds.insert(wav.string());
    } else {
      writeFile(folder / ("song " + std::to_string(n) + ".MP3"),
                std::string(static_cast<std::size_t>(100 + (n * 37) % 9000), 'm'));
    }
  }
  sounds.insert((src_ / "tune.flac").string());
  for (const bool onWorker : {false, true}) {
    SCOPED_TRACE(onWorker ? "read on a worker" : "read within the call");
    InlineExecutor measures;
    InlineExecutor reads;
    Mp3LayoutCtlr model;
    useTemporaryFolder(model);
    model.setMeasureExecutor([&]() -> burn::BurnExecutor& { return measures; });
    if (onWorker) model.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
    measures.hold();
    model.addPaths({QString::fromStdString((src_ / "y.mp3").string())}, nullptr);
    const std::vector<FS_Node*> before = model.playlistNodes();
    model.addPaths({QString::fromStdString(library.string()),
                    QString::fromStdString((src_ / "A" / "x.mp3").string()),
                    QString::fromStdString((src_ / "tune.flac").string())},
                   nullptr);
    EXPECT_EQ(reads.runs(), onWorker ? 2 : 0);
    EXPECT_TRUE(model.countsCurrent()) << "the add kept the figures";
    const std::vector<NodeFigures> kept = figuresOf(model.treeData());
    ASSERT_EQ(TreeInfo(model.treeData(), nullptr, nullptr, nullptr, nullptr, true), kNoErr);
    EXPECT_EQ(kept, figuresOf(model.treeData()));
    EXPECT_EQ(kept.front().files, 300u + 3u);

    std::vector<FS_Node*> listed = before;
    for (FS_Node* file : filesInTreeOrder(model.treeData()))
      if (std::ranges::find(before, file) == before.end()) listed.push_back(file);
    EXPECT_EQ(model.playlistNodes(), listed);
    std::set<std::string> queued;
    for (FS_Node* file : filesInTreeOrder(model.treeData()))
      if (model.encodeQueue().contains(file)) queued.insert(pathOf(file));
    EXPECT_EQ(queued, sounds);

    measures.release();
    EXPECT_TRUE(model.countsCurrent()) << "measured sizes reached the folders above them";
  }
}

// WAVs among MP3s in folders of folders, measured after the add that brought them, one batch
// after the other, then sized again by a new recipe: each time every node shows the figures a
// full count of the layout makes, and the layout asks for no count of its own (a window's
// totals then cost nothing that grows with the layout).
TEST_F(Mp3LayoutModelTest, MeasuredSourcesLeaveTheFiguresOfACountWithNoCount) {
  const fs::path library = src_ / "Library";
  for (int n = 0; n < 60; ++n) {
    fs::path folder = library / ("Artist " + std::to_string(n % 4));
    if (n % 3 == 0) folder /= "Live";
    fs::create_directories(folder);
    if (n % 5 == 0)
      makeTone(folder / ("take " + std::to_string(n) + ".wav"), 0.2 + 0.05 * (n % 7), 440);
    else
      writeFile(folder / ("song " + std::to_string(n) + ".mp3"),
                std::string(static_cast<std::size_t>(100 + (n * 37) % 9000), 'm'));
  }
  struct Case {
    const char* name;
    int batch;  // sources measured in each step
    bool onWorker;
  };
  for (const Case c : {Case{"one at a time, read within the call", 1, false},
                       Case{"three at a time, read on a worker", 3, true},
                       Case{"all at once, read on a worker", 100, true}}) {
    SCOPED_TRACE(c.name);
    HeldModel held;
    holdMeasures(held, c.onWorker);
    Mp3LayoutCtlr& model = held.model;
    InlineExecutor& measures = held.measures;
    model.addPaths({QString::fromStdString(library.string()),
                    QString::fromStdString((src_ / "song.wav").string())},
                   nullptr);
    ASSERT_TRUE(model.countsCurrent()) << "the add kept the figures";
    ASSERT_EQ(model.encodeQueue().entries().size(), 12u + 1u);
    const std::uint64_t counts = model.fullCountsMade();
    const auto expectFiguresOfACount = [&](const char* after) {
      SCOPED_TRACE(after);
      const std::vector<NodeFigures> kept = figuresOf(model.treeData());
      EXPECT_TRUE(model.countsCurrent());
      model.countTree();
      EXPECT_EQ(model.fullCountsMade(), counts) << "no count of the layout";
      ASSERT_EQ(TreeInfo(model.treeData(), nullptr, nullptr, nullptr, nullptr, true), kNoErr);
      EXPECT_EQ(kept, figuresOf(model.treeData()));
    };
    std::size_t measured = 0;
    while (model.isMeasuring()) {
      for (int i = 0; i < c.batch && model.isMeasuring(); ++i) measures.step();
      ++measured;
      expectFiguresOfACount("a batch of measures");
      ASSERT_LT(measured, 100u);
    }
    measures.release();
    FS_Node* song = nodeAtPath(model.treeData(), "song.mp3");
    ASSERT_NE(song, nullptr);
    EXPECT_NE(dataActualSizeNode(song),
              Mp3EncodeQueue::unmeasuredEstimate(fs::file_size(src_ / "song.wav")))
        << "measured";
    ASSERT_TRUE(model.setRecipe(mp3RecipeFor(320, 0)));
    expectFiguresOfACount("a new recipe");
  }
}

// A playlist loaded while a folder is being read waits for that add: the folder's files are
// listed in the order the outline shows them, and the playlist's after them in the order it
// gives them.
TEST_F(Mp3LayoutModelTest, APlaylistLoadedDuringAnAddComesAfterItInItsOwnOrder) {
  const fs::path album = src_ / "Album";
  fs::create_directories(album);
  for (const char* name : {"03.mp3", "01.mp3", "02.mp3"}) writeFile(album / name, "m");
  InlineExecutor reads;
  model_.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
  reads.hold();
  model_.addPaths({QString::fromStdString(album.string())}, nullptr);
  ASSERT_TRUE(model_.isAdding());
  const auto entry = [](const fs::path& file) {
    PlaylistEntry e;
    e.name = QString::fromStdString(file.stem().string());
    e.location = QString::fromStdString(file.string());
    return e;
  };
  model_.setPlayList({entry(src_ / "y.mp3"), entry(src_ / "A" / "x.mp3")});
  reads.release();
  EXPECT_FALSE(model_.isAdding());
  QStringList shown;
  for (FS_Node* node : model_.playlistNodes())
    shown << QString::fromStdString(RelativePathToMe(node));
  // The playlist's files join the disc itself, the first it names first.
  EXPECT_EQ(shown,
            (QStringList{"Album\\01.mp3", "Album\\02.mp3", "Album\\03.mp3", "y.mp3", "x.mp3"}));
}

// A file that becomes an MP3 takes its MP3's title as it is added, which may stand elsewhere
// among its siblings than its own did: the playlist follows the outline as it then stands.
TEST_F(Mp3LayoutModelTest, AFileRenamedAsItIsAddedIsListedWhereTheOutlineShowsIt) {
  const fs::path folder = src_ / "F";
  fs::create_directories(folder);
  makeTone(folder / "a.wav", 0.5, 440);  // read after a.n.mp3, shown before it as a.mp3
  writeFile(folder / "a.n.mp3", "m");
  ASSERT_TRUE(drop({folder}));
  QStringList shown;
  for (FS_Node* node : model_.playlistNodes())
    shown << QString::fromStdString(RelativePathToMe(node));
  EXPECT_EQ(shown, (QStringList{"F\\a.mp3", "F\\a.n.mp3"}));
  const QModelIndex row = model_.indexForNode(at("F"));
  ASSERT_EQ(model_.rowCount(row), 2);
  EXPECT_EQ(model_.index(0, 0, row).data().toString(), "a.mp3");
}

// WAVs among many files, each shown under its MP3's title elsewhere among its siblings than
// it was read: the playlist takes the add in the outline's order without a walk of the layout.
TEST_F(Mp3LayoutModelTest, WavsRenamedAmongManyFilesAreListedInTheOutlinesOrderWithoutAWalk) {
  const fs::path library = src_ / "Many";
  std::set<std::string> wavs;
  for (int i = 0; i < 40; ++i) {
    const fs::path folder = library / ("disc " + std::to_string(i % 8)) /
                            (i % 3 == 0 ? fs::path("live") : fs::path());
    fs::create_directories(folder);
    const std::string n = std::to_string(i);
    // Read after "t<n>.n.mp3", shown before it as "t<n>.mp3".
    writeFile(folder / ("t" + n + ".n.mp3"), std::string(static_cast<std::size_t>(200 + i), 'm'));
    writeFile(folder / ("u" + n + ".mp3"), "m");
    if (i % 4 == 0) {
      makeTone(folder / ("t" + n + ".wav"), 0.05, 440);
      wavs.insert((folder / ("t" + n + ".wav")).string());
    }
  }
  struct Case {
    const char* name;
    bool onWorker;
    bool withAFile;  // a file dropped beside the folder, itself renamed
  };
  for (const Case c : {Case{"the folder, read within the call", false, false},
                       Case{"the folder, read on a worker", true, false},
                       Case{"the folder and a WAV, read on a worker", true, true}}) {
    SCOPED_TRACE(c.name);
    HeldModel held;
    holdMeasures(held, c.onWorker);
    Mp3LayoutCtlr& model = held.model;
    InlineExecutor& measures = held.measures;
    InlineExecutor& reads = held.reads;
    model.addPaths({QString::fromStdString((src_ / "y.mp3").string())}, nullptr);
    const std::vector<FS_Node*> before = model.playlistNodes();
    const std::uint64_t walks = model.layoutWalksMade();
    QStringList paths{QString::fromStdString(library.string())};
    if (c.withAFile) paths << QString::fromStdString((src_ / "song.wav").string());
    model.addPaths(paths, nullptr);
    EXPECT_EQ(reads.runs(), c.onWorker ? 2 : 0);
    EXPECT_EQ(model.layoutWalksMade(), walks) << "no walk of the layout for the playlist";

    std::vector<FS_Node*> listed = before;
    std::set<std::string> queued;
    for (FS_Node* file : filesInTreeOrder(model.treeData())) {
      if (std::ranges::find(before, file) == before.end()) listed.push_back(file);
      if (model.encodeQueue().contains(file)) {
        queued.insert(pathOf(file));
        EXPECT_TRUE(std::string_view(GetTitleNode(file)).ends_with(".mp3")) << pathOf(file);
      }
    }
    EXPECT_EQ(listed.size(), before.size() + 80u + wavs.size() + (c.withAFile ? 1u : 0u));
    EXPECT_EQ(model.playlistNodes(), listed);
    std::set<std::string> expected = wavs;
    if (c.withAFile) expected.insert((src_ / "song.wav").string());
    EXPECT_EQ(queued, expected);
    measures.release();
  }
}

// A folder of `count` MP3 files (WAVs every seventh) under `at`, made out of the outline's order.
std::vector<fs::path> writeSliceFolder(const fs::path& at, int count) {
  std::vector<fs::path> wavs;
  for (int i = count - 1; i >= 0; --i) {
    const fs::path folder = at / ("part " + std::to_string(i % 3));
    fs::create_directories(folder);
    if (i % 7 == 0) {
      makeTone(folder / ("t" + std::to_string(i) + ".wav"), 0.05, 440);
      wavs.push_back(folder / ("t" + std::to_string(i) + ".wav"));
    } else {
      writeFile(folder / ("s" + std::to_string(i) + ".mp3"), std::string(100 + i, 'm'));
    }
  }
  return wavs;
}

// The playlist's files by their place on the disc.
QStringList listedPaths(const Mp3LayoutCtlr& model) {
  QStringList shown;
  for (FS_Node* node : model.playlistNodes())
    shown << QString::fromStdString(RelativePathToMe(node));
  return shown;
}

// What the playlist table was told: rows inserted one slice at a time, or reset.
struct TableTold {
  explicit TableTold(QAbstractItemModel* table) {
    QObject::connect(table, &QAbstractItemModel::rowsInserted, &owner,
                     [this](const QModelIndex&, int first, int last) {
                       inserted.push_back(last - first + 1);
                     });
    QObject::connect(table, &QAbstractItemModel::modelReset, &owner, [this] { ++resets; });
  }
  QObject owner;
  std::vector<int> inserted;
  int resets = 0;
};

// A large add joins the playlist a slice at a time, one slice a turn of the event loop, the
// table told of each slice's rows: it ends with the list, the tree, the queue and the order a
// take in one step makes, for a folder, several items at once and a playlist's own order, read
// on a worker or within the call. Until the last slice the add is under way.
TEST_F(Mp3LayoutModelTest, ASlicedTakeEndsAsATakeInOneStep) {
  const fs::path library = src_ / "Library";
  (void)writeSliceFolder(library, 40);
  const auto paths = [&](std::initializer_list<fs::path> list) {
    QStringList out;
    for (const fs::path& p : list) out << QString::fromStdString(p.string());
    return out;
  };
  const auto entry = [](const fs::path& file) {
    PlaylistEntry e;
    e.name = QString::fromStdString(file.stem().string());
    e.location = QString::fromStdString(file.string());
    return e;
  };
  struct Case {
    const char* name;
    bool onWorker;
    std::function<void(Mp3LayoutCtlr&)> add;
  };
  const std::vector<Case> cases{
      {"a folder, read on a worker", true,
       [&](Mp3LayoutCtlr& m) { m.addPaths(paths({library}), nullptr); }},
      {"a folder, read within the call", false,
       [&](Mp3LayoutCtlr& m) { m.addPaths(paths({library}), nullptr); }},
      {"several items, read on a worker", true,
       [&](Mp3LayoutCtlr& m) {
         m.addPaths(paths({src_ / "y.mp3", library / "part 1", src_ / "song.wav", src_ / "A"}),
                    nullptr);
       }},
      {"a playlist, in its own order", true,
       [&](Mp3LayoutCtlr& m) {
         m.setPlayList({entry(src_ / "y.mp3"), entry(library / "part 2" / "s38.mp3"),
                        entry(src_ / "song.wav"), entry(library / "part 2" / "s2.mp3"),
                        entry(src_ / "A" / "x.mp3")});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto take = [&](std::size_t slice, QStringList& listed, QStringList& files,
                          std::set<std::string>& queued) {
      HeldModel held;
      holdMeasures(held, c.onWorker);
      held.model.setListSlice(slice);
      TableTold tableTold(held.model.playlistModel());
      QAbstractItemModelTester tester(held.model.playlistModel(),
                                      QAbstractItemModelTester::FailureReportingMode::Fatal);
      c.add(held.model);
      if (slice < 100) {
        // The take's own turn listed one slice; the rest come in turns of their own.
        EXPECT_TRUE(held.model.isAdding()) << "the add is under way until its last slice";
        EXPECT_EQ(held.model.playlistModel()->rowCount(), static_cast<int>(slice));
        EXPECT_TRUE(waitFor([&] { return !held.model.isAdding(); }));
        EXPECT_EQ(tableTold.resets, 0) << "rows told as they come, never the table reset";
        EXPECT_GE(tableTold.inserted.size(), 2u);
        for (const int rows : tableTold.inserted) EXPECT_LE(rows, static_cast<int>(slice));
      }
      listed = listedPaths(held.model);
      for (FS_Node* file : filesInTreeOrder(held.model.treeData())) {
        files << QString::fromStdString(RelativePathToMe(file));
        if (held.model.encodeQueue().contains(file)) queued.insert(pathOf(file));
      }
      EXPECT_EQ(held.model.playlistModel()->rowCount(), static_cast<int>(listed.size()));
      held.measures.release();
    };
    QStringList oneListed, oneFiles, slicedListed, slicedFiles;
    std::set<std::string> oneQueued, slicedQueued;
    take(1000, oneListed, oneFiles, oneQueued);
    take(3, slicedListed, slicedFiles, slicedQueued);
    EXPECT_FALSE(oneListed.isEmpty());
    EXPECT_EQ(slicedListed, oneListed);
    EXPECT_EQ(slicedFiles, oneFiles);
    EXPECT_EQ(slicedQueued, oneQueued);
  }
}

// During the slices of a large add: a second add waits for the add's last slice and is listed
// after it; a folder taken out frees files still waiting for their slice, which are never
// listed (AddressSanitizer watches the table read them); rows moved in the table and the
// layout saved see the whole playlist. Cancel then drops the adds waiting, not the files
// already in the tree.
TEST_F(Mp3LayoutModelTest, EditsAndAddsDuringTheSlicesWaitOrLandInOrder) {
  const fs::path library = src_ / "Library";
  (void)writeSliceFolder(library, 30);
  const QString libraryPath = QString::fromStdString(library.string());
  const QString yPath = QString::fromStdString((src_ / "y.mp3").string());
  const QString songPath = QString::fromStdString((src_ / "song.wav").string());

  // The whole playlist a take in one step makes of the library, for comparison.
  QStringList whole;
  {
    HeldModel held;
    holdMeasures(held, true);
    held.model.addPaths({libraryPath}, nullptr);
    whole = listedPaths(held.model);
    held.measures.release();
  }
  ASSERT_EQ(whole.size(), 30);
  // The library added to a model that lists four files a turn: its first slice is in.
  const auto startSlicedAdd = [&](HeldModel& held) {
    holdMeasures(held, true);
    held.model.setListSlice(4);
    held.model.addPaths({libraryPath}, nullptr);
    ASSERT_EQ(held.model.playlistModel()->rowCount(), 4) << "still being listed";
  };

  {
    SCOPED_TRACE("another add during the slices");
    HeldModel held;
    startSlicedAdd(held);
    held.model.addPaths({yPath, songPath}, nullptr);
    EXPECT_EQ(held.reads.runs(), 1) << "the second add waits for the first's last slice";
    ASSERT_TRUE(waitFor([&] { return !held.model.isAdding(); }));
    EXPECT_EQ(held.reads.runs(), 2);
    EXPECT_EQ(listedPaths(held.model), whole + QStringList({"song.mp3", "y.mp3"}));
    held.measures.release();
  }
  {
    SCOPED_TRACE("a folder taken out during the slices");
    HeldModel held;
    QAbstractItemModelTester tester(held.model.playlistModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    startSlicedAdd(held);
    FS_Node* gone = nodeAtPath(held.model.treeData(), "Library/part 2");
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(held.model.removeNode(gone), kNoErr);
    held.model.addPaths({yPath}, nullptr);
    ASSERT_TRUE(waitFor([&] { return !held.model.isAdding(); }));
    QStringList left;
    for (const QString& p : whole)
      if (!p.startsWith("Library\\part 2\\")) left << p;
    left << "y.mp3";
    EXPECT_EQ(listedPaths(held.model), left);
    for (int row = 0; row < held.model.playlistModel()->rowCount(); ++row)
      EXPECT_FALSE(held.model.playlistModel()
                       ->index(row, Mp3PlaylistModel::kPathColumn)
                       .data()
                       .toString()
                       .isEmpty());
    held.measures.release();
  }
  {
    SCOPED_TRACE("rows moved during the slices");
    HeldModel held;
    startSlicedAdd(held);
    // The first row shown goes to the end of the playlist, after the files still to come.
    EXPECT_EQ(held.model.movePlaylistRows({0}, -1), std::vector<int>({29}));
    QStringList moved = whole;
    moved.move(0, 29);
    EXPECT_EQ(listedPaths(held.model), moved);
    EXPECT_TRUE(waitFor([&] { return !held.model.isAdding(); }));
    EXPECT_EQ(listedPaths(held.model), moved);
    held.measures.release();
  }
  {
    SCOPED_TRACE("cancel during the slices");
    HeldModel held;
    startSlicedAdd(held);
    held.model.addPaths({yPath}, nullptr);
    held.model.cancelAdding();
    ASSERT_TRUE(waitFor([&] { return !held.model.isAdding(); }));
    EXPECT_EQ(listedPaths(held.model), whole) << "the add taken stays whole; the one waiting goes";
    EXPECT_EQ(held.reads.runs(), 1);
    held.measures.release();
  }
}

// The temporary files of the files that are no MP3 files are made where the add is read, none
// on the main thread as the add is taken. An add cancelled once read, before its take, leaves
// the layout as it was and none of them behind.
TEST_F(Mp3LayoutModelTest, TemporaryFilesAreMadeWhereTheAddIsReadAndACancelLeavesNone) {
  const fs::path library = src_ / "Library";
  const std::vector<fs::path> wavs = writeSliceFolder(library, 30);
  const QStringList added{QString::fromStdString(library.string()),
                          QString::fromStdString((src_ / "song.wav").string())};
  const auto temporaryFiles = [this] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(temp_)) n += e.is_regular_file() ? 1 : 0;
    return n;
  };
  HeldModel held;
  holdMeasures(held, true);
  held.model.addPaths({QString::fromStdString((src_ / "y.mp3").string())}, nullptr);
  const QStringList listedBefore = listedPaths(held.model);
  const std::vector<FS_Node*> filesBefore = filesInTreeOrder(held.model.treeData());
  ASSERT_EQ(temporaryFiles(), 0u);

  held.reads.hold();
  held.model.addPaths(added, nullptr);
  held.reads.stepWork();
  EXPECT_EQ(temporaryFiles(), wavs.size() + 1) << "made as the add was read";
  held.model.cancelAdding();
  held.reads.release();
  EXPECT_FALSE(held.model.isAdding());
  EXPECT_EQ(listedPaths(held.model), listedBefore);
  EXPECT_EQ(filesInTreeOrder(held.model.treeData()), filesBefore);
  EXPECT_TRUE(held.model.encodeQueue().empty());
  EXPECT_EQ(temporaryFiles(), 0u) << "the cancelled add's files are removed";

  held.model.addPaths(added, nullptr);
  EXPECT_FALSE(held.model.isAdding());
  EXPECT_EQ(placedOnMain_, 0) << "no temporary file asked for on the main thread";
  ASSERT_EQ(held.model.encodeQueue().entries().size(), wavs.size() + 1);
  for (const auto& entry : held.model.encodeQueue().entries())
    EXPECT_TRUE(fs::exists(entry.encoded)) << entry.source;
  EXPECT_EQ(temporaryFiles(), wavs.size() + 1);
  held.measures.release();
}

// A folder dropped alone on an empty layout becomes the disc: its files keep the temporary
// files made for them where the add was read, and none is asked for again.
TEST_F(Mp3LayoutModelTest, AFolderThatBecomesTheDiscKeepsThePlacesMadeWhereItWasRead) {
  const fs::path library = src_ / "Library";
  const std::vector<fs::path> wavs = writeSliceFolder(library, 15);
  HeldModel held;
  holdMeasures(held, true);
  held.model.setFolderReplacesDisc(true);
  held.model.addPaths({QString::fromStdString(library.string())}, nullptr);
  EXPECT_FALSE(held.model.isAdding());
  FS_Node* root = GetRootTreeNode(held.model.treeData());
  EXPECT_STREQ(GetTitleNode(root), "Library") << "the folder is the disc";
  ASSERT_EQ(held.model.encodeQueue().entries().size(), wavs.size());
  EXPECT_EQ(placedOnMain_, 0) << "no temporary file asked for on the main thread";
  EXPECT_EQ(placedFor_.size(), wavs.size()) << "one place for each file, made once";
  for (const auto& entry : held.model.encodeQueue().entries())
    EXPECT_TRUE(fs::exists(entry.encoded)) << entry.source;
  held.measures.release();
}

TEST_F(Mp3LayoutModelTest, ALoadedListIsLinkedToTheTreesNodes) {
  ASSERT_TRUE(drop({src_ / "song.wav", src_ / "y.mp3"}));
  FS_List* loaded = initList();
  ASSERT_EQ(AppendItem(loaded, initNode((src_ / "y.mp3").c_str(), "y.mp3", nullptr, false)),
            kNoErr);
  ASSERT_EQ(AppendItem(loaded, initNode((src_ / "song.wav").c_str(), "song.mp3", nullptr, false)),
            kNoErr);
  model_.setListData(loaded);
  ASSERT_EQ(model_.playlistNodes().size(), 2u);
  EXPECT_EQ(model_.playlistNodes()[0], at("y.mp3"));
  EXPECT_EQ(model_.playlistNodes()[1], at("song.mp3"));
}

// The autorun file starts the player: it goes onto the disc with the player, never without
// it, and the note says what was left out.
TEST_F(Mp3LayoutModelTest, AutorunFilesComeAndGoWithThePlaylistWritten) {
  ASSERT_TRUE(drop({src_ / "A", src_ / "y.mp3"}));
  const fs::path data = userDataDir().toStdString();
  fs::create_directories(data);
  writeFile(data / "autorun.inf", "[autorun]\r\nopen=Play.exe playlist.m3u\r\n");
  for (const bool playerInstalled : {false, true}) {
    SCOPED_TRACE(playerInstalled ? "a player is installed" : "no player is installed");
    if (playerInstalled) writeFile(data / "Play.exe", "MZ");
    std::optional<QString> note;
    model_.createAutoRunMP3CDNodes([&](const QString& told) { note = told; });
    ASSERT_TRUE(note) << "told once the files are made";
    EXPECT_EQ(placedOnMain_, 0) << "the playlist file is made on a worker";
    EXPECT_TRUE(model_.isAutorunMP3CD());
    FS_Node* playlist = at("playlist.m3u");
    ASSERT_NE(playlist, nullptr);
    EXPECT_EQ(readText(pathOf(playlist)), "A\\x.mp3\r\ny.mp3\r\n");
    EXPECT_EQ(at("Play.exe") != nullptr, playerInstalled);
    EXPECT_EQ(at("autorun.inf") != nullptr, playerInstalled)
        << "no autorun entry for a program that is not on the disc";
    if (playerInstalled) {
      EXPECT_EQ(readText(pathOf(at("autorun.inf"))), "[autorun]\r\nopen=Play.exe playlist.m3u\r\n");
      EXPECT_EQ(*note, QString());
    } else {
      EXPECT_TRUE(note->contains(QStringLiteral("Play.exe"))) << note->toStdString();
      EXPECT_TRUE(note->contains(QStringLiteral("autorun.inf"))) << note->toStdString();
    }
    EXPECT_EQ(model_.playlistNodes().size(), 2u) << "the generated files are not tracks";
    const std::string written = pathOf(playlist);
    model_.deleteAutoRunMP3CDNodes();
    EXPECT_FALSE(model_.isAutorunMP3CD());
    EXPECT_EQ(at("playlist.m3u"), nullptr);
    EXPECT_EQ(at("autorun.inf"), nullptr);
    EXPECT_FALSE(fs::exists(written));
  }
  // Taken back while the worker writes them: nothing joins the layout, nobody is told, and
  // the file written is removed.
  measures_.hold();
  bool told = false;
  model_.createAutoRunMP3CDNodes([&](const QString&) { told = true; });
  measures_.stepWork();
  model_.deleteAutoRunMP3CDNodes();
  measures_.release();
  EXPECT_FALSE(told);
  EXPECT_FALSE(model_.isAutorunMP3CD());
  EXPECT_EQ(at("playlist.m3u"), nullptr);
  std::size_t left = 0;
  for (const auto& e : fs::recursive_directory_iterator(temp_))
    left += e.path().filename() == "playlist.m3u" ? 1 : 0;
  EXPECT_EQ(left, 0u);
  fs::remove(data / "autorun.inf");
  fs::remove(data / "Play.exe");
}

TEST_F(Mp3LayoutModelTest, CleaningDeletesOnlyTemporaryEncodedFiles) {
  ASSERT_TRUE(drop({src_ / "song.wav"}));
  const std::string encoded = model_.encodeQueue().find(at("song.mp3"))->encoded;
  model_.swapToEncoded();
  model_.cleanEncodedFiles();
  EXPECT_FALSE(fs::exists(encoded));
  EXPECT_TRUE(fs::exists(src_ / "song.wav"));
  EXPECT_EQ(pathOf(at("song.mp3")), (src_ / "song.wav").string()) << "back at its source";
}

TEST_F(Mp3LayoutModelTest, AacFilesBecomeAiffFilesThatJoinTheLayoutInTurn) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("soxi");
  fs::create_directories(src_ / "aac");
  for (const char* name : {"first", "second"})
    ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=r=44100:d=1", "-ac", "2",
                       "-c:a", "aac", (src_ / "aac" / (std::string(name) + ".m4a")).string()})
                  .exitCode,
              0);
  int converting = 0, finished = 0;
  QObject owner;
  NotificationCenter& center = NotificationCenter::instance();
  center.observe(&owner, QString::fromLatin1(VUK_ConvertingAACToAIFFNotification),
                 NotificationCenter::AnySender, [&](const Notification&) { ++converting; });
  center.observe(&owner, QString::fromLatin1(VUK_FinishedConvertingAACToAIFFNotification),
                 NotificationCenter::AnySender, [&](const Notification&) { ++finished; });
  ASSERT_TRUE(drop({src_ / "A"}));
  ASSERT_TRUE(model_.dropMimeData(urlDrop({src_ / "aac" / "first.m4a"}).get(), Qt::CopyAction, -1,
                                  0, model_.indexForNode(at("A"))));
  ASSERT_TRUE(drop({src_ / "aac" / "second.m4a"}));
  EXPECT_EQ(converting, 2);
  EXPECT_TRUE(model_.isConvertingAAC());
  EXPECT_EQ(at("A/first.mp3"), nullptr) << "nothing joins before its conversion";
  // The folder it was dropped on goes while it converts: it joins the disc instead.
  EXPECT_EQ(model_.removeNode(at("A")), kNoErr);
  ASSERT_TRUE(waitFor([&] { return !model_.isConvertingAAC(); }, std::chrono::seconds(30)));
  EXPECT_EQ(finished, 1);
  FS_Node* first = at("first.mp3");
  FS_Node* second = at("second.mp3");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(fs::path(pathOf(second)).extension(), ".aif");
  EXPECT_EQ(toolOutput({"soxi", "-r", pathOf(second)}), "44100\n");
  EXPECT_TRUE(model_.encodeQueue().contains(first));
  EXPECT_TRUE(model_.encodeQueue().contains(second));
  EXPECT_EQ(model_.generateMP3Playlist(), QByteArray("first.mp3\r\nsecond.mp3\r\n"));
  EXPECT_EQ(placedOnMain_, 0) << "an AIFF file's place is made by the worker that writes it";
}

}  // namespace
}  // namespace quillion::test
