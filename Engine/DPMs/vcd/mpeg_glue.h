// SPDX-License-Identifier: GPL-2.0-or-later
// What the application hands the MPEG libraries it calls for the Video CD menu stills: the
// service lookup every library's New function takes. Allocation goes to the system
// allocator; the libraries' messages are dropped (the preparation reports its own).
#pragma once

#include "quillion_mpeg/mpeg_services.h"

namespace quillion::vcd {

// "malloc", "free", "err_printf", "prg_printf", "wrn_printf" and "inf_printf", compared as
// whole names; null for any other name (the library then uses its own default) and for null.
void* get_rc(const char* name);

}  // namespace quillion::vcd
