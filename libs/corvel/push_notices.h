// SPDX-License-Identifier: GPL-2.0-or-later
// Push mode: the notices of a producer's byte stream become unit records in the input's
// unit fifo, and every completed unit starts a run on the producer's thread.
#pragma once

#include <cstdint>

#include "muxer.h"

namespace quillion::corvel {

// Push mode: the producer writes the elementary stream into `es` and announces its units
// through the stream's notices, whose slot is taken here. 0 or 16.
std::int32_t openPushedInput(mpeg_m_muxer& mux, const stream_settings& settings, bufstream* es);

// Notice slots of the producers' byte streams (the bufstream auxinfo form).
std::int32_t videoUnitCallback(bufstream* bs, std::uint32_t offset, std::uint32_t code, void* data,
                               std::uint32_t size);
std::int32_t audioUnitCallback(bufstream* bs, std::uint32_t offset, std::uint32_t code, void* data,
                               std::uint32_t size);
std::int32_t subpicUnitCallback(bufstream* bs, std::uint32_t offset, std::uint32_t code, void* data,
                                std::uint32_t size);

}  // namespace quillion::corvel
