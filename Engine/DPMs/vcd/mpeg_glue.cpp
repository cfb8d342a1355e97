// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/vcd/mpeg_glue.h"

#include <cstdlib>
#include <cstring>

namespace quillion::vcd {
namespace {

void* dmalloc(std::size_t bytes) {
  return std::malloc(bytes);
}
void dfree(void* block) {
  std::free(block);
}
void Error_printf(const char*, ...) {}
void Progress_printf(int, const char*, ...) {}
void Warn_printf(const char*, ...) {}
void Info_printf(const char*, ...) {}

struct Service {
  const char* name;
  void* function;
};

// Function pointers travel as data pointers through the libraries' lookup, as POSIX allows.
template <typename F>
void* asData(F* function) {
  void* out = nullptr;
  static_assert(sizeof out == sizeof function);
  std::memcpy(&out, &function, sizeof out);
  return out;
}

}  // namespace

void* get_rc(const char* name) {
  if (!name) return nullptr;
  const Service services[] = {
      {"malloc", asData(dmalloc)},           {"free", asData(dfree)},
      {"err_printf", asData(Error_printf)},  {"prg_printf", asData(Progress_printf)},
      {"wrn_printf", asData(Warn_printf)},   {"inf_printf", asData(Info_printf)},
  };
  for (const Service& s : services)
    if (std::strcmp(s.name, name) == 0) return s.function;
  return nullptr;
}

}  // namespace quillion::vcd
