/*
 * Creates the folder with mkdtemp, which replaces the six X characters in place, and deletes the
 * whole tree in the destructor, where filesystem errors are ignored.
 */
#include "standin/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace daxo::standin {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "daxo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace daxo::standin
