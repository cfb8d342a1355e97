// SPDX-License-Identifier: GPL-2.0-or-later
// The audio track table's model under QAbstractItemModelTester: files and folders dropped at
// a row, the 99-track limit, unreadable files, the first track's pause, pauses edited, tracks
// moved inside the table and copied from another, removals, totals and CD-Text. The sound
// files are made by sox.
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QIcon>
#include <QMimeData>
#include <QSize>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "layout/audio_cd_text.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/drag_payload.h"
#include "services/notification_names.h"
#include "support/gui_test_env.h"
#include "support/sound_files.h"
#include "tests/support/test_support.h"

using namespace quillion;
using namespace quillion::test;
namespace fs = std::filesystem;

namespace {

// The Length column of a track padded to four seconds.
QString paddedLength(const char* length) {
  // Builds the expected Length cell from the same message the model formats, with the track's own
  // length as the first argument and the four-second target as the second, so the tests compare
  // against the message text rather than a literal.
  return cfmt(Msg::gui(QStringLiteral("Track Padded Length")), QString::fromLatin1(length),
              QStringLiteral("0:04"));
}

// Wraps local paths as file URLs in new mime data, the form a drop from outside the table carries;
// the caller owns the returned object.
std::unique_ptr<QMimeData> urlDrop(const std::vector<fs::path>& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  data->setUrls(urls);
  return data;
}

// Each test gets a new temporary folder of sound files and a model watched by
// QAbstractItemModelTester, and posted_ records, in order, the names of four notifications the
// model posts.
class AudioLayoutModelTest : public GuiTest {
 protected:
  void SetUp() override {
    // makeTone needs sox, so without it every test of this fixture is skipped rather than failed.
    if (!toolAvailable("sox")) GTEST_SKIP() << "sox is missing";
    // One-second tones, short enough to be shown as padded to four seconds.
    for (const char* name : {"a", "b", "c", "d", "e"}) makeTone(file(name), 1.0);
    makeTone(dir_.path() / "long.wav", 3.5);
    // Starts like a wave file but holds no audio, so the model must reject it as unreadable rather
    // than filter it out by name.
    writeFile(dir_.path() / "broken.wav", "RIFF not really a wave file");
    writeFile(dir_.path() / "notes.txt", "text");
    // Each observation is tied to observer_ and filtered on &model_ as the sender, so
    // notifications from other models, such as `other` in the copy test, are not counted.
    for (const char* name :
         {VUK_TracksAddedNotification, VUK_LayoutChangedNotification,
          VUK_AudioTooManyTracksNotification, VUK_InvalidAudioFileDroppedNotification})
      NotificationCenter::instance().observe(
          &observer_, QString::fromLatin1(name), &model_,
          [this](const Notification& n) { posted_ << n.name; });
  }

  // A file made as "a.wav" shows in the Title column as "a", which is what titles() compares
  // against.
  fs::path file(const std::string& name) const { return dir_.path() / (name + ".wav"); }

  // Reads the Title column top to bottom, so comparing the list checks both the tracks present and
  // their order.
  QStringList titles() const {
    QStringList out;
    for (int r = 0; r < model_.rowCount(); ++r)
      out << model_.data(model_.index(r, AudioLayoutCtlr::kTitleColumn)).toString();
    return out;
  }

  // Drops as a copy at column 0 under the root; row -1 appends, and the result is dropMimeData's
  // own.
  bool drop(const std::vector<fs::path>& paths, int row) {
    const auto data = urlDrop(paths);
    return model_.dropMimeData(data.get(), Qt::CopyAction, row, 0, {});
  }

  // Counts by exact name; tests clear posted_ between phases so each count covers one step.
  int count(const char* name) const { return static_cast<int>(posted_.count(QLatin1String(name))); }

  TempDir dir_;
  AudioLayoutCtlr model_;
  // Declared after model_, so it is built after the model and destroyed before it; Fatal mode ends
  // the test at the first broken model rule.
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
  QObject observer_;
  QStringList posted_;
};

// Minutes are not folded into hours: 187 is 3*60+7, so "3:07", and 4800 stays "80:00".
TEST(AudioLayoutTimes, SecondsReadAsMinutesAndTwoDigitSeconds) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0:00"}, {9, "0:09"}, {60, "1:00"}, {187, "3:07"}, {765, "12:45"}, {4800, "80:00"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(AudioLayoutCtlr::frameToTime(seconds), QLatin1String(text)) << seconds;
}

TEST(AudioCdTextFields, LongTextsAreCutBetweenCharactersToFitTheRecord) {
  AudioCDText record{};
  // 158 ASCII bytes and a two-byte character would end one byte past the field.
  const QString text = QString(158, QLatin1Char('x')) + QStringLiteral("é") + QStringLiteral("y");
  setCdTextField(record.cdTextTitle, text);
  // Only the ASCII run survives: the two-byte character is dropped whole instead of leaving half
  // of its UTF-8 sequence, and the "y" after it goes too.
  EXPECT_EQ(std::string(record.cdTextTitle), std::string(158, 'x'));
  EXPECT_EQ(record.cdTextTitle[159], '\0');
  // A non-ASCII text stored and read back comes out unchanged.
  setCdTextField(record.cdTextPerformer, QStringLiteral("Ünïcode"));
  EXPECT_EQ(cdTextField(record.cdTextPerformer), QStringLiteral("Ünïcode"));
  EXPECT_TRUE(hasCdText(record));
  // Setting all fields from empty values clears the record, so hasCdText turns false again.
  setCdTextFields(record, {});
  EXPECT_FALSE(hasCdText(record));
}

// Records of a disc and two tracks, the way a layout holds them.
class AudioCdTextDashes : public ::testing::Test {
 protected:
  // The infos are zero-filled by calloc, so every text starts empty; tracks_ points into them and
  // is valid only while list_ holds the nodes.
  AudioCdTextDashes() {
    for (const char* name : {"one", "two"}) {
      FS_Node* node = initNode(nullptr, name, nullptr, false);
      auto* info = static_cast<AudioNodeInfo*>(std::calloc(1, sizeof(AudioNodeInfo)));
      SetUserData(node, info);
      EXPECT_EQ(AppendItem(list_, node), kNoErr);
      tracks_.push_back(&info->cdText);
    }
  }
  ~AudioCdTextDashes() override { termList(list_); }

  AudioCDText disc_{};
  FS_List* list_ = initList();
  std::vector<AudioCDText*> tracks_;
};

TEST_F(AudioCdTextDashes, WithoutAnyTextNothingIsFilled) {
  // With nothing filled anywhere there is nothing to stand in for, so no record gets a dash.
  const CdTextDashes dashes(&disc_, list_);
  EXPECT_EQ(dashes.filled(), 0u);
  EXPECT_FALSE(hasCdText(disc_));
  for (const AudioCDText* t : tracks_) EXPECT_FALSE(hasCdText(*t));
}

TEST_F(AudioCdTextDashes, OneTextFillsEveryOtherWithADashWhileTheyLive) {
  setCdTextField(tracks_[1]->cdTextComposer, QStringLiteral("Somebody"));
  {
    const CdTextDashes dashes(&disc_, list_);
    // Three records (the disc and two tracks) of five fields each, minus the one composer already
    // set: 3*5-1 = 14 dashes.
    EXPECT_EQ(dashes.filled(), 3u * 5u - 1u);
    for (const AudioCDText* r : {&disc_, tracks_[0], tracks_[1]}) {
      const CdTextFields f = cdTextFieldsOf(*r);
      EXPECT_EQ(f.title, "-");
      EXPECT_EQ(f.performer, "-");
      EXPECT_EQ(f.songWriter, "-");
      EXPECT_EQ(f.arranger, "-");
      EXPECT_EQ(f.composer, r == tracks_[1] ? "Somebody" : "-");
    }
    // A text stored meanwhile is not a dash of theirs.
    setCdTextField(disc_.cdTextTitle, QStringLiteral("Stored"));
  }
  // Once the dashes object is gone its dashes are taken back, but the title stored meanwhile and
  // the composer set before stay.
  EXPECT_EQ(cdTextFieldsOf(disc_), (CdTextFields{QStringLiteral("Stored"), {}, {}, {}, {}}));
  EXPECT_EQ(cdTextFieldsOf(*tracks_[0]), CdTextFields{});
  EXPECT_EQ(cdTextFieldsOf(*tracks_[1]),
            (CdTextFields{{}, {}, {}, QStringLiteral("Somebody"), {}}));
}

TEST_F(AudioLayoutModelTest, FilesDroppedInsideTheListLandInDropOrderAndAtTheEndAfterIt) {
  // Row -1 appends, so the first two land at rows 0 and 1.
  ASSERT_TRUE(drop({file("a"), file("b")}, -1));
  EXPECT_EQ(titles(), (QStringList{"a", "b"}));
  // Three files dropped at row 1 stand at rows 1, 2 and 3.
  ASSERT_TRUE(drop({file("c"), file("d"), file("e")}, 1));
  EXPECT_EQ(titles(), (QStringList{"a", "c", "d", "e", "b"}));
  // Below the last row they are appended in order.
  ASSERT_TRUE(drop({file("a"), file("b")}, model_.rowCount()));
  EXPECT_EQ(titles(), (QStringList{"a", "c", "d", "e", "b", "a", "b"}));
  // Seven tracks over three drops give seven of each notification, so they are posted per track,
  // not per drop.
  EXPECT_EQ(count(VUK_TracksAddedNotification), 7);
  EXPECT_EQ(count(VUK_LayoutChangedNotification), 7);
  // Track numbers, lengths and the record of each track.
  EXPECT_EQ(model_.data(model_.index(6, AudioLayoutCtlr::kTrackColumn)).toString(), "7");
  EXPECT_EQ(model_.data(model_.index(0, AudioLayoutCtlr::kLengthColumn)).toString(),
            paddedLength("0:01"));
  const AudioNodeInfo* info = AudioLayoutCtlr::infoOf(model_.nodeAtRow(0));
  ASSERT_NE(info, nullptr);
  // The one-second tone reads as 44,100 Hz, one second long, at unit gain, and not being copied.
  EXPECT_EQ(info->trackRate, 44'100u);
  EXPECT_EQ(info->lengthSeconds, 1u);
  EXPECT_FLOAT_EQ(info->gain, 1.0f);
  EXPECT_EQ(info->isCopying, 0);
}

// A track shorter than four seconds is written padded with silence to four: its row says so,
// in its length and on every cell under the pointer; four seconds and more are shown as
// they are.
TEST_F(AudioLayoutModelTest, ATrackShorterThanFourSecondsSaysItIsPaddedToFour) {
  struct Case {
    const char* name;
    double seconds;
    QString length;  // the Length column
    bool padded;
  };
  // 3.9 seconds shows as "0:03", cut rather than rounded, and exactly 4.0 is not padded: padding
  // applies only below four seconds.
  const Case cases[] = {{"one", 1.0, paddedLength("0:01"), true},
                        {"almost", 3.9, paddedLength("0:03"), true},
                        {"four", 4.0, "0:04", false},
                        {"six", 6.0, "0:06", false}};
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    files.push_back(dir_.path() / (std::string(c.name) + ".wav"));
    makeTone(files.back(), c.seconds);
  }
  ASSERT_TRUE(drop(files, -1));
  ASSERT_EQ(model_.rowCount(), static_cast<int>(std::size(cases)));
  const QString tip = cfmt(Msg::gui(QStringLiteral("Track Padded Tip")), QStringLiteral("0:04"));
  for (int row = 0; row < model_.rowCount(); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_.data(model_.index(row, AudioLayoutCtlr::kLengthColumn)).toString(), c.length);
    // The padded tip shows on every column of the row, not only on Length.
    for (int column = 0; column < AudioLayoutCtlr::kColumnCount; ++column)
      EXPECT_EQ(model_.data(model_.index(row, column), Qt::ToolTipRole).toString(),
                c.padded ? tip : QString())
          << "column " << column;
  }
  // If the message were missing and came back as its key, both sides of the tip comparison would
  // match on the key alone; this rules that out.
  EXPECT_NE(tip, QStringLiteral("Track Padded Tip")) << "the text is in the table";
}

TEST_F(AudioLayoutModelTest, TheTitleShowsItsFilesSixteenPixelIcon) {
  ASSERT_TRUE(drop({file("a"), dir_.path() / "long.wav"}, -1));
  for (int row = 0; row < model_.rowCount(); ++row) {
    const QVariant icon =
        model_.data(model_.index(row, AudioLayoutCtlr::kTitleColumn), Qt::DecorationRole);
    ASSERT_TRUE(icon.canConvert<QIcon>()) << row;
    EXPECT_FALSE(icon.value<QIcon>().isNull()) << row;
    // Exactly one size is offered, 16 by 16.
    EXPECT_EQ(icon.value<QIcon>().availableSizes(), QList<QSize>{QSize(16, 16)}) << row;
    // Only the Title column carries an icon.
    for (const int column : {AudioLayoutCtlr::kTrackColumn, AudioLayoutCtlr::kPauseColumn,
                             AudioLayoutCtlr::kLengthColumn})
      EXPECT_FALSE(model_.data(model_.index(row, column), Qt::DecorationRole).isValid());
  }
}

// The folder's subfolder is walked too, so "03 third" from "disc 2" is added; cover.txt is left
// out as not audio.
TEST_F(AudioLayoutModelTest, AFolderAddsItsAudioFilesInNameOrderAtTheEnd) {
  const fs::path folder = dir_.path() / "album";
  fs::create_directories(folder / "disc 2");
  makeTone(folder / "02 second.wav", 1.0);
  makeTone(folder / "01 first.wav", 1.0);
  makeTone(folder / "disc 2" / "03 third.wav", 1.0);
  writeFile(folder / "cover.txt", "not audio");
  ASSERT_TRUE(drop({file("a"), file("b")}, -1));
  // Dropped at row 0, yet the folder's tracks land after a and b: a folder always adds at the end.
  ASSERT_TRUE(drop({folder}, 0));
  EXPECT_EQ(titles(), (QStringList{"a", "b", "01 first", "02 second", "03 third"}));
  EXPECT_TRUE(model_.lastInvalidFiles().isEmpty()) << "the text file is filtered, not invalid";
}

TEST_F(AudioLayoutModelTest, UnreadableFilesAreReportedAndNotAdded) {
  // The broken file in the middle is skipped and the two around it keep their order.
  ASSERT_TRUE(drop({file("a"), dir_.path() / "broken.wav", file("b")}, -1));
  EXPECT_EQ(titles(), (QStringList{"a", "b"}));
  ASSERT_EQ(model_.lastInvalidFiles().size(), 1);
  EXPECT_TRUE(model_.lastInvalidFiles().front().endsWith(QLatin1String("broken.wav")));
  // One notification for the drop, however the invalid files are counted.
  EXPECT_EQ(count(VUK_InvalidAudioFileDroppedNotification), 1);
  // A drop of nothing the filter admits is refused before anything happens.
  const auto text = urlDrop({dir_.path() / "notes.txt"});
  EXPECT_FALSE(model_.canDropMimeData(text.get(), Qt::CopyAction, -1, 0, {}));
}

TEST_F(AudioLayoutModelTest, NoMoreThanNinetyNineTracks) {
  // The same file may be added many times; each copy is a track of its own.
  std::vector<fs::path> many(98, file("a"));
  ASSERT_TRUE(drop(many, -1));
  ASSERT_EQ(model_.rowCount(), 98);
  posted_.clear();
  // The 99th goes in, the 100th stops the add.
  EXPECT_FALSE(drop({file("b"), file("c")}, -1));
  EXPECT_EQ(model_.rowCount(), 99);
  EXPECT_EQ(titles().back(), "b");
  EXPECT_EQ(count(VUK_AudioTooManyTracksNotification), 1);
  // A table that shows 99 rows takes nothing more.
  posted_.clear();
  // A full table refuses even a single file at row 0, and posts the notice again.
  EXPECT_FALSE(drop({file("d")}, 0));
  EXPECT_EQ(model_.rowCount(), 99);
  EXPECT_EQ(count(VUK_AudioTooManyTracksNotification), 1);
}

TEST_F(AudioLayoutModelTest, TheFirstTrackAlwaysWaitsTwoSecondsAndOthersTakeTheirPause) {
  ASSERT_TRUE(drop({file("a"), file("b"), file("c")}, -1));
  const QModelIndex first = model_.index(0, AudioLayoutCtlr::kPauseColumn);
  const QModelIndex second = model_.index(1, AudioLayoutCtlr::kPauseColumn);
  // The first row's pause reads 2 and is neither editable nor enabled, so setData on it is
  // refused.
  EXPECT_EQ(model_.data(first).toInt(), 2);
  EXPECT_FALSE(model_.flags(first) & Qt::ItemIsEditable);
  EXPECT_FALSE(model_.flags(first) & Qt::ItemIsEnabled);
  EXPECT_FALSE(model_.setData(first, 5));
  EXPECT_TRUE(model_.flags(second) & Qt::ItemIsEditable);
  EXPECT_EQ(model_.data(second).toInt(), 2) << "a new track waits two seconds";
  posted_.clear();
  // An accepted pause is written to the node and posts one layout change.
  EXPECT_TRUE(model_.setData(second, 7));
  EXPECT_EQ(GetPauseLength(model_.nodeAtRow(1)), 7);
  EXPECT_EQ(count(VUK_LayoutChangedNotification), 1);
  // Out of the pop-up's range, or no value at all: refused.
  EXPECT_FALSE(model_.setData(second, 11));
  EXPECT_FALSE(model_.setData(second, -1));
  EXPECT_FALSE(model_.setData(second, QVariant()));
  EXPECT_EQ(GetPauseLength(model_.nodeAtRow(1)), 7);
  // Totals from the list: each length and the pause before it; on the disc the 1-second
  // tracks take the four seconds they are padded to.
  EXPECT_EQ(model_.totalSeconds(), 3 * 1 + 2 + 7 + 2);
  EXPECT_EQ(model_.discSeconds(), 3 * 4 + 2 + 7 + 2);
  // The track moved to the front takes the disc's two seconds.
  ASSERT_TRUE(model_.moveTracks({1}, 0));
  EXPECT_EQ(titles(), (QStringList{"b", "a", "c"}));
  EXPECT_EQ(GetPauseLength(model_.nodeAtRow(0)), 2);
}

TEST_F(AudioLayoutModelTest, TracksDraggedInsideTheTableMoveAndFromAnotherTableAreCopied) {
  ASSERT_TRUE(drop({file("a"), file("b"), file("c"), file("d"), file("e")}, -1));
  // Rows 0 and 3 dragged before row 2, in the order they were selected.
  std::unique_ptr<QMimeData> drag(
      model_.mimeData({model_.index(3, 0), model_.index(0, 1), model_.index(3, 2)}));
  ASSERT_NE(drag, nullptr);
  ASSERT_TRUE(model_.canDropMimeData(drag.get(), Qt::MoveAction, 2, 0, {}));
  ASSERT_TRUE(model_.dropMimeData(drag.get(), Qt::MoveAction, 2, 0, {}));
  EXPECT_EQ(titles(), (QStringList{"b", "d", "a", "c", "e"}));

  // A second model with its own tester stands for another window's table.
  AudioLayoutCtlr other;
  QAbstractItemModelTester otherTester(&other,
                                       QAbstractItemModelTester::FailureReportingMode::Fatal);
  model_.setTrackCdText(1, {QStringLiteral("Song D"), QStringLiteral("Band"), {}, {}, {}});
  // Rows 1 and 4 are d, now titled "Song D", and e; a copy drop into the other model leaves the
  // source untouched.
  std::unique_ptr<QMimeData> copy(model_.mimeData({model_.index(1, 0), model_.index(4, 0)}));
  ASSERT_TRUE(other.dropMimeData(copy.get(), Qt::CopyAction, -1, 0, {}));
  EXPECT_EQ(other.rowCount(), 2);
  EXPECT_EQ(model_.rowCount(), 5) << "the source keeps its tracks";
  EXPECT_EQ(other.data(other.index(0, AudioLayoutCtlr::kTitleColumn)).toString(), "Song D");
  EXPECT_EQ(other.trackCdText(0).performer, QStringLiteral("Band"));
  EXPECT_NE(other.nodeAtRow(0), model_.nodeAtRow(1)) << "a copy has nodes of its own";

  // A drag whose track went away is refused whole.
  std::unique_ptr<QMimeData> stale(model_.mimeData({model_.index(0, 0)}));
  ASSERT_EQ(model_.removeTracks({0}), 1u);
  EXPECT_FALSE(model_.canDropMimeData(stale.get(), Qt::MoveAction, 0, 0, {}));
  EXPECT_FALSE(other.dropMimeData(stale.get(), Qt::CopyAction, 0, 0, {}));
}

TEST_F(AudioLayoutModelTest, RemovingTracksAlwaysMarksTheLayoutChanged) {
  ASSERT_TRUE(drop({file("a"), file("long"), file("c")}, -1));
  // Worked: tracks of 1, 3 and 1 seconds (the 3.5-second file counts 3) make 5, plus three
  // 2-second pauses, 11.
  EXPECT_EQ(model_.totalSeconds(), 1 + 3 + 1 + 3 * 2);
  posted_.clear();
  // Rows may be given in any order; both go in one removal, returning the count and posting one
  // layout change.
  EXPECT_EQ(model_.removeTracks({2, 0}), 2u);
  EXPECT_EQ(titles(), (QStringList{"long"}));
  // The remaining track is now first, so its pause reads the first track's 2.
  EXPECT_EQ(model_.data(model_.index(0, AudioLayoutCtlr::kPauseColumn)).toInt(), 2);
  EXPECT_EQ(count(VUK_LayoutChangedNotification), 1);
  // The only track too.
  posted_.clear();
  EXPECT_EQ(model_.removeTracks({0}), 1u);
  EXPECT_EQ(model_.rowCount(), 0);
  EXPECT_EQ(count(VUK_LayoutChangedNotification), 1);
  EXPECT_EQ(model_.totalSeconds(), 0);
  // A null node is refused with kErrBadArgument, not ignored.
  EXPECT_EQ(model_.removeNode(nullptr), kErrBadArgument);
}

TEST_F(AudioLayoutModelTest, CdTextNamesTheTrackAndTravelsThroughTheLayoutFileEntry) {
  ASSERT_TRUE(drop({file("a"), file("b")}, -1));
  EXPECT_FALSE(model_.hasCDText());
  // A title with a point in it: the table shows it whole.
  model_.setTrackCdText(0, {QStringLiteral("Op. 27 No. 2"), {}, {}, {}, {}});
  // The node's title gains a trailing point, while the table, which shows "a" for "a.wav", shows
  // the text whole.
  EXPECT_EQ(std::string(GetTitleNode(model_.nodeAtRow(0))), "Op. 27 No. 2.");
  EXPECT_EQ(titles().front(), "Op. 27 No. 2");
  // An empty title leaves the node's title as it was.
  model_.setTrackCdText(1, {{}, QStringLiteral("Player"), {}, {}, {}});
  // With an empty title the node keeps its file name, extension included.
  EXPECT_EQ(std::string(GetTitleNode(model_.nodeAtRow(1))), "b.wav");
  model_.setDiscCdText({QStringLiteral("Album"), QStringLiteral("Artist"), {}, {}, {}});
  EXPECT_TRUE(model_.hasCDText());

  // The snapshot is applied by position to a layout of other files, so track 0 of loaded takes
  // track 0's texts.
  const LayoutCdText saved = model_.cdTextForLayout();
  AudioLayoutCtlr loaded;
  ASSERT_TRUE(loaded.addPaths({QString::fromStdString(file("c").string()),
                               QString::fromStdString(file("d").string())},
                              -1));
  loaded.setCdText(saved);
  EXPECT_EQ(loaded.trackCdText(0).title, QStringLiteral("Op. 27 No. 2"));
  EXPECT_EQ(loaded.trackCdText(1).performer, QStringLiteral("Player"));
  // An empty title comes back as an empty string, not a null one.
  EXPECT_EQ(loaded.trackCdText(1).title, QString(""));
  EXPECT_EQ(cdTextFieldsOf(loaded.discCdText()).performer, QStringLiteral("Artist"));
}

// The five entries cover an existing file with an artist, a missing path, an entry with only a
// colon-separated location and no path, a file of bytes that are not audio, and a second existing
// file.
TEST_F(AudioLayoutModelTest, APlaylistAddsItsExistingFilesWithTheirNamesAndArtists) {
  const QString missing = QString::fromStdString((dir_.path() / "missing.wav").string());
  const QString noise = QString::fromStdString((dir_.path() / "noise.wav").string());
  writeFile(dir_.path() / "noise.wav", std::string(3000, 'n'));
  Playlist playlist{
      {QStringLiteral("Morning"), QString::fromStdString(file("a").string()), QStringLiteral("X"), {}},
      {QStringLiteral("Gone"), missing, {}, {}},
      {QStringLiteral("Away"), {}, {}, QStringLiteral("Backup:Music:away.mp3")},
      {QStringLiteral("Noise"), noise, {}, {}},
      {QStringLiteral("Evening"), QString::fromStdString(file("b").string()), {}, {}}};
  const PlaylistOutcome outcome = model_.setPlayList(playlist);
  // Titles come from the playlist's names, not the file names, and only the two readable files are
  // added.
  EXPECT_EQ(titles(), (QStringList{"Morning", "Evening"}));
  // What was left out, and why: each named for the window's sheet.
  EXPECT_EQ(outcome.added, 2);
  // The three left out are sorted by cause: missing, with no place on disk, or unreadable.
  EXPECT_EQ(outcome.leftOut(), 3);
  EXPECT_EQ(outcome.missing, QStringList{missing});
  EXPECT_EQ(outcome.noPlace, QStringList{"Backup:Music:away.mp3"});
  EXPECT_EQ(outcome.unreadable, QStringList{noise});
  EXPECT_EQ(model_.trackCdText(0).title, QStringLiteral("Morning"));
  EXPECT_EQ(model_.trackCdText(0).performer, QStringLiteral("X"));
}

}  // namespace
