#include "quorrel_app/native_services/http_client.hpp"

#include <utility>  // before Asio (Boost 1.74)

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/container/small_vector.hpp>

#include "quorrel_async/runtime.hpp"
#include "quorrel_base/address.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/runtime_library.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/thread_name.hpp"

namespace daxo::quorrel_app::native_services {

namespace {

namespace asio = boost::asio;

constexpr const char* kLogTarget = "daxo::quorrel_app::native_services::http";

// ----- libcurl, opened on first use -----------------------------------------

// libcurl and what it pulls in (TLS, Kerberos, LDAP, SSH libraries) are
// opened by the first exchange, not at program start: a run that makes no
// HTTP request never maps them.
#define DAXO_CURL_FUNCTIONS(X)                                                              \
  X(global_init) X(multi_init) X(multi_setopt) X(multi_add_handle) X(multi_remove_handle) \
  X(multi_cleanup) X(multi_socket_action) X(multi_info_read) X(easy_init) X(easy_cleanup) \
  X(easy_setopt) X(easy_getinfo) X(easy_reset) X(easy_strerror) X(free) X(slist_append) X(slist_free_all) \
  X(url) X(url_cleanup) X(url_get) X(url_set) X(url_strerror)

// libcurl's functions used here, named without their "curl_" prefix.
struct CurlApi {
#define DAXO_CURL_SLOT(name) decltype(&::curl_##name) name = nullptr;
  DAXO_CURL_FUNCTIONS(DAXO_CURL_SLOT)
#undef DAXO_CURL_SLOT
};

// Opens libcurl once; every later call gives the same table or reason.
// The answer is never destroyed: transfers and the engine may still be torn
// down by static destructors at exit, after a function-local static made
// later would already be gone.
const Result<const CurlApi*>& load_curl() {
  static const Result<const CurlApi*>& loaded = *new Result<const CurlApi*>([]() -> Result<const CurlApi*> {
    Result<RuntimeLibrary> library = RuntimeLibrary::open(RuntimeLibraryName::curl);
    if (!library) return library.error();
    static CurlApi api;
#define DAXO_CURL_BIND(name) \
  if (Status bound = library->bind(api.name, "curl_" #name); !bound) return bound.error();
    DAXO_CURL_FUNCTIONS(DAXO_CURL_BIND)
#undef DAXO_CURL_BIND
    return &api;
  }());
  return loaded;
}

// The loaded table, once load_curl has it: read on every curl call.
std::atomic<const CurlApi*> loaded_curl{nullptr};

// The table; only reached after the engine (or a client's CA set-up) loaded it.
const CurlApi& curl() {
  if (const CurlApi* api = loaded_curl.load(std::memory_order_acquire)) return *api;
  const CurlApi& api = loaded_table(load_curl(), "libcurl");
  loaded_curl.store(&api, std::memory_order_release);
  return api;
}

// ----- transfers and their easy handles ---------------------------------------

// What a transfer sets on its easy handle beyond its own URL, body, header
// list, time limit and CA bundle. A handle set up for one shape serves the
// next transfer of the same shape with only those own options set anew, and
// only where they changed (as one reuses a handle with curl); any other shape
// resets it first (every option and callback pointer back to its default).
struct HandleShape {
  std::string method;
  bool body = false;
  bool timeout = false;
  bool fresh_connection = false;
  bool tls = false;
  std::optional<std::int64_t> connect_timeout_ms;
  bool operator==(const HandleShape&) const = default;
};

// A request body shared by the hops of an exchange: its bytes and what
// keeps them alive (none when the exchange's own frame holds them).
struct SharedBody {
  std::shared_ptr<const void> owner;
  const char* data = "";
  std::size_t size = 0;
};

// One transfer: an easy handle, owned for the transfer's whole life, and
// what curl reads and writes while it runs. The handle's private pointer,
// write and header data and error buffer point at the transfer itself, so an
// ended transfer is kept with its handle for the next one (KeptTransfers):
// a request then costs no allocation of either, and curl's setup of a handle
// (its allocations and zeroing) only when more run at once than are kept.
struct Transfer {
  CURL* easy = nullptr;
  std::optional<HandleShape> shape;  // how `easy` is set up; none until it is
  // What the handle holds now (curl copies the URL; it reads the header list
  // and the CA bundle in place, so these keep them alive).
  std::string url;
  std::shared_ptr<curl_slist> header_list;
  std::shared_ptr<const HttpClient::Tls> tls;
  bool prunes_dns = true;  // its DNS cache time-out is curl's (see dns_cache_timeout)
  // Shared with the exchange's later hops; curl reads it in place
  // (POSTFIELDS).
  SharedBody request_body;
  std::size_t max_body = 0;
  char error_text[CURL_ERROR_SIZE] = {};

  // Written under the engine's lock while the transfer runs; read by the
  // task after it was resumed (the lock and the Resumer's hand-over order the
  // two).
  std::vector<HttpHeader> response_headers;
  std::string response_body;
  bool head_complete = false;
  int head_status = -1;  // of the head being read; -1 when unknown
  bool body_too_large = false;
  CURLcode result = CURLE_OK;
  long status = 0;
  long os_errno = 0;

  std::shared_ptr<async::Resumer> resumer;
  // Set under the engine's lock when the transfer ended (not cancelled);
  // from then on the engine no longer touches the transfer.
  std::atomic<bool> done{false};

  // Under the engine's lock: in the multi handle, and linked in the engine's
  // list of running transfers.
  bool running = false;
  Transfer* prev = nullptr;
  Transfer* next = nullptr;

  // Under the engine's lock. While `waited_inline` is set, the awaiting
  // thread itself waits for the transfer's sockets (listed in
  // `inline_sockets`): the engine's reactor does not watch them and its end
  // fires no Resumer (the waiting thread sees `done`).
  bool waited_inline = false;
  boost::container::small_vector<curl_socket_t, 4> inline_sockets;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl().easy_cleanup(easy);
  }

  // Out of the multi handle: lets go of the exchange's memory and results,
  // ready to be kept for another transfer.
  void forget_exchange() {
    request_body = SharedBody{};
    resumer.reset();
    std::vector<HttpHeader>().swap(response_headers);
    std::string().swap(response_body);
    head_complete = false;
    head_status = -1;
    body_too_large = false;
    result = CURLE_OK;
    status = 0;
    os_errno = 0;
    error_text[0] = '\0';
    done.store(false, std::memory_order_relaxed);
    waited_inline = false;
    inline_sockets.clear();
  }

  // Under the engine's lock, once the handle left the multi handle: the
  // transfer ended (not cancelled). The caller fires the Resumer once the
  // lock is released.
  void complete(CURLcode code) {
    result = code;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    done.store(true, std::memory_order_release);
  }
};

// Ended transfers kept with their handles: each thread keeps its last one
// without a lock (a thread that sends one request after another takes it
// back at once), and up to kKept more are shared under a lock. Never freed,
// as the engine: transfers end under static destructors at exit.
class KeptTransfers {
 public:
  static KeptTransfers& get() {
    static KeptTransfers& kept = *new KeptTransfers();
    return kept;
  }

  // A transfer with a handle, and whether the handle is set up for `shape`;
  // null when out of memory.
  std::pair<std::unique_ptr<Transfer>, bool> take(const HandleShape& shape) {
    std::unique_ptr<Transfer>& own = this_thread().kept;
    if (own && own->shape && *own->shape == shape) return {std::move(own), true};
    std::unique_ptr<Transfer> t;
    {
      std::lock_guard guard(lock_);
      for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if ((*it)->shape && *(*it)->shape == shape) {
          t = std::move(*it);
          kept_.erase(std::next(it).base());
          return {std::move(t), true};
        }
      }
      // The thread's own stays for its shape: a thread that sends two kinds
      // of request keeps a handle for each.
      if (!kept_.empty()) {
        t = std::move(kept_.back());
        kept_.pop_back();
      }
    }
    if (!t) {
      t = std::make_unique<Transfer>();
      t->easy = curl().easy_init();
      if (t->easy == nullptr) return {nullptr, false};
      return {std::move(t), false};
    }
    curl().easy_reset(t->easy);
    t->shape.reset();
    t->url.clear();
    t->header_list.reset();
    t->tls.reset();
    t->prunes_dns = true;
    return {std::move(t), false};
  }

  // `t` is out of the multi handle.
  void give(std::unique_ptr<Transfer> t) {
    t->forget_exchange();
    std::unique_ptr<Transfer>& own = this_thread().kept;
    if (!own) {
      own = std::move(t);
      return;
    }
    keep_shared(std::move(t));
  }

 private:
  // The thread's own; handed to the shared ones when the thread ends.
  struct ThreadKept {
    std::unique_ptr<Transfer> kept;
    ~ThreadKept() {
      if (kept) KeptTransfers::get().keep_shared(std::move(kept));
    }
  };
  static ThreadKept& this_thread() {
    thread_local ThreadKept kept;
    return kept;
  }

  void keep_shared(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard guard(lock_);
      if (kept_.size() < kKept) {
        kept_.push_back(std::move(t));
        return;
      }
    }
    // `t` (and its handle) is freed here, outside the lock.
  }

  static constexpr std::size_t kKept = 16;
  std::mutex lock_;
  std::vector<std::unique_ptr<Transfer>> kept_;
};

// Owns a transfer for an exchange and gives it back to KeptTransfers after.
struct GiveBack {
  void operator()(Transfer* t) const { KeptTransfers::get().give(std::unique_ptr<Transfer>(t)); }
};
using TransferPtr = std::unique_ptr<Transfer, GiveBack>;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n > t->max_body - std::min(t->max_body, t->response_body.size())) {
    t->body_too_large = true;
    return 0;  // curl fails the transfer with CURLE_WRITE_ERROR
  }
  t->response_body.append(data, n);
  return n;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The status code of a status line ("HTTP/1.1 200 OK"); -1 when it does not
// read as one (curl's own reading is asked then).
int status_of(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return -1;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > space + 4 && line[space + 4] != ' ' && line[space + 4] != '\r' && line[space + 4] != '\n') {
    return -1;
  }
  return code;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_complete) return n;  // trailers of a chunked body: not part of the head
  if (line.rfind("HTTP/", 0) == 0) {
    t->response_headers.clear();  // a new head (after 1xx heads)
    t->head_status = status_of(line);
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = t->head_status;
    if (code < 0) curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->head_complete = true;
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->response_headers.push_back(
      {std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  return n;
}

// ----- the process-wide engine ---------------------------------------------

// One socket curl asked to watch. It is registered with the engine's reactor
// only when the reactor is to watch it (not while a thread waits for it
// inline), so the reactor's thread is not woken by a reply it does not read.
// A watch never registered stays in the table, idle (nothing wanted), when
// curl lets go of its socket, and serves the next socket of that number.
struct Watch {
  curl_socket_t fd = CURL_SOCKET_BAD;
  std::unique_ptr<asio::posix::stream_descriptor> descriptor;  // null when not registered
  int wanted = 0;                                              // CURL_POLL_IN / _OUT bits
  bool dropped = false;        // curl no longer wants it watched
  bool held_inline = false;    // a thread waits for it inline; the reactor does not
  bool read_pending = false;
  bool write_pending = false;
};

// How long a thread waits for its own transfer before it suspends instead:
// a request to a near service answers within it, and the awaiting task then
// continues on its own thread with no hand-off at all.
constexpr std::chrono::microseconds kInlineWait{1000};
// After a wait that ran out, this many transfers (doubling per further miss,
// up to the cap) suspend at once: a far service does not hold a worker for
// each of its requests.
constexpr unsigned kInlineSkipCap = 64;

class Engine {
  // The Resumers of transfers that ended, fired once the lock is released.
  using Finished = boost::container::small_vector<std::shared_ptr<async::Resumer>, 4>;

 public:
  // Started by the first exchange (libcurl is opened then); the reason when
  // libcurl cannot be loaded or initialised.
  static const Result<Engine*>& get() {
    // Never destroyed, like the engine itself: a task still running on a
    // runtime thread while the process exits reads it after the static
    // destructors have run.
    static const Result<Engine*>& engine = *new Result<Engine*>(start());
    return engine;
  }

  // Called on the awaiting task's thread: adds the transfer and drives curl
  // at once, so the request is usually on the wire before this returns.
  // False when the engine has stopped (process exit); the transfer is not run.
  // With `may_wait_inline` the transfer may be marked for an inline wait
  // (wait_inline), which needs no Resumer unless the wait runs out;
  // otherwise, or when recent inline waits ran out, its Resumer is made
  // (`make_resumer`, under the lock) and its end fires it.
  template <class MakeResumer>
  bool submit(Transfer& t, bool may_wait_inline, MakeResumer&& make_resumer) {
    Finished finished;
    {
      std::lock_guard guard(lock_);
      if (stopping_) return false;
      if (may_wait_inline) {
        if (inline_skip_ == 0) {
          t.waited_inline = true;
        } else {
          --inline_skip_;
        }
      }
      if (!t.waited_inline) t.resumer = make_resumer();
      if (curl().multi_add_handle(multi_, t.easy) != CURLM_OK) {
        if (!t.waited_inline) finished.push_back(t.resumer);
        t.complete(CURLE_FAILED_INIT);
      } else {
        link(t);
        act(CURL_SOCKET_TIMEOUT, 0);
        collect(finished);
      }
    }
    fire(finished);
    return true;
  }

  // On the awaiting task's thread, for a transfer submitted for an inline
  // wait: waits for its sockets and drives curl here until it ends or
  // kInlineWait has passed. Other transfers that end meanwhile resume their
  // tasks as usual. Then ends the inline wait: the reactor watches what curl
  // still wants of the sockets from now on. True when the transfer has ended:
  // the caller continues its task on this thread. Otherwise the transfer's
  // Resumer is made (`make_resumer`, under the lock, before the reactor may
  // end it) and fires when the transfer ends. The lock is taken once before
  // the wait and once after each wake.
  template <class MakeResumer>
  bool wait_inline(Transfer& t, MakeResumer&& make_resumer) {
    const auto until = async::Clock::now() + kInlineWait;
    Finished finished;
    pollfd fds[4];
    std::unique_lock guard(lock_);
    for (;;) {
      if (t.done.load(std::memory_order_relaxed) || stopping_) break;
      nfds_t count = 0;
      for (curl_socket_t fd : t.inline_sockets) {
        auto it = watches_.find(fd);
        if (it == watches_.end() || count == std::size(fds)) continue;
        short events = 0;
        if ((it->second->wanted & CURL_POLL_IN) != 0) events |= POLLIN;
        if ((it->second->wanted & CURL_POLL_OUT) != 0) events |= POLLOUT;
        if (events != 0) fds[count++] = pollfd{fd, events, 0};
      }
      // Nothing to wait for here (curl waits on its timer alone): suspend.
      if (count == 0) break;
      const auto left = until - async::Clock::now();
      if (left <= async::Clock::duration::zero()) break;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec limit{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      guard.unlock();
      const int ready = ::ppoll(fds, count, &limit, nullptr);
      const bool failed = ready < 0 && errno != EINTR;
      guard.lock();
      if (failed) break;
      if (ready <= 0 || stopping_) continue;
      for (nfds_t i = 0; i < count; ++i) {
        int events = 0;
        if ((fds[i].revents & (POLLIN | POLLHUP)) != 0) events |= CURL_CSELECT_IN;
        if ((fds[i].revents & POLLOUT) != 0) events |= CURL_CSELECT_OUT;
        if ((fds[i].revents & (POLLERR | POLLNVAL)) != 0) events |= CURL_CSELECT_ERR;
        if (events != 0) act(fds[i].fd, events);
      }
      collect(finished);
      if (!finished.empty()) {
        guard.unlock();
        fire(finished);
        finished.clear();
        guard.lock();
      }
    }
    t.waited_inline = false;
    const bool ended = t.done.load(std::memory_order_relaxed);
    if (ended) {
      inline_misses_ = 0;
    } else {
      inline_skip_ = std::min(kInlineSkipCap, 1u << std::min(inline_misses_, 6u));
      ++inline_misses_;
    }
    if (!ended) t.resumer = make_resumer();
    if (!stopping_) {
      for (curl_socket_t fd : t.inline_sockets) {
        auto it = watches_.find(fd);
        if (it == watches_.end()) continue;
        it->second->held_inline = false;
        arm(it->second);
      }
    }
    t.inline_sockets.clear();
    return ended;
  }

  // Stops a transfer whose task was dropped; it is never resumed. A transfer
  // that already ended is left alone.
  void cancel(Transfer& t) {
    std::lock_guard guard(lock_);
    if (stopping_ || !t.running) return;
    // Mid-exchange, curl closes the connection rather than reuse it.
    curl().multi_remove_handle(multi_, t.easy);
    unlink(t);
  }

 private:
  static Engine* instance_for_exit;

  static Result<Engine*> start() {
    if (const Result<const CurlApi*>& api = load_curl(); !api) return api.error();
    if (curl().global_init(CURL_GLOBAL_ALL) != CURLE_OK) return make_error_static("libcurl failed to initialise");
    CURLM* multi = curl().multi_init();
    if (multi == nullptr) return make_error_static("libcurl failed to initialise");
    // Idle connections kept for reuse, across every client of the process.
    curl().multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
    // Never freed: transfers may still hold it when other threads end.
    auto* engine = new Engine(multi);
    instance_for_exit = engine;
    // Registered after curl (and with it OpenSSL) initialised, so it runs
    // before their exit handlers: no transfer runs while they clean up.
    std::atexit([] { instance_for_exit->stop(); });
    return engine;
  }

  explicit Engine(CURLM* multi) : multi_(multi), reactor_(1), keep_running_(asio::make_work_guard(reactor_)) {
    curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
    curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    thread_ = std::thread([this] {
      set_current_thread_name("daxo-http");
      reactor_.run();
    });
  }

  void stop() {
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
      stopping_ = true;
      for (auto& [fd, w] : watches_) drop_watch(*w);
      watches_.clear();
      while (running_ != nullptr) {
        Transfer& t = *running_;
        curl().multi_remove_handle(multi_, t.easy);
        unlink(t);
      }
      curl().multi_cleanup(multi_);  // closes the cached connections
      multi_ = nullptr;
      timer_.cancel();
    }
    keep_running_.reset();
    reactor_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // ----- curl's callbacks (always inside a curl call made under lock_) -----

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* engine, void*) {
    static_cast<Engine*>(engine)->update_watch(easy, fd, what);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* engine) {
    static_cast<Engine*>(engine)->update_timer(timeout_ms);
    return 0;
  }

  void update_watch(CURL* easy, curl_socket_t fd, int what) {
    if (stopping_) return;  // curl_multi_cleanup at exit
    // Null for curl's own handle that closes connections.
    Transfer* waiter = transfer_of(easy);
    if (waiter != nullptr && !waiter->waited_inline) waiter = nullptr;
    auto it = watches_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != watches_.end()) {
        Watch& w = *it->second;
        if (!w.descriptor && !w.read_pending && !w.write_pending) {
          // Never registered with the reactor (a thread waited for it
          // inline) and nothing waits on it: kept, idle, for the next socket
          // of this number (a kept connection serves the next request).
          w.wanted = 0;
          w.held_inline = false;
        } else {
          drop_watch(w);
          watches_.erase(it);
        }
      }
      if (waiter != nullptr) {
        auto& held = waiter->inline_sockets;
        held.erase(std::remove(held.begin(), held.end(), fd), held.end());
      }
      return;
    }
    if (waiter != nullptr && it != watches_.end() && it->second->descriptor) {
      // Registered with the reactor: replaced by a watch the reactor does not
      // see (waits pending on the old one end as aborted and find it dropped).
      drop_watch(*it->second);
      watches_.erase(it);
      it = watches_.end();
    }
    if (it == watches_.end()) {
      auto w = std::make_shared<Watch>();
      w->fd = fd;
      it = watches_.emplace(fd, std::move(w)).first;
    }
    Watch& w = *it->second;
    w.wanted = what;
    if (waiter != nullptr) {
      // The waiting thread polls it; a registration with the reactor would
      // wake the reactor's thread for every reply.
      if (!w.held_inline) {
        w.held_inline = true;
        waiter->inline_sockets.push_back(fd);
      }
      return;
    }
    w.held_inline = false;
    arm(it->second);
  }

  // Registers the socket with the reactor (when it is not) and starts a
  // reactor wait for every direction curl wants and none is pending. Asio
  // re-checks readiness when a wait starts, and a socket registered anew is
  // reported at once when it is ready, so data that arrived before is not
  // missed.
  void arm(const std::shared_ptr<Watch>& w) {
    if (w->dropped || w->held_inline || w->wanted == 0) return;
    if (!w->descriptor) {
      auto descriptor = std::make_unique<asio::posix::stream_descriptor>(reactor_);
      boost::system::error_code ec;
      descriptor->assign(w->fd, ec);
      if (ec) {
        // Nothing watches the socket; the transfer ends on its time-out.
        DAXO_LOG(Debug, kLogTarget, "event=http_watch_failed error=" + ec.message());
        return;
      }
      w->descriptor = std::move(descriptor);
    }
    if ((w->wanted & CURL_POLL_IN) != 0 && !w->read_pending) {
      w->read_pending = true;
      w->descriptor->async_wait(
          asio::posix::stream_descriptor::wait_read,
          [this, w](const boost::system::error_code& ec) { on_ready(w, CURL_CSELECT_IN, ec); });
    }
    if ((w->wanted & CURL_POLL_OUT) != 0 && !w->write_pending) {
      w->write_pending = true;
      w->descriptor->async_wait(
          asio::posix::stream_descriptor::wait_write,
          [this, w](const boost::system::error_code& ec) { on_ready(w, CURL_CSELECT_OUT, ec); });
    }
  }

  // Unregisters the socket from its reactor without closing it (curl owns
  // it). Pending waits complete as aborted and find the watch dropped.
  static void drop_watch(Watch& w) {
    w.dropped = true;
    if (!w.descriptor) return;
    w.descriptor->release();
    w.descriptor.reset();
  }

  // curl keeps one time-out for the whole multi handle. Zero means "now":
  // act() runs it as soon as the current curl call returns. Otherwise the
  // engine's timer is moved only when the new time is earlier than the armed
  // one; a timer that fires early costs one call that finds nothing due.
  void update_timer(long timeout_ms) {
    if (stopping_ || timeout_ms < 0) return;
    if (timeout_ms == 0) {
      timeout_now_ = true;
      return;
    }
    const auto due = async::Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (timer_armed_ && timer_due_ <= due) return;
    timer_armed_ = true;
    timer_due_ = due;
    timer_.expires_at(due);
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;  // moved or stopped
      Finished finished;
      {
        std::lock_guard guard(lock_);
        if (stopping_) return;
        timer_armed_ = false;
        act(CURL_SOCKET_TIMEOUT, 0);
        collect(finished);
      }
      fire(finished);
    });
  }

  // ----- driving curl (under lock_) ------------------------------------------

  void on_ready(const std::shared_ptr<Watch>& w, int direction, const boost::system::error_code& ec) {
    Finished finished;
    {
      std::lock_guard guard(lock_);
      (direction == CURL_CSELECT_IN ? w->read_pending : w->write_pending) = false;
      if (stopping_ || !w->descriptor) return;
      const int wanted_bit = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
      if (ec) {
        // The reactor cannot watch this socket: curl fails its transfer (not
        // waited on again, which would only repeat the error).
        act(w->fd, CURL_CSELECT_ERR);
      } else {
        if ((w->wanted & wanted_bit) != 0) act(w->fd, direction);
        arm(w);  // curl reports only changes: a direction still wanted waits again
      }
      collect(finished);
    }
    fire(finished);
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    // A time-out action runs every timer due, one asked for "now" before it
    // included (curl_multi_add_handle asks for one).
    if (fd == CURL_SOCKET_TIMEOUT) timeout_now_ = false;
    curl().multi_socket_action(multi_, fd, events, &running);
    while (timeout_now_) {
      timeout_now_ = false;
      curl().multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
  }

  // The transfer whose handle `easy` is (its private pointer); null for a
  // handle of curl's own.
  Transfer* transfer_of(CURL* easy) const {
    // Mostly one or two run at once: a look along the list is quicker than
    // asking curl.
    int looked = 0;
    for (Transfer* t = running_; t != nullptr && looked < 4; t = t->next, ++looked) {
      if (t->easy == easy) return t;
    }
    char* owner = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_PRIVATE, &owner) != CURLE_OK) return nullptr;
    return reinterpret_cast<Transfer*>(owner);
  }

  void link(Transfer& t) {
    t.running = true;
    t.prev = nullptr;
    t.next = running_;
    if (running_ != nullptr) running_->prev = &t;
    running_ = &t;
  }

  void unlink(Transfer& t) {
    if (t.prev != nullptr) {
      t.prev->next = t.next;
    } else {
      running_ = t.next;
    }
    if (t.next != nullptr) t.next->prev = t.prev;
    t.prev = t.next = nullptr;
    t.running = false;
  }

  // Takes the ended transfers out of the multi handle. Their Resumers are
  // fired once lock_ is released; the engine touches an ended transfer no
  // more (its exchange may go on, or be dropped, at once).
  void collect(Finished& finished) {
    int left = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      Transfer* t = transfer_of(easy);
      if (t == nullptr || !t->running) continue;
      curl().multi_remove_handle(multi_, easy);
      unlink(*t);
      if (!t->waited_inline) finished.push_back(t->resumer);
      t->complete(code);
    }
  }

  // Outside lock_: the awaiting tasks continue on their own schedulers.
  static void fire(Finished& finished) {
    for (auto& resumer : finished) resumer->fire();
  }

  std::mutex lock_;  // guards everything below and every call into curl's multi handle
  CURLM* multi_;
  bool stopping_ = false;
  bool timeout_now_ = false;
  Transfer* running_ = nullptr;  // the running transfers, linked
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  // Transfers that suspend without an inline wait, and the inline waits in a
  // row that ran out (see kInlineSkipCap).
  unsigned inline_skip_ = 0;
  unsigned inline_misses_ = 0;
  // Watches curl's sockets and runs its timer, on the engine's own thread.
  asio::io_context reactor_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  asio::steady_timer timer_{reactor_};
  bool timer_armed_ = false;
  async::Clock::time_point timer_due_{};
  std::thread thread_;
};

Engine* Engine::instance_for_exit = nullptr;

// Awaits one transfer on the engine. Destroying it while the transfer runs
// (the task was dropped) cancels the transfer.
class TransferAwaiter : public async::ResumerAwaiterBase {
 public:
  TransferAwaiter(Engine& engine, Transfer& t) : engine_(engine), t_(t) {}
  ~TransferAwaiter() {
    if (submitted_ && !t_.done.load(std::memory_order_acquire)) engine_.cancel(t_);
  }
  bool await_ready() const noexcept { return false; }
  // When the task's scheduler lets its thread wait, the reply is awaited
  // here first, for a moment: a near service's reply then continues the task
  // at once on this thread, in the job it is running, with no hand-off to
  // the engine's thread and back and no trip through the scheduler's queue,
  // when the scheduler allows it (async::Scheduler::may_continue_inline: it
  // counts the continuation as a job of its batch, and has nothing else
  // queued); otherwise the task's Resumer fires here. Continuing at once
  // does not deepen the stack: the task's coroutines hand control to each
  // other symmetrically.
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    const std::shared_ptr<async::Scheduler>& scheduler = h.promise().scheduler();
    auto resumer = [this, h]() { return make_resumer(h); };
    submitted_ = engine_.submit(t_, scheduler && scheduler->may_wait_inline(), resumer);
    if (!submitted_) return false;  // continue at once and report it
    if (t_.waited_inline && engine_.wait_inline(t_, resumer)) {
      if (scheduler->may_continue_inline()) return false;
      make_resumer(h)->fire();
    }
    return true;
  }
  bool await_resume() const noexcept { return submitted_; }

 private:
  Engine& engine_;
  Transfer& t_;  // owned by the exchange's frame, which outlives this
  bool submitted_ = false;
};

// ----- URLs ------------------------------------------------------------------

struct CurlUrl {
  CURLU* h = curl().url();
  ~CurlUrl() { curl().url_cleanup(h); }
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl().url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl().free(out);
    return s;
  }
};

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

struct ParsedUrl {
  std::string url;  // normalised
  Origin origin;
};

// Parses an absolute http(s) URL with a host; an error text otherwise.
std::variant<ParsedUrl, std::string> parse_url(const std::string& url, const std::string* base = nullptr) {
  CurlUrl u;
  if (u.h == nullptr) return std::string("out of memory");
  if (base != nullptr) {
    if (curl().url_set(u.h, CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return std::string("bad base URL");
  }
  if (CURLUcode rc = curl().url_set(u.h, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::string(curl().url_strerror(rc));
  }
  ParsedUrl out;
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto full = u.get(CURLUPART_URL);
  if (!scheme || !full) return std::string("not an absolute URL");
  out.origin.scheme = ascii_lowercase(*scheme);
  if (out.origin.scheme != "http" && out.origin.scheme != "https") {
    return "unsupported URL scheme \"" + out.origin.scheme + "\"";
  }
  if (!host || host->empty()) return std::string("URL has no host");
  out.origin.host = ascii_lowercase(*host);
  out.origin.port = port.value_or("");
  out.url = *full;
  return out;
}

// parse_url for a request's own URL. A program sends most requests to the
// same few endpoints, so each thread keeps its last successful parse (shared,
// never changed): the same text parses to the same answer.
std::variant<std::shared_ptr<const ParsedUrl>, std::string> parse_request_url(const std::string& url) {
  thread_local std::string last_text;
  thread_local std::shared_ptr<const ParsedUrl> last;
  if (last && last_text == url) return last;
  auto parsed = parse_url(url);
  if (auto* why = std::get_if<std::string>(&parsed)) return std::move(*why);
  last = std::make_shared<const ParsedUrl>(std::get<ParsedUrl>(std::move(parsed)));
  last_text = url;
  return last;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ASCII case-insensitive equality, without building lowered copies.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool has_header(const std::vector<HttpHeader>& list, std::string_view name) {
  for (const HttpHeader& h : list) {
    if (iequals(h.name, name)) return true;
  }
  return false;
}

// Headers that describe a request body; dropped together with the body.
bool is_body_header(std::string_view name) {
  return iequals(name, "content-type") || iequals(name, "content-encoding") ||
         iequals(name, "content-language") || iequals(name, "content-location") ||
         iequals(name, "content-length");
}

// ----- errors ----------------------------------------------------------------

Error describe_failure(const Transfer& t) {
  if (t.body_too_large) {
    return make_error_owned("response body exceeds the limit of " + std::to_string(t.max_body) + " bytes");
  }
  const std::string detail =
      t.error_text[0] != '\0' ? std::string(t.error_text) : curl().easy_strerror(t.result);
  switch (t.result) {
    case CURLE_OPERATION_TIMEDOUT:
      return make_error_owned("operation timed out (timeout): " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make_error_owned("dns error: " + detail);
    case CURLE_COULDNT_CONNECT:
      if (t.os_errno == ECONNREFUSED) return make_error_owned("connect error: connection refused: " + detail);
      return make_error_owned("connect error: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
      return make_error_owned("tls error: " + detail);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error_owned("invalid URL: " + detail);
    default:
      return make_error_owned("network error: " + detail);
  }
}

// A failure of `request` before the final head; its URL goes back with it.
HttpExchangeFailure before_head(std::string text, HttpExchangeRequest& request) {
  return HttpExchangeFailure{HttpExchangeFailure::Phase::BeforeHead, make_error_owned(std::move(text)),
                             std::move(request.url)};
}

// ----- building a transfer ---------------------------------------------------

// One request of an exchange. It refers to the exchange's own method, URL and
// header lists (curl copies what it keeps), so a hop copies none of them.
struct Hop {
  const std::string* method = nullptr;
  const std::string* url = nullptr;
  bool json_content_type = false;                           // its line first
  const std::vector<HttpHeader>* own_headers = nullptr;     // then these
  const std::vector<HttpHeader>* caller_headers = nullptr;  // then these
  // None: no body. One body serves every hop of an exchange (a redirect
  // that keeps it sends the same bytes): never copied.
  const std::optional<SharedBody>* body = nullptr;
  std::optional<std::chrono::milliseconds> timeout;
  std::size_t max_body = 0;
  bool fresh_connection = false;
};

TransferPtr make_transfer(const Hop& hop, const HttpClientOptions& options,
                          const std::shared_ptr<const HttpClient::Tls>& tls);

}  // namespace

// The CA bundle given to curl when a test CA is added: the system bundle
// followed by the test CA (curl uses an in-memory bundle instead of, not in
// addition to, its CA file).
struct HttpClient::Tls {
  std::string ca_bundle;
};

namespace {

// Whether curl's header line `line` is "name: value" of `h`.
bool is_line_of(const char* line, const HttpHeader& h) {
  const std::size_t n = h.name.size();
  const std::size_t v = h.value.size();
  return std::strncmp(line, h.name.data(), n) == 0 && line[n] == ':' && line[n + 1] == ' ' &&
         std::strncmp(line + n + 2, h.value.data(), v) == 0 && line[n + 2 + v] == '\0';
}

constexpr const char* kJsonContentType = "Content-Type: application/json; charset=UTF-8";

// The header lines of a hop as curl takes them: its headers in order (the
// JSON content type first when it sends one), then
// "Expect:" and "Content-Type:" where they switch off curl's own (curl would
// add "Expect: 100-continue" to large bodies, a one-second stall with servers
// that ignore it, and a form Content-Type to every body). A program sends the
// same few header sets again and again, so each thread keeps its last list
// and hands it out again while the lines are the same; curl only reads it.
// Null when out of memory.
std::shared_ptr<curl_slist> header_list(const Hop& hop) {
  const std::vector<HttpHeader>* lists[] = {hop.own_headers, hop.caller_headers};
  const bool switch_off_expect = !has_header(*hop.own_headers, "expect") && !has_header(*hop.caller_headers, "expect");
  const bool switch_off_type = hop.body->has_value() && *hop.method != "HEAD" && !hop.json_content_type &&
                               !has_header(*hop.own_headers, "content-type") &&
                               !has_header(*hop.caller_headers, "content-type");
  thread_local std::shared_ptr<curl_slist> last;
  if (last) {
    const curl_slist* node = last.get();
    bool same = true;
    if (hop.json_content_type) {
      same = std::strcmp(node->data, kJsonContentType) == 0;
      if (same) node = node->next;
    }
    for (const auto* list : lists) {
      for (const HttpHeader& h : *list) {
        if (!same) break;
        same = node != nullptr && is_line_of(node->data, h);
        if (same) node = node->next;
      }
    }
    if (same && switch_off_expect) {
      same = node != nullptr && std::strcmp(node->data, "Expect:") == 0;
      if (same) node = node->next;
    }
    if (same && switch_off_type) {
      same = node != nullptr && std::strcmp(node->data, "Content-Type:") == 0;
      if (same) node = node->next;
    }
    if (same && node == nullptr) return last;
  }
  curl_slist* built = nullptr;
  auto append = [&](const char* line) {
    curl_slist* next = curl().slist_append(built, line);
    if (next != nullptr) built = next;
    return next != nullptr;
  };
  bool complete = true;
  if (hop.json_content_type) complete = append(kJsonContentType);
  std::string line;
  for (const auto* list : lists) {
    for (const HttpHeader& h : *list) {
      line.assign(h.name).append(": ").append(h.value);
      complete = complete && append(line.c_str());
    }
  }
  if (switch_off_expect) complete = complete && append("Expect:");
  if (switch_off_type) complete = complete && append("Content-Type:");
  if (!complete) {
    curl().slist_free_all(built);
    return nullptr;
  }
  std::shared_ptr<curl_slist> list(built, [](curl_slist* l) { curl().slist_free_all(l); });
  last = list;
  return list;
}

// curl ends every transfer by walking its whole DNS cache table (71 slots in
// a multi handle) for entries older than the handle's DNS cache time-out,
// and with a time-out of -1 ("keep for ever") skips the walk, and the age
// check when it looks a host up. So one transfer a second (the first after
// a pause included) keeps curl's own time-out of 60 seconds, which prunes the
// cache and refuses stale entries; the transfers in between keep entries:
// an entry serves new connections at most about a second past its time.
bool prunes_dns_cache() {
  static std::atomic<std::int64_t> next_prune{0};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t due = next_prune.load(std::memory_order_relaxed);
  if (now < due) return false;
  return next_prune.compare_exchange_strong(due, now + std::chrono::nanoseconds(std::chrono::seconds(1)).count(),
                                            std::memory_order_relaxed);
}

constexpr long kCurlDnsCacheTimeout = 60;  // seconds, curl's default

TransferPtr make_transfer(const Hop& hop, const HttpClientOptions& options,
                          const std::shared_ptr<const HttpClient::Tls>& tls) {
  const std::string& method = *hop.method;
  HandleShape shape;
  shape.method = method;
  shape.body = hop.body->has_value() && method != "HEAD";  // a HEAD sends no body
  shape.timeout = hop.timeout.has_value();
  shape.fresh_connection = hop.fresh_connection;
  shape.tls = tls != nullptr;
  if (options.connect_timeout) {
    shape.connect_timeout_ms =
        std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(*options.connect_timeout).count(), 1);
  }
  auto [taken, set_up] = KeptTransfers::get().take(shape);
  if (!taken) return nullptr;
  TransferPtr t(taken.release());
  CURL* e = t->easy;
  if (!set_up) {
    // The options of its shape, on a handle reset or new.
    curl().easy_setopt(e, CURLOPT_PRIVATE, static_cast<void*>(t.get()));
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl().easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    if (shape.fresh_connection) curl().easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    if (shape.connect_timeout_ms) {
      curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(*shape.connect_timeout_ms));
    }
    if (method == "HEAD") {
      curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!shape.body) {
      curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
      if (method != "GET") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "POST") {
      curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    t->shape = std::move(shape);
  }

  // The transfer's own options, where the handle does not hold them already.
  if (t->url != *hop.url) {
    t->url.clear();
    if (curl().easy_setopt(e, CURLOPT_URL, hop.url->c_str()) != CURLE_OK) return nullptr;
    t->url = *hop.url;
  }
  std::shared_ptr<curl_slist> headers = header_list(hop);
  if (!headers) return nullptr;
  if (headers != t->header_list) {
    curl().easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    t->header_list = std::move(headers);
  }
  if (hop.timeout) curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(hop.timeout->count()));
  if (tls && tls != t->tls) {
    curl_blob blob{const_cast<char*>(tls->ca_bundle.data()), tls->ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl().easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    t->tls = tls;
  }
  if (t->shape->body) {
    t->request_body = **hop.body;
    curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size));
    curl().easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data);
  }
  if (const bool prune = prunes_dns_cache(); prune != t->prunes_dns) {
    curl().easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, prune ? kCurlDnsCacheTimeout : -1L);
    t->prunes_dns = prune;
  }
  t->max_body = hop.max_body;
  t->response_headers.reserve(8);
  return t;
}

std::optional<std::chrono::nanoseconds> effective_timeout(const std::optional<std::chrono::nanoseconds>& a,
                                                          const std::optional<std::chrono::nanoseconds>& b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

async::Task<HttpExchangeResult> run_exchange(std::shared_ptr<HttpClient> client,
                                             std::shared_ptr<const HttpClient::Tls> tls,
                                             HttpExchangeRequest request) {
  const HttpClientOptions& options = client->options();
  const Result<Engine*>& started = Engine::get();
  if (!started) co_return before_head("network error: " + started.error().to_string(), request);
  Engine* engine = started.value();

  std::optional<async::Clock::time_point> deadline;
  if (auto limit = effective_timeout(request.timeout, options.total_timeout)) {
    deadline = async::Clock::now() + std::chrono::duration_cast<async::Clock::duration>(*limit);
  }

  auto parsed = parse_request_url(request.url);
  if (auto* why = std::get_if<std::string>(&parsed)) co_return before_head("invalid URL: " + *why, request);
  std::shared_ptr<const ParsedUrl> current = std::get<std::shared_ptr<const ParsedUrl>>(std::move(parsed));

  std::string method = request.method;
  std::optional<SharedBody> body;
  if (request.body_bytes) {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes = std::move(request.body_bytes);
    const char* data = bytes->empty() ? "" : reinterpret_cast<const char*>(bytes->data());
    body = SharedBody{bytes, data, bytes->size()};
  } else if (request.body) {
    // The text stays in this frame, which outlives every hop's transfer: a
    // dropped task cancels its transfer before the frame's locals go.
    body = SharedBody{nullptr, request.body->data(), request.body->size()};
  }
  bool json_content_type = request.json_content_type;
  std::vector<HttpHeader> own = std::move(request.own_headers);
  std::vector<HttpHeader> caller = std::move(request.headers);

  for (std::size_t redirects = 0;; ++redirects) {
    Hop hop;
    hop.method = &method;
    hop.url = redirects == 0 ? &request.url : &current->url;
    hop.json_content_type = json_content_type;
    hop.own_headers = &own;
    hop.caller_headers = &caller;
    hop.body = &body;
    hop.max_body = request.max_body_bytes ? std::min(*request.max_body_bytes, options.max_body_bytes)
                                          : options.max_body_bytes;
    hop.fresh_connection = request.fresh_connection;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - async::Clock::now());
      if (left.count() <= 0) {
        co_return before_head(
            "operation timed out (timeout): the time limit passed before the request was sent", request);
      }
      hop.timeout = left;
    }
    TransferPtr t = make_transfer(hop, options, tls);
    if (!t) co_return before_head("network error: could not set up the transfer (out of memory)", request);

    const bool submitted = co_await TransferAwaiter(*engine, *t);
    if (!submitted) co_return before_head("network error: the HTTP engine has stopped (process exit)", request);

    if (t->result != CURLE_OK) {
      auto phase =
          t->head_complete ? HttpExchangeFailure::Phase::ReadingBody : HttpExchangeFailure::Phase::BeforeHead;
      DAXO_LOG(Debug, kLogTarget,
               "event=http_failed method=" + method + " url=" + shown_address(current->url) +
                   " curl_code=" + std::to_string(static_cast<int>(t->result)));
      co_return HttpExchangeFailure{phase, describe_failure(*t), std::move(request.url)};
    }

    HttpExchangeResponse response;
    response.status = static_cast<std::uint16_t>(t->status);
    response.headers = std::move(t->response_headers);
    response.body = std::move(t->response_body);
    DAXO_LOG(Debug, kLogTarget,
             "event=http_response method=" + method + " url=" + shown_address(current->url) +
                 " status=" + std::to_string(response.status));

    std::optional<std::string> location = response.header("location");
    if (!is_redirect(t->status) || !location) co_return response;

    // A Location that does not resolve to a URL leaves the 3xx response as
    // the answer, as it stands.
    auto next = parse_url(*location, &current->url);
    if (auto* why = std::get_if<std::string>(&next)) {
      if (why->rfind("unsupported URL scheme", 0) == 0) {
        co_return before_head("redirect error: refused redirect to a URL that is not http or https", request);
      }
      co_return response;
    }
    ParsedUrl target = std::get<ParsedUrl>(std::move(next));
    if (redirects >= options.max_redirects) {
      co_return before_head("redirect error: too many redirects (more than " +
                            std::to_string(options.max_redirects) + ")", request);
    }
    if (current->origin.scheme == "https" && target.origin.scheme == "http") {
      co_return before_head("redirect error: refused redirect from https to http (" +
                            shown_address(target.url) + ")", request);
    }

    const bool to_get = ((t->status == 301 || t->status == 302) && method == "POST") ||
                        (t->status == 303 && method != "GET" && method != "HEAD");
    if (to_get) {
      method = "GET";
      body.reset();
      json_content_type = false;
      std::erase_if(own, [](const HttpHeader& h) { return is_body_header(h.name); });
      std::erase_if(caller, [](const HttpHeader& h) { return is_body_header(h.name); });
    }
    if (!(target.origin == current->origin)) caller.clear();
    current = std::make_shared<const ParsedUrl>(std::move(target));
  }
}

}  // namespace

std::optional<std::string> HttpExchangeResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(options)));
  if (!client->options_.test_only_extra_ca_pem.empty()) {
    // The system bundle's path comes from libcurl.
    if (const Result<const CurlApi*>& api = load_curl(); !api) return make_error_with_context("HTTP client", api.error());
    auto tls = std::make_shared<Tls>();
    CURL* probe = curl().easy_init();
    char* default_bundle = nullptr;
    if (probe != nullptr && curl().easy_getinfo(probe, CURLINFO_CAINFO, &default_bundle) == CURLE_OK &&
        default_bundle != nullptr) {
      std::ifstream in(default_bundle, std::ios::binary);
      tls->ca_bundle.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (probe != nullptr) curl().easy_cleanup(probe);
    if (!tls->ca_bundle.empty() && tls->ca_bundle.back() != '\n') tls->ca_bundle += '\n';
    tls->ca_bundle += client->options_.test_only_extra_ca_pem;
    client->tls_ = std::move(tls);
  }
  return client;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

async::Task<HttpExchangeResult> HttpClient::exchange(HttpExchangeRequest request) {
  return run_exchange(shared_from_this(), tls_, std::move(request));
}

}  // namespace daxo::quorrel_app::native_services
