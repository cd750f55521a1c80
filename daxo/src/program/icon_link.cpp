/*
 * Fills two sets of callbacks and hands them to the runtime: one registers the built-in table and
 * queues icons from it by name, the other lets a worker take queued icons and rasterise them. The
 * lambdas capture nothing, so what links the two sets is the icons module's own queue.
 */
#include "program/icon_link.hpp"

#include <optional>
#include <string_view>

#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_app::runtime {

namespace icons = daxo::quorrel_widgets::icons;

void connect_builtin_icons() {
  IconCatalogHooks hooks;
  hooks.register_builtin_catalogue = [] { return icons::icon_catalog_register(icons::builtin_icon_catalogue()); };
  // Start-up queues by the built-in table's exact names; the catalogue's
  // lookup is not used because it answers only after registration.
  hooks.queue_prewarm = [](std::string_view name, float, float) {
    // A linear search by exact name; an unknown name queues nothing and returns false.
    for (const icons::CatalogueIcon* icon : icons::builtin_icon_catalogue()) {
      if (icon->name == name) {
        icons::icon_prewarm_enqueue(*icon);
        return true;
      }
    }
    return false;
  };
  set_icon_catalog_hooks(hooks);

  IconPrewarmSource source;
  source.take_next = []() -> std::optional<IconPrewarmItem> {
    auto request = icons::icon_prewarm_take();
    if (!request) return std::nullopt;
    return IconPrewarmItem{request->icon, request->width, request->height};
  };
  source.rasterize = [](const IconPrewarmItem& item, std::uint32_t width, std::uint32_t height) -> Status {
    // The cast relies on item.icon having been filled by take_next above. The image is dropped
    // here and just an error is passed on.
    auto image = icons::icon_path_builder(*static_cast<const icons::CatalogueIcon*>(item.icon), width, height);
    if (!image.ok()) return image.error();
    return ok_status();
  };
  set_icon_prewarm_source(source);
}

}  // namespace daxo::quorrel_app::runtime
