#include "quorrel_renderer/gpu/vk_x11_host_presenter.hpp"

#include <algorithm>
#include <cstdlib>

// Xlib's name of a display connection; declared here so that Xlib's macros
// stay out of this file.
struct _XDisplay;
extern "C" char* XDisplayString(_XDisplay* display);

namespace daxo::gpu::vulkan {

std::unique_ptr<X11HostPresenter> X11HostPresenter::open(void* display, unsigned long window) {
  if (display == nullptr || window == 0) return nullptr;
  const char* name = XDisplayString(static_cast<_XDisplay*>(display));
  xcb_connection_t* c = xcb_connect(name, nullptr);
  if (c == nullptr) return nullptr;
  auto out = std::unique_ptr<X11HostPresenter>(new X11HostPresenter(c, static_cast<xcb_window_t>(window)));
  if (xcb_connection_has_error(c) || !out->check_layout()) return nullptr;
  // Exposures tell that the server dropped part of the window's picture.
  const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
  xcb_void_cookie_t selected =
      xcb_change_window_attributes_checked(c, out->window_, XCB_CW_EVENT_MASK, &mask);
  if (xcb_generic_error_t* e = xcb_request_check(c, selected)) {
    std::free(e);
    return nullptr;
  }
  out->gc_ = xcb_generate_id(c);
  xcb_void_cookie_t made = xcb_create_gc_checked(c, out->gc_, out->window_, 0, nullptr);
  if (xcb_generic_error_t* e = xcb_request_check(c, made)) {
    std::free(e);
    out->gc_ = 0;
    return nullptr;
  }
  // Request length in 4-byte units (big requests included).
  out->max_request_bytes_ = static_cast<std::uint64_t>(xcb_get_maximum_request_length(c)) * 4;
  return out;
}

X11HostPresenter::~X11HostPresenter() {
  if (gc_ != 0) xcb_free_gc(connection_, gc_);
  xcb_disconnect(connection_);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> X11HostPresenter::window_size() {
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
  read_events();
  if (geometry == nullptr) return std::nullopt;
  const std::pair<std::uint32_t, std::uint32_t> size{geometry->width, geometry->height};
  std::free(geometry);
  return size;
}

bool X11HostPresenter::take_exposed() {
  read_events();
  return std::exchange(exposed_, false);
}

bool X11HostPresenter::put(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                           const std::uint8_t* rows) {
  if (xcb_connection_has_error(connection_)) return false;
  const std::uint64_t row_bytes = std::uint64_t{width} * 4;
  constexpr std::uint64_t kHeader = 24;  // the PutImage request's fixed part
  if (row_bytes == 0 || max_request_bytes_ <= kHeader + row_bytes) return false;
  const std::uint64_t rows_per_request =
      std::min<std::uint64_t>((max_request_bytes_ - kHeader) / row_bytes, 0xFFFF);
  for (std::uint32_t done = 0; done < height;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows_per_request, height - done));
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(n), static_cast<std::int16_t>(x),
                  static_cast<std::int16_t>(y + done), 0, depth_, static_cast<std::uint32_t>(row_bytes * n),
                  rows + row_bytes * done);
    done += n;
  }
  // Handled before the present returns: the program's other connection
  // (reading the window, mapping it) is then ordered after the picture.
  xcb_get_input_focus_reply_t* reply =
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
  const bool handled = reply != nullptr;
  std::free(reply);
  read_events();
  return handled;
}

void X11HostPresenter::read_events() {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(connection_)) {
    if ((ev->response_type & 0x7f) == XCB_EXPOSE) exposed_ = true;
    std::free(ev);
  }
}

bool X11HostPresenter::check_layout() {
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr);
  bool fits = geometry != nullptr && attributes != nullptr && geometry->depth == 24;
  const xcb_visualid_t visual = attributes ? attributes->visual : 0;
  if (geometry) depth_ = geometry->depth;
  std::free(geometry);
  std::free(attributes);
  if (!fits) return false;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool format_fits = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == 24) format_fits = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
  }
  if (!format_fits) return false;
  for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen)) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen.data); d.rem; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != visual) continue;
        // Direct colour as a swapchain's image would take it: the same
        // pixel values reach the window either way.
        const bool colour =
            v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
        return d.data->depth == 24 && colour && v.data->red_mask == 0xFF0000u &&
               v.data->green_mask == 0xFF00u && v.data->blue_mask == 0xFFu;
      }
    }
  }
  return false;
}

}  // namespace daxo::gpu::vulkan
