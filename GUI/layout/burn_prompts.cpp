// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/burn_prompts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "burn/progress_model.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "services/zeb_utils.h"

namespace quillion::burn {

// OK accepts and Cancel rejects, so the sheet's end code carries the answer; OK is the default
// button.
OverburnPrompt::OverburnPrompt(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("overburnWindow"));
  setWindowTitle(Msg::gui(QStringLiteral("Overburn Sheet Title")));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(Msg::gui(QStringLiteral("Overburn Warning")), this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  cancel_ = new QPushButton(Msg::gui(QStringLiteral("Cancel")), this);
  cancel_->setObjectName(QStringLiteral("overburnCancelButton"));
  ok_ = new QPushButton(Msg::gui(QStringLiteral("OK")), this);
  ok_->setObjectName(QStringLiteral("overburnOKButton"));
  ok_->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addWidget(ok_);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void askOverburn(SheetHost& sheets, OverburnPrompt& prompt, std::function<void(bool)> answer) {
  // Shared between the end callback and the not-shown path; exchanging it out empties it, so
  // answer runs once whichever comes first.
  auto once = std::make_shared<std::function<void(bool)>>(std::move(answer));
  const bool shown = sheets.beginSheet(&prompt, [once](int code) {
    if (*once) std::exchange(*once, {})(code == QDialog::Accepted);
  });
  // No sheet shown, so the question counts as declined.
  if (!shown && *once) std::exchange(*once, {})(false);
}

QString shortfallText(const SpaceShortfall& s, const QString& where, bool copy) {
  // 2048 bytes per block and 75 blocks per second; e.g. 7501 blocks needed reads (7501+74)/75 =
  // 101 s, and 7499 available reads 99 s.
  constexpr std::uint64_t kBlockBytes = 2048;
  constexpr std::uint64_t kBlocksPerSecond = 75;
  const bool disc = s.where == SpaceShortfall::Where::kDisc;
  // A part second is counted in what is needed and left out of what there is, so a layout a
  // fraction too long never reads as fitting.
  const auto amount = [&](std::uint64_t n, bool roundUp) {
    if (!disc) return ZEBUtils::bytesToString(n);
    if (s.playingTime)
      return QString::fromStdString(secondsToTimeString(static_cast<std::int64_t>(
          (n + (roundUp ? kBlocksPerSecond - 1 : 0)) / kBlocksPerSecond)));
    // Without playing time, the amount gives both bytes (n × 2048) and the block count.
    return cfmt(Msg::gui(QStringLiteral("Amount In Blocks")),
                ZEBUtils::bytesToString(n * kBlockBytes), static_cast<qulonglong>(n));
  };
  // The key comes from disc or image, time or space, then copy or layout; only an image adds the
  // Beside File variant.
  const char* key = !disc ? (copy ? "Source Needs Image Space" : "Layout Needs Image Space")
                    : s.playingTime
                        ? (copy ? "Source Needs Disc Time" : "Layout Needs Disc Time")
                        : (copy ? "Source Needs Disc Space" : "Layout Needs Disc Space");
  // A file at the image's path stays until the new image is whole: its room is no room.
  const QString name = QString::fromLatin1(key) +
                       (!disc && s.besideFile ? QStringLiteral(" Beside File") : QString());
  return cfmt(Msg::gui(name), amount(s.needed, true), where, amount(s.available, false));
}

void dvdPlusRWEndSheet(int returnCode, const std::function<void()>& openBurnOptions,
                       const std::function<void()>& abandon) {
  // Only code 1 goes on; any other code abandons, and either hook may be absent.
  if (returnCode == 1) {
    if (openBurnOptions) openBurnOptions();
  } else if (abandon) {
    abandon();
  }
}

}  // namespace quillion::burn
