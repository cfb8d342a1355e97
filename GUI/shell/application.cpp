// SPDX-License-Identifier: GPL-2.0-or-later
#include "shell/application.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include "documents/layout_document_kinds.h"
#include "framework/document.h"
#include "framework/messages.h"
#include "framework/window_controller.h"
#include "shell/preference_keys.h"

namespace quillion {

namespace {

// The type opened by start() when no file is named on the command line; it must match a typeName
// of the registered layout kinds.
constexpr char kStartType[] = "Data CD";

// One filter covering every layout extension and every disc-image extension. For example, layout
// extensions a and b and image extension c give the translated label followed by " (*.a *.b *.c)".
QString fileFilter() {
  QStringList patterns;
  for (const LayoutKind& k : layoutDocumentKinds())
    patterns << QStringLiteral("*.") + QLatin1String(k.extension);
  for (const QString& e : cdImageExtensions()) patterns << QStringLiteral("*.") + e;
  return Msg::gui(QStringLiteral("Layouts and Disc Images")) + QStringLiteral(" (") +
         patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

}  // namespace

// prompts_ is declared before documents_, so it already exists when the document controller is
// built with a reference to it.
Application::Application(const QString& settingsPath, QObject* parent)
    : QObject(parent),
      defaults_(std::make_unique<Defaults>(settingsPath.isEmpty() ? Defaults::standardFilePath()
                                                                  : settingsPath)),
      documents_(std::make_unique<DocumentController>(prompts_)) {
  // Defaults are registered before any window reads one.
  registerPreferenceDefaults(*defaults_);
  // Published as the shared defaults before the document types and window setup are registered, so
  // anything built from here on can reach it.
  Defaults::setShared(defaults_.get());
  registerLayoutDocumentTypes(*documents_);
  // Each window the controller builds gets its File menu here; the start window passes no
  // document.
  documents_->setWindowSetup([this](WindowController& wc) {
    buildMenus(wc.window()->menuBar(), wc.window(), wc.document());
  });
  // Without a start window, the application has nothing left to show.
  connect(documents_.get(), &DocumentController::lastDocumentClosed, this,
          [] { QCoreApplication::quit(); });
}

// Documents are destroyed first, while the shared pointer still names live defaults. The pointer
// is cleared before defaults_ itself goes, so it never dangles.
Application::~Application() {
  documents_.reset();
  Defaults::setShared(nullptr);
}

// Returns false when every named file failed. For example, two unreadable paths leave no document
// open, even though no untitled layout was made.
bool Application::start(const QStringList& files) {
  for (const QString& f : files) documents_->openDocumentWithContentsOfFile(f);
  // A file that could not be opened has its alert; no empty layout stands in for it.
  if (files.isEmpty()) documents_->openUntitledDocumentOfType(QString::fromLatin1(kStartType));
  return !documents_->documents().empty();
}

void Application::quit() {
  // A refusing guard stops the quit before any window is touched.
  if (quitGuard_ && !quitGuard_()) return;
  // A window still showing how a burn ended would refuse the save question, and the quit
  // would stop there without a word.
  for (Document* document : documents_->documents())
    for (const auto& controller : document->windowControllers())
      if (controller->isWindowLoaded()) controller->acknowledgeOutcome();
  // If the user cancels a save question, allClosed is false and the application keeps running.
  documents_->closeAll([](bool allClosed) {
    if (allClosed) QCoreApplication::quit();
  });
}

// The dialog is window-modal and non-blocking through open(); WA_DeleteOnClose frees it after
// either choice.
void Application::openWithPanel(QWidget* parent) {
  auto* dialog = new QFileDialog(parent, Msg::gui(QStringLiteral("Open")), QString(), fileFilter());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
    for (const QString& f : files) documents_->openDocumentWithContentsOfFile(f);
  });
  dialog->open();
}

void Application::buildMenus(QMenuBar* bar, QWidget* window, Document* document) {
  QMenu* file = bar->addMenu(Msg::gui(QStringLiteral("File")));
  file->setObjectName(QStringLiteral("fileMenu"));
  QMenu* newMenu = file->addMenu(Msg::gui(QStringLiteral("New")));
  newMenu->setObjectName(QStringLiteral("newMenu"));
  for (const LayoutKind& k : layoutDocumentKinds()) {
    const QString type = QString::fromLatin1(k.typeName);
    newMenu->addAction(Msg::gui(type), this,
                       [this, type] { documents_->openUntitledDocumentOfType(type); });
  }
  file->addAction(Msg::gui(QStringLiteral("Open...")), QKeySequence::Open, this,
                  [this, window] { openWithPanel(window); })
      ->setObjectName(QStringLiteral("openDocument:"));
  file->addSeparator();
  // The actions can outlive the document and window. QPointer turns a destroyed one into null
  // instead of a dangling pointer.
  QPointer<Document> doc = document;
  QPointer<QWidget> shown = window;
  file->addAction(Msg::gui(QStringLiteral("Close")), QKeySequence::Close, this, [doc, shown] {
    // A document window closes through its document, which may ask to save; only a window without
    // a document is closed directly.
    if (doc)
      doc->tryClose();
    else if (shown)
      shown->close();
  });
  if (document) {
    file->addAction(Msg::gui(QStringLiteral("Save")), QKeySequence::Save, this, [doc] {
      if (doc) doc->saveDocument();
    });
    file->addAction(Msg::gui(QStringLiteral("Save As...")), QKeySequence::SaveAs, this, [doc] {
      if (doc) doc->saveDocumentAs();
    });
  }
  file->addSeparator();
  file->addAction(Msg::gui(QStringLiteral("Quit")), QKeySequence::Quit, this, [this] { quit(); });
  // Appended last, so the shell's menus follow File.
  if (extraMenus_) extraMenus_(bar);
}

}  // namespace quillion
