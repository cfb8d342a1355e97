// SPDX-License-Identifier: GPL-2.0-or-later
// Closing a layout document, or dropping files on it, while an add to it is still being read on
// a worker, for every kind of layout that reads its adds there: the outlines of the data, MP3
// and picture windows, the track lists of the audio and live audio windows, the movie lists of
// the Video CD and Super Video CD windows, and both of the mixed-mode and CD Extra windows.
// Sources made by sox and ffmpeg, so that each layout truly takes them.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QDialog>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/layout_document.h"
#include "documents/layout_document_kinds.h"
#include "framework/document_controller.h"
#include "framework/document_prompts.h"
#include "framework/repeating_timer.h"
#include "framework/sheet_host.h"
#include "layout/adding_source.h"
#include "layout/base_layout_win_ctlr.h"
#include "support/builtin_messages.h"
#include "support/gui_test_env.h"
#include "support/inline_executor.h"
#include "support/scripted_prompts.h"
#include "support/sheet_drag.h"
#include "support/sound_files.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {
namespace {

enum class View { kOutline, kTracks, kMovies };

// A view of the window and the file of the kind it takes.
struct Dropped {
  View view;
  const char* extension;
};

struct KindCase {
  const char* typeName;
  std::vector<Dropped> drops;
};

const KindCase kCases[] = {
    {"Data CD", {{View::kOutline, "txt"}}},
    {"MP3 CD", {{View::kOutline, "mp3"}}},
    {"Picture CD", {{View::kOutline, "jpg"}}},
    {"Audio CD", {{View::kTracks, "wav"}}},
    {"LiveAudio CD", {{View::kTracks, "wav"}}},
    {"VCD Movie", {{View::kMovies, "mpg"}}},
    {"SVCD Movie", {{View::kMovies, "mpeg"}}},
    {"Mixed CD", {{View::kOutline, "txt"}, {View::kTracks, "wav"}}},
    {"CD Extra", {{View::kOutline, "txt"}, {View::kTracks, "wav"}}},
};

class CloseWhileAddingTest : public GuiTest {
 protected:
  // The sources, made once for the suite: two of each kind, one for the add that lands first
  // and one for the add or the drop that follows it.
  static void SetUpTestSuite() {
    if (!toolAvailable("sox") || !toolAvailable("ffmpeg")) return;
    sources_ = std::make_unique<TempDir>();
    for (const char* name : {"a", "b"}) {
      const fs::path stem = sources_->path() / name;
      writeFile(fs::path(stem).replace_extension("txt"), std::string_view("plain text"));
      makeTone(fs::path(stem).replace_extension("wav"), 1.0);
      ffmpeg("-f lavfi -i sine=r=44100:d=1 -c:a libmp3lame",
             fs::path(stem).replace_extension("mp3"));
      ffmpeg("-f lavfi -i testsrc=size=64x48:rate=1:duration=1 -frames:v 1",
             fs::path(stem).replace_extension("jpg"));
      ffmpeg(
          "-f lavfi -i testsrc=size=352x288:rate=25:duration=1 -f lavfi -i sine=r=44100:d=1 "
          "-target pal-vcd",
          fs::path(stem).replace_extension("mpg"));
      ffmpeg(
          "-f lavfi -i testsrc=size=480x576:rate=25:duration=1 -f lavfi -i sine=r=44100:d=1 "
          "-target pal-svcd -f svcd",
          fs::path(stem).replace_extension("mpeg"));
    }
  }
  static void TearDownTestSuite() { sources_.reset(); }

  void SetUp() override {
    for (const char* tool : {"sox", "ffmpeg"})
      if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
    ASSERT_NE(sources_, nullptr);
    registerLayoutDocumentTypes(controller_);
  }

  static void ffmpeg(const std::string& args, const fs::path& out) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    std::string word;
    for (const char c : args + ' ') {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        argv.push_back(std::exchange(word, {}));
      }
    }
    argv.push_back(out.string());
    const ToolResult r = runTool(argv);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  // A new document of the kind whose window reads its adds on `adding`; null without one.
  LayoutDocument* openReadingOn(const KindCase& kind, InlineExecutor& adding) {
    auto* doc = qobject_cast<LayoutDocument*>(
        controller_.openUntitledDocumentOfType(QString::fromLatin1(kind.typeName)));
    if (doc == nullptr || doc->layoutController() == nullptr) return nullptr;
    doc->layoutController()->setAddingExecutor(&adding);
    return doc;
  }

  static fs::path sourceFile(const char* name, const char* extension) {
    return (sources_->path() / name).replace_extension(extension);
  }

  // The rows of each view of the window the kind drops on, in the order of its drops.
  static std::vector<int> rowsOfEach(const BaseLayoutWinCtlr& window, const KindCase& kind);

  ScopedBuiltInMessages messages_;
  VirtualClock clock_;
  ManualTimerSource timers_{clock_};
  ScopedTimerSourceOverride timerOverride_{timers_};
  ScriptedPrompts prompts_;
  DocumentController controller_{prompts_};
  inline static std::unique_ptr<TempDir> sources_;
};

QAbstractItemView* viewOf(const BaseLayoutWinCtlr& window, View view) {
  switch (view) {
    case View::kOutline:
      return window.dataLayoutView();
    case View::kTracks:
      return window.audioLayoutView();
    case View::kMovies:
      return window.vcdLayoutView();
  }
  return nullptr;
}

// Where a drop on the view lands: on the disc row of an outline, below the rows of a list.
QModelIndex dropParent(const QAbstractItemModel& model, View view) {
  return view == View::kOutline ? model.index(0, 0) : QModelIndex();
}

int layoutRows(const QAbstractItemModel& model, View view) {
  return model.rowCount(dropParent(model, view));
}

std::vector<int> CloseWhileAddingTest::rowsOfEach(const BaseLayoutWinCtlr& window,
                                                 const KindCase& kind) {
  std::vector<int> rows;
  for (const Dropped& d : kind.drops) rows.push_back(layoutRows(*viewOf(window, d.view)->model(), d.view));
  return rows;
}

bool dropFile(QAbstractItemModel& model, View view, const fs::path& file) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  return model.dropMimeData(&data, Qt::CopyAction, -1, 0, dropParent(model, view));
}

// A document closed while its window reads an add drops the add, whichever layout it goes
// to: the read's end, coming in after the close while the document is not yet let go, puts
// nothing into the layout and raises no sheet, and the document then goes (no leak, no use of
// what went). The same kind of file added before, and taken, shows that the add would land.
TEST_F(CloseWhileAddingTest, ClosingAWindowDropsTheAddItIsReading) {
  for (const KindCase& kind : kCases) {
    SCOPED_TRACE(kind.typeName);
    InlineExecutor adding;
    LayoutDocument* doc = openReadingOn(kind, adding);
    ASSERT_NE(doc, nullptr);
    BaseLayoutWinCtlr* window = doc->layoutController();

    struct Target {
      View view;
      QAbstractItemModel* model;
      AddingSource* source;
      int rows;
    };
    std::vector<Target> targets;
    for (const Dropped& d : kind.drops) {
      QAbstractItemView* view = viewOf(*window, d.view);
      ASSERT_NE(view, nullptr);
      QAbstractItemModel* model = view->model();
      auto* source = dynamic_cast<AddingSource*>(model);
      ASSERT_NE(source, nullptr);
      ASSERT_TRUE(dropFile(*model, d.view, sourceFile("a", d.extension)));
      EXPECT_FALSE(source->isAdding());
      const int rows = layoutRows(*model, d.view);
      EXPECT_EQ(rows, 1) << "the layout takes a file of its kind";
      targets.push_back({d.view, model, source, rows});
    }
    ASSERT_EQ(window->sheets().currentSheet(), nullptr);

    adding.hold();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      ASSERT_TRUE(
          dropFile(*targets[i].model, targets[i].view, sourceFile("b", kind.drops[i].extension)));
      ASSERT_TRUE(targets[i].source->isAdding());
      // Another drop waits for it, and goes with it.
      ASSERT_TRUE(
          dropFile(*targets[i].model, targets[i].view, sourceFile("a", kind.drops[i].extension)));
    }
    // Read whole on the worker; its end not yet in.
    adding.stepWork();
    const QPointer<Document> open(doc);
    doc->close();
    for (const Target& t : targets) EXPECT_FALSE(t.source->isAdding());
    adding.release();
    for (const Target& t : targets)
      EXPECT_EQ(layoutRows(*t.model, t.view), t.rows) << "nothing of the add joins the layout";
    EXPECT_EQ(window->sheets().currentSheet(), nullptr);
    processEvents();
    EXPECT_TRUE(open.isNull()) << "the document is let go";
  }
}

// A drop on a layout while an add to it is being read waits for that add and comes after it,
// whichever layout it goes to.
TEST_F(CloseWhileAddingTest, ADropDuringAnAddComesAfterIt) {
  for (const KindCase& kind : kCases) {
    SCOPED_TRACE(kind.typeName);
    InlineExecutor adding;
    LayoutDocument* doc = openReadingOn(kind, adding);
    ASSERT_NE(doc, nullptr);
    for (const Dropped& d : kind.drops) {
      QAbstractItemModel* model = viewOf(*doc->layoutController(), d.view)->model();
      auto* source = dynamic_cast<AddingSource*>(model);
      ASSERT_NE(source, nullptr);
      adding.hold();
      ASSERT_TRUE(dropFile(*model, d.view, sourceFile("a", d.extension)));
      ASSERT_TRUE(source->isAdding());
      EXPECT_TRUE(dropFile(*model, d.view, sourceFile("b", d.extension)))
          << "a drop during an add is taken";
      adding.step();
      EXPECT_EQ(layoutRows(*model, d.view), 1) << "the add read first comes first";
      EXPECT_TRUE(source->isAdding()) << "the drop is read after it";
      adding.release();
      EXPECT_FALSE(source->isAdding());
      EXPECT_EQ(layoutRows(*model, d.view), 2) << "both arrive";
    }
    doc->close();
    processEvents();
  }
}

// Files dragged from a file manager onto the window while an add to one of its layouts is read
// and its sheet shows: the sheet blocks the window, so the drop lands on the sheet, which takes
// it as a copy. What it brings goes to the layout the add is read for, after the add, whichever
// layout that is, and every file of both arrives; the window's other layout is left alone.
TEST_F(CloseWhileAddingTest, FilesDroppedOnTheAddsSheetComeAfterTheAdd) {
  for (const KindCase& kind : kCases) {
    SCOPED_TRACE(kind.typeName);
    InlineExecutor adding;
    LayoutDocument* doc = openReadingOn(kind, adding);
    ASSERT_NE(doc, nullptr);
    BaseLayoutWinCtlr* window = doc->layoutController();
    for (std::size_t i = 0; i < kind.drops.size(); ++i) {
      const Dropped& d = kind.drops[i];
      SCOPED_TRACE(d.extension);
      QAbstractItemModel* model = viewOf(*window, d.view)->model();
      auto* source = dynamic_cast<AddingSource*>(model);
      ASSERT_NE(source, nullptr);
      std::vector<int> rows = rowsOfEach(*window, kind);
      adding.hold();
      ASSERT_TRUE(dropFile(*model, d.view, sourceFile("a", d.extension)));
      ASSERT_TRUE(source->isAdding());
      timers_.advance(200ms);
      QDialog* sheet = window->addingSheet();
      ASSERT_NE(sheet, nullptr);
      ASSERT_EQ(window->sheets().currentSheet(), sheet) << "the add's sheet blocks the window";
      const int runs = adding.runs();
      EXPECT_TRUE(dragFilesOntoSheet(*sheet, {sourceFile("b", d.extension)}).takenAsCopy())
          << "the sheet takes the drop, as a copy";
      EXPECT_EQ(adding.runs(), runs) << "the drop waits for the add";
      adding.step();
      EXPECT_EQ(layoutRows(*model, d.view), rows[i] + 1) << "the add read first comes first";
      EXPECT_TRUE(source->isAdding()) << "the drop is read after it";
      adding.release();
      EXPECT_FALSE(source->isAdding());
      rows[i] += 2;
      EXPECT_EQ(rowsOfEach(*window, kind), rows) << "both arrive, in the layout added to";
      EXPECT_EQ(window->sheets().currentSheet(), nullptr);
    }
    doc->close();
    processEvents();
  }
}

// A close asked while an add to a layout is read, its sheet up, and given up at the question
// about the layout's changes: the window stays and loses nothing the user asked for. The add
// goes on under the question, its sheet comes back once the close is given up, and the add
// lands, whichever layout it goes to.
TEST_F(CloseWhileAddingTest, ACloseCancelledAtTheSaveQuestionLosesNoAdd) {
  for (const KindCase& kind : kCases) {
    SCOPED_TRACE(kind.typeName);
    InlineExecutor adding;
    LayoutDocument* doc = openReadingOn(kind, adding);
    ASSERT_NE(doc, nullptr);
    BaseLayoutWinCtlr* window = doc->layoutController();
    for (const Dropped& d : kind.drops) {
      SCOPED_TRACE(d.extension);
      QAbstractItemModel* model = viewOf(*window, d.view)->model();
      auto* source = dynamic_cast<AddingSource*>(model);
      ASSERT_NE(source, nullptr);
      // One add landed first, so that the layout has changes to ask about.
      ASSERT_TRUE(dropFile(*model, d.view, sourceFile("a", d.extension)));
      processEvents();
      ASSERT_TRUE(doc->isDocumentEdited());
      const int rows = layoutRows(*model, d.view);
      adding.hold();
      ASSERT_TRUE(dropFile(*model, d.view, sourceFile("b", d.extension)));
      timers_.advance(200ms);
      ASSERT_EQ(window->sheets().currentSheet(), window->addingSheet());

      prompts_.saveChoices = {SaveChoice::Cancel};
      const int asked = prompts_.saveChangesAsked;
      std::optional<bool> closed;
      doc->tryClose([&closed](bool c) { closed = c; });
      EXPECT_EQ(prompts_.saveChangesAsked, asked + 1) << "the close asks about the changes";
      EXPECT_EQ(closed, false);
      EXPECT_TRUE(source->isAdding()) << "the add goes on";
      EXPECT_EQ(window->sheets().currentSheet(), window->addingSheet()) << "with its sheet";
      adding.release();
      processEvents();
      EXPECT_FALSE(source->isAdding());
      EXPECT_EQ(layoutRows(*model, d.view), rows + 1) << "the add lands";
      EXPECT_EQ(window->sheets().currentSheet(), nullptr);
    }
    doc->close();
    processEvents();
  }
}

}  // namespace
}  // namespace quillion::test
