// Helpers shared by the back-end tests: a frame rig on a given instance, and
// rect-program instances drawn through it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/frame_rig.hpp"

namespace daxo::renderer::test_support {

// A rig of `w` by `h` targets on `instance`; nullptr (with a test failure
// naming `expected`) when the instance or the rig cannot be made.
inline std::unique_ptr<FrameRig> make_rig_on(const std::shared_ptr<gpu::Instance>& instance, const char* expected,
                                             std::vector<gpu::TextureFormat> formats, std::uint32_t w,
                                             std::uint32_t h) {
  EXPECT_NE(instance, nullptr) << "no GPU instance (" << expected << " expected)";
  if (!instance) return nullptr;
  auto rig = FrameRig::create(instance, std::move(formats), w, h);
  EXPECT_TRUE(rig.ok()) << (rig.ok() ? "" : rig.error().to_string());
  return rig.ok() ? std::move(rig).value() : nullptr;
}

inline void set4(float* dst, float a, float b, float c, float d) {
  dst[0] = a;
  dst[1] = b;
  dst[2] = c;
  dst[3] = d;
}

// A rect instance covering pixel rectangle r on a w by h target, with a
// clip that covers everything.
inline RectInstance rect_instance(float w, float h, const float r[4], float mode) {
  RectInstance in{};
  set4(in.rect_ndc, 2 * (r[0] - 1) / w - 1, 1 - 2 * (r[1] - 1) / h, 2 * (r[2] + 1) / w - 1,
       1 - 2 * (r[3] + 1) / h);
  set4(in.rect, r[0], r[1], r[2], r[3]);
  set4(in.fill, 1, 1, 1, 1);
  set4(in.border_width_and_padding, 0, mode, 0, 0);
  set4(in.border_side_mask, 1, 1, 1, 1);
  set4(in.shadow_side_mask, 1, 1, 1, 1);
  set4(in.clip_rect, -1e6f, -1e6f, 1e6f, 1e6f);
  return in;
}

inline void draw_rects(gpu::RenderPass& pass, FrameRig& rig, const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                       const std::vector<RectInstance>& rects) {
  auto buffer = rig.upload_records(rects);
  pass.set_pipeline(pipeline);
  rig.bind_transform(pass, 0);
  pass.set_vertex_buffer(0, buffer, 0, buffer->size());
  pass.draw(4, static_cast<std::uint32_t>(rects.size()), 0, 0);
}

}  // namespace daxo::renderer::test_support
