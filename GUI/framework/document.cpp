// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "framework/document_controller.h"
#include "framework/document_prompts.h"
#include "framework/window_controller.h"

namespace quillion {

// Gives the path with the platform's native separators, and adds the reason on a second line only
// when there is one. The too-large case and reportFailure() pass no reason and so get the path
// alone.
QString failureDetail(const QString& path, const QString& reason) {
  const QString shown = QDir::toNativeSeparators(path);
  return reason.isEmpty() ? shown : shown + QLatin1Char('\n') + reason;
}

Document::Document() = default;

// Window controllers go first: their windows may still refer to the document.
Document::~Document() {
  // The vector is emptied in the destructor body, so every controller is destroyed while this
  // object is still a whole Document, before ~QObject runs.
  windowControllers_.clear();
}

void Document::setFilePath(const QString& path) {
  // An unchanged path emits nothing, so displayNameChanged fires only on a real change.
  if (filePath_ == path) return;
  filePath_ = path;
  emit displayNameChanged(displayName());
}

QString Document::displayName() const {
  return filePath_.isEmpty() ? untitledName_ : QFileInfo(filePath_).fileName();
}

void Document::setUntitledName(const QString& name) {
  untitledName_ = name;
  // A document with a file shows the file's name, so a new untitled name changes nothing visible
  // and emits nothing.
  if (filePath_.isEmpty()) emit displayNameChanged(displayName());
}

void Document::updateChangeCount(Change change) {
  const bool before = isDocumentEdited();
  // The edited state comes from a count, not a flag: one Done then one Undone returns to 0 and the
  // document reads as unedited again. Cleared (after a save) sets 0 whatever came before.
  // editedChanged fires only when the state flips, for example from 0 to 1, not from 1 to 2.
  switch (change) {
    case Change::Done:
      ++changeCount_;
      break;
    case Change::Undone:
      --changeCount_;
      break;
    case Change::Cleared:
      changeCount_ = 0;
      break;
  }
  if (before != isDocumentEdited()) emit editedChanged(isDocumentEdited());
}

bool Document::readFromFile(const QString& path, const QString& type) {
  // A failure left by an earlier read or write is dropped, so failure() afterwards describes this
  // read alone.
  clearFailure();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    setFailure(QStringLiteral("Open Failed"), QStringLiteral("The file could not be read."),
               failureDetail(path, file.errorString()));
    return false;
  }
  // The size is checked before readAll(), so a file over kMaxFileBytes (256 MiB) is refused
  // without being loaded into memory.
  if (file.size() > kMaxFileBytes) {
    setFailure(QStringLiteral("Open Failed"), QStringLiteral("The file is too large."),
               failureDetail(path));
    return false;
  }
  const QByteArray data = file.readAll();
  // readAll() returns whatever it got even when reading fails, so the device's error is checked to
  // keep a partial file from being loaded.
  if (file.error() != QFileDevice::NoError) {
    setFailure(QStringLiteral("Open Failed"), QStringLiteral("The file could not be read."),
               failureDetail(path, file.errorString()));
    return false;
  }
  // A refusal from here on is described only if loadDataRepresentation() calls setFailure();
  // otherwise reportFailure() uses its caller's fallback texts.
  return loadDataRepresentation(data, type);
}

bool Document::writeToFile(const QString& path, const QString& type) {
  clearFailure();
  const std::optional<QByteArray> data = dataRepresentationOfType(type);
  // A missing representation records no failure here, so unless the subclass set one, the save's
  // fallback texts are shown.
  if (!data) return false;
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a short
  // write or failed commit leaves an existing file as it was. The checks short-circuit, so
  // errorString() describes the step that failed.
  if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
    setFailure(QStringLiteral("Save Failed"),
               QStringLiteral("The document could not be written to this place."),
               failureDetail(path, file.errorString()));
    return false;
  }
  return true;
}

QString Document::savePathFor(const QString& requestedPath, const QString& type) const {
  const DocumentType* info = controller_ ? controller_->findType(type) : nullptr;
  // With no controller, an unknown type or a type without extensions, the path is used exactly as
  // asked.
  if (info == nullptr || info->extensions.isEmpty()) return requestedPath;
  const QString suffix = QFileInfo(requestedPath).suffix().toLower();
  // Registered extensions are lowercase, hence the lowercased suffix. With extensions {"abc",
  // "xyz"}, "Disc.ABC" is kept, while "Disc" becomes "Disc.abc" and "Disc.txt" becomes
  // "Disc.txt.abc".
  if (info->extensions.contains(suffix)) return requestedPath;
  return requestedPath + QLatin1Char('.') + info->extensions.first();
}

void Document::setFailure(const QString& titleKey, const QString& messageKey,
                          const QString& detail) {
  failure_ = DocumentFailure{titleKey, messageKey, detail};
}

void Document::reportFailure(const QString& fallbackTitle, const QString& fallbackMessage) {
  // Without a controller there are no prompts to show the failure through, so nothing is shown.
  if (!controller_) return;
  // The failure the read or write recorded wins; the fallback texts are used only when none was
  // recorded.
  DocumentFailure f = failure_.value_or(DocumentFailure{fallbackTitle, fallbackMessage, {}});
  // A refusal of what the file holds has no system reason; its path still tells which.
  if (f.detail.isEmpty() && !filePath_.isEmpty()) f.detail = failureDetail(filePath_);
  controller_->prompts().reportError(this, f.titleKey, f.messageKey, f.detail);
}

void Document::addWindowController(std::unique_ptr<WindowController> controller) {
  // The document owns its window controllers; each learns its document before it is stored.
  controller->setDocument(this);
  windowControllers_.push_back(std::move(controller));
}

WindowController* Document::firstWindowController() const {
  return windowControllers_.empty() ? nullptr : windowControllers_.front().get();
}

void Document::showWindows() {
  for (const auto& wc : windowControllers_) wc->showWindow();
}

void Document::saveTo(const QString& path, const QString& type,
                      const std::function<void(bool)>& done) {
  // The adjusted path and type become the document's own only after a successful write, so a
  // failed save keeps the old path, type and edited state.
  const QString finalPath = savePathFor(path, type);
  const QString finalType = saveTypeFor(type);
  const bool ok = writeToFile(finalPath, finalType);
  if (ok) {
    fileType_ = finalType;
    setFilePath(finalPath);
    updateChangeCount(Change::Cleared);
  } else {
    reportFailure(QStringLiteral("Save Failed"),
                  QStringLiteral("The document could not be written to this place."));
  }
  // `done` is called whether or not the save worked, after any error alert was requested.
  if (done) done(ok);
}

void Document::saveDocument(std::function<void(bool)> done) {
  // An untitled document has no path to write to, so it goes through Save As, which asks for one.
  if (isUntitled()) {
    saveDocumentAs(std::move(done));
    return;
  }
  saveTo(filePath_, fileType_, done);
}

void Document::saveDocumentAs(std::function<void(bool)> done) {
  if (!controller_) {
    if (done) done(false);
    return;
  }
  const QString type = saveTypeFor(fileType_);
  const DocumentType* info = controller_->findType(type);
  const QString extension =
      info && !info->extensions.isEmpty() ? info->extensions.first() : QString();
  // A new document proposes its untitled name and a saved one its current path. The save type's
  // first extension is offered to the dialog.
  const QString proposed = isUntitled() ? displayName() : filePath_;
  QPointer<Document> self(this);
  controller_->prompts().askSavePath(*this, proposed, extension,
                                     [self, type, done = std::move(done)](const QString& path) {
                                       // The answer comes later, so the document is held by a
                                       // QPointer. A deleted document or an empty path (the dialog
                                       // was cancelled) reports not saved.
                                       if (!self || path.isEmpty()) {
                                         if (done) done(false);
                                         return;
                                       }
                                       self->saveTo(path, type, done);
                                     });
}

void Document::canClose(std::function<void(bool)> done) {
  // An unedited document, or one with no controller to ask through, may close at once without a
  // question.
  if (!isDocumentEdited() || !controller_) {
    done(true);
    return;
  }
  QPointer<Document> self(this);
  controller_->prompts().askSaveChanges(*this, [self, done = std::move(done)](SaveChoice choice) {
    if (!self) return done(false);
    switch (choice) {
      case SaveChoice::Save:
        // Save first waits until every window is ready to save, then goes through saveDocument(),
        // which may still ask for a path. `done` gets the save's result, so a failed or cancelled
        // save keeps the document open.
        self->windowsReadyToSave(0, [self, done] {
          if (!self) return done(false);
          self->saveDocument(done);
        });
        break;
      case SaveChoice::DontSave:
        done(true);
        break;
      case SaveChoice::Cancel:
        done(false);
        break;
    }
  });
}

void Document::prepareWindowsToClose(std::size_t next, std::function<void(bool)> done) {
  // The chain ends past the last controller with true, so a document without windows is ready at
  // once.
  if (next >= windowControllers_.size()) return done(true);
  QPointer<Document> self(this);
  // Each controller answers asynchronously, and the next is asked only after the one before
  // agreed. The first refusal ends the chain, and later windows are never asked.
  windowControllers_[next]->prepareToClose([self, next, done = std::move(done)](bool ready) {
    if (!ready || !self) return done(false);
    self->prepareWindowsToClose(next + 1, done);
  });
}

void Document::windowsReadyToSave(std::size_t next, std::function<void()> then) {
  if (next >= windowControllers_.size()) return then();
  QPointer<Document> self(this);
  windowControllers_[next]->whenReadyToSave([self, next, then = std::move(then)] {
    // A document gone meanwhile has nothing left to save; `then` tells it.
    if (!self) return then();
    self->windowsReadyToSave(next + 1, then);
  });
}

void Document::tryClose(std::function<void(bool)> done) {
  QPointer<Document> self(this);
  prepareWindowsToClose(0, [self, done = std::move(done)](bool ready) {
    if (!ready || !self) {
      // Any stage that stops the close lets the windows report what they ended, through
      // closeGivenUp(), as long as the document still exists.
      if (self) self->closeGivenUp();
      if (done) done(false);
      return;
    }
    self->canClose([self, done](bool mayClose) {
      if (!mayClose || !self) {
        if (self) self->closeGivenUp();
        if (done) done(false);
        return;
      }
      // What the windows were told while the document asked (an add that ended behind its
      // question) is read before they go: each is prepared once more.
      self->prepareWindowsToClose(0, [self, done](bool allReady) {
        // A document deleted meanwhile is neither closed nor told; `done` reports it as not
        // closed.
        const bool closes = allReady && self;
        if (closes)
          self->close();
        else if (self)
          self->closeGivenUp();
        if (done) done(closes);
      });
    });
  });
}

void Document::closeGivenUp() {
  // Only loaded windows are told; a window never loaded had nothing under way.
  for (const auto& wc : windowControllers_)
    if (wc->isWindowLoaded()) wc->quitOrCloseGivenUp();
}

void Document::close() {
  // A second close() does nothing, so willClose, and the controller's release that follows it,
  // happens once.
  if (closed_) return;
  closed_ = true;
  for (const auto& wc : windowControllers_) wc->closeWindow();
  // Sent after the windows are closed; the controller's slot then removes the document from its
  // list and deletes it later.
  emit willClose(this);
}

}  // namespace quillion
