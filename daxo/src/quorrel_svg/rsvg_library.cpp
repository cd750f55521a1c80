#include "quorrel_svg/rsvg_library.hpp"

#include "quorrel_base/runtime_library.hpp"

namespace daxo::svg {

// The answer is never destroyed: documents kept in static caches are released
// by static destructors at exit, after a function-local static made later
// would already be gone.
const Result<const RsvgApi*>& load_rsvg() {
  static const Result<const RsvgApi*>& loaded = *new Result<const RsvgApi*>([]() -> Result<const RsvgApi*> {
    Result<RuntimeLibrary> library = RuntimeLibrary::open(RuntimeLibraryName::rsvg);
    if (!library) return library.error();
    static RsvgApi api;
    // The GLib functions come from librsvg's own dependencies.
    for (Status bound : {library->bind(api.handle_new_from_data, "rsvg_handle_new_from_data"),
                         library->bind(api.handle_get_intrinsic_size_in_pixels,
                                       "rsvg_handle_get_intrinsic_size_in_pixels"),
                         library->bind(api.handle_get_intrinsic_dimensions, "rsvg_handle_get_intrinsic_dimensions"),
                         library->bind(api.handle_get_geometry_for_layer, "rsvg_handle_get_geometry_for_layer"),
                         library->bind(api.handle_render_document, "rsvg_handle_render_document"),
                         library->bind(api.object_unref, "g_object_unref"),
                         library->bind(api.error_free, "g_error_free")}) {
      if (!bound) return bound.error();
    }
    return &api;
  }());
  return loaded;
}

const RsvgApi& rsvg() { return loaded_table(load_rsvg(), "librsvg"); }

std::string take_error_message(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string message = error->message != nullptr ? error->message : std::string(fallback);
  rsvg().error_free(error);
  return message;
}

}  // namespace daxo::svg
