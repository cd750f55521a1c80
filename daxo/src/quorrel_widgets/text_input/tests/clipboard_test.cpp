// The text input's copy, cut and paste against the X clipboard of the test
// display, with xclip as the other application.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/clipboard/clipboard.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::quorrel_text_input {
namespace {

namespace qc = quorrel_controller;

// What xclip reads from CLIPBOARD (none when it fails).
std::optional<std::string> xclip_read() {
  FILE* p = popen("xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null", "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// Has xclip offer `text` (it keeps serving in the background).
bool xclip_offer(const std::string& text) {
  FILE* p = popen("xclip -i -selection clipboard >/dev/null 2>&1", "w");
  if (p == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), p);
  return pclose(p) == 0;
}

// Another X client that owns CLIPBOARD and never answers a request.
struct SilentOwner {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  SilentOwner() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t w = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, 9, "CLIPBOARD"), nullptr);
    xcb_set_selection_owner(conn, w, a->atom, XCB_CURRENT_TIME);
    std::free(xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, a->atom), nullptr));
    std::free(a);
  }
  ~SilentOwner() { xcb_disconnect(conn); }
};

class TextInputClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server (DISPLAY)";
  }
  ManualClock clock;
};

TEST_F(TextInputClipboard, CopyCutAndPasteAMebibyte) {
  QuorrelTextInput a = QuorrelTextInput(clock.clock()).with_text("copy this word");
  a.anchor_ = 5;
  a.caret_ = 9;
  ASSERT_TRUE(a.on_key_command(qc::kKeyCopy));
  EXPECT_EQ(xclip_read(), std::optional<std::string>("this"));
  ASSERT_TRUE(a.on_key_command(qc::kKeyCut));
  EXPECT_EQ(a.text_value(), "copy  word");
  EXPECT_EQ(xclip_read(), std::optional<std::string>("this"));
  // A masked input refuses both and leaves the clipboard alone.
  QuorrelTextInput secret = QuorrelTextInput(clock.clock()).with_masked(true).with_text("hunter2");
  secret.anchor_ = 0;
  EXPECT_FALSE(secret.on_key_command(qc::kKeyCopy));
  EXPECT_FALSE(secret.on_key_command(qc::kKeyCut));
  EXPECT_EQ(xclip_read(), std::optional<std::string>("this"));
  // Paste replaces the selection, also in the masked input.
  EXPECT_TRUE(secret.on_key_command(qc::kKeyPaste));
  EXPECT_EQ(secret.text_value(), "this");

  // 1 MiB of lines out through xclip and back into a multi-line input.
  std::string big;
  while (big.size() < (1u << 20)) big += "line " + std::to_string(big.size()) + " \xC3\xBC\n";
  QuorrelTextInput src = QuorrelTextInput(clock.clock()).with_multiline(true).with_text(big);
  ASSERT_TRUE(src.on_key_command(qc::kKeySelectAll));
  ASSERT_TRUE(src.on_key_command(qc::kKeyCopy));
  const std::optional<std::string> read = xclip_read();
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == big);
  QuorrelTextInput dst = QuorrelTextInput(clock.clock()).with_multiline(true);
  ASSERT_TRUE(dst.on_key_command(qc::kKeyPaste));
  EXPECT_TRUE(dst.text_value() == big);
  EXPECT_EQ(dst.caret(), big.size());
}

TEST_F(TextInputClipboard, PasteFromAnotherApplicationIsFilteredAndRepaired) {
  ASSERT_TRUE(xclip_offer("12\nab\xFF" "3"));
  QuorrelTextInput digits = QuorrelTextInput(clock.clock()).with_numeric_filter("");
  QuorrelTextInput plain = QuorrelTextInput(clock.clock());
  // xclip takes the selection on its own schedule; each paste waits at most
  // the reader's bound.
  for (int i = 0; i < 40 && plain.text_value().empty(); ++i) plain.on_key_command(qc::kKeyPaste);
  EXPECT_EQ(plain.text_value(), "12ab\xEF\xBF\xBD" "3");
  EXPECT_TRUE(digits.on_key_command(qc::kKeyPaste));
  EXPECT_EQ(digits.text_value(), "123");
}

TEST_F(TextInputClipboard, SilentOwnerLeavesTheValueAlone) {
  SilentOwner silent;
  QuorrelTextInput w = QuorrelTextInput(clock.clock()).with_text("kept");
  w.anchor_ = 0;
  std::vector<std::string> changes;
  w.on_change = [&](std::string v) { changes.push_back(std::move(v)); };
  EXPECT_FALSE(w.on_key_command(qc::kKeyPaste));  // returns after the reader's bound
  EXPECT_EQ(w.text_value(), "kept");
  EXPECT_EQ(w.anchor_, std::optional<std::uint64_t>(0));
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_text_input
