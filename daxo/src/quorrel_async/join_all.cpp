/*
 * Aborts a dropped join's unfinished branches without joining them.
 */
#include "quorrel_async/join_all.hpp"

namespace daxo::async::detail {

JoinGroup::~JoinGroup() {
  for (JoinHandle& handle : handles_) {
    // The branch may still finish between check and abort.
    if (!handle.is_finished()) handle.abort();
  }
}

}  // namespace daxo::async::detail
