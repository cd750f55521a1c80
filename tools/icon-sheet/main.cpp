// icon-sheet: draws every icon of the built-in catalogue through the whole
// frame path (image pages, alpha-mask pipeline) on Vulkan or OpenGL ES, and
// writes the frame as PNG or checks it against a golden image.
//
// The sheet: the catalogue at 24 px in white on a dark panel (table order,
// nine to a row), the brand mark and two icons at several sizes and tints,
// and the coverage probe: one outline icon and one single-colour SVG icon,
// each a single pixel of coverage 128 of 255, drawn white over black. The
// outline icon reaches the alpha-mask pipeline with its coverage as is, the
// SVG icon the sRGB pages with its linear-light mask; both must give the
// same screen pixel, which the tool checks on every run.
//
//   icon-sheet [--backend vulkan|gl] --out FILE.png
//   icon-sheet [--backend vulkan|gl] --check GOLDEN.png
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "golden_support/golden_support.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

using namespace daxo;
namespace qc = daxo::quorrel_controller;
namespace icons = daxo::quorrel_widgets::icons;

namespace {

constexpr std::uint32_t kW = 480;
constexpr std::uint32_t kH = 320;
constexpr int kColumns = 9;
constexpr float kCell = 40.0f;
constexpr float kProbeLeft = 20.0f, kProbeTop = 290.0f, kProbeSize = 16.0f;

float nx(float px) { return 2.0f * px / kW - 1.0f; }
float ny(float py) { return 1.0f - 2.0f * py / kH; }

qc::PaintRect box(float l, float t, float r, float b, qc::Rgba fill) {
  return qc::plain_fill((nx(l) + nx(r)) / 2.0f, (ny(t) + ny(b)) / 2.0f, nx(r) - nx(l), ny(t) - ny(b), fill);
}

qc::PaintImage image_at(const icons::IconImage& image, float l, float t, float w, float h, qc::Rgba tint) {
  qc::PaintImage item;
  item.image = image;
  item.center = {(nx(l) + nx(l + w)) / 2.0f, (ny(t) + ny(t + h)) / 2.0f};
  item.size = {nx(l + w) - nx(l), ny(t) - ny(t + h)};
  item.tint = tint;
  return item;
}

int fail(const std::string& message) { return golden::report_failure("icon-sheet", message); }

icons::IconImage must(Result<icons::IconImage> image, const std::string& what) {
  if (!image) {
    std::fprintf(stderr, "icon-sheet: %s: %s\n", what.c_str(), image.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(image).value();
}

std::vector<qc::SceneBatch> sheet() {
  std::vector<qc::SceneBatch> out;
  qc::SceneBatch back = golden::whole_surface_batch(1, 0, 0);
  back.rect_prims = std::make_shared<const std::vector<qc::PaintRect>>(std::vector<qc::PaintRect>{
      box(0, 0, kW, kH, {0.02f, 0.025f, 0.035f, 1.0f}), box(0, 270, kW, kH, {0, 0, 0, 1})});
  out.push_back(back);

  std::vector<qc::PaintImage> items;
  const auto catalogue = icons::builtin_icon_catalogue();
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const float l = 8.0f + kCell * static_cast<float>(i % kColumns) + (kCell - 24.0f) / 2.0f;
    const float t = 8.0f + kCell * static_cast<float>(i / kColumns) + (kCell - 24.0f) / 2.0f;
    items.push_back(image_at(must(icons::icon_path_builder(*catalogue[i], 24, 24), catalogue[i]->name), l, t,
                             24, 24, {1, 1, 1, 1}));
  }
  // Sizes and tints on the right.
  float t = 12.0f;
  for (std::uint32_t size : {18u, 24u, 36u, 48u}) {
    const float s = static_cast<float>(size);
    items.push_back(
        image_at(must(icons::icon_path_builder(icons::builtin_icon("tovra"), size, size), "tovra"), 388.0f, t,
                 s, s, {0.35f, 0.65f, 1.0f, 1.0f}));
    t += s + 8.0f;
  }
  items.push_back(image_at(must(icons::icon_path_builder(icons::builtin_icon("palette"), 40, 40), "palette"),
                           388, t, 40, 40, {1.0f, 0.75f, 0.3f, 1.0f}));
  items.push_back(image_at(must(icons::icon_path_builder(icons::builtin_icon("close"), 32, 32), "close"), 436,
                           t + 4, 32, 32, {1, 1, 1, 0.5f}));

  // The coverage probe on black.
  static icons::CatalogueIcon outline("probe-outline", 2, 2,
                                      std::vector<icons::IconLayer>{{{icons::IconCommand::MoveTo, 0, 0},
                                                                     {icons::IconCommand::LineTo, 1, 0},
                                                                     {icons::IconCommand::LineTo, 1, 2},
                                                                     {icons::IconCommand::LineTo, 0, 2},
                                                                     {icons::IconCommand::Close}}});
  static icons::CatalogueIcon svg("probe-svg", 2, 2,
                                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\" "
                                  "viewBox=\"0 0 2 2\"><rect width=\"1\" height=\"2\"/></svg>",
                                  false);
  items.push_back(image_at(must(icons::icon_path_builder(outline, 1, 1), "probe"), kProbeLeft, kProbeTop,
                           kProbeSize, kProbeSize, {1, 1, 1, 1}));
  items.push_back(image_at(must(icons::icon_path_builder(svg, 1, 1), "probe"), kProbeLeft + 2 * kProbeSize,
                           kProbeTop, kProbeSize, kProbeSize, {1, 1, 1, 1}));

  qc::SceneBatch drawn = golden::whole_surface_batch(2, 1, 1);
  drawn.image_items = std::make_shared<const std::vector<qc::PaintImage>>(std::move(items));
  out.push_back(drawn);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, check;
  gpu::BackendChoice backend = gpu::BackendChoice::Vulkan;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--check" && i + 1 < argc) {
      check = argv[++i];
    } else if (a == "--backend" && i + 1 < argc) {
      backend = gpu::parse_backend_choice(std::string(argv[++i]));
      if (backend == gpu::BackendChoice::Auto) return fail("--backend is vulkan or gl");
    } else {
      return fail("unknown argument " + a);
    }
  }
  if (out.empty() == check.empty()) {
    std::fprintf(
        stderr,
        "usage: icon-sheet [--backend vulkan|gl] (--out FILE.png | --check GOLDEN.png)\n");
    return 2;
  }
  auto rig = golden::make_headless_frame_rig(backend, kW, kH);
  if (!rig) return fail(rig.error().to_string());
  if (frame::run_frame(*rig->renderer, golden::first_published_frame(sheet())).outcome !=
      frame::FrameOutcome::Presented)
    return fail("the surface was not available");
  auto read = rig->finish_and_read();
  if (!read) return fail(read.error().to_string());
  const std::vector<std::uint8_t> pixels = std::move(read).value();
  int status = 0;
  for (const auto& e : *rig->errors) status = fail("GPU error: " + e);

  // The probe: the centres of the two squares.
  const auto at = [&](float x, float y) {
    const std::size_t i = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
    return std::array<int, 3>{pixels[i], pixels[i + 1], pixels[i + 2]};
  };
  const auto outline_px = at(kProbeLeft + kProbeSize / 2, kProbeTop + kProbeSize / 2);
  const auto svg_px = at(kProbeLeft + 2.5f * kProbeSize, kProbeTop + kProbeSize / 2);
  std::fprintf(stderr, "coverage 128 over black: outline icon (%d, %d, %d), SVG mask (%d, %d, %d)\n",
               outline_px[0], outline_px[1], outline_px[2], svg_px[0], svg_px[1], svg_px[2]);
  for (int c = 0; c < 3; ++c) {
    // Half coverage of white over black is 0.5 in linear light: 188 encoded.
    if (std::abs(outline_px[c] - svg_px[c]) > 1 || std::abs(outline_px[c] - 188) > 1)
      status = fail("the two coverage probes differ or are not 188");
  }

  if (!out.empty()) {
    if (!golden::write_png_rgba(out, kW, kH, pixels)) return fail("cannot write " + out);
    return status;
  }
  if (golden::compare_with_golden("icon-sheet", check, kW, kH, pixels) != 0) status = 1;
  return status;
}
