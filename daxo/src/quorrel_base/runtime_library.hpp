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

class RuntimeLibrary {
 public:
  // Opens the library by its soname ("libcurl.so.4") with every symbol bound
  // now; the error names the library and carries the loader's reason.
  static Result<RuntimeLibrary> open(const std::string& soname);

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
