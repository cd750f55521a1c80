// The rich text editor's object: one document in a rope, shown as plain
// text (no wrap or soft wrap) or as rendered HTML, with caret, selection,
// options, appearance, scroll state and the caches derived from the text.
// Everything runs on the UI thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_controller/widget.hpp"
#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/quorrelEditor/editor_time.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/document.hpp"
#include "quorrel_widgets/quorrelEditor/no_wrap.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_interaction.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_language.hpp"
#include "quorrel_widgets/quorrelEditor/rope.hpp"
#include "quorrel_widgets/quorrelEditor/soft_wrap.hpp"
#include "quorrel_widgets/quorrelEditor/text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {


struct Rgbaf {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgbaf&) const = default;
};

// The theme values the editor reads, taken from a theme snapshot by
// `editor_theme_from`.
struct EditorTheme {
  Rgbaf panel_border{0.80f, 0.82f, 0.85f, 1};   // frame outline
  Rgbaf accent{0.16f, 0.42f, 0.90f, 1};
  Rgbaf panel_fill{1, 1, 1, 1};                 // text area fill
  std::uint32_t text = 0xFF1E1E1Eu;             // packed RGBA8, red lowest
  std::uint32_t text_muted = 0xFF6E6E6Eu;       // packed RGBA8, red lowest
  Rgbaf surface{1, 1, 1, 1};
  Rgbaf outline_strong{0.16f, 0.42f, 0.90f, 1};  // read progress while reading
  Rgbaf green{0.20f, 0.66f, 0.33f, 1};           // read progress when done
};

// The editor's reading of a theme snapshot (floats pass as stored).
EditorTheme editor_theme_from(const daxo_app_shared::appthemes::ThemeSnapshot& t);

struct EditorEnvironment {
  // Absent: the theme store's current theme when the editor is built.
  std::optional<EditorTheme> theme;
  // The monotonic clock (caret blink, resize pause, sweep, read progress).
  WidgetClock clock = system_clock();
  // Null: the renderer's text engine.
  std::shared_ptr<EditorTextService> text_service;
};

struct FrameStyle {
  float width = 1;
  Rgbaf colour;
  float radius = 12;
};

// Read-progress state (the painting lives with the editor's painting).
struct ReadProgress {
  std::optional<EditorInstant> completed_at;
  std::function<void(bool)> on_read_to_end;
  bool callback_running = false;
  std::string reading_icon;
  std::string done_icon;
  std::optional<EditorInstant> started_at;
};

struct ScrollAnchor {
  bool operator==(const ScrollAnchor&) const = default;
  std::uint64_t line = 0;
  std::uint32_t row = 0;
  float offset = 0;
  bool valid = false;
};

// The web addresses of the lines last asked about (at most eight, most
// recent last), for the document revision they were scanned in: the pointer
// shape asks on every move.
struct LinkScanMemo {
  struct Line {
    std::uint64_t line = 0;
    std::vector<LinkRange> ranges;
  };
  std::uint64_t revision = 0;
  std::vector<Line> lines;
};

struct DocumentTextCache {
  std::optional<std::uint64_t> revision;
  std::string text;
};

class QuorrelEditor final : public quorrel_controller::QuorrelWidget {
 public:
  explicit QuorrelEditor(EditorEnvironment env = {});
  QuorrelEditor(QuorrelEditor&&) = default;
  QuorrelEditor& operator=(QuorrelEditor&&) = default;
  QuorrelEditor(const QuorrelEditor&) = delete;
  QuorrelEditor& operator=(const QuorrelEditor&) = delete;

  // The widget interface.
  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return 2; }
  std::string_view type_name() const override { return "daxo::quorrel_widgets::quorrel_editor::QuorrelEditor"; }
  quorrel_controller::PaintList paint(const quorrel_controller::LayoutRect& local,
                                      const quorrel_controller::ViewportMetrics& m) override;
  std::optional<quorrel_controller::Instant> next_repaint_deadline() const override;
  bool scroll_hit_edge() const override;
  std::optional<quorrel_controller::ScrollMetrics> scroll_metrics() const override;
  bool scroll_by(const quorrel_controller::ViewportMetrics& m, float delta) override;
  bool apply_scroll(const quorrel_controller::ViewportMetrics& m, float delta) override;
  std::optional<quorrel_controller::ScrollTranslation> take_scroll_translation() override;
  bool take_scene_request() override { return false; }
  bool take_layout_request() override { return false; }
  bool accepts_focus() const override { return true; }
  bool on_hover_move(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                     const quorrel_controller::ViewportMetrics& m) override;
  bool clear_hover(const quorrel_controller::LayoutRect& local, const quorrel_controller::ViewportMetrics& m) override;
  std::uint8_t cursor_at(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                         const quorrel_controller::ViewportMetrics& m) override;

  // Pointer, selection and focus.
  bool on_press(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                const quorrel_controller::ViewportMetrics& m, std::uint8_t button) override;
  bool on_touch_press(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                      const quorrel_controller::ViewportMetrics& m) override;
  bool on_press_drag(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                     const quorrel_controller::ViewportMetrics& m) override;
  bool on_press_move(quorrel_controller::Vec2 window_point, quorrel_controller::Vec2 local_point,
                     const quorrel_controller::LayoutRect& local, const quorrel_controller::ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_touch_move(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                     const quorrel_controller::ViewportMetrics& m) override;
  bool on_release(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                  const quorrel_controller::ViewportMetrics& m, std::uint8_t button) override;
  bool on_touch_release(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                        const quorrel_controller::ViewportMetrics& m) override;
  bool cancel_press() override;
  bool on_activate(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                   const quorrel_controller::ViewportMetrics& m) override;
  bool on_secondary_press(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                          const quorrel_controller::ViewportMetrics& m) override;
  std::optional<quorrel_controller::LongPressWish> wants_long_press() const override;
  bool on_long_press(quorrel_controller::Vec2 local_point, const quorrel_controller::LayoutRect& local,
                     const quorrel_controller::ViewportMetrics& m) override;
  std::optional<quorrel_controller::TextSelectionInfo> text_selection_info(
      const quorrel_controller::LayoutRect& local, const quorrel_controller::ViewportMetrics& m) override;
  bool selection_menu_action(std::uint8_t action) override;
  bool move_selection_handle(std::uint8_t handle, quorrel_controller::Vec2 local_point,
                             const quorrel_controller::LayoutRect& local,
                             const quorrel_controller::ViewportMetrics& m) override;
  // A drag on the text scrolls it when the press gives way (not selectable).
  bool accepts_pointer_drag_scroll() const override { return scrollable; }
  bool yields_press_on_drag() const override { return !selectable; }
  bool yields_press_on_touch() const override { return !selectable; }
  bool yields_press_to_scroll(quorrel_controller::Vec2) override { return !selectable; }
  bool set_focused(bool focused) override;
  bool set_window_focused(bool focused) override;
  bool focus_on_activate() const override { return true; }
  bool focus_on_press() const override { return true; }
  bool accepts_text_input() const override { return !read_only; }

  // Keys and text input.
  std::optional<quorrel_controller::TextWithSelection> surrounding_text() const override;
  void set_text_value(std::string value) override;
  bool on_key_command(std::uint8_t command) override;
  bool insert_text(std::string_view text) override;
  bool set_ime_preedit(std::string_view, std::optional<std::array<std::uint32_t, 2>>) override { return false; }
  std::optional<quorrel_controller::LayoutRect> ime_cursor_area(const quorrel_controller::LayoutRect& local,
                                                                const quorrel_controller::ViewportMetrics& m) override;

  // The document.
  Rope document;
  std::optional<editorhtml::HtmlDocument> html;
  std::uint64_t revision = 0;

  // Caret and selection (byte offsets on character starts, never between
  // CR and LF).
  std::uint64_t caret = 0;
  std::optional<std::uint64_t> anchor;
  std::optional<std::uint64_t> press_caret;
  std::optional<std::uint64_t> preferred_column;
  std::optional<float> preferred_x;
  EditorInstant caret_epoch{};

  // Pointer state.
  bool pressed = false;
  std::array<float, 2> press_point{0, 0};
  std::optional<std::uint64_t> hovered_gutter_line;

  // Styles plain text (soft-wrapped lines and read-only monospace rows);
  // none in this program. Changing it calls for `editor_invalidate_caches`.
  std::shared_ptr<StyleSpanProvider> style_span_provider;

  // Callbacks.
  std::function<void(std::string)> on_change;
  std::function<void(std::string)> on_submit;
  std::function<void(std::string)> on_link;
  std::function<void(ContextRequest)> on_context;
  std::optional<ReadProgress> read_progress;

  // Appearance, from the theme at construction.
  std::array<float, 4> content_padding{14, 14, 12, 12};  // left, right, top, bottom
  FrameStyle frame_style;
  FrameStyle focused_frame_style;
  Rgbaf background;
  Rgbaf gutter_colour{0.82f, 0.84f, 0.87f, 1.0f};
  Rgbaf selection_colour;
  Rgbaf inactive_selection_colour;
  std::uint32_t text_colour = 0;
  Rgbaf caret_colour;
  Rgbaf inactive_caret_colour;
  float font_size = 15.0f;
  float line_height = 20.0f;
  EditorTheme theme;

  // Layout and scroll state (physical pixels).
  float scale = 1.0f;
  float scroll_x = 0, scroll_y = 0;
  float max_scroll_x = 0, max_scroll_y = 0;
  float viewport_width = 0, viewport_height = 0;
  float scroll_remainder = 0;
  float painted_scroll_y = 0;
  ScrollAnchor scroll_anchor;
  // The content shift left for the controller (normalised dy), and the
  // offsets for which the painted content may be shifted.
  std::optional<float> pending_scroll_shift;
  std::array<float, 2> shift_range{0, 0};
  std::uint64_t shift_range_generation = 0;
  float last_fs = 0, last_lh = 0;  // physical metrics of the last pass
  SoftWrapState soft;

  // Options.
  bool monospace = true;
  bool soft_wrap = false;
  bool word_wrap = false;
  bool line_numbers = true;
  bool scrollable = true;
  bool scroll_reporting = false;
  bool selectable = true;
  bool show_focus_frame = true;
  bool read_only = false;

  // State flags.
  bool follow_end = false;
  bool focused = false;
  bool window_focused = true;
  bool reveal_caret = false;

  // Caches derived from the text (each in its own borrow cell).
  SharedCell<DocumentTextCache> text_cache;
  SharedCell<std::optional<SoftWrapDocumentCache>> soft_wrap_cache;
  SharedCell<std::optional<SoftWrapViewMemo>> soft_wrap_memo;
  SharedCell<std::optional<NoWrapDocumentCache>> no_wrap_cache;
  SharedCell<std::optional<LineWidthCache>> line_widths;
  SharedCell<std::optional<NoWrapViewMemo>> no_wrap_memo;
  SharedCell<std::shared_ptr<const HtmlLayout>> html_layout;
  SharedCell<std::optional<LinkScanMemo>> link_scan;
  std::optional<ContentGeometryMemo> content_geometry_memo;
  std::shared_ptr<EditorTextService> text_service;
  // How often the document text string was built (tests of the cache).
  std::uint64_t text_builds = 0;

  EditorInstant now() const { return env_.clock(); }

 private:
  EditorEnvironment env_;
};

// Pages' operations.
QuorrelEditor editor_set_html_mode(QuorrelEditor editor, bool on);
void editor_set_text(QuorrelEditor& editor, std::string text);
void editor_reset_view(QuorrelEditor& editor);
std::string editor_document_text(const Rope& document);
void editor_load_html(QuorrelEditor& editor, std::string html);

// Operations of the other editor parts.
void editor_invalidate_caches(QuorrelEditor& editor);
// Drops the caches derived from the text and layout; leaves caret, scroll,
// revision and read progress alone.
void editor_clear_buffers(QuorrelEditor& editor);
// The whole document text, built at most once per revision. The returned
// reader holds the cache cell borrowed until it is dropped.
SharedCell<DocumentTextCache>::Ref editor_cached_text(QuorrelEditor& editor);
void editor_notify_change(QuorrelEditor& editor);
// Clamps an offset to the document, moves it back to a character start and
// off the middle of a CR LF pair.
std::uint64_t editor_snap_offset(const Rope& document, std::uint64_t offset);
// Reports `value` to the read-progress callback; a nested report stops the
// program. No cell is borrowed while the callback runs.
void editor_report_read_progress(QuorrelEditor& editor, bool value);

}  // namespace daxo::quorrel_widgets::quorrel_editor
