// For tests: another X client that owns CLIPBOARD and never answers a
// request, so readers must give up on their own bound.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>

namespace daxo::quorrel_renderer::testing {

struct SilentClipboardOwner {
  xcb_connection_t* conn = nullptr;
  SilentClipboardOwner() {
    conn = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t w = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, 9, "CLIPBOARD"), nullptr);
    xcb_set_selection_owner(conn, w, a->atom, XCB_CURRENT_TIME);
    // A round trip: the ownership is in effect before any later reader asks.
    std::free(xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, a->atom), nullptr));
    std::free(a);
  }
  ~SilentClipboardOwner() { xcb_disconnect(conn); }
  SilentClipboardOwner(const SilentClipboardOwner&) = delete;
  SilentClipboardOwner& operator=(const SilentClipboardOwner&) = delete;
};

}  // namespace daxo::quorrel_renderer::testing
