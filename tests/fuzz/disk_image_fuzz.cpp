// SPDX-License-Identifier: GPL-2.0-or-later
// A disk image's first and last bytes as the copy source's handler reads them: no input may
// crash the inspection, and what it reports follows from the bytes it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "services/disk_image_handler.h"

using quillion::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> all(data, size);
  // The handler reads at most kDiskImageHeadBytes from the front and 512 from the back.
  const std::span<const std::uint8_t> head =
      all.first(std::min<std::size_t>(size, quillion::kDiskImageHeadBytes));
  const std::span<const std::uint8_t> tail = all.last(std::min<std::size_t>(size, 512));
  const quillion::DiskImageFacts facts = quillion::inspectDiskImage(head, tail);
  const bool udif = facts.kind == quillion::DiskImageKind::kUdif;
  check(!udif || tail.size() == 512, "a UDIF trailer found in less than 512 bytes");
  check(!facts.encrypted || tail.size() >= 8, "an encrypted trailer found in fewer than 8 bytes");
  check(!facts.rawCdSectors || head.size() >= 12, "a sync pattern found in fewer than 12 bytes");
  check(!facts.scrambled || facts.rawCdSectors, "scrambled without raw sectors");
  check(udif || facts.udif.sectors == 0, "a sector count without a trailer");
  // Nothing a disc holds lies before its first sector's last two bytes.
  check(!facts.discContent || head.size() >= 512, "disc content found in fewer than 512 bytes");
  return 0;
}
