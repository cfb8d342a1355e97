// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/document_controller.h"

#include <QFileInfo>
#include <algorithm>

#include "framework/document.h"
#include "framework/document_prompts.h"
#include "framework/messages.h"
#include "framework/window_controller.h"

namespace quillion {

DocumentController::DocumentController(DocumentPrompts& prompts, QObject* parent)
    : QObject(parent), prompts_(prompts) {}

DocumentController::~DocumentController() {
  // Children would go in ~QObject, after this object stopped being a DocumentController.
  const auto docs = documents_;
  documents_.clear();
  for (Document* d : docs) delete d;
}

void DocumentController::registerType(DocumentType type) {
  // Extensions are lowercased once here, so typeForPath() and Document::savePathFor() can compare
  // lowercased suffixes.
  for (QString& e : type.extensions) e = e.toLower();
  // A type registered again under the same name replaces the earlier one and moves to the end of
  // the list.
  std::erase_if(types_, [&](const DocumentType& t) { return t.name == type.name; });
  types_.push_back(std::move(type));
}

const DocumentType* DocumentController::findType(const QString& name) const {
  auto it = std::find_if(types_.begin(), types_.end(),
                         [&](const DocumentType& t) { return t.name == name; });
  // The pointer points into types_, so a later registerType(), which may erase or reallocate, can
  // leave it dangling.
  return it == types_.end() ? nullptr : &*it;
}

QStringList DocumentController::typeNames() const {
  QStringList names;
  for (const DocumentType& t : types_) names.append(t.name);
  return names;
}

QString DocumentController::typeForPath(const QString& path) const {
  const QString suffix = QFileInfo(path).suffix().toLower();
  // A path without a suffix never matches. Among types sharing an extension, the one earliest in
  // the list wins.
  if (suffix.isEmpty()) return {};
  for (const DocumentType& t : types_) {
    if (t.extensions.contains(suffix)) return t.name;
  }
  return {};
}

QString DocumentController::nextUntitledName() const {
  const QString base = Msg::gui(QStringLiteral("Untitled"));
  // Numbers are tried from 1 upward. With "Untitled" and "Untitled 3" open, the result is
  // "Untitled 2"; only untitled documents' names count, and finitely many documents end the loop.
  for (int n = 1;; ++n) {
    const QString name = n == 1 ? base : base + QLatin1Char(' ') + QString::number(n);
    const bool used = std::any_of(documents_.begin(), documents_.end(), [&](Document* d) {
      return d->isUntitled() && d->displayName() == name;
    });
    if (!used) return name;
  }
}

Document* DocumentController::adopt(std::unique_ptr<Document> owned, bool display) {
  // Ownership moves from the unique_ptr to the Qt parent. The document is deleted by
  // documentWillClose() or by this controller's destructor.
  Document* document = owned.release();
  document->setParent(this);
  // The name is chosen before the document joins documents_, so it never competes with itself.
  if (document->isUntitled()) document->setUntitledName(nextUntitledName());
  documents_.push_back(document);
  connect(document, &Document::willClose, this, &DocumentController::documentWillClose);
  // Window controllers are made after the document is listed and connected, and windowSetup_ runs
  // on each before any window is shown. documentOpened comes last.
  document->makeWindowControllers();
  if (windowSetup_) {
    for (const auto& wc : document->windowControllers()) windowSetup_(*wc);
  }
  if (display) document->showWindows();
  emit documentOpened(document);
  return document;
}

Document* DocumentController::openUntitledDocumentOfType(const QString& type, bool display) {
  const DocumentType* info = findType(type);
  // An unknown type, one without a factory or one not allowed untitled gives nullptr with no
  // alert.
  if (info == nullptr || !info->make || !info->canCreateUntitled) return nullptr;
  std::unique_ptr<Document> document = info->make();
  // controller_ is set before adopt(), so makeWindowControllers() and failure reports already
  // reach the controller.
  document->controller_ = this;
  document->setFileType(type);
  return adopt(std::move(document), display);
}

Document* DocumentController::openDocumentWithContentsOfFile(const QString& path, bool display) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  // The path is made absolute first, so one file asked for by different relative paths finds the
  // document already open, which is just shown again.
  if (Document* open = documentForPath(absolute)) {
    if (display) open->showWindows();
    return open;
  }
  const DocumentType* info = findType(typeForPath(absolute));
  if (info == nullptr || !info->make) {
    prompts_.reportError(nullptr, QStringLiteral("Open Failed"),
                         QStringLiteral("This kind of file cannot be opened."),
                         failureDetail(absolute));
    return nullptr;
  }
  std::unique_ptr<Document> document = info->make();
  document->controller_ = this;
  document->setFileType(info->name);
  document->setFilePath(absolute);
  // On a failed read the document reports its own failure, and the unique_ptr deletes it on
  // return. It was never adopted, so documentOpened is not emitted.
  if (!document->readFromFile(absolute, info->name)) {
    document->reportFailure(QStringLiteral("Open Failed"),
                            QStringLiteral("The file could not be read."));
    return nullptr;
  }
  return adopt(std::move(document), display);
}

std::vector<Document*> DocumentController::documents() const {
  return documents_;
}

Document* DocumentController::documentForPath(const QString& path) const {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  auto it = std::find_if(documents_.begin(), documents_.end(), [&](Document* d) {
    return !d->isUntitled() && d->filePath() == absolute;
  });
  return it == documents_.end() ? nullptr : *it;
}

void DocumentController::documentWillClose(Document* document) {
  // Removing it at once keeps documentForPath(), nextUntitledName() and a running closeAll() from
  // seeing it; deleteLater() waits for the event loop.
  std::erase(documents_, document);
  // The close may come from inside the document's own window's event handling.
  document->deleteLater();
}

void DocumentController::closeAll(std::function<void(bool)> done) {
  // The queue holds QPointers, because documents are closed and deleted while it is worked
  // through.
  std::vector<QPointer<Document>> queue(documents_.begin(), documents_.end());
  closeNext(std::move(queue), std::move(done));
}

void DocumentController::closeNext(std::vector<QPointer<Document>> queue,
                                   std::function<void(bool)> done) {
  while (!queue.empty() && queue.front().isNull()) queue.erase(queue.begin());
  if (queue.empty()) {
    done(true);
    return;
  }
  QPointer<Document> next = queue.front();
  queue.erase(queue.begin());
  QPointer<DocumentController> self(this);
  // Documents close one at a time, each after the previous one's tryClose() answered. The first
  // that stays open ends the run with false and leaves the rest open: with three documents,
  // cancelling the second one's question closes only the first.
  next->tryClose([self, queue = std::move(queue), done = std::move(done)](bool closed) mutable {
    if (!closed || !self) return done(false);
    self->closeNext(std::move(queue), std::move(done));
  });
}

}  // namespace quillion
