// SPDX-License-Identifier: GPL-2.0-or-later
// The MP3 disc layout model and its playlist under QAbstractItemModelTester: what a drop
// queues for encoding (a table of cases), the swap between sources and encoded files, the
// MP3-only filter, removal that frees every node once (AddressSanitizer watches), the playlist
// file's bytes, a playlist file read back and rows dragged in the table, and the autorun files.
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
#include "framework/reaper.h"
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

TEST_F(Mp3LayoutModelTest, DropsQueueEveryFileThatIsNoMp3) {
  // 56.8 s of WAV, ten megabytes: at the standard 128 kbit/s the encoder makes 44.1 kHz
  // frames of 417 bytes, 2,175 of them for its 2,504,880 samples and two for its delays.
  const fs::path big = src_ / "big.wav";
  makeTone(big, 56.8, 440);
  struct Case {
    fs::path source;
    const char* title;   // what the outline shows
    std::uint64_t size;  // the data size shown
    bool queued;
  };
  const Case cases[] = {
      {big, "big.mp3", 2'177 * 417, true},
      {src_ / "y.mp3", "y.mp3", 2000, false},
      // Half a second: 22,050 samples in 20 frames, and the two.
      {src_ / "tune.flac", "tune.mp3", 22 * 417, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    const std::size_t before = model_.encodeQueue().entries().size();
    ASSERT_TRUE(drop({c.source}));
    FS_Node* node = at(c.title);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(dataActualSizeNode(node), c.size);
    EXPECT_EQ(model_.encodeQueue().contains(node), c.queued);
    EXPECT_EQ(model_.encodeQueue().entries().size(), before + (c.queued ? 1 : 0));
    EXPECT_EQ(pathOf(node), c.source.string()) << "before a burn the node shows its source";
  }
  EXPECT_EQ(model_.nodesToEncodeArray().size(), 2u);
  // The playlist holds every file in the order it came.
  ASSERT_EQ(model_.playlistModel()->rowCount(), 3);
  EXPECT_EQ(model_.playlistModel()->index(0, Mp3PlaylistModel::kTitleColumn).data(), "big");
  EXPECT_EQ(model_.playlistModel()->index(2, Mp3PlaylistModel::kTrackColumn).data(), "3");
  EXPECT_EQ(model_.playlistModel()->index(1, Mp3PlaylistModel::kPathColumn).data().toString(),
            QString::fromStdString((src_ / "y.mp3").string()));
}

TEST_F(Mp3LayoutModelTest, TwoSwapsRestoreEveryPathAndSwapsAreIdempotent) {
  ASSERT_TRUE(drop({src_ / "song.wav", src_ / "tune.flac", src_ / "y.mp3"}));
  FS_Node* song = at("song.mp3");
  FS_Node* tune = at("tune.mp3");
  ASSERT_NE(song, nullptr);
  ASSERT_NE(tune, nullptr);
  const std::string encodedSong = model_.encodeQueue().find(song)->encoded;
  const std::uint64_t estimate = dataActualSizeNode(song);
  EXPECT_GT(estimate, 32'000u) << "two seconds at 128 kbit/s";
  model_.swapToEncoded();
  model_.swapToEncoded();  // twice is once
  EXPECT_EQ(pathOf(song), encodedSong);
  EXPECT_EQ(dataActualSizeNode(song), estimate) << "an encoded file not written yet keeps the estimate";
  writeFile(encodedSong, std::string(123, 'e'));
  model_.encodeQueue().markEncoded(song, model_.encodeQueue().recipe());
  model_.swapToSources();
  model_.swapToSources();
  EXPECT_EQ(pathOf(song), (src_ / "song.wav").string());
  EXPECT_EQ(pathOf(tune), (src_ / "tune.flac").string());
  EXPECT_EQ(pathOf(at("y.mp3")), (src_ / "y.mp3").string());
  model_.swapToEncoded();
  EXPECT_EQ(dataActualSizeNode(song), 123u) << "the encoded file's own size once it is written";
  model_.swapToSources();
  EXPECT_EQ(dataActualSizeNode(song), estimate);
}

// A layout saved while a burn's workers hold its tree, the nodes at their encoded files, is the
// tree as kept before the first of them wrote, never a walk of the tree they write: it names
// the sources, and a file the main thread added since shows in a save only once the tree is
// taken back. The playlist saved names the files of the tree saved.
TEST_F(Mp3LayoutModelTest, ALayoutSavedWhileABurnHoldsItsTreeIsTheTreeKeptBefore) {
  ASSERT_TRUE(drop({src_ / "song.wav", src_ / "y.mp3"}));
  model_.swapToEncoded();
  struct Saved {
    std::string songPath;
    bool added = false;
    std::vector<std::string> list;
  };
  const auto saved = [this] {
    const Mp3LayoutCtlr::LayoutMaps maps = model_.layoutMaps();
    Saved out;
    const std::unique_ptr<FS_Tree, void (*)(FS_Tree*)> tree(treeFromMap(maps.tree),
                                                            [](FS_Tree* t) { termTree(t); });
    const std::unique_ptr<FS_List, void (*)(FS_List*)> list(listFromMap(maps.list),
                                                            [](FS_List* l) { termList(l); });
    EXPECT_TRUE(tree && list) << "no maps saved";
    if (!tree || !list) return out;
    if (FS_Node* song = nodeAtPath(tree.get(), "song.mp3")) out.songPath = pathOf(song);
    out.added = nodeAtPath(tree.get(), "x.mp3") != nullptr;
    for (std::uint32_t i = 0; i < SizeOfList(list.get()); ++i)
      out.list.push_back(GetTitleNode(NodeAtIndex(list.get(), i)));
    return out;
  };
  burn::TreeEditGate& gate = *model_.editGate();
  gate.lend();
  std::thread worker([&] { gate.takeForWriting(model_.treeData()); });
  worker.join();
  {
    const burn::TreeEditGate::Edit edit(&gate);
    const std::string x = (src_ / "A" / "x.mp3").string();
    ASSERT_EQ(AddTreeNode(model_.treeData(), initNode(x.c_str(), "x.mp3", nullptr, false),
                          GetRootTreeNode(model_.treeData())),
              kNoErr);
  }
  const std::vector<std::string> listed{"song.mp3", "y.mp3"};
  const Saved during = saved();
  EXPECT_EQ(during.songPath, (src_ / "song.wav").string());
  EXPECT_FALSE(during.added) << "saved a walk of the tree the burn's workers write";
  EXPECT_EQ(during.list, listed);
  gate.takeBack();
  const Saved after = saved();
  EXPECT_EQ(after.songPath, (src_ / "song.wav").string());
  EXPECT_TRUE(after.added) << "the tree's own once it is taken back";
  EXPECT_EQ(after.list, listed);
}

// The sources measured are looked at again (a burn's swaps, a new recipe) on the measuring
// worker, never on the main thread: until the look has landed nothing is marked written since,
// and the model counts as measuring, so that a burn that follows waits for it. A source found
// written since is measured again; a look that finds nothing tells a waiting burn so.
TEST_F(Mp3LayoutModelTest, SourcesAreLookedAtForChangesOnTheMeasuringWorker) {
  const fs::path source = src_ / "song.wav";
  ASSERT_TRUE(drop({source}));
  FS_Node* song = at("song.mp3");
  ASSERT_NE(song, nullptr);
  const auto measured = [&] { return model_.encodeQueue().find(song)->measured; };
  ASSERT_TRUE(measured().has_value());
  int told = 0;
  QObject owner;
  countSourcesMeasured(owner, told);
  struct Case {
    const char* ask;
    std::function<void()> call;
    bool written;  // the source written since it was measured
  };
  const Case cases[] = {
      {"the swap to the encoded files", [&] { model_.swapToEncoded(); }, true},
      {"the swap to the sources", [&] { model_.swapToSources(); }, true},
      {"a new recipe", [&] { (void)model_.setRecipe(mp3RecipeFor(192, 0)); }, true},
      {"the swap to the encoded files, nothing written", [&] { model_.swapToEncoded(); }, false},
  };
  int hours = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask);
    if (c.written)
      fs::last_write_time(source, fs::last_write_time(source) + std::chrono::hours(++hours));
    const std::int64_t writtenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       fs::last_write_time(source).time_since_epoch())
                                       .count();
    ASSERT_FALSE(model_.isMeasuring());
    measures_.hold();
    c.call();
    EXPECT_FALSE(measured()->stale) << "the source was looked at on the main thread";
    EXPECT_TRUE(model_.isMeasuring()) << "a burn would not wait for the look";
    told = 0;
    measures_.release();
    ASSERT_TRUE(waitFor([&] { return !model_.isMeasuring() && told > 0; }));
    ASSERT_TRUE(measured().has_value());
    EXPECT_FALSE(measured()->stale);
    EXPECT_EQ(measured()->source.writtenNs, writtenNs) << "measured as the source stands";
  }
}

// What is still to encode, and the size a node shows on the encoded side, are the files as the
// measuring worker last found them: the main thread never looks at a source or an encoded file
// for them (its look would be the stale answer here). A source written after its MP3 was made
// is found by the next look, measured again as it stands and encoded again.
TEST_F(Mp3LayoutModelTest, WhatIsLeftToEncodeIsWhatTheMeasuringWorkerLastFound) {
  const fs::path source = src_ / "song.wav";
  ASSERT_TRUE(drop({source}));
  FS_Node* song = at("song.mp3");
  ASSERT_NE(song, nullptr);
  Mp3EncodeQueue& queue = model_.encodeQueue();
  writeFile(queue.find(song)->encoded, std::string(123, 'e'));
  queue.markEncoded(song, queue.recipe());
  model_.swapToSources();  // the look of a burn's way back
  ASSERT_FALSE(model_.isMeasuring());
  ASSERT_TRUE(model_.nodesToEncodeArray().empty());
  makeTone(source, 3.0, 440);
  measures_.hold();
  EXPECT_TRUE(model_.nodesToEncodeArray().empty()) << "the source was looked at on the main thread";
  model_.swapToEncoded();
  EXPECT_EQ(dataActualSizeNode(song), 123u) << "the encoded file was looked at on the main thread";
  EXPECT_TRUE(model_.isMeasuring()) << "a burn would not wait for the look";
  measures_.release();
  ASSERT_TRUE(waitFor([&] { return !model_.isMeasuring(); }));
  EXPECT_EQ(model_.nodesToEncodeArray(), std::vector<FS_Node*>{song}) << "an old MP3 burned";
  ASSERT_TRUE(queue.find(song)->measured.has_value());
  EXPECT_EQ(queue.find(song)->measured->source.bytes, fs::file_size(source))
      << "not measured again as it stands";
  EXPECT_NE(dataActualSizeNode(song), 123u) << "the encoded side shows the MP3 made before";
  model_.swapToSources();
  EXPECT_EQ(dataActualSizeNode(song), expectedMp3Bytes(source.string(), queue.recipe()));
}

// A burn waits for the sources' measures: one that lands after its file left the layout still
// tells it that they are all in.
TEST_F(Mp3LayoutModelTest, AMeasureWhoseFileLeftTheLayoutStillTellsThatTheMeasuresAreIn) {
  measures_.hold();
  ASSERT_TRUE(drop({src_ / "song.wav"}));
  FS_Node* song = at("song.mp3");
  ASSERT_NE(song, nullptr);
  ASSERT_TRUE(model_.isMeasuring());
  int told = 0;
  QObject owner;
  countSourcesMeasured(owner, told);
  measures_.stepWork();  // measured, not landed
  ASSERT_EQ(model_.removeNode(song), kNoErr);
  measures_.release();
  EXPECT_FALSE(model_.isMeasuring());
  EXPECT_TRUE(waitFor([&] { return told > 0; })) << "a waiting burn is never told";
}

// A new recipe asked for while a count copies the tree (its worker paused, the tree held) is
// not waited for: the worker sees the sizes stand still, and they change once it lets go, in
// the order the recipes were asked for, each told when it has landed.
TEST_F(Mp3LayoutModelTest, RecipesAskedForWhileACountReadsTheTreeLandInOrderOnceItLetsGo) {
  ASSERT_TRUE(drop({src_ / "song.wav"}));
  FS_Node* song = at("song.mp3");
  ASSERT_NE(song, nullptr);
  const std::uint64_t before = dataActualSizeNode(song);
  burn::TreeEditGate& gate = *model_.editGate();
  std::vector<std::uint64_t> seen, landed;
  const auto told = [&] { landed.push_back(dataActualSizeNode(song)); };
  {
    ParkedReader reader(gate, [&] { seen.push_back(dataActualSizeNode(song)); });
    ASSERT_TRUE(reader.holding());
    EXPECT_TRUE(model_.setRecipe(mp3RecipeFor(192, 0), told));
    EXPECT_TRUE(model_.setRecipe(mp3RecipeFor(320, 0), told));
    EXPECT_FALSE(model_.setRecipe(mp3RecipeFor(320, 0), told)) << "asked for already";
    EXPECT_EQ(dataActualSizeNode(song), before) << "a size changed while the worker read";
    EXPECT_TRUE(landed.empty());
    EXPECT_TRUE(reader.letGo()) << "the main thread waited for the worker";
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{before, before}));
  ASSERT_TRUE(waitFor([&] { return !gate.editsWait(); }));
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_GT(landed[0], before);
  EXPECT_GT(landed[1], landed[0]) << "192 kbit/s, then 320";
  EXPECT_EQ(model_.encodeQueue().recipe(), mp3RecipeFor(320, 0));
}

// Every other change of the tree the model makes by itself (the swaps, the cleaning, the
// autorun files made and taken back, the files of an opened layout queued) is asked for without
// waiting for a count that reads the tree: the call returns while the worker still holds it, and
// the change lands once it lets go, after the edits asked for before it and before those asked for
// after it.
TEST_F(Mp3LayoutModelTest, ChangesAskedForWhileACountReadsTheTreeLandInOrderOnceItLetsGo) {
  ASSERT_TRUE(drop({src_ / "song.wav", src_ / "y.mp3"}));
  FS_Node* song = at("song.mp3");
  ASSERT_NE(song, nullptr);
  const std::string source = (src_ / "song.wav").string();
  const std::string encoded = model_.encodeQueue().find(song)->encoded;
  bool told = false;
  struct Case {
    const char* change;
    std::function<void()> before;  // with the tree free
    std::function<void()> ask;     // while the count holds it
    std::function<bool()> landed;
  };
  const Case cases[] = {
      {"the swap to the encoded files",
       {},
       [&] { model_.swapToEncoded(); },
       [&] { return pathOf(song) == encoded; }},
      {"the swap to the sources",
       {},
       [&] { model_.swapToSources(); },
       [&] { return pathOf(song) == source; }},
      {"the autorun files made",
       {},
       [&] { model_.createAutoRunMP3CDNodes([&](const QString&) { told = true; }); },
       [&] { return told && at("playlist.m3u") != nullptr; }},
      {"the autorun files taken back",
       {},
       [&] { model_.deleteAutoRunMP3CDNodes(); },
       [&] { return at("playlist.m3u") == nullptr; }},
      {"the encoded files cleaned", [&] { model_.swapToEncoded(); },
       [&] { model_.cleanEncodedFiles(); },
       [&] { return model_.encodeQueue().empty() && pathOf(song) == source; }},
      {"an opened layout's files queued",
       [&] {
         FS_Tree* opened = initTree(initNode(nullptr, "Opened", nullptr, false));
         ASSERT_EQ(AddTreeNode(opened, initNode(source.c_str(), "song.wav", nullptr, false),
                               GetRootTreeNode(opened)),
                   kNoErr);
         measures_.hold();
         model_.setTreeData(opened);
         song = at("song.wav");
       },
       [&] { measures_.release(); },
       [&] { return song != nullptr && model_.encodeQueue().contains(song); }},
  };
  burn::TreeEditGate& gate = *model_.editGate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    if (c.before) c.before();
    std::vector<std::string> order;
    {
      ParkedReader reader(gate, {});
      ASSERT_TRUE(reader.holding());
      model_.changeTree([](FS_Tree*) {}, [&] { order.push_back(c.landed() ? "late" : "first"); });
      c.ask();
      model_.changeTree([](FS_Tree*) {}, [&] { order.push_back(c.landed() ? "next" : "early"); });
      EXPECT_FALSE(c.landed()) << "landed while the worker read the tree";
      EXPECT_TRUE(reader.letGo()) << "the main thread waited for the worker";
    }
    ASSERT_TRUE(waitFor([&] { return !gate.editsWait() && c.landed(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "next"}));
  }
}

// Taking the autorun files back while edits that name one of them wait for a count to let go
// of the tree lands after them, and the edits asked for after it find the file gone, never a
// node freed under them (AddressSanitizer watches).
TEST_F(Mp3LayoutModelTest, AutorunFilesTakenBackWhileACountReadsTheTreeGoInTurn) {
  ASSERT_TRUE(drop({src_ / "y.mp3"}));
  model_.createAutoRunMP3CDNodes([](const QString&) {});
  FS_Node* playlist = at("playlist.m3u");
  ASSERT_NE(playlist, nullptr);
  burn::TreeEditGate& gate = *model_.editGate();
  {
    ParkedReader reader(gate, {});
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(model_.removeNode(playlist), kNoErr);
    model_.deleteAutoRunMP3CDNodes();
    EXPECT_EQ(model_.removeNode(playlist), kNoErr);
    EXPECT_NE(at("playlist.m3u"), nullptr) << "taken out under the worker's read";
    EXPECT_TRUE(reader.letGo()) << "the main thread waited for the worker";
  }
  ASSERT_TRUE(waitFor([&] { return !gate.editsWait(); }));
  EXPECT_EQ(at("playlist.m3u"), nullptr);
  EXPECT_FALSE(model_.isAutorunMP3CD());
  EXPECT_EQ(model_.playlistNodes(), std::vector<FS_Node*>{at("y.mp3")});
}

// The files of an opened layout that are no MP3 files get their encoded files' places on a
// worker, and are queued once those are in; the playlist takes every file at once.
TEST_F(Mp3LayoutModelTest, AnOpenedLayoutsFilesArePlacedOnAWorkerThenQueued) {
  FS_Tree* opened = initTree(initNode(nullptr, "Opened", nullptr, false));
  for (const auto& [path, title] :
       {std::pair{src_ / "song.wav", "song.mp3"}, std::pair{src_ / "y.mp3", "y.mp3"}})
    ASSERT_EQ(
        AddTreeNode(opened, initNode(path.c_str(), title, nullptr, false), GetRootTreeNode(opened)),
        kNoErr);
  measures_.hold();
  model_.setTreeData(opened);
  FS_Node* song = at("song.mp3");
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(model_.playlistNodes(), (std::vector<FS_Node*>{song, at("y.mp3")}));
  EXPECT_FALSE(model_.encodeQueue().contains(song)) << "queued before its place was made";
  EXPECT_TRUE(model_.isMeasuring()) << "a burn would take the source as it is";
  measures_.release();
  EXPECT_TRUE(model_.encodeQueue().contains(song));
  EXPECT_EQ(placedOnMain_, 0) << "a place made on the main thread";
  EXPECT_TRUE(fs::exists(model_.encodeQueue().find(song)->encoded));
}

// A file added with no place made where it was read (a node given to the model, not read from
// disk) gets its encoded file's place on a worker too, and is queued once that is in.
TEST_F(Mp3LayoutModelTest, AFileAddedWithNoPlaceMadeIsPlacedOnAWorkerThenQueued) {
  InlineExecutor measures;  // outlives the model, whose end hands it work
  struct GivenNodes : Mp3LayoutCtlr {
    using DataLayoutCtlr::addNumbered;
  } model;
  useTemporaryFolder(model);
  model.setMeasureExecutor([&]() -> burn::BurnExecutor& { return measures; });
  measures.hold();
  const std::string source = (src_ / "song.wav").string();
  FS_Node* song = initNode(source.c_str(), "song.wav", nullptr, false);
  bool added = false;
  model.changeTree([&](FS_Tree* t) {
    added = model.addNumbered(song, GetRootTreeNode(t), QString::fromStdString(source));
  });
  ASSERT_TRUE(added);
  EXPECT_EQ(placedOnMain_, 0) << "a place made on the main thread";
  EXPECT_FALSE(model.encodeQueue().contains(song)) << "queued before its place was made";
  EXPECT_TRUE(model.isMeasuring()) << "a burn would take the source as it is";
  measures.release();
  ASSERT_TRUE(model.encodeQueue().contains(song));
  EXPECT_EQ(std::string(GetTitleNode(song)), "song.mp3");
  EXPECT_EQ(placedOnMain_, 0);
  EXPECT_TRUE(fs::exists(model.encodeQueue().find(song)->encoded));
}

// An AIFF file made of another file joins the tree once a count reading it lets go, and goes
// with its node, or with the model.
TEST_F(Mp3LayoutModelTest, AnAiffFileMadeOfAnotherFileJoinsInTurnAndGoesWithItsNodeOrTheModel) {
  const QString tune = QString::fromStdString((src_ / "tune.flac").string());
  burn::TreeEditGate& gate = *model_.editGate();
  {
    model_.convertAACToAIFF(tune, nullptr);
    ParkedReader reader(gate, {});
    ASSERT_TRUE(reader.holding());
    ASSERT_TRUE(waitFor([&] { return gate.editsWait(); }));
    EXPECT_EQ(at("tune.mp3"), nullptr) << "joined while the worker read the tree";
    EXPECT_TRUE(reader.letGo()) << "the main thread waited for the worker";
  }
  const auto converted = [&](Mp3LayoutCtlr& model) {
    EXPECT_TRUE(waitFor([&] { return !model.isConvertingAAC(); }, std::chrono::seconds(30)));
    FS_Node* node = nodeAtPath(model.treeData(), "tune.mp3");
    return node != nullptr ? std::string(GetFullPathNameNode(node)) : std::string();
  };
  const std::string removed = converted(model_);
  ASSERT_EQ(fs::path(removed).extension(), ".aif");
  ASSERT_TRUE(fs::exists(removed));
  EXPECT_EQ(model_.removeNode(at("tune.mp3")), kNoErr);
  EXPECT_FALSE(fs::exists(removed)) << "left behind by its node";
  std::string closed;
  {
    Mp3LayoutCtlr other;
    useTemporaryFolder(other);
    other.setMeasureExecutor([this]() -> burn::BurnExecutor& { return measures_; });
    other.convertAACToAIFF(tune, nullptr);
    closed = converted(other);
    ASSERT_TRUE(fs::exists(closed));
  }
  EXPECT_FALSE(fs::exists(closed)) << "left behind by the model";
}

// The AIFF file made of another file is made of the file that was sized for it: a file
// renamed over the source (a safe-save) once its place was made is neither converted into that
// place nor in the source's stead.
TEST_F(Mp3LayoutModelTest, AnAiffFileMadeOfAnotherFileHoldsTheFileItWasSizedFor) {
  const fs::path source = src_ / "saved.flac";
  const fs::path kept = dir_.path() / "kept.flac";
  fs::copy_file(src_ / "tune.flac", source);
  fs::copy_file(source, kept);
  const fs::path other = dir_.path() / "other.flac";
  makeTone(other, 1.0, 440);
  Mp3LayoutCtlr model;
  std::atomic<int> placed{0};
  model.setTempFiles(
      [&](std::uint64_t, const QString& name) {
        const fs::path p = temp_ / ("made " + std::to_string(++placed)) /
                           (name.isEmpty() ? "encoded" : name.toStdString());
        fs::create_directories(p.parent_path());
        writeFile(p, std::string_view());
        // Its place made: the source is saved anew, as an editor saves a file.
        if (p.extension() == ".aif") fs::rename(other, source);
        return QString::fromStdString(p.string());
      },
      [this](const QString& path) {
        return path.startsWith(QString::fromStdString(temp_.string()));
      });
  model.setMeasureExecutor([this]() -> burn::BurnExecutor& { return measures_; });
  model.convertAACToAIFF(QString::fromStdString(source.string()), nullptr);
  ASSERT_TRUE(waitFor([&] { return !model.isConvertingAAC(); }, std::chrono::seconds(30)));
  ASSERT_FALSE(fs::exists(other)) << "the source was not renamed over";
  FS_Node* node = nodeAtPath(model.treeData(), "saved.mp3");
  ASSERT_NE(node, nullptr);
  const fs::path aiff = GetFullPathNameNode(node);
  ASSERT_EQ(aiff.extension(), ".aif");
  const std::string want = decodedSamples(kept, dir_.path() / "kept.raw");
  ASSERT_FALSE(want.empty());
  const std::string got = decodedSamples(aiff, dir_.path() / "made.raw");
  EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
}

// An encoded file is used again only while it holds what the next encoding would make: a
// new bit rate or quality, a source written since, or the file lost from the temporary
// folders each make it pending again, and until then the node counts the estimate of the MP3
// to come, not the size of the file made before.
// The queue's entries measured as their sources stand, counted one by one.
std::size_t measuredInQueue(const Mp3EncodeQueue& queue) {
  return static_cast<std::size_t>(std::ranges::count_if(queue.entries(), [](const auto& e) {
    return e.measured && !e.measured->stale;
  }));
}

TEST_F(Mp3LayoutModelTest, AnEncodedFileIsUsedAgainOnlyWhileItsSourceAndRecipeAreAsItWasMade) {
  ASSERT_TRUE(drop({src_ / "song.wav"}));
  FS_Node* song = at("song.mp3");
  ASSERT_NE(song, nullptr);
  Mp3EncodeQueue& queue = model_.encodeQueue();
  // A source grown since it was measured has its MP3 placed again: the file in use is the
  // queue's at each step.
  std::string encoded;
  const Mp3Recipe made = queue.recipe();
  struct Case {
    const char* change;
    std::function<void()> apply;
  };
  const Case cases[] = {
      {"another bit rate", [&] { (void)queue.setRecipe(mp3RecipeFor(192, 0)); }},
      {"another quality", [&] { (void)queue.setRecipe(mp3RecipeFor(made.bitrateKbps, 2)); }},
      {"another channel mode",
       [&] { (void)queue.setRecipe(mp3RecipeFor(made.bitrateKbps, 0, kMp3MonoTag)); }},
      {"the source written again", [&] { makeTone(src_ / "song.wav", 3.0, 440); }},
      {"the encoded file lost", [&] { fs::remove(encoded); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    (void)queue.setRecipe(made);
    encoded = queue.find(song)->encoded;
    // What an encoding leaves: the file written, and marked as made with its recipe.
    writeFile(encoded, std::string(123, 'e'));
    queue.markEncoded(song, queue.recipe());
    // What is left to encode is what the last look on the worker found: a burn asks for one.
    model_.lookForChangedSources();
    EXPECT_TRUE(model_.nodesToEncodeArray().empty());
    c.apply();
    model_.lookForChangedSources();
    EXPECT_EQ(model_.nodesToEncodeArray(), std::vector<FS_Node*>{song});
    EXPECT_EQ(queue.measuredCount(), measuredInQueue(queue));
    model_.swapToEncoded();
    EXPECT_EQ(pathOf(song), queue.find(song)->encoded);
    const std::uint64_t estimate = expectedMp3Bytes((src_ / "song.wav").string(), queue.recipe());
    EXPECT_GT(estimate, 123u);
    EXPECT_EQ(dataActualSizeNode(song), estimate);
    model_.swapToSources();
    EXPECT_EQ(dataActualSizeNode(song), estimate);
  }
}

// An encoded file's place is first chosen for a tenth of its source; once the source is
// measured to make a larger MP3 (at 320 kbit/s more than twice that tenth), or a higher bit
// rate makes it larger, a place with room for that size is chosen and the first one given
// up. A lower bit rate keeps the place.
TEST_F(Mp3LayoutModelTest, AnEncodedFileIsPlacedForTheSizeItsSourceIsMeasuredToMake) {
  const std::uint64_t tenth = fs::file_size(src_ / "song.wav") / 10;
  struct Case {
    const char* name;
    int kbpsAtDrop;
    int kbpsAfter;
    bool keepsPlaceAfter;
  };
  const Case cases[] = {
      {"320 kbit/s from the start", 320, 320, true},
      {"128 kbit/s, then 320", 128, 320, false},
      {"320 kbit/s, then 128", 320, 128, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3LayoutCtlr model;
    useTemporaryFolder(model);
    model.setMeasureExecutor([this]() -> burn::BurnExecutor& { return measures_; });
    InlineExecutor reads;
    model.setAddingExecutor([&reads]() -> burn::BurnExecutor& { return reads; });
    placedOnMain_ = 0;
    (void)model.setRecipe(mp3RecipeFor(c.kbpsAtDrop, 0));
    ASSERT_TRUE(model.dropMimeData(urlDrop({src_ / "song.wav"}).get(), Qt::CopyAction, -1, 0,
                                   model.index(0, 0)));
    FS_Node* song = nodeAtPath(model.treeData(), "song.mp3");
    ASSERT_NE(song, nullptr);
    const auto encoded = [&] { return model.encodeQueue().find(song)->encoded; };
    const std::uint64_t atDrop = dataActualSizeNode(song);
    if (c.kbpsAtDrop == 320) {
      EXPECT_GT(atDrop, tenth * 2) << "the case the tenth falls short";
    }
    EXPECT_EQ(placedFor_.at(encoded()), std::max(atDrop, tenth));
    const std::string firstPlace = encoded();
    (void)model.setRecipe(mp3RecipeFor(c.kbpsAfter, 0));
    const std::uint64_t after = dataActualSizeNode(song);
    EXPECT_EQ(placedFor_.at(encoded()), std::max({after, atDrop, tenth}));
    EXPECT_EQ(encoded() == firstPlace, c.keepsPlaceAfter);
    EXPECT_EQ(placedOnMain_, 0) << "places are made where the add is read or the source measured";
    // Every place but the one in use is given up.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(temp_))
      files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
  }
}

// The sizes a measure or a new recipe gives the files, and their places, change the tree
// outside the outline's own announcements: each goes through the gate a worker reading the
// tree waits at, and outdates a read's ticket taken before it.
TEST_F(Mp3LayoutModelTest, SizesSetByAMeasureOrARecipeAreEditsOfTheTree) {
  burn::TreeEditGate& gate = *model_.editGate();
  measures_.hold();
  ASSERT_TRUE(drop({src_ / "song.wav"}));
  FS_Node* song = at("song.mp3");
  ASSERT_NE(song, nullptr);
  const std::uint64_t estimated = dataActualSizeNode(song);
  std::optional<burn::TreeEditGate::Ticket> ticket = gate.ticket();
  ASSERT_TRUE(ticket);
  measures_.step();
  ASSERT_NE(dataActualSizeNode(song), estimated) << "the measure sized the file";
  EXPECT_FALSE(gate.unchangedSince(*ticket)) << "a measure's size";
  measures_.release();

  ticket = gate.ticket();
  ASSERT_TRUE(ticket);
  const std::uint64_t measured = dataActualSizeNode(song);
  ASSERT_TRUE(model_.setRecipe(mp3RecipeFor(320, 0)));
  ASSERT_NE(dataActualSizeNode(song), measured);
  EXPECT_FALSE(gate.unchangedSince(*ticket)) << "a recipe's size";
  EXPECT_TRUE(gate.ticket()) << "no edit is left open";
}

TEST_F(Mp3LayoutModelTest, RemovingAFileErasesItsPlaylistAndQueueEntriesAndFreesItOnce) {
  ASSERT_TRUE(drop({src_ / "A", src_ / "song.wav", src_ / "y.mp3"}));
  ASSERT_EQ(model_.playlistNodes().size(), 3u);
  FS_Node* song = at("song.mp3");
  const std::string encoded = model_.encodeQueue().find(song)->encoded;
  ASSERT_TRUE(fs::exists(encoded));
  ASSERT_EQ(model_.encodeQueue().measuredCount(), 1u);
  EXPECT_EQ(model_.removeNode(song), kNoErr);
  EXPECT_EQ(model_.playlistNodes().size(), 2u);
  EXPECT_TRUE(model_.encodeQueue().empty());
  EXPECT_EQ(model_.encodeQueue().measuredCount(), 0u) << "the measure went with its file";
  EXPECT_FALSE(fs::exists(encoded)) << "its reserved file goes with it";
  // A whole folder: its file leaves the playlist too.
  EXPECT_EQ(model_.removeNode(at("A")), kNoErr);
  ASSERT_EQ(model_.playlistNodes().size(), 1u);
  EXPECT_EQ(model_.playlistNodes()[0], at("y.mp3"));
  // The disc itself: nothing is left to refer to.
  EXPECT_EQ(model_.removeNode(GetRootTreeNode(model_.treeData())), kNoErr);
  EXPECT_EQ(model_.playlistModel()->rowCount(), 0);
}

// A layout a readying let go of still holds reads its encoded files: the window's cleaning
// leaves them to the last hold, which removes them as it goes.
TEST_F(Mp3LayoutModelTest, EncodedFilesOfAHeldLayoutGoOnlyWithItsLastHold) {
  ASSERT_TRUE(drop({src_ / "song.wav"}));
  const std::string encoded = model_.encodeQueue().find(at("song.mp3"))->encoded;
  ASSERT_TRUE(fs::exists(encoded));
  {
    const burn::LayoutHold hold({model_.treeData()});
    model_.cleanEncodedFiles();
    EXPECT_TRUE(model_.encodeQueue().empty());
    EXPECT_TRUE(fs::exists(encoded)) << "removed under the readying that holds it";
  }
  EXPECT_FALSE(fs::exists(encoded)) << "left behind once nothing holds it";
}

// The model's end leaves its encoded files and its playlist file to its measuring worker,
// never removing them on the main thread: they go once that worker runs. One that cannot be
// removed (a folder stands at its name) is written to the program's log with the system's
// reason, never dropped in silence.
TEST_F(Mp3LayoutModelTest, AModelsEndRemovesItsFilesOnAWorker) {
  for (const bool encodedStays : {false, true}) {
    SCOPED_TRACE(encodedStays ? "the encoded file cannot be removed" : "every file is removed");
    InlineExecutor measures;
    std::string encoded, playlist;
    {
      Mp3LayoutCtlr other;
      useTemporaryFolder(other);
      other.setMeasureExecutor([&]() -> burn::BurnExecutor& { return measures; });
      ASSERT_TRUE(other.dropMimeData(urlDrop({src_ / "song.wav"}).get(), Qt::CopyAction, -1, 0,
                                     other.index(0, 0)));
      FS_Node* song = nodeAtPath(other.treeData(), "song.mp3");
      ASSERT_NE(song, nullptr);
      encoded = other.encodeQueue().find(song)->encoded;
      other.createAutoRunMP3CDNodes([](const QString&) {});
      FS_Node* list = nodeAtPath(other.treeData(), "playlist.m3u");
      ASSERT_NE(list, nullptr);
      playlist = pathOf(list);
      if (encodedStays) {
        fs::remove(encoded);
        fs::create_directories(fs::path(encoded) / "inside");
      }
      measures.hold();
    }
    for (const std::string& file : {encoded, playlist}) {
      EXPECT_TRUE(fs::exists(file)) << file << " removed on the main thread";
    }
    const LoggedWarnings warnings;
    measures.release();
    EXPECT_FALSE(fs::exists(playlist)) << "left behind by the model";
    EXPECT_EQ(fs::exists(encoded), encodedStays) << "left behind by the model";
    std::vector<std::string> logged = warnings.lines();
    std::erase_if(
        logged, [](const std::string& line) { return !line.starts_with("quillion.tempfiles: "); });
    if (encodedStays) {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(logged[0].find(encoded), std::string::npos) << logged[0];
      EXPECT_NE(logged[0].find(std::strerror(EISDIR)), std::string::npos) << logged[0];
    } else {
      EXPECT_EQ(logged, std::vector<std::string>{});
    }
  }
}

// Files a worker made for the model whose edit has not landed when the model goes go with the
// model, on the worker that removes its other files: an autorun playlist file made before the
// model's end or after it, and an AIFF file made of another file, with its MP3's place, whose
// edit waits for a count reading the tree.
TEST_F(Mp3LayoutModelTest, FilesMadeForEditsThatNeverLandGoWithTheModel) {
  const auto filesIn = [](const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
  };
  ASSERT_EQ(filesIn(temp_), std::vector<std::string>{});
  for (const bool madeBeforeTheEnd : {true, false}) {
    SCOPED_TRACE(madeBeforeTheEnd ? "the playlist file made before the model's end"
                                  : "the playlist file made after the model's end");
    InlineExecutor measures;  // the window's: outlives the model
    {
      Mp3LayoutCtlr other;
      useTemporaryFolder(other);
      other.setMeasureExecutor([&]() -> burn::BurnExecutor& { return measures; });
      measures.hold();
      other.createAutoRunMP3CDNodes([](const QString&) { ADD_FAILURE() << "told of no model"; });
      if (madeBeforeTheEnd) {
        measures.stepWork();
        EXPECT_EQ(filesIn(temp_).size(), 1u) << "the playlist file was made";
      }
    }
    measures.release();
    EXPECT_EQ(filesIn(temp_), std::vector<std::string>{}) << "left in the temporary folders";
  }
  InlineExecutor measures;
  {
    std::optional<Mp3LayoutCtlr> other(std::in_place);
    useTemporaryFolder(*other);
    other->setMeasureExecutor([&]() -> burn::BurnExecutor& { return measures; });
    // Kept past the model, so that the count reading the tree lets go of it after the model.
    const std::shared_ptr<burn::TreeEditGate> gate = other->editGate();
    other->convertAACToAIFF(QString::fromStdString((src_ / "tune.flac").string()), nullptr);
    ParkedReader reader(*gate, {});
    ASSERT_TRUE(reader.holding());
    ASSERT_TRUE(waitFor([&] { return gate->editsWait(); }, std::chrono::seconds(30)));
    EXPECT_EQ(filesIn(temp_).size(), 2u) << "the AIFF file and its MP3's place were made";
    other.reset();
    EXPECT_TRUE(reader.letGo());
  }
  EXPECT_EQ(filesIn(temp_), std::vector<std::string>{}) << "left in the temporary folders";
}

TEST_F(Mp3LayoutModelTest, TheFilterKeepsOnlyMp3FilesAndFolders) {
  ASSERT_TRUE(drop({src_ / "song.wav", src_ / "y.mp3"}));
  model_.setMp3FilterOn(true);
  EXPECT_EQ(at("song.mp3"), nullptr) << "a queued file is no MP3 file";
  EXPECT_NE(at("y.mp3"), nullptr);
  EXPECT_TRUE(model_.encodeQueue().empty());
  ASSERT_TRUE(drop({src_ / "A", src_ / "tune.flac"}));
  EXPECT_NE(at("A/x.mp3"), nullptr);
  EXPECT_EQ(at("tune.mp3"), nullptr);
  EXPECT_EQ(model_.playlistNodes().size(), 2u);
}

TEST_F(Mp3LayoutModelTest, NodesFromAnotherOutlineAreCopiedWhenTheFilterTakesTheirPaths) {
  Mp3LayoutCtlr other;
  useTemporaryFolder(other);
  ASSERT_TRUE(other.dropMimeData(urlDrop({src_ / "A", src_ / "y.mp3", src_ / "tune.flac"}).get(),
                                 Qt::CopyAction, -1, 0, other.index(0, 0)));
  const QModelIndex root = other.index(0, 0);
  ASSERT_EQ(other.rowCount(root), 3);
  QModelIndexList dragged;
  for (int row = 0; row < 3; ++row) dragged << other.index(row, 0, root);
  std::unique_ptr<QMimeData> nodes(other.mimeData(dragged));
  ASSERT_NE(nodes, nullptr);

  // tune.flac shows as tune.mp3 over there, but its path is a FLAC file's.
  model_.setMp3FilterOn(true);
  ASSERT_TRUE(model_.dropMimeData(nodes.get(), Qt::CopyAction, -1, 0, model_.index(0, 0)));
  EXPECT_NE(at("A/x.mp3"), nullptr);
  EXPECT_NE(at("y.mp3"), nullptr);
  EXPECT_EQ(at("tune.mp3"), nullptr);
  EXPECT_EQ(at("tune.flac"), nullptr);
  EXPECT_TRUE(model_.encodeQueue().empty());
}

// Files copied from another MP3 outline are looked at, and their temporary files made, where
// an add is read: the copies land once that worker has ended, queued in the places it made.
TEST_F(Mp3LayoutModelTest, NodesCopiedFromAnotherOutlineArePlacedOnTheAddingWorker) {
  Mp3LayoutCtlr other;
  useTemporaryFolder(other);
  ASSERT_TRUE(other.dropMimeData(urlDrop({src_ / "A", src_ / "song.wav"}).get(), Qt::CopyAction, -1,
                                 0, other.index(0, 0)));
  const QModelIndex root = other.index(0, 0);
  ASSERT_EQ(other.rowCount(root), 2);
  std::unique_ptr<QMimeData> nodes(
      other.mimeData({other.index(0, 0, root), other.index(1, 0, root)}));
  ASSERT_NE(nodes, nullptr);
  InlineExecutor reads;
  model_.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
  reads.hold();
  placedOnMain_ = 0;
  ASSERT_TRUE(model_.dropMimeData(nodes.get(), Qt::CopyAction, -1, 0, model_.index(0, 0)));
  EXPECT_TRUE(model_.isAdding());
  EXPECT_EQ(at("song.mp3"), nullptr) << "nothing lands before the copy has ended";
  reads.release();
  EXPECT_FALSE(model_.isAdding());
  EXPECT_NE(at("A/x.mp3"), nullptr);
  ASSERT_NE(at("song.mp3"), nullptr);
  EXPECT_TRUE(model_.encodeQueue().contains(at("song.mp3")));
  EXPECT_EQ(placedOnMain_, 0) << "no temporary file asked for on the main thread";
  EXPECT_EQ(model_.playlistNodes().size(), 2u);
}

TEST_F(Mp3LayoutModelTest, AClashingNameIsRefusedNotRenamed) {
  ASSERT_TRUE(drop({src_ / "y.mp3"}));
  fs::create_directories(src_ / "other");
  writeFile(src_ / "other" / "y.wav", std::string(100, 'z'));
  ASSERT_TRUE(drop({src_ / "other" / "y.wav", src_ / "notes.txt"}));
  EXPECT_EQ(GetNumberOfChildren(GetRootTreeNode(model_.treeData())), 2u)
      << "y.wav would be y.mp3, which is taken";
  EXPECT_EQ(pathOf(at("y.mp3")), (src_ / "y.mp3").string());
  EXPECT_TRUE(model_.encodeQueue().contains(at("notes.mp3"))) << "the filter is All";
  EXPECT_EQ(model_.encodeQueue().entries().size(), 1u);
  EXPECT_EQ(model_.playlistNodes().size(), 2u);
}

TEST_F(Mp3LayoutModelTest, NoTemporarySpaceStopsTheDropAndSaysSo) {
  int noSpace = 0;
  QObject owner;
  NotificationCenter::instance().observe(&owner, QString::fromLatin1(VUK_NoFreeSpaceNotification),
                                         NotificationCenter::AnySender,
                                         [&](const Notification&) { ++noSpace; });
  noSpace_ = true;
  ASSERT_TRUE(drop({src_ / "y.mp3", src_ / "song.wav", src_ / "tune.flac"}));
  EXPECT_EQ(noSpace, 1);
  EXPECT_NE(at("y.mp3"), nullptr);
  EXPECT_EQ(at("song.mp3"), nullptr);
  EXPECT_EQ(at("tune.mp3"), nullptr) << "the drop stops at the first file without room";
  EXPECT_EQ(model_.playlistNodes().size(), 1u);
}

// Files that find no room for their encoded files leave the layout, and are freed on the
// process's reaper, never on the main thread: an opened layout's (placed on a worker, all of
// them at once) and a dropped one's (placed where it was read).
TEST_F(Mp3LayoutModelTest, FilesRefusedAPlaceAreFreedOffTheMainThread) {
  struct Case {
    const char* what;
    std::function<void()> setUp;  // before the reaper is held
    std::function<void()> refuse;
  };
  const Case cases[] = {
      {"an opened layout's",
       [&] {
         FS_Tree* opened = initTree(initNode(nullptr, "Opened", nullptr, false));
         for (const auto& [path, title] : {std::pair{src_ / "song.wav", "song.mp3"},
                                           std::pair{src_ / "tune.flac", "tune.mp3"},
                                           std::pair{src_ / "y.mp3", "y.mp3"}})
           ASSERT_EQ(AddTreeNode(opened, initNode(path.c_str(), title, nullptr, false),
                                 GetRootTreeNode(opened)),
                     kNoErr);
         measures_.hold();
         model_.setTreeData(opened);
       },
       [&] { measures_.release(); }},
      {"a dropped one's", {}, [&] { ASSERT_TRUE(drop({src_ / "y.mp3", src_ / "song.wav"})); }},
  };
  Reaper& reaper = processReaper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    noSpace_ = true;
    if (c.setUp) {
      ASSERT_NO_FATAL_FAILURE(c.setUp());
    }
    reaper.hold();
    const std::size_t before = reaper.pending();
    ASSERT_NO_FATAL_FAILURE(c.refuse());
    EXPECT_EQ(reaper.pending(), before + 1) << "freed on the main thread";
    reaper.finish();
    EXPECT_EQ(at("song.mp3"), nullptr);
    EXPECT_EQ(at("tune.mp3"), nullptr);
    EXPECT_EQ(model_.playlistNodes(), std::vector<FS_Node*>{at("y.mp3")});
    EXPECT_EQ(NumNodes(model_.treeData()), 1u);
    // The next case starts from an empty layout.
    EXPECT_EQ(model_.removeNode(GetRootTreeNode(model_.treeData())), kNoErr);
  }
}

TEST_F(Mp3LayoutModelTest, PlaylistFileBytesFollowThePlaylist) {
  fs::create_directories(src_ / "B");
  writeFile(src_ / "B" / "\xc3\xa9t\xc3\xa9.mp3", "u");
  // Added together, the files come in the order the outline shows them.
  ASSERT_TRUE(drop({src_ / "A", src_ / "y.mp3", src_ / "B"}));
  EXPECT_EQ(model_.generateMP3Playlist(),
            QByteArray("A\\x.mp3\r\nB\\\xc3\xa9t\xc3\xa9.mp3\r\ny.mp3\r\n"));
  // Rows dragged in the table: the last two above the first.
  EXPECT_EQ(model_.movePlaylistRows({1, 2}, 0), (std::vector<int>{0, 1}));
  EXPECT_EQ(model_.generateMP3Playlist(),
            QByteArray("B\\\xc3\xa9t\xc3\xa9.mp3\r\ny.mp3\r\nA\\x.mp3\r\n"));
  // Through the table's own drag and drop: row 0 to the end.
  std::unique_ptr<QMimeData> rows(
      model_.playlistModel()->mimeData({model_.playlistModel()->index(0, 0)}));
  ASSERT_TRUE(model_.playlistModel()->canDropMimeData(rows.get(), Qt::MoveAction, -1, 0, {}));
  ASSERT_TRUE(model_.playlistModel()->dropMimeData(rows.get(), Qt::MoveAction, -1, 0, {}));
  EXPECT_EQ(model_.generateMP3Playlist(),
            QByteArray("y.mp3\r\nA\\x.mp3\r\nB\\\xc3\xa9t\xc3\xa9.mp3\r\n"));
  // A playlist file from elsewhere orders what it names; the rest follows.
  EXPECT_EQ(model_.loadPlaylistFile("#EXTM3U\nY.MP3\n../A/x.mp3\nnothing.mp3\r\na/x.mp3\r\n"), 2);
  EXPECT_EQ(model_.generateMP3Playlist(),
            QByteArray("y.mp3\r\nA\\x.mp3\r\nB\\\xc3\xa9t\xc3\xa9.mp3\r\n"));
}

// A folder read from disk comes in the order the file system lists it; the playlist takes its
// files in the order the outline shows them, after what it held already.

}  // namespace
}  // namespace quillion::test
