// SPDX-License-Identifier: GPL-2.0-or-later
// The settings checks of the encoder-side libraries, run by one walker. A library lays its
// settings record out as numbered values (its fields and what follows from them, such as a
// bit rate in kbps) and writes its rules as rows: the value tested, what passes, the profiles
// (format or mux types) the row applies to, further conditions, the code and message of a
// failure and the message's arguments. The walker prints each failed row's message and keeps
// the first failure's code; without the report-all option the first failure ends the check.
// The same file holds the rest of the convention every such library follows: the preset
// codes shared by all of them, and the answers of CheckNext and GetLastErrString.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "services.h"

namespace quillion::mpeg::rules {

// A message argument or range bound: one of the record's values, or a number.
struct Operand {
  enum class Kind : std::uint8_t { none, value, number };
  Kind kind = Kind::none;
  std::int32_t n = 0;
};
constexpr Operand value(std::int32_t slot) {
  return {Operand::Kind::value, slot};
}
constexpr Operand number(std::int32_t n) {
  return {Operand::Kind::number, n};
}

// What passes a test.
struct Range {
  enum class Kind : std::uint8_t { any, within, withinUnsigned, oneOf, noneOf, never };
  Kind kind = Kind::any;
  Operand low;
  Operand high;
  std::array<std::int32_t, 4> values{};
  std::uint8_t count = 0;
};
// Signed bounds, both included.
constexpr Range within(Operand low, Operand high) {
  return {Range::Kind::within, low, high, {}, 0};
}
constexpr Range atMost(Operand high) {
  return within(number(INT32_MIN), high);
}
constexpr Range atLeast(Operand low) {
  return within(low, number(INT32_MAX));
}
// Bounds compared as unsigned values: a negative value is above every bound.
constexpr Range withinUnsigned(std::int32_t low, std::int32_t high) {
  return {Range::Kind::withinUnsigned, number(low), number(high), {}, 0};
}
constexpr Range atLeastUnsigned(std::int32_t low) {
  return withinUnsigned(low, -1);
}
constexpr Range oneOf(std::initializer_list<std::int32_t> values) {
  Range r{Range::Kind::oneOf, {}, {}, {}, 0};
  for (std::int32_t v : values) r.values[r.count++] = v;
  return r;
}
constexpr Range noneOf(std::initializer_list<std::int32_t> values) {
  Range r = oneOf(values);
  r.kind = Range::Kind::noneOf;
  return r;
}
// The row fails whenever it applies.
constexpr Range never() {
  return {Range::Kind::never, {}, {}, {}, 0};
}

// The profile numbers a row applies to: 0 to 63 one by one, every other number together.
class Profiles {
 public:
  static constexpr Profiles all() { return Profiles(~std::uint64_t{0}, true); }
  static constexpr Profiles none() { return Profiles(0, false); }
  static constexpr Profiles of(std::initializer_list<std::int32_t> numbers) {
    Profiles p = none();
    for (std::int32_t n : numbers) p = p.with(n);
    return p;
  }
  // `n` added; a number outside 0..63 stands for every such number.
  constexpr Profiles with(std::int32_t n) const {
    if (n < 0 || n > 63) return Profiles(members_, true);
    return Profiles(members_ | (std::uint64_t{1} << n), others_);
  }
  constexpr Profiles operator~() const { return Profiles(~members_, !others_); }
  constexpr bool has(std::int32_t n) const {
    if (n < 0 || n > 63) return others_;
    return ((members_ >> n) & 1) != 0;
  }

 private:
  constexpr Profiles(std::uint64_t members, bool others) : members_(members), others_(others) {}
  std::uint64_t members_;
  bool others_;
};

// Holds when the value in `slot` passes `range`; a condition without a slot always holds.
struct Condition {
  std::int32_t slot = -1;
  Range range;
};
constexpr Condition when(std::int32_t slot, Range range) {
  return {slot, range};
}

struct Rule {
  std::int32_t field = 0;  // the value tested
  Range range;             // what passes
  Profiles profiles = Profiles::all();
  std::array<Condition, 2> conditions{};  // all must hold for the row to apply
  std::int32_t code = 0;
  const char* text = "";  // printf format of the message
  std::array<Operand, 5> arguments{};
};

// A library's rules: the first group always runs; the second only without the option that
// limits a check to the first group (the range or generic rules).
struct RuleBook {
  const char* nullText;     // printed for a null settings record
  std::int32_t nullResult;  // and the result then
  std::span<const Rule> first;
  std::span<const Rule> second;
  std::int32_t firstOnlyOption = 1;
  std::int32_t reportAllOption = 2;
};

// Whether `v` passes `range`, the bounds that name values taken from `values`.
bool passes(const Range& range, std::int32_t v, std::span<const std::int32_t> values);

// 0, or the code of the first row that failed. `values` are the record's values by slot.
[[nodiscard]] std::int32_t runRules(const RuleBook& book, std::span<const std::int32_t> values,
                                    std::int32_t profile, std::int32_t options,
                                    const Services& out);
// The answer for a null record: its message printed, its result.
[[nodiscard]] std::int32_t refuseNullSettings(const RuleBook& book, const Services& out);

// The preset codes every library takes beside the raw profile numbers: the profile each stands
// for; any other value stands as it is.
std::int32_t profileOfPreset(std::int32_t preset);

// CheckNext and GetLastErrString: the convention's iteration has nothing after the first
// check, and no message is kept.
std::int32_t noFurtherCheck();
const char* noLastError();

}  // namespace quillion::mpeg::rules
