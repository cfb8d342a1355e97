// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/layout_document.h"

#include <QFileInfo>

#include "documents/audio_win_ctlr.h"
#include "documents/cd_copy_win_ctlr.h"
#include "documents/cd_extra_win_ctlr.h"
#include "documents/data_win_ctlr.h"
#include "documents/mp3_win_ctlr.h"
#include "documents/multiple_cd_copy_win_ctlr.h"
#include "documents/layout_document_kinds.h"
#include "documents/mixed_mode_win_ctlr.h"
#include "documents/picture_win_ctlr.h"
#include "documents/vcd_win_ctlr.h"
#include "layout/base_layout_win_ctlr.h"

namespace quillion {

// The kind is held by reference, so it must outlive the document; the kinds made by makeDocument
// come from a constexpr table with static storage.
LayoutDocument::LayoutDocument(const LayoutKind& kind) : kind_(kind) {}

LayoutDocument::~LayoutDocument() = default;

BaseLayoutWinCtlr* LayoutDocument::layoutController() const {
  // The first window controller is always the one makeWindowControllers added, which
  // makeController made as a BaseLayoutWinCtlr; before that it is null.
  return static_cast<BaseLayoutWinCtlr*>(firstWindowController());
}

// The requested type is ignored. The live layout in the controller is written into a new
// LayoutFileIO, and that file becomes layoutFile(), so the document keeps the layout as last
// saved.
std::optional<QByteArray> LayoutDocument::dataRepresentationOfType(const QString&) {
  BaseLayoutWinCtlr* controller = layoutController();
  if (controller == nullptr) {
    setFailure(QStringLiteral("Save Failed"), QStringLiteral("The layout has no window to save."));
    return std::nullopt;
  }
  controller->window();  // a window that never showed still loads the opened layout first
  // A new file for each save, so nothing read or saved earlier is carried into this one.
  layoutFile_ = LayoutFileIO();
  controller->saveLayout(*layoutFile_);
  return layoutFile_->XMLData();
}

bool LayoutDocument::loadDataRepresentation(const QByteArray& data, const QString&) {
  // Cleared before parsing, so a refused file leaves the document with no layout file rather than
  // the previous one.
  layoutFile_.reset();
  LayoutFileIO file = LayoutFileIO::initWithXMLData(data);
  if (!file.check().ok()) {
    setFailure(QStringLiteral("Invalid Layout File"), QStringLiteral("Not A Valid Layout File!"));
    return false;
  }
  layoutFile_ = std::move(file);
  return true;
}

// Subclasses override this to make their own controller type, always built from the same kind.
std::unique_ptr<BaseLayoutWinCtlr> LayoutDocument::makeController() const {
  return std::make_unique<BaseLayoutWinCtlr>(kind_);
}

// The layout read by loadDataRepresentation goes to the controller first, then prepareController
// runs, then the document takes ownership; an untitled document has no file and its controller
// starts empty.
void LayoutDocument::makeWindowControllers() {
  std::unique_ptr<BaseLayoutWinCtlr> controller = makeController();
  if (layoutFile_) controller->setLayoutFile(*layoutFile_);
  prepareController(*controller);
  addWindowController(std::move(controller));
}

std::unique_ptr<BaseLayoutWinCtlr> DataDoc::makeController() const {
  return std::make_unique<DataWinCtlr>(kind());
}

void DataDoc::setAsVideoTSDoc() {
  // With no controller yet the call does nothing.
  if (BaseLayoutWinCtlr* controller = layoutController()) controller->setAsVideoTSDoc();
}

std::unique_ptr<BaseLayoutWinCtlr> MP3CDDoc::makeController() const {
  return std::make_unique<Mp3WinCtlr>(kind());
}

void MP3CDDoc::loadPlayList(const Playlist& playlist) {
  // qobject_cast gives null when there is no controller or it is not an Mp3WinCtlr, and then the
  // playlist is dropped.
  if (auto* controller = qobject_cast<Mp3WinCtlr*>(layoutController()))
    controller->loadPlayList(playlist);
}

std::unique_ptr<BaseLayoutWinCtlr> AudioDoc::makeController() const {
  return std::make_unique<AudioWinCtlr>(kind());
}

std::unique_ptr<BaseLayoutWinCtlr> MixedModeDoc::makeController() const {
  return std::make_unique<MixedModeWinCtlr>(kind());
}

std::unique_ptr<BaseLayoutWinCtlr> CDExtraDoc::makeController() const {
  return std::make_unique<CDExtraWinCtlr>(kind());
}

void AudioDoc::loadPlayList(const Playlist& playlist) {
  if (auto* controller = qobject_cast<AudioWinCtlr*>(layoutController()))
    controller->loadPlayList(playlist);
}

// Any type other than the disc image is read as a normal layout file by the base class.
bool CDCopyDoc::readFromFile(const QString& path, const QString& type) {
  if (type != QLatin1String(kCDImageType)) return LayoutDocument::readFromFile(path, type);
  setFileType(QString::fromLatin1(kCDCopyType));
  setFilePath(QString());
  cdImageReaderPath_ = path;
  return true;
}

// The last suffix is replaced by the copy extension: "disc.iso" becomes "disc." plus that
// extension, "a.tar.gz" loses only ".gz", and a path with no suffix just has it appended.
QString CDCopyDoc::savePathFor(const QString& requestedPath, const QString&) const {
  const QString suffix = QFileInfo(requestedPath).suffix();
  // chopped removes the suffix together with its dot.
  const QString stem = suffix.isEmpty() ? requestedPath : requestedPath.chopped(suffix.size() + 1);
  return stem + QLatin1Char('.') + QLatin1String(kCDCopyExtension);
}

// Whatever type was asked for, the document is saved as a disc copy layout.
QString CDCopyDoc::saveTypeFor(const QString&) const {
  return QString::fromLatin1(kCDCopyType);
}

std::unique_ptr<BaseLayoutWinCtlr> CDCopyDoc::makeController() const {
  return std::make_unique<CDCopyWinCtlr>(kind());
}

std::unique_ptr<BaseLayoutWinCtlr> PictureCDDoc::makeController() const {
  return std::make_unique<PictureWinCtlr>(kind());
}

std::unique_ptr<BaseLayoutWinCtlr> VCDMovieDoc::makeController() const {
  return std::make_unique<VCDWinCtlr>(kind());
}

std::unique_ptr<BaseLayoutWinCtlr> MultipleCDCopyDoc::makeController() const {
  return std::make_unique<MultipleCDCopyWinCtlr>(kind());
}

// Runs after setLayoutFile in makeWindowControllers; only a document opened from a disc image sets
// the controller's image path.
void CDCopyDoc::prepareController(BaseLayoutWinCtlr& controller) {
  if (!cdImageReaderPath_.isEmpty()) controller.setImageReaderPath(cdImageReaderPath_);
}

}  // namespace quillion
