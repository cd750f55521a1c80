#include "quorrel_app/runtime/render_dispatch/scene_publication.hpp"

#include "appthemes/app_themes.hpp"
#include "appthemes/theme_store.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

retained::PublishedFrame publish_frame(qc::Controller& controller, std::optional<qc::PublishedFrame>& previous,
                                       qc::Instant now, std::uint64_t scene_epoch) {
  auto [theme, dark] = daxo_app_shared::appthemes::current_theme_and_variant();
  (void)dark;
  const auto& bg = theme.window_background;
  using daxo_app_shared::appthemes::srgb_to_linear;
  qc::PublishedFrame out;
  qc::publish_scene(out, previous ? &*previous : nullptr, controller, now,
                    {srgb_to_linear(bg.r), srgb_to_linear(bg.g), srgb_to_linear(bg.b), 1.0f});
  retained::PublishedFrame frame = retained::published_frame_from(out, scene_epoch);
  previous = std::move(out);
  return frame;
}

}  // namespace daxo::quorrel_app::runtime::render_dispatch
