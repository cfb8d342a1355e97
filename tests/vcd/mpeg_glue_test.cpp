// SPDX-License-Identifier: GPL-2.0-or-later
// The service lookup the MPEG libraries get: six names, compared whole, each answering a
// working service; every other name, and null, answers null.
#include <gtest/gtest.h>

#include <cstring>

#include "DPMs/vcd/mpeg_glue.h"

using quillion::vcd::get_rc;

namespace {

template <typename F>
F asFunction(void* p) {
  F f = nullptr;
  std::memcpy(&f, &p, sizeof f);
  return f;
}

TEST(MpegGlue, SixServicesByWholeName) {
  const auto allocate = asFunction<mpeg_malloc_fn>(get_rc("malloc"));
  const auto release = asFunction<mpeg_free_fn>(get_rc("free"));
  ASSERT_NE(allocate, nullptr);
  ASSERT_NE(release, nullptr);
  void* block = allocate(4097);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 4097);  // the block is usable whole (AddressSanitizer watches)
  release(block);

  // The message services take their arguments and print nothing.
  for (const char* name : {"err_printf", "wrn_printf", "inf_printf"}) {
    const auto say = asFunction<mpeg_printf_fn>(get_rc(name));
    ASSERT_NE(say, nullptr) << name;
    say("%s %d", "dropped", 1);
  }
  const auto progress = asFunction<mpeg_prg_printf_fn>(get_rc("prg_printf"));
  ASSERT_NE(progress, nullptr);
  progress(3, "%d%%", 50);
  EXPECT_NE(get_rc("malloc"), get_rc("free"));

  for (const char* other : {"yield", "prompt_index_mode", "mallo", "malloc ", "MALLOC", "",
                            "free_ex"})
    EXPECT_EQ(get_rc(other), nullptr) << '"' << other << '"';
  EXPECT_EQ(get_rc(nullptr), nullptr);
}

}  // namespace
