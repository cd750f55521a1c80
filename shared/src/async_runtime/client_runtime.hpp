// The client async runtime: the task runtime that serves client tasks only
// while no native services are installed. Built on first use, with the same
// parameters as the native runtime, and never shut down.
#pragma once

#include <memory>

#include "quorrel_async/runtime.hpp"

namespace daxo_app_shared {

// Builds the runtime on the first call (concurrent first callers wait for the
// one that builds it) and returns it. A failure to build it stops the program
// with "client async runtime should initialize".
std::shared_ptr<daxo::async::Runtime> lazy_init_client_runtime();

// Whether the runtime has been built, without building it.
bool client_runtime_built() noexcept;

}  // namespace daxo_app_shared
