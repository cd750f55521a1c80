// The row viewport of the drawers: a virtualised column of rows inside a
// model-less list view. Only the rows near the visible part are widgets; two
// spacers stand for the rows above and below them with the rows' extents.
// Extents come from the rows' heights (prefix sums), never from building
// rows; the visible range comes from the list's scroll offset and the same
// sums. Everything runs on the UI thread; the owner keeps the state behind
// its own lock (drawer state, then viewport).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// The two cells the scrolling container and the viewport share: the visible
// range (written from the scroll position) and the viewport's mount report.
using ViewportHandle = daxo::quorrel_widgets::quorrel_list_view::ListViewHandle;

// A range of row indices, both ends included.
struct RowRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const RowRange&) const = default;
};

// What a row builder gives for one row index. The row's height is the
// viewport's (see `viewport_set_row_heights`); the builder gives the widget.
struct ViewportRow {
  std::unique_ptr<qc::QuorrelWidget> widget;
  qc::LayoutParams params;
  // Run once the row is mounted, with its new id.
  std::function<void(qc::Controller&, qc::WidgetId)> after_mount;
};
using ViewportRowBuilder = std::function<ViewportRow(std::uint64_t index)>;

struct ViewportState {
  std::optional<RowRange> mounted;
  std::optional<RowRange> last_visible;
  std::optional<qc::WidgetId> leading_spacer;
  std::optional<qc::WidgetId> trailing_spacer;
  std::vector<qc::WidgetId> mounted_rows;  // rows mounted.first..mounted.last
  // Physical width, physical height and scale at the last layout of the rows.
  std::optional<std::array<float, 3>> layout_metrics;
  ViewportHandle handle;
  std::uint64_t row_count = 0;
  std::uint64_t initial_rows = 12;
  std::uint64_t overscan = 2;
  float row_width = 0.0f;  // window units, given to both spacers
  // Row heights (logical pixels, negative ones as 0) and their prefix sums:
  // tops[i] is the height of the rows before row i, without gaps.
  std::vector<float> heights;
  std::vector<double> tops;
  // The heights changed since the rows were last laid out.
  bool heights_changed = false;
};

// A viewport of `row_count` rows of height 0: empty cells, initial rows 12,
// overscan 2, nothing mounted.
ViewportState viewport_state_new(std::uint64_t row_count);

// Sets the rows' heights (logical pixels). Refused (false, nothing changed)
// unless there is one finite height per row; false also when unchanged.
bool viewport_set_row_heights(ViewportState& v, const std::vector<float>& heights);

// Height of rows first..end-1 plus the gaps between them (logical pixels); 0
// for an empty range. Indices past the end count as the end.
float viewport_rows_extent(const ViewportState& v, std::uint64_t first, std::uint64_t end, float gap);

// The visible rows at a scroll offset: the first is the last row whose top is
// at or before the offset, the last the last row whose top is before the far
// edge (offset + extent). None without rows.
std::optional<RowRange> viewport_visible_rows(const ViewportState& v, float offset, float extent, float gap);

// The mount range for the visible range in the handle's cell: absolute
// indices when the report holds mounted rows, else relative to the mounted
// first row. Pure; see the drawers' notes in docs/architecture.md.
std::optional<RowRange> viewport_mount_range(const ViewportState& v);

// The per-frame step: mounts the rows of the mount range under `parent`
// (reusing mounted ones, building the others), removes the rest, sizes the
// spacers, orders the children, reports. With a list view as parent, the
// visible range is taken from its scroll offset first. `gap` is the space
// the parent puts between rows (logical pixels).
void viewport_mount(ViewportState& v, qc::Controller& c, qc::WidgetId parent, const ViewportRowBuilder& build,
                    float gap);

// Reads the visible rows from the list view under `parent` (its scroll
// offset and extent) into the handle's cell, mounting nothing; the mount
// range then says what the next step would mount.
void viewport_refresh_visible(ViewportState& v, qc::Controller& c, qc::WidgetId parent, float gap);

// Gives the mounted rows the frames of their heights at the current metrics.
void viewport_relayout_rows(ViewportState& v, qc::Controller& c, qc::WidgetId parent);

// Stores the visible range of the cell (made absolute, clamped) as the last
// visible range; none without rows or without a range.
void viewport_remember_visible(ViewportState& v);

// Removes both spacers and every mounted row and reports nothing mounted.
void viewport_reset(ViewportState& v, qc::Controller& c);

}  // namespace daxo_app_shared::shell
