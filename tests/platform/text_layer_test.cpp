// SPDX-License-Identifier: GPL-2.0-or-later
// Text conversion and normalisation, checked against Python's own codecs and Unicode
// tables as the independent reference.
#include <gtest/gtest.h>

#include <vector>

#include "platform/text/normalization.h"
#include "platform/text/text_encoding.h"
#include "tests/support/test_support.h"

using namespace quillion;
using namespace quillion::test;

namespace {

// The samples shared by every test here; the Python helper answers them in this order, so index i
// of its output always belongs to kSamples[i].
const char* const kSamples[] = {
    "plain ASCII 123",
    "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65",           // Café crème brûlée
    "\xC3\x85ngstr\xC3\xB6m \xE2\x84\xA2 \xC2\xA9 \xE2\x80\xA0",  // Ångström ™ © †
    "e\xCC\x81 a\xCC\x8A",                                        // e + acute, a + ring
    "\xEF\xAC\x81 ligature",                                      // ﬁ
    "\xED\x95\x9C\xEA\xB8\x80",                                   // 한글 (Hangul)
    "emoji \xF0\x9F\x98\x80",                                     // 😀, a surrogate pair
};

// One line per sample: `program` applied to s, the sample, written as hex.
std::vector<std::string> pythonHexLines(const std::string& program) {
  // The Python script decodes each hex argument as UTF-8 into s, evaluates `program` on it and
  // prints the resulting bytes as hex, so each argument gets exactly one output line.
  std::vector<std::string> argv = {
      "python3", "-c",
      "import sys,unicodedata\nfor h in sys.argv[1:]:\n s=bytes.fromhex(h).decode()\n"
      " print((" +
          program + ").hex())"};
  // Samples travel as hex arguments, which keeps their bytes intact through the command line, and
  // in array order, so output line i answers kSamples[i].
  for (const char* sample : kSamples) argv.push_back(hexOf(sample));
  const ToolResult python = runTool(argv, {.separateErrors = true});
  const std::string& out = python.output;
  const int status = python.exitCode;
  std::vector<std::string> lines;
  std::string line;
  // Only characters up to a newline become a line; a final fragment without a trailing newline is
  // dropped rather than kept half-written.
  for (char c : out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  EXPECT_EQ(status, 0);
  // If Python printed fewer lines than there are samples, the missing ones read "python failed",
  // so indexing stays in range and each comparison fails with a readable value; extra lines are
  // cut off.
  lines.resize(std::size(kSamples), "python failed");
  return lines;
}

// Writes each UTF-16 unit high byte first, so the result matches Python's 'utf-16-be'; for example
// 0x00E9 becomes the bytes 00 E9.
std::string bytesOf(const std::u16string& units) {
  std::string bytes;
  for (char16_t u : units) {
    bytes += static_cast<char>(u >> 8);
    bytes += static_cast<char>(u & 0xFF);
  }
  return bytes;
}

}  // namespace

TEST(TextEncoding, Utf16AndMacRomanMatchPythonCodecs) {
  QUILLION_REQUIRE_TOOL("python3");
  std::unique_ptr<TextConverter> toBE, toRoman, fromRoman;
  ASSERT_EQ(TextConverter::create(TextEncoding::utf8, TextEncoding::utf16BE, toBE), kNoErr);
  ASSERT_EQ(TextConverter::create(TextEncoding::utf8, TextEncoding::macRoman, toRoman), kNoErr);
  ASSERT_EQ(TextConverter::create(TextEncoding::macRoman, TextEncoding::utf8, fromRoman), kNoErr);
  const auto utf16 = pythonHexLines("s.encode('utf-16-be')");
  // With 'replace', Python writes '?' for each character Mac Roman lacks, which the converter is
  // expected to match byte for byte.
  const auto roman = pythonHexLines("s.encode('mac_roman','replace')");
  for (std::size_t i = 0; i < std::size(kSamples); ++i) {
    std::string be, mac, back;
    ASSERT_EQ(toBE->convert(kSamples[i], be), kNoErr) << kSamples[i];
    EXPECT_EQ(hexOf(be), utf16[i]) << kSamples[i];
    ASSERT_EQ(toRoman->convert(kSamples[i], mac), kNoErr) << kSamples[i];
    EXPECT_EQ(hexOf(mac), roman[i]) << kSamples[i];
    ASSERT_EQ(fromRoman->convert(mac, back), kNoErr);
    // The '?' replacement loses the original character, so the round trip back to UTF-8 is
    // compared only for samples that map completely.
    if (mac.find('?') == std::string::npos) {
      EXPECT_EQ(back, kSamples[i]);
    }
  }
}

TEST(TextEncoding, RefusesInvalidInputInsteadOfGuessing) {
  const std::string invalid[] = {
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xED\xA0\x80",      // a surrogate written as UTF-8
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "abc\xC3",           // cut in the middle of a character
      "\xFF\xFE",          // bytes that never occur
      "\x80x",             // a lone continuation byte
  };
  for (const std::string& text : invalid) {
    EXPECT_FALSE(isValidUtf8(text)) << hexOf(text);
    // Prefilled so the check below proves that a refused conversion clears its output instead of
    // leaving old contents behind.
    std::u16string units = u"stale";
    EXPECT_EQ(utf8ToUtf16(text, units), kErrBadArgument) << hexOf(text);
    EXPECT_TRUE(units.empty());
  }
  // The highest scalar value must still pass, so the limit at U+10FFFF is neither too tight nor
  // too loose.
  EXPECT_TRUE(isValidUtf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF itself
  std::string utf8;
  // A lone high surrogate and a low surrogate with no high one before it are both unpaired, so
  // both conversions must be refused.
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800)), utf8), kErrBadArgument);
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"a", utf8), kErrBadArgument);
}

// The two Unicode forms are converted by hand; the system's converter is the reference, for
// every scalar value at once (both lengths of UTF-8 boundaries and every surrogate pair).
TEST(TextEncoding, UnicodeFormsAgreeWithTheSystemConverterForEveryScalarValue) {
  std::u16string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    // Surrogate code points are not scalar values and cannot be encoded on their own, so they are
    // left out.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c >= 0x10000) {
      // Splits the value into a surrogate pair; for U+1F600, c - 0x10000 = 0xF600, giving a high
      // unit of 0xD800 + 0x3D = 0xD83D and a low unit of 0xDC00 + 0x200 = 0xDE00.
      all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      all += static_cast<char16_t>(c);
    }
  }
  std::unique_ptr<TextConverter> toUtf8;
  ASSERT_EQ(TextConverter::create(TextEncoding::utf16Native, TextEncoding::utf8, toUtf8), kNoErr);
  std::string reference;
  // The UTF-16 units are passed as raw bytes in native order, which is what utf16Native expects;
  // the length is two bytes per unit.
  ASSERT_EQ(toUtf8->convert(std::string_view(reinterpret_cast<const char*>(all.data()),
                                             all.size() * 2),
                            reference),
            kNoErr);
  std::string utf8;
  ASSERT_EQ(utf16ToUtf8(all, utf8), kNoErr);
  // EXPECT_TRUE with a message reports only the message, not the multi-megabyte strings that
  // EXPECT_EQ would print on failure.
  EXPECT_TRUE(utf8 == reference) << "UTF-16 to UTF-8 differs from the system converter";
  std::u16string back;
  // The reverse direction starts from the reference output, so each direction is checked against
  // the system converter separately.
  ASSERT_EQ(utf8ToUtf16(reference, back), kNoErr);
  EXPECT_TRUE(back == all) << "UTF-8 to UTF-16 differs from the system converter";
}

TEST(TextEncoding, UnmappableCharactersBecomeQuestionMarks) {
  std::unique_ptr<TextConverter> toRoman;
  ASSERT_EQ(TextConverter::create(TextEncoding::utf8, TextEncoding::macRoman, toRoman), kNoErr);
  std::string roman;
  ASSERT_EQ(toRoman->convert("a\xE2\x82\xAC"
                             "b\xF0\x9F\x98\x80"
                             "c\xD0\x96",
                             roman),
            kNoErr);
  // The euro sign exists in Mac Roman (0xDB); the emoji and the Cyrillic letter do not.
  EXPECT_EQ(hexOf(roman), "61db623f633f");
}

TEST(Normalization, AgreesWithPythonUnicodedata) {
  QUILLION_REQUIRE_TOOL("python3");
  const auto nfc = pythonHexLines("unicodedata.normalize('NFC',s).encode('utf-16-be')");
  const auto nfd = pythonHexLines("unicodedata.normalize('NFD',s).encode('utf-16-be')");
  for (std::size_t i = 0; i < std::size(kSamples); ++i) {
    std::u16string units, composed, decomposed;
    ASSERT_EQ(utf8ToUtf16(kSamples[i], units), kNoErr);
    ASSERT_EQ(normalizeUtf16(units, NormalForm::composed, composed), kNoErr);
    ASSERT_EQ(normalizeUtf16(units, NormalForm::decomposed, decomposed), kNoErr);
    // Both results go through bytesOf so their hex has the same big-endian layout as Python's
    // 'utf-16-be' output.
    EXPECT_EQ(hexOf(bytesOf(composed)), nfc[i]) << kSamples[i];
    EXPECT_EQ(hexOf(bytesOf(decomposed)), nfd[i]) << kSamples[i];
  }
  std::u16string out;
  // A lone high surrogate is not valid UTF-16, so normalisation must refuse it rather than pass it
  // through.
  EXPECT_EQ(normalizeUtf16(std::u16string(1, char16_t(0xDBFF)), NormalForm::composed, out),
            kErrBadArgument);
}
