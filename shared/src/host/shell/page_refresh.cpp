#include "host/shell/page_refresh.hpp"

namespace daxo_app_shared::shell {

std::atomic<std::uint64_t>& page_refresh_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::uint64_t page_refresh_generation_advance() {
  return page_refresh_generation().fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace daxo_app_shared::shell
