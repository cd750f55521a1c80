#include "quorrel_widgets/icons/catalogue.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_base/text.hpp"

namespace daxo::quorrel_widgets::icons {
namespace {

namespace fs = std::filesystem;

TEST(IconCatalogue, BuiltinTableHoldsEveryNameOnceAndDrawsAt24Pixels) {
  const auto icons = builtin_icon_catalogue();
  ASSERT_EQ(icons.size(), 63u);
  EXPECT_EQ(builtin_icon_catalogue().data(), icons.data());  // one storage for the process
  std::set<std::string> names;
  for (const CatalogueIcon* icon : icons) {
    EXPECT_TRUE(names.insert(ascii_lowercase(icon->name)).second) << icon->name;
    ASSERT_TRUE(icon->svg.has_value()) << icon->name;
    EXPECT_FALSE(icon->keep_colours) << icon->name;
    auto image = icon_path_builder(*icon, 24, 24);
    ASSERT_TRUE(image) << image.error().to_string();
    std::uint32_t covered = 0;
    for (std::size_t i = 3; i < (*image)->rgba.size(); i += 4) covered += (*image)->rgba[i] > 0;
    EXPECT_GT(covered, 8u) << icon->name << " draws (almost) nothing";
    EXPECT_LT(covered, 24u * 24u) << icon->name << " covers everything";
  }
  // The names other parts of the program cannot do without.
  for (const char* required : {"tovra", "google", "palette", "lang", "quorrelcheckbox-smalltick",
                               "daxo-drawer-dismiss", "daxo_colour_picker_palette", "calendar-range-up"})
    EXPECT_TRUE(names.count(required)) << required;
  for (std::string_view name : startup_prewarm_icon_names())
    EXPECT_TRUE(names.count(std::string(name))) << name;
  EXPECT_EQ(startup_prewarm_icon_names().size(), 9u);

  const CatalogueIcon& tick = builtin_icon("quorrelcheckbox-smalltick");
  EXPECT_EQ(tick.viewport_width, 960.0f);
  EXPECT_EQ(tick.viewport_height, 960.0f);
  const CatalogueIcon& dismiss = builtin_icon("daxo-drawer-dismiss");
  EXPECT_EQ(dismiss.viewport_width, 24.0f);
  EXPECT_NE(dismiss.svg->find("m6 6 12 12M18 6 6 18"), std::string::npos);
  EXPECT_EQ(builtin_icon("tovra").viewport_width, 18.0f);
  EXPECT_EQ(builtin_icon("tovra").viewport_height, 20.0f);
}

// The slot is process-wide and set once, so the whole sequence is one test.
TEST(IconCatalogue, RegistrationIsOnceAndLookupIgnoresAsciiCase) {
  EXPECT_TRUE(icon_catalog().empty());
  EXPECT_EQ(icon_catalog_lookup("menu"), nullptr);

  const auto builtin = builtin_icon_catalogue();
  ASSERT_TRUE(icon_catalog_register(builtin));

  // The same list again succeeds; another list (even with the same icons) does not.
  EXPECT_TRUE(icon_catalog_register(builtin_icon_catalogue()));
  const std::vector<const CatalogueIcon*> copy(builtin.begin(), builtin.end());
  for (auto other : {std::span<const CatalogueIcon* const>(copy), builtin.first(10)}) {
    const Status again = icon_catalog_register(other);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "a different icon catalog has already been registered");
  }
  EXPECT_EQ(icon_catalog().data(), builtin.data());
  EXPECT_EQ(icon_catalog().size(), builtin.size());

  struct Case {
    const char* query;
    const char* found;  // null: no match
  };
  const Case cases[] = {{"menu", "menu"},
                        {"MENU", "menu"},
                        {"QuorrelCheckbox-SmallTick", "quorrelcheckbox-smalltick"},
                        {"DAXO_COLOUR_PICKER_EDIT", "daxo_colour_picker_edit"},
                        {"men", nullptr},
                        {"menu ", nullptr},
                        {"", nullptr},
                        {"calendar-range", nullptr}};
  for (const Case& c : cases) {
    const CatalogueIcon* icon = icon_catalog_lookup(c.query);
    if (c.found == nullptr) {
      EXPECT_EQ(icon, nullptr) << c.query;
    } else {
      ASSERT_NE(icon, nullptr) << c.query;
      EXPECT_EQ(icon->name, c.found);
    }
  }
  // Lookups see the catalogue's own records, the ones widgets hold.
  EXPECT_EQ(icon_catalog_lookup("quorrelcheckbox-smalltick"), &builtin_icon("quorrelcheckbox-smalltick"));
}

TEST(IconCatalogue, PrewarmQueueTakesRequestsFromSeveralThreadsInOrder) {
  while (icon_prewarm_take()) {
  }
  const auto icons = builtin_icon_catalogue();
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&icons, t] {
      for (int i = 0; i < kEach; ++i) icon_prewarm_enqueue(*icons[t]);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(icon_prewarm_pending(), std::size_t{kThreads * kEach});
  std::vector<int> per_icon(kThreads, 0);
  while (auto request = icon_prewarm_take()) {
    ASSERT_NE(request->icon, nullptr);
    EXPECT_EQ(request->width, 24.0f);
    EXPECT_EQ(request->height, 24.0f);
    for (int t = 0; t < kThreads; ++t) per_icon[t] += request->icon == icons[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_icon[t], kEach);
  EXPECT_EQ(icon_prewarm_pending(), 0u);

  // One thread's requests come out first in, first out.
  for (std::string_view name : startup_prewarm_icon_names()) icon_prewarm_enqueue(builtin_icon(name));
  for (std::string_view name : startup_prewarm_icon_names()) {
    auto request = icon_prewarm_take();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->icon->name, name);
  }
  EXPECT_FALSE(icon_prewarm_take());
}

int run_update_icons(const std::string& args) {
  const std::string cmd = "bash '" DAXO_SOURCE_DIR "/scripts/update-icons.sh' " + args + " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(IconArtwork, UpdateScriptAcceptsThePinnedFilesAndRefusesAChangedOne) {
  const fs::path dir = fs::temp_directory_path() / ("icon-artwork-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::copy(DAXO_ICONS_ARTWORK_DIR, dir);
  EXPECT_EQ(run_update_icons("--check '" + dir.string() + "'"), 0);
  {
    std::ofstream append(dir / "menu.svg", std::ios::app);
    append << "<!-- changed -->\n";
  }
  EXPECT_NE(run_update_icons("--check '" + dir.string() + "'"), 0);
  // Without --check the pin is rewritten, after which the check passes.
  EXPECT_EQ(run_update_icons("'" + dir.string() + "'"), 0);
  EXPECT_EQ(run_update_icons("--check '" + dir.string() + "'"), 0);
  // A file the table names but that does not draw is refused either way.
  {
    std::ofstream broken(dir / "menu.svg", std::ios::trunc);
    broken << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path";
  }
  EXPECT_NE(run_update_icons("'" + dir.string() + "'"), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::icons
