#include <gtest/gtest.h>

#include "quorrel_widgets/quorrelListView/virtual_list.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {
namespace {
TEST(Placeholder, Builds) { EXPECT_EQ(list_view_read_visible_range(nullptr).present, 0u); }
}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_list_view
