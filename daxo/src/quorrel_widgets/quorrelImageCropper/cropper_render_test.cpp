// What the cropper shows is what it hands out: the image screen drawn through
// the whole frame path on lavapipe (Vulkan) and llvmpipe (OpenGL ES), at one
// source pixel per screen pixel, equals the output processing of the same
// state inside the crop frame.
#include <gtest/gtest.h>

#include <cmath>

#include "appthemes/app_themes.hpp"
#include "golden_support/golden_support.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_image_colour/srgb.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelImageCropper/cropper.hpp"

namespace daxo::quorrel_widgets::quorrel_image_cropper {
namespace {

namespace qc = quorrel_controller;
namespace themes = daxo_app_shared::appthemes;

constexpr std::uint32_t kW = 400, kH = 400;
constexpr std::uint32_t kPw = 160, kPh = 120;
// The crop frame: centred in the viewport (6, 6, 388, 192), 80 × 60.
constexpr Rect kFrame{160, 72, 80, 60};
constexpr std::array<std::uint8_t, 4> kBackground{30, 120, 200, 255};

// A smooth picture (so that resampling differences stay below a level), with
// gradients that give every orientation error away.
std::vector<std::uint8_t> picture(bool translucent) {
  std::vector<std::uint8_t> rgba(std::size_t{kPw} * kPh * 4);
  for (std::uint32_t y = 0; y < kPh; ++y) {
    for (std::uint32_t x = 0; x < kPw; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * kPw + x) * 4];
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      p[0] = static_cast<std::uint8_t>(40 + x);
      p[1] = static_cast<std::uint8_t>(std::lround(128 + 60 * std::sin(fx / 9) * std::cos(fy / 11)));
      p[2] = static_cast<std::uint8_t>(220 - y);
      p[3] = translucent ? static_cast<std::uint8_t>(std::lround(130 + 90 * std::sin(fx / 13 + fy / 17))) : 255;
    }
  }
  return quorrel_image_processing::encode_png_rgba(rgba, kPw, kPh).value();
}

struct Case {
  float rotation = 0;
  CropperFilter filter;
};

// Croppers in rows of up to four, one per case, each kW × kH, drawn in one frame.
constexpr std::size_t kColumns = 4;
struct Shot {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> screen;            // width × height, sRGB
  std::vector<quorrel_image::RgbaImage> outputs;  // the processed crops, straight sRGB
};

Shot draw(gpu::BackendChoice backend, bool translucent, const std::vector<Case>& cases) {
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  (void)icons::icon_catalog_register(icons::builtin_icon_catalogue());
  CropperOptions o;
  o.show_cancel = o.show_confirm = 0;
  o.show_grid = o.show_focus_point = o.show_preview_inset = 0;
  o.background = kBackground;
  CropperServices services;
  std::vector<std::function<void()>> jobs;
  services.spawn = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  services.sleep_nanos = [](std::uint64_t) {};
  Shot shot;
  shot.width = kW * static_cast<std::uint32_t>(std::min(cases.size(), kColumns));
  shot.height = kH * static_cast<std::uint32_t>((cases.size() + kColumns - 1) / kColumns);
  const float ww = static_cast<float>(shot.width), wh = static_cast<float>(shot.height);
  qc::Controller c{qc::ViewportMetrics{ww, wh, 1.0f}};
  const std::vector<std::uint8_t> bytes = picture(translucent);
  std::vector<std::pair<qc::WidgetId, CropperHandle>> croppers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto made = cropper_state_new(o, services);
    const float x0 = static_cast<float>(i % kColumns * kW), x1 = x0 + kW;
    const float y0 = static_cast<float>(i / kColumns * kH), y1 = y0 + kH;
    const qc::LayoutRect frame{{(x0 + x1) / ww - 1, 1 - (y0 + y1) / wh}, {2 * kW / ww, 2 * kH / wh}};
    const CropperHandle state = made.state;
    croppers.emplace_back(qc::controller_insert_widget(c, std::nullopt, frame, {}, std::move(made.widget)), state);
    cropper_spawn_decode_worker(state, bytes);
    jobs.back()();
  }
  qc::controller_flush_layout(c);
  qc::PublishedFrame first;
  qc::publish_scene(first, nullptr, c, qc::monotonic_now(), {0, 0, 0, 1});  // takes the previews, fits
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto s = croppers[i].second.borrow_mut();
    EXPECT_TRUE(s->image && s->layout);
    if (!s->image || !s->layout) return shot;
    cropper_set_zoom(*s, 1.0f);
    cropper_set_rotation(*s, cases[i].rotation);
    s->crop_frame = kFrame;
    s->filter = cases[i].filter;
    auto spec = cropper_output_request(*s);
    EXPECT_TRUE(spec);
    if (!spec) return shot;
    spec->format = OutputFormat::Png;
    auto out = cropper_render_output(*spec);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().to_string());
    if (!out) return shot;
    auto decoded = quorrel_image::image_decode_with_colour(out->bytes);
    EXPECT_TRUE(decoded.ok());
    if (!decoded) return shot;
    shot.outputs.push_back(std::move(*decoded));
    qc::controller_invalidate_widget(c, croppers[i].first);
  }
  qc::controller_flush_layout(c);
  qc::PublishedFrame published;
  qc::publish_scene(published, nullptr, c, qc::monotonic_now(), {0, 0, 0, 1});
  auto rig = golden::make_headless_frame_rig(backend, shot.width, shot.height);
  EXPECT_TRUE(rig.ok()) << (rig.ok() ? "" : rig.error().to_string());
  if (!rig) return shot;
  EXPECT_EQ(frame::run_frame(*rig->renderer, retained::published_frame_from(published, 1)).outcome,
            frame::FrameOutcome::Presented);
  auto read = rig->finish_and_read();
  EXPECT_TRUE(read.ok());
  for (const auto& e : *rig->errors) ADD_FAILURE() << "GPU error: " << e;
  if (read) shot.screen = std::move(*read);
  return shot;
}

float lin(std::uint8_t c) { return static_cast<float>(quorrel_image_colour::srgb_decode(c / 255.0)); }

// Case i's worst channel difference inside its frame, 6 px in from the
// frame's edges and handles.
int worst_difference(const Shot& shot, std::size_t i, bool composite) {
  if (i >= shot.outputs.size() || shot.screen.size() != std::size_t{shot.width} * shot.height * 4) return 255;
  const auto& out = shot.outputs[i];
  EXPECT_EQ(out.width, static_cast<std::uint32_t>(kFrame.w));
  EXPECT_EQ(out.height, static_cast<std::uint32_t>(kFrame.h));
  if (out.width != kFrame.w || out.height != kFrame.h) return 255;
  int worst = 0;
  for (std::uint32_t j = 6; j + 6 < out.height; ++j) {
    for (std::uint32_t x = 6; x + 6 < out.width; ++x) {
      const std::uint8_t* o = &out.rgba[(std::size_t{j} * out.width + x) * 4];
      const std::size_t sx = i % kColumns * kW + static_cast<std::size_t>(kFrame.x) + x;
      const std::size_t sy = i / kColumns * kH + static_cast<std::size_t>(kFrame.y) + j;
      const std::uint8_t* p = &shot.screen[(sy * shot.width + sx) * 4];
      for (int k = 0; k < 3; ++k) {
        int want = o[k];
        if (composite) {
          const float a = o[3] / 255.0f;
          const float v = lin(o[k]) * a + lin(kBackground[k]) * (1 - a);
          want = static_cast<int>(std::lround(quorrel_image_colour::srgb_encode(v) * 255.0));
        }
        worst = std::max(worst, std::abs(want - static_cast<int>(p[k])));
      }
    }
  }
  return worst;
}

class CropperOnScreen : public ::testing::TestWithParam<gpu::BackendChoice> {};

TEST_P(CropperOnScreen, PreviewEqualsOutputAtEachRotation) {
  const std::vector<Case> cases{{0, {}}, {30, {}}, {90, {}}};
  const Shot shot = draw(GetParam(), false, cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_LE(worst_difference(shot, i, false), 3) << cases[i].rotation << " degrees";
  }
}

TEST_P(CropperOnScreen, EveryFilterOverTheBackground) {
  std::vector<Case> cases;
  for (std::uint32_t k = 0; k <= 9; ++k) {
    Case c;
    c.filter.kind = static_cast<ImageFilter>(k);
    c.filter.custom = {0.5f, 0.3f, -0.2f, 0, 20, -0.1f, 1.2f, 0.1f, 0, -5, 0.3f, 0.3f, 0.3f, 0, 7, 0, 0, 0, 0.9f, 0};
    cases.push_back(c);
  }
  const Shot shot = draw(GetParam(), true, cases);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const CropperFilter& filter = cases[k].filter;
    // The picture's page holds 8-bit premultiplied texels; High Contrast's
    // gain of 1.3 with its offset puts that storage step into the darkest
    // tones, where the sRGB curve is steepest: there it reaches 4/255 (the
    // red channel over a dark backdrop), on both back ends alike.
    const int tolerance = filter.kind == ImageFilter::HighContrast ? 4 : 2;
    EXPECT_LE(worst_difference(shot, k, true), tolerance) << quorrel_image_processing::image_filter_label(filter.kind);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CropperOnScreen, ::testing::Values(gpu::BackendChoice::Vulkan, gpu::BackendChoice::Gl),
                         [](const auto& info) { return info.param == gpu::BackendChoice::Vulkan ? "Vulkan" : "Gl"; });

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_image_cropper
