#include "loopback_oauth/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>

#include "quorrel_async/asio_bridge.hpp"

namespace daxo_app_shared::loopback_oauth {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct LoopbackListener::Impl {
  explicit Impl(asio::io_context& context) : io(context), acceptor(context) {}
  asio::io_context& io;
  tcp::acceptor acceptor;
};

namespace {

daxo::Error system_error(int code) { return daxo::make_error_owned(std::system_category().message(code)); }

enum class Ready { Yes, TimedOut, Failed };

// Waits until `object` (an acceptor or a socket) is ready for `type`, or
// until `due` (none: no limit). Dropped early, it cancels its wait and its
// timer; a completion after that resumes nothing.
template <class Object>
class ReadyAwaiter : public daxo::async::ResumerAwaiterBase {
 public:
  ReadyAwaiter(Object& object, asio::socket_base::wait_type type, std::optional<Clock::time_point> due)
      : object_(object), type_(type), due_(due) {}
  ReadyAwaiter(ReadyAwaiter&&) = delete;
  ~ReadyAwaiter() { stop(); }

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    const std::shared_ptr<daxo::async::Resumer>& resumer = make_resumer(h);
    started_ = true;
    object_.async_wait(type_, [state = state_, resumer](const boost::system::error_code& ec) {
      int expected = 0;
      if (state->which.compare_exchange_strong(expected, ec ? 3 : 1)) resumer->fire();
    });
    if (due_) {
      timer_ = resumer->runtime().start_timer(*due_, [state = state_, resumer](bool due) {
        int expected = 0;
        if (due && state->which.compare_exchange_strong(expected, 2)) resumer->fire();
      });
    }
  }
  Ready await_resume() {
    const int which = state_->which.load();
    stop();
    return which == 1 ? Ready::Yes : which == 2 ? Ready::TimedOut : Ready::Failed;
  }

 private:
  struct State {
    std::atomic<int> which{0};  // 1 ready, 2 timed out, 3 wait failed
  };
  void stop() {
    if (timer_) std::exchange(timer_, nullptr)->cancel();
    if (started_) {
      started_ = false;
      boost::system::error_code ignored;
      object_.cancel(ignored);
    }
  }
  Object& object_;
  asio::socket_base::wait_type type_;
  std::optional<Clock::time_point> due_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<daxo::async::TimerHandle> timer_;
  bool started_ = false;
};

// A browser sends its request right after connecting, and opens its next
// connection right after an answer: before a wait is handed to the reactor
// (two thread hand-overs), the call is tried again for up to 0.2 ms,
// yielding the processor in between. Gives the call's result (-1 with
// EAGAIN when nothing came).
template <class Call>
ssize_t try_briefly(Call call) {
  constexpr auto kSpin = std::chrono::microseconds(200);
  const Clock::time_point until = Clock::now() + kSpin;
  for (;;) {
    const ssize_t got = call();
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || Clock::now() >= until) return got;
    sched_yield();
  }
}

// Reads one request: until the header block's end, `kRequestStopBytes`, the
// peer's end of stream, an error, `kReadWait` of silence or the deadline.
// One accepted connection. The reactor learns of it only when a read or a
// write has to wait (most requests arrive whole at once); it is closed when
// this goes, also when the task is dropped.
class Connection {
 public:
  Connection(asio::io_context& io, int fd) : io_(io), fd_(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (socket_) {
      boost::system::error_code ignored;
      socket_->close(ignored);
    } else {
      ::close(fd_);
    }
  }
  int fd() const noexcept { return fd_; }
  // The reactor's handle of the descriptor; none when it refused it.
  tcp::socket* waitable() {
    if (!socket_) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      socket.assign(tcp::v4(), fd_, ec);
      if (ec) return nullptr;
      socket_.emplace(std::move(socket));
    }
    return &*socket_;
  }

 private:
  asio::io_context& io_;
  int fd_;
  std::optional<tcp::socket> socket_;
};

daxo::async::Task<std::string> read_request(Connection& connection, Clock::time_point deadline) {
  std::string buffer;
  buffer.reserve(kReadChunkBytes);
  char chunk[kReadChunkBytes];
  for (;;) {
    if (buffer.size() >= kRequestStopBytes) break;
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) break;
    const ssize_t got = try_briefly([&] { return ::recv(connection.fd(), chunk, sizeof chunk, 0); });
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    const Clock::time_point limit = std::min<Clock::time_point>(now + kReadWait, deadline);
    tcp::socket* waitable = connection.waitable();
    if (!waitable || co_await ReadyAwaiter<tcp::socket>(*waitable, tcp::socket::wait_read, limit) != Ready::Yes) break;
  }
  co_return buffer;
}

// Writes all of `bytes`; an error ends the write quietly.
daxo::async::Task<void> write_all(Connection& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      tcp::socket* waitable = connection.waitable();
      if (!waitable || co_await ReadyAwaiter<tcp::socket>(*waitable, tcp::socket::wait_write, std::nullopt) != Ready::Yes)
        co_return;
      continue;
    }
    co_return;
  }
}

}  // namespace

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() {
  if (impl_) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
  }
}

daxo::Result<LoopbackListener> LoopbackListener::bind(daxo::async::Runtime& runtime) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return system_error(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int code = errno;
    ::close(fd);
    return system_error(code);
  }
  auto impl = std::make_unique<Impl>(daxo::async::reactor_of(runtime));
  boost::system::error_code ec;
  impl->acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return daxo::make_error_owned(ec.message());
  }
  return LoopbackListener(std::move(impl));
}

daxo::Result<std::uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(impl_->acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return system_error(errno);
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

int LoopbackListener::native_handle() const { return impl_ ? impl_->acceptor.native_handle() : -1; }

daxo::async::Task<daxo::Result<std::string>> serve_loopback_requests(LoopbackListener& listener,
                                                                     Clock::time_point deadline,
                                                                     LoopbackMatcher match,
                                                                     std::string timeout_text) {
  LoopbackListener::Impl& impl = listener.impl();
  for (;;) {
    if (Clock::now() >= deadline) co_return daxo::make_error_owned(timeout_text);
    int fd = -1;
    for (;;) {
      fd = static_cast<int>(try_briefly([&] {
        return ::accept4(impl.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      }));
      if (fd >= 0) break;
      const int code = errno;
      if (code == EINTR || code == ECONNABORTED) continue;
      if (code != EAGAIN && code != EWOULDBLOCK) co_return system_error(code);
      const Ready ready = co_await ReadyAwaiter<tcp::acceptor>(impl.acceptor, tcp::acceptor::wait_read, deadline);
      if (ready == Ready::TimedOut) co_return daxo::make_error_owned(timeout_text);
      if (ready == Ready::Failed) co_return daxo::make_error_static("waiting for a connection failed");
    }
    LoopbackAnswer answer;
    {
      Connection connection(impl.io, fd);
      const std::string request = co_await read_request(connection, deadline);
      answer = match(request);
      co_await write_all(connection, answer.response);
    }
    if (answer.result) co_return std::move(*answer.result);
  }
}

std::string plain_text_response(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace daxo_app_shared::loopback_oauth
