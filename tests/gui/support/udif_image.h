// SPDX-License-Identifier: GPL-2.0-or-later
// A UDIF disk image written by the test from raw sectors: the data fork of zlib chunks, one
// "blkx" entry of the chunk table in an XML property list, and the "koly" trailer. It stands
// for an image made elsewhere; dmg2img, not our code, reads it back.
#pragma once

#include <QByteArray>

namespace quillion::test {

// `raw` is a whole number of 512-byte sectors; each chunk holds up to `chunkSectors` of them.
QByteArray udifImage(const QByteArray& raw, int chunkSectors = 256);

}  // namespace quillion::test
