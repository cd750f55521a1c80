// The process-wide slot that holds the installed NativeServices. Every page,
// client task and service client reaches the platform through it.
#pragma once

#include <memory>

#include "quorrel_app/native_services/native_services.hpp"

namespace daxo_app_shared {

using daxo::quorrel_app::native_services::NativeServices;

// Stores the bundle in the slot (replacing any earlier one).
void install_native_services(std::shared_ptr<const NativeServices> services);
// Empties the slot. Handles fetched earlier stay valid.
void clear_native_services();
// A new shared handle to the installed bundle, or nullptr before installation.
// Callable from any thread.
std::shared_ptr<const NativeServices> native_services();

}  // namespace daxo_app_shared
