/*
 * Keeps key and value pairs in a map under one mutex. The counted calls raise their counter before
 * they look at the failure switch, so a call that is made to fail still counts and leaves the map
 * as it was. stored() and put() reach the same map without touching counters or switches.
 */
#include "standin/memory_secure_storage.hpp"

namespace daxo::standin {

daxo::Status MemorySecureStorage::write(std::string_view key, std::string_view value) {
  std::lock_guard<std::mutex> guard(mutex_);
  writes += 1;
  if (fail_writes) return daxo::make_error_static(kWriteFailure);
  values_.insert_or_assign(std::string(key), std::string(value));
  return daxo::ok_status();
}

daxo::Result<std::optional<std::string>> MemorySecureStorage::read(std::string_view key) {
  std::lock_guard<std::mutex> guard(mutex_);
  reads += 1;
  if (fail_reads) return daxo::make_error_static(kReadFailure);
  auto it = values_.find(key);
  if (it == values_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

daxo::Status MemorySecureStorage::remove(std::string_view key) {
  std::lock_guard<std::mutex> guard(mutex_);
  removes += 1;
  // Removing a key that is not there still succeeds, and the call is counted.
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
  return daxo::ok_status();
}

std::optional<std::string> MemorySecureStorage::stored(std::string_view key) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemorySecureStorage::put(std::string_view key, std::string value) {
  std::lock_guard<std::mutex> guard(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
}

}  // namespace daxo::standin
