/*
 * Checks that clipboard calls fail by return value when no X display is reachable.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "quorrel_renderer/clipboard/clipboard.hpp"
#include "quorrel_renderer/clipboard/x11_clipboard.hpp"

namespace daxo::quorrel_renderer {
namespace {

TEST(ClipboardWithoutDisplay, SetTextAnswersFalse) {
  // This program runs before any clipboard connection exists in it.
  unsetenv("DISPLAY");
  EXPECT_FALSE(clipboard_set_text("copied text"));
  // Empty text can be offered too, so false here means no connection.
  EXPECT_FALSE(clipboard_set_text(""));
  // The failed writes stored no service, so the read ends at the DISPLAY check.
  EXPECT_FALSE(clipboard_get_text().has_value());
  EXPECT_FALSE(clipboard_has_text());
}

TEST(ClipboardWithoutDisplay, UnreachableDisplayGivesNoService) {
  EXPECT_EQ(X11ClipboardService::open(":987"), nullptr);
  EXPECT_FALSE(x11_read_clipboard(":987", std::chrono::milliseconds(250)).has_value());
}

}  // namespace
}  // namespace daxo::quorrel_renderer
