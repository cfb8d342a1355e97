// SPDX-License-Identifier: GPL-2.0-or-later
// The cell walk of a DVD title over arbitrary IFO bytes, for every kind of IFO and the title,
// program chain and angle the input chooses: it must stay inside the bytes it is given, count
// the same cells it then fills, and fill no more than it was given room for.
//
// Input: kind byte (mod 5), title byte, program chain byte, angle byte, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dvd_cells.h"
#include "fuzz_support.h"

using quillion::fuzz::check;
using quillion::mpeg::IfoKind;
using namespace quillion::brindle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillion::fuzz::Input in(data, size);
  const auto kind = static_cast<IfoKind>(in.u8() % 5);
  cell_choice choice;
  choice.title = in.u8();
  choice.program_chain = in.u8();
  choice.angle = in.u8();
  choice.frame_duration = 1'080'000;
  const auto rest = in.rest();
  // An exact-size copy, so a read past the end is caught.
  const std::vector<std::uint8_t> bytes(rest.begin(), rest.end());
  std::uint32_t angles = 0;
  const int count = walk_title_cells(bytes, kind, choice, nullptr, 0, angles);
  check(count >= -1 && count <= static_cast<int>(kMaxTitleCells), "count in range");
  if (kind != IfoKind::VideoManager && kind != IfoKind::TitleSetMenu && kind != IfoKind::TitleSet)
    check(count == -1, "a kind without chains gave cells");
  if (count <= 0) return 0;
  check(angles >= 1, "no angle");
  // Room for fewer cells than there are: the walk answers the count and fills only the room.
  const std::size_t room = static_cast<std::size_t>(count) / 2;
  std::vector<cell_entry> cells(room + 1);
  cells[room].first_byte = 0xA5A5A5A5;
  std::uint32_t again = 0;
  check(walk_title_cells(bytes, kind, choice, cells.data(), static_cast<std::uint32_t>(room),
                         again) == count,
        "a second walk counted otherwise");
  check(again == angles, "a second walk counted other angles");
  check(cells[room].first_byte == 0xA5A5A5A5, "a cell beyond the room was filled");
  for (std::size_t i = 0; i < room; ++i)
    check(cells[i].last_byte % 2048 == 2047 && cells[i].first_byte % 2048 == 0, "cell bounds");
  return 0;
}
