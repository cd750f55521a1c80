// overlay-golden-scenes: opens overlays through the real runtime on a real
// controller, advances their animations to fixed instants, and writes the
// composed scenes as dumps, which frame-golden draws on Vulkan and OpenGL ES
// and compares with golden images.
//
//   overlay-golden-scenes OUT_DIR
//
// Scenes (480 x 360 physical pixels, scale 1):
//   overlay_dialog.dump   a dialog (title, message, two buttons) over a
//                         half-faded barrier
//   overlay_menu.dump     a drop-down menu flipped above its anchor, mid-reveal
//   overlay_preview.dump  a 4:3 preview fitted into the window
//   overlay_hints.dump    two hint bubbles, one pointing up and one down
//   overlay_progress.dump a progress dialog: spinner and status message
//   overlay_selection.dump  the selection bar with "More" below a two-line
//                         selection, its start knob below and end knob above
#include <cstdio>
#include <string>
#include <tuple>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_overlay/runtime/hint_bubble.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_overlay/runtime/progress.hpp"
#include "quorrel_overlay/runtime/selection_menu.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_theme/theme_store.hpp"

using namespace daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;
namespace qr = daxo::quorrel_renderer;

namespace {

constexpr ViewportMetrics kVm{480, 360, 1};
constexpr qc::Instant kT0{10, 0};
qc::Instant at_ms(std::uint64_t ms) { return qc::instant_add_nanos(kT0, ms * 1'000'000); }

// A page underneath: a header bar, a button-like box and some text.
class PageWidget final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<PageWidget>(); }
  std::string_view type_name() const override { return "golden::Page"; }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override {
    qc::PaintList l;
    l.rects.push_back(qc::plain_fill(0, 0, local.size.x, local.size.y, {0.96f, 0.97f, 0.98f, 1}));
    l.rects.push_back(qc::plain_fill(0, 1 - 0.1f, 2, 0.2f, {0.20f, 0.42f, 0.78f, 1}));
    for (int i = 0; i < 4; ++i) {
      qc::PaintText t;
      t.text = "Event row " + std::to_string(i + 1) + " \u2014 10:00";
      t.box = {-0.9f, 0.6f - 0.3f * i, 1.2f, 0.2f};
      t.font_size = 15;
      t.line_height = 18;
      t.colour = 0xff303030u;
      l.texts.push_back(std::move(t));
    }
    (void)m;
    return l;
  }
};

SurfaceStyle card_style(float radius) {
  SurfaceStyle s;
  s.fill_tag = 1;
  s.fill = {1, 1, 1, 1};
  s.border = qr::solid_box_border({0.62f, 0.68f, 0.76f, 1}, 1, radius);
  s.shadow.corner_mode = qr::ShadowCorners::FollowBox;
  s.shadow.colour = {0, 0, 0, 0.28f};
  s.shadow.blur = 14;
  s.shadow.offset = {0, 4};
  return s;
}

bool write_scene(qc::Controller& c, const std::string& path) { return qc::controller_write_scene_dump(c, path); }

void mount_page(qc::Controller& c) {
  qc::controller_insert_widget(c, std::nullopt, LayoutRect{{0, 0}, {2, 2}}, {}, std::make_unique<PageWidget>());
}

bool dialog_scene(const std::string& dir) {
  qc::Controller c(kVm);
  mount_page(c);
  OverlayHandles h = app_runtime_new();
  OverlaySpec s;
  s.placement = Placement::at_point({0, 0}, {0, 0});
  s.placement.margins = {24, 24, 24, 24};
  s.surface_kind = kSurfaceDialog;
  s.surface_style = card_style(12);
  s.barrier_colour = {0.05f, 0.08f, 0.12f, 0.6f};
  s.modal = s.dismissible = true;
  DialogOptions o;
  o.title = "Delete this event?";
  o.content = std::string("It is removed from every device that shows this calendar.");
  o.first_value = 14;
  o.second_value = 0;
  o.padding = Edges{20, 20, 18, 18};
  o.max_size = Size2{320, 0};
  o.wrap_buttons = false;
  qr::ButtonStyle plain;
  plain.fill = {0.94f, 0.95f, 0.97f};
  plain.fill_selected = {0.88f, 0.92f, 0.98f};
  plain.border = qr::solid_box_border({0.74f, 0.79f, 0.86f, 1}, 1, 8);
  plain.label_colour = daxo_app_shared::appthemes::PackedColour::from_hex(0x202428);
  qr::ButtonStyle danger = plain;
  danger.fill = {0.82f, 0.31f, 0.38f};
  danger.label_colour = daxo_app_shared::appthemes::PackedColour::from_hex(0xffffff);
  for (auto [label, style, is_default] : {std::tuple{"Cancel", plain, false}, std::tuple{"Delete", danger, true}}) {
    DialogButtonSpec b;
    b.label = std::string(label);
    b.style = style;
    b.closes_dialog = true;
    b.is_default = is_default;
    o.buttons.push_back(std::move(b));
  }
  overlay_open(h, s, std::move(o));
  overlay_runtime_frame_pass(h, c);
  qc::controller_advance_frame(c, kT0);
  qc::controller_advance_frame(c, at_ms(50));  // barrier fade 0.5
  overlay_runtime_frame_pass(h, c);
  return write_scene(c, dir + "/overlay_dialog.dump");
}

bool menu_scene(const std::string& dir) {
  qc::Controller c(kVm);
  mount_page(c);
  OverlayHandles h = app_runtime_new();
  // A button near the bottom: the 4-row menu does not fit below it.
  Anchor a;
  a.rect = {-80, 130, 140, 32};
  OverlaySpec s;
  s.placement = Placement::anchored(a, {0, 4 * 36 + 3 * 2 + 12}, kSideBelow, kAlignStart, 4, {8, 8, 8, 8});
  s.surface_kind = kSurfaceDropdown;
  s.surface_style = card_style(10);
  s.content_insets = {0, 0, 6, 6};
  s.dismiss_on_outside_tap = s.dismissible = true;
  s.z_base = 1000;
  MenuSpec menu;
  // Rows in the theme's button look, as the application's menus build them.
  const qr::ButtonStyle style = qr::button_style_from_theme(daxo_app_shared::appthemes::current_theme());
  for (const char* label : {"Day", "Week", "Month", "Agenda"}) {
    MenuActionRow row;
    row.label = label;
    row.style = style;
    menu.items.emplace_back(row);
  }
  menu.row_gap = 2;
  overlay_open_menu(h, s, menu);
  overlay_runtime_frame_pass(h, c);
  // The anchor drawn on the page as a box.
  auto anchor = std::make_unique<QuorrelSurface>(card_style(6));
  const LayoutRect af{{(-80.0f) * 2 / 480, -130.0f * 2 / 360}, {140.0f * 2 / 480, 32.0f * 2 / 360}};
  qc::controller_insert_widget(c, std::nullopt, af, {}, std::move(anchor));
  qc::controller_advance_frame(c, kT0);
  qc::controller_advance_frame(c, at_ms(40));  // reveal 1 - 0.6^3 = 0.784
  // Focus the second row as the keyboard would.
  overlay_focus_navigate(h, c, kNavNext);
  overlay_focus_navigate(h, c, kNavNext);
  overlay_runtime_frame_pass(h, c);
  return write_scene(c, dir + "/overlay_menu.dump");
}

// The previewed content: a checker of four colours.
class Picture final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<Picture>(); }
  std::string_view type_name() const override { return "golden::Picture"; }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics&) override {
    qc::PaintList l;
    const float w = local.size.x / 2, hh = local.size.y / 2;
    l.rects.push_back(qc::plain_fill(-w / 2, hh / 2, w, hh, {0.93f, 0.45f, 0.35f, 1}));
    l.rects.push_back(qc::plain_fill(w / 2, hh / 2, w, hh, {0.35f, 0.70f, 0.45f, 1}));
    l.rects.push_back(qc::plain_fill(-w / 2, -hh / 2, w, hh, {0.30f, 0.50f, 0.90f, 1}));
    l.rects.push_back(qc::plain_fill(w / 2, -hh / 2, w, hh, {0.95f, 0.80f, 0.30f, 1}));
    return l;
  }
};

bool preview_scene(const std::string& dir) {
  qc::Controller c(kVm);
  mount_page(c);
  OverlayHandles h = app_runtime_new();
  overlay_open_sized_content(h, std::make_unique<Picture>(), {50, 50}, {800, 600}, true, 4.0f / 3.0f,
                             {10, 10, 10, 10});
  overlay_runtime_frame_pass(h, c);
  qc::controller_advance_frame(c, kT0);
  qc::controller_advance_frame(c, at_ms(200));  // barrier fully faded in
  overlay_runtime_frame_pass(h, c);
  return write_scene(c, dir + "/overlay_preview.dump");
}

bool hints_scene(const std::string& dir) {
  qc::Controller c(kVm);
  mount_page(c);
  OverlayHandles h = app_runtime_new();
  // Anchors in the upper and in the lower half, drawn as boxes.
  const LayoutRect upper{{-0.5f, 0.6f}, {0.25f, 0.12f}};
  const LayoutRect lower{{0.55f, -0.7f}, {0.3f, 0.12f}};
  for (const LayoutRect& a : {upper, lower}) {
    qc::controller_insert_widget(c, std::nullopt, a, {}, std::make_unique<QuorrelSurface>(card_style(6)));
  }
  const std::pair<LayoutRect, const char*> hints[] = {
      {upper, "Tap a day to see its events."},
      {lower, "New: drag an event to move it to another day or time."},
  };
  for (const auto& [anchor, text] : hints) {
    OverlaySpec s;
    s.placement = Placement::inset({});
    s.surface_layout_flag = qc::kHitChildrenOnly;
    s.z_base = 1000;
    overlay_open_popup(h, s, [anchor = anchor, text = std::string(text)](PopupBuildContext& ctx) -> OverlayFrameHook {
      qc::controller_insert_widget(ctx.controller, ctx.content, LayoutRect{{0, 0}, ctx.content_frame.size}, {},
                                   std::make_unique<QuorrelHintBubble>(text, anchor, Edges{12, 12, 12, 12}));
      return nullptr;
    });
  }
  overlay_runtime_frame_pass(h, c);
  return write_scene(c, dir + "/overlay_hints.dump");
}

// Two lines of text with a selection from the first line into the second.
class SelectedText final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<SelectedText>(); }
  std::string_view type_name() const override { return "golden::SelectedText"; }
  bool accepts_focus() const override { return true; }
  // Selection rectangles relative to the widget's centre (window units).
  std::vector<LayoutRect> rects(const LayoutRect& local) const {
    const float line = local.size.y / 2;
    return {{{local.size.x * 0.15f, line / 2}, {local.size.x * 0.6f, line}},
            {{-local.size.x * 0.25f, -line / 2}, {local.size.x * 0.5f, line}}};
  }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics&) override {
    qc::PaintList l;
    for (const LayoutRect& r : rects(local)) {
      l.rects.push_back(qc::plain_fill(r.center.x, r.center.y, r.size.x, r.size.y, {0.55f, 0.72f, 0.98f, 0.55f}));
    }
    qc::PaintText t;
    t.text = "Planning meeting with the design team\nabout the new calendar views";
    t.box = {-local.size.x / 2, local.size.y / 2, local.size.x, local.size.y};
    t.font_size = 15;
    t.line_height = local.size.y / 2 * 360 / 2;
    t.colour = 0xff303030u;
    l.texts.push_back(std::move(t));
    return l;
  }
  std::optional<qc::TextSelectionInfo> text_selection_info(const LayoutRect& local, const ViewportMetrics&) override {
    qc::TextSelectionInfo info;
    info.selection_rects = rects(local);
    return info;
  }
};

bool selection_scene(const std::string& dir) {
  qc::Controller c(kVm);
  mount_page(c);
  // Side insets leave too little width for all four actions: "More" appears.
  c.viewport_inset_left = c.viewport_inset_right = 110;
  // The text's first line sits close to the top: its knob has no room above.
  const LayoutRect frame{{0, 1 - 2 * 4.0f / 360 - 2 * 22.0f / 360}, {2 * 400.0f / 480, 2 * 44.0f / 360}};
  const WidgetId text = qc::controller_insert_widget(c, std::nullopt, frame, {}, std::make_unique<SelectedText>());
  qc::controller_focus_widget(c, text);
  set_selection_clipboard_probe([] { return true; });
  OverlayHandles h = app_runtime_new();
  text_selection_menu_open(h, c);
  overlay_runtime_frame_pass(h, c);
  overlay_runtime_frame_pass(h, c);
  set_selection_clipboard_probe(nullptr);
  return write_scene(c, dir + "/overlay_selection.dump");
}

bool progress_scene(const std::string& dir) {
  qc::Controller c(kVm);
  mount_page(c);
  OverlayHandles h = app_runtime_new();
  auto status = std::make_shared<ProgressStatus>();
  status->set("Importing 42 events from work.ics", true);
  OverlaySpec s;
  s.placement = Placement::at_point({0, 0}, {0, 0});
  s.placement.margins = {24, 24, 24, 24};
  s.surface_kind = kSurfaceDialog;
  s.surface_style = card_style(12);
  s.barrier_colour = {0.05f, 0.08f, 0.12f, 0.5f};
  s.modal = true;
  DialogOptions o;
  o.title = "Import";
  o.has_buttons = false;
  o.padding = Edges{20, 20, 18, 18};
  o.content = progress_body_builder(status);
  overlay_open(h, s, std::move(o));
  overlay_runtime_frame_pass(h, c);
  overlay_runtime_frame_pass(h, c);
  qc::controller_advance_frame(c, kT0);
  qc::controller_advance_frame(c, at_ms(200));
  overlay_runtime_frame_pass(h, c);
  return write_scene(c, dir + "/overlay_progress.dump");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: overlay-golden-scenes OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  return dialog_scene(dir) && menu_scene(dir) && preview_scene(dir) && hints_scene(dir) && selection_scene(dir) && progress_scene(dir) ? 0 : 1;
}
