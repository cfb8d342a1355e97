// SPDX-License-Identifier: GPL-2.0-or-later
// The settings-rule walker every encoder-side library runs its rows through: which rows apply
// (profiles, conditions), what passes (signed, unsigned, listed, bounds taken from other
// values), the first failure's code, stopping or reporting every failure, and the option
// that keeps a check to its first group.
#include "settings_rules.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace quillion::mpeg::rules;
using quillion::mpeg::Services;

std::vector<std::string> lines;

__attribute__((format(printf, 1, 2))) void collectLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  lines.push_back(quillion::test::formatted(format, args));
  va_end(args);
}

void* printingRc(const char* name) {
  return std::string(name) == "err_printf" ? reinterpret_cast<void*>(collectLine) : nullptr;
}

enum : std::int32_t { kA, kB, kLimit, kCount };

constexpr Rule kFirst[] = {
    {.field = kA,
     .range = withinUnsigned(0, 7),
     .code = 0x100,
     .text = "T001:a (%d), range is %d .. %d",
     .arguments = {value(kA), number(0), number(7)}},
    {.field = kB,
     .range = atMost(value(kLimit)),
     .profiles = Profiles::of({2, 3}),
     .code = 0x101,
     .text = "T002:b (%d) above %d",
     .arguments = {value(kB), value(kLimit)}},
    {.field = kB,
     .range = noneOf({5, 6}),
     .conditions = {when(kA, oneOf({1})), when(kLimit, atLeast(number(0)))},
     .code = 0x102,
     .text = "T003:b must not be 5 or 6"},
};

constexpr Rule kSecond[] = {
    {.field = kA,
     .range = never(),
     .profiles = ~Profiles::of({2}),
     .code = 0x200,
     .text = "T004:profile %d refuses everything",
     .arguments = {number(9)}},
};

constexpr RuleBook kBook{
    .nullText = "T000:no record", .nullResult = 16, .first = kFirst, .second = kSecond};

struct Case {
  const char* what;
  std::int32_t a, b, limit;
  std::int32_t profile;
  std::int32_t options;
  std::int32_t result;
  std::vector<std::string> printed;
};

TEST(SettingsRules, RowsApplyPassAndFailAsWritten) {
  const std::vector<Case> cases = {
      {"all pass", 3, 4, 4, 2, 0, 0, {}},
      {"negative counts as unsigned", -1, 0, 0, 2, 0, 0x100, {"T001:a (-1), range is 0 .. 7"}},
      {"bound from another value", 0, 9, 8, 3, 0, 0x101, {"T002:b (9) above 8"}},
      {"profile outside the row's", 0, 9, 8, 4, 1, 0, {}},
      {"both conditions hold", 1, 5, 6, 2, 0, 0x102, {"T003:b must not be 5 or 6"}},
      {"one condition fails", 1, 5, -1, 4, 1, 0, {}},
      {"stops at the first failure", 9, 9, 8, 2, 0, 0x100, {"T001:a (9), range is 0 .. 7"}},
      {"reports every failure, keeps the first code",
       9,
       9,
       8,
       3,
       2,
       0x100,
       {"T001:a (9), range is 0 .. 7", "T002:b (9) above 8", "T004:profile 9 refuses everything"}},
      {"second group runs without the first-only option",
       0,
       0,
       0,
       7,
       0,
       0x200,
       {"T004:profile 9 refuses everything"}},
      {"numbers beyond 63 count together",
       0,
       0,
       0,
       1000,
       0,
       0x200,
       {"T004:profile 9 refuses everything"}},
      {"first-only option", 0, 0, 0, 7, 1, 0, {}},
  };
  const Services out = Services::resolve(printingRc);
  for (const Case& c : cases) {
    lines.clear();
    const std::int32_t values[kCount] = {c.a, c.b, c.limit};
    EXPECT_EQ(runRules(kBook, values, c.profile, c.options, out), c.result) << c.what;
    EXPECT_EQ(lines, c.printed) << c.what;
  }
}

TEST(SettingsRules, NullRecordAndTheConventionsAnswers) {
  lines.clear();
  EXPECT_EQ(refuseNullSettings(kBook, Services::resolve(printingRc)), 16);
  EXPECT_EQ(lines, std::vector<std::string>{"T000:no record"});
  EXPECT_EQ(noFurtherCheck(), 0);
  EXPECT_STREQ(noLastError(), "");
  EXPECT_EQ(profileOfPreset(4097), 3);
  EXPECT_EQ(profileOfPreset(65797), 37);
  EXPECT_EQ(profileOfPreset(4116), 4116);
  EXPECT_EQ(profileOfPreset(5), 5);
}

TEST(SettingsRules, ProfileSets) {
  constexpr Profiles some = Profiles::of({0, 13, 63});
  EXPECT_TRUE(some.has(0));
  EXPECT_TRUE(some.has(63));
  EXPECT_FALSE(some.has(1));
  EXPECT_FALSE(some.has(64));
  EXPECT_FALSE(some.has(-1));
  EXPECT_TRUE((~some).has(64));
  EXPECT_TRUE((~some).has(-5));
  EXPECT_FALSE((~some).has(13));
  EXPECT_TRUE(Profiles::of({100}).has(-1));
  EXPECT_FALSE(Profiles::none().has(0));
  EXPECT_TRUE(Profiles::all().has(2000));
}

}  // namespace
