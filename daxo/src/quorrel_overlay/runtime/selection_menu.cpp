#include "quorrel_overlay/runtime/selection_menu.hpp"

#include <atomic>
#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_overlay/runtime/placement.hpp"
#include "quorrel_renderer/clipboard/clipboard.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_overlay::runtime {

namespace {

// The action's label in the interface language (empty for an unknown code).
std::string label_of(std::uint8_t code) {
  std::uint32_t id = 0;
  switch (code) {
    case kActionCopy: id = 1; break;
    case kActionCut: id = 2; break;
    case kActionPaste: id = 3; break;
    case kActionSelectAll: id = 4; break;
    case kActionMore: id = 5; break;
    default: return {};
  }
  return std::string(daxo_app_shared::ui_text(13, id));
}

float quarter(float v) {
  if (std::isfinite(v) && v < 1'000'000.0f) return std::round(v * 4.0f) / 4.0f;
  return v;
}

// Measured width of one label in logical pixels, or none when it cannot be measured.
std::optional<float> measure_label(const std::string& label, float scale) {
  const float s = std::max(scale, 0.1f);
  quorrel_renderer::text::TextMeasureRequest req;
  req.text = label;
  req.font_size = quarter(std::max(15.0f * scale, 1.0f));
  req.line_height = std::max(quarter(std::max(20.0f * scale, 1.0f)), req.font_size);
  req.width_limit = 4096.0f;
  const float w = quorrel_renderer::text::measure_text_cached(req);
  if (!std::isfinite(w)) return std::nullopt;
  return w / s;
}

std::atomic<ClipboardProbe> g_clipboard_probe{nullptr};

bool clipboard_has_paste_text() {
  const ClipboardProbe probe = g_clipboard_probe.load();
  return probe ? probe() : quorrel_renderer::clipboard_has_text();
}

Rgba rgba(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

void set_selection_clipboard_probe(ClipboardProbe probe) { g_clipboard_probe.store(probe); }

std::vector<SelectionMenuItem> selection_menu_labels(const std::vector<std::uint8_t>& codes) {
  std::vector<SelectionMenuItem> out;
  for (std::uint8_t c : codes) {
    if (c > kActionSelectAll) continue;
    out.push_back({label_of(c), true, c});
  }
  return out;
}

std::vector<float> selection_menu_item_widths(const std::vector<SelectionMenuItem>& items, float scale) {
  std::vector<float> out;
  for (const SelectionMenuItem& it : items) {
    const float w = measure_label(it.label, scale).value_or(0.0f);
    out.push_back(std::max(w + 28.0f, 48.0f));
  }
  return out;
}

SelectionBarLayout selection_bar_fit(const std::vector<SelectionMenuItem>& offered, const std::vector<float>& widths,
                                     float more_width, float available) {
  SelectionBarLayout out;
  float total = 0.0f;
  for (float w : widths) total += w;
  if (total <= available || offered.size() != widths.size()) {
    out.items = offered;
    out.widths = widths;
    return out;
  }
  const float more = std::min(more_width, available);
  std::vector<bool> kept(offered.size(), false);
  float used = more;
  int count = 0;
  for (std::uint8_t code : {kActionCopy, kActionPaste, kActionCut, kActionSelectAll}) {
    if (count == 2) break;
    for (std::size_t i = 0; i < offered.size(); ++i) {
      if (offered[i].code != code || kept[i]) continue;
      if (used + widths[i] <= available) {
        kept[i] = true;
        used += widths[i];
        ++count;
      }
      break;
    }
  }
  for (std::uint8_t code : {kActionCopy, kActionPaste, kActionCut, kActionSelectAll}) {
    for (std::size_t i = 0; i < offered.size(); ++i) {
      if (kept[i] && offered[i].code == code) {
        out.items.push_back(offered[i]);
        out.widths.push_back(widths[i]);
      }
    }
  }
  out.items.push_back({label_of(kActionMore), true, kActionMore});
  out.widths.push_back(more);
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (!kept[i]) out.overflow.push_back(offered[i].code);
  }
  return out;
}

// ---------------------------------------------------------------- placement

SelectionMenuPlacement place_selection_menu(const SelectionGeometry& g, const LayoutRect& anchor,
                                            const std::vector<float>& label_widths, const SelectionViewport& v) {
  const ViewportMetrics& m = v.metrics;
  const float s = m.scale > 0.0f ? m.scale : 1.0f;
  const float hw = m.width_px / (2 * s), hh = m.height_px / (2 * s);
  const float min_x = -hw + v.insets.left + 8, max_x = hw - v.insets.right - 8;
  const float min_y = -hh + v.insets.top + 8;
  const float max_y = std::max(hh - v.insets.bottom - v.bottom_inset - 8, min_y);
  float sum = 0.0f;
  for (float w : label_widths) sum += w;
  SelectionMenuPlacement p;
  p.menu_size = {std::min(sum, std::max(max_x - min_x, 1.0f)), std::min(48.0f, std::max(max_y - min_y, 1.0f))};
  const float w = p.menu_size.w, h = p.menu_size.h;
  const float ax = anchor.center.x * m.width_px / (2 * s), ay = -anchor.center.y * m.height_px / (2 * s);
  const float a_half = anchor.size.y * m.height_px / (2 * s) / 2;
  bool above = true;
  float y = ay - a_half - h / 2 - 10;
  if (y - h / 2 < min_y) {
    const float y_below = ay + a_half + h / 2 + 10;
    if (y_below + h / 2 <= max_y || max_y - ay > ay - min_y) {
      above = false;
      y = y_below;
    }
  }
  // A free area smaller than the menu: the range is reversed and the clamp
  // settles at its midpoint.
  auto clamp_or_mid = [](float value, float lo, float hi) { return hi < lo ? (lo + hi) / 2 : std::clamp(value, lo, hi); };
  p.menu_centre = {clamp_or_mid(ax, min_x + w / 2, max_x - w / 2), clamp_or_mid(y, min_y + h / 2, max_y - h / 2)};

  if (g.start_caret) {
    p.start_handle = Vec2{g.start_caret->center.x, g.start_caret->center.y - g.start_caret->size.y / 2};
  } else if (!g.selection_rects.empty()) {
    const LayoutRect& r = g.selection_rects.front();
    p.start_handle = Vec2{r.center.x - r.size.x / 2, r.center.y - r.size.y / 2};
  }
  const std::optional<LayoutRect>& end = g.end_caret ? g.end_caret : g.caret;
  if (end) {
    p.end_handle = Vec2{end->center.x, end->center.y - end->size.y / 2};
  } else if (!g.selection_rects.empty()) {
    const LayoutRect& r = g.selection_rects.back();
    p.end_handle = Vec2{r.center.x + r.size.x / 2, r.center.y - r.size.y / 2};
  }
  auto knob_below = [&](const std::optional<Vec2>& point) {
    if (!point) return above;
    const float ys = -point->y * m.height_px / (2 * s);
    const bool fits_below = ys + 22 <= max_y, fits_above = ys - 22 >= min_y;
    if (!fits_below && !fits_above) return ys - min_y < max_y - ys;
    return above ? fits_below : !fits_above;
  };
  p.start_knob_below = knob_below(p.start_handle);
  p.end_knob_below = knob_below(p.end_handle);
  return p;
}

// ---------------------------------------------------------------- the bar

SelectionBarStyle selection_bar_style_default() {
  const daxo_app_shared::appthemes::ThemeSnapshot theme = daxo_app_shared::appthemes::current_theme();
  SelectionBarStyle s;
  s.fill = rgba(theme.surface);
  s.background = quorrel_renderer::solid_box_border(rgba(theme.outline), 1, 10);
  s.text = theme.text.bytes();
  s.highlight = rgba(theme.menu_pressed);
  s.separator = rgba(theme.divider);
  return s;
}

QuorrelTextSelectionMenu::QuorrelTextSelectionMenu(std::vector<SelectionMenuItem> items, std::vector<float> widths,
                                                   std::function<void(std::uint8_t)> action, SelectionBarStyle style)
    : items_(std::move(items)), widths_(std::move(widths)), action_(std::move(action)), style_(std::move(style)) {}

qc::TypeId128 QuorrelTextSelectionMenu::type_id() const { return qc::widget_type_id<QuorrelTextSelectionMenu>(); }

std::pair<float, float> QuorrelTextSelectionMenu::span(std::size_t i, const LayoutRect& local) const {
  const float left = local.center.x - local.size.x / 2, right = local.center.x + local.size.x / 2;
  const std::size_t n = items_.size();
  float sum = 0.0f;
  bool weighted = widths_.size() == n;
  if (weighted) {
    for (float w : widths_) sum += w;
    weighted = sum > 0.0f;
  }
  float before = 0.0f;
  for (std::size_t k = 0; k < i; ++k) before += weighted ? widths_[k] / sum : 1.0f / static_cast<float>(n);
  const float share = weighted ? widths_[i] / sum : 1.0f / static_cast<float>(n);
  const float a = left + before * local.size.x;
  const float b = i + 1 == n ? right : a + share * local.size.x;
  return {a, b};
}

std::optional<std::size_t> QuorrelTextSelectionMenu::item_at(Vec2 p, const LayoutRect& local) const {
  if (std::fabs(p.y - local.center.y) > local.size.y / 2) return std::nullopt;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto [a, b] = span(i, local);
    if (p.x >= a && p.x <= b) return i;
  }
  return std::nullopt;
}

qc::PaintList QuorrelTextSelectionMenu::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  // The style holds theme (sRGB) colours; boxes and rectangles take linear light.
  using quorrel_widgets::linear_rgba;
  quorrel_renderer::paint_box(l, local, m, linear_rgba(style_.fill), quorrel_widgets::linear_box(style_.background));
  const std::optional<std::size_t> lit = pressed_ ? pressed_ : hover_;
  if (lit && *lit < items_.size()) {
    const auto [a, b] = span(*lit, local);
    l.rects.push_back(qc::plain_fill((a + b) / 2, local.center.y, b - a, local.size.y, linear_rgba(style_.highlight)));
  }
  const float ux = qc::logical_to_ndc_x(1.0f, m), uy = qc::logical_to_ndc_y(1.0f, m);
  const float sep_h = std::max(local.size.y - 18 * uy, 0.0f);
  for (std::size_t i = 0; i + 1 < items_.size(); ++i) {
    const float x = span(i, local).second;
    l.rects.push_back(qc::plain_fill(x, local.center.y, 2.0f / std::max(m.width_px, 1.0f) * std::max(m.scale, 1.0f),
                                     sep_h, linear_rgba(style_.separator)));
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto [a, b] = span(i, local);
    a += 14 * ux;
    b -= 14 * ux;
    qc::PaintText t;
    t.text = items_[i].label;
    t.box = {a, local.center.y + local.size.y / 2, std::max(b - a, 0.0f), local.size.y};
    t.font_size = 15;
    t.line_height = 20;
    std::array<std::uint8_t, 4> c = style_.text;
    if (!items_[i].enabled) c[3] = static_cast<std::uint8_t>(std::clamp(std::lround(c[3] * 0.45), 0L, 255L));
    t.colour = std::bit_cast<std::uint32_t>(c);
    t.flags[0] = 1;  // sRGB: the renderer linearises it
    t.flags[5] = 2;  // centred vertically
    t.flags[9] = 2;  // centred horizontally
    l.texts.push_back(std::move(t));
  }
  return l;
}

bool QuorrelTextSelectionMenu::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics&, std::uint8_t) {
  pressed_ = item_at(p, local);
  fired_ = false;
  return pressed_.has_value();
}

bool QuorrelTextSelectionMenu::on_press_move(Vec2, Vec2 p, const LayoutRect& local, const ViewportMetrics&,
                                             std::uint8_t) {
  const std::optional<std::size_t> at = item_at(p, local);
  if (at == hover_ && at == pressed_) return false;
  hover_ = at;
  pressed_ = at;
  return true;
}

bool QuorrelTextSelectionMenu::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics&, std::uint8_t) {
  const std::optional<std::size_t> at = item_at(p, local);
  const std::optional<std::size_t> was = pressed_;
  pressed_.reset();
  if (!was || at != was || *was >= items_.size()) return was.has_value();
  fired_ = true;
  if (action_) action_(items_[*was].code);
  return true;
}

bool QuorrelTextSelectionMenu::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  if (fired_) {
    fired_ = false;
    return true;
  }
  const std::optional<std::size_t> at = item_at(p, local);
  if (!at) return false;
  if (action_) action_(items_[*at].code);
  return true;
}

bool QuorrelTextSelectionMenu::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  const std::optional<std::size_t> at = item_at(p, local);
  if (at == hover_) return false;
  hover_ = at;
  return true;
}

bool QuorrelTextSelectionMenu::clear_hover(const LayoutRect&, const ViewportMetrics&) {
  const bool had = hover_.has_value();
  hover_.reset();
  return had;
}

bool QuorrelTextSelectionMenu::cancel_press() {
  const bool had = pressed_.has_value() || hover_.has_value();
  pressed_.reset();
  hover_.reset();
  return had;
}

// ---------------------------------------------------------------- handles

QuorrelTextSelectionHandleWidget::QuorrelTextSelectionHandleWidget(std::uint8_t side, KnobCell knob_below,
                                                                   std::optional<WidgetId> drag_target,
                                                                   Rgba knob_colour)
    : target_(drag_target), knob_(std::move(knob_below)), colour_(knob_colour), side_(side) {}

qc::TypeId128 QuorrelTextSelectionHandleWidget::type_id() const {
  return qc::widget_type_id<QuorrelTextSelectionHandleWidget>();
}

LayoutRect QuorrelTextSelectionHandleWidget::knob(const LayoutRect& local) const {
  const float w = local.size.x / 2, h = local.size.y / 2;
  const float x = side_ == 0 ? local.center.x - w / 2 : local.center.x + w / 2;
  const float y = knob_below() ? local.center.y - h / 2 : local.center.y + h / 2;  // window units grow upward
  return {{x, y}, {w, h}};
}

qc::PaintList QuorrelTextSelectionHandleWidget::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  const LayoutRect k = knob(local);
  quorrel_renderer::BoxStyle style;
  // The corner at the frame's centre (the selection point) stays square.
  // Corners: top-left, top-right, bottom-right, bottom-left.
  style.radii = {8, 8, 8, 8};
  const bool below = knob_below();
  const std::size_t square = side_ == 0 ? (below ? 1 : 2) : (below ? 0 : 3);
  style.radii[square] = 0;
  quorrel_renderer::paint_box(l, k, m, quorrel_widgets::linear_rgba(colour_), style);  // theme sRGB to linear
  return l;
}

bool QuorrelTextSelectionHandleWidget::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                                                std::uint8_t) {
  const LayoutRect k = knob(local);
  const float wx = 11 * qc::logical_to_ndc_x(1.0f, m), wy = 8 * qc::logical_to_ndc_y(1.0f, m);
  const float l = std::max(k.center.x - k.size.x / 2 - wx, local.center.x - local.size.x / 2);
  const float r = std::min(k.center.x + k.size.x / 2 + wx, local.center.x + local.size.x / 2);
  const float b = std::max(k.center.y - k.size.y / 2 - wy, local.center.y - local.size.y / 2);
  const float t = std::min(k.center.y + k.size.y / 2 + wy, local.center.y + local.size.y / 2);
  if (p.x < l || p.x > r || p.y < b || p.y > t) return false;
  pressed_ = true;
  if (on_drag_start) on_drag_start(side_);
  return true;
}

bool QuorrelTextSelectionHandleWidget::on_press_move(Vec2 window_point, Vec2, const LayoutRect&,
                                                     const ViewportMetrics&, std::uint8_t) {
  if (!pressed_) return false;
  if (target_) {
    pending_ = qc::HandleDrag{*target_, side_, window_point};
  } else if (on_drag_move) {
    on_drag_move(side_, window_point);
  }
  return false;
}

std::optional<qc::HandleDrag> QuorrelTextSelectionHandleWidget::take_handle_drag() {
  return std::exchange(pending_, std::nullopt);
}

bool QuorrelTextSelectionHandleWidget::on_release(Vec2, const LayoutRect&, const ViewportMetrics&, std::uint8_t) {
  const bool was = pressed_;
  pressed_ = false;
  pending_.reset();
  if (was && on_drag_end) on_drag_end(side_);
  return was;
}

bool QuorrelTextSelectionHandleWidget::cancel_press() {
  const bool was = pressed_;
  pressed_ = false;
  pending_.reset();
  return was;
}

// ---------------------------------------------------------------- opening

namespace {

SelectionGeometry geometry_of(const qc::TextSelectionInfo& info) {
  SelectionGeometry g;
  if (info.menu_anchor.shown) g.anchor = info.menu_anchor.rect;
  g.selection_rects = info.selection_rects;
  if (info.caret.shown) g.caret = info.caret.rect;
  if (info.start_handle.shown) g.start_caret = info.start_handle.rect;
  if (info.end_handle.shown) g.end_caret = info.end_handle.rect;
  return g;
}

std::optional<LayoutRect> anchor_of(const SelectionGeometry& g) {
  if (g.anchor) return g.anchor;
  if (!g.selection_rects.empty()) return g.selection_rects.front();
  return g.caret;
}

SelectionViewport viewport_of(const qc::Controller& c) {
  const auto ins = c.viewport_insets();  // top, right, bottom, left
  return {c.metrics, Edges{ins[3], ins[1], ins[0], 0.0f}, ins[2]};
}

// The state the popup's per-frame hook keeps.
struct SelectionOverlay {
  WidgetId owner = 0;
  std::uint64_t token = 0;
  std::shared_ptr<OverlayId> menu_id = std::make_shared<OverlayId>(0);
  WidgetId bar = 0, start = 0, end = 0;
  KnobCell start_below{true}, end_below{true};
  std::vector<float> widths;
};

LayoutRect handle_frame(const std::optional<Vec2>& point, const ViewportMetrics& m) {
  const Vec2 at = point.value_or(Vec2{4, 4});
  return {at, {qc::logical_to_ndc_x(44, m), qc::logical_to_ndc_y(44, m)}};
}

// The per-frame hook: keeps bar and handles on the selection, and ends the
// claim (the pass then closes the popup) once focus or the selection is gone.
void selection_overlay_frame(SelectionOverlay& st, const OverlayHandles& h, qc::Controller& c) {
  const bool owned = text_selection_owned_by(h, st.owner, st.token);
  std::optional<qc::TextSelectionInfo> info;
  if (owned && c.focused == st.owner) info = text_selection_info_in_window(c, st.owner);
  if (!info) {
    text_selection_end_claim(h, st.owner, st.token);
    return;
  }
  const SelectionGeometry g = geometry_of(*info);
  const std::optional<LayoutRect> anchor = anchor_of(g);
  if (!anchor) return;
  const SelectionMenuPlacement p = place_selection_menu(g, *anchor, st.widths, viewport_of(c));
  if (st.start_below.get() != p.start_knob_below) {
    st.start_below.set(p.start_knob_below);
    qc::controller_request_redraw(c, st.start);
  }
  if (st.end_below.get() != p.end_knob_below) {
    st.end_below.set(p.end_knob_below);
    qc::controller_request_redraw(c, st.end);
  }
  qc::controller_set_widget_frame(c, st.bar, logical_to_frame({p.menu_centre.x, p.menu_centre.y, p.menu_size.w, p.menu_size.h}, c.metrics));
  if (p.start_handle) qc::controller_set_widget_frame(c, st.start, handle_frame(p.start_handle, c.metrics));
  if (p.end_handle) qc::controller_set_widget_frame(c, st.end, handle_frame(p.end_handle, c.metrics));
}

void on_bar_action(const OverlayHandles& h, WidgetId owner, std::uint64_t token, OverlayId bar_id,
                   LayoutRect anchor, std::vector<std::uint8_t> overflow, std::uint8_t code);

void overflow_item_action(const OverlayHandles& h, WidgetId owner, std::uint64_t token, std::uint8_t code) {
  if (!text_selection_owned_by(h, owner, token)) return;
  overlay_selection_menu_action(h, owner, code);
  text_selection_menu_close(h, owner, token);
}

void on_bar_action(const OverlayHandles& h, WidgetId owner, std::uint64_t token, OverlayId bar_id,
                   LayoutRect anchor, std::vector<std::uint8_t> overflow, std::uint8_t code) {
  if (code != kActionMore) {
    if (text_selection_owned_by(h, owner, token)) overlay_selection_menu_action(h, owner, code);
    text_selection_menu_close(h, owner, token);
    return;
  }
  const daxo_app_shared::appthemes::ThemeSnapshot theme = daxo_app_shared::appthemes::current_theme();
  MenuSpec menu;
  menu.row_gap = 8;
  quorrel_renderer::ButtonStyle style;
  style.fill = {theme.surface.r, theme.surface.g, theme.surface.b};
  style.fill_selected = {theme.menu_pressed.r, theme.menu_pressed.g, theme.menu_pressed.b};
  style.label_colour = theme.text;
  for (std::uint8_t c : overflow) {
    MenuActionRow row;
    row.label = label_of(c);
    row.style = style;
    row.row_height = 44;
    row.closes_menu = false;  // the action closes the claim and with it the menu
    row.action = [owner, token, c](const OverlayHandles& hh, OverlayId, WidgetId) {
      overflow_item_action(hh, owner, token, c);
    };
    menu.items.emplace_back(std::move(row));
  }
  const float n = static_cast<float>(overflow.size());
  const float height = n * 44 + std::max(n - 1, 0.0f) * 8;
  OverlaySpec spec;
  Anchor a;
  a.rect = {anchor.center.x, anchor.center.y, anchor.size.x, anchor.size.y};  // logical, set below
  spec.placement = Placement::anchored(a, {180, height}, kSideBelow, kAlignCentre, 8, {8, 8, 8, 8}, {140, height});
  spec.placement.max_size = Size2{240, height};
  spec.surface_kind = kSurfaceContextMenu;
  spec.surface_style.fill = {theme.surface.r, theme.surface.g, theme.surface.b, 1};
  spec.surface_style.border = quorrel_renderer::solid_box_border(rgba(theme.outline), 1, 10);
  spec.z_base = 1000;
  spec.dismiss_on_outside_tap = spec.dismissible = true;
  const OverlayId menu_id = overlay_open_menu(h, spec, std::move(menu));
  if (text_selection_set_menu(h, owner, token, menu_id)) {
    overlay_close(h, bar_id);
  } else {
    overlay_close(h, menu_id);
  }
}

}  // namespace

std::optional<OverlayId> text_selection_menu_open(const OverlayHandles& h, qc::Controller& c) {
  detail::check_not_in_pass(h, "text_selection_menu_open");
  // 1. The focused widget's selection.
  if (!c.focused) return std::nullopt;
  const WidgetId owner = *c.focused;
  const std::optional<qc::TextSelectionInfo> info = text_selection_info_in_window(c, owner);
  if (!info) return std::nullopt;
  // 2-3. Items; Paste only with text on the clipboard.
  const bool paste = clipboard_has_paste_text();
  std::vector<std::uint8_t> codes;
  for (std::uint8_t code : info->actions) {
    if (code == kActionPaste && !paste) continue;
    codes.push_back(code);
  }
  const std::vector<SelectionMenuItem> offered = selection_menu_labels(codes);
  // 4-6. Widths and the fit into the window.
  const float scale = c.metrics.scale;
  const std::vector<float> widths = selection_menu_item_widths(offered, scale);
  const auto ins = c.viewport_insets();
  const float available = std::max(logical_viewport(c.metrics).w - ins[3] - ins[1] - 16, 1.0f);
  // "More" is sized like the other items (label plus the 14 px insets, at
  // least 48); its bare label width would leave no room for the label.
  const float more = selection_menu_item_widths({{label_of(kActionMore), true, kActionMore}}, scale).front();
  const SelectionBarLayout bar = selection_bar_fit(offered, widths, more, available);
  // 7. The anchor.
  const SelectionGeometry g = geometry_of(*info);
  const std::optional<LayoutRect> anchor = anchor_of(g);
  if (!anchor) return std::nullopt;
  // 8. A new claim; the previous one's menu closes.
  OverlayId old_menu = 0;
  std::uint64_t token = 0;
  {
    RankedLockGuard lock(h.selection->m, kSelectionLockRank);
    TextSelectionRuntime& s = h.selection->sel;
    if (s.state == kSelectionOpen) old_menu = s.menu;
    s.state = kSelectionOpening;
    s.menu = 0;
    s.owner = owner;
    s.owner_token = s.token_counter;
    if (s.token_counter != UINT64_MAX) ++s.token_counter;
    token = s.owner_token;
    h.selection->refers_to_menus.store(!s.to_close.empty(), std::memory_order_release);
  }
  if (old_menu != 0) overlay_close(h, old_menu);
  // 9-10. The popup: a window-filling plain surface with the bar and handles.
  const LogicalRect anchor_logical = frame_to_logical(*anchor, c.metrics);
  auto state = std::make_shared<SelectionOverlay>();
  state->owner = owner;
  state->token = token;
  state->widths = bar.widths;
  const SelectionMenuPlacement first = place_selection_menu(g, *anchor, bar.widths, viewport_of(c));
  state->start_below.set(first.start_knob_below);
  state->end_below.set(first.end_knob_below);
  OverlaySpec spec;
  spec.placement = Placement::inset({});
  spec.surface_kind = kSurfacePlain;
  spec.surface_layout_flag = qc::kHitChildrenOnly;
  spec.z_base = 1000;
  spec.dismiss_on_outside_tap = spec.dismissible = true;
  const SelectionBarStyle style = selection_bar_style_default();
  const daxo_app_shared::appthemes::ThemeSnapshot theme = daxo_app_shared::appthemes::current_theme();
  const Rgba knob = rgba(theme.accent);
  const std::vector<std::uint8_t> overflow = bar.overflow;
  const OverlayId id = overlay_open_popup(
      h, spec,
      [state, bar, first, style, knob, overflow, anchor_logical](PopupBuildContext& ctx) -> OverlayFrameHook {
        const OverlayHandles hh = ctx.handles;
        const WidgetId owner = state->owner;
        const std::uint64_t token = state->token;
        const OverlayId bar_id = ctx.id;
        // The content container fills the window; its children's frames are
        // relative to its centre, the window centre.
        const LayoutRect bar_frame =
            logical_to_frame({first.menu_centre.x, first.menu_centre.y, first.menu_size.w, first.menu_size.h},
                             ctx.controller.metrics);
        auto action = [hh, owner, token, bar_id, anchor_logical, overflow](std::uint8_t code) {
          const LayoutRect a{{anchor_logical.cx, anchor_logical.cy}, {anchor_logical.w, anchor_logical.h}};
          on_bar_action(hh, owner, token, bar_id, a, overflow, code);
        };
        state->bar = qc::controller_insert_widget(
            ctx.controller, ctx.content, bar_frame, {},
            std::make_unique<QuorrelTextSelectionMenu>(bar.items, bar.widths, std::move(action), style));
        state->start = qc::controller_insert_widget(
            ctx.controller, ctx.content, handle_frame(first.start_handle, ctx.controller.metrics), {},
            std::make_unique<QuorrelTextSelectionHandleWidget>(0, state->start_below, owner, knob));
        state->end = qc::controller_insert_widget(
            ctx.controller, ctx.content, handle_frame(first.end_handle, ctx.controller.metrics), {},
            std::make_unique<QuorrelTextSelectionHandleWidget>(1, state->end_below, owner, knob));
        return [state](qc::Controller& c, const OverlayFrameContext& frame) {
          selection_overlay_frame(*state, *frame.handles, c);
        };
      });
  // 11. The claim records the popup.
  text_selection_set_menu(h, owner, token, id);
  return id;
}

void text_selection_menu_close(const OverlayHandles& h, WidgetId owner, std::uint64_t token) {
  const auto ended = text_selection_end_claim(h, owner, token);
  if (ended && ended->first == kSelectionOpen && ended->second != 0) {
    overlay_close(h, ended->second);
    // The pass's own close of the listed id finds nothing left to close.
  }
  quorrel_app::runtime::request_ui_wake();
}

}  // namespace daxo::quorrel_overlay::runtime
