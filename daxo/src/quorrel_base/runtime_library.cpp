/*
 * Wraps dlopen and dlsym so that loader failures come back as errors carrying the library's name.
 * Nothing here calls dlclose, so addresses obtained from a handle are not invalidated by this
 * class.
 */
#include "quorrel_base/runtime_library.hpp"

#include <dlfcn.h>

namespace daxo {

const char* runtime_library_soname(RuntimeLibraryName name) {
  switch (name) {
#define DAXO_RUNTIME_LIBRARY(name, soname, opener) \
  case RuntimeLibraryName::name:                   \
    return soname;
#include "quorrel_base/runtime_libraries.def"
#undef DAXO_RUNTIME_LIBRARY
  }
  abort_with("unknown run-time library");
}

Result<RuntimeLibrary> RuntimeLibrary::open(const std::string& soname) {
  // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
  // the library's symbols from resolving references in libraries loaded afterwards.
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return make_error_with_context("cannot load " + soname, make_error_owned(why != nullptr ? why : "unknown"));
  }
  return RuntimeLibrary(handle, soname);
}

Result<void*> RuntimeLibrary::symbol(const char* name) const {
  dlerror();  // clears an earlier message
  void* address = dlsym(handle_, name);
  if (address == nullptr) return make_error_owned(soname_ + " has no symbol " + name);
  return address;
}

}  // namespace daxo
