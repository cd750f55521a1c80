// A task runtime for tests: two workers, made on first use and kept for the
// whole process, like the program's own task runtime. (A runtime torn down
// while finished task trees still wait for their release job on a strand
// would keep their frames.)
#pragma once

#include <memory>

#include "quorrel_async/runtime.hpp"

namespace daxo::async {

inline std::shared_ptr<Runtime> test_runtime() {
  static auto* runtime = new std::shared_ptr<Runtime>([] {
    Runtime::Options options;
    options.worker_threads = 2;
    return Runtime::create(options);
  }());
  return *runtime;
}

}  // namespace daxo::async
