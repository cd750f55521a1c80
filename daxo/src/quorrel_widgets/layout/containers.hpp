// The containers overlays, dialog bodies and pages are built from: the flex
// row and column, the scroll view, the page root, and the scroll axis record
// of widgets that keep a scroll offset between bounds.
#pragma once

#include <optional>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/layout/geometry.hpp"

namespace daxo::quorrel_overlay::runtime {

// ---------------------------------------------------------------- flex

enum MainAlign : std::uint8_t {
  kMainStart = 0,
  kMainCentre = 1,
  kMainEnd = 2,
  kMainSpaceBetween = 3,
  kMainSpaceAround = 4,
  kMainSpaceEvenly = 5,
};
enum CrossAlignment : std::uint8_t { kCrossStart = 0, kCrossCentre = 1, kCrossEnd = 2, kCrossStretch = 3 };

struct FlexRecord {
  Edges padding;  // logical pixels
  float spacing = 0.0f;
  std::uint8_t main_alignment = kMainStart;
  std::uint8_t cross_alignment = kCrossStart;
  bool vertical = false;
};

// Sizes and places the children along the main axis with flex factors, gaps
// and alignments (frames relative to the container's centre, frame units).
std::vector<qc::ChildPlacement> flex_layout_children(const FlexRecord& f, const LayoutRect& rect,
                                                     const std::vector<qc::LayoutItem>& items,
                                                     const ViewportMetrics& m);
// The width (logical pixels) each child of a column is measured at; none for a row.
std::optional<std::vector<std::optional<float>>> flex_measure_widths(const FlexRecord& f, float available_width,
                                                                     const std::vector<qc::LayoutItem>& items,
                                                                     const ViewportMetrics& m);
// The container's size along its main axis (frame units): paddings, the
// children's extents within their limits, and the gaps.
float flex_main_axis_hint(const FlexRecord& f, const std::vector<qc::LayoutItem>& items, const ViewportMetrics& m);

class QuorrelFlex : public qc::QuorrelWidget {
 public:
  explicit QuorrelFlex(FlexRecord record) : record_(record) {}
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
  std::optional<std::vector<qc::ChildPlacement>> layout_children(const LayoutRect& local,
                                                                 const std::vector<qc::LayoutItem>& items,
                                                                 const ViewportMetrics& m) override {
    return flex_layout_children(record_, local, items, m);
  }
  std::optional<std::vector<std::optional<float>>> child_measure_widths(const std::vector<qc::LayoutItem>& items,
                                                                        const ViewportMetrics& m,
                                                                        float available) override {
    return flex_measure_widths(record_, available, items, m);
  }
  std::optional<float> main_axis_hint(const std::vector<qc::LayoutItem>& items, const ViewportMetrics& m) override {
    return flex_main_axis_hint(record_, items, m);
  }
  const FlexRecord& record() const { return record_; }

 private:
  FlexRecord record_;
};

class QuorrelRow final : public QuorrelFlex {
 public:
  explicit QuorrelRow(FlexRecord record = {}) : QuorrelFlex(with_axis(record, false)) {}
  qc::TypeId128 type_id() const override;
  std::string_view type_name() const override { return "daxo::quorrel_widgets::quorrel_flex::QuorrelRow"; }

 private:
  static FlexRecord with_axis(FlexRecord r, bool v) {
    r.vertical = v;
    return r;
  }
};

class QuorrelColumn final : public QuorrelFlex {
 public:
  explicit QuorrelColumn(FlexRecord record = {}) : QuorrelFlex(with_axis(record)) {}
  qc::TypeId128 type_id() const override;
  std::string_view type_name() const override { return "daxo::quorrel_widgets::quorrel_flex::QuorrelColumn"; }

 private:
  static FlexRecord with_axis(FlexRecord r) {
    r.vertical = true;
    return r;
  }
};

// ---------------------------------------------------------------- scroll view

class QuorrelScrollView final : public qc::QuorrelWidget {
 public:
  QuorrelScrollView(bool vertical = true, bool follows_inset = false, std::uint8_t alignment = 0, Edges padding = {})
      : padding_(padding), vertical_(vertical), follows_inset_(follows_inset), alignment_(alignment) {}

  qc::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
  std::string_view type_name() const override {
    return "daxo::quorrel_widgets::quorrel_scroll_view::QuorrelScrollView";
  }
  bool is_scroll_container() const override { return true; }
  std::optional<qc::ScrollMetrics> scroll_metrics() const override { return qc::ScrollMetrics{offset_, max_offset_, 0}; }
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override { return scroll_by(m, delta); }
  std::optional<qc::ScrollRequest> take_scroll_request() override;
  std::optional<std::vector<qc::ChildPlacement>> layout_children(const LayoutRect& local,
                                                                 const std::vector<qc::LayoutItem>& items,
                                                                 const ViewportMetrics& m) override;
  bool set_viewport_inset(float inset) override;
  bool scroll_into_view(const LayoutRect& area, const LayoutRect& own_frame, const ViewportMetrics& m) override;

  float offset() const { return offset_; }
  float max_offset() const { return max_offset_; }
  float inset() const { return inset_; }
  void set_offset_for_testing(float offset, float max_offset) {
    offset_ = offset;
    max_offset_ = max_offset;
  }

 private:
  std::optional<float> saved_offset_;
  std::optional<Vec2> pending_shift_;
  Edges padding_;
  float offset_ = 0.0f;
  float max_offset_ = 0.0f;
  float inset_ = 0.0f;
  bool vertical_ = true;
  bool follows_inset_ = false;
  std::uint8_t alignment_ = 0;
};

// ---------------------------------------------------------------- page

class QuorrelPage final : public qc::QuorrelWidget {
 public:
  QuorrelPage(float r, float g, float b) : rgb_{r, g, b} {}
  qc::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
  std::string_view type_name() const override { return "daxo::quorrel_widgets::quorrel_page::QuorrelPage"; }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<std::vector<qc::ChildPlacement>> layout_children(const LayoutRect& local,
                                                                 const std::vector<qc::LayoutItem>& items,
                                                                 const ViewportMetrics& m) override;

 private:
  std::array<float, 3> rgb_;
};

// ---------------------------------------------------------------- scroll axis

struct ScrollAxis {
  float offset = 0.0f;
  float minimum = 0.0f;
  float maximum = 0.0f;
  float viewport_extent = 0.0f;
  float range = 0.0f;
  bool flag = false;
};

struct ScrollAxisChange {
  float old_offset = 0.0f;
  float new_offset = 0.0f;
  float delta = 0.0f;
  float delta_again = 0.0f;
  float zero = 0.0f;
  bool at_edge = false;
};

// Bounds from a content extent; clamps the offset. A non-finite extent (a
// layout glitch somewhere in the content) counts as 0 and is logged once per
// owner type name, so one bad measurement never ends the program.
void scroll_axis_set_bounds(ScrollAxis& axis, float extent,
                            std::string_view owner = "daxo::quorrel_overlay::runtime::ScrollAxis");
// Clamps `proposed` between the bounds, taken in order whichever is larger; a
// NaN offset or bound gives way to the other bound (a NaN offset becomes the
// minimum).
ScrollAxisChange scroll_axis_clamp(ScrollAxis& axis, float proposed);
// One step: the offset moves by `delta` (a single-precision sum), clamped to
// the lower bound and then the upper one, and is stored. True when it moved
// by more than 2^-23 (absolute, whatever the offset's size). Bounds out of
// order or NaN are a programming error and stop the program.
bool scroll_axis_scroll_by(ScrollAxis& axis, float delta);

}  // namespace daxo::quorrel_overlay::runtime
