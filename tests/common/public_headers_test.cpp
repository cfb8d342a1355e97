// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's public headers as a caller reads them: every function that answers a status
// makes the caller look at it. A status dropped on the floor is how a failed release, parse
// or wait passes for success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path publicHeaders() {
  const char* source = std::getenv("QUILLION_SOURCE_DIR");
  return source ? fs::path(source) / "Engine" / "include" / "quillion" : fs::path();
}

struct Declaration {
  std::string where;  // file:line
  std::string text;   // the line, comments left out
};

// Each line of the header that declares a function called `name` or, with an empty name,
// any function answering an EngineStatus; comments are skipped, the line is taken whole.
std::vector<Declaration> declarations(const fs::path& header, const std::string& name) {
  const std::regex declares(name.empty()
                                ? std::string(R"(\bEngineStatus\s+[A-Za-z_][A-Za-z0-9_]*\s*\()")
                                : R"([\s*&:]()" + name + R"()\s*\()");
  std::ifstream in(header);
  std::vector<Declaration> out;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string code = line.substr(0, line.find("//"));
    if (code.find(name.empty() ? "EngineStatus" : name) == std::string::npos) continue;
    if (!std::regex_search(" " + code, declares)) continue;
    // A call inside an inline body or a default argument is not a declaration.
    if (code.find("return ") != std::string::npos) continue;
    out.push_back({header.filename().string() + ":" + std::to_string(number), code});
  }
  return out;
}

bool markedNodiscard(const std::string& code) {
  return code.find("[[nodiscard]]") != std::string::npos;
}

std::vector<fs::path> headers() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(publicHeaders()))
    if (entry.path().extension() == ".h") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PublicHeaders, EveryEngineStatusMustBeRead) {
  ASSERT_TRUE(fs::is_directory(publicHeaders())) << "QUILLION_SOURCE_DIR: " << publicHeaders();
  std::size_t seen = 0;
  std::ostringstream unmarked;
  for (const fs::path& header : headers()) {
    for (const Declaration& d : declarations(header, "")) {
      ++seen;
      if (!markedNodiscard(d.text)) unmarked << d.where << ": " << d.text << "\n";
    }
  }
  EXPECT_GT(seen, 100u) << "the scan found too few declarations to be reading the headers";
  EXPECT_EQ(unmarked.str(), "");
}

// Statuses of other types: success or failure as a bool or an int the caller must act on.
TEST(PublicHeaders, OtherStatusesMustBeReadToo) {
  ASSERT_TRUE(fs::is_directory(publicHeaders())) << "QUILLION_SOURCE_DIR: " << publicHeaders();
  const char* const statuses[] = {
      "MMC_WaitTestUnitReady", "MU_QuickParse", "MU_FullParse",        "MU_IFrameAt",
      "SetFullPathNameNode",   "Init",          "CS_TruncateFileName", "GU_SFB_Term",
  };
  for (const char* name : statuses) {
    SCOPED_TRACE(name);
    std::size_t found = 0;
    for (const fs::path& header : headers()) {
      for (const Declaration& d : declarations(header, name)) {
        ++found;
        EXPECT_TRUE(markedNodiscard(d.text)) << d.where << ": " << d.text;
      }
    }
    EXPECT_GE(found, 1u) << "not declared in any public header";
  }
}

}  // namespace
