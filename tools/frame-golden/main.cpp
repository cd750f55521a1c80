// frame-golden: draws a fixed controller-style scene through the whole frame
// path (retained scene, frame plan, glyph atlas, image pages, transform
// table) into a headless surface on Vulkan or OpenGL ES, and writes it as
// PNG or checks it against a golden image. Two more frames scroll a clipped
// group by translation only, so the golden also shows the transform path and
// the stationary background copied from its cache.
//
// With --dump it draws the batches of a saved controller scene dump instead
// (one frame; images, which dumps hold without pixels, get a grey checker).
//
//   frame-golden [--backend vulkan|gl] [--dump FILE [--size WxH]] --out FILE.png
//   frame-golden [--backend vulkan|gl] [--dump FILE [--size WxH]] --check GOLDEN.png
//   frame-golden --write-dump FILE      (the built-in scene as a dump)
//
// With --scene editing it draws a text input with a selection across a
// direction change and a caret instead (one frame). With --scene
// widgets-light or widgets-dark it draws the basic widgets' gallery from a
// real controller's published frame (one frame) and checks that heavy text
// comes out in the theme's text colour within rounding. With
// --scene pickers it draws the colour and date pickers from a real
// controller's published frame (one frame), with --scene wellbeing-light or
// wellbeing-dark the wellbeing widgets (one frame), with --scene habit-detail
// the habit detail page's month and with --scene habit-timer the habit timer
// dialog over a page (one frame each). With
// --scene labels-<code> (any of the 24 language codes, e.g. labels-fr) it
// draws the translated-labels panel of that language (one frame).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "golden_support/golden_support.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_renderer/text/text_visual.hpp"
#include "labels_scene.hpp"
#include "widgets_scene.hpp"

using namespace daxo;
namespace qc = daxo::quorrel_controller;

namespace {

constexpr std::uint32_t kW = 256;
constexpr std::uint32_t kH = 160;

float nx(float px) { return 2.0f * px / kW - 1.0f; }
float ny(float py) { return 1.0f - 2.0f * py / kH; }
// An NDC rectangle (centre, size) from pixel edges.
qc::LayoutRect rect_px(float l, float t, float r, float b) {
  return {{(nx(l) + nx(r)) / 2.0f, (ny(t) + ny(b)) / 2.0f}, {nx(r) - nx(l), ny(t) - ny(b)}};
}

qc::PaintRect box(float l, float t, float r, float b, qc::Rgba fill) {
  const qc::LayoutRect q = rect_px(l, t, r, b);
  qc::PaintRect p = qc::plain_fill(q.center.x, q.center.y, q.size.x, q.size.y, fill);
  return p;
}

qc::PaintText text(const std::string& s, float l, float t, float w, float h, std::uint32_t rgba) {
  qc::PaintText item;
  item.text = s;
  item.box = {nx(l), ny(t), 2.0f * w / kW, 2.0f * h / kH};
  item.font_size = 14.0f;
  item.line_height = 18.0f;
  item.colour = rgba;
  return item;
}

template <class T>
std::shared_ptr<const std::vector<T>> shared(std::vector<T> v) {
  return std::make_shared<const std::vector<T>>(std::move(v));
}

std::vector<qc::SceneBatch> scene() {
  std::vector<qc::SceneBatch> out;
  // The window background, then (another span, so its shadow is drawn over
  // the background) a bordered rounded panel and a shadowed card.
  qc::SceneBatch window = golden::whole_surface_batch(5, 0, 0);
  window.rect_prims = shared<qc::PaintRect>({box(0, 0, kW, kH, {0.05f, 0.05f, 0.07f, 1.0f})});
  out.push_back(window);
  qc::SceneBatch back = golden::whole_surface_batch(1, 1, 1);
  qc::PaintRect panel = box(8, 8, 120, 70, {0.15f, 0.2f, 0.35f, 1.0f});
  panel.radii = {10, 10, 10, 10};
  panel.border_width = 2;
  panel.border_colour = {0.9f, 0.8f, 0.2f, 1.0f};
  panel.border_sides = {1, 1, 1, 1};
  // The card's shadow is a primitive of its own: a quad grown by the blur's
  // tail around the caster shape (pixels from the surface centre).
  const float sigma = 4.0f, grow = 3.0f * sigma + 1.0f;
  qc::PaintRect shadow = box(16 - grow, 94 - grow, 110 + grow, 144 + grow, {0, 0, 0, 0});
  shadow.shape = {16.0f - kW / 2.0f, 94.0f - kH / 2.0f, 110.0f - kW / 2.0f, 144.0f - kH / 2.0f};
  shadow.radii = {6, 6, 6, 6};
  shadow.shadow_sigma = sigma;
  shadow.shadow_colour = {0.6f, 0.7f, 1.0f, 0.8f};
  shadow.shadow_sides = {1, 1, 1, 1};
  qc::PaintRect card = box(16, 90, 110, 140, {0.95f, 0.95f, 0.95f, 1.0f});
  card.radii = {6, 6, 6, 6};
  back.rect_prims = shared<qc::PaintRect>({panel, shadow, card});
  out.push_back(back);

  // Mixed-script text on the panel and the card.
  qc::SceneBatch words = golden::whole_surface_batch(2, 2, 1);
  qc::PaintText card_text = text("Card é", 24, 104, 80, 20, 0xFF202020u);
  qc::StyleRun underlined;
  underlined.start = 0;
  underlined.end = 4;
  underlined.underline = 1;
  underlined.underline_colour = 0xFF2020E0u;
  card_text.style_runs = {underlined};
  words.text_items = shared<qc::PaintText>({text("Hello мир", 16, 14, 100, 20, 0xFFFFFFFFu),
                                            text("שלום 你好", 16, 38, 100, 20, 0xFF40E0FFu), card_text});
  out.push_back(words);

  // A 4 x 4 checker image drawn at 32 x 32 px.
  auto image = std::make_shared<qc::DecodedImage>();
  image->id = 77;
  image->width = 4;
  image->height = 4;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool on = (x + y) % 2 == 0;
      image->rgba.insert(image->rgba.end(), {static_cast<std::uint8_t>(on ? 230 : 30), 60,
                                             static_cast<std::uint8_t>(on ? 40 : 200), 255});
    }
  qc::PaintImage picture;
  picture.image = image;
  const qc::LayoutRect where = rect_px(130, 10, 162, 42);
  picture.center = {where.center.x, where.center.y};
  picture.size = {where.size.x, where.size.y};
  qc::SceneBatch pictured = golden::whole_surface_batch(3, 3, 2);
  pictured.image_items = shared<qc::PaintImage>({picture});
  qc::PaintRect badge = box(172, 14, 244, 38, {0.8f, 0.3f, 0.1f, 1.0f});
  badge.layer = 4;
  pictured.rect_prims = shared<qc::PaintRect>({badge});
  out.push_back(pictured);

  // A clipped list of rows (viewport 140..248 x 60..150) that scrolls.
  const qc::LayoutRect viewport = rect_px(140, 60, 248, 150);
  qc::SceneBatch rows = golden::whole_surface_batch(4, 4, 3);
  rows.transform_chain = std::make_shared<const std::vector<qc::TransformKey>>(
      std::vector<qc::TransformKey>{qc::TransformKey::child_list(9, 0), qc::TransformKey::widget(9)});
  rows.fallback_clip = qc::ClipShape::rect(viewport);
  rows.content_clip = qc::ClipShape::rect(viewport);
  auto clip_chain = std::make_shared<std::vector<qc::ClipEntry>>();
  clip_chain->push_back({nullptr, {}, qc::ClipShape::rect(viewport)});
  rows.clip_chain = clip_chain;
  std::vector<qc::PaintRect> row_boxes = {box(140, 60, 248, 150, {0.2f, 0.2f, 0.25f, 1.0f})};
  std::vector<qc::PaintText> row_texts;
  for (int i = 0; i < 6; ++i) {
    const float top = 64.0f + 26.0f * static_cast<float>(i);
    row_boxes.push_back(
        box(144, top, 244, top + 22, {0.3f + 0.1f * static_cast<float>(i % 3), 0.35f, 0.5f, 1.0f}));
    row_texts.push_back(text("Row " + std::to_string(i + 1) + " é", 150, top + 2, 90, 20, 0xFFFFFFFFu));
  }
  rows.rect_prims = shared(std::move(row_boxes));
  rows.text_items = shared(std::move(row_texts));
  out.push_back(rows);
  return out;
}

// A text input with a selection that crosses from left-to-right into
// right-to-left text and a caret after the selection's end, placed from the
// text geometry that editing widgets use (caret and selection rectangles in
// the text's own pixels, origin at the top left of its box).
constexpr const char* kEditingText = "abc \u05E9\u05DC\u05D5\u05DD def";
constexpr float kFieldLeft = 20.0f, kFieldTop = 30.0f, kFieldWidth = 216.0f;
constexpr float kTextLeft = kFieldLeft + 8.0f, kTextTop = kFieldTop + 6.0f;

struct EditingGeometry {
  std::vector<quorrel_renderer::text::SelectionRect> selection;
  std::optional<quorrel_renderer::text::CaretGeometry> caret;
};

EditingGeometry editing_geometry() {
  namespace qt = quorrel_renderer::text;
  qt::TextMeasureRequest request;
  request.text = kEditingText;
  request.font_size = 14.0f;
  request.line_height = 18.0f;
  qt::TextVisualQuery query;
  // From before "b" to the middle of the Hebrew word (two letters of two
  // bytes each after "abc "): one logical range, two visual pieces.
  query.selection = {{0, 1, 1}, {0, 8, 0}};
  query.caret = qt::TextPosition{0, 8, 0};
  const qt::TextVisualLayout layout = qt::text_visual_layout(request, query);
  return {layout.selection_rects, layout.caret};
}

std::vector<qc::SceneBatch> editing_scene(const EditingGeometry& geometry) {
  std::vector<qc::SceneBatch> out;
  qc::SceneBatch window = golden::whole_surface_batch(1, 0, 0);
  window.rect_prims = shared<qc::PaintRect>({box(0, 0, kW, kH, {0.94f, 0.94f, 0.96f, 1.0f})});
  out.push_back(window);

  // Within one span fills draw before glyphs and decorated rects after both,
  // so the bordered field, the selection with the text, and the caret are
  // three spans (group keys), drawn in that order.
  qc::SceneBatch field = golden::whole_surface_batch(2, 1, 1);
  qc::PaintRect frame = box(kFieldLeft, kFieldTop, kFieldLeft + kFieldWidth, kFieldTop + 30, {1, 1, 1, 1});
  frame.radii = {4, 4, 4, 4};
  frame.border_width = 1;
  frame.border_colour = {0.3f, 0.45f, 0.9f, 1.0f};
  frame.border_sides = {1, 1, 1, 1};
  field.rect_prims = shared<qc::PaintRect>({frame});
  out.push_back(field);

  qc::SceneBatch words = golden::whole_surface_batch(3, 2, 2);
  std::vector<qc::PaintRect> selection;
  for (const auto& s : geometry.selection) {
    const float l = kTextLeft + s.x, t = kTextTop + s.top;
    selection.push_back(box(l, t, l + s.width, t + s.height, {0.6f, 0.75f, 1.0f, 1.0f}));
  }
  words.rect_prims = shared(std::move(selection));
  words.text_items =
      shared<qc::PaintText>({text(kEditingText, kTextLeft, kTextTop, kFieldWidth - 16, 18, 0xFF101010u)});
  out.push_back(words);

  if (geometry.caret) {
    qc::SceneBatch caret = golden::whole_surface_batch(4, 3, 3);
    const float l = kTextLeft + geometry.caret->x, t = kTextTop + geometry.caret->top;
    caret.rect_prims =
        shared<qc::PaintRect>({box(l, t, l + 2, t + geometry.caret->height, {0.1f, 0.1f, 0.1f, 1})});
    out.push_back(caret);
  }
  return out;
}

// Dumps keep image ids and sizes only: give each image a grey checker of its size.
void fill_dump_images(std::vector<qc::SceneBatch>& batches) {
  for (auto& b : batches) {
    if (!b.image_items) continue;
    auto items = std::make_shared<std::vector<qc::PaintImage>>(*b.image_items);
    for (auto& item : *items) {
      if (!item.image || !item.image->rgba.empty()) continue;
      auto image = std::make_shared<qc::DecodedImage>(*item.image);
      const std::uint32_t w = std::max<std::uint32_t>(image->width, 1),
                          h = std::max<std::uint32_t>(image->height, 1);
      if (std::uint64_t{w} * h > 4096u * 4096u) continue;
      image->rgba.resize(std::size_t{w} * h * 4);
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::uint8_t v = ((x / 8 + y / 8) % 2) != 0 ? 160 : 96;
          std::uint8_t* px = &image->rgba[(std::size_t{y} * w + x) * 4];
          px[0] = px[1] = px[2] = v;
          px[3] = 255;
        }
      item.image = image;
    }
    b.image_items = items;
  }
}

int fail(const std::string& message) { return golden::report_failure("frame-golden", message); }

}  // namespace

int main(int argc, char** argv) {
  std::string out, check;
  gpu::BackendChoice backend = gpu::BackendChoice::Vulkan;
  std::string dump, write_dump;
  bool editing = false;
  int gallery = -1;  // 0 light, 1 dark
  std::optional<daxo_app_shared::AppLanguage> labels;
  std::uint32_t width = kW, height = kH;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scene" && i + 1 < argc) {
      const std::string which = argv[++i];
      if (which == "widgets-light" || which == "widgets-dark") {
        gallery = which == "widgets-dark" ? 1 : 0;
        continue;
      }
      if (which == "containers-light" || which == "containers-dark") {
        gallery = which == "containers-dark" ? 3 : 2;
        continue;
      }
      if (which == "pickers") {
        gallery = 6;
        continue;
      }
      if (which == "habit-detail") {
        gallery = 9;
        continue;
      }
      if (which == "habit-timer") {
        gallery = 10;
        continue;
      }
      if (which == "wellbeing-light" || which == "wellbeing-dark") {
        gallery = which == "wellbeing-dark" ? 8 : 7;
        continue;
      }
      if (which == "cropper-light" || which == "cropper-dark") {
        gallery = which == "cropper-dark" ? 5 : 4;
        continue;
      }
      if (which.rfind("labels-", 0) == 0) {
        labels = daxo_app_shared::app_language_from_code(which.substr(7));
        if (!labels) return fail("--scene labels-<code> takes a language code such as de, fr or en");
        continue;
      }
      if (which != "editing" && which != "default")
        return fail(
            "--scene is default, editing, widgets-light, widgets-dark, containers-light, containers-dark, "
            "cropper-light, cropper-dark, pickers, wellbeing-light, wellbeing-dark, habit-detail, "
            "habit-timer, labels-<code>");
      editing = which == "editing";
    } else if (a == "--dump" && i + 1 < argc) {
      dump = argv[++i];
    } else if (a == "--write-dump" && i + 1 < argc) {
      write_dump = argv[++i];
    } else if (a == "--size" && i + 1 < argc) {
      unsigned w = 0, h = 0;
      if (std::sscanf(argv[++i], "%ux%u", &w, &h) != 2 || w == 0 || h == 0 || w > 8192 || h > 8192)
        return fail("--size is WxH, each 1..8192");
      width = w;
      height = h;
    } else if (a == "--out" && i + 1 < argc) {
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
  if (!write_dump.empty()) {
    std::ofstream file(write_dump, std::ios::binary);
    file << qc::scene_dump(scene());
    return file.good() ? 0 : fail("cannot write " + write_dump);
  }
  std::vector<qc::SceneBatch> loaded;
  if (editing && !dump.empty()) return fail("--scene editing draws no dump");
  std::optional<retained::PublishedFrame> gallery_frame;
  if (labels && (editing || gallery >= 0 || !dump.empty()))
    return fail("--scene labels-* draws neither a dump nor another scene");
  if (labels) {
    loaded = frame_golden::labels_panel(*labels);
    width = frame_golden::kLabelsW;
    height = frame_golden::kLabelsH;
  } else if (gallery >= 0) {
    if (editing || !dump.empty()) return fail("--scene widgets-* draws neither a dump nor the editing scene");
    if (gallery == 10) {
      gallery_frame = retained::published_frame_from(frame_golden::habit_timer_dialog_scene(), 1);
      width = frame_golden::kHabitTimerW;
      height = frame_golden::kHabitTimerH;
    } else if (gallery == 9) {
      gallery_frame = retained::published_frame_from(frame_golden::habit_detail_month_scene(), 1);
      width = frame_golden::kHabitDetailW;
      height = frame_golden::kHabitDetailH;
    } else if (gallery >= 7) {
      gallery_frame = retained::published_frame_from(frame_golden::wellbeing_gallery(gallery == 8), 1);
      width = frame_golden::kWellbeingW;
      height = frame_golden::kWellbeingH;
    } else if (gallery == 6) {
      gallery_frame = retained::published_frame_from(frame_golden::pickers_gallery(), 1);
      width = frame_golden::kPickersW;
      height = frame_golden::kPickersH;
    } else if (gallery >= 4) {
      gallery_frame = retained::published_frame_from(frame_golden::cropper_gallery(gallery == 5), 1);
      width = frame_golden::kCropperW;
      height = frame_golden::kCropperH;
    } else if (gallery >= 2) {
      gallery_frame = retained::published_frame_from(frame_golden::container_gallery(gallery == 3), 1);
      width = frame_golden::kContainersW;
      height = frame_golden::kContainersH;
    } else {
      gallery_frame = retained::published_frame_from(frame_golden::widget_gallery(gallery == 1), 1);
      width = frame_golden::kGalleryW;
      height = frame_golden::kGalleryH;
    }
  } else if (editing) {
    const EditingGeometry geometry = editing_geometry();
    // Crossing into right-to-left text splits the selection on screen.
    if (geometry.selection.size() < 2 || !geometry.caret)
      return fail("the editing geometry has " + std::to_string(geometry.selection.size()) +
                  " selection rectangles and " + (geometry.caret ? "a" : "no") + " caret");
    for (const auto& s : geometry.selection)
      std::fprintf(stderr, "selection x=%.2f w=%.2f top=%.2f h=%.2f\n", s.x, s.width, s.top, s.height);
    std::fprintf(stderr, "caret x=%.2f top=%.2f h=%.2f\n", geometry.caret->x, geometry.caret->top,
                 geometry.caret->height);
    loaded = editing_scene(geometry);
    width = kW;
    height = kH;
  } else if (!dump.empty()) {
    std::ifstream file(dump, std::ios::binary);
    if (!file) return fail("cannot read " + dump);
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = qc::scene_load(text.str());
    if (!parsed) return fail(dump + ": " + parsed.error().to_string());
    loaded = std::move(parsed).value();
    fill_dump_images(loaded);
  } else {
    width = kW;
    height = kH;
  }
  if (out.empty() == check.empty()) {
    std::fprintf(stderr,
                 "usage: frame-golden [--backend vulkan|gl] [--dump FILE [--size WxH]] (--out FILE.png | "
                 "--check GOLDEN.png) | --write-dump FILE\n");
    return 2;
  }
  auto rig = golden::make_headless_frame_rig(backend, width, height);
  if (!rig) return fail(rig.error().to_string());
  {
    frame::FrameRenderer& r = *rig->renderer;
    const bool fixed_scene = dump.empty() && !editing && !gallery_frame && !labels;
    retained::PublishedFrame first = golden::first_published_frame(fixed_scene ? scene() : loaded);
    if (gallery_frame) first = *gallery_frame;
    if (frame::run_frame(r, first).outcome != frame::FrameOutcome::Presented)
      return fail("the surface was not available");
    // Scroll the rows up by 10 px twice: translation-only frames. The first
    // renders the stationary commands into the background cache, the second
    // draws them by copying the cache.
    retained::PublishedFrame scrolled = first;
    frame::BackgroundMode expected = frame::BackgroundMode::Render;
    for (int step = 1; step <= (fixed_scene ? 2 : 0); ++step) {
      auto offsets = std::make_shared<retained::TransformOffsets>();
      const float dy = 10.0f * static_cast<float>(step);
      (*offsets)[qc::TransformKey::child_list(9, 0)] =
          qc::SceneTranslation{{0.0f, 2.0f * dy / kH}, {0.0f, -dy}};
      scrolled.transform_offsets = offsets;
      scrolled.translate_generation = 1 + static_cast<std::uint64_t>(step);
      const frame::FrameReport report = frame::run_frame(r, scrolled);
      if (report.outcome != frame::FrameOutcome::Presented) return fail("the surface was not available");
      if (report.plan_built) return fail("a scrolled frame rebuilt its plan");
      if (report.background.mode != expected)
        return fail("scroll frame " + std::to_string(step) + " used background mode " +
                    std::to_string(static_cast<int>(report.background.mode)));
      expected = frame::BackgroundMode::Reuse;
    }
  }
  auto read = rig->finish_and_read();
  if (!read) return fail(read.error().to_string());
  const std::vector<std::uint8_t> pixels = std::move(read).value();
  int status = 0;
  for (const auto& e : *rig->errors) status = fail("GPU error: " + e);
  if (gallery == 0 || gallery == 1) {
    // The pixel farthest from the probe's background is the text colour.
    const auto want_text = gallery == 1 ? std::array<int, 3>{0xE4, 0xEB, 0xF4} : std::array<int, 3>{0x22, 0x2A, 0x36};
    const int background = gallery == 1 ? 0 : 255;
    const auto& pr = frame_golden::kTextProbe;
    int best = -1;
    std::array<int, 3> found{};
    for (std::uint32_t y = pr[1]; y < pr[3]; ++y)
      for (std::uint32_t x = pr[0]; x < pr[2]; ++x) {
        const std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
        const int distance = std::abs(p[0] - background) + std::abs(p[1] - background) + std::abs(p[2] - background);
        if (distance > best) {
          best = distance;
          found = {p[0], p[1], p[2]};
        }
      }
    std::fprintf(stderr, "text probe: %02X%02X%02X (theme %02X%02X%02X)\n", found[0], found[1], found[2],
                 want_text[0], want_text[1], want_text[2]);
    for (int i = 0; i < 3; ++i)
      if (std::abs(found[i] - want_text[i]) > golden::kNoise) status = fail("text colour differs from the theme's");
  }
  if (!out.empty()) {
    if (!golden::write_png_rgba(out, width, height, pixels)) return fail("cannot write " + out);
    return status;
  }
  if (golden::compare_with_golden("frame-golden", check, width, height, pixels) != 0) status = 1;
  return status;
}
