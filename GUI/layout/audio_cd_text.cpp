// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/audio_cd_text.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quillion {

namespace {

using Field = char (AudioCDText::*)[kCdTextFieldBytes];

// The five record arrays, taken in turn by the loops below; index i matches kTexts[i], so a record
// field and its CdTextFields member are always paired.
constexpr std::array<Field, 5> kFields{&AudioCDText::cdTextTitle, &AudioCDText::cdTextPerformer,
                                       &AudioCDText::cdTextSongwriter,
                                       &AudioCDText::cdTextComposer, &AudioCDText::cdTextArranger};

// The CdTextFields members in the records' order.
constexpr std::array<QString CdTextFields::*, 5> kTexts{
    &CdTextFields::title, &CdTextFields::performer, &CdTextFields::songWriter,
    &CdTextFields::composer, &CdTextFields::arranger};

}  // namespace

void setCdTextField(char (&field)[kCdTextFieldBytes], const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // The cap of 159 bytes leaves room for the terminating zero. For example, with a three-byte
  // character at bytes 158 to 160, utf8[159] is a continuation byte, so n backs off to 158 and the
  // whole character is left out.
  qsizetype n = std::min<qsizetype>(utf8.size(), kCdTextFieldBytes - 1);
  // Back off continuation bytes so that the cut falls between two characters.
  if (n < utf8.size())
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  // The field is zeroed whole first, so the copy ends in a zero and no bytes of a longer earlier
  // text stay behind it.
  std::memset(field, 0, kCdTextFieldBytes);
  std::memcpy(field, utf8.constData(), static_cast<std::size_t>(n));
}

QString cdTextField(const char (&field)[kCdTextFieldBytes]) {
  // strnlen stops at the field's size, so a field without a zero is read only up to its end.
  return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, kCdTextFieldBytes)));
}

CdTextFields cdTextFieldsOf(const AudioCDText& record) {
  CdTextFields out;
  for (std::size_t i = 0; i < kFields.size(); ++i) out.*kTexts[i] = cdTextField(record.*kFields[i]);
  return out;
}

void setCdTextFields(AudioCDText& record, const CdTextFields& fields) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    setCdTextField(record.*kFields[i], fields.*kTexts[i]);
}

bool hasCdText(const AudioCDText& record) {
  // Only the first byte is looked at, so a field holding just the dash counts as text here.
  for (const Field f : kFields)
    if ((record.*f)[0] != '\0') return true;
  return false;
}

bool isCdTextFilled(const char (&field)[kCdTextFieldBytes]) {
  return field[0] != '\0' && std::strcmp(field, kCdTextDash) != 0;
}

void clearCdTextDashes(AudioCDText& record) {
  for (const Field f : kFields)
    if (!isCdTextFilled(record.*f)) std::memset(record.*f, 0, kCdTextFieldBytes);
}

namespace {

// The disc's record, then the record of every track of the list that has one.
std::vector<AudioCDText*> cdTextRecords(AudioCDText* disc, FS_List* tracks) {
  std::vector<AudioCDText*> records;
  if (disc) records.push_back(disc);
  // A null list gives no tracks, and a track node without user data adds no record.
  const std::uint32_t n = tracks ? SizeOfList(tracks) : 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (auto* info = static_cast<AudioNodeInfo*>(UsrData(NodeAtIndex(tracks, i))))
      records.push_back(&info->cdText);
  return records;
}

}  // namespace

CdTextDashes::CdTextDashes(AudioCDText* disc, FS_List* tracks) {
  const std::vector<AudioCDText*> records = cdTextRecords(disc, tracks);
  bool any = false;
  for (const AudioCDText* r : records) any = any || hasCdText(*r);
  // Without any text, filled_ stays empty and restore() leaves the records untouched.
  if (!any) return;
  for (AudioCDText* r : records) {
    for (const Field f : kFields) {
      char* text = r->*f;
      if (text[0] != '\0') continue;
      // sizeof copies the dash with its own zero, which ends the text.
      std::memcpy(text, kCdTextDash, sizeof kCdTextDash);
      filled_.push_back(text);
    }
  }
}

CdTextDashes::~CdTextDashes() {
  restore();
}

// The source is left with no fields, so its destructor removes no dash and each dash is removed
// only once.
CdTextDashes::CdTextDashes(CdTextDashes&& other) noexcept
    : filled_(std::exchange(other.filled_, {})) {}

CdTextDashes& CdTextDashes::operator=(CdTextDashes&& other) noexcept {
  if (this != &other) {
    // This object's own dashes go before it takes over the other's.
    restore();
    filled_ = std::exchange(other.filled_, {});
  }
  return *this;
}

void CdTextDashes::restore() {
  // Only the dashes put here go; a text stored meanwhile stays.
  for (char* text : filled_)
    if (std::strcmp(text, kCdTextDash) == 0) std::memset(text, 0, kCdTextFieldBytes);
  // Emptied so that a later restore(), such as the destructor's, does nothing.
  filled_.clear();
}

}  // namespace quillion
