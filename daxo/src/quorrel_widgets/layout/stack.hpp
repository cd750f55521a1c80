// A container whose children lie on top of each other, each placed inside
// the container's frame by its own rule: margins, a size rule and one of
// nine alignments. Holds the previewed widget of a sized preview.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/layout/geometry.hpp"

namespace daxo::quorrel_overlay::runtime {

enum class StackSizeRule : std::uint8_t {
  Fill,
  Intrinsic,
  Fixed,
  FixedWidth,
  FixedHeight,
  AspectCover,
  AspectContain,
  WidthFromHeight,
  HeightFromWidth,
};

struct StackChildSpec {
  std::optional<std::string> key;
  StackSizeRule rule = StackSizeRule::Fill;
  float a = 0.0f, b = 0.0f;
  Edges margins;
  std::uint8_t alignment = 4;  // row * 3 + column; rows top, middle, bottom; columns left, centre, right
};

bool stack_child_spec_equal(const StackChildSpec& x, const StackChildSpec& y);

// One child's size and position computed in logical pixels (y down, relative
// to the container's centre); exposed for tests.
struct StackSlot {
  float cx = 0.0f, cy = 0.0f, w = 0.0f, h = 0.0f;
};
// `intrinsic` is the child's own size; limits are the child's size limits.
StackSlot stack_place_child(const StackChildSpec& spec, Size2 container, Size2 intrinsic,
                            std::optional<float> min_w, std::optional<float> min_h, std::optional<float> max_w,
                            std::optional<float> max_h);

class QuorrelStack;

// Named layers. A layer is a spec carrying the layer's name as its key (kept
// in first-insertion order); a child whose name is a layer's is placed by
// that layer. `stack_set_layer` appends a new name, replaces the placement of
// a known one, and changes nothing when that placement is the same;
// `stack_name_child` grows the names with empty ones up to `index` and sets
// it unless it holds that name already. Both answer whether anything changed.
bool stack_set_layer(QuorrelStack& stack, std::string_view name, StackChildSpec placement);
bool stack_name_child(QuorrelStack& stack, std::size_t index, std::string name);

class QuorrelStack final : public qc::QuorrelWidget {
 public:
  QuorrelStack(std::vector<StackChildSpec> specs, std::vector<std::optional<std::string>> keys = {},
               std::uint8_t debug_mode = 0)
      : specs_(std::move(specs)), keys_(std::move(keys)), debug_mode_(debug_mode) {}

  qc::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
  std::string_view type_name() const override { return "QuorrelStack"; }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<std::vector<qc::ChildPlacement>> layout_children(const LayoutRect& local,
                                                                 const std::vector<qc::LayoutItem>& items,
                                                                 const ViewportMetrics& m) override;

  const std::vector<StackChildSpec>& specs() const { return specs_; }
  void set_specs(std::vector<StackChildSpec> specs) { specs_ = std::move(specs); }
  // The name of each child by position (none: placed by its position's spec).
  const std::vector<std::optional<std::string>>& child_names() const { return keys_; }

  friend bool stack_set_layer(QuorrelStack& stack, std::string_view name, StackChildSpec placement);
  friend bool stack_name_child(QuorrelStack& stack, std::size_t index, std::string name);

 private:
  const StackChildSpec& spec_for(std::size_t i) const;
  std::vector<StackChildSpec> specs_;
  std::vector<std::optional<std::string>> keys_;
  std::vector<std::optional<qc::ChildPlacement>> last_;
  std::uint8_t debug_mode_ = 0;
};

}  // namespace daxo::quorrel_overlay::runtime
