// Secure storage kept in memory, for tests and benchmarks: reads and writes
// can be made to fail, and calls are counted.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_app/native_services/secure_storage.hpp"

namespace daxo::standin {

class MemorySecureStorage : public daxo::quorrel_app::native_services::SecureStorage {
 public:
  // Failures report these texts.
  static constexpr const char* kWriteFailure = "disk full";
  static constexpr const char* kReadFailure = "permission denied";

  daxo::Status write(std::string_view key, std::string_view value) override;
  daxo::Result<std::optional<std::string>> read(std::string_view key) override;
  daxo::Status remove(std::string_view key) override;

  // The stored value of `key`, or nothing; not counted as a read.
  std::optional<std::string> stored(std::string_view key) const;
  // Stores a value directly; not counted as a write.
  void put(std::string_view key, std::string value);

  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> removes{0};
  std::atomic<bool> fail_reads{false};
  std::atomic<bool> fail_writes{false};

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace daxo::standin
