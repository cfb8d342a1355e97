// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/text/text_encoding.h"

#include <bit>
#include <cerrno>
#include <cstring>

namespace quillion {
namespace {

// Explicit byte-order names make iconv neither expect nor write a byte-order mark; the native form
// takes the host's order.
const char* iconvName(TextEncoding e) {
  switch (e) {
    case TextEncoding::macRoman:
      return "MACINTOSH";
    case TextEncoding::utf8:
      return "UTF-8";
    case TextEncoding::utf16BE:
      return "UTF-16BE";
    case TextEncoding::utf16Native:
      return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
  }
  // Reached only for a value outside the enumerators.
  return "UTF-8";
}

bool isUtf16(TextEncoding e) {
  return e == TextEncoding::utf16BE || e == TextEncoding::utf16Native;
}

// Answers 0 for a continuation byte (0x80–0xBF), for the overlong two-byte leads 0xC0 and 0xC1,
// and for leads from 0xF5 up, which would go beyond U+10FFFF. For example, 0xC3 gives 2.
std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// An odd last byte is dropped by the halving. For example, bytes 00 41 read as UTF-16BE give
// 0x0041.
std::u16string unitsFromBytes(std::string_view bytes, TextEncoding e) {
  std::u16string units(bytes.size() / 2, u'\0');
  const bool bigEndian = e == TextEncoding::utf16BE || (e == TextEncoding::utf16Native &&
                                                        std::endian::native == std::endian::big);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  }
  return units;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8SequenceLength(lead);
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    // Length and continuation checks cannot catch these cases, because the second byte's range
    // depends on the lead. For example, E0 80 80 would encode U+0000 overlong.
    if (n >= 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (lead == 0xE0 && second < 0xA0) return false;   // overlong
      if (lead == 0xED && second >= 0xA0) return false;  // surrogate
      if (lead == 0xF0 && second < 0x90) return false;   // overlong
      if (lead == 0xF4 && second >= 0x90) return false;  // above U+10FFFF
    }
    i += n;
  }
  return true;
}

// A high surrogate must be followed directly by a low one, and a low surrogate on its own is
// refused.
bool isValidUtf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i])) {
      if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1])) return false;
      ++i;
    } else if (isLowSurrogate(text[i])) {
      return false;
    }
  }
  return true;
}

TextConverter::~TextConverter() {
  ::iconv_close(cd_);
}

EngineStatus TextConverter::create(TextEncoding from, TextEncoding to,
                                   std::unique_ptr<TextConverter>& out) {
  out.reset();
  // iconv_open takes the target first. Any failure, such as an unsupported pair, is reported as
  // kErrOutOfMemory.
  iconv_t cd = ::iconv_open(iconvName(to), iconvName(from));
  if (cd == reinterpret_cast<iconv_t>(-1)) return kErrOutOfMemory;
  out.reset(new TextConverter(cd, from, to));
  return kNoErr;
}

bool TextConverter::validInput(std::string_view input) const {
  switch (from_) {
    // Every byte maps to a Mac Roman character, so any input is valid.
    case TextEncoding::macRoman:
      return true;
    case TextEncoding::utf8:
      return isValidUtf8(input);
    case TextEncoding::utf16BE:
    case TextEncoding::utf16Native:
      // An odd byte count is refused here, since unitsFromBytes would drop the last byte
      // unchecked.
      return input.size() % 2 == 0 && isValidUtf16(unitsFromBytes(input, from_));
  }
  return false;
}

// Width of the (valid) input character at `at`, to step over one that the target lacks.
std::size_t TextConverter::characterBytes(const char* at, std::size_t left) const {
  // A high surrogate with at least 4 bytes left counts as a pair. The input was validated, so at
  // least 2 bytes remain.
  if (from_ == TextEncoding::utf8) return utf8SequenceLength(static_cast<unsigned char>(*at));
  if (isUtf16(from_)) {
    const std::u16string first = unitsFromBytes(std::string_view(at, 2), from_);
    return isHighSurrogate(first[0]) && left >= 4 ? 4 : 2;
  }
  return 1;
}

void TextConverter::appendReplacement(std::string& out) const {
  // A '?' is one byte for Mac Roman and UTF-8, and two bytes in the target's byte order for
  // UTF-16.
  if (!isUtf16(to_)) {
    out += '?';
    return;
  }
  const bool bigEndian = to_ == TextEncoding::utf16BE || std::endian::native == std::endian::big;
  out += bigEndian ? std::string("\0?", 2) : std::string("?\0", 2);
}

EngineStatus TextConverter::convert(std::string_view input, std::string& out) {
  out.clear();
  // Validating first means that EILSEQ can only be a character the target lacks.
  if (!validInput(input)) return kErrBadArgument;
  ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  // Four bytes of output per input byte, plus 16, leaves room in most cases. Where it does not,
  // E2BIG sends the loop round with the buffer reused, after what was written has been appended.
  std::string buffer(input.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    char* outAt = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t r = ::iconv(cd_, &in, &inLeft, &outAt, &outLeft);
    // This append runs even on error, because iconv moves its pointers past the output it did
    // write.
    out.append(buffer.data(), buffer.size() - outLeft);
    // Any result other than -1 means all the input was consumed; the count of irreversible
    // conversions is ignored.
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    if (errno != EILSEQ) return kErrBadArgument;  // a cut character: validInput lets none by
    // One character is stepped over and a replacement written in its place. For example, UTF-8
    // "a☃b" converted to Mac Roman stops at the 3-byte snowman, skips 3 bytes and gives "a?b".
    const std::size_t skip = characterBytes(in, inLeft);
    in += skip;
    inLeft -= skip;
    appendReplacement(out);
  }
  return kNoErr;
}

// Between the two Unicode forms every valid text has exactly one result, so these two are
// worked out here: a converter opened for each call cost more than the names it converted,
// and producers convert every name of a layout.
EngineStatus utf8ToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  if (!isValidUtf8(text)) return kErrBadArgument;
  // A UTF-8 text never needs more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8SequenceLength(lead);
    // The mask keeps the lead's payload bits: 0x1F for n=2, 0x0F for n=3, 0x07 for n=4. For
    // example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // For example, U+1F600 gives 0xF600 after subtracting 0x10000; 0xF600 >> 10 is 0x3D, giving
    // D83D, and 0xF600 & 0x3FF is 0x200, giving DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return kNoErr;
}

EngineStatus utf16ToUtf8(std::u16string_view text, std::string& out) {
  out.clear();
  if (!isValidUtf16(text)) return kErrBadArgument;
  // Three bytes per unit covers the worst case: a BMP unit takes at most 3 bytes, and a pair takes
  // 4 bytes for its 2 units.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Reading text[++i] stays in range because validation guaranteed that a low surrogate follows.
    // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (isHighSurrogate(text[i])) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Code points from U+10000 up take four bytes.
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return kNoErr;
}

}  // namespace quillion
