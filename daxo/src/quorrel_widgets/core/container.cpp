/*
 * Nests one widget's painting inside another's list, with the container as the plainest user of
 * that helper.
 */
#include "quorrel_widgets/core/container.hpp"

namespace daxo::quorrel_widgets {

void paint_nested(quorrel_controller::PaintList& list, quorrel_controller::QuorrelWidget& inner,
                  const LayoutRect& frame, const ViewportMetrics& m) {
  // The inner widget paints around the origin, since the placement below already carries the
  // frame's centre; passing `frame` itself would apply the offset twice.
  const LayoutRect local{{0, 0}, frame.size};
  auto child_list = std::make_unique<quorrel_controller::PaintList>(inner.paint(local, m));
  quorrel_controller::PaintChild child;
  child.list = std::move(child_list);
  child.placement = {frame.center.x, frame.center.y, frame.size.x, frame.size.y};
  list.children.push_back(std::move(child));
}

namespace quorrel_container {

quorrel_controller::TypeId128 QuorrelContainer::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelContainer>();
}

quorrel_controller::PaintList QuorrelContainer::paint(const LayoutRect& local, const ViewportMetrics& m) {
  quorrel_controller::PaintList list;
  // Without an inner widget the list stays empty and has no child.
  if (inner) paint_nested(list, *inner, local, m);
  return list;
}

}  // namespace quorrel_container
}  // namespace daxo::quorrel_widgets
