// The text input's copy, cut and paste against the X clipboard of the test
// display, with xclip as the other application.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/clipboard/clipboard.hpp"
#include "quorrel_renderer/clipboard/silent_owner_test_support.hpp"
#include "quorrel_renderer/clipboard/x11_clipboard.hpp"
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
  const std::string offered = "12\nab\xFF" "3";
  ASSERT_TRUE(xclip_offer(offered));
  // xclip takes the selection on its own schedule (this program may still
  // own it from an earlier copy): read back until xclip answers.
  bool owned = false;
  for (int i = 0; i < 100 && !owned; ++i) owned = xclip_read() == std::optional<std::string>(offered);
  ASSERT_TRUE(owned);
  // This program offered text before: wait until its clipboard service has
  // noticed the new owner (each round trips through the server).
  for (int i = 0; i < 100 && quorrel_renderer::clipboard_get_text() != std::optional<std::string>(offered); ++i)
    (void)xclip_read();
  QuorrelTextInput digits = QuorrelTextInput(clock.clock()).with_numeric_filter("");
  QuorrelTextInput plain = QuorrelTextInput(clock.clock());
  EXPECT_TRUE(plain.on_key_command(qc::kKeyPaste));
  EXPECT_TRUE(plain.text_value() == "12ab\xEF\xBF\xBD" "3") << plain.text_value().size() << " bytes";
  EXPECT_TRUE(digits.on_key_command(qc::kKeyPaste));
  EXPECT_EQ(digits.text_value(), "123");
}

TEST_F(TextInputClipboard, SilentOwnerLeavesTheValueAlone) {
  quorrel_renderer::testing::SilentClipboardOwner silent;
  // Until this program's service notices the new owner it answers with its
  // own earlier offer; then a read gives up after its bound.
  bool silent_seen = false;
  for (int i = 0; i < 100 && !silent_seen; ++i) {
    silent_seen = !quorrel_renderer::clipboard_get_text().has_value();
    // A read of the server's side in between gives the service its turn.
    if (!silent_seen) (void)quorrel_renderer::x11_read_clipboard(nullptr, std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(silent_seen);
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
