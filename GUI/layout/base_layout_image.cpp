// SPDX-License-Identifier: GPL-2.0-or-later
// The image files of the two image writers, the temporary image a copy leaves behind, and
// the drive bar's Erase button.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "burn/tree_edit_gate.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/replace_question.h"
#include "framework/screen_placement.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/data_layout_ctlr.h"
#include "layout/image_files.h"
#include "quillion/FS.h"
#include "quillion/GU.h"
#include "services/device_list_manager.h"
#include "services/erase_controller.h"
#include "services/error_manager.h"
#include "services/layout_services.h"
#include "services/temp_folder_mgr.h"
#include "services/unkept_attributes.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace image_files {

QString realPathOf(const QString& path) {
  const QFileInfo info(path);
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  if (folder.isEmpty() || info.fileName().isEmpty()) return {};
  return folder + QLatin1Char('/') + info.fileName();
}

bool isDeletableTempImage(const QString& path, const TempFolderMgr* tempFolders) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (!info.isSymLink() && !info.isFile()) return false;
  const QString real = realPathOf(path);
  if (real.isEmpty()) return false;
  const QStringList folders = QFileInfo(real).absolutePath().split(QLatin1Char('/'));
  if (!folders.contains(QString::fromLatin1(kTempFolderName))) return false;
  return tempFolders == nullptr || tempFolders->isTemporaryPath(real);
}

bool moveFile(const QString& from, const QString& to, std::vector<GU_UnkeptAttribute>* unkept) {
  if (unkept) unkept->clear();
  if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath()) return true;
  const QByteArray source = QFile::encodeName(from);
  // A link at the chosen path stays a link, whichever way the image gets there: the image
  // takes the place of the file it points to.
  std::string replaced;
  if (!GU_ReplacedFile(QFile::encodeName(to).constData(), &replaced)) return false;
  const char* target = replaced.c_str();
  // On one file system the rename puts the image in the other file's place in one step, the
  // image given first what a copy replacing the file would be given of it.
  if (const int fd = ::open(source.constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    GU_KeepReplacedAttributes(target, fd, unkept);
    ::close(fd);
  }
  if (std::rename(source.constData(), target) == 0) return true;
  if (unkept) unkept->clear();
  if (errno != EXDEV) return false;
  // Across file systems the copy is made beside the file it replaces, which it replaces only
  // once it is whole.
  GU_ReplacementPtr copy(GU_BeginReplacement(target));
  if (!copy) return false;
  std::error_code ec;
  std::filesystem::copy_file(source.constData(), GU_ReplacementPath(copy.get()),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || GU_CommitReplacementTelling(copy.release(), unkept) != kNoErr) return false;
  // The image is saved whole by now: a temporary that cannot be removed stays where it is and
  // takes nothing from the save.
  (void)QFile::remove(from);
  return true;
}

}  // namespace image_files

void BaseLayoutWinCtlr::getDstImageFile() {
  const std::uint32_t writer = settings_.dstDriveRef;
  if (!isImageWriterRef(writer)) return;
  const QString documents = ZEBUtils::getUserDocumentDirectoryPath();
  const QString current = writer == kBP_NativeImageWriter ? cdImageWriterPath_ : isoImageWriterPath_;
  SavePanelRequest request;
  request.requiredType =
      writer == kBP_NativeImageWriter ? QStringLiteral("wlt") : QStringLiteral("iso");
  request.canHideExtension = true;
  if (!current.isEmpty()) {
    const QFileInfo info(current);
    request.directory = info.absolutePath();
    request.fileName = info.fileName();
  } else {
    request.directory = documents;
    if (writer == kBP_ISOImageWriter)
      request.fileName =
          cfmt(QStringLiteral("%@.%@"), QStringLiteral("VUK_CDImage"), QStringLiteral("iso"));
  }
  SavePanel& panel = savePanel_ ? *savePanel_ : SavePanel::platform();
  (void)chooseFileToWrite(panel, sheets(), request, [this, writer](int code, const QString& path) {
    saveCDImagePanelDidEnd(code, path, writer);
  });
}

void BaseLayoutWinCtlr::saveCDImagePanelDidEnd(int returnCode, const QString& path,
                                               std::uint32_t writerRef) {
  if (returnCode != SavePanel::kOK || path.isEmpty() || !isImageWriterRef(writerRef)) return;
  // The last choice is the one taken, whichever answer comes first.
  const std::uint64_t choice = ++imageChoices_;
  findImageSource(path, [this, choice, path, writerRef](const QString& source) {
    if (choice == imageChoices_) imageFileChosen(path, writerRef, source);
  });
}

void BaseLayoutWinCtlr::imageFileChosen(const QString& path, std::uint32_t writerRef,
                                        const QString& source) {
  // A file the image is made from cannot take the image's place: the choice is refused,
  // naming it, and the destination stays as it was.
  if (!source.isEmpty()) {
    (void)sheets().alert(
        QStringLiteral("File Name Conflict"),
        ZEBUtils::messageNamingFiles(QStringLiteral("Image Is A Source"), {source}));
    return;
  }
  // Nothing is removed here: the writer puts a whole new image in the place of a file of
  // that name once its burn succeeded, and the user agreed to that just now.
  replaceAgreed_ = somethingAt(path) ? path : QString();
  if (writerRef == kBP_NativeImageWriter)
    cdImageWriterPath_ = path;
  else
    isoImageWriterPath_ = path;
  if (DeviceListManager* list = devices())
    updateDriveStatusField(list->statusOfDevice(settings_.dstDriveRef));
}

QString BaseLayoutWinCtlr::destinationImagePath() const {
  switch (settings_.dstDriveRef) {
    case kBP_NativeImageWriter: return cdImageWriterPath_;
    case kBP_ISOImageWriter: return isoImageWriterPath_;
    default: return {};
  }
}

bool BaseLayoutWinCtlr::imageFolderReady(const QString& image) {
  const QString folder = QFileInfo(image).absolutePath();
  // A file standing where the folder should be is no missing folder: it is told as the reason
  // the image cannot be written there.
  if (const QFileInfo place(folder); place.isDir() || place.exists()) {
    // A place the system will not let the file be written in is told now, with the file and
    // why, rather than by the engine once the burn has started.
    const QString why = ErrorManager::whyNotWritable(image);
    if (why.isEmpty()) return true;
    (void)sheets().alert(Msg::engineError(kErrDestinationOpen),
                         ErrorManager::explanation(kErrDestinationOpen, {QString(), image}),
                         {QStringLiteral("OK")}, {}, AlertStyle::kCritical);
    return false;
  }
  // The folder a new layout proposes is the user's Documents folder, which a fresh account
  // may not have yet: it is made, as the save panel would offer to.
  const QString documents = ZEBUtils::getUserDocumentDirectoryPath();
  if (!documents.isEmpty() && QDir::cleanPath(folder) == QDir::cleanPath(documents) &&
      QDir().mkpath(folder))
    return true;
  // Any other folder was the user's choice, or is gone: the user is told which, and where
  // to go on, rather than being told the disk is full.
  (void)sheets().alert(QStringLiteral("Image Folder Missing"),
                       cfmt(guiText("Image Folder Missing Message"),
                            QDir::toNativeSeparators(folder)));
  return false;
}

void BaseLayoutWinCtlr::askToWriteImage(std::function<void(bool write)> decided) {
  const QString image = destinationImagePath();
  if (image.isEmpty()) {
    decided(true);
    return;
  }
  if (!imageFolderReady(image)) {
    decided(false);
    return;
  }
  askReplaceImage(image, std::move(decided));
}

void BaseLayoutWinCtlr::askReplaceImage(const QString& image,
                                        std::function<void(bool write)> decided) {
  // Agreed to when the file was chosen, the replace is not asked again for the next burn.
  if (!replaceAgreed_.isEmpty() && std::exchange(replaceAgreed_, QString()) == image) {
    decided(true);
    return;
  }
  // An image file already at the destination's path is written over only when the user
  // says so, whoever made it: another program, or an earlier burn of this window.
  askReplaceFile(sheets(), image, std::move(decided));
}

void BaseLayoutWinCtlr::findImageSource(const QString& image,
                                        std::function<void(const QString&)> found) {
  FS_Tree* tree = DLgetDataTreeRef();
  const std::string path = QFile::encodeName(image).toStdString();
  if (tree == nullptr) return found(QString());
  DataLayoutCtlr* model = dataSource();
  // A tree read from a layout file, kept until the outline has its model, is edited by
  // nobody meanwhile: looked through here.
  if (model == nullptr || model->treeData() != tree)
    return found(QString::fromStdString(FS_LayoutFileAt(tree, nullptr, path.c_str())));
  // A walk of every file of the layout, each of the image's size looked at on its file
  // system: on a worker, reading the tree between the edits of this thread.
  const std::shared_ptr<burn::TreeEditGate>& gate = model->editGate();
  const std::optional<burn::TreeEditGate::Ticket> ticket = gate->ticket();
  if (!ticket) {
    whenTreeComesBack(*gate, [this, image, found = std::move(found)]() mutable {
      findImageSource(image, std::move(found));
    });
    return;
  }
  auto look = std::make_shared<std::optional<std::string>>();
  burnExecutor().run(
      [gate, ticket = *ticket, tree, path, look] {
        (void)gate->readPausing(ticket, [&](FS_SnapshotGoOn ask, void* context) {
          *look = FS_LayoutFileAtPausing(tree, nullptr, path.c_str(), ask, context);
          return look->has_value();
        });
      },
      [window = QPointer<BaseLayoutWinCtlr>(this), image, look,
       found = std::move(found)]() mutable {
        BaseLayoutWinCtlr* const still = window.data();
        if (still == nullptr) return;
        // Edited before the walk could end: looked for again in the tree as it is now.
        if (!*look) return still->findImageSource(image, std::move(found));
        found(QString::fromStdString(**look));
      });
}

void BaseLayoutWinCtlr::promptSaveTempImage(const QString& tempImagePath) {
  if (tempImagePath.isEmpty()) return;
  SavePanelRequest request;
  request.prompt = guiText("Save Image");
  request.requiredType = QStringLiteral("wlt");
  request.directory = ZEBUtils::getUserDocumentDirectoryPath();
  request.fileName =
      cfmt(QStringLiteral("%@.%@"), QStringLiteral("VUK_CDImage"), QStringLiteral("wlt"));
  SavePanel& panel = savePanel_ ? *savePanel_ : SavePanel::platform();
  (void)chooseFileToWrite(panel, tempImageSheets(), request,
                          [this, tempImagePath](int code, const QString& path) {
                            saveTempImagePanelDidEnd(code, path, tempImagePath);
                          });
}

SheetHost& BaseLayoutWinCtlr::tempImageSheets() {
  // Asked from the result sheet, the panel and its alert stay on it.
  const bool onResult = result_ && sheets().currentSheet() == result_->dialog.get();
  return onResult ? resultSheetHost() : sheets();
}

void BaseLayoutWinCtlr::saveTempImagePanelDidEnd(int returnCode, const QString& path,
                                                 const QString& tempImagePath) {
  if (tempImagePath.isEmpty()) return;
  bool saved = false;
  if (returnCode == SavePanel::kOK && !path.isEmpty()) {
    std::vector<GU_UnkeptAttribute> unkept;
    saved = image_files::moveFile(tempImagePath, path, &unkept);
    if (!saved)
      (void)tempImageSheets().alert(QStringLiteral("Image Not Saved"),
                                    QStringLiteral("Image Move Failed"));
    else
      alertUnkeptAttributes(tempImageSheets(), path.toStdString(), unkept);
  } else if (currentLayoutType() == kLayoutCopy &&
             image_files::isDeletableTempImage(tempImagePath, layoutServices().tempFolders)) {
    (void)QFile::remove(image_files::realPathOf(tempImagePath));
  }
  // An image saved, moved away or deleted is offered no more, whatever its temporary left.
  if (result_ && tempImagePath == offeredTempImage_ && (saved || !somethingAt(offeredTempImage_)))
    result_->ASSaveImageButton->hide();
}

void BaseLayoutWinCtlr::offerTempImageOnResult(const QString& tempImagePath) {
  if (!result_) return;
  offeredTempImage_ = somethingAt(tempImagePath) ? tempImagePath : QString();
  result_->ASSaveImageButton->setVisible(!offeredTempImage_.isEmpty());
}

void BaseLayoutWinCtlr::ASSaveTempImage() {
  if (!offeredTempImage_.isEmpty()) promptSaveTempImage(offeredTempImage_);
}

void BaseLayoutWinCtlr::discardOfferedTempImage() {
  const QString image = std::exchange(offeredTempImage_, QString());
  if (result_) result_->ASSaveImageButton->hide();
  // Only a file that really lies in one of our temporary folders is ever deleted.
  if (image_files::isDeletableTempImage(image, layoutServices().tempFolders))
    (void)QFile::remove(image_files::realPathOf(image));
}

void BaseLayoutWinCtlr::BSerase() {
  DeviceListManager* list = devices();
  if (!list || !isRealDriveRef(settings_.dstDriveRef)) return;
  LayoutServices& services = layoutServices();
  if (!services.eraser) services.eraser = std::make_shared<EraseController>(list);
  EraseController& eraser = *services.eraser;
  (void)eraser.setDeviceRef(settings_.dstDriveRef);
  eraser.showWindow();
  // Over this window, as far as the screen lets it.
  QWidget* panel = eraser.window();
  panel->move(window()->frameGeometry().topLeft() + kErasePanelOffset);
  keepOnScreen(panel);
}

}  // namespace quillion
