#include "quorrel_base/runtime_library.hpp"

#include <dlfcn.h>

namespace daxo {

Result<RuntimeLibrary> RuntimeLibrary::open(const std::string& soname) {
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
