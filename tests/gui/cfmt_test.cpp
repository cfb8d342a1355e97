// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/cfmt.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <string_view>

#include "framework/messages.h"

using namespace quillion;

namespace {

TEST(Cfmt, FormatsTheConversionsOfTheInterfaceTexts) {
  struct Case {
    QString format;
    QVariantList args;
    QString expected;
  };
  // Beyond plain conversions the table fixes these rules: %@ takes width and precision (%-5@ pads
  // on the right, %.2@ cuts xyz to xy), %c takes the first character of a string or the character
  // of a number (65 gives A), a missing argument prints as empty, a non-number for %d prints 0, an
  // unknown conversion and a trailing % are copied unchanged, and the l, ll and q modifiers are
  // accepted.
  const std::vector<Case> cases = {
      {QStringLiteral("%@ - %@"),
       {QStringLiteral("Data Disc"), QStringLiteral("Untitled")},
       QStringLiteral("Data Disc - Untitled")},
      {QStringLiteral("%@ %d"), {QStringLiteral("Track"), 3}, QStringLiteral("Track 3")},
      {QStringLiteral("%d. %s %s @ %s"),
       {1, QStringLiteral("ACME"), QStringLiteral("CDRW"), QStringLiteral("usb")},
       QStringLiteral("1. ACME CDRW @ usb")},
      {QStringLiteral("%02d:%02d"), {2, 5}, QStringLiteral("02:05")},
      {QStringLiteral("%4.2f MB"), {3.14159}, QStringLiteral("3.14 MB")},
      {QStringLiteral("%dx"), {16}, QStringLiteral("16x")},
      {QStringLiteral("%u/%u"), {7u, 9u}, QStringLiteral("7/9")},
      {QStringLiteral("%ld %lld %qd"), {1, 2, 3}, QStringLiteral("1 2 3")},
      {QStringLiteral("%x %X %o"), {255, 255, 8}, QStringLiteral("ff FF 10")},
      {QStringLiteral("%-5@|%5@|%.2@"),
       {QStringLiteral("ab"), QStringLiteral("cd"), QStringLiteral("xyz")},
       QStringLiteral("ab   |   cd|xy")},
      {QStringLiteral("%c%c"), {QStringLiteral("Ök"), 65}, QStringLiteral("ÖA")},
      {QStringLiteral("100%% done"), {}, QStringLiteral("100% done")},
      {QStringLiteral("%@ and %@"), {QStringLiteral("one")}, QStringLiteral("one and ")},
      {QStringLiteral("%d"), {QStringLiteral("not a number")}, QStringLiteral("0")},
      {QStringLiteral("%y stays, so does a trailing %"),
       {1},
       QStringLiteral("%y stays, so does a trailing %")},
      {QStringLiteral("%-+5d|%+d"), {42, -7}, QStringLiteral("+42  |-7")},
  };
  // The format is streamed into the failure message so a failing case names itself.
  for (const Case& c : cases)
    EXPECT_EQ(cfmt(c.format, c.args), c.expected) << c.format.toStdString();
}

TEST(Cfmt, VariadicFormAndHugeWidthsStayBounded) {
  // The variadic form takes a C string, an int and a QString directly; a width of 999999999 yields
  // exactly 1000 characters, so widths are capped at 1000.
  EXPECT_EQ(cfmt(QStringLiteral("%@ %d %s"), "text", 5, QStringLiteral("q")),
            QStringLiteral("text 5 q"));
  // A width from a damaged table must not allocate without bound.
  EXPECT_EQ(cfmt(QStringLiteral("%999999999d"), 1).size(), 1000);
}

// Counts shown to the user are grouped as the locale groups digits, the C locale's too, by
// every text that shows a count.
TEST(Cfmt, CountsAreGroupedAsTheLocaleGroupsDigits) {
  // The default locale is process-wide, so it is saved here and restored at the end to keep it
  // from reaching later tests.
  const QLocale before;
  struct Case {
    QLocale locale;
    qint64 count;
    QString grouped;
  };
  // The C locale groups with commas in these expectations, German with dots; 999 has nothing to
  // group, and -4000 keeps its sign before the groups.
  const Case cases[] = {
      {QLocale::c(), 100101, QStringLiteral("100,101")},
      {QLocale(QLocale::English, QLocale::UnitedStates), 99990, QStringLiteral("99,990")},
      {QLocale(QLocale::German, QLocale::Germany), 1234567, QStringLiteral("1.234.567")},
      {QLocale::c(), 999, QStringLiteral("999")},
      {QLocale::c(), -4000, QStringLiteral("-4,000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    QLocale::setDefault(c.locale);
    EXPECT_EQ(countText(c.count), c.grouped);
    EXPECT_EQ(cfmt(QStringLiteral("and %'d more."), c.count),
              QStringLiteral("and ") + c.grouped + QStringLiteral(" more."));
    // With %'10d the grouped text is padded as a whole: 100,101 is 7 characters, so 3 spaces go in
    // front of it.
    EXPECT_EQ(cfmt(QStringLiteral("[%'10d]"), c.count),
              QStringLiteral("[") + c.grouped.rightJustified(10) + QStringLiteral("]"));
  }
  // The C locale is set before the message checks, so their count must read 99,990.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(cfmt(QStringLiteral("%'u blocks"), 2295104u), QStringLiteral("2,295,104 blocks"));
  // The texts that show counts of what grows with the layout.
  for (const char* key : {"More Unreadable Files Added", "More Files Not Written",
                          "Adding Files Read", "Amount In Blocks", "Playlist And More"}) {
    SCOPED_TRACE(key);
    // The Amount In Blocks text takes a string before its count; the other texts take only the
    // count.
    const QString text = key == std::string_view("Amount In Blocks")
                             ? cfmt(Msg::gui(QString::fromLatin1(key)), QStringLiteral("x"), 99990u)
                             : cfmt(Msg::gui(QString::fromLatin1(key)), 99990);
    EXPECT_TRUE(text.contains(QStringLiteral("99,990"))) << text.toStdString();
  }
  QLocale::setDefault(before);
}

}  // namespace
