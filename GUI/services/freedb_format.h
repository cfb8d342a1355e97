// SPDX-License-Identifier: GPL-2.0-or-later
// The freedb text protocol's formats, apart from the connection that carries them: the query
// made from a drive's table of contents, the disc identifier, and what a server answers.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "services/cddb_client.h"

namespace quillion {

namespace freedb {

// The query line of a full table of contents (READ TOC format 2 as the drive answers it):
// "cddb query <id> <count> <offsets> <seconds>", ended by CR LF; the id in eight lower-case
// hexadecimal digits. The offsets are empty when the
// lead-out is missing or a track descriptor has an ADR other than 1.
QString requestString(std::span<const std::uint8_t> toc);
// The freedb identifier of tracks starting at `startFrames` (absolute, with the 150 frames
// before track 1) and a lead-out at `leadOutFrames`.
std::uint32_t discId(const std::vector<std::uint32_t>& startFrames, std::uint32_t leadOutFrames);
// xmcd unescaping: \n a line feed, \t a tab, a backslash before any other character that
// character; a backslash at the very end stays.
QString decodeString(const QString& text);

// "genre id artist / title": a candidate of an inexact match, or the exact match a query names.
// Nothing when the line does not begin with a category word and an identifier of eight
// hexadecimal digits: the record is read by naming both, and a command built from anything
// else asks the server for nothing it has.
std::optional<CddbCandidate> parseMatch(const QString& text);
// The disc a server's record names (its lines up to, not with, the line "."): the title line
// "DTITLE=artist / title", the track lines "TTITLEn=" and the extended data "EXTD=", each
// possibly spread over several lines, and the revision of the "# Revision: " comment;
// nothing when the record has no title. The genre is the caller's: it named the record.
std::optional<CddbDisc> parseRecord(const QStringList& lines);

}  // namespace freedb

}  // namespace quillion
