// SPDX-License-Identifier: GPL-2.0-or-later
// Calling a shared library that is not linked: it is opened by name when first needed, and
// its functions are bound into a table of pointers. For libraries that bring many more with
// them, so that a program (or a plug-in) that never needs them never maps them.
#pragma once

#include <dlfcn.h>

#include <span>
#include <string>
#include <vector>

namespace quillion::loading {

// Opens the libraries named, in order, adding their handles; false at the first that is
// missing. The handles are never closed: the functions bound from them are used until the
// process ends.
inline bool openLibraries(std::span<const std::string> names, std::vector<void*>& handles) {
  for (const std::string& name : names) {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    handles.push_back(handle);
  }
  return true;
}

// Sets `function` to the first definition of `name` among the handles; false when none has
// it. Not named bind: its std::vector argument would let a call find std::bind as well,
// wherever <functional> comes before it.
template <typename Function>
bool bindSymbol(const std::vector<void*>& handles, const char* name, Function* function) {
  for (void* handle : handles) {
    if (void* symbol = ::dlsym(handle, name)) {
      *function = reinterpret_cast<Function>(symbol);
      return true;
    }
  }
  return false;
}

}  // namespace quillion::loading
