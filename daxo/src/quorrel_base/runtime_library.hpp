// Shared libraries opened when first needed instead of linked: a run that
// never needs one neither maps nor relocates it, nor what it pulls in. A
// library's functions are listed once in a table of typed pointers, filled
// from the library by name; the library stays open for the process.
#pragma once

#include <string>
#include <utility>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/error.hpp"

namespace daxo {

// The libraries of runtime_libraries.def, by name.
enum class RuntimeLibraryName {
#define DAXO_RUNTIME_LIBRARY(name, soname, opener) name,
#include "quorrel_base/runtime_libraries.def"
#undef DAXO_RUNTIME_LIBRARY
};

// The soname the table gives the library ("libcurl.so.4").
const char* runtime_library_soname(RuntimeLibraryName name);

class RuntimeLibrary {
 public:
  // Opens the library by its soname ("libcurl.so.4") with every symbol bound
  // now; the error names the library and carries the loader's reason.
  static Result<RuntimeLibrary> open(const std::string& soname);
  // Opens a library of the table.
  static Result<RuntimeLibrary> open(RuntimeLibraryName name) { return open(runtime_library_soname(name)); }

  // Sets `slot` to the library's function `name`; an error naming both when
  // the library has no such symbol (the slot is left as it was).
  template <class Function>
  Status bind(Function*& slot, const char* name) const {
    Result<void*> address = symbol(name);
    if (!address) return address.error();
    slot = reinterpret_cast<Function*>(address.value());
    return ok_status();
  }

  const std::string& soname() const { return soname_; }

 private:
  RuntimeLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> symbol(const char* name) const;

  void* handle_ = nullptr;
  std::string soname_;
};

// The table a successful load gave, for code that only runs once the library
// was loaded; stops the program when it was not ("<library> used before it
// was loaded").
template <class Table>
const Table& loaded_table(const Result<const Table*>& loaded, const char* library) {
  if (!loaded) abort_with(std::string(library) + " used before it was loaded");
  return *loaded.value();
}

}  // namespace daxo
