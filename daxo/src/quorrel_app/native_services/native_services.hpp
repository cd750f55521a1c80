// NativeServices: the one bundle through which the application logic reaches
// everything that depends on the platform. Built once at start-up, never
// changed afterwards, shared by reference count, callable from any thread.
#pragma once

#include <array>
#include <memory>

#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::native_services {

class NativeUiWaker;
class NativeExecutor;
class NativeNetwork;
class NativeRealtime;
class SecureStorage;
class HttpClient;

struct NativeServices {
  std::shared_ptr<NativeUiWaker> ui_waker;
  std::shared_ptr<NativeExecutor> executor;
  std::shared_ptr<NativeNetwork> network;
  std::shared_ptr<NativeRealtime> realtime;
  std::shared_ptr<SecureStorage> secure_storage;
  // No operation consults these yet; their values are fixed at construction.
  std::array<bool, 9> capabilities{true, true, true, false, true, true, true, false, false};
};

// Builds the bundle in its member order: UI waker, executor on the native
// task runtime, network service over a new HTTP client, realtime service on
// the same runtime, file-based secure storage.
Result<std::shared_ptr<const NativeServices>> build_native_services();

}  // namespace daxo::quorrel_app::native_services
