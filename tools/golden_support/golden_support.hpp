// Pieces the golden-image tools share: the comparison with a golden image
// and PNG files (golden_compare.hpp), and a frame renderer drawing offscreen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "golden_support/golden_compare.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_renderer/frame/frame.hpp"
#include "quorrel_renderer/gpu/backend.hpp"
#include "quorrel_renderer/gpu/headless_surface.hpp"

namespace daxo::golden {

// A frame renderer drawing into a headless sRGB surface; GPU errors are
// collected in `errors`.
struct HeadlessFrameRig {
  std::shared_ptr<gpu::HeadlessSurface> surface;
  std::unique_ptr<frame::FrameRenderer> renderer;
  std::shared_ptr<std::vector<std::string>> errors = std::make_shared<std::vector<std::string>>();

  // Waits for the GPU, reads the surface's current image back and drops the
  // renderer; the rig is spent afterwards.
  Result<std::vector<std::uint8_t>> finish_and_read();
};

// The instance of `backend` is made once and kept until the process ends
// (unloading the driver loses the names in leak reports).
Result<HeadlessFrameRig> make_headless_frame_rig(gpu::BackendChoice backend, std::uint32_t width,
                                                 std::uint32_t height);

// A batch over the whole surface (clip -1..1 both ways) with its id, draw
// order and group key, and a content signature derived from the id.
quorrel_controller::SceneBatch whole_surface_batch(std::uint64_t id, std::uint64_t draw_order,
                                                   std::uint64_t group_key);

// A first published frame of `batches`: no transforms, epoch and translate
// generation 1, cleared to black.
retained::PublishedFrame first_published_frame(std::vector<quorrel_controller::SceneBatch> batches);

}  // namespace daxo::golden
