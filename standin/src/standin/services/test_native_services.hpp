// Test support: a NativeServices bundle made of the real parts (the native
// task runtime and executor, the HTTP network service, file secure storage in
// a private temporary home) and a UI waker that counts wake-ups, so tests can
// wait for the wake-up that follows a finished job instead of sleeping.
//
// Header-only: test programs link the native services themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/http_client.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/network.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "standin/temp_dir.hpp"

namespace daxo::standin {

class CountingUiWaker final : public daxo::quorrel_app::native_services::NativeUiWaker {
 public:
  void request_ui_update() override { count(); }
  void wake_ui() override { count(); }

  std::size_t wakes() const {
    std::lock_guard guard(lock_);
    return wakes_;
  }
  // Waits until at least `n` wake-ups happened, at most `limit`.
  bool wait_for_wakes(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return wakes_ >= n; });
  }

 private:
  void count() {
    {
      std::lock_guard guard(lock_);
      ++wakes_;
    }
    changed_.notify_all();
  }
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::size_t wakes_ = 0;
};

struct TestNativeServices {
  std::shared_ptr<TempDir> home = std::make_shared<TempDir>();
  std::shared_ptr<CountingUiWaker> waker = std::make_shared<CountingUiWaker>();
  std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> storage;
  std::shared_ptr<const daxo::quorrel_app::native_services::NativeServices> services;

  // `storage` replaces the file storage (for storage that fails on purpose).
  explicit TestNativeServices(
      std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> storage_override = nullptr) {
    namespace ns = daxo::quorrel_app::native_services;
    auto bundle = std::make_shared<ns::NativeServices>();
    bundle->ui_waker = waker;
    bundle->executor = ns::make_native_executor(ns::native_runtime());
    auto client = ns::HttpClient::create();
    if (client.ok()) bundle->network = ns::make_native_network(*client);
    if (storage_override) {
      storage = std::move(storage_override);
    } else {
      ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
      settings.base_folder = [dir = home]() -> std::optional<std::string> { return dir->path().string(); };
      storage = ns::make_file_secure_storage(settings);
    }
    bundle->secure_storage = storage;
    services = std::move(bundle);
  }
};

}  // namespace daxo::standin
