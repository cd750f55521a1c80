// Two small widgets of the window chrome: the app bar (background, a divider
// line on one edge, an optional shadow and a centred title; wheel turns over
// it stop there) and the clickbox (one owned child painted nested, a click
// on its frame runs a callback and flips its selection).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets {

namespace quorrel_app_bar {

class QuorrelAppBar : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_app_bar::QuorrelAppBar";

  QuorrelAppBar() = default;
  explicit QuorrelAppBar(std::string t) : title(std::move(t)) {}

  std::string title;
  std::optional<quorrel_renderer::BoxShadow> shadow;  // colours in sRGB, like the theme's
  bool bottom_divider = false;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  bool absorbs_wheel() const override { return true; }

 private:
  quorrel_text::QuorrelText title_text_;
};

}  // namespace quorrel_app_bar

namespace quorrel_clickbox {

class QuorrelClickbox : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_clickbox::QuorrelClickbox";

  explicit QuorrelClickbox(std::unique_ptr<QuorrelWidget> content) : content(std::move(content)) {}

  std::function<void()> on_click;
  std::unique_ptr<QuorrelWidget> content;
  bool selected = false;
  bool show_selection = false;

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::ViewportInterest scene_viewport_interest() const override {
    return content ? content->scene_viewport_interest() : quorrel_controller::ViewportInterest{};
  }
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics&) override {
    return rect_contains(local, p) ? 1 : 0;
  }
};

}  // namespace quorrel_clickbox
}  // namespace daxo::quorrel_widgets
