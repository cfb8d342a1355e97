// SPDX-License-Identifier: GPL-2.0-or-later
// Splits an outside checker's "key=value|key=value" lines.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quillion::test {

using Fields = std::map<std::string, std::string>;

// One map per line of ffprobe's "compact=p=0" output; lines without '=' are dropped.
inline std::vector<Fields> compactLines(const std::string& text) {
  std::vector<Fields> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Fields row;
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, '|')) {
      const auto eq = part.find('=');
      if (eq != std::string::npos) row[part.substr(0, eq)] = part.substr(eq + 1);
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quillion::test
