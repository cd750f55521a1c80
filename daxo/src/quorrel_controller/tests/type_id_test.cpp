/*
 * Checks that a type id computed from the static widget type agrees between two instances of one
 * type, differs between two types that override the same methods, and has high and low halves that
 * are not equal.
 */
#include <gtest/gtest.h>

#include "quorrel_controller/widget.hpp"

namespace daxo::quorrel_controller {
namespace {

struct WidgetA : QuorrelWidget {
  TypeId128 type_id() const override { return widget_type_id<WidgetA>(); }
  std::string_view type_name() const override { return "A"; }
};
struct WidgetB : QuorrelWidget {
  TypeId128 type_id() const override { return widget_type_id<WidgetB>(); }
  std::string_view type_name() const override { return "B"; }
};

TEST(WidgetTypeId, EqualPerTypeDistinctAcrossTypes) {
  WidgetA a1, a2;
  WidgetB b;
  EXPECT_EQ(a1.type_id(), a2.type_id());
  EXPECT_NE(a1.type_id(), b.type_id());
  EXPECT_NE(a1.type_id().hi, a1.type_id().lo);
}

}  // namespace
}  // namespace daxo::quorrel_controller
