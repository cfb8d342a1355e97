// SPDX-License-Identifier: GPL-2.0-or-later
// What a drive reference names. Device control never gives a drive 0, and keeps two numbers
// for the image pseudo-drives the engine serves itself; a burn job takes them as destinations
// like any drive. Every "is this an image writer, or a drive?" in the engine and the
// interface is asked of the two functions here.
#pragma once

#include <cstdint>

// The native image reader and writer (CD and DVD image files of the engine's own format).
inline constexpr std::uint32_t kBP_NativeImageWriter = 0xFFFFFFFFu;
// The ISO image writer; it reads nothing.
inline constexpr std::uint32_t kBP_ISOImageWriter = 0xFFFFFFFEu;

namespace quillion {

constexpr bool isImageWriterRef(std::uint32_t ref) noexcept {
  return ref == kBP_NativeImageWriter || ref == kBP_ISOImageWriter;
}

// A reference that may name a drive: neither 0 nor an image writer. Whether a drive answers
// to it is device control's to say.
constexpr bool isRealDriveRef(std::uint32_t ref) noexcept {
  return ref != 0 && !isImageWriterRef(ref);
}

}  // namespace quillion
