// SPDX-License-Identifier: GPL-2.0-or-later
// The copy source's track table over descriptions the test writes: a session's number on its
// first row only, the mode words, and lengths as minutes, seconds and frames for audio.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QUrl>
#include <cstring>
#include <vector>

#include "documents/cd_copy_track_table.h"
#include "framework/messages.h"

namespace quillion::test {

namespace copy_track_table_test {

// A description of `tracks`, laid out as the engine hands one out.
std::vector<std::uint8_t> describe(const std::vector<GDT_OneTrack>& tracks) {
  // The buffer holds the header and then each track record right after it, in the layout
  // `setDiscInfo` reads through a `GDT_DiscInfo` pointer.
  std::vector<std::uint8_t> bytes(sizeof(GDT_DiscInfo) + tracks.size() * sizeof(GDT_OneTrack));
  GDT_DiscInfo info{};
  info.trackCount = static_cast<std::uint16_t>(tracks.size());
  // The session count is taken from the last track's session, so tracks must be given in session
  // order; with no tracks it is 0.
  info.sessions = tracks.empty() ? 0 : tracks.back().session;
  std::memcpy(bytes.data(), &info, sizeof info);
  if (!tracks.empty())
    std::memcpy(bytes.data() + sizeof info, tracks.data(), tracks.size() * sizeof(GDT_OneTrack));
  return bytes;
}

TEST(CopyTrackTable, ShowsEachTrackAsTheSourceDescribesIt) {
  CDCopyTrackTable table;
  // With Fatal reporting, any inconsistency the tester finds in the model's rows, columns or
  // signals stops the test at once.
  QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Two audio tracks and a data track in the first session, a data track in the second.
  const std::vector<GDT_OneTrack> tracks{
      {1, 1, kGDT_ModeAudio, 0, 0, 75 * 125 + 7},
      {1, 2, kGDT_ModeAudio, 0, 0, 74},
      {1, 3, kGDT_ModeData2, 0, 0, 3000},
      {2, 4, 13, 0, 0, 12'345},
      {2, 5, kGDT_ModeUnknown, 0, 0, 1},
      {2, 6, 3, 0, 0, 2},
  };
  const std::vector<std::uint8_t> bytes = describe(tracks);
  table.setDiscInfo(reinterpret_cast<const GDT_DiscInfo*>(bytes.data()));
  ASSERT_EQ(table.rowCount(), 6);
  ASSERT_EQ(table.columnCount(), 4);
  const auto cell = [&table](int row, int column) {
    return table.index(row, column).data().toString();
  };
  // A session's number shows only on its first row, so rows 2, 3, 5 and 6 stay blank.
  const QStringList sessions{"1", "", "", "2", "", ""};
  // Audio lengths are frames at 75 a second: 75 * 125 + 7 = 9382 frames is 125 s and 7 frames, so
  // "02:05:07"; 74 frames is "00:00:74". Data lengths stay as plain block counts.
  const QStringList lengths{"02:05:07", "00:00:74", "3000", "12345", "1", "2"};
  const QString audio = Msg::gui(QStringLiteral("Track Mode CDDA"));
  const QString data = Msg::gui(QStringLiteral("Track Data"));
  const QString unknown = Msg::gui(QStringLiteral("Track Unknown"));
  // Mode 13 is expected to read as data and mode 3 to show no word at all.
  const QStringList modes{audio, audio, data, data, unknown, ""};
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(cell(row, CDCopyTrackTable::kSession), sessions[row]) << row;
    EXPECT_EQ(cell(row, CDCopyTrackTable::kTrack), QString::number(row + 1)) << row;
    EXPECT_EQ(cell(row, CDCopyTrackTable::kMode), modes[row]) << row;
    EXPECT_EQ(cell(row, CDCopyTrackTable::kLength), lengths[row]) << row;
  }
  // A null description empties the table.
  table.setDiscInfo(nullptr);
  EXPECT_EQ(table.rowCount(), 0);
}

TEST(CopyTrackTable, DropsAreFilesCopiedFromOutsideAndTheWindowDecides) {
  CDCopyTrackTable table;
  QStringList asked;
  int taken = 0;
  // The handler gets every dropped path and whether the drop is being made; its answer decides the
  // drop, judged here by the first path only.
  table.setDropHandler([&](const QStringList& paths, bool accept) {
    asked = paths;
    if (accept) ++taken;
    return paths.first().endsWith(QLatin1String(".iso"));
  });
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.iso")),
                 QUrl::fromLocalFile(QStringLiteral("/tmp/b.txt"))});
  EXPECT_EQ(table.supportedDropActions(), Qt::CopyAction);
  EXPECT_FALSE(table.canDropMimeData(&files, Qt::MoveAction, -1, -1, {}))
      << "a file from outside is never moved";
  EXPECT_TRUE(table.canDropMimeData(&files, Qt::CopyAction, -1, -1, {}));
  // Asking whether a drop is possible never takes it.
  EXPECT_EQ(taken, 0);
  EXPECT_TRUE(table.dropMimeData(&files, Qt::CopyAction, -1, -1, {}));
  EXPECT_EQ(taken, 1);
  // The non-ISO file is passed along too: filtering is the window's business.
  EXPECT_EQ(asked, (QStringList{"/tmp/a.iso", "/tmp/b.txt"}));
  QMimeData remote;
  remote.setUrls({QUrl(QStringLiteral("https://example.org/c.iso"))});
  // Only local files count; a remote URL is refused.
  EXPECT_FALSE(table.canDropMimeData(&remote, Qt::CopyAction, -1, -1, {}));
  QMimeData text;
  text.setText(QStringLiteral("/tmp/a.iso"));
  EXPECT_FALSE(table.dropMimeData(&text, Qt::CopyAction, -1, -1, {}));
  EXPECT_EQ(taken, 1);
}

}  // namespace copy_track_table_test

}  // namespace quillion::test
