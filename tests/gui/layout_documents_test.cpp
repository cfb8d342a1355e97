// SPDX-License-Identifier: GPL-2.0-or-later
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "burn/data_edit_rules.h"
#include "documents/data_win_ctlr.h"
#include "documents/layout_document.h"
#include "documents/layout_document_kinds.h"
#include "documents/mp3_win_ctlr.h"
#include "framework/document_controller.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/mp3_layout_ctlr.h"
#include "services/notification_names.h"
#include "support/builtin_messages.h"
#include "support/gui_test_env.h"
#include "support/python_plist.h"
#include "support/scripted_prompts.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

// A state with every field set to something other than its starting value.
LayoutState filledState(int seed) {
  // Every field is derived from the seed, so states built from different seeds differ and can be
  // told apart after a save. The tree map ends in a NUL and a 0xff byte, and the explicit length
  // of 2 is what keeps the NUL, so the map holds bytes that are not text.
  LayoutState s;
  const QString n = QString::number(seed);
  s.destination = {QStringLiteral("ACME"), QStringLiteral("Writer ") + n, QStringLiteral("1.0"),
                   QStringLiteral("")};
  s.destinationIsoPath = QStringLiteral("/tmp/out") + n + QStringLiteral(".iso");
  s.source = {QStringLiteral("Reader Co"), QStringLiteral("R") + n, QStringLiteral("2.0"),
              QStringLiteral("/tmp/src.wlt")};
  s.title = QStringLiteral("Title ") + n;
  s.treeMap = QByteArray("tree-") + n.toLatin1() + QByteArray("\x00\xff", 2);
  s.listMap = QByteArray("list-") + n.toLatin1();
  s.cdText.emplace();
  s.cdText->disc.emplace(CdTextFields{QStringLiteral("Album"), QStringLiteral("Band"), {}, {}, {}});
  // Only the disc fields and track 1 are filled; track numbers are the map keys.
  s.cdText->tracks[1] = CdTextFields{QStringLiteral("One"), {}, {}, {}, {}};
  s.dataFilterIndex = 2;  // "txt" of the default filter list
  s.discSpan = true;
  s.writeXA = true;
  s.appendAppleExtension = false;
  s.volumeSetName = QStringLiteral("SET");
  s.systemName = QStringLiteral("SYS");
  s.publisherName = QStringLiteral("PUB");
  s.preparerName = QStringLiteral("PREP");
  s.fileFormat = 257;
  return s;
}

// Each test opens documents through this fixture's controller and answers its dialogs from the
// scripted prompts. Tests queue save paths and save choices ahead of each call and read back the
// recorded errors and question counts afterwards.
class LayoutDocumentsTest : public GuiTest {
 protected:
  // Registers the layout document types with the controller before any test opens one. A fresh
  // temporary folder per test keeps saved files from meeting across tests.
  void SetUp() override {
    registerLayoutDocumentTypes(controller);
    dir = test::makeTempDir(QStringLiteral("docs"));
  }

  // qobject_cast gives null when nothing opened or the document is not a LayoutDocument, so
  // callers can assert against null.
  LayoutDocument* newDocument(const char* type) {
    return qobject_cast<LayoutDocument*>(
        controller.openUntitledDocumentOfType(QLatin1String(type)));
  }
  // static_cast does no check; callers must pass a document that really is a LayoutDocument.
  static BaseLayoutWinCtlr* ctl(Document* d) {
    return static_cast<LayoutDocument*>(d)->layoutController();
  }
  // The window's own edit: change the state, then tell the world through the view.
  static void edit(LayoutDocument* d, const LayoutState& state) {
    // The state is written through the reference layoutState() returns, so the controller holds it
    // before anyone hears of the change.
    BaseLayoutWinCtlr* c = d->layoutController();
    c->layoutState() = state;
    // Takes the first view that exists, checking the data view, then the audio view, then the VCD
    // view, so a mixed window posts from its data view.
    QAbstractItemView* view = c->dataLayoutView()    ? c->dataLayoutView()
                              : c->audioLayoutView() ? c->audioLayoutView()
                                                     : c->vcdLayoutView();
    // Posting the layout-changed notification with the window's own view as sender is what marks
    // the document edited; see OnlyTheWindowsOwnViewsMarkItEdited.
    if (view)
      NotificationCenter::instance().post(QLatin1String(VUK_LayoutChangedNotification), view);
    else  // the copy windows have no layout view; their controls mark the document directly
      d->updateChangeCount(Document::Change::Done);
  }
  // Queues exactly one answer for the save dialog. The result is read as soon as saveDocumentAs
  // returns, so this reports success only if the callback has already run by then.
  bool saveAs(Document* d, const QString& path) {
    prompts.savePaths.push_back(path);
    bool saved = false;
    d->saveDocumentAs([&](bool ok) { saved = ok; });
    return saved;
  }
  // An unreadable file yields the "<missing>" marker rather than empty bytes, so it never equals
  // expected contents by accident.
  static QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  // Members are built in declaration order, so prompts exists before the controller that is
  // constructed with a reference to it.
  test::ScopedBuiltInMessages messages;
  test::ScriptedPrompts prompts;
  DocumentController controller{prompts};
  QString dir;
};

// Walks the whole kind table. For each row it checks the document class, the controller's layout
// settings, the window's name and visibility, and which views exist. The title is expected as the
// title text, " - ", the display name and Qt's "[*]" modified placeholder.
TEST_F(LayoutDocumentsTest, EachTypeNameOpensTheWindowOfItsRow) {
  for (const LayoutKind& kind : layoutDocumentKinds()) {
    SCOPED_TRACE(kind.typeName);
    LayoutDocument* d = newDocument(kind.typeName);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(&d->kind(), &kind);
    // These members have operations of their own; the others are the plain family class.
    const QByteArray cls(kind.documentClass);
    // Worked case: a row whose class is "SVCDMovieDoc" expects "quillion::VCDMovieDoc". A row
    // whose class is in neither list expects "quillion::LayoutDocument".
    const bool own = cls == "DataDoc" || cls == "AudioDoc" || cls == "CDCopyDoc" ||
                     cls == "MultipleCDCopyDoc" || cls == "MixedModeDoc" || cls == "CDExtraDoc" ||
                     cls == "PictureCDDoc" || cls == "MP3CDDoc" ||
                     cls == "LiveAudioDoc";
    // Both movie kinds, and their slide shows, are the one movie document class.
    const bool movie = cls == "VCDMovieDoc" || cls == "SVCDMovieDoc";
    EXPECT_EQ(QByteArray(d->metaObject()->className()),
              "quillion::" + (movie ? QByteArray("VCDMovieDoc")
                              : own ? cls
                                    : QByteArray("LayoutDocument")));
    BaseLayoutWinCtlr* c = d->layoutController();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->currentLayoutType(), kind.layoutType);
    EXPECT_EQ(c->formatType(), kind.formatType);
    EXPECT_EQ(c->useSAO(), kind.useSAO);
    EXPECT_EQ(c->useCDXAFormat(), kind.useCDXAFormat);
    EXPECT_EQ(c->window()->objectName(), QLatin1String(kind.windowFile));
    EXPECT_TRUE(c->window()->isVisible());
    // kind.views is a bit mask; each view must exist exactly when its bit is set.
    EXPECT_EQ(c->dataLayoutView() != nullptr, (kind.views & kDataLayoutView) != 0);
    EXPECT_EQ(c->audioLayoutView() != nullptr, (kind.views & kAudioLayoutView) != 0);
    EXPECT_EQ(c->vcdLayoutView() != nullptr, (kind.views & kVcdLayoutView) != 0);
    EXPECT_EQ(c->window()->windowTitle(), Msg::gui(QLatin1String(kind.titleKey)) +
                                              QStringLiteral(" - ") + d->displayName() +
                                              QStringLiteral("[*]"));
    // Events are processed after each close, before the next row and before the final check that
    // the document list is empty.
    d->close();
    test::processEvents();
  }
  EXPECT_TRUE(controller.documents().empty());
}

// Untitled numbers are shared by all types. The first is plain "Untitled", then "Untitled 2" and
// "Untitled 3". After closing the second, the freed 2 is handed out again instead of 4.
TEST_F(LayoutDocumentsTest, UntitledNamesCountUpAndReuseFreedNumbers) {
  Document* a = newDocument("Data CD");
  Document* b = newDocument("Audio CD");
  Document* c = newDocument("Data CD");
  EXPECT_EQ(a->displayName(), QStringLiteral("Untitled"));
  EXPECT_EQ(b->displayName(), QStringLiteral("Untitled 2"));
  EXPECT_EQ(c->displayName(), QStringLiteral("Untitled 3"));
  b->close();
  test::processEvents();
  EXPECT_EQ(newDocument("MP3 CD")->displayName(), QStringLiteral("Untitled 2"));
}

// "CD Image" is looked up like a real type yet opens nothing, the same as an unknown name. Neither
// call leaves a document behind.
TEST_F(LayoutDocumentsTest, TypesWithoutADocumentClassOpenNothing) {
  for (const char* type : {"CD Image", "No Such Type"})
    EXPECT_EQ(controller.openUntitledDocumentOfType(QLatin1String(type)), nullptr) << type;
  EXPECT_TRUE(controller.documents().empty());
}

// Both slide-show types must get a VCDWinCtlr with a VCD view, and report the layout type paired
// with them here.
TEST_F(LayoutDocumentsTest, SlideShowsOpenTheMovieWindowsOfTheirDisc) {
  const std::pair<const char*, int> cases[] = {{"VCD Slide", 6}, {"SVCD Slide", 8}};
  for (const auto& [type, layoutType] : cases) {
    SCOPED_TRACE(type);
    LayoutDocument* d = newDocument(type);
    ASSERT_NE(d, nullptr);
    BaseLayoutWinCtlr* c = d->layoutController();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QByteArray(c->metaObject()->className()), "quillion::VCDWinCtlr");
    EXPECT_EQ(c->currentLayoutType(), layoutType);
    EXPECT_NE(c->vcdLayoutView(), nullptr);
  }
}

// A change posted from another document's view, or with no sender, must leave this document and
// its window unmarked. Only a post from one of its own views marks both.
TEST_F(LayoutDocumentsTest, OnlyTheWindowsOwnViewsMarkItEdited) {
  LayoutDocument* mine = newDocument("Mixed CD");
  LayoutDocument* other = newDocument("Data CD");
  auto& center = NotificationCenter::instance();
  const QString changed = QLatin1String(VUK_LayoutChangedNotification);
  center.post(changed, other->layoutController()->dataLayoutView());
  center.post(changed, nullptr);
  EXPECT_FALSE(mine->isDocumentEdited());
  EXPECT_FALSE(mine->layoutController()->window()->isWindowModified());
  EXPECT_TRUE(other->isDocumentEdited());

  center.post(changed, mine->layoutController()->audioLayoutView());
  EXPECT_TRUE(mine->isDocumentEdited());
  EXPECT_TRUE(mine->layoutController()->window()->isWindowModified());
}

// The first save goes through the dialog. The second uses the path already set, so it must not
// consume a queued path. The first file's bytes are kept to show the later save did not rewrite
// them in advance.
TEST_F(LayoutDocumentsTest, EachSaveWritesTheStateOfThatMoment) {
  LayoutDocument* d = newDocument("Audio CD");
  LayoutState s = filledState(1);
  edit(d, s);
  ASSERT_TRUE(saveAs(d, dir + QStringLiteral("/twice.qlaudio")));
  const QByteArray first = contents(d->filePath());
  s.title = QStringLiteral("Second Title");
  edit(d, s);
  bool saved = false;
  d->saveDocument([&](bool ok) { saved = ok; });
  ASSERT_TRUE(saved);
  // saveAs consumed its one queued path, so anything left here would mean saveDocument asked
  // again.
  EXPECT_EQ(prompts.savePaths.size(), 0u);
  const LayoutFileIO second = LayoutFileIO::initWithXMLData(contents(d->filePath()));
  EXPECT_EQ(second.Title(), QStringLiteral("Second Title"));
  EXPECT_EQ(LayoutFileIO::initWithXMLData(first).Title(), QStringLiteral("Title 1"));
  EXPECT_EQ(d->layoutFile()->Title(), QStringLiteral("Second Title"))
      << "a fresh layout file per save";
}

// The chosen name's last suffix is replaced by .cdcp, or .cdcp is added when there is none. So
// "copy.iso" and "copy" both give copy.cdcp, and "copy.tar.gz" gives copy.tar.cdcp. A file with
// the typed name must never appear.
TEST_F(LayoutDocumentsTest, DiscCopyLayoutsAlwaysSaveAsCdcp) {
  for (const char* name : {"copy.iso", "copy", "copy.tar.gz"}) {
    Document* d = newDocument("CD Copy");
    // Marks the document changed, as an edit would, before it is saved.
    d->updateChangeCount(Document::Change::Done);
    ASSERT_TRUE(saveAs(d, dir + QLatin1Char('/') + QLatin1String(name)));
    const QString expected =
        dir + QLatin1Char('/') +
        (QLatin1String(name) == QLatin1String("copy.tar.gz") ? QStringLiteral("copy.tar.cdcp")
                                                             : QStringLiteral("copy.cdcp"));
    EXPECT_EQ(d->filePath(), expected) << name;
    EXPECT_EQ(d->fileType(), QStringLiteral("CD Copy"));
    EXPECT_TRUE(QFileInfo::exists(expected));
    EXPECT_FALSE(QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(name))) << name;
    d->close();
    test::processEvents();
  }
}

// Opening a disc image yields an untitled CD Copy document whose reader path, in both the document
// and its window, is the image. Saving asks for a new path, adds .cdcp, leaves the image's bytes
// alone and records the image path in the layout.
TEST_F(LayoutDocumentsTest, ADiscImageOpensAsTheSourceOfANewUntitledCopy) {
  const QString image = dir + QStringLiteral("/Disc.ISO");
  // These bytes are not a real image; the document only keeps the path.
  const QByteArray imageBytes("CD001 not read by the document");
  {
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(imageBytes);
  }
  Document* d = controller.openDocumentWithContentsOfFile(image);
  ASSERT_NE(d, nullptr);
  auto* copy = qobject_cast<CDCopyDoc*>(d);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(d->fileType(), QStringLiteral("CD Copy"));
  EXPECT_TRUE(d->isUntitled()) << "saving must never write over the image";
  EXPECT_EQ(copy->cdImageReaderPath(), image);
  EXPECT_EQ(ctl(d)->cdImageReaderPath(), image);

  d->updateChangeCount(Document::Change::Done);
  bool saved = false;
  prompts.savePaths.push_back(dir + QStringLiteral("/from-image"));
  d->saveDocument([&](bool ok) { saved = ok; });
  ASSERT_TRUE(saved);
  EXPECT_EQ(d->filePath(), dir + QStringLiteral("/from-image.cdcp"));
  EXPECT_EQ(contents(image), imageBytes);
  EXPECT_EQ(LayoutFileIO::initWithXMLData(contents(d->filePath())).SrcCDImagePath(), image);
}

// Documents built directly, outside the controller, have no window controller. The forwarding
// calls on them must simply return.
TEST_F(LayoutDocumentsTest, ForwardingBeforeTheWindowControllerExistsDoesNothing) {
  const LayoutKind* data = findLayoutDocumentKind(QStringLiteral("Data CD"));
  const LayoutKind* audio = findLayoutDocumentKind(QStringLiteral("Audio CD"));
  DataDoc dataDoc(*data);
  AudioDoc audioDoc(*audio);
  dataDoc.setAsVideoTSDoc();
  audioDoc.loadPlayList({{QStringLiteral("Song"), QStringLiteral("/m/song.mp3"), QString(), QString()}});
  EXPECT_EQ(dataDoc.layoutController(), nullptr);

  // Through the controller the same call reaches the window, which turns video-TS on, reports
  // format type 64 and clears disc spanning.
  auto* live = static_cast<DataDoc*>(newDocument("Data CD"));
  live->setAsVideoTSDoc();
  auto* ctlr = static_cast<DataWinCtlr*>(live->layoutController());
  EXPECT_TRUE(ctlr->isVideoTS());
  EXPECT_EQ(ctlr->formatType(), 64u);
  EXPECT_FALSE(ctlr->layoutState().discSpan);
}

// The playlist lists b before a, against name order, to show the list keeps the playlist's order.
// The empty files only need to exist.
TEST_F(LayoutDocumentsTest, AnMp3DocumentTakesAPlaylistsFilesInItsOrder) {
  const QString b = dir + QStringLiteral("/b.mp3"), a = dir + QStringLiteral("/a.mp3");
  for (const QString& path : {a, b}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // With no window yet, loading a playlist leaves the document without a controller.
  MP3CDDoc early(*findLayoutDocumentKind(QStringLiteral("MP3 CD")));
  early.loadPlayList({{QStringLiteral("B"), b, QString(), QString()}});
  EXPECT_EQ(early.layoutController(), nullptr);

  auto* doc = qobject_cast<MP3CDDoc*>(newDocument("MP3 CD"));
  ASSERT_NE(doc, nullptr);
  // Three entries are given; the middle one names a file that was never created.
  doc->loadPlayList({{QStringLiteral("B"), b, QString(), QString()},
                     {QStringLiteral("Gone"), dir + QStringLiteral("/gone.mp3"), QString(), QString()},
                     {QStringLiteral("A"), a, QStringLiteral("Artist"), QString()}});
  auto* window = qobject_cast<Mp3WinCtlr*>(doc->layoutController());
  ASSERT_NE(window, nullptr);
  // The files are read on a worker, as any add is: the list takes them when it has ended.
  const QDeadlineTimer bound(std::chrono::seconds(60));
  while (window->mp3LayoutModel().isAdding() && !bound.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_FALSE(window->mp3LayoutModel().isAdding());
  Mp3PlaylistModel* list = window->mp3LayoutModel().playlistModel();
  ASSERT_EQ(list->rowCount(), 2) << "a missing file is skipped";
  EXPECT_EQ(list->index(0, Mp3PlaylistModel::kPathColumn).data().toString(), b);
  EXPECT_EQ(list->index(1, Mp3PlaylistModel::kPathColumn).data().toString(), a);
}

TEST_F(LayoutDocumentsTest, ABadLayoutFileIsRefusedWholeAndLeftUntouched) {
  // A valid layout is built once so the damaged cases below can be cut or altered from real
  // output.
  const QByteArray good = [] {
    LayoutFileIO l;
    l.SetTitle(QStringLiteral("x"));
    l.SetFSTreeMap(QByteArray("serialised tree records"));
    return l.XMLData();
  }();
  // The tree's base64 with one character no decoder accepts: read leniently, the layout
  // would open with an empty tree.
  QByteArray damagedTree = good;
  // Byte indexOf("<data>") + 8 lies two bytes past the end of the six-character tag.
  damagedTree[good.indexOf("<data>") + 8] = '!';
  const std::vector<std::pair<const char*, QByteArray>> bad = {
      {"cut after the dictionary", good.left(good.indexOf("</plist>"))},
      {"damaged tree data", damagedTree},
      {"empty file", QByteArray()},
      {"binary garbage", QByteArray("\x7f"
                                    "ELF\x02\x01\x01\x00\x00\xff\xfe",
                                    12)},
      {"truncated XML", good.left(good.size() - 12)},
      {"cut in the middle", good.left(good.size() / 2)},
      {"no signature",
       "<plist version=\"1.0\"><dict><key>Title</key><string>x</string></dict></plist>"},
      {"foreign property list",
       "<plist version=\"1.0\"><dict><key>Tracks</key><dict/></dict></plist>"},
      {"wrong type",
       "<plist version=\"1.0\"><dict><key>Signature</key><string>ZEB VUK 9988</string>"
       "<key>FSList Map</key><integer>7</integer></dict></plist>"},
      {"root not a dictionary", "<plist version=\"1.0\"><array/></plist>"},
  };
  // Each case is written to its own numbered file, starting at bad-1.qldata.
  int n = 0;
  for (const auto& [what, data] : bad) {
    SCOPED_TRACE(what);
    const QString path = dir + QStringLiteral("/bad-%1.qldata").arg(++n);
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(data);
    }
    // Errors are cleared per case, so the count of one covers only this open.
    prompts.errors.clear();
    // Every bad case must be refused outright, with no document left open and exactly one "Invalid
    // Layout File" error. The file on disk must be byte for byte unchanged.
    EXPECT_EQ(controller.openDocumentWithContentsOfFile(path), nullptr);
    EXPECT_TRUE(controller.documents().empty()) << "nothing half-loaded stays open";
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].titleKey, QStringLiteral("Invalid Layout File"));
    EXPECT_EQ(prompts.errors[0].messageKey, QStringLiteral("Not A Valid Layout File!"));
    EXPECT_EQ(contents(path), data);
  }
  prompts.errors.clear();
  // A file that does not exist gets a different error. Its detail is the native-separator path, a
  // newline, and the system text for ENOENT.
  EXPECT_EQ(controller.openDocumentWithContentsOfFile(dir + QStringLiteral("/missing.qldata")),
            nullptr);
  ASSERT_EQ(prompts.errors.size(), 1u);
  EXPECT_EQ(prompts.errors[0].titleKey, QStringLiteral("Open Failed"));
  EXPECT_EQ(prompts.errors[0].messageKey, QStringLiteral("The file could not be read."));
  EXPECT_EQ(prompts.errors[0].detail,
            QDir::toNativeSeparators(dir + QStringLiteral("/missing.qldata")) + QLatin1Char('\n') +
                QString::fromLocal8Bit(std::strerror(ENOENT)))
      << "the file and the system's reason";
}

// The saved name gets .qlpicture added. Opening that path again returns the same document pointer
// and does not add a second document.
TEST_F(LayoutDocumentsTest, OpeningAnOpenFileShowsTheSameDocument) {
  Document* d = newDocument("Picture CD");
  ASSERT_TRUE(saveAs(d, dir + QStringLiteral("/pics")));
  EXPECT_EQ(controller.openDocumentWithContentsOfFile(dir + QStringLiteral("/pics.qlpicture")), d);
  EXPECT_EQ(controller.documents().size(), 1u);
}

// An unedited document closes without a question.
TEST_F(LayoutDocumentsTest, CloseAsksOnlyWhenEditedAndFollowsTheAnswer) {
  Document* clean = newDocument("VCD Movie");
  clean->tryClose();
  EXPECT_EQ(prompts.saveChangesAsked, 0);
  EXPECT_TRUE(clean->isClosed());

  // What each window writes into its layout file is tested with the window; here only the
  // questions asked on closing and where the file goes.
  LayoutDocument* d = newDocument("MP3 CD");
  // For an edited document, Cancel keeps it open. Save with an empty dialog answer also keeps it
  // open. Save with a path closes it and writes the file. Don't Save closes it without writing.
  edit(d, filledState(7));
  bool closed = true;
  prompts.saveChoices = {SaveChoice::Cancel};
  d->tryClose([&](bool c) { closed = c; });
  EXPECT_FALSE(closed);
  EXPECT_FALSE(d->isClosed());

  // "Save" on an untitled document asks where; cancelling that keeps the document open.
  prompts.saveChoices = {SaveChoice::Save};
  prompts.savePaths = {QString()};
  d->tryClose([&](bool c) { closed = c; });
  EXPECT_FALSE(closed);

  prompts.saveChoices = {SaveChoice::Save};
  prompts.savePaths = {dir + QStringLiteral("/movie")};
  d->tryClose([&](bool c) { closed = c; });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/movie.qlmp3")));

  LayoutDocument* dropped = newDocument("LiveAudio CD");
  edit(dropped, filledState(8));
  prompts.saveChoices = {SaveChoice::DontSave};
  dropped->tryClose([&](bool c) { closed = c; });
  EXPECT_TRUE(closed);
  test::processEvents();
  EXPECT_TRUE(controller.documents().empty());
  // Four questions: one for each tryClose on an edited document, none for the unedited one.
  EXPECT_EQ(prompts.saveChangesAsked, 4);
}

// Documents are closed in the order they were opened. The unedited a closes without asking. Cancel
// on the edited b stops the run, so c is never reached.
TEST_F(LayoutDocumentsTest, CloseAllStopsAtTheFirstRefusal) {
  LayoutDocument* a = newDocument("Data CD");
  LayoutDocument* b = newDocument("Audio CD");
  LayoutDocument* c = newDocument("MP3 CD");
  edit(b, filledState(1));
  prompts.saveChoices = {SaveChoice::Cancel};
  bool all = true;
  controller.closeAll([&](bool ok) { all = ok; });
  EXPECT_FALSE(all);
  EXPECT_TRUE(a->isClosed());
  EXPECT_FALSE(b->isClosed());
  EXPECT_FALSE(c->isClosed());
  // On the second pass only b is edited, so the one queued Don't Save is enough to close both b
  // and c.
  prompts.saveChoices = {SaveChoice::DontSave};
  controller.closeAll([&](bool ok) { all = ok; });
  EXPECT_TRUE(all);
  test::processEvents();
  EXPECT_TRUE(controller.documents().empty());
}

// A save into a folder that does not exist must fail without losing anything. The document stays
// edited, keeps its old path and reports one "Save Failed" error, and the file saved earlier keeps
// its bytes.
TEST_F(LayoutDocumentsTest, AFailedSaveKeepsTheEditsAndTheOldFile) {
  LayoutDocument* d = newDocument("Data CD");
  edit(d, filledState(1));
  ASSERT_TRUE(saveAs(d, dir + QStringLiteral("/kept")));
  const QByteArray before = contents(d->filePath());
  edit(d, filledState(2));
  EXPECT_FALSE(saveAs(d, dir + QStringLiteral("/no/such/folder/x")));
  EXPECT_TRUE(d->isDocumentEdited());
  EXPECT_EQ(d->filePath(), dir + QStringLiteral("/kept.qldata"));
  ASSERT_EQ(prompts.errors.size(), 1u);
  EXPECT_EQ(prompts.errors[0].titleKey, QStringLiteral("Save Failed"));
  EXPECT_EQ(contents(d->filePath()), before);
}

}  // namespace
