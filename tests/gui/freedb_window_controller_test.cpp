// SPDX-License-Identifier: GPL-2.0-or-later
// The CDDB client against a fake freedb server on 127.0.0.1 that replays what a server says:
// an exact match with its record, an inexact match and the read of the candidate chosen, no
// match, refused greetings and handshakes, a server that drops the line mid-reply, one that
// never answers (its time-out runs on a virtual clock), a server that is not there and one
// whose matches name no record to read; every failure with the message naming the server and
// its cause. Replies are read in the encoding of the protocol level agreed on. The disc
// identifier is checked against libdiscid's. The query line is checked against the
// identifier worked out by hand for a known table of contents.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <QVariantMap>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "quillion/clock.h"
#include "services/cddb_client.h"
#include "services/freedb_window_controller.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/string_parser.h"
#include "support/fake_freedb_server.h"
#include "support/gui_test_env.h"
#include "support/wait_for.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;

namespace quillion::test {
namespace freedb_test {

// A full table of contents (READ TOC format 2): A0, A1, A2, then the tracks at the MSF given.
std::vector<std::uint8_t> tocOf(const std::vector<std::array<int, 3>>& tracks,
                                std::array<int, 3> leadOut, int badAdrTrack = 0) {
  std::vector<std::uint8_t> toc(4, 0);
  const auto add = [&](int point, std::array<int, 3> msf, int adr) {
    const std::uint8_t d[11] = {1, static_cast<std::uint8_t>(adr << 4), 0,
                                static_cast<std::uint8_t>(point), 0, 0, 0, 0,
                                static_cast<std::uint8_t>(msf[0]), static_cast<std::uint8_t>(msf[1]),
                                static_cast<std::uint8_t>(msf[2])};
    toc.insert(toc.end(), d, d + 11);
  };
  add(0xA0, {1, 0, 0}, 1);
  add(0xA1, {static_cast<int>(tracks.size()), 0, 0}, 1);
  add(0xA2, leadOut, 1);
  for (std::size_t i = 0; i < tracks.size(); ++i)
    add(static_cast<int>(i + 1), tracks[i], static_cast<int>(i + 1) == badAdrTrack ? 2 : 1);
  const std::size_t length = toc.size() - 2;
  toc[0] = static_cast<std::uint8_t>(length >> 8);
  toc[1] = static_cast<std::uint8_t>(length);
  toc[3] = 1;
  return toc;
}

class FreeDb : public GuiTest {
 protected:
  FreeDb() {
    for (const char* name :
         {VUK_CDDBInfoRetrievedNotification, VUK_CDDBQueryFinishedNotification,
          VUK_MultipleCDDBMatchesNotification, VUK_NoCDDBMatchesFoundsNotification}) {
      NotificationCenter::instance().observe(&owner_, QString::fromLatin1(name), &view_,
                                             [this](const Notification& n) { seen_.push_back(n.name); });
    }
  }

  // No pause after a status unless a test asks for one: the lookups stay quick.
  FreeDBWindowController client(std::uint16_t port, std::chrono::milliseconds timeout = 2s,
                                Clock& clock = engineClock(),
                                std::chrono::milliseconds statusPause = 0ms) {
    return FreeDBWindowController(
        QStringLiteral("127.0.0.1"), port,
        [this](std::uint32_t) {
          if (std::this_thread::get_id() == mainThread_) tocReadOnMainThread_ = true;
          return tocOf({{0, 2, 0}, {3, 2, 0}, {6, 2, 0}}, {9, 2, 0});
        },
        timeout, clock, statusPause);
  }

  // The failure notification counts among those seen, its user info kept in failure_, while
  // `owner` lives.
  void seeFailures(QObject& owner) {
    NotificationCenter::instance().observe(
        &owner, QString::fromLatin1(VUK_CDDBLookupFailedNotification), &view_,
        [this](const Notification& n) {
          seen_.push_back(n.name);
          failure_ = n.userInfo;
        });
  }
  // The lookup ended with the failure, naming the server on `port` and `reason`.
  void expectFailure(std::uint16_t port, const QString& reason) const {
    EXPECT_EQ(seen_,
              (QStringList{VUK_CDDBLookupFailedNotification, VUK_CDDBQueryFinishedNotification}));
    EXPECT_EQ(failure_.value(QString::fromLatin1(kCddbServerKey)).toString(),
              QStringLiteral("127.0.0.1:%1").arg(port));
    EXPECT_EQ(failure_.value(QString::fromLatin1(kCddbReasonKey)).toString(), reason);
  }

  const std::thread::id mainThread_ = std::this_thread::get_id();
  std::atomic<bool> tocReadOnMainThread_{false};
  QObject owner_;
  int view_ = 0;
  QStringList seen_;
  QVariantMap failure_;
};

constexpr char kQuery[] = "cddb query 18021c03 3 150 13650 27150 542";

TEST(FreeDbQuery, TheIdentifierAndTheQueryComeFromTheTableOfContents) {
  // Tracks at 0:02, 3:02 and 6:02 and the lead-out at 9:02.
  EXPECT_EQ(freedb::discId({150, 13650, 27150}, 40650), 0x18021C03u);
  EXPECT_EQ(freedb::requestString(tocOf({{0, 2, 0}, {3, 2, 0}, {6, 2, 0}}, {9, 2, 0})),
            QString::fromLatin1(kQuery) + "\r\n");
  // A track descriptor of another ADR leaves the offsets out.
  EXPECT_TRUE(freedb::requestString(tocOf({{0, 2, 0}, {3, 2, 0}}, {9, 2, 0}, 2))
                  .startsWith(QStringLiteral("cddb query ")));
  EXPECT_TRUE(freedb::requestString(tocOf({{0, 2, 0}, {3, 2, 0}}, {9, 2, 0}, 2))
                  .endsWith(QStringLiteral(" 1  542\r\n")));
  EXPECT_TRUE(freedb::requestString({}).startsWith(QStringLiteral("cddb query ")));

  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"a\\nb", "a\nb"}, Case{"a\\tb", "a\tb"}, Case{"\\q", "q"},
                        Case{"end\\", "end\\"}, Case{"\\\\", "\\"}})
    EXPECT_EQ(freedb::decodeString(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(FreeDbQuery, TheIdentifierAgreesWithLibdiscid) {
  // libdiscid's Python binding works the identifier out on its own from the same offsets.
  const char* const python = "/usr/bin/python3";
  if (runTool({python, "-c", "import libdiscid"}).exitCode != 0)
    GTEST_SKIP() << "python3-libdiscid is not installed";
  struct Case {
    std::vector<std::uint32_t> starts;
    std::uint32_t leadOut;
  };
  const Case cases[] = {{{150, 13650, 27150}, 40650},
                        {{150}, 22650},
                        {{182, 18015, 33127, 47211, 61000, 99999}, 250123}};
  for (const Case& c : cases) {
    std::string offsets;
    for (const std::uint32_t start : c.starts) offsets += std::to_string(start) + ",";
    const ToolResult r = runTool(
        {python, "-c",
         "import libdiscid; print(libdiscid.put(1, " + std::to_string(c.starts.size()) + ", " +
             std::to_string(c.leadOut) + ", [" + offsets + "]).freedb_id)"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08x", freedb::discId(c.starts, c.leadOut));
    EXPECT_EQ(r.output.substr(0, 8), expected) << offsets;
  }
}

TEST_F(FreeDb, AnExactMatchReadsTheDiscRecord) {
  FakeFreedbServer server("201 fake CDDBP server ready\r\n",
                    {{"cddb hello", "200 Hello and welcome\r\n"},
                     {"cddb query", "200 rock 18021c03 The Sines / Tones\r\n"},
                     {"cddb read rock 18021c03",
                      "210 rock 18021c03 CD database entry follows\r\n# xmcd\r\n# Revision: 4\r\n"
                      "DTITLE=The Sines / Tones / Extra\r\nTTITLE0=Low\r\nTTITLE1=Mid\\tdle\r\n"
                      "TTITLE2=Hi\r\nTTITLE2=gh\r\nEXTD=\r\n.\r\n"}});
  FreeDBWindowController cddb = client(server.port());
  cddb.getCDDBInfo(7, &view_);
  ASSERT_TRUE(waitFor([&] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_, (QStringList{VUK_CDDBInfoRetrievedNotification, VUK_CDDBQueryFinishedNotification}));
  const CddbDisc disc = cddb.getCDDBDiscDict();
  EXPECT_EQ(disc.artist, "The Sines");
  EXPECT_EQ(disc.title, "Tones");
  EXPECT_EQ(disc.trackTitles, (QStringList{"Low", "Mid\tdle", "High"}));
  EXPECT_EQ(disc.genre, "rock");
  EXPECT_EQ(disc.revision, 4);
  EXPECT_TRUE(disc.extendedInfo.isEmpty()) << "an empty EXTD is no extended data";
  // The server knows no "proto": the client stays at the first level and asks on.
  const std::vector<std::string> lines = server.received();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "cddb hello anonymous unknown Quillion 4.1");
  EXPECT_EQ(lines[1], "proto");
  EXPECT_EQ(lines[2], kQuery);
  EXPECT_EQ(lines[3], "cddb read rock 18021c03");
  EXPECT_FALSE(tocReadOnMainThread_) << "the drive is asked for the TOC on the worker";
  cddb.clearCDDBDictAndArray();
  EXPECT_TRUE(cddb.getCDDBDiscDict().trackTitles.isEmpty());
}

// A disc whose identifier begins with a zero digit: one track at 0:02, the lead-out at 1:02
// (digit sum 2, 60 seconds, one track: 02003c01). The query names it with all eight digits,
// as the server knows it, and the server's record is read.
TEST_F(FreeDb, AnIdentifierWithALeadingZeroIsSentWithEightDigits) {
  EXPECT_EQ(freedb::requestString(tocOf({{0, 2, 0}}, {1, 2, 0})).toStdString(),
            "cddb query 02003c01 1 150 62\r\n");
  FakeFreedbServer server("201 ready\r\n",
                          {{"cddb hello", "200 ok\r\n"},
                           {"cddb query 02003c01 ", "200 misc 02003c01 Zero / Lead\r\n"},
                           {"cddb query", "202 No match found\r\n"},
                           {"cddb read misc 02003c01",
                            "210 misc 02003c01\r\n# xmcd\r\nDTITLE=Zero / Lead\r\n"
                            "TTITLE0=Only\r\n.\r\n"}});
  FreeDBWindowController cddb(
      QStringLiteral("127.0.0.1"), server.port(),
      [](std::uint32_t) { return tocOf({{0, 2, 0}}, {1, 2, 0}); }, 2s, engineClock(), 0ms);
  cddb.getCDDBInfo(7, &view_);
  ASSERT_TRUE(waitFor([&] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_.join(' ').toStdString(),
            QStringList({VUK_CDDBInfoRetrievedNotification, VUK_CDDBQueryFinishedNotification})
                .join(' ')
                .toStdString());
  EXPECT_EQ(cddb.getCDDBDiscDict().title.toStdString(), "Lead");
  EXPECT_EQ(cddb.getCDDBDiscDict().trackTitles, QStringList{"Only"});
  // After the handshake and the protocol level the server does not know.
  const std::vector<std::string> lines = server.received();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "cddb query 02003c01 1 150 62");
}

TEST_F(FreeDb, AnInexactMatchWaitsForTheChoiceAndReadsThatDisc) {
  FakeFreedbServer server("200 ready\r\n",
                    {{"cddb hello", "200 ok\r\n"},
                     {"cddb query",
                      "211 close matches found\r\nrock 0a0b0c01 A / First\r\nmisc 0a0b0c02 B / "
                      "Second\r\n.\r\n"},
                     {"cddb read misc 0a0b0c02",
                      "210 misc 0a0b0c02\r\n# xmcd\r\nDTITLE=B / Second\r\nTTITLE0=One\r\n"
                      "EXTD=Recorded live\\nin one take, \r\nEXTD=YEAR: 1999\r\n.\r\n"}});
  FreeDBWindowController cddb = client(server.port());
  cddb.getCDDBInfo(7, &view_);
  ASSERT_TRUE(waitFor([&] { return !seen_.isEmpty(); }));
  EXPECT_EQ(seen_, QStringList{VUK_MultipleCDDBMatchesNotification});
  const std::vector<CddbCandidate> candidates = cddb.getMultipleCddbAlbumArray();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[1].artist, "B");
  EXPECT_EQ(candidates[1].title, "Second");
  EXPECT_EQ(candidates[1].genre, "misc");
  EXPECT_EQ(candidates[1].discId, "0a0b0c02");
  cddb.multipleAlbumSelect(5);  // no such row
  cddb.multipleAlbumSelect(1);
  ASSERT_TRUE(waitFor([&] { return seen_.size() == 3; }));
  EXPECT_EQ(seen_.mid(1),
            (QStringList{VUK_CDDBInfoRetrievedNotification, VUK_CDDBQueryFinishedNotification}));
  EXPECT_EQ(cddb.getCDDBDiscDict().trackTitles, QStringList{"One"});
  EXPECT_EQ(cddb.getCDDBDiscDict().genre, "misc") << "the category of the candidate chosen";
  EXPECT_EQ(cddb.getCDDBDiscDict().revision, -1) << "the record names no revision";
  EXPECT_EQ(cddb.getCDDBDiscDict().extendedInfo, "Recorded live\nin one take, YEAR: 1999");
  EXPECT_EQ(server.received().back(), "cddb read misc 0a0b0c02");
}

TEST_F(FreeDb, EveryOtherEndFinishesTheQuery) {
  struct Case {
    const char* greeting;
    const char* query;
    QStringList seen;
    const char* status;
  };
  const Case cases[] = {
      {"201 ready\r\n", "202 No match found\r\n",
       {VUK_NoCDDBMatchesFoundsNotification, VUK_CDDBQueryFinishedNotification},
       "Disk not found in database"},
      {"433 too many users\r\n", "", {VUK_CDDBQueryFinishedNotification},
       "Connection Refused: too many users"},
      {"201 ready\r\n", "500 what\r\n", {VUK_CDDBQueryFinishedNotification}, "Protocol Error"},
      {"201 ready\r\n", "203 corrupt\r\n", {VUK_CDDBQueryFinishedNotification},
       "The server database is corrupt"},
      {"432 no\r\n", "", {VUK_CDDBQueryFinishedNotification}, "Connection refused"},
      {"434 busy\r\n", "", {VUK_CDDBQueryFinishedNotification},
       "Connection Refused: server overloaded"},
      {"299 odd\r\n", "", {VUK_CDDBQueryFinishedNotification}, "Unknown result from server"},
      // Lone LF line ends read the same as CR LF.
      {"201 ready\n", "202 No match found\n",
       {VUK_NoCDDBMatchesFoundsNotification, VUK_CDDBQueryFinishedNotification},
       "Disk not found in database"},
      // The server drops the line in the middle of the record.
      {"201 ready\r\n", "200 rock 18021c03 A / B\r\n210 rock\r\nDTITLE=A / B\r\nTTI\x04",
       {VUK_CDDBQueryFinishedNotification}, "Protocol Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    seen_.clear();
    FakeFreedbServer server(c.greeting, {{"cddb hello", "200 ok\r\n"},
                                   {"cddb query", c.query},
                                   {"cddb read", c.query}});
    FreeDBWindowController cddb = client(server.port());
    cddb.getCDDBInfo(7, &view_);
    ASSERT_TRUE(waitFor([&] { return seen_.size() == c.seen.size() && !cddb.busy(); }));
    EXPECT_EQ(seen_, c.seen);
    EXPECT_EQ(cddb.status(), c.status);
  }
  // Nobody listens: the query still finishes.
  seen_.clear();
  std::uint16_t closedPort = 0;
  {
    FakeFreedbServer gone("", {});
    closedPort = gone.port();
  }
  FreeDBWindowController cddb = client(closedPort);
  cddb.getCDDBInfo(7, &view_);
  ASSERT_TRUE(waitFor([&] { return !seen_.isEmpty(); }));
  EXPECT_EQ(seen_, QStringList{VUK_CDDBQueryFinishedNotification});
  EXPECT_EQ(cddb.status(), "No Internet Connection");
}

// Lines of the protocol's levels below 6 are ISO 8859-1, of level 6 UTF-8: the client asks
// for 6 where the server offers it and reads the record in the encoding of the level in use.
TEST_F(FreeDb, RepliesAreReadInTheEncodingOfTheProtocolLevelInUse) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> proto;  // the server's answers to "proto"
    std::string title;                                       // "Café" as the server sends it
    bool asksForSix;
  };
  const Case cases[] = {
      {"a server of level 6",
       {{"proto 6", "201 OK, CDDB protocol level now: 6\r\n"},
        {"proto", "200 CDDB protocol level: current 1, supported 6\r\n"}},
       "Caf\xC3\xA9",
       true},
      {"a server at level 6 already",
       {{"proto 6", "502 Protocol level already 6\r\n"},
        {"proto", "200 CDDB protocol level: current 6, supported 6\r\n"}},
       "Caf\xC3\xA9",
       true},
      {"a server of level 5", {{"proto", "200 CDDB protocol level: current 1, supported 5\r\n"}},
       "Caf\xE9", false},
      {"a server that knows no proto", {}, "Caf\xE9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen_.clear();
    std::vector<std::pair<std::string, std::string>> rules = c.proto;
    rules.insert(rules.end(),
                 {{"cddb hello", "200 ok\r\n"},
                  {"cddb query", "200 misc 18021c03 " + c.title + " / D\xC3\xA9j\xC3\xA0\r\n"},
                  {"cddb read", "210 misc 18021c03\r\nDTITLE=" + c.title + " / Cr\xE8me\r\nTTITLE0=" +
                                    c.title + "\r\n.\r\n"}});
    if (c.asksForSix) {
      // Level 6 is UTF-8 throughout.
      rules.back().second = "210 misc 18021c03\r\nDTITLE=" + c.title + " / Cr\xC3\xA8me\r\nTTITLE0=" +
                            c.title + "\r\n.\r\n";
    }
    FakeFreedbServer server("201 ready\r\n", rules);
    FreeDBWindowController cddb = client(server.port(), 20s);
    cddb.getCDDBInfo(7, &view_);
    ASSERT_TRUE(waitFor([&] { return seen_.size() == 2 && !cddb.busy(); }, 60s));
    EXPECT_EQ(seen_.front(), VUK_CDDBInfoRetrievedNotification);
    EXPECT_EQ(cddb.getCDDBDiscDict().artist, QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(cddb.getCDDBDiscDict().title, QStringLiteral("Cr\u00e8me"));
    EXPECT_EQ(cddb.getCDDBDiscDict().trackTitles, QStringList{QStringLiteral("Caf\u00e9")});
    const std::vector<std::string> lines = server.received();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "proto 6"), c.asksForSix ? 1 : 0);
  }
}

// Every way a lookup fails ends with a message to the table that asked: the server, and the
// cause in words. A server that never answers, or stops in the middle of a record, ends at
// the socket's time-out.
TEST_F(FreeDb, EveryFailureNamesTheServerAndItsCause) {
  struct Case {
    const char* what;
    std::string greeting;
    std::vector<std::pair<std::string, std::string>> rules;
    const char* causeKey;  // the "GUIMsgs" format of the cause
    QVariant argument;     // what the format names
    std::chrono::milliseconds timeout = 20s;
  };
  const std::string ready = "201 ready\r\n";
  const std::pair<std::string, std::string> hello = {"cddb hello", "200 ok\r\n"};
  const Case cases[] = {
      {"a bad reply code", ready, {hello, {"cddb query", "999 what\r\n"}},
       "CDDB Reply Not Understood", QStringLiteral("999 what")},
      {"garbage", "\x16\x03\x02 garbage\r\n", {}, "CDDB Reply Not Understood",
       QStringLiteral("\uFFFD\uFFFD\uFFFD garbage")},
      {"a 1 MB line", std::string(1 << 20, '2') + "\r\n", {}, "CDDB Reply Too Long", 8000},
      {"a bad greeting", "299 odd\r\n", {}, "CDDB Reply Not Understood", QStringLiteral("299 odd")},
      {"the server drops the line", ready, {hello, {"cddb query", "\x04"}}, "CDDB Server Hung Up",
       QString()},
      {"a record without its end marker", ready,
       {hello, {"cddb query", "200 rock 18021c03 A / B\r\n"},
        {"cddb read", "210 rock 18021c03\r\nDTITLE=A / B\r\nTTITLE0=x\r\n"}},
       "CDDB Record Cut", cfmt(Msg::gui(QStringLiteral("CDDB Server Silent")), 1), 1s},
      {"a server that never answers", "", {}, "CDDB Server Silent", 1, 1s},
      {"a refused greeting", "433 too many users\r\n", {}, "CDDB Server Refused",
       Msg::gui(QStringLiteral("Connection Refused: too many users"))},
      {"a refused handshake", ready, {{"cddb hello", "431 no\r\n"}}, "CDDB Handshake Refused",
       QString()},
      {"a corrupt database", ready, {hello, {"cddb query", "203 corrupt\r\n"}},
       "CDDB Database Corrupt", QString()},
  };
  QObject owner;
  seeFailures(owner);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen_.clear();
    failure_.clear();
    FakeFreedbServer server(c.greeting, c.rules);
    FreeDBWindowController cddb = client(server.port(), c.timeout);
    cddb.getCDDBInfo(7, &view_);
    ASSERT_TRUE(waitFor([&] { return seen_.size() == 2 && !cddb.busy(); }, 60s));
    const QString want = cfmt(Msg::gui(QString::fromLatin1(c.causeKey)), QVariantList{c.argument});
    expectFailure(server.port(), want);
    EXPECT_EQ(cddb.failureReason(), want);
  }
}

// A match must name the category and the disc id its record is read by: a server answering
// "200 ok" to the query, or listing a candidate without them, is refused like any reply the
// protocol does not allow, and no "cddb read" goes out with an empty or made-up id. The
// server here would even answer such a read with a record.
TEST_F(FreeDb, AMatchThatNamesNoRecordIsRefused) {
  struct Case {
    const char* query;   // the server's answer to the query
    const char* quoted;  // the line the message quotes
  };
  const Case cases[] = {
      {"200 ok\r\n", "200 ok"},
      {"200 rock\r\n", "200 rock"},
      {"200 rock  The Sines / Tones\r\n", "200 rock  The Sines / Tones"},
      {"200 rock 18021c0 The Sines / Tones\r\n", "200 rock 18021c0 The Sines / Tones"},
      {"200 rock 18021cx3 The Sines / Tones\r\n", "200 rock 18021cx3 The Sines / Tones"},
      {"200 ro;ck 18021c03 The Sines / Tones\r\n", "200 ro;ck 18021c03 The Sines / Tones"},
      {"211 close matches found\r\nrock 0a0b0c01 A / First\r\nmisc\r\n.\r\n", "misc"},
      {"211 close matches found\r\nok\r\n.\r\n", "ok"},
  };
  QObject owner;
  seeFailures(owner);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    seen_.clear();
    failure_.clear();
    FakeFreedbServer server("201 ready\r\n",
                            {{"cddb hello", "200 ok\r\n"},
                             {"cddb query", c.query},
                             {"cddb read", "210 ok\r\nDTITLE=A / B\r\nTTITLE0=x\r\n.\r\n"}});
    FreeDBWindowController cddb = client(server.port());
    cddb.getCDDBInfo(7, &view_);
    ASSERT_TRUE(waitFor([&] { return !seen_.isEmpty() && !cddb.busy(); }));
    expectFailure(server.port(), cfmt(Msg::gui(QStringLiteral("CDDB Reply Not Understood")),
                                      QString::fromLatin1(c.quoted)));
    EXPECT_EQ(cddb.status(), "Protocol Error");
    EXPECT_TRUE(cddb.getMultipleCddbAlbumArray().empty());
    EXPECT_TRUE(cddb.getCDDBDiscDict().trackTitles.isEmpty());
    for (const std::string& line : server.received())
      EXPECT_NE(line.rfind("cddb read", 0), 0u) << line;
  }
}

// The server is not there: no connection, in the system's words.
TEST_F(FreeDb, AServerThatIsNotThereIsNamedWithTheSystemsReason) {
  std::uint16_t closedPort = 0;
  {
    FakeFreedbServer gone("", {});
    closedPort = gone.port();
  }
  QVariantMap failure;
  NotificationCenter::instance().observe(
      &owner_, QString::fromLatin1(VUK_CDDBLookupFailedNotification), &view_,
      [&](const Notification& n) { failure = n.userInfo; });
  FreeDBWindowController cddb = client(closedPort);
  cddb.getCDDBInfo(7, &view_);
  ASSERT_TRUE(waitFor([&] { return !seen_.isEmpty() && !cddb.busy(); }));
  EXPECT_EQ(cddb.status(), "No Internet Connection");
  EXPECT_EQ(failure.value(QString::fromLatin1(kCddbServerKey)).toString(),
            QStringLiteral("127.0.0.1:%1").arg(closedPort));
  EXPECT_EQ(failure.value(QString::fromLatin1(kCddbReasonKey)).toString(),
            cfmt(Msg::gui(QStringLiteral("CDDB Server Not Reached")),
                 QString::fromLocal8Bit(std::strerror(ECONNREFUSED))));
}

TEST_F(FreeDb, TheStatusWindowShowsEachStepWhileTheLookupRuns) {
  FakeFreedbServer server("201 ready\r\n", {{"cddb hello", "200 ok\r\n"},
                                      {"cddb query", "202 No match found\r\n"}});
  // The statuses that end a step stay a second on show, as a person would see them.
  FreeDBWindowController cddb = client(server.port(), 2s, engineClock(), 1s);
  QStringList shown;
  QObject::connect(&cddb, &FreeDBWindowController::statusChanged,
                   [&](const QString& key) { shown << key; });
  ASSERT_NE(cddb.window(), nullptr);
  EXPECT_FALSE(cddb.window()->isVisible());
  const auto began = std::chrono::steady_clock::now();
  cddb.getCDDBInfo(7, &view_);
  EXPECT_TRUE(cddb.window()->isVisible());
  EXPECT_EQ(cddb.connectionIndicator()->maximum(), 0) << "the indicator runs";
  EXPECT_EQ(cddb.statusTextField()->text(), Msg::gui(QStringLiteral("Connecting to Freedb Server...")));
  ASSERT_TRUE(waitFor([&] { return seen_.size() == 2 && !cddb.busy(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_EQ(shown, (QStringList{"Connecting to Freedb Server...", "Connection accepted",
                                "Looking up Disc Information...", "Disk not found in database"}));
  EXPECT_EQ(cddb.statusTextField()->text(), Msg::gui(QStringLiteral("Disk not found in database")));
  EXPECT_FALSE(cddb.window()->isVisible()) << "the window goes with the lookup";
  EXPECT_EQ(cddb.connectionIndicator()->maximum(), 1);
}

TEST_F(FreeDb, ARefusedHandshakeFinishesTheQuery) {
  FakeFreedbServer server("201 ready\r\n", {{"cddb hello", "431 no handshake\r\n"}});
  FreeDBWindowController cddb = client(server.port());
  cddb.getCDDBInfo(7, &view_);
  ASSERT_TRUE(waitFor([&] { return !seen_.isEmpty() && !cddb.busy(); }));
  EXPECT_EQ(seen_, QStringList{VUK_CDDBQueryFinishedNotification});
  EXPECT_EQ(cddb.status(), "Handshake refused by freedb server");
}

TEST_F(FreeDb, ASilentServerTimesOutOnTheVirtualClock) {
  // The server accepts and never says a word; with a 30 s time-out the lookup must still end
  // well within the real-time limit of waitFor, because only the virtual clock runs out. The
  // test moves that clock on as it waits: the socket's own steps alone would take as many
  // turns of a busy machine's scheduler as there are steps in 30 s.
  VirtualClock clock;
  FakeFreedbServer server("", {});
  FreeDBWindowController cddb = client(server.port(), 30s, clock);
  cddb.getCDDBInfo(7, &view_);
  ASSERT_TRUE(waitFor(
      [&] {
        clock.advance(1s);
        return !seen_.isEmpty() && !cddb.busy();
      },
      5s));
  EXPECT_EQ(seen_, QStringList{VUK_CDDBQueryFinishedNotification});
  EXPECT_EQ(cddb.status(), "Unknown result from server");
  EXPECT_GE(clock.elapsed(), 30s);
}

TEST_F(FreeDb, ALineEndPairSplitBetweenTwoWritesEndsOneLine) {
  // CR in the first write, LF in the second: no empty line may come between the replies.
  FakeFreedbServer server("201 ready\r\x01\n",
                    {{"cddb hello", "200 ok\r\x01\n"},
                     {"cddb query", "200 misc 18021c03 Only Title\r\x01\n"},
                     {"cddb read", "210 misc 18021c03\r\nDTITLE=Only Title\r\x01\nTTITLE0=A\r\n.\r\n"}});
  FreeDBWindowController cddb = client(server.port());
  cddb.getCDDBInfo(7, &view_);
  ASSERT_TRUE(waitFor([&] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_, (QStringList{VUK_CDDBInfoRetrievedNotification, VUK_CDDBQueryFinishedNotification}));
  EXPECT_EQ(cddb.getCDDBDiscDict().artist, "");
  EXPECT_EQ(cddb.getCDDBDiscDict().title, "Only Title");
  EXPECT_EQ(cddb.getCDDBDiscDict().trackTitles, QStringList{"A"});
}

TEST_F(FreeDb, TheServerHostAndPortAreSettings) {
  Defaults defaults(makeTempDir(QStringLiteral("cddb")) + QStringLiteral("/quillion.conf"));
  CddbServer server = cddbServer(defaults);
  EXPECT_FALSE(server.host.isEmpty());
  EXPECT_EQ(server.port, 8880);
  ASSERT_TRUE(defaults.set(QString::fromLatin1(VUKCDDBServerKey), QStringLiteral("127.0.0.1")));
  ASSERT_TRUE(defaults.set(QString::fromLatin1(VUKCDDBPortKey), 18880));
  server = cddbServer(defaults);
  EXPECT_EQ(server.host, "127.0.0.1");
  EXPECT_EQ(server.port, 18880);
  // A port no socket can have leaves the default in place.
  ASSERT_TRUE(defaults.set(QString::fromLatin1(VUKCDDBPortKey), 70000));
  EXPECT_EQ(cddbServer(defaults).port, 8880);
}

TEST(StringParserTest, TokensAndTheRemainder) {
  StringParser words(QStringLiteral("rock 18021c03 The Sines / Tones"), QLatin1Char(' '));
  EXPECT_EQ(words.nextToken(), "rock");
  EXPECT_EQ(words.nextToken(), "18021c03");
  EXPECT_EQ(words.remainder(), "The Sines / Tones");
  EXPECT_EQ(words.remainder(), "");
  EXPECT_EQ(words.nextToken(), "");
  StringParser two(QStringLiteral("a  b"), QLatin1Char(' '));
  EXPECT_EQ(two.nextToken(), "a");
  EXPECT_EQ(two.nextToken(), "");
  EXPECT_EQ(two.nextToken(), "b");
  EXPECT_EQ(two.nextToken(), "");
  // A candidate without " / " has an empty artist.
  const std::optional<CddbCandidate> c =
      freedb::parseMatch(QStringLiteral("misc 0a0b0c03 Untitled"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->artist, "");
  EXPECT_EQ(c->title, "Untitled");
}

}  // namespace freedb_test
}  // namespace quillion::test
