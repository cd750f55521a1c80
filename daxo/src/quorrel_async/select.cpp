/*
 * Picks at random which branch a race starts first.
 */
#include "quorrel_async/select.hpp"

namespace daxo::async::detail {

std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  // Bounds are inclusive, so `n` must be at least 1: `n - 1` would wrap.
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

}  // namespace daxo::async::detail
