/*
 * Tests the icon catalogue at run time and the artwork it is built from. The catalogue tests draw
 * the built-in icons, compare predrawn masks with fresh drawings, and walk through registration,
 * lookup and the prewarm queue. The artwork tests compare `icons.tsv` with the embedded icons,
 * then run the update script on scratch copies, so the committed folder is only read. Registration
 * and the queue are process-wide state: the registration test needs a process in which nothing has
 * registered a list yet, and the queue test drains leftovers first.
 */
#include "quorrel_widgets/icons/catalogue.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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
    // Names are lowercased before the duplicate check because lookup ignores ASCII case: of two
    // names differing only in case, the second could never be found.
    EXPECT_TRUE(names.insert(ascii_lowercase(icon->name)).second) << icon->name;
    ASSERT_TRUE(icon->svg.has_value()) << icon->name;
    EXPECT_FALSE(icon->keep_colours) << icon->name;
    auto image = icon_path_builder(*icon, 24, 24);
    ASSERT_TRUE(image) << image.error().to_string();
    std::uint32_t covered = 0;
    // Starts at byte 3 and steps by 4 to visit the alpha byte of each RGBA pixel. The bounds below
    // accept 9 to 575 covered pixels out of 576, which catches both an empty drawing and a solid
    // square.
    for (std::size_t i = 3; i < (*image)->rgba.size(); i += 4) covered += (*image)->rgba[i] > 0;
    EXPECT_GT(covered, 8u) << icon->name << " draws (almost) nothing";
    EXPECT_LT(covered, 24u * 24u) << icon->name << " covers everything";
  }
  // The names other parts of the program cannot do without.
  for (const char* required : {"tovra", "google", "palette", "lang", "quorrelcheckbox-smalltick",
                               "daxo-drawer-dismiss", "daxo_colour_picker_palette", "calendar-range-up"})
    EXPECT_TRUE(names.count(required)) << required;

  // Spot checks that the view box and the drawing of a row reach the right record, including one
  // that is not square, 18 by 20.
  const CatalogueIcon& tick = builtin_icon("quorrelcheckbox-smalltick");
  EXPECT_EQ(tick.viewport_width, 960.0f);
  EXPECT_EQ(tick.viewport_height, 960.0f);
  const CatalogueIcon& dismiss = builtin_icon("daxo-drawer-dismiss");
  EXPECT_EQ(dismiss.viewport_width, 24.0f);
  EXPECT_NE(dismiss.svg->find("m6 6 12 12M18 6 6 18"), std::string::npos);
  EXPECT_EQ(builtin_icon("tovra").viewport_width, 18.0f);
  EXPECT_EQ(builtin_icon("tovra").viewport_height, 20.0f);
}

// Every size drawn at build time is exactly what the rasteriser draws now
// from the same document, and is served without parsing it.
TEST(IconCatalogue, PredrawnSizesAreTheDrawnPixelsAndNeedNoParsing) {
  std::size_t icons_with_masks = 0, masks = 0;
  for (const CatalogueIcon* icon : builtin_icon_catalogue()) {
    if (icon->predrawn.empty()) continue;
    ++icons_with_masks;
    ASSERT_FALSE(icon->keep_colours) << icon->name;
    // The same record without its masks draws; one with them only inflates.
    CatalogueIcon drawn(icon->name, icon->viewport_width, icon->viewport_height, *icon->svg, false);
    // Fresh records are used because the parse count belongs to one record, and the shared
    // built-in one may already have been parsed by another test.
    CatalogueIcon served(icon->name, icon->viewport_width, icon->viewport_height, *icon->svg, false);
    served.predrawn = icon->predrawn;
    for (const PredrawnMask& mask : icon->predrawn) {
      ++masks;
      auto want = icon_path_builder(drawn, mask.width, mask.height);
      auto got = icon_path_builder(served, mask.width, mask.height);
      ASSERT_TRUE(want && got) << icon->name << " at " << mask.width;
      EXPECT_EQ((*got)->width, mask.width);
      EXPECT_EQ((*got)->height, mask.height);
      EXPECT_EQ((*got)->mask, 0);
      ASSERT_TRUE((*got)->rgba == (*want)->rgba) << icon->name << " at " << mask.width << "x" << mask.height;
    }
    // Still zero after every mask size was requested, so none of those images came from parsing
    // the SVG.
    EXPECT_EQ(icon_parse_count(served), 0u) << icon->name;
    // A size it has not predrawn is drawn as before.
    ASSERT_TRUE(icon_path_builder(served, 300, 300));
    // The same record that served its masks falls back for this one size, which takes the count
    // from 0 to 1.
    EXPECT_EQ(icon_parse_count(served), 1u) << icon->name;
  }
  // Without this the loop could skip every icon and the test would pass having compared nothing.
  EXPECT_GT(icons_with_masks, 0u);
  // The sign-in page's brand mark at every size the logo can give it.
  EXPECT_EQ(builtin_icon("tovra").predrawn.size(), 144u);
  EXPECT_GE(masks, 144u);
}

// A mask that does not inflate (a broken build) is drawn instead.
TEST(IconCatalogue, UnusablePredrawnMaskIsDrawnInstead) {
  const CatalogueIcon& menu = builtin_icon("menu");
  const std::uint8_t noise[] = {1, 2, 3, 4};
  // The entry claims the very size requested below, so the mask is a match by size and only its
  // four bytes of data make it unusable.
  const PredrawnMask broken[] = {{24, 24, noise}};
  CatalogueIcon icon("menu", menu.viewport_width, menu.viewport_height, *menu.svg, false);
  icon.predrawn = broken;
  CatalogueIcon plain("menu", menu.viewport_width, menu.viewport_height, *menu.svg, false);
  auto got = icon_path_builder(icon, 24, 24);
  auto want = icon_path_builder(plain, 24, 24);
  ASSERT_TRUE(got && want);
  EXPECT_TRUE((*got)->rgba == (*want)->rgba);
  // One parse shows that the image came from the SVG and not from the noise bytes.
  EXPECT_EQ(icon_parse_count(icon), 1u);
}

// The slot is process-wide and set once, so the whole sequence is one test.
TEST(IconCatalogue, RegistrationIsOnceAndLookupIgnoresAsciiCase) {
  // Holds only while no earlier test in this process has registered a list, since the slot cannot
  // be emptied again.
  EXPECT_TRUE(icon_catalog().empty());
  EXPECT_EQ(icon_catalog_lookup("menu"), nullptr);

  const auto builtin = builtin_icon_catalogue();
  ASSERT_TRUE(icon_catalog_register(builtin));

  // The same list again succeeds; another list (even with the same icons) does not.
  EXPECT_TRUE(icon_catalog_register(builtin_icon_catalogue()));
  const std::vector<const CatalogueIcon*> copy(builtin.begin(), builtin.end());
  // The two lists fail for different reasons: the copy has the same pointers and length in other
  // storage, while the first ten entries share the storage but not the length.
  for (auto other : {std::span<const CatalogueIcon* const>(copy), builtin.first(10)}) {
    const Status again = icon_catalog_register(other);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "a different icon catalog has already been registered");
  }
  // The refused attempts must leave the first list in place, in both storage and length.
  EXPECT_EQ(icon_catalog().data(), builtin.data());
  EXPECT_EQ(icon_catalog().size(), builtin.size());

  struct Case {
    const char* query;
    const char* found;  // null: no match
  };
  // The misses cover a prefix, a trailing space, an empty query and "calendar-range", which is
  // only the start of the existing "calendar-range-up". A lookup that matched by prefix would fail
  // here.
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
  // The queue is shared by the whole process, so requests left by other code would upset the exact
  // counts below.
  while (icon_prewarm_take()) {
  }
  const auto icons = builtin_icon_catalogue();
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&icons, t] {
      // Each thread queues its own icon, so the pointer in a request tells which thread sent it.
      for (int i = 0; i < kEach; ++i) icon_prewarm_enqueue(*icons[t]);
    });
  for (auto& th : threads) th.join();
  // Read after the joins, when all 4 × 200 = 800 requests are in.
  EXPECT_EQ(icon_prewarm_pending(), std::size_t{kThreads * kEach});
  std::vector<int> per_icon(kThreads, 0);
  while (auto request = icon_prewarm_take()) {
    ASSERT_NE(request->icon, nullptr);
    EXPECT_EQ(request->width, 24.0f);
    EXPECT_EQ(request->height, 24.0f);
    for (int t = 0; t < kThreads; ++t) per_icon[t] += request->icon == icons[t];
  }
  // Shows that no request was lost or doubled. The order between threads depends on scheduling, so
  // it is not checked; the single-threaded part below checks order.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_icon[t], kEach);
  EXPECT_EQ(icon_prewarm_pending(), 0u);

  // One thread's requests come out first in, first out.
  constexpr std::string_view kOrder[] = {"deltadown", "menu", "calplural", "caltoday", "notifyunread"};
  for (std::string_view name : kOrder) icon_prewarm_enqueue(builtin_icon(name));
  for (std::string_view name : kOrder) {
    auto request = icon_prewarm_take();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->icon->name, name);
  }
  EXPECT_FALSE(icon_prewarm_take());
}

// `std::system` returns a wait status, not the exit code, so it has to be unpacked: a command that
// exits with 3 gives 3. One that was killed by a signal or could not be started gives -1, which
// callers see as a failure too.
int run_shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The arguments go to the shell as they are, so callers put quotes around their paths. The
// script's output is thrown away and the exit code alone is judged.
int run_update_icons(const std::string& args) {
  return run_shell("bash '" DAXO_SOURCE_DIR "/scripts/update-icons.sh' " + args + " >/dev/null 2>&1");
}

// A file that cannot be opened reads as an empty string, so comparing it with expected text fails
// without a separate check.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the whole content if the file exists. The folder must be there already, because opening
// a stream does not create it.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The search goes on after the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, or the loop
// would match forever.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every regular file under `dir` with its bytes, by relative path.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // Empty folders leave no entry, so two trees that differ only in those compare equal.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  return files;
}

// A scratch folder removed at the end of the test.
struct Scratch {
  fs::path dir;
  // The process id keeps test processes that run at the same time apart, and the removal clears
  // what an earlier process with the same id may have left.
  explicit Scratch(const std::string& what)
      : dir(fs::temp_directory_path() / ("icon-" + what + "-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Runs as well when a failed ASSERT returns from the test early.
  ~Scratch() { fs::remove_all(dir); }
};

// Folder names inside the artwork. The first differs from the package name in the table,
// "@material-symbols/svg-400", so paths are built from this constant and not from the package
// column.
constexpr const char* kMaterial = "material-symbols-svg-400";
constexpr const char* kSimpleIcons = "simple-icons";
constexpr const char* kMaterialTarball = "material-symbols-svg-400-0.47.5.tgz";
constexpr const char* kSimpleIconsTarball = "simple-icons-16.37.0.tgz";
// SHA-256 digests of the two tarballs, 64 hex digits each, as they stand in the last column of the
// table. The update test swaps them for the digests of tarballs it builds itself.
constexpr const char* kMaterialPin = "65892ec9a3c0eddb5599ee36c76461f0b1f4099e58260d0959a883680bc5da70";
constexpr const char* kSimpleIconsPin = "cd9faf0e6faa8a8fdd15e9632ab4c86fcae4b986fe552b87673149847f2f671d";

TEST(IconArtwork, TableNamesEveryCatalogueIconWithItsPinnedSource) {
  // The embedded drawings are the committed files, and every file taken from
  // a package names that package, its version and its tarball's pin.
  std::istringstream table(read_file(fs::path(DAXO_ICONS_ARTWORK_DIR) / "icons.tsv"));
  std::map<std::string, std::pair<std::string, std::string>> source_of;  // package, path in it
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::istringstream fields(line);
    // A tab at the end of a line would not yield another empty column, so unused fields have to
    // hold a "-" for the count of ten to come out. The columns used here are 0 name, 1 file, 6
    // package, 7 version, 8 path in the package and 9 pin.
    for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
    ASSERT_EQ(cols.size(), 10u) << line;
    // Stops the whole test program if the table names an icon that was not built in.
    const CatalogueIcon& icon = builtin_icon(cols[0]);
    EXPECT_EQ(*icon.svg, read_file(fs::path(DAXO_ICONS_ARTWORK_DIR) / cols[1])) << cols[0];
    source_of[cols[0]] = {cols[6], cols[8]};
    if (cols[6] == "@material-symbols/svg-400") {
      EXPECT_EQ(cols[7], "0.47.5");
      EXPECT_EQ(cols[9], kMaterialPin);
      EXPECT_EQ(cols[1], std::string(kMaterial) + "/" + cols[8]) << cols[0];
      // One filled path in a "0 -960 960 960" view box, 48 by 48.
      EXPECT_NE(icon.svg->find("width=\"48\" height=\"48\" viewBox=\"0 -960 960 960\""), std::string::npos)
          << cols[0];
      EXPECT_EQ(icon.viewport_width, 960.0f);
    } else if (cols[6] == "simple-icons") {
      EXPECT_EQ(cols[7], "16.37.0");
      EXPECT_EQ(cols[9], kSimpleIconsPin);
      EXPECT_EQ(cols[1], std::string(kSimpleIcons) + "/" + cols[8]) << cols[0];
      EXPECT_EQ(icon.svg->find("width="), std::string::npos) << cols[0];
    } else {
      // Artwork that belongs to neither package has a "-" in all four source columns, which join
      // to "----".
      EXPECT_EQ(cols[6] + cols[7] + cols[8] + cols[9], "----") << cols[0];
    }
  }
  // Each name was found in the catalogue and the map keeps a name once, so equal sizes mean that
  // the table and the catalogue hold the same icons.
  EXPECT_EQ(source_of.size(), builtin_icon_catalogue().size());
  struct Case {
    const char* name;
    const char* package;
    const char* source;
  };
  // Two names may share one drawing: both tick icons come from check_small.svg.
  const Case cases[] = {
      {"deltadown", "@material-symbols/svg-400", "outlined/arrow_drop_down.svg"},
      {"quorrelcheckbox-smalltick", "@material-symbols/svg-400", "outlined/check_small.svg"},
      {"smalltick", "@material-symbols/svg-400", "outlined/check_small.svg"},
      {"daxo_colour_picker_palette", "@material-symbols/svg-400", "outlined/palette.svg"},
      {"desktop", "@material-symbols/svg-400", "outlined/desktop_windows.svg"},
      {"google", "simple-icons", "icons/google.svg"},
      {"googlecalendar", "simple-icons", "icons/googlecalendar.svg"},
      {"tovra", "-", "-"},
      {"daxo-drawer-dismiss", "-", "-"}};
  for (const Case& c : cases)
    EXPECT_EQ(source_of[c.name], std::make_pair(std::string(c.package), std::string(c.source))) << c.name;
  // The licences travel with the files.
  for (const char* licence :
       {"material-symbols-svg-400/LICENSE", "simple-icons/LICENSE.md", "simple-icons/DISCLAIMER.md"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(DAXO_ICONS_ARTWORK_DIR) / licence)) << licence;
}

TEST(IconArtwork, CheckAcceptsTheCommittedArtworkAndRefusesEveryDeparture) {
  Scratch scratch("artwork-check");
  const fs::path art = DAXO_ICONS_ARTWORK_DIR;
  const std::string material_menu = std::string(kMaterial) + "/outlined/menu.svg";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  // Each case changes one thing in its copy of the artwork. The first changes nothing, which shows
  // that a refusal in the others comes from the change and not from the copying.
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"a package file changed",
       [&](const fs::path& d) { write_file(d / material_menu, read_file(d / material_menu) + "\n"); }},
      {"our own artwork changed",
       [](const fs::path& d) { write_file(d / "tovra.svg", read_file(d / "tovra.svg") + " "); }},
      {"a file missing", [](const fs::path& d) { fs::remove(d / "simple-icons/icons/google.svg"); }},
      {"a licence missing", [](const fs::path& d) { fs::remove(d / "material-symbols-svg-400/LICENSE"); }},
      {"a file away from its package path",
       [](const fs::path& d) {
         // The file stays where it was while its row now claims another path in the package, so
         // the two no longer agree.
         write_file(d / "icons.tsv", replace_all(read_file(d / "icons.tsv"), "\toutlined/menu.svg\t",
                                                 "\toutlined/close.svg\t"));
       }},
      {"our own artwork in a package folder",
       [](const fs::path& d) {
         // The file and its row move together, so the table still points at an existing file and
         // only the folder it lies in is wrong.
         fs::rename(d / "tovra.svg", d / "simple-icons/tovra.svg");
         write_file(d / "icons.tsv",
                    replace_all(read_file(d / "icons.tsv"), "\ttovra.svg\t", "\tsimple-icons/tovra.svg\t"));
       }},
      {"a package with two pins",
       [](const fs::path& d) {
         const std::string table = read_file(d / "icons.tsv");
         // Takes the last occurrence, so one row gets the new pin while the package's other rows
         // keep theirs. The new value also has 64 characters, which keeps the row's form intact.
         const std::size_t at = table.rfind(kSimpleIconsPin);
         write_file(d / "icons.tsv", table.substr(0, at) + std::string(64, 'a') + table.substr(at + 64));
       }},
  };
  for (const Case& c : cases) {
    const fs::path copy = scratch.dir / "artwork";
    // Drops the change of the previous case; copying over files that are still there would also
    // fail.
    fs::remove_all(copy);
    fs::copy(art, copy, fs::copy_options::recursive);
    c.change(copy);
    // Compares two booleans: exit code 0 is expected for "nothing" and a failure for every other
    // case.
    EXPECT_EQ(run_update_icons("--check '" + copy.string() + "'") == 0, std::string(c.what) == "nothing")
        << c.what;
  }
}

// Tarballs laid out like the packages' own (a "package" folder holding the
// selected files and the licences), built from a copy of the artwork.
std::string make_tarball(const fs::path& artwork, const char* folder, const fs::path& out) {
  // The staging folder lies beside the tarball and is removed again, so the second package does
  // not pick up files of the first.
  const fs::path staging = out.parent_path() / "staging";
  fs::remove_all(staging);
  fs::create_directories(staging);
  fs::copy(artwork / folder, staging / "package", fs::copy_options::recursive);
  // An extra file that no row names, so that the update test can see it is left out.
  write_file(staging / "package" / "README.md", "not selected\n");
  EXPECT_EQ(run_shell("tar -czf '" + out.string() + "' -C '" + staging.string() + "' package"), 0);
  fs::remove_all(staging);
  // `sha256sum` prints the 64 hex digits first and the file name after them, so reading 64 bytes
  // gives just the digest. It has to run after tar has finished writing.
  std::string digest(64, '\0');
  FILE* sum = ::popen(("sha256sum '" + out.string() + "'").c_str(), "r");
  EXPECT_NE(sum, nullptr);
  if (sum != nullptr) {
    EXPECT_EQ(std::fread(digest.data(), 1, 64, sum), 64u);
    ::pclose(sum);
  }
  return digest;
}

// Runs the update three times on one scratch copy: with pins that do not match the tarballs, with
// matching pins, and with a matching pin on a tarball whose menu drawing is cut short.
TEST(IconArtwork, UpdateTakesOnlyTarballsWithThePinnedDigest) {
  Scratch scratch("artwork-update");
  const fs::path art = scratch.dir / "artwork", from = scratch.dir / "from";
  fs::copy(DAXO_ICONS_ARTWORK_DIR, art, fs::copy_options::recursive);
  fs::create_directories(from);

  // A package whose menu drawing differs from the committed one.
  const std::string new_menu =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 -960 960 960\">"
      "<path d=\"M120-480h720v60H120Z\"/></svg>";
  // The packages are built from a second copy, so the new menu drawing can reach `art` only
  // through the script.
  const fs::path base = scratch.dir / "base";
  fs::copy(art, base, fs::copy_options::recursive);
  write_file(base / kMaterial / "outlined/menu.svg", new_menu);
  const std::string material_digest = make_tarball(base, kMaterial, from / kMaterialTarball);
  const std::string simple_digest = make_tarball(base, kSimpleIcons, from / kSimpleIconsTarball);

  // Against the real pins these tarballs are refused, and nothing changes.
  const auto before = tree(art);
  EXPECT_NE(run_update_icons("--from '" + from.string() + "' '" + art.string() + "'"), 0);
  EXPECT_EQ(tree(art), before);

  // Pinned, they are taken: the selected files and the licences are copied
  // again, a stray file in a package folder goes, and the file pins follow.
  std::string table = read_file(art / "icons.tsv");
  // Replaces the pin in every row of both packages, since a package whose rows disagree is refused
  // by the check.
  table = replace_all(replace_all(table, kMaterialPin, material_digest), kSimpleIconsPin, simple_digest);
  write_file(art / "icons.tsv", table);
  write_file(art / kMaterial / "outlined/stray.svg", new_menu);
  EXPECT_NE(run_update_icons("--check '" + art.string() + "'"), 0);  // the stray file is no row's
  ASSERT_EQ(run_update_icons("--from '" + from.string() + "' '" + art.string() + "'"), 0);
  EXPECT_EQ(run_update_icons("--check '" + art.string() + "'"), 0);
  EXPECT_EQ(read_file(art / kMaterial / "outlined/menu.svg"), new_menu);
  EXPECT_FALSE(fs::exists(art / kMaterial / "outlined/stray.svg"));
  EXPECT_FALSE(fs::exists(art / kMaterial / "README.md"));
  auto after = tree(art);
  auto want = before;
  want[std::string(kMaterial) + "/outlined/menu.svg"] = new_menu;
  // The table is left out of the comparison because its pins differ from the first snapshot; it is
  // examined separately below.
  for (auto* files : {&after, &want}) files->erase("icons.tsv");
  EXPECT_EQ(after, want);
  // The table changed only in the pins: the tarballs' and menu's.
  const std::string new_table = read_file(art / "icons.tsv");
  EXPECT_NE(new_table.find("\t" + std::string(kMaterial) + "/outlined/menu.svg\t960\t960\t0\t"),
            std::string::npos);
  // The same number of line ends shows that the script rewrote rows without adding or dropping
  // one.
  EXPECT_EQ(std::count(new_table.begin(), new_table.end(), '\n'),
            std::count(table.begin(), table.end(), '\n'));

  // A selected file that does not draw is refused before anything is written.
  write_file(base / kMaterial / "outlined/menu.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 -960 960 960\"><path");
  const std::string broken_digest = make_tarball(base, kMaterial, from / kMaterialTarball);
  // The broken tarball's own digest is pinned, so the digest check cannot be what refuses it and
  // the drawing has to be.
  write_file(art / "icons.tsv", replace_all(new_table, material_digest, broken_digest));
  // Taken after the pins were rewritten, so the comparison covers the table as well as the
  // drawings.
  const auto settled = tree(art);
  EXPECT_NE(run_update_icons("--from '" + from.string() + "' '" + art.string() + "'"), 0);
  EXPECT_EQ(tree(art), settled);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::icons
