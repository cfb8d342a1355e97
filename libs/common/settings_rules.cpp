// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings_rules.h"

namespace quillion::mpeg::rules {
namespace {

// A value operand reads `values` at its slot, and a negative slot or one past the end reads 0. A
// number gives n itself, as does a default none operand, whose n is 0.
std::int32_t resolve(const Operand& o, std::span<const std::int32_t> values) {
  if (o.kind == Operand::Kind::value)
    return o.n >= 0 && static_cast<std::size_t>(o.n) < values.size() ? values[o.n] : 0;
  return o.n;
}

// Only the first `count` entries are compared, so the unused zeros of the array never match.
bool listed(const Range& range, std::int32_t v) {
  for (std::uint8_t i = 0; i < range.count; ++i)
    if (range.values[i] == v) return true;
  return false;
}

// A row applies only to its profiles and only when every condition with a slot passes; conditions
// left at slot -1 are skipped.
bool applies(const Rule& rule, std::span<const std::int32_t> values, std::int32_t profile) {
  if (!rule.profiles.has(profile)) return false;
  for (const Condition& c : rule.conditions)
    if (c.slot >= 0 && !passes(c.range, resolve(value(c.slot), values), values)) return false;
  return true;
}

// Runs rows in order, remembering the first failure's code; without report-all the first
// failure stops the run.
class RuleRun {
 public:
  RuleRun(bool reportAll, const Services& out) : reportAll_(reportAll), out_(out) {}

  bool stopped() const { return stopped_; }
  std::int32_t result() const { return first_; }

  // stopped_ survives between calls, so a failure that stops the first group also stops the second
  // walk at once.
  void walk(std::span<const Rule> rows, std::span<const std::int32_t> values,
            std::int32_t profile) {
    for (const Rule& rule : rows) {
      if (stopped_) return;
      if (!applies(rule, values, profile)) continue;
      if (passes(rule.range, resolve(value(rule.field), values), values)) continue;
      fail(rule, values);
    }
  }

 private:
  // Every row's text is a constant of its library, written for the arguments it names;
  // arguments beyond those its text uses are never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  void fail(const Rule& rule, std::span<const std::int32_t> values) {
    // All five arguments are resolved even when the text uses fewer; unset ones come out as 0.
    std::int32_t a[5];
    for (int i = 0; i < 5; ++i) a[i] = resolve(rule.arguments[i], values);
    out_.error(rule.text, a[0], a[1], a[2], a[3], a[4]);
    // A failing row with code 0 is still printed but leaves the result 0, so a later failure's
    // code can become the result.
    if (first_ == 0) first_ = rule.code;
    if (!reportAll_) stopped_ = true;
  }
#pragma GCC diagnostic pop

  bool reportAll_;
  const Services& out_;
  std::int32_t first_ = 0;
  bool stopped_ = false;
};

struct PresetCode {
  std::int32_t code;
  std::int32_t profile;
};

// Each preset code with the profile number it stands for, searched in order by profileOfPreset.
constexpr PresetCode kPresetCodes[] = {
    {4096, 1},   {4097, 3},   {4112, 4},   {4113, 13},  {4114, 14},  {4115, 15},
    {4128, 8},   {4129, 9},   {4130, 10},  {4131, 11},  {4132, 12},  {4133, 24},
    {4144, 18},  {4145, 19},  {65536, 28}, {65537, 29}, {65538, 30}, {65539, 31},
    {65792, 32}, {65793, 33}, {65794, 34}, {65795, 35}, {65796, 36}, {65797, 37},
};

}  // namespace

// For withinUnsigned, both the value and the bounds are cast to unsigned: withinUnsigned(1, 100)
// rejects -5, which becomes 4294967291.
bool passes(const Range& range, std::int32_t v, std::span<const std::int32_t> values) {
  switch (range.kind) {
    case Range::Kind::any:
      return true;
    case Range::Kind::within:
      return v >= resolve(range.low, values) && v <= resolve(range.high, values);
    case Range::Kind::withinUnsigned: {
      const auto u = static_cast<std::uint32_t>(v);
      return u >= static_cast<std::uint32_t>(resolve(range.low, values)) &&
             u <= static_cast<std::uint32_t>(resolve(range.high, values));
    }
    case Range::Kind::oneOf:
      return listed(range, v);
    case Range::Kind::noneOf:
      return !listed(range, v);
    case Range::Kind::never:
      return false;
  }
  // Reached only for a kind value outside the enumeration.
  return false;
}

std::int32_t runRules(const RuleBook& book, std::span<const std::int32_t> values,
                      std::int32_t profile, std::int32_t options, const Services& out) {
  // The options are bit masks, tested against the book's own option bits.
  RuleRun run((options & book.reportAllOption) != 0, out);
  run.walk(book.first, values, profile);
  if ((options & book.firstOnlyOption) == 0) run.walk(book.second, values, profile);
  return run.result();
}

// The text goes in as the argument of "%s", never as a format, so a percent sign in it prints as
// it stands.
std::int32_t refuseNullSettings(const RuleBook& book, const Services& out) {
  out.error("%s", book.nullText);
  return book.nullResult;
}

// For example, 4113 gives profile 13, while an unlisted value such as 5 is returned as 5.
std::int32_t profileOfPreset(std::int32_t preset) {
  for (const PresetCode& c : kPresetCodes)
    if (c.code == preset) return c.profile;
  return preset;
}

std::int32_t noFurtherCheck() {
  return 0;
}

const char* noLastError() {
  return "";
}

}  // namespace quillion::mpeg::rules
