#include "quorrel_renderer/clipboard/x11_clipboard.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "quorrel_base/thread_name.hpp"

namespace daxo::quorrel_renderer {

namespace {

// Largest piece of text put into one property; larger texts go out in INCR
// chunks of this size. Kept well below the server's request limit.
constexpr std::size_t kDefaultChunk = 256 * 1024;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

std::optional<std::uint32_t> intern(xcb_connection_t* conn, xcb_intern_atom_cookie_t cookie) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookie, nullptr));
  if (!reply) return std::nullopt;
  return reply->atom;
}

}  // namespace

std::unique_ptr<X11ClipboardService> X11ClipboardService::open(const char* display_name) {
  return open(display_name, kDefaultChunk);
}

std::unique_ptr<X11ClipboardService> X11ClipboardService::open(const char* display_name,
                                                               std::size_t incr_chunk) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display_name, &screen_number);
  if (conn == nullptr) return nullptr;
  if (xcb_connection_has_error(conn) != 0) {
    xcb_disconnect(conn);
    return nullptr;
  }
  auto fail = [conn]() -> std::unique_ptr<X11ClipboardService> {
    xcb_disconnect(conn);
    return nullptr;
  };
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || it.data == nullptr) return fail();
  const xcb_window_t root = it.data->root;

  // An invisible window that owns the selection and receives the property
  // events that carry server timestamps.
  const xcb_window_t window = xcb_generate_id(conn);
  const std::uint32_t mask_values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_void_cookie_t created = xcb_create_window_checked(conn, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1,
                                                        0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                                        XCB_CW_EVENT_MASK, mask_values);
  if (XcbReply<xcb_generic_error_t> error(xcb_request_check(conn, created)); error) return fail();

  const std::array<std::string_view, 9> names{
      "CLIPBOARD",          "TARGETS", "UTF8_STRING", "INCR",
      "TIMESTAMP",          "ATOM",    "INTEGER",     "DAXO_CLIPBOARD_STAMP",
      "DAXO_CLIPBOARD_STOP"};
  std::array<xcb_intern_atom_cookie_t, 9> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    cookies[i] = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
  }
  std::array<std::uint32_t, 9> values{};
  bool all = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto atom = intern(conn, cookies[i]);
    if (!atom) all = false;
    values[i] = atom.value_or(0);
  }
  if (!all) return fail();
  Atoms atoms;
  atoms.clipboard = values[0];
  atoms.targets = values[1];
  atoms.utf8 = values[2];
  atoms.incr = values[3];
  atoms.timestamp = values[4];
  atoms.atom = values[5];
  atoms.integer = values[6];
  atoms.stamp_property = values[7];
  atoms.stop = values[8];

  // One request may carry at most the server's limit (in 4-byte units).
  const std::size_t max_request = std::size_t{xcb_get_maximum_request_length(conn)} * 4;
  const std::size_t limit = max_request > 1024 ? max_request - 512 : 512;
  const std::size_t chunk = std::clamp<std::size_t>(incr_chunk, 1, limit);
  return std::unique_ptr<X11ClipboardService>(new X11ClipboardService(conn, window, atoms, chunk));
}

X11ClipboardService::X11ClipboardService(xcb_connection_t* conn, std::uint32_t window, const Atoms& atoms,
                                         std::size_t chunk)
    : conn_(conn), window_(window), atoms_(atoms), chunk_(chunk) {
  thread_ = std::thread([this] { serve(); });
}

X11ClipboardService::~X11ClipboardService() {
  // Wake the service thread with a message to our own window; when the
  // connection already failed the thread has ended by itself.
  xcb_client_message_event_t stop{};
  stop.response_type = XCB_CLIENT_MESSAGE;
  stop.format = 32;
  stop.window = window_;
  stop.type = atoms_.stop;
  static_assert(sizeof stop == 32);
  xcb_send_event(conn_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
  xcb_flush(conn_);
  thread_.join();
  xcb_disconnect(conn_);
}

bool X11ClipboardService::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool X11ClipboardService::owns_selection() const {
  std::lock_guard lock(mutex_);
  return offered_ != nullptr;
}

std::shared_ptr<const std::string> X11ClipboardService::owned_text() const {
  std::lock_guard lock(mutex_);
  return offered_;
}

std::size_t X11ClipboardService::transfers_in_progress() const {
  std::lock_guard lock(mutex_);
  return transfer_count_;
}

int X11ClipboardService::connection_fd() const { return xcb_get_file_descriptor(conn_); }

bool X11ClipboardService::set_text(std::string_view text, std::chrono::milliseconds wait) {
  std::lock_guard call(call_mutex_);
  auto buffer = std::make_shared<const std::string>(text);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    pending_ = std::move(buffer);
    id = ++requests_;
  }
  // A zero-length append to our own property makes the server send a
  // PropertyNotify carrying the current server time; the service thread takes
  // the selection at that time.
  xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window_, atoms_.stamp_property, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  xcb_flush(conn_);

  std::unique_lock lock(mutex_);
  const bool answered = changed_.wait_for(lock, wait, [&] { return answered_ >= id || !running_; });
  if (answered && answered_ >= id) return last_owned_;
  // No answer: the text is not offered.
  if (requests_ == id) pending_.reset();
  return false;
}

void X11ClipboardService::serve() {
  set_current_thread_name("daxo-clipboard");
  for (;;) {
    XcbReply<xcb_generic_event_t> event(xcb_wait_for_event(conn_));
    if (!event) break;  // the connection failed
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
      if (message->window == window_ && message->type == atoms_.stop) {
        std::lock_guard lock(mutex_);
        running_ = false;
        offered_.reset();
        changed_.notify_all();
        return;
      }
      continue;
    }
    on_event(event.get());
  }
  std::lock_guard lock(mutex_);
  running_ = false;
  offered_.reset();
  pending_.reset();
  changed_.notify_all();
}

void X11ClipboardService::on_event(const void* raw) {
  const auto* event = static_cast<const xcb_generic_event_t*>(raw);
  switch (event->response_type & 0x7F) {
    case XCB_PROPERTY_NOTIFY: {
      const auto* e = static_cast<const xcb_property_notify_event_t*>(raw);
      if (e->window == window_ && e->atom == atoms_.stamp_property && e->state == XCB_PROPERTY_NEW_VALUE) {
        take_ownership(e->time);
      } else if (e->state == XCB_PROPERTY_DELETE && e->window != window_) {
        continue_transfer(e->window, e->atom);
      }
      break;
    }
    case XCB_SELECTION_REQUEST:
      answer_request(raw);
      break;
    case XCB_SELECTION_CLEAR: {
      const auto* e = static_cast<const xcb_selection_clear_event_t*>(raw);
      if (e->selection == atoms_.clipboard && e->owner == window_) {
        // Another application took the clipboard: stop offering our text.
        std::lock_guard lock(mutex_);
        offered_.reset();
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      // A requestor went away in the middle of a transfer.
      const auto* e = static_cast<const xcb_destroy_notify_event_t*>(raw);
      std::erase_if(transfers_, [&](const auto& entry) { return entry.first.first == e->window; });
      std::lock_guard lock(mutex_);
      transfer_count_ = transfers_.size();
      break;
    }
    default:  // errors of requests on vanished requestor windows and other events
      break;
  }
}

void X11ClipboardService::take_ownership(std::uint32_t time) {
  std::shared_ptr<const std::string> text;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return;  // a late timestamp for a request that gave up
    text = std::move(pending_);
    id = requests_;
  }
  xcb_set_selection_owner(conn_, window_, atoms_.clipboard, time);
  // The server answers requests in order: the owner it reports now tells
  // whether the ownership request took effect.
  XcbReply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atoms_.clipboard), nullptr));
  const bool owned = reply && reply->owner == window_;
  std::lock_guard lock(mutex_);
  if (owned) {
    offered_ = std::move(text);
    owned_since_ = time;
  } else {
    offered_.reset();
  }
  last_owned_ = owned;
  answered_ = id;
  changed_.notify_all();
}

void X11ClipboardService::send_notify(std::uint32_t requestor, std::uint32_t selection, std::uint32_t target,
                                      std::uint32_t property, std::uint32_t time) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = time;
  notify.requestor = requestor;
  notify.selection = selection;
  notify.target = target;
  notify.property = property;
  // The server takes 32 bytes of event; the record is shorter.
  std::array<char, 32> bytes{};
  static_assert(sizeof notify <= bytes.size());
  std::memcpy(bytes.data(), &notify, sizeof notify);
  xcb_send_event(conn_, 0, requestor, XCB_EVENT_MASK_NO_EVENT, bytes.data());
}

void X11ClipboardService::answer_request(const void* raw) {
  const auto* r = static_cast<const xcb_selection_request_event_t*>(raw);
  // Old clients name no property: the answer then goes into the target's name.
  const std::uint32_t property = r->property == XCB_NONE ? r->target : r->property;
  std::shared_ptr<const std::string> text;
  std::uint32_t since = 0;
  {
    std::lock_guard lock(mutex_);
    text = offered_;
    since = owned_since_;
  }
  const bool valid = r->selection == atoms_.clipboard && r->owner == window_ && text &&
                     (r->time == XCB_CURRENT_TIME || r->time >= since);
  std::uint32_t answer = XCB_NONE;
  if (valid && r->target == atoms_.targets) {
    const std::array<std::uint32_t, 3> targets{atoms_.targets, atoms_.timestamp, atoms_.utf8};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, r->requestor, property, atoms_.atom, 32,
                        static_cast<std::uint32_t>(targets.size()), targets.data());
    answer = property;
  } else if (valid && r->target == atoms_.timestamp) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, r->requestor, property, atoms_.integer, 32, 1, &since);
    answer = property;
  } else if (valid && r->target == atoms_.utf8) {
    if (text->size() <= chunk_) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, r->requestor, property, atoms_.utf8, 8,
                          static_cast<std::uint32_t>(text->size()), text->data());
    } else {
      // INCR: announce the size, then hand out one chunk each time the
      // requestor deletes the property. Watch the requestor's properties and
      // its destruction first, so no deletion is missed.
      const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
      xcb_change_window_attributes(conn_, r->requestor, XCB_CW_EVENT_MASK, events);
      // The announced size is a lower bound of the length.
      const std::uint32_t size = static_cast<std::uint32_t>(
          std::min<std::size_t>(text->size(), std::numeric_limits<std::uint32_t>::max()));
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, r->requestor, property, atoms_.incr, 32, 1, &size);
      transfers_[{r->requestor, property}] = Transfer{property, atoms_.utf8, text, 0};
      std::lock_guard lock(mutex_);
      transfer_count_ = transfers_.size();
    }
    answer = property;
  }
  send_notify(r->requestor, r->selection, r->target, answer, r->time);
  xcb_flush(conn_);
}

void X11ClipboardService::continue_transfer(std::uint32_t requestor, std::uint32_t property) {
  const auto it = transfers_.find({requestor, property});
  if (it == transfers_.end()) return;
  Transfer& t = it->second;
  const std::size_t n = std::min(chunk_, t.text->size() - t.offset);
  // The last, empty piece tells the requestor that the text is complete.
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, t.target, 8,
                      static_cast<std::uint32_t>(n), t.text->data() + t.offset);
  t.offset += n;
  if (n == 0) {
    transfers_.erase(it);
    const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                  [&](const auto& entry) { return entry.first.first == requestor; });
    if (!more) {
      const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
      xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, none);
    }
    std::lock_guard lock(mutex_);
    transfer_count_ = transfers_.size();
  }
  xcb_flush(conn_);
}

}  // namespace daxo::quorrel_renderer
