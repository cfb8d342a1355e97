// SPDX-License-Identifier: GPL-2.0-or-later
// The one answer to "an image writer, or a drive?", over every reserved reference and the
// numbers beside them. The rows spell the numbers out: a constant that drifts is caught.
#include "quillion/drive_ref.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/handle_table.h"

using namespace quillion;

namespace {

struct RefCase {
  const char* what;
  std::uint32_t ref;
  bool imageWriter;
  bool realDrive;
  bool reserved;  // never handed out by a handle table
};

constexpr RefCase kRefCases[] = {
    {"0 names nothing", 0x00000000u, false, false, true},
    {"the native image reader and writer", 0xFFFFFFFFu, true, false, true},
    {"the ISO image writer", 0xFFFFFFFEu, true, false, true},
    {"the highest number a table hands out", 0xFFFFFFFDu, false, true, false},
    {"the first number a table hands out", 0x00000001u, false, true, false},
    {"a number in between", 0x80000000u, false, true, false},
};

}  // namespace

TEST(DriveRef, EveryReservedReferenceHasOneAnswer) {
  for (const RefCase& c : kRefCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isImageWriterRef(c.ref), c.imageWriter);
    EXPECT_EQ(isRealDriveRef(c.ref), c.realDrive);
    EXPECT_EQ(isReservedHandle(c.ref), c.reserved);
  }
}

TEST(DriveRef, TheWritersAreTheNumbersDestinationsUse) {
  EXPECT_EQ(kBP_NativeImageWriter, 0xFFFFFFFFu);
  EXPECT_EQ(kBP_ISOImageWriter, 0xFFFFFFFEu);
  EXPECT_EQ(kFirstReservedHandle, 0xFFFFFFFEu);
}
