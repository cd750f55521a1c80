// The loopback end of a browser sign-in: a TCP listener on 127.0.0.1 at a
// port the system chooses (one per attempt, close-on-exec, so no child
// program inherits it), and the loop that serves it until a request is the
// one the attempt waits for or its deadline passes.
//
// The loop takes one connection at a time: it reads one request (until the
// end of its header block, 8,192 bytes or more, the peer's end of stream, a
// read error, 2 seconds without a byte, or the deadline, whichever comes
// first), hands the bytes to the flow's matcher, writes the matcher's whole
// answer, closes the connection, and either returns the matcher's result or
// goes on with the next connection. Reading stops at the deadline too, so a
// peer that sends a byte now and then cannot hold the only connection past
// it; what arrived by then is matched and answered like any other request.
//
// Each flow keeps its own matching, answer pages, texts and deadline. The
// loop owns no thread: it runs inside the flow's task, on the runtime's
// reactor. Dropping the task drops the pending accept or the open
// connection (closed at once); the listener closes when its owner drops it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_async/runtime.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::loopback_oauth {

using Clock = daxo::async::Clock;

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at a system-chosen port, on `runtime`'s reactor.
  // Fails with the system's error.
  static daxo::Result<LoopbackListener> bind(daxo::async::Runtime& runtime);

  LoopbackListener(LoopbackListener&&) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) noexcept;
  ~LoopbackListener();

  // The bound port, or the system's error.
  daxo::Result<std::uint16_t> port() const;
  // The listening descriptor (tests: whether it is close-on-exec, whether
  // it is still open).
  int native_handle() const;

  struct Impl;
  Impl& impl() noexcept { return *impl_; }

 private:
  explicit LoopbackListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The flow's answer to one request: the bytes to send back, and when the
// request was the one awaited, the result the loop ends with.
struct LoopbackAnswer {
  std::string response;
  std::optional<std::string> result;
};
using LoopbackMatcher = std::function<LoopbackAnswer(std::string_view request)>;

// The reading limits.
inline constexpr std::size_t kRequestStopBytes = 8192;
inline constexpr std::size_t kReadChunkBytes = 1024;
inline constexpr std::chrono::seconds kReadWait{2};

// Serves `listener` until `match` gives a result (returned) or `deadline`
// passes before or while waiting for a connection (`timeout_text`); a
// failed accept gives the system's error.
daxo::async::Task<daxo::Result<std::string>> serve_loopback_requests(LoopbackListener& listener,
                                                                     Clock::time_point deadline,
                                                                     LoopbackMatcher match,
                                                                     std::string timeout_text);

// An HTTP/1.1 response with a plain-text body: the status line, then
// "Content-Type: text/plain; charset=utf-8", "Cache-Control: no-store",
// "Content-Length" and "Connection: close", each line ending in CR LF, an
// empty line and the body.
std::string plain_text_response(std::string_view status, std::string_view body);

}  // namespace daxo_app_shared::loopback_oauth
