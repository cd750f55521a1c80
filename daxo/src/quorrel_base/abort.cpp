/*
 * Prints the message by explicit length, since a string_view need not end in a null, then aborts.
 */
#include "quorrel_base/abort.hpp"

#include <cstdio>
#include <cstdlib>

namespace daxo {

void abort_with(std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace daxo
