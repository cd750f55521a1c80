// Scene publication on the UI thread: the controller's scene becomes the
// controller publication (sharing what the previous one shares) and from it
// the renderer's frame input, which shares the batch set and can cross to a
// render worker as it is.
#pragma once

#include <cstdint>
#include <optional>

#include "quorrel_controller/controller.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

namespace qc = daxo::quorrel_controller;

// Publishes the controller's scene over the theme's window background
// (converted to linear light, the renderer's clear colour) and returns the
// frame input under `scene_epoch`. `previous` is the last publication; it
// is replaced by this one.
retained::PublishedFrame publish_frame(qc::Controller& controller, std::optional<qc::PublishedFrame>& previous,
                                       qc::Instant now, std::uint64_t scene_epoch);

}  // namespace daxo::quorrel_app::runtime::render_dispatch
