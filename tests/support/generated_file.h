// SPDX-License-Identifier: GPL-2.0-or-later
// Fixtures that an outside tool makes from synthetic sources (ffmpeg's lavfi signals) or from
// other files (ffmpeg's decoding of a stream, ffprobe's list of its frames), kept between the
// test processes of one build: the suites run as several processes, each of which would
// otherwise encode and decode the same streams again, and that is most of their time.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quillion::test {

// Runs argv like runTool. When the command writes one file from synthetic sources only (its
// last argument is that file; every "-i" reads a "-f lavfi" source; no other argument is an
// absolute path), a file made by the same command and the same tool before is copied to the last
// argument instead, from <build>/test-cache/ (QUILLION_BINARY_DIR, which CTest sets). Any
// other command, or no cache folder, just runs.
[[nodiscard]] ToolResult runGenerator(const std::vector<std::string>& argv);

// True when runGenerator may answer argv from the cache (exposed for its own tests).
[[nodiscard]] bool generatorIsCacheable(const std::vector<std::string>& argv);

// Runs argv like runTool when what it writes depends on nothing but its arguments and the
// contents of the files they name: every absolute path among the arguments, save `outputs`,
// is a regular file it reads, and `outputs` (absolute paths; argv's last argument when none
// are given) are the files it writes. When the same tool ran the same arguments over files of
// the same contents in this build before, the outputs are copied from <build>/test-cache/
// instead. A command that names a path any other way (inside an argument, relative, a
// folder), a failure, or no cache folder just runs.
[[nodiscard]] ToolResult runDerived(const std::vector<std::string>& argv,
                                    std::vector<std::string> outputs = {});

// toolOutput for a command that writes no file, answered from the cache under the same rule
// (every absolute path among its arguments a regular file it reads).
[[nodiscard]] std::string derivedOutput(const std::vector<std::string>& argv);

// The cache key of such a command, empty when it is not one (exposed for its own tests).
[[nodiscard]] std::string derivedKey(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& outputs);

}  // namespace quillion::test
