#include "quorrel_app/native_services/native_services_slot.hpp"

#include <mutex>

namespace daxo_app_shared {

namespace {

struct Slot {
  std::mutex lock;
  std::shared_ptr<const NativeServices> services;
};

Slot& slot() {
  static Slot* s = new Slot();  // created on first use, lives to process exit
  return *s;
}

}  // namespace

void install_native_services(std::shared_ptr<const NativeServices> services) {
  std::shared_ptr<const NativeServices> old;
  {
    std::lock_guard guard(slot().lock);
    old = std::exchange(slot().services, std::move(services));
  }
}

void clear_native_services() { install_native_services(nullptr); }

std::shared_ptr<const NativeServices> native_services() {
  std::lock_guard guard(slot().lock);
  return slot().services;
}

}  // namespace daxo_app_shared
