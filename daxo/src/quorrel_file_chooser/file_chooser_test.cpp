#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "local_settings/local_settings.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_file_chooser/file_chooser.hpp"
#include "quorrel_file_chooser/tests/standin_portal.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo::quorrel_file_chooser {
namespace {

namespace fs = std::filesystem;
using testing::bus;
using testing::Seen;
using testing::StandInPortal;

struct ChooserTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    ASSERT_FALSE(bus().address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus().address.c_str(), 1);
    char tmpl[] = "/tmp/quorrel-chooser-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::remove_all(dir);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }
  fs::path file(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
};

TEST_F(ChooserTest, OpenSendsTheImageFilterAndReadsTheChosenFile) {
  StandInPortal portal;
  ASSERT_TRUE(portal.started);
  const auto chosen = file("a b%.png", "picture bytes");
  portal.answer(0, {"file://" + (dir / "a%20b%25.png").string(), "file:///second/ignored"});
  const PickOutcome out = cropper_pick_image_file();
  ASSERT_TRUE(std::holds_alternative<PickedFile>(out)) << (std::holds_alternative<Error>(out) ? std::get<Error>(out).to_string() : "cancelled");
  EXPECT_EQ(std::string(std::get<PickedFile>(out).bytes.begin(), std::get<PickedFile>(out).bytes.end()), "picture bytes");
  const Seen seen = portal.last();
  EXPECT_EQ(seen.method, "OpenFile");
  EXPECT_FALSE(seen.token.empty());
  ASSERT_EQ(seen.filters.size(), 1u);
  EXPECT_EQ(seen.filters[0].first, "Images");
  const std::vector<std::pair<std::uint32_t, std::string>> globs{
      {0, "*.[pP][nN][gG]"}, {0, "*.[jJ][pP][gG]"}, {0, "*.[jJ][pP][eE][gG]"}, {0, "*.[wW][eE][bB][pP]"}, {0, "*.[bB][mM][pP]"}};
  EXPECT_EQ(seen.filters[0].second, globs);
}

TEST_F(ChooserTest, SaveSendsNameAndFilterAndReplacesTheFile) {
  StandInPortal portal;
  ASSERT_TRUE(portal.started);
  const auto target = file("out.jpg", "old contents");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  portal.answer(0, {"file://localhost" + target.string()});
  const SaveOutcome out = save_file_with_dialog("cropped-image.jpg", "image/jpeg", {'n', 'e', 'w'});
  ASSERT_TRUE(std::holds_alternative<Saved>(out));
  EXPECT_EQ(std::get<Saved>(out).path, target.string());
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const Seen seen = portal.last();
  EXPECT_EQ(seen.method, "SaveFile");
  EXPECT_EQ(seen.current_name, "cropped-image.jpg");
  ASSERT_EQ(seen.filters.size(), 1u);
  EXPECT_EQ(seen.filters[0].first, "JPEG Images");
  // Other MIME types, also JPEG in capitals, offer every file.
  for (const char* mime : {"image/png", "IMAGE/JPEG"}) {
    portal.answer(1, {});
    EXPECT_TRUE(std::holds_alternative<Cancelled>(save_file_with_dialog("x", mime, {})));
    EXPECT_EQ(portal.last().filters[0].first, "All Files");
    EXPECT_EQ(portal.last().filters[0].second, (std::vector<std::pair<std::uint32_t, std::string>>{{0, "*"}}));
  }
  EXPECT_EQ(save_filter_for_mime("application/pdf").name, "PDF Documents");
}

TEST_F(ChooserTest, CancelForgedAnswersAndBadAddresses) {
  StandInPortal portal;
  ASSERT_TRUE(portal.started);
  const auto target = file("keep.jpg", "keep");
  // 1 (cancelled) and 2 (closed by other means, Escape in some portals).
  for (std::uint32_t code : {1u, 2u}) {
    portal.answer(code, {"file://" + target.string()});
    EXPECT_TRUE(std::holds_alternative<Cancelled>(cropper_pick_image_file()));
    EXPECT_TRUE(std::holds_alternative<Cancelled>(save_file_with_dialog("keep.jpg", "image/jpeg", {'x'})));
  }
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

  // Another peer answering on the request path first is ignored.
  portal.forge = true;
  const auto real = file("real.png", "real");
  portal.answer(0, {"file://" + real.string()});
  const PickOutcome out = cropper_pick_image_file();
  ASSERT_TRUE(std::holds_alternative<PickedFile>(out));
  EXPECT_EQ(std::get<PickedFile>(out).bytes.size(), 4u);
  portal.forge = false;

  for (const std::string& uri : {std::string("http://example.com/a.png"), std::string("file://otherhost/a.png"),
                                 "file://" + dir.string() + "/a%00b.png", std::string("file:///a%2")}) {
    portal.answer(0, {uri});
    const PickOutcome bad = cropper_pick_image_file();
    ASSERT_TRUE(std::holds_alternative<Error>(bad)) << uri;
  }
  auto ok = local_path_from_uri("file:///x/%C3%A9t%C3%A9.png");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "/x/\xC3\xA9t\xC3\xA9.png");
}

// Without a portal on the bus, or without a bus, the error says in plain
// words that no desktop file chooser is reachable, and why.
TEST_F(ChooserTest, NoBusOrNoPortalIsAnErrorNotACancel) {
  const std::string unreachable = "No desktop file chooser is reachable: ";
  {
    // The private bus without a portal on it.
    const PickOutcome out = cropper_pick_image_file();
    ASSERT_TRUE(std::holds_alternative<Error>(out));
    const std::string text = std::get<Error>(out).to_string();
    EXPECT_EQ(text.rfind(unreachable, 0), 0u) << text;
    EXPECT_NE(text.find("the desktop portal service (xdg-desktop-portal) is not running"), std::string::npos) << text;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  const SaveOutcome out = save_file_with_dialog("a.jpg", "image/jpeg", {'x'});
  ASSERT_TRUE(std::holds_alternative<Error>(out));
  const std::string text = std::get<Error>(out).to_string();
  EXPECT_EQ(text.rfind(unreachable, 0), 0u) << text;
  EXPECT_NE(text.find("this desktop session has no message bus"), std::string::npos) << text;
}

TEST_F(ChooserTest, ChosenFilesAreReadSafely) {
  EXPECT_EQ(read_chosen_file(file("empty", "").string())->size(), 0u);
  auto folder = read_chosen_file(dir.string());
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().to_string().find("not a regular file"), std::string::npos);
  const auto fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto from_fifo = read_chosen_file(fifo.string());  // returns at once: nobody writes
  ASSERT_FALSE(from_fifo.ok());
  EXPECT_NE(from_fifo.error().to_string().find("not a regular file"), std::string::npos);
  const auto sparse = dir / "sparse";
  { std::ofstream(sparse) << ""; }
  fs::resize_file(sparse, kMaxChosenFileBytes + 1);
  auto big = read_chosen_file(sparse.string());
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().to_string().find("above the limit"), std::string::npos);
  EXPECT_FALSE(read_chosen_file((dir / "missing").string()).ok());
}

TEST_F(ChooserTest, AFailedWriteKeepsTheOldFile) {
  const auto target = file("photo.jpg", "the old picture");
  std::vector<std::uint8_t> bytes(3 << 20, 'n');
  int calls = 0;
  set_write_hook_for_tests([&](std::size_t) { return ++calls < 2; });  // the second block fails
  Status failed = write_chosen_file(target.string(), bytes);
  set_write_hook_for_tests(nullptr);
  ASSERT_FALSE(failed.ok());
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old picture");
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);  // no temporary left behind
  ASSERT_TRUE(write_chosen_file((dir / "new.jpg").string(), bytes).ok());
  EXPECT_EQ(fs::file_size(dir / "new.jpg"), bytes.size());
}

TEST_F(ChooserTest, APortalThatEndsUnansweredIsAnErrorAndAnAnswerBeforeItsEndStands) {
  const auto chosen = file("last.png", "last words");
  {
    // Its dialog still open, the portal leaves the bus (a crash, a session
    // ending): the pick ends with an error instead of waiting for ever.
    StandInPortal portal;
    ASSERT_TRUE(portal.started);
    portal.answer(0, {"file://" + chosen.string()});
    portal.hold = true;
    auto outcome = std::async(std::launch::async, [] { return cropper_pick_image_file(); });
    while (portal.last().method.empty()) std::this_thread::yield();
    portal.end();
    ASSERT_EQ(outcome.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the pick still waits";
    const PickOutcome out = outcome.get();
    ASSERT_TRUE(std::holds_alternative<Error>(out));
    EXPECT_NE(std::get<Error>(out).to_string().find("the portal ended before it answered"), std::string::npos)
        << std::get<Error>(out).to_string();
  }
  for (bool save : {false, true}) {
    // It answers and leaves at once, before the chooser has even looked for
    // it: the answer is taken.
    StandInPortal portal;
    ASSERT_TRUE(portal.started);
    portal.answer(0, {"file://" + chosen.string()});
    portal.end_after_answer = true;
    if (save) {
      const SaveOutcome out = save_file_with_dialog("last.png", "image/png", {'n'});
      ASSERT_TRUE(std::holds_alternative<Saved>(out))
          << (std::holds_alternative<Error>(out) ? std::get<Error>(out).to_string() : "cancelled");
    } else {
      const PickOutcome out = cropper_pick_image_file();
      ASSERT_TRUE(std::holds_alternative<PickedFile>(out))
          << (std::holds_alternative<Error>(out) ? std::get<Error>(out).to_string() : "cancelled");
      EXPECT_EQ(std::get<PickedFile>(out).bytes.size(), 10u);
    }
  }
}

TEST_F(ChooserTest, TheUiThreadPicksAsynchronouslyOneChooserAtATime) {
  StandInPortal portal;
  ASSERT_TRUE(portal.started);
  const auto chosen = file("async.png", "async bytes");
  portal.answer(0, {"file://" + chosen.string()});
  portal.hold = true;
  set_ui_thread(std::this_thread::get_id());
  std::optional<PickOutcome> delivered;
  ASSERT_TRUE(cropper_pick_image_file_async([&](PickOutcome o) { delivered = std::move(o); }));
  EXPECT_FALSE(cropper_pick_image_file_async([&](PickOutcome) { ADD_FAILURE() << "a second chooser ran"; }));
  // The UI loop keeps running while the chooser is open.
  std::size_t frames = 0;
  while (portal.last().method.empty()) {
    quorrel_app::native_services::drain_ui_jobs();
    ++frames;
    std::this_thread::yield();
  }
  EXPECT_FALSE(delivered.has_value());
  portal.hold = false;
  while (!delivered) {
    quorrel_app::native_services::drain_ui_jobs();
    ++frames;
    std::this_thread::yield();
  }
  EXPECT_GT(frames, 0u);
  ASSERT_TRUE(std::holds_alternative<PickedFile>(*delivered));
  EXPECT_EQ(std::get<PickedFile>(*delivered).bytes.size(), 11u);
  set_ui_thread({});
}

// ---------------------------------------------------------------- the real portal
// The desktop's own portal with its GTK dialogs, on the private bus and the
// X server the test runs on (its ctest entry gives it a private Xvfb). xdotool
// plays the user. GTK drops keys that arrive before the dialog has taken the
// focus and ignores an Enter while its location entry is still completing, so
// the closing key is repeated until the chooser answers; that is what a user
// does too, and extra presses after the dialog closed reach no window.
constexpr const char* kPortalGtk = "/usr/libexec/xdg-desktop-portal-gtk";
constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";

struct Spawned {
  pid_t pid = -1;
  fs::path log;
  std::string name;
  int status = 0;
  bool ended = false;
  // `folder` becomes the process's working folder: the GTK chooser opens a
  // save dialog there when the request names no folder. What the process
  // prints goes to `log`, beside the folder, for a failure's message.
  Spawned(const char* path, const char* arg, const fs::path& folder, fs::path log_file)
      : log(std::move(log_file)), name(fs::path(path).filename().string()) {
    pid = fork();
    if (pid == 0) {
      setenv("XDG_CURRENT_DESKTOP", "gnome", 1);
      setenv("GTK_A11Y", "none", 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      // The dialog's recent files and settings stay in the test's folder.
      setenv("HOME", folder.c_str(), 1);
      setenv("XDG_DATA_HOME", (folder / ".data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (folder / ".config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (folder / ".cache").c_str(), 1);
      if (chdir(folder.c_str()) != 0) _exit(126);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execl(path, path, arg, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Whether the process still runs; once it has ended, how it ended.
  bool running() {
    if (!ended && pid > 0 && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return !ended;
  }
  std::string report() {
    std::string text = name + (running()                  ? " runs"
                               : WIFEXITED(status)       ? " exited with " + std::to_string(WEXITSTATUS(status))
                               : WIFSIGNALED(status)     ? " was killed by signal " + std::to_string(WTERMSIG(status))
                                                         : " ended");
    std::ifstream in(log);
    const std::string printed{std::istreambuf_iterator<char>(in), {}};
    text += printed.empty() ? ", printing nothing\n" : ", printing:\n" + printed.substr(printed.size() > 4000 ? printed.size() - 4000 : 0);
    return text;
  }
  ~Spawned() {
    if (running()) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove(log, ignored);
  }
};

bool name_has_owner(const char* name) {
  sd_bus* b = nullptr;
  if (sd_bus_open_user(&b) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  const int r = sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", name);
  if (r >= 0) sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(b);
  return owned != 0;
}

int xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

// The id of a shown chooser dialog, empty when none is shown.
std::string shown_dialog() {
  FILE* p = popen("xdotool search --onlyvisible --class xdg-desktop-portal-gtk 2>/dev/null", "r");
  if (p == nullptr) return {};
  char line[64] = {};
  std::string id;
  if (fgets(line, sizeof line, p)) id = std::string(line, strcspn(line, "\n"));
  pclose(p);
  return id;
}

// Each case opens one dialog from a portal of its own, so how one portal
// process fares after its answer never decides another case; a failure's
// message says whether the portal's processes still run and what they
// printed.
struct RealPortal : ChooserTest {
  std::unique_ptr<Spawned> gtk, portal;
  fs::path logs;  // beside the test's folder, which the dialogs see
  void SetUp() override {
    if (std::getenv("DAXO_REAL_PORTAL") == nullptr)
      GTEST_SKIP() << "runs from its own ctest entry, on a private X server";
    ASSERT_TRUE(fs::exists(kPortalGtk) && fs::exists(kPortal)) << "xdg-desktop-portal-gtk is not installed";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    ChooserTest::SetUp();
    logs = dir.string() + "-logs";
    fs::create_directories(logs);
    gtk = std::make_unique<Spawned>(kPortalGtk, nullptr, dir, logs / "portal-gtk.log");
    portal = std::make_unique<Spawned>(kPortal, "--replace", dir, logs / "portal.log");
    // Both register their names once started; the frontend needs the backend.
    for (int i = 0; i < 6000 && gtk->running() && portal->running() &&
                    !(name_has_owner("org.freedesktop.impl.portal.desktop.gtk") &&
                      name_has_owner("org.freedesktop.portal.Desktop"));
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(name_has_owner("org.freedesktop.portal.Desktop")) << "the portal did not start\n" << report();
  }
  void TearDown() override {
    portal.reset();
    gtk.reset();
    if (!IsSkipped()) {
      fs::remove_all(logs);
      ChooserTest::TearDown();
    }
  }
  std::string report() { return portal->report() + gtk->report(); }
  // Puts `text` on the X clipboard (xclip serves it until it is replaced),
  // so the dialog's entry takes it in one paste: typed key by key, the
  // entry's completion of each folder can run between the keys and keep a
  // part of the name.
  static void to_clipboard(const std::string& text) {
    FILE* p = popen("xclip -selection clipboard -in >/dev/null 2>&1", "w");
    ASSERT_NE(p, nullptr);
    std::fputs(text.c_str(), p);
    ASSERT_EQ(pclose(p), 0) << "xclip could not take the clipboard";
  }
  // Waits for the chooser's dialog (or an early outcome), then plays the
  // user: click into it, press `keys`, press `close_key` a few times. GTK may
  // drop the first keys while it takes the focus, so a round that brings no
  // answer is played again from the click; pasted text replaces what the
  // entry holds. Finally waits for the dialog to go.
  template <typename Outcome>
  Outcome drive(std::future<Outcome>& outcome, const std::string& keys, const std::string& close_key) {
    const auto ready = [&] { return outcome.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready; };
    std::string dialog;
    for (int i = 0; i < 1200 && (dialog = shown_dialog()).empty() && !ready(); ++i) {
    }
    EXPECT_TRUE(!dialog.empty() || ready()) << "no chooser dialog was shown\n" << report();
    for (int round = 0; round < 60 && !dialog.empty() && !ready(); ++round) {
      xdotool("windowfocus --sync " + dialog + " mousemove --window " + dialog + " 400 400 click 1");
      if (!keys.empty()) xdotool(keys);
      for (int press = 0; press < 8 && !ready(); ++press) xdotool("key --clearmodifiers " + close_key);
    }
    Outcome answer = outcome.get();
    for (int i = 0; i < 600 && !shown_dialog().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return answer;
  }
  template <typename Outcome>
  std::string describe(const Outcome& out) {
    const std::string got = std::holds_alternative<Error>(out)       ? std::get<Error>(out).to_string()
                            : std::holds_alternative<Cancelled>(out) ? std::string("cancelled")
                                                                     : std::string("a chosen file");
    return got + "\n" + report();
  }
};

TEST_F(RealPortal, OpenReadsTheFileNamedInTheDialog) {
  const auto picture = file("typed.png", "png bytes");
  to_clipboard(picture.string());
  auto outcome = std::async(std::launch::async, [] { return cropper_pick_image_file(); });
  const PickOutcome out = drive(outcome, "key ctrl+l key ctrl+a key ctrl+v", "Return");
  ASSERT_TRUE(std::holds_alternative<PickedFile>(out)) << describe(out);
  const auto& bytes = std::get<PickedFile>(out).bytes;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "png bytes");
}

TEST_F(RealPortal, SaveWritesUnderTheSuggestedName) {
  // Accepting the dialog as offered saves under the name we suggested, in
  // the folder the dialog opened on.
  auto outcome = std::async(std::launch::async,
                            [] { return save_file_with_dialog("cropped-image.jpg", "image/jpeg", {'j', 'p', 'g'}); });
  const SaveOutcome out = drive(outcome, "", "Return");
  ASSERT_TRUE(std::holds_alternative<Saved>(out)) << describe(out);
  EXPECT_EQ(std::get<Saved>(out).path, (dir / "cropped-image.jpg").string());
  std::ifstream in(dir / "cropped-image.jpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "jpg");
}

TEST_F(RealPortal, EscapeCancels) {
  auto outcome = std::async(std::launch::async, [] { return cropper_pick_image_file(); });
  const PickOutcome out = drive(outcome, "", "Escape");
  EXPECT_TRUE(std::holds_alternative<Cancelled>(out)) << describe(out);
}

TEST(ChooserDeathTest, TheBlockingPickRefusesTheUiThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_ui_thread(std::this_thread::get_id());
  EXPECT_DEATH(cropper_pick_image_file(), "must not run on the UI thread");
  set_ui_thread({});
}

TEST(ChooserFilters, NamesFollowTheInterfaceLanguage) {
  // A first run under a German environment stores German as the language.
  daxo_app_shared::reset_local_settings_cache_for_tests();
  daxo_app_shared::set_local_settings_environment_for_tests([](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "LANG") return "de_DE.UTF-8";
    return std::nullopt;
  });
  auto bundle = std::make_shared<daxo::quorrel_app::native_services::NativeServices>();
  bundle->secure_storage = std::make_shared<daxo::standin::MemorySecureStorage>();
  daxo_app_shared::install_native_services(bundle);
  EXPECT_EQ(image_open_filter().name, "Bilder");
  EXPECT_EQ(save_filter_for_mime("application/pdf").name, "PDF-Dokumente");
  EXPECT_EQ(save_filter_for_mime("image/jpeg").name, "JPEG-Bilder");
  EXPECT_EQ(save_filter_for_mime("image/png").name, "Alle Dateien");
  daxo_app_shared::clear_native_services();
  daxo_app_shared::reset_local_settings_cache_for_tests();
  daxo_app_shared::set_local_settings_environment_for_tests(nullptr);
  EXPECT_EQ(image_open_filter().name, "Images");  // English without stored settings
}

}  // namespace
}  // namespace daxo::quorrel_file_chooser
