// A warning logged at most once per key for the process.
#pragma once

#include <string>

namespace daxo::quorrel_time::detail {

void log_once(const std::string& key, const std::string& message);

}  // namespace daxo::quorrel_time::detail
