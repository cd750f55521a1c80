// A fresh private folder under the system temp folder, removed with
// everything in it when the object goes away.
#pragma once

#include <filesystem>

namespace daxo::standin {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace daxo::standin
