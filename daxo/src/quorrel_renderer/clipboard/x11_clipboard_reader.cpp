// The X11 clipboard reader: one short-lived connection per read, so a slow
// or silent owner never holds up the writer's service thread.
#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "quorrel_renderer/clipboard/x11_clipboard.hpp"

namespace daxo::quorrel_renderer {

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Closes the connection on whichever return path x11_read_clipboard takes. The xcb replies are
// separate heap blocks, so the order in which they and the connection go away does not matter.
struct Connection {
  xcb_connection_t* conn = nullptr;
  ~Connection() {
    if (conn) xcb_disconnect(conn);
  }
};

using Clock = std::chrono::steady_clock;

// The next event for `window` of the given kind, waiting until `deadline`.
Reply<xcb_generic_event_t> wait_event(xcb_connection_t* conn, std::uint8_t kind, Clock::time_point deadline) {
  const int fd = xcb_get_file_descriptor(conn);
  for (;;) {
    // Events of other kinds are taken from the queue and dropped, so callers must wait for kinds
    // in the order they arrive.
    while (Reply<xcb_generic_event_t> ev{xcb_poll_for_event(conn)}) {
      // The mask removes the bit that marks an event sent by a client. An owner sends its
      // SelectionNotify that way, so a plain comparison would miss it.
      if ((ev->response_type & 0x7f) == kind) return ev;
    }
    // Looked at after the queue is drained, so an event that came in before the connection failed
    // is still returned.
    if (xcb_connection_has_error(conn) != 0) return nullptr;
    // Rounded up, so 0.3 ms left polls for 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0) return nullptr;
  }
}

}  // namespace

std::optional<std::string> x11_read_clipboard(const char* display_name, std::chrono::milliseconds bound) {
  // Fixed once and shared by the waits below: with a bound of 100 ms, a first wait of 70 ms leaves
  // 30 ms for the INCR chunks together.
  const Clock::time_point deadline = Clock::now() + bound;
  int screen_number = 0;
  Connection c{xcb_connect(display_name, &screen_number)};
  if (c.conn == nullptr || xcb_connection_has_error(c.conn) != 0) return std::nullopt;
  xcb_connection_t* conn = c.conn;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || it.data == nullptr) return std::nullopt;

  const std::array<std::string_view, 4> names{"CLIPBOARD", "UTF8_STRING", "INCR", "DAXO_CLIPBOARD_READ"};
  std::array<xcb_intern_atom_cookie_t, 4> cookies{};
  // The four requests go out before the first reply is awaited, which costs one round trip instead
  // of four.
  for (std::size_t i = 0; i < names.size(); ++i) {
    cookies[i] = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
  }
  std::array<xcb_atom_t, 4> atoms{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    Reply<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(conn, cookies[i], nullptr)};
    if (!r) return std::nullopt;
    atoms[i] = r->atom;
  }
  const xcb_atom_t clipboard = atoms[0], utf8 = atoms[1], incr = atoms[2], property = atoms[3];

  Reply<xcb_get_selection_owner_reply_t> owner{
      xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, clipboard), nullptr)};
  if (!owner || owner->owner == XCB_NONE) return std::nullopt;

  const xcb_window_t window = xcb_generate_id(conn);
  // Without this mask the server would not report the new property values that announce INCR
  // chunks.
  const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
  xcb_convert_selection(conn, window, clipboard, utf8, property, XCB_CURRENT_TIME);
  xcb_flush(conn);

  Reply<xcb_generic_event_t> ev = wait_event(conn, XCB_SELECTION_NOTIFY, deadline);
  if (!ev) return std::nullopt;
  const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(ev.get());
  if (notify->property == XCB_NONE) return std::nullopt;

  // Reads and deletes the property; the deletion asks an INCR sender for the next chunk.
  auto take_property = [&]() -> Reply<xcb_get_property_reply_t> {
    // The 1 asks for deletion along with the read. The length counts 4-byte units, so it covers
    // just under 2 GiB; the server deletes the property when nothing remains unread.
    return Reply<xcb_get_property_reply_t>{xcb_get_property_reply(
        conn, xcb_get_property(conn, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff), nullptr)};
  };
  Reply<xcb_get_property_reply_t> first = take_property();
  if (!first) return std::nullopt;
  std::string text;
  // Any type but INCR means the property already holds the whole text, which must then be
  // UTF8_STRING in 8-bit units.
  if (first->type != incr) {
    if (first->type != utf8 || first->format != 8) return std::nullopt;
    text.assign(static_cast<const char*>(xcb_get_property_value(first.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(first.get())));
    return text;
  }
  xcb_flush(conn);
  for (;;) {
    Reply<xcb_generic_event_t> change = wait_event(conn, XCB_PROPERTY_NOTIFY, deadline);
    if (!change) return std::nullopt;
    const auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(change.get());
    // The deletions made by take_property raise PropertyNotify too, with another state; reading on
    // those would take a missing property for the closing empty chunk.
    if (pn->window != window || pn->atom != property || pn->state != XCB_PROPERTY_NEW_VALUE) continue;
    Reply<xcb_get_property_reply_t> chunk = take_property();
    xcb_flush(conn);
    if (!chunk) return std::nullopt;
    const int len = xcb_get_property_value_length(chunk.get());
    // Tested before the type, so the closing piece ends the transfer whatever type it carries.
    if (len <= 0) return text;  // an empty chunk ends the transfer
    if (chunk->type != utf8 || chunk->format != 8) return std::nullopt;
    text.append(static_cast<const char*>(xcb_get_property_value(chunk.get())), static_cast<std::size_t>(len));
  }
}

}  // namespace daxo::quorrel_renderer
