// SPDX-License-Identifier: GPL-2.0-or-later
// What a burn's CD-Text cannot carry, in words for the user: the texts past the packs one
// CD-Text block holds, and the characters its character set has no place for. A burn that
// would lose either is stopped before it starts with this message.
#pragma once

#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "quillion/BP.h"

namespace quillion {

struct CdTextRefusal {
  QString titleKey;  // "GUIMsgs" key of the sheet's title
  QString message;   // the whole message, in the user's words
};

// Which texts the user filled, by kind (0 title to 4 arranger): entry 0 the disc, entry n
// the disc's track n. An empty text, the dash an empty one is written as, and a track past
// the end are not filled.
using CdTextFilled = std::vector<std::array<bool, 5>>;

// Whether any text the user filled lies past the block (a dash or an empty text alone may).
bool cdTextSpillsFilled(const BP_CDTextCheck& check, const CdTextFilled& filled);

// Nothing when the check finds every text fits and every character has its place. The texts
// that do not fit are named by those the user filled.
std::optional<CdTextRefusal> cdTextRefusal(const BP_CDTextCheck& check, const CdTextFilled& filled);

}  // namespace quillion
