/*
 * Lays out one dialog on each overlay pass: its size, the surface's place, then the frames of
 * title, content, tracked rows and buttons. dialog_layout_frame refreshes the buttons first, so
 * that measuring sees their current labels, and then runs layout_once. Measurements go through the
 * memo kept in the DialogLayout, which holds only while the generation, metrics and size cells
 * stay the same. The cells are shared with the content hook, and layout_once fills in preferred
 * sizes that nobody gave. When those moved during the run, some size modes lay out a second time.
 */
#include "quorrel_overlay/runtime/dialog_layout.hpp"

#include <bit>
#include <cmath>

#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_overlay/runtime/placement.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_overlay::runtime {

// ---------------------------------------------------------------- text

std::unique_ptr<qc::QuorrelWidget> make_title_label(std::string text, float font_size, std::uint32_t colour) {
  auto label = std::make_unique<quorrel_widgets::quorrel_label::QuorrelLabel>(std::move(text));
  label->font_size = font_size;
  label->line_height = font_size + 2;
  label->colour = colour;
  return label;
}

std::unique_ptr<qc::QuorrelWidget> make_message_text(std::string text, float font_size, float line_height,
                                                     std::uint32_t colour) {
  auto message = std::make_unique<quorrel_widgets::quorrel_text::QuorrelText>(std::move(text));
  message->font_size = font_size;
  message->line_height = line_height;
  message->colour = colour;
  message->wrap = 3;            // at words, else glyphs
  message->vertical_align = 0;  // from the top of its box
  return message;
}

// ---------------------------------------------------------------- sizing

namespace {

// Logical pixels between title, content and button block, and between neighbouring buttons and
// button rows.
constexpr float kGap = 12.0f;

// The height kept for the title: font size 15 gives 20, a little more than the label's line height
// of 17. Measuring and layout both use it, so the two must keep agreeing.
float title_row(const DialogLayout& d) { return d.has_title ? std::max(d.title_font_size + 5.0f, 1.0f) : 0.0f; }

// Nothing for an id the controller does not know. Each call starts with its own visiting set, and
// a negative width is measured as 0.
std::optional<float> measured_height(qc::Controller& c, WidgetId id, float width) {
  if (!c.node(id)) return std::nullopt;
  qc::VisitingSet visiting;
  return qc::measure_widget_content_height(c, id, visiting, std::max(width, 0.0f));
}

// Natural sizes in logical pixels, before padding and limits. The buttons' width is that of a
// single row, even when they may wrap.
struct Parts {
  float title_w = 0, title_h = 0, content_w = 0, buttons_w = 0, button_h = 0;
};

Parts measure_parts(qc::Controller& c, const DialogLayout& d) {
  Parts p;
  if (d.has_title) {
    p.title_w = widget_preferred_width(c, d.title).value_or(0.0f);
    p.title_h = std::fmax(title_row(d), std::fmax(measured_height(c, d.title, p.title_w).value_or(0.0f), 1.0f));
  }
  const std::optional<float> own = widget_preferred_width(c, d.content);
  const auto cells = d.cells.borrow();
  if (cells->preferred_width && *cells->preferred_width > 0.0f) {
    // A preferred width from the cells acts as a minimum unless it is fixed: with 300 preferred
    // and content asking for 340 the result is 340, but 300 when fixed.
    p.content_w = *cells->preferred_width;
    if (!cells->fixed_width && own && *own > p.content_w) p.content_w = *own;
  } else {
    p.content_w = own.value_or(0.0f);
  }
  for (WidgetId b : d.buttons) p.buttons_w += widget_preferred_width(c, b).value_or(0.0f);
  if (!d.buttons.empty()) {
    // The count is unsigned, so the subtraction needs the check for an empty list around it.
    p.buttons_w += kGap * static_cast<float>(d.buttons.size() - 1);
    p.button_h = d.button_height;
  }
  return p;
}

// The widest part decides: title 120, content 300 and two 100 px buttons (212 with their gap)
// under 20 px side paddings give 340.
float measured_width(const Parts& p, const DialogLayout& d) {
  return std::fmax(std::fmax(std::fmax(p.title_w, p.content_w), p.buttons_w) + d.padding.left + d.padding.right, 1.0f);
}

// The content's own height at a width: tracked rows, else its measure.
std::optional<float> content_measure(qc::Controller& c, const DialogLayout& d, float width) {
  {
    // The borrow ends with this block, before the content is measured. Tracked rows answer from
    // the stored height, so the content widget is not asked.
    const auto cells = d.cells.borrow();
    if (cells->rows && !cells->rows->empty() && cells->content_height) return cells->content_height;
  }
  return measured_height(c, d.content, width);
}

// Wrapped buttons need the inner width to know their row count: three rows of 40 take 3 * 40 + 2 *
// 12 = 144. Unwrapped ones take one row at any width.
float button_block(qc::Controller& c, const DialogLayout& d, float inner_width) {
  if (d.buttons.empty()) return 0.0f;
  if (!d.wrap_buttons) return d.button_height;
  const std::size_t rows = dialog_button_rows(c, d.buttons, inner_width, kGap).size();
  return static_cast<float>(rows) * d.button_height + kGap * static_cast<float>(rows > 0 ? rows - 1 : 0);
}

float measure_height(qc::Controller& c, const DialogLayout& d, const Parts& p, float width) {
  const float inner = std::fmax(width - d.padding.left - d.padding.right, 1.0f);
  float content = content_measure(c, d, inner).value_or(0.0f);
  {
    const auto cells = d.cells.borrow();
    // A preferred height is a minimum unless fixed: 200 preferred raises content of 150 to 200 and
    // leaves 260 alone, while a fixed 200 also cuts 260 down.
    if (cells->preferred_height && *cells->preferred_height > 0.0f &&
        (cells->fixed_height || content <= *cells->preferred_height)) {
      content = *cells->preferred_height;
    }
  }
  // A message is laid out at least twice its font size high (below): the
  // measure counts the same, or the buttons go past the surface's bottom
  // edge (a one-line message put its Close button on the edge).
  if (d.message) content = std::fmax(content, 2.0f * d.message_font_size);
  float body = p.title_h;
  // Empty content adds neither height nor gap. Title 20, content 100, one 40 px button row and 16
  // px paddings above and below give 20 + 12 + 100 + 12 + 40 + 32 = 216.
  if (content > 0.0f) body += (d.has_title ? kGap : 0.0f) + content;
  const float block = button_block(c, d, inner);
  if (block > 0.0f) body += kGap + block;
  return std::fmax(body + d.padding.top + d.padding.bottom, 1.0f);
}

// An axis that is zero or negative counts as not given, so a size of {400, 0} sets the width and
// leaves the height to be worked out.
std::optional<float> positive(const std::optional<Size2>& s, bool width) {
  if (!s) return std::nullopt;
  const float v = width ? s->w : s->h;
  if (v > 0.0f) return v;
  return std::nullopt;
}

}  // namespace

Size2 dialog_size(qc::Controller& c, const DialogLayout& d, const ViewportMetrics& vm) {
  const Size2 v = logical_viewport(vm);
  // Negative margins count as 0 here, so they never make the available area larger than the
  // viewport.
  const float avail_w = std::fmax(v.w - std::fmax(d.margins.left, 0.0f) - std::fmax(d.margins.right, 0.0f), 1.0f);
  const float avail_h = std::fmax(v.h - std::fmax(d.margins.top, 0.0f) - std::fmax(d.margins.bottom, 0.0f), 1.0f);
  const std::optional<float> max_w = positive(d.max_size, true), max_h = positive(d.max_size, false);
  const float limit_w = max_w ? std::fmin(avail_w, *max_w) : avail_w;
  const float limit_h = max_h ? std::fmin(avail_h, *max_h) : avail_h;
  const float min_w = d.min_size ? std::fmax(d.min_size->w, 0.0f) : 0.0f;
  const float min_h = d.min_size ? std::fmax(d.min_size->h, 0.0f) : 0.0f;
  // The minimum wins over the limit: with a limit of 300 and a minimum of 400, a wanted 500
  // becomes 400.
  auto clamp_w = [&](float w) { return std::fmax(std::fmin(std::fmax(w, min_w), std::fmax(limit_w, min_w)), 1.0f); };
  auto clamp_h = [&](float h) { return std::fmax(std::fmin(std::fmax(h, min_h), std::fmax(limit_h, min_h)), 1.0f); };
  const std::optional<float> ex_w = positive(d.explicit_size, true), ex_h = positive(d.explicit_size, false);
  const std::optional<float> op_w = positive(d.opening_size, true), op_h = positive(d.opening_size, false);
  const Parts parts = measure_parts(c, d);
  const float fill_w = std::fmax(std::fmax(limit_w, ex_w.value_or(0.0f)), min_w);
  const float fill_h = std::fmax(std::fmax(limit_h, ex_h.value_or(0.0f)), min_h);
  float w = 1.0f, h = 1.0f;
  // Width is settled and clamped before height in each case, because the height is measured at
  // that final width. An explicit axis comes before an opening one, and a measured one comes last.
  switch (d.size_mode) {
    case kDialogSizeExplicit:  // fill width
      w = clamp_w(fill_w);
      h = clamp_h(ex_h ? *ex_h : measure_height(c, d, parts, w));
      break;
    case kDialogSizeContentWidth:  // fill height
      w = clamp_w(ex_w ? *ex_w : measured_width(parts, d));
      h = clamp_h(fill_h);
      break;
    case kDialogSizeContentHeight:  // keep the opening size
      w = clamp_w(ex_w ? *ex_w : op_w ? *op_w : measured_width(parts, d));
      h = clamp_h(ex_h ? *ex_h : op_h ? *op_h : measure_height(c, d, parts, w));
      break;
    case kDialogSizeFill:
      w = clamp_w(fill_w);
      h = clamp_h(fill_h);
      break;
    default:  // fit content
      w = clamp_w(ex_w ? *ex_w : measured_width(parts, d));
      h = clamp_h(ex_h ? *ex_h : measure_height(c, d, parts, w));
      break;
  }
  return {w, h};
}

// ---------------------------------------------------------------- layout

namespace {

// The row list enters only as whether it has rows; their total height is compared through the
// content height.
DialogSizeCells size_cells(const DialogCells& c) {
  return {c.rows && !c.rows->empty(), c.content_height, c.preferred_width, c.preferred_height, c.fixed_width,
          c.fixed_height};
}

// The dialog's memo when it still holds for the controller, the metrics and
// the cells; else an empty one under their current values.
DialogMeasureMemo& current_memo(qc::Controller& c, DialogLayout& d, const ViewportMetrics& vm) {
  const DialogSizeCells cells = size_cells(*d.cells.borrow());
  // Values are dropped together, never one by one. A layout run that fills in a preferred size
  // changes the cells, so the next lookup starts an empty memo and measures again.
  if (!d.measured || d.measured->generation != c.measure_generation || !metrics_equal(d.measured->viewport, vm) ||
      !(d.measured->cells == cells)) {
    d.measured = DialogMeasureMemo{c.measure_generation, vm, cells, {}, {}, {}};
  }
  return *d.measured;
}

// The reference to the memo stays valid across the measurement because dialog_size takes the
// layout as const and cannot replace it.
Size2 memo_size(qc::Controller& c, DialogLayout& d, const ViewportMetrics& vm) {
  DialogMeasureMemo& m = current_memo(c, d, vm);
  // Kept under the generation read before measuring: should the measurement
  // itself move it, the next pass measures again.
  if (!m.size) m.size = dialog_size(c, d, vm);
  return *m.size;
}

std::optional<float> memo_content(qc::Controller& c, DialogLayout& d, const ViewportMetrics& vm, float width) {
  // Widths match by their exact bits, with no tolerance. Only the latest width is kept, so
  // alternating between two widths measures each time.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(width);
  DialogMeasureMemo& m = current_memo(c, d, vm);
  if (m.content && m.content->first == bits) return m.content->second;
  // A missing measurement is stored too, so content that measures nothing is not asked again at
  // the same width.
  m.content.emplace(bits, content_measure(c, d, width));
  return m.content->second;
}

float memo_button_block(qc::Controller& c, DialogLayout& d, const ViewportMetrics& vm, float width) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(width);
  DialogMeasureMemo& m = current_memo(c, d, vm);
  if (m.button_block && m.button_block->first == bits) return m.button_block->second;
  m.button_block.emplace(bits, button_block(c, d, width));
  return m.button_block->second;
}

struct CellsSnapshot {
  std::optional<float> pw, ph;
  bool fw = false, fh = false;
};
CellsSnapshot snapshot(const DialogCells& c) { return {c.preferred_width, c.preferred_height, c.fixed_width, c.fixed_height}; }
// A value that appears or disappears has moved; otherwise more than a quarter pixel is needed. 300
// to 300.2 does not count, 300 to 300.5 does, which keeps rounding noise from causing a second
// run.
bool moved(const std::optional<float>& a, const std::optional<float>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && std::fabs(*a - *b) > 0.25f;
}

void layout_once(qc::Controller& c, DialogLayout& d, const OverlayFrameContext& frame) {
  const ViewportMetrics& vm = frame.viewport;
  // One logical pixel in frame units. Sizes below are kept in pixels and multiplied by these when
  // a frame is set; dividing a frame size by them gives pixels back.
  const float ux = qc::logical_to_ndc_x(1.0f, vm), uy = qc::logical_to_ndc_y(1.0f, vm);
  const Size2 size = memo_size(c, d, vm);
  const LogicalRect placed = dialog_place_surface(d.anchor, size, d.margins, logical_viewport(vm));
  LayoutRect surface = logical_to_frame(placed, vm);
  // The lift goes into the one frame set per pass, so a lifted dialog keeps
  // its place instead of dropping to the anchor and moving up again.
  surface.center.y += overlay_inset_lift(c, frame.surface, d.lift_above_inset, surface);
  qc::controller_set_widget_frame(c, frame.surface, surface);
  const LayoutRect inner = overlay_content_frame(surface, d.padding, vm);
  qc::controller_set_widget_frame(c, frame.content, inner);
  const float inner_w = inner.size.x / ux, inner_h = inner.size.y / uy;

  const bool narrow_mode = d.size_mode == kDialogSizeExplicit || d.size_mode == kDialogSizeFill;
  // Modes that fill the width accept any inner width from 1 px up; the others keep the content at
  // least 120 px wide, so an inner width of 100 still lays it out at 120.
  const float content_w = std::fmax(inner_w, narrow_mode ? 1.0f : 120.0f);
  const float title_block = d.has_title ? title_row(d) + kGap : 0.0f;
  const float block = memo_button_block(c, d, vm, inner_w);
  const float button_gap = d.buttons.empty() ? 0.0f : kGap;
  // What remains for the content: an inner height of 300 with a 32 px title block, a 12 px gap and
  // one 40 px button row leaves 216.
  const float avail = std::fmax(inner_h - title_block - button_gap - block, 0.0f);
  const std::optional<float> measured = memo_content(c, d, vm, content_w);
  float content_h;
  if (d.size_mode == kDialogSizeContentWidth || d.size_mode == kDialogSizeFill) {
    content_h = avail;
  } else {
    // The largest wish wins, up to the space available: measured 150 and preferred 180 give 180,
    // or 120 when only 120 is left. With no wish at all the content takes all the space.
    const float desired = std::fmax(std::fmax(measured.value_or(0.0f), d.cells.borrow()->preferred_height.value_or(0.0f)),
                                    d.min_content_height);
    content_h = desired > 0.0f ? std::fmin(desired, avail) : avail;
  }
  // Frames of the inner container's children, relative to its centre (y up).
  const float top = inner.size.y / 2;
  if (d.has_title) {
    const float th = title_row(d);
    // Frames are set by their centre and y grows upwards, so an item's centre lies half its height
    // below its top edge.
    qc::controller_set_widget_frame(c, d.title, LayoutRect{{0, top - th * uy / 2}, {content_w * ux, th * uy}});
  }
  const float content_top = top - title_block * uy;
  const float shown_h = d.message ? std::fmax(content_h, 2.0f * d.message_font_size) : content_h;
  qc::controller_set_widget_frame(c, d.content,
                                  LayoutRect{{0, content_top - shown_h * uy / 2}, {content_w * ux, shown_h * uy}});
  {
    const auto cells = d.cells.borrow_mut();
    // Rows stack from the content's top, relative to its centre: heights 40 and 30 with a gap of 8
    // start at offsets 0 and 48.
    if (!d.message && cells->rows) {
      float offset = 0.0f;
      for (const DialogRow& r : *cells->rows) {
        const float row_top = shown_h * uy / 2 - offset * uy;
        qc::controller_set_widget_frame(c, r.id,
                                        LayoutRect{{0, row_top - r.height * uy / 2}, {content_w * ux, r.height * uy}});
        offset += r.height + cells->row_gap;
      }
    }
    // Content that measures nothing gets the height just used as its preferred one. Marking it
    // fixed makes later sizing keep it exactly.
    if (!cells->preferred_height && !(measured && *measured > 0.0f)) {
      cells->preferred_height = std::fmax(content_h, 1.0f);
      cells->fixed_height = true;
    }
    // Once filled in, this width is what measure_parts uses, even if the content would later
    // prefer a wider one.
    if (!cells->preferred_width) {
      cells->preferred_width = std::fmax(content_w, 1.0f);
      cells->fixed_width = true;
    }
  }
  // Buttons, 12 below the content.
  if (!d.buttons.empty()) {
    float y = content_top - (shown_h + kGap) * uy;
    const float left = -inner.size.x / 2;
    if (!d.wrap_buttons) {
      const std::size_t n = d.buttons.size();
      const float w = dialog_button_share(n, inner_w);
      // An unwrapped row ends at the right edge: two buttons across 300 px are 140 wide each, 292
      // with the gap, so the first starts 8 px in.
      float x = inner.size.x / 2 - (w * static_cast<float>(n) + kGap * static_cast<float>(n - 1)) * ux;
      for (WidgetId b : d.buttons) {
        qc::controller_set_widget_frame(c, b, LayoutRect{{x + w * ux / 2, y - d.button_height * uy / 2},
                                                         {w * ux, d.button_height * uy}});
        x += (w + kGap) * ux;
      }
    } else {
      // Wrapped rows start at the left edge and need no alignment, since their widths already add
      // up to the inner width.
      for (const auto& row : dialog_button_rows(c, d.buttons, inner_w, kGap)) {
        float x = left;
        for (const auto& [b, w] : row) {
          qc::controller_set_widget_frame(c, b, LayoutRect{{x + w * ux / 2, y - d.button_height * uy / 2},
                                                           {w * ux, d.button_height * uy}});
          x += (w + kGap) * ux;
        }
        y -= (d.button_height + kGap) * uy;
      }
    }
  }
  // Runs last, with the frames set and the cells no longer borrowed, so the hook can change the
  // cells; the comparison after the run sees such changes.
  if (d.content_hook) {
    const DialogFrameContext ctx{frame.handles, d.cells, d.id, d.content, Size2{content_w, content_h}, vm};
    detail::guarded_call("a dialog refresher", [&] { d.content_hook(c, ctx); });
  }
}

}  // namespace

namespace {
using quorrel_widgets::quorrel_button::QuorrelButton;

// The type is checked before the cast, so an id that is gone or belongs to another kind of widget
// gives null and callers skip it.
QuorrelButton* button_row(qc::Controller& c, WidgetId id) {
  qc::WidgetNode* n = c.node(id);
  if (!n || n->widget->type_id() != qc::widget_type_id<QuorrelButton>()) return nullptr;
  return static_cast<QuorrelButton*>(n->widget.get());
}

// Labels and enabled states follow their producers and flags; equal values
// invalidate nothing.
void refresh_bindings(qc::Controller& c, DialogLayout& d) {
  for (auto& [id, producer] : d.label_bindings) {
    QuorrelButton* row = button_row(c, id);
    if (!row || !producer) continue;
    std::string label = detail::guarded_call("a dialog button label", [&] { return producer(); });
    if (label != row->label) {
      row->label = std::move(label);
      qc::controller_invalidate_widget(c, id);
    }
  }
  for (auto& [id, flag] : d.enabled_bindings) {
    QuorrelButton* row = button_row(c, id);
    const std::uint8_t enabled = gate_open(flag) ? 1 : 0;
    if (!row || row->enabled == enabled) continue;
    row->enabled = enabled;
    if (enabled == 0) row->press = {};  // a disabled button keeps no hover or press
    qc::controller_invalidate_widget(c, id);
  }
}
}  // namespace

void dialog_layout_frame(qc::Controller& c, DialogLayout& d, const OverlayFrameContext& frame) {
  refresh_bindings(c, d);
  const CellsSnapshot before = snapshot(*d.cells.borrow());
  layout_once(c, d, frame);
  const CellsSnapshot after = snapshot(*d.cells.borrow());
  // In explicit mode, for example, the first run may fill an empty preferred width with 360; that
  // counts as moved, and the second run sizes the dialog with it.
  const bool rerun_mode = d.rerun || d.size_mode == kDialogSizeExplicit || d.size_mode == kDialogSizeContentWidth;
  // Once per pass: a dialog built and placed in the same pass re-runs once.
  if (rerun_mode && d.rerun_pass != frame.pass && (moved(before.pw, after.pw) || moved(before.ph, after.ph))) {
    // The second run's cells are not compared again, so cells that keep changing cannot loop
    // within a pass.
    d.rerun_pass = frame.pass;
    layout_once(c, d, frame);
  }
}

}  // namespace daxo::quorrel_overlay::runtime
