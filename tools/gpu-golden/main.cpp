// gpu-golden: draws one of a fixed set of scenes through the renderer's ten
// pipelines into a headless surface (Vulkan, or OpenGL ES with --backend gl)
// and writes it as PNG, or checks it against a golden image (the GL drawing
// against the Vulkan golden).
//
//   gpu-golden --scene NAME [--backend vulkan|gl] --out FILE.png
//   gpu-golden --scene NAME [--backend vulkan|gl] --check GOLDEN.png
//   gpu-golden --list
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "golden_support/golden_compare.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrel_renderer/gpu/backend.hpp"
#include "quorrel_renderer/gpu/frame_rig.hpp"

using namespace daxo;
using namespace daxo::renderer;

namespace {

constexpr std::uint32_t kW = 96;
constexpr std::uint32_t kH = 64;

void set4(float* d, float a, float b, float c, float e) {
  d[0] = a;
  d[1] = b;
  d[2] = c;
  d[3] = e;
}

float ndc_x(float px) { return 2.0f * px / kW - 1.0f; }
float ndc_y(float py) { return 1.0f - 2.0f * py / kH; }

// A rect primitive on pixel rectangle (l, t, r, b) with its quad grown by `grow`.
RectInstance rect(float l, float t, float r, float b, float grow = 1.0f) {
  RectInstance in{};
  set4(in.rect_ndc, ndc_x(l - grow), ndc_y(t - grow), ndc_x(r + grow), ndc_y(b + grow));
  set4(in.rect, l, t, r, b);
  set4(in.fill, 1, 1, 1, 1);
  set4(in.border_width_and_padding, 0, 1, 0, 0);
  set4(in.border_side_mask, 1, 1, 1, 1);
  set4(in.shadow_side_mask, 1, 1, 1, 1);
  set4(in.clip_rect, -1e6f, -1e6f, 1e6f, 1e6f);
  return in;
}

void draw_rects(gpu::RenderPass& pass, FrameRig& rig, const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                const std::vector<RectInstance>& rects) {
  auto buffer = rig.upload_records(rects);
  pass.set_pipeline(pipeline);
  rig.bind_transform(pass, 0);
  pass.set_vertex_buffer(0, buffer, 0, buffer->size());
  pass.draw(4, static_cast<std::uint32_t>(rects.size()), 0, 0);
}

ImageInstance image(float l, float t, float r, float b) {
  ImageInstance in{};
  in.position_0[0] = ndc_x(l), in.position_0[1] = ndc_y(b);
  in.position_1[0] = ndc_x(r), in.position_1[1] = ndc_y(b);
  in.position_2[0] = ndc_x(r), in.position_2[1] = ndc_y(t);
  in.position_3[0] = ndc_x(l), in.position_3[1] = ndc_y(t);
  in.uv_min[0] = 0, in.uv_min[1] = 0;
  in.uv_max[0] = 1, in.uv_max[1] = 1;
  set4(in.tint, 1, 1, 1, 1);
  set4(in.rect, l, t, r, b);
  set4(in.clip_rect, -1e6f, -1e6f, 1e6f, 1e6f);
  return in;
}

template <class T>
void draw_instances(gpu::RenderPass& pass, FrameRig& rig,
                    const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                    const std::shared_ptr<gpu::BindGroup>& page, const std::vector<T>& items) {
  auto buffer = rig.upload_records(items);
  pass.set_pipeline(pipeline);
  const std::uint32_t none = 0;
  pass.set_bind_group(0, page, {&none, 0});
  rig.bind_transform(pass, 1);
  pass.set_vertex_buffer(0, buffer, 0, buffer->size());
  pass.draw(6, static_cast<std::uint32_t>(items.size()), 0, 0);
}

// An 8x8 RGBA page: a red-to-green horizontal gradient with a blue top row
// (so a flipped upload or sampling shows).
std::vector<std::uint8_t> gradient_texels() {
  std::vector<std::uint8_t> t(8 * 8 * 4);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* p = &t[(y * 8 + x) * 4];
      p[0] = static_cast<std::uint8_t>(255 - x * 32);
      p[1] = static_cast<std::uint8_t>(x * 32);
      p[2] = y == 0 ? 255 : 0;
      p[3] = 255;
    }
  }
  return t;
}

using Scene = std::function<void(gpu::RenderPass&, FrameRig&)>;

std::map<std::string, Scene> scenes() {
  std::map<std::string, Scene> s;
  // Asymmetric: a red block top-left, a green bar along the bottom, a blue
  // square right of centre; proves x right, y down on the target.
  s["orientation"] = [](gpu::RenderPass& pass, FrameRig& rig) {
    auto red = rect(4, 4, 28, 20);
    set4(red.fill, 1, 0, 0, 1);
    auto green = rect(0, 56, 96, 64);
    set4(green.fill, 0, 1, 0, 1);
    auto blue = rect(60, 20, 76, 36);
    set4(blue.fill, 0, 0, 1, 1);
    draw_rects(pass, rig, rig.pipelines().rectangular_solid_pipeline, {red, green, blue});
  };
  // Fills: the three antialiasing modes with radii, half-pixel edges, a
  // clipped rect and a rounded clip.
  s["rects"] = [](gpu::RenderPass& pass, FrameRig& rig) {
    std::vector<RectInstance> rs;
    for (int m = 0; m < 3; ++m) {
      auto r = rect(4.0f + m * 30, 4.25f, 28.5f + m * 30, 28.75f);
      set4(r.radius, 8, 4, 0, 12);
      set4(r.fill, 0.2f, 0.4f, 0.9f, 1);
      set4(r.border_width_and_padding, 0, static_cast<float>(m), 0, 0);
      rs.push_back(r);
    }
    auto clipped = rect(4, 34, 92, 60);
    set4(clipped.fill, 0.9f, 0.5f, 0.1f, 0.8f);
    set4(clipped.clip_rect, 10, 38, 86, 56);
    set4(clipped.clip_radius, 9, 9, 9, 9);
    rs.push_back(clipped);
    draw_rects(pass, rig, rig.pipelines().rounded_decoration_pipeline, rs);
    auto solid = rect(40, 40, 56.5f, 52.5f);
    set4(solid.fill, 0.1f, 0.8f, 0.3f, 1);
    draw_rects(pass, rig, rig.pipelines().solid_rect_pipeline, {solid});
  };
  // Borders: uniform, with a thicker-than-half border, bottom side only, and
  // a translucent border over the fill.
  s["borders"] = [](gpu::RenderPass& pass, FrameRig& rig) {
    std::vector<RectInstance> rs;
    auto a = rect(4, 4, 44, 28);
    set4(a.radius, 8, 8, 8, 8);
    set4(a.fill, 1, 1, 1, 1);
    set4(a.border, 0.8f, 0.1f, 0.2f, 1);
    set4(a.border_width_and_padding, 3, 1, 0, 0);
    rs.push_back(a);
    auto b = rect(52, 4, 66, 28);
    set4(b.border, 0.1f, 0.3f, 0.8f, 1);
    set4(b.border_width_and_padding, 9, 1, 0, 0);
    rs.push_back(b);
    auto c = rect(4, 36, 44, 60);
    set4(c.fill, 0.9f, 0.9f, 0.6f, 1);
    set4(c.border, 0.1f, 0.1f, 0.1f, 1);
    set4(c.border_width_and_padding, 4, 2, 0, 0);
    set4(c.border_side_mask, 0, 0, 1, 0);
    rs.push_back(c);
    auto d = rect(52, 36, 92, 60);
    set4(d.radius, 0, 12, 0, 12);
    set4(d.fill, 0.3f, 0.7f, 0.4f, 1);
    set4(d.border, 1, 1, 1, 0.5f);
    set4(d.border_width_and_padding, 2, 1, 0, 0);
    rs.push_back(d);
    draw_rects(pass, rig, rig.pipelines().rounded_rect_pipeline, rs);
  };
  // Shadows: box (closed form), rounded (sampled), bottom edge only; then the
  // boxes themselves on top.
  s["shadows"] = [](gpu::RenderPass& pass, FrameRig& rig) {
    std::vector<RectInstance> shadows, boxes;
    const float xs[3] = {8, 40, 72};
    const float radii[3] = {0.5f, 8, 4};
    for (int i = 0; i < 3; ++i) {
      auto sh = rect(xs[i], 12, xs[i] + 18, 40, 14);
      set4(sh.radius, radii[i], radii[i], radii[i], radii[i]);
      set4(sh.shadow_color, 0, 0, 0, 0.6f);
      set4(sh.shadow_sigma_spread, 4, 1, 0, 0);
      if (i == 2) set4(sh.shadow_side_mask, 0, 0, 1, 0);
      shadows.push_back(sh);
      auto box = rect(xs[i], 12, xs[i] + 18, 40);
      set4(box.radius, radii[i], radii[i], radii[i], radii[i]);
      set4(box.fill, 0.3f, 0.5f, 0.9f, 1);
      boxes.push_back(box);
    }
    auto backdrop = rect(0, 0, kW, kH);
    set4(backdrop.fill, 0.85f, 0.85f, 0.88f, 1);
    set4(backdrop.border_width_and_padding, 0, 0, 0, 0);
    draw_rects(pass, rig, rig.pipelines().rectangular_solid_pipeline, {backdrop});
    draw_rects(pass, rig, rig.pipelines().rounded_rect_pipeline, shadows);
    draw_rects(pass, rig, rig.pipelines().rounded_rect_pipeline, boxes);
  };
  // Images: plain with rounded corners, colour-filtered to grey with a
  // rounded clip, and an alpha mask tinted purple.
  s["images"] = [](gpu::RenderPass& pass, FrameRig& rig) {
    auto texels = gradient_texels();
    auto page = rig.texture_page(gpu::TextureFormat::Rgba8Unorm, 8, 8, texels);
    auto plain = image(4, 4, 36, 36);
    set4(plain.radius, 6, 0, 6, 0);
    draw_instances(pass, rig, rig.pipelines().image_pipeline, page, std::vector<ImageInstance>{plain});
    FilteredImageInstance f{};
    auto base = image(40, 4, 72, 36);
    std::memcpy(&f, &base, 96);
    set4(f.color_matrix_0, 0.3f, 0.59f, 0.11f, 0);
    set4(f.color_matrix_1, 0.3f, 0.59f, 0.11f, 0);
    set4(f.color_matrix_2, 0.3f, 0.59f, 0.11f, 0);
    set4(f.color_matrix_3, 0, 0, 0, 1);
    set4(f.clip_rect, 44, 8, 68, 32);
    set4(f.clip_radius, 10, 10, 10, 10);
    draw_instances(pass, rig, rig.pipelines().filtered_image_pipeline, page,
                   std::vector<FilteredImageInstance>{f});
    auto mask = image(76, 4, 92, 60);
    set4(mask.tint, 0.6f, 0.2f, 0.8f, 1);
    draw_instances(pass, rig, rig.pipelines().alpha_mask_pipeline, page, std::vector<ImageInstance>{mask});
  };
  // A translucent picture (sRGB page, premultiplied in linear light) under
  // the Fade filter at half opacity over a two-tone backdrop: its transparent
  // texels stay transparent, its colour never exceeds its alpha.
  s["filtered_translucent"] = [](gpu::RenderPass& pass, FrameRig& rig) {
    RectInstance left = rect(0, 0, 48, 64, 0), right = rect(48, 0, 96, 64, 0);
    set4(left.fill, 0.1f, 0.1f, 0.1f, 1);
    set4(right.fill, 0.95f, 0.95f, 0.95f, 1);
    set4(left.border_width_and_padding, 0, 0, 0, 0);
    set4(right.border_width_and_padding, 0, 0, 0, 0);
    draw_rects(pass, rig, rig.pipelines().rectangular_solid_pipeline, {left, right});
    // Rows: alpha 255, 160, 64, 0; columns: red, green, blue, white, black.
    std::vector<std::uint8_t> texels(5 * 4 * 4);
    const std::uint8_t alphas[4] = {255, 160, 64, 0};
    const std::uint8_t colours[5][3] = {{230, 40, 40}, {40, 200, 60}, {40, 70, 230}, {255, 255, 255}, {0, 0, 0}};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        std::uint8_t* p = &texels[(y * 5 + x) * 4];
        const double a = alphas[y] / 255.0;
        for (int c = 0; c < 3; ++c) {
          // encode(decode(c) * a): premultiplied in linear light.
          const double v = colours[x][c] / 255.0;
          const double l = (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4)) * a;
          const double e = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
          p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
        }
        p[3] = alphas[y];
      }
    auto page = rig.texture_page(gpu::TextureFormat::Rgba8UnormSrgb, 5, 4, texels);
    FilteredImageInstance f{};
    auto base = image(8, 8, 88, 56);
    set4(base.tint, 0.5f, 0.5f, 0.5f, 0.5f);  // half opacity, premultiplied
    std::memcpy(&f, &base, 96);
    set4(f.color_matrix_0, 0.82f, 0.08f, 0.05f, 0);
    set4(f.color_matrix_1, 0.05f, 0.82f, 0.06f, 0);
    set4(f.color_matrix_2, 0.05f, 0.08f, 0.82f, 0);
    set4(f.color_matrix_3, 0, 0, 0, 1);
    set4(f.color_matrix_offset, 12.0f / 255, 12.0f / 255, 12.0f / 255, 0);
    set4(f.clip_rect, -1e6f, -1e6f, 1e6f, 1e6f);  // the filtered layout keeps its clip after the matrix
    draw_instances(pass, rig, rig.pipelines().filtered_image_pipeline, page, std::vector<FilteredImageInstance>{f});
  };
  // Glyphs on a synthetic 16x16 atlas: a ring drawn with one tap, and with
  // four phased taps a quarter texel apart; an RGBA page the same way.
  s["glyphs"] = [](gpu::RenderPass& pass, FrameRig& rig) {
    std::vector<std::uint8_t> alpha(16 * 16), rgba(16 * 16 * 4);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        float d = std::hypot(x + 0.5f - 8, y + 0.5f - 8);
        auto v = static_cast<std::uint8_t>(std::clamp(1.0f - std::fabs(d - 5.0f) / 2.0f, 0.0f, 1.0f) * 255);
        alpha[y * 16 + x] = v;
        rgba[(y * 16 + x) * 4 + 0] = v;
        rgba[(y * 16 + x) * 4 + 1] = static_cast<std::uint8_t>(v / 2);
        rgba[(y * 16 + x) * 4 + 2] = 0;
        rgba[(y * 16 + x) * 4 + 3] = v;
      }
    }
    auto alpha_page = rig.texture_page(gpu::TextureFormat::R8Unorm, 16, 16, alpha);
    auto rgba_page = rig.texture_page(gpu::TextureFormat::Rgba8Unorm, 16, 16, rgba);
    auto glyph = [](float l, float t, float offset) {
      GlyphInstance g{};
      g.image = image(l, t, l + 32, t + 32);
      set4(g.image.tint, 0.9f, 0.9f, 0.75f, 1);
      set4(g.phase_offsets, 0, 0, offset, offset);
      set4(g.phase_blend, 0.5f, 0.5f, 0, 0);
      return g;
    };
    draw_instances(pass, rig, rig.pipelines().glyph_alpha_mask_pipeline, alpha_page,
                   std::vector<GlyphInstance>{glyph(2, 2, 0), glyph(34, 2, 0.25f / 16)});
    auto colour = glyph(62, 30, 0.5f / 16);
    set4(colour.image.tint, 1, 1, 1, 1);
    draw_instances(pass, rig, rig.pipelines().glyph_rgba_pipeline, rgba_page,
                   std::vector<GlyphInstance>{colour});
  };
  // A mesh fan of straight colours clipped by a rounded rectangle.
  s["mesh_clip"] = [](gpu::RenderPass& pass, FrameRig& rig) {
    std::vector<MeshVertex> v;
    std::vector<std::uint16_t> idx;
    MeshVertex centre{};
    centre.position[0] = ndc_x(48), centre.position[1] = ndc_y(32);
    set4(centre.color, 1, 1, 1, 1);
    v.push_back(centre);
    for (int i = 0; i <= 12; ++i) {
      float a = static_cast<float>(i) / 12 * 6.2831853f;
      MeshVertex e{};
      e.position[0] = ndc_x(48 + 44 * std::cos(a)), e.position[1] = ndc_y(32 + 44 * std::sin(a));
      set4(e.color, 0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a), 0.5f, 0.9f);
      v.push_back(e);
      if (i > 0) idx.insert(idx.end(), {0, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 1)});
    }
    for (auto& m : v) {
      set4(m.clip_rect, 12, 6, 84, 58);
      set4(m.clip_radius, 14, 4, 14, 4);
    }
    if (idx.size() % 2 != 0) idx.push_back(0);
    auto vb = rig.upload_records(v);
    auto ib = rig.upload_records(idx, gpu::buffer_usage::INDEX);
    pass.set_pipeline(rig.pipelines().mesh_pipeline);
    rig.bind_transform(pass, 0);
    pass.set_vertex_buffer(0, vb, 0, vb->size());
    pass.set_index_buffer_u16(ib, 0, ib->size());
    pass.draw_indexed(36, 1, 0, 0, 0);
  };
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scene, out, check;
  bool list = false;
  gpu::BackendChoice backend = gpu::BackendChoice::Vulkan;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scene" && i + 1 < argc) {
      scene = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--check" && i + 1 < argc) {
      check = argv[++i];
    } else if (a == "--backend" && i + 1 < argc) {
      backend = gpu::parse_backend_choice(std::string(argv[++i]));
      if (backend == gpu::BackendChoice::Auto) {
        std::fprintf(stderr, "gpu-golden: --backend is vulkan or gl\n");
        return 2;
      }
    } else if (a == "--list") {
      list = true;
    } else {
      std::fprintf(stderr, "gpu-golden: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  auto all = scenes();
  if (list) {
    for (const auto& [name, fn] : all) std::printf("%s\n", name.c_str());
    return 0;
  }
  auto it = all.find(scene);
  if (it == all.end() || (out.empty() == check.empty())) {
    std::fprintf(stderr,
                 "usage: gpu-golden --scene NAME [--backend vulkan|gl] (--out FILE.png | --check GOLDEN.png) "
                 "| --list\n");
    return 2;
  }
  // Kept until the process ends: destroying it unloads the driver, and leak
  // reports then lose their library names.
  static auto* instance = new Result<std::shared_ptr<gpu::Instance>>(gpu::create_instance(backend));
  if (!*instance) {
    std::fprintf(stderr, "gpu-golden: %s\n", instance->error().to_string().c_str());
    return 1;
  }
  int status = 0;
  {
    auto rig = FrameRig::create(instance->value(), {gpu::TextureFormat::Rgba8UnormSrgb}, kW, kH);
    if (!rig) {
      std::fprintf(stderr, "gpu-golden: %s\n", rig.error().to_string().c_str());
      return 1;
    }
    auto img = rig.value()->render(rig.value()->full_transform(), {0.02, 0.02, 0.03, 1}, it->second);
    if (!img) {
      std::fprintf(stderr, "gpu-golden: %s\n", img.error().to_string().c_str());
      return 1;
    }
    for (const auto& e : rig.value()->errors()) {
      std::fprintf(stderr, "gpu-golden: GPU error: %s\n", e.c_str());
      status = 1;
    }
    if (!out.empty()) {
      if (!golden::write_png_rgba(out, img->width, img->height, img->pixels)) {
        std::fprintf(stderr, "gpu-golden: cannot write %s\n", out.c_str());
        return 1;
      }
    } else if (golden::compare_with_golden("gpu-golden " + scene, check, img->width, img->height, img->pixels) != 0) {
      status = 1;
    }
  }
  return status;
}
