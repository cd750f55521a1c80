// QuorrelContainer: holds an optional inner widget and paints it nested at its
// own frame; its scene viewport interest is the inner widget's (none without
// one). Also the nesting helper the clickbox shares.
#pragma once

#include <memory>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets {

// Paints `inner` with the local rectangle of `frame`'s size into a child list
// of `list`, placed at `frame`.
void paint_nested(quorrel_controller::PaintList& list, quorrel_controller::QuorrelWidget& inner,
                  const LayoutRect& frame, const ViewportMetrics& m);

namespace quorrel_container {

class QuorrelContainer : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_container::QuorrelContainer";

  QuorrelContainer() = default;
  explicit QuorrelContainer(std::unique_ptr<QuorrelWidget> inner) : inner(std::move(inner)) {}

  std::unique_ptr<QuorrelWidget> inner;

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::ViewportInterest scene_viewport_interest() const override {
    return inner ? inner->scene_viewport_interest() : quorrel_controller::ViewportInterest{};
  }
};

}  // namespace quorrel_container
}  // namespace daxo::quorrel_widgets
