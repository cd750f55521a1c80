// Drawing a published frame of the calendar views' golden tests through the
// whole frame path on an offscreen rig of the given back end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "golden_support/golden_support.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"

namespace daxo::quorrel_widgets::calendar::testing_golden {

// RGBA pixels of `published` drawn at w × h; empty (with a test failure)
// when the rig or the frame failed.
inline std::vector<std::uint8_t> draw_published(gpu::BackendChoice backend,
                                                const quorrel_controller::PublishedFrame& published, std::uint32_t w,
                                                std::uint32_t h) {
  auto rig = golden::make_headless_frame_rig(backend, w, h);
  EXPECT_TRUE(rig) << (rig ? "" : rig.error().to_string());
  if (!rig) return {};
  const auto outcome = frame::run_frame(*rig->renderer, retained::published_frame_from(published, 1)).outcome;
  EXPECT_EQ(outcome, frame::FrameOutcome::Presented);
  auto read = rig->finish_and_read();
  EXPECT_TRUE(read);
  for (const auto& e : *rig->errors) ADD_FAILURE() << "GPU error: " << e;
  return read ? std::move(read).value() : std::vector<std::uint8_t>{};
}

}  // namespace daxo::quorrel_widgets::calendar::testing_golden
