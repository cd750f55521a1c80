/*
 * Builds one process-wide runtime under a once flag and publishes a separate atomic flag, so that
 * asking whether it exists neither builds it nor waits for a thread that is building it.
 */
#include "async_runtime/client_runtime.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_base/abort.hpp"

namespace daxo_app_shared {

namespace {

std::atomic<bool> built{false};

}  // namespace

std::shared_ptr<daxo::async::Runtime> lazy_init_client_runtime() {
  // Held by a never-destroyed global: the runtime lives until the process exits.
  static std::once_flag once;
  static std::shared_ptr<daxo::async::Runtime>* slot = nullptr;
  std::call_once(once, [] {
    // An exception leaving the lambda would let call_once run it again on the next call, so it is
    // caught here and ends the program instead.
    try {
      slot = new std::shared_ptr<daxo::async::Runtime>(
          daxo::async::Runtime::create(daxo::quorrel_app::native_services::native_runtime_options()));
    } catch (const std::exception& e) {
      daxo::abort_with(std::string("client async runtime should initialize: ") + e.what());
    }
    built.store(true, std::memory_order_release);
  });
  return *slot;
}

bool client_runtime_built() noexcept { return built.load(std::memory_order_acquire); }

}  // namespace daxo_app_shared
