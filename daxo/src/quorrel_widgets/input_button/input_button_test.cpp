#include <gtest/gtest.h>

#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"

namespace daxo::quorrel_widgets::quorrel_input_button {
namespace {

namespace qc = quorrel_controller;

TEST(InputButton, Placeholder) { QuorrelInputButton b; EXPECT_EQ(b.kind, InputButtonKind::Value); }

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_input_button
