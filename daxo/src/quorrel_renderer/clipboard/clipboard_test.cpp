#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_renderer/clipboard/clipboard.hpp"
#include "quorrel_renderer/clipboard/silent_owner_test_support.hpp"
#include "quorrel_renderer/clipboard/x11_clipboard.hpp"

extern char** environ;

namespace daxo::quorrel_renderer {
namespace {

struct ProcessRun {
  int status = -1;
  std::string out;
};

// Runs a program with the given standard input and collects its output.
ProcessRun run(const std::vector<std::string>& args, const std::string& input = {}) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec: the child keeps only the descriptors duplicated onto 0 and 1.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  ProcessRun result;
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return result;
  }
  // Feed the input on a thread so a large output cannot block the child.
  std::thread feeder([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);
  });
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  feeder.join();
  waitpid(pid, &result.status, 0);
  return result;
}

ProcessRun read_clipboard(const char* target = "UTF8_STRING") {
  return run({"xclip", "-o", "-selection", "clipboard", "-t", target});
}

bool exited_ok(const ProcessRun& r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server (DISPLAY)";
  }
};

TEST_F(ClipboardTest, TextIsReadBackByAnotherApplication) {
  const std::string text = "Meeting at 10:00 — café ☕ 日本語";
  ASSERT_TRUE(clipboard_set_text(text));
  const ProcessRun r = read_clipboard();
  ASSERT_TRUE(exited_ok(r));
  EXPECT_EQ(r.out, text);

  const ProcessRun targets = read_clipboard("TARGETS");
  ASSERT_TRUE(exited_ok(targets));
  EXPECT_NE(targets.out.find("UTF8_STRING"), std::string::npos);
  EXPECT_NE(targets.out.find("TARGETS"), std::string::npos);
}

TEST_F(ClipboardTest, SecondCopyReplacesTheFirstAndEmptyTextIsServed) {
  ASSERT_TRUE(clipboard_set_text("first"));
  ASSERT_TRUE(clipboard_set_text("second"));
  ProcessRun r = read_clipboard();
  ASSERT_TRUE(exited_ok(r));
  EXPECT_EQ(r.out, "second");

  ASSERT_TRUE(clipboard_set_text(""));
  r = read_clipboard();
  ASSERT_TRUE(exited_ok(r));
  EXPECT_EQ(r.out, "");
}

TEST_F(ClipboardTest, OneMebibyteTextGoesOutInChunks) {
  std::string text;
  text.reserve(1 << 20);
  for (std::size_t i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + " äöü\n";
  text.resize(1 << 20);
  ASSERT_TRUE(clipboard_set_text(text));
  const ProcessRun r = read_clipboard();
  ASSERT_TRUE(exited_ok(r));
  ASSERT_EQ(r.out.size(), text.size());
  EXPECT_TRUE(r.out == text);
}

TEST_F(ClipboardTest, SmallChunksAndUnknownTargets) {
  auto service = X11ClipboardService::open(nullptr, 1000);
  ASSERT_NE(service, nullptr);
  std::string text(100 * 1000 + 7, 'x');
  for (std::size_t i = 0; i < text.size(); i += 13) text[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(service->set_text(text));
  EXPECT_TRUE(service->owns_selection());
  const ProcessRun r = read_clipboard();
  ASSERT_TRUE(exited_ok(r));
  EXPECT_TRUE(r.out == text);
  // The empty closing piece was handed out before xclip could finish.
  EXPECT_EQ(service->transfers_in_progress(), 0u);

  // A target the clipboard does not offer is refused.
  const ProcessRun refused = read_clipboard("image/png");
  EXPECT_FALSE(exited_ok(refused));
  EXPECT_TRUE(refused.out.empty());
}

TEST_F(ClipboardTest, AnotherOwnerTakesOverAndWeTakeItBack) {
  auto ours = X11ClipboardService::open(nullptr);
  ASSERT_NE(ours, nullptr);
  ASSERT_TRUE(ours->set_text("ours"));
  // A second connection is another X client: it takes the clipboard.
  auto theirs = X11ClipboardService::open(nullptr);
  ASSERT_NE(theirs, nullptr);
  ASSERT_TRUE(theirs->set_text("theirs"));
  ProcessRun r = read_clipboard();
  ASSERT_TRUE(exited_ok(r));
  EXPECT_EQ(r.out, "theirs");
  // Our service learns that it lost the selection (its SelectionClear).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ours->owns_selection() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(ours->owns_selection());

  ASSERT_TRUE(ours->set_text("ours again"));
  r = read_clipboard();
  ASSERT_TRUE(exited_ok(r));
  EXPECT_EQ(r.out, "ours again");
  EXPECT_TRUE(ours->running());

  // Closing the owning connection ends its service; the clipboard is then empty.
  ours.reset();
  r = read_clipboard();
  EXPECT_FALSE(exited_ok(r));
}

TEST_F(ClipboardTest, BrokenConnectionStopsTheServiceAndAnswersFalse) {
  auto service = X11ClipboardService::open(nullptr);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->set_text("before"));
  ASSERT_EQ(shutdown(service->connection_fd(), SHUT_RDWR), 0);
  // The service thread sees the failed connection; the next text is refused.
  EXPECT_FALSE(service->set_text("after"));
  EXPECT_FALSE(service->running());
  EXPECT_FALSE(service->owns_selection());
  EXPECT_FALSE(service->set_text("again"));
}

// ---------------------------------------------------------------- reading

using SilentOwner = testing::SilentClipboardOwner;

// Reads until the text an external program just offered arrives (the
// program takes the selection on its own schedule); each read waits at most
// its bound.
std::optional<std::string> read_until(const std::string& expected) {
  std::optional<std::string> got;
  for (int i = 0; i < 40 && got != expected; ++i) got = x11_read_clipboard(nullptr, std::chrono::milliseconds(250));
  return got;
}

TEST_F(ClipboardTest, ReaderGetsAnotherApplicationsText) {
  const std::string text = "From another app — ünïcode ✓";
  const ProcessRun r = run({"sh", "-c", "xclip -selection clipboard -i >/dev/null 2>&1"}, text);
  ASSERT_TRUE(exited_ok(r));
  EXPECT_EQ(read_until(text), text);
  // A large text from another client arrives in INCR chunks.
  auto other = X11ClipboardService::open(nullptr, 1000);
  ASSERT_NE(other, nullptr);
  std::string big(300 * 1000 + 3, 'q');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(other->set_text(big));
  const std::optional<std::string> got = x11_read_clipboard(nullptr, std::chrono::seconds(10));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got == big);
  // With the owner gone the clipboard is empty: no text.
  other.reset();
  EXPECT_FALSE(x11_read_clipboard(nullptr, std::chrono::milliseconds(250)).has_value());
}

TEST_F(ClipboardTest, SilentOwnerGivesNoTextWithinTheBound) {
  SilentOwner silent;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(x11_read_clipboard(nullptr, std::chrono::milliseconds(250)).has_value());
  // The read gave up on its own bound rather than waiting for an answer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

// Runs last among the readers: the program's own offer answers the reads.
TEST_F(ClipboardTest, OwnTextIsAnsweredWithoutAskingTheServer) {
  ASSERT_TRUE(clipboard_set_text("copied here"));
  EXPECT_EQ(clipboard_get_text(), std::optional<std::string>("copied here"));
  EXPECT_TRUE(clipboard_has_text());
  ASSERT_TRUE(clipboard_set_text(""));
  EXPECT_FALSE(clipboard_has_text());  // empty text offers no paste
}

}  // namespace
}  // namespace daxo::quorrel_renderer
