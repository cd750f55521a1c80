// Broken internal invariants end the process: the message goes to stderr and
// the program aborts. There is no recovery by unwinding.
#pragma once

#include <string_view>

namespace daxo {

[[noreturn]] void abort_with(std::string_view message) noexcept;

}  // namespace daxo
