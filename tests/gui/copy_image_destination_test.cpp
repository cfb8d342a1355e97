// SPDX-License-Identifier: GPL-2.0-or-later
// Disc Copy's image file chosen with Change Image: the copy's own source image, by its name or
// through a link, is refused, naming it, and keeps every byte; a file of someone else's stays
// as it is until the copy succeeded, and is then the whole image, read back by the test-side
// reader of the native format.
#include <algorithm>
#include <string>
#include <vector>

#include "copy_window_fixture.h"
#include "support/scripted_save_panel.h"

namespace quillion::test {
namespace copy_windows {
namespace {

TEST_F(CopyWindow, ChangeImageRefusesTheSourceAndKeepsAFileUntilTheCopyReplacesIt) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = makeVolume("source");
  start();
  chooseSourceImage(iso);
  chooseDestination(kBP_NativeImageWriter);
  ScriptedSavePanel save;
  window_->setSavePanel(&save);
  const std::vector<std::uint8_t> volume = readFile(iso);
  const QString proposed = window_->cdImageWriterPath();
  const fs::path link = dir_.path() / "other.wlt";
  fs::create_symlink(iso, link);
  for (const fs::path& chosen : {iso, link}) {
    SCOPED_TRACE(chosen.string());
    save.path = text(chosen);
    window_->LayoutChangeImage();
    ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
    const QString said = sheetText();
    EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("File Name Conflict"))))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("source.iso"))) << said.toStdString();
    dismissSheet();
    EXPECT_EQ(window_->cdImageWriterPath(), proposed);
    EXPECT_EQ(readFile(iso), volume) << "the source keeps every byte";
  }
  // Given without Change Image, the Burn refuses it, naming it.
  window_->setImageWriterPath(kBP_NativeImageWriter, text(link));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(QStringLiteral("source.iso"))) << sheetText().toStdString();
  dismissSheet();
  EXPECT_EQ(readFile(iso), volume);

  // Someone else's file: taken with Replace and left as it is until the copy succeeded.
  const fs::path image = dir_.path() / "precious.wlt";
  const QByteArray kept("nineteen bytes here");
  ASSERT_TRUE(writeFileBytes(text(image), kept));
  save.path = text(image);
  window_->LayoutChangeImage();
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
  EXPECT_EQ(window_->cdImageWriterPath(), text(image));
  EXPECT_EQ(fileBytes(text(image)), kept) << "choosing the file changes nothing of it";
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  EXPECT_EQ(replaceQuestionOn(window_->sheets()), nullptr) << "the user answered already";
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  dismissResult();

  std::string said;
  const std::vector<std::uint8_t> user = nativeImageUserData(image, said);
  ASSERT_GE(user.size(), volume.size()) << said;
  EXPECT_TRUE(std::equal(volume.begin(), volume.end(), user.begin()))
      << "the image holds the source's blocks";
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    if (entry.path().filename().string().starts_with("precious.wlt")) ++beside;
  EXPECT_EQ(beside, 1u) << "nothing of the copy is left beside the image";
}

}  // namespace
}  // namespace copy_windows
}  // namespace quillion::test
