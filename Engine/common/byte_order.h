// SPDX-License-Identifier: GPL-2.0-or-later
// The engine reads and writes fixed byte orders through the header the MPEG libraries, the
// MP3 encoder and the application share, so that one checked implementation serves them all
// and the libraries need nothing of the engine.
#pragma once

#include "quillion_mpeg/byte_order.h"
