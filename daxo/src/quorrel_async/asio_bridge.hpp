// Reactor access for the few .cpp files that drive sockets themselves. Never
// include this from a header: Asio is slow to compile and stays out of the
// widely included interfaces.
#pragma once

#include <utility>  // Boost 1.74's Asio needs std::exchange declared first.

#include <boost/asio/io_context.hpp>

#include "quorrel_async/runtime.hpp"

namespace daxo::async {

inline boost::asio::io_context& reactor_of(Runtime& runtime) {
  return *static_cast<boost::asio::io_context*>(runtime.reactor_handle());
}

}  // namespace daxo::async
