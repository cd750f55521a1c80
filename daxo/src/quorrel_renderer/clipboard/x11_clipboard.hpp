// The X11 side of the clipboard writer: one connection with an invisible
// window that owns the CLIPBOARD selection, and a service thread that answers
// TARGETS, TIMESTAMP and UTF8_STRING requests (large texts in INCR chunks).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

struct xcb_connection_t;

namespace daxo::quorrel_renderer {

// Reads the CLIPBOARD selection as UTF-8 text over its own connection to the
// named display (nullptr: $DISPLAY): ConvertSelection to UTF8_STRING, INCR
// transfers included. Everything, INCR chunks too, must arrive within
// `bound`; a missing owner, a refusal, a silent owner or a failed connection
// gives no text.
std::optional<std::string> x11_read_clipboard(const char* display_name, std::chrono::milliseconds bound);

class X11ClipboardService {
 public:
  // Connects to the named display (nullptr: $DISPLAY) and starts the service
  // thread; nullptr when no connection can be made.
  static std::unique_ptr<X11ClipboardService> open(const char* display_name);
  // Texts above this many bytes are handed out in INCR chunks of this size.
  static std::unique_ptr<X11ClipboardService> open(const char* display_name, std::size_t incr_chunk);
  ~X11ClipboardService();
  X11ClipboardService(const X11ClipboardService&) = delete;
  X11ClipboardService& operator=(const X11ClipboardService&) = delete;

  // Offers the text and takes the CLIPBOARD selection at a server timestamp;
  // waits for the service thread to confirm ownership (at most `wait`).
  bool set_text(std::string_view text, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // False once the service thread has ended (the connection failed).
  bool running() const;
  // True while this program owns the selection with a text.
  bool owns_selection() const;
  // The text offered while this program owns the selection, else null.
  std::shared_ptr<const std::string> owned_text() const;
  // Number of INCR transfers in progress.
  std::size_t transfers_in_progress() const;
  // The connection's socket, for tests that break the connection.
  int connection_fd() const;

 private:
  struct Atoms {
    std::uint32_t clipboard = 0, targets = 0, utf8 = 0, incr = 0, timestamp = 0, atom = 0, integer = 0,
                  stamp_property = 0, stop = 0;
  };
  struct Transfer {
    std::uint32_t property = 0;
    std::uint32_t target = 0;
    std::shared_ptr<const std::string> text;
    std::size_t offset = 0;
  };

  X11ClipboardService(xcb_connection_t* conn, std::uint32_t window, const Atoms& atoms, std::size_t chunk);
  void serve();
  void on_event(const void* event);
  void take_ownership(std::uint32_t time);
  void answer_request(const void* event);
  void continue_transfer(std::uint32_t requestor, std::uint32_t property);
  void send_notify(std::uint32_t requestor, std::uint32_t selection, std::uint32_t target,
                   std::uint32_t property, std::uint32_t time);
  void finish(bool owned);

  xcb_connection_t* conn_;
  std::uint32_t window_;
  Atoms atoms_;
  std::size_t chunk_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::mutex call_mutex_;  // one set_text at a time
  // Guarded by mutex_:
  std::shared_ptr<const std::string> pending_;  // text waiting for its timestamp
  std::uint64_t requests_ = 0;                  // set_text calls so far
  std::uint64_t answered_ = 0;                  // ownership answers so far
  bool last_owned_ = false;
  bool running_ = true;
  std::shared_ptr<const std::string> offered_;  // served while we own the selection
  std::uint32_t owned_since_ = 0;
  // Service thread only:
  std::map<std::pair<std::uint32_t, std::uint32_t>, Transfer> transfers_;  // by requestor, property
  std::size_t transfer_count_ = 0;  // mirrors transfers_.size() for other threads (under mutex_)

  std::thread thread_;
};

}  // namespace daxo::quorrel_renderer
