// The loopback sign-in listener: 500 complete stray requests, each on a
// connection the client keeps open until the answer arrives, then the
// matching return, through the real serving loop and the sign-in's matcher,
// against a bare blocking accept/read/write/close loop over the same bytes.
// Per request, the listener should stay within 1.5x of the bare loop; a loop
// that waited for the peer's end of stream or for the 2 s read limit would
// be orders of magnitude slower.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "core/zrCore/sign_in/google_sign_in.hpp"
#include "loopback_oauth/loopback_listener.hpp"
#include "quorrel_async/runtime.hpp"

namespace {

namespace lo = daxo_app_shared::loopback_oauth;
constexpr int kStrays = 500;

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void read_to_end(int fd) {
  char buffer[1024];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

// The browser side: the strays, then the return; each connection stays open
// until the server closes it.
void client(std::uint16_t port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string stray = "GET /favicon.ico HTTP/1.1\r\n" + host + "Accept: */*\r\n\r\n";
  const std::string ret = "GET /?state=bench&code=c HTTP/1.1\r\n" + host + "Accept: */*\r\n\r\n";
  for (int i = 0; i <= kStrays; ++i) {
    const int fd = connect_to(port);
    send_all(fd, i < kStrays ? stray : ret);
    read_to_end(fd);
    ::close(fd);
  }
}

void BM_LoopbackListener(benchmark::State& state) {
  auto runtime = daxo::async::Runtime::create({});
  for (auto _ : state) {
    lo::LoopbackListener listener = std::move(lo::LoopbackListener::bind(*runtime)).value();
    const std::uint16_t port = *listener.port();
    std::thread browser(client, port);
    auto got = daxo::async::block_on(
        *runtime, daxo_app_shared::zrcore::await_sign_in_return(listener, "http://127.0.0.1:" + std::to_string(port),
                                                                "bench", lo::Clock::now() + std::chrono::hours(1)));
    browser.join();
    if (!got.ok()) state.SkipWithError("no match");
  }
  state.SetItemsProcessed(state.iterations() * (kStrays + 1));
  runtime->shutdown();
}
BENCHMARK(BM_LoopbackListener)->Unit(benchmark::kMillisecond)->UseRealTime();

// Blocking accept, read to the end of the header block, the same answer
// bytes, close.
void BM_BareLoop(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::listen(fd, SOMAXCONN);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    std::thread browser(client, ntohs(a.sin_port));
    const std::string answer =
        lo::plain_text_response("404 Not Found", daxo_app_shared::zrcore::kReturnNotWaiting);
    for (int i = 0; i <= kStrays; ++i) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      benchmark::DoNotOptimize(request);
      send_all(c, answer);
      ::close(c);
    }
    browser.join();
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * (kStrays + 1));
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
