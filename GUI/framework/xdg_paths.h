// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user folders of the freedesktop base-directory rules, each with "quillion" appended.
// The variables are read at every call, so tests that point them at temporary folders take
// effect at once.
#pragma once

#include <QString>

namespace quillion {

QString userConfigDir();  // $XDG_CONFIG_HOME/quillion, default ~/.config/quillion
QString userDataDir();    // $XDG_DATA_HOME/quillion, default ~/.local/share/quillion
QString userStateDir();   // $XDG_STATE_HOME/quillion, default ~/.local/state/quillion

// A shipped data file ("Vede32.bdb", "vcd_bkg.jpg"): the user's copy in userDataDir() first,
// then the machine's data folders, then <program>/../share/quillion for a program run from
// its build or install tree. Empty when none exists.
QString installedDataFile(const QString& name);

}  // namespace quillion
