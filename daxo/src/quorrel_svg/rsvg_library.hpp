// librsvg, opened when the first SVG document is parsed instead of linked: a
// run that parses no SVG (the signed-out start at scale 1 shows icons drawn
// at build time) never maps it, nor GIO, GdkPixbuf, Pango and the rest it
// pulls in.
//
// `load_rsvg()` opens "librsvg-2.so.2" once, on any thread; every later call
// gives the same table or the same reason. `rsvg()` is the table for code
// that only runs once a document was parsed (it stops the program when
// librsvg was never loaded).
#pragma once

#include <librsvg/rsvg.h>

#include <string>
#include <string_view>

#include "quorrel_base/error.hpp"

namespace daxo::svg {

// librsvg's functions used by the program, and the two GLib ones its
// objects and errors need, named without their library prefix.
struct RsvgApi {
  decltype(&::rsvg_handle_new_from_data) handle_new_from_data = nullptr;
  decltype(&::rsvg_handle_get_intrinsic_size_in_pixels) handle_get_intrinsic_size_in_pixels = nullptr;
  decltype(&::rsvg_handle_get_intrinsic_dimensions) handle_get_intrinsic_dimensions = nullptr;
  decltype(&::rsvg_handle_get_geometry_for_layer) handle_get_geometry_for_layer = nullptr;
  decltype(&::rsvg_handle_render_document) handle_render_document = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
};

const Result<const RsvgApi*>& load_rsvg();
const RsvgApi& rsvg();

// The message of `error` (or `fallback` when there is none); frees it.
std::string take_error_message(GError* error, std::string_view fallback);

}  // namespace daxo::svg
