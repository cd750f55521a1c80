#include "core/zrCore/device_identity/device_identity.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standin/ended_process.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::zrcore {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(MachineId, ReaderCases) {
  daxo::standin::TempDir dir;
  const fs::path file = dir.path() / "machine-id";
  struct Case {
    const char* name;
    std::string content;
    std::string id;     // expected identifier, or
    std::string error;  // expected message
  };
  const Case cases[] = {
      {"line break", "0123abcd\n", "0123abcd", ""},
      {"white space around", " \t0123abcd \r\n", "0123abcd", ""},
      {"only white space", " \n\t", "", "platform physical-device identifier is empty"},
      {"empty", "", "", "platform physical-device identifier is empty"},
      {"not UTF-8", "ab\xff\xfe", "", "failed to read Linux /etc/machine-id"},
  };
  for (const auto& c : cases) {
    write_text(file, c.content);
    auto id = read_platform_device_id(file.string());
    if (c.error.empty()) {
      ASSERT_TRUE(id.ok()) << c.name;
      EXPECT_EQ(*id, c.id) << c.name;
    } else {
      ASSERT_FALSE(id.ok()) << c.name;
      EXPECT_EQ(id.error().message(), c.error) << c.name;
    }
  }
  auto missing = read_platform_device_id((dir.path() / "none").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to read Linux /etc/machine-id");
  ASSERT_NE(missing.error().source(), nullptr);
  EXPECT_NE(missing.error().source()->message().find("No such file"), std::string_view::npos);
  // A machine id kept behind a link is read through it.
  write_text(file, "feedc0de\n");
  fs::create_symlink(file, dir.path() / "linked-machine-id");
  EXPECT_EQ(read_platform_device_id((dir.path() / "linked-machine-id").string()).value(), "feedc0de");
  auto folder = read_platform_device_id(dir.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "failed to read Linux /etc/machine-id");
}

TEST(MachineId, RowCarriesAKeyedDigestNeverTheIdAndEmptyWhenUnreadable) {
  // RFC 4231 test case 2.
  EXPECT_EQ(machine_id_digest("what do ya want for nothing?", "Jefe"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  daxo::standin::TempDir dir;
  DeviceIdentitySettings settings = DeviceIdentitySettings::defaults();
  EXPECT_EQ(settings.machine_id_key.size(), 32u);
  settings.machine_id_path = (dir.path() / "machine-id").string();
  write_text(settings.machine_id_path, "4c4c4544003510\n");
  std::string digest = physical_device_id_from(settings);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find("4c4c4544003510"), std::string::npos);
  // The same form every time, whatever white space surrounds the id.
  write_text(settings.machine_id_path, "  4c4c4544003510  ");
  EXPECT_EQ(physical_device_id_from(settings), digest);
  // Another key gives another value.
  auto other = settings;
  other.machine_id_key = "another application";
  EXPECT_NE(physical_device_id_from(other), digest);

  write_text(settings.machine_id_path, "\n");
  EXPECT_EQ(physical_device_id_from(settings), "");
  settings.machine_id_path = (dir.path() / "missing").string();
  EXPECT_EQ(physical_device_id_from(settings), "");
}

TEST(InstallId, BaseFolderIsHomeElseThePasswordDatabaseNeverATempFolder) {
  auto env = [](std::optional<std::string> home, std::optional<std::string> pw) {
    InstallIdEnvironment e;
    e.home = std::move(home);
    e.password_home = [pw] { return pw; };
    return e;
  };
  EXPECT_EQ(install_id_base_folder(env("/home/ann", "/home/pw")), "/home/ann");
  EXPECT_EQ(install_id_base_folder(env(std::nullopt, "/home/pw")), "/home/pw");
  EXPECT_EQ(install_id_base_folder(env("", "/home/pw")), "/home/pw");
  EXPECT_EQ(install_id_base_folder(env("relative/home", "/home/pw")), "/home/pw");
  EXPECT_EQ(install_id_base_folder(env(std::nullopt, std::nullopt)), std::nullopt);
  EXPECT_EQ(install_id_base_folder(env(std::nullopt, "")), std::nullopt);
  InstallIdEnvironment no_lookup;
  EXPECT_EQ(install_id_base_folder(no_lookup), std::nullopt);
}

TEST(InstallId, CreatedOncePrivateAndReadBackOnTheNextStart) {
  daxo::standin::TempDir dir;
  const std::string base = dir.path().string();
  const std::uint64_t ms = 1700000000000;
  auto first = load_or_create_install_id(base, ms);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->stored);
  EXPECT_FALSE(first->problem.has_value());
  ASSERT_EQ(first->id.size(), 36u);
  EXPECT_EQ(first->id[14], '7');
  const fs::path folder = dir.path() / "tovracal";
  const fs::path file = folder / "device_install_id";
  EXPECT_EQ(read_text(file), first->id);  // no line end
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  auto second = load_or_create_install_id(base, ms + 1000);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->id, first->id);

  write_text(file, first->id + "\n");
  EXPECT_EQ(load_or_create_install_id(base, ms)->id, first->id);

  // A blank file is replaced by a new identifier.
  write_text(file, "  \n");
  auto replaced = load_or_create_install_id(base, ms);
  EXPECT_NE(replaced->id, first->id);
  EXPECT_EQ(read_text(file), replaced->id);
}

TEST(InstallId, ExistingFolderIsMadePrivateAndLinksAreNotFollowed) {
  daxo::standin::TempDir dir;
  const fs::path folder = dir.path() / "tovracal";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  const fs::path elsewhere = dir.path() / "elsewhere";
  write_text(elsewhere, "someone-elses-id");
  fs::create_symlink(elsewhere, folder / "device_install_id");

  auto outcome = load_or_create_install_id(dir.path().string(), 1);
  ASSERT_TRUE(outcome.ok());
  EXPECT_NE(outcome->id, "someone-elses-id");
  EXPECT_TRUE(outcome->stored);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_FALSE(fs::is_symlink(folder / "device_install_id"));
  EXPECT_EQ(read_text(elsewhere), "someone-elses-id");  // the link's target is untouched

  // A link in place of the folder is refused: the id serves this process only.
  daxo::standin::TempDir other;
  fs::create_directory_symlink(folder, other.path() / "tovracal");
  auto linked = load_or_create_install_id(other.path().string(), 1);
  ASSERT_TRUE(linked.ok());
  // Reading through the linked folder finds the stored id (only the last
  // component is checked on reads); writing never goes through a link.
  EXPECT_EQ(linked->id, outcome->id);
}

TEST(InstallId, UnwritableOrMissingBaseGivesAProcessOnlyIdentifier) {
  daxo::standin::TempDir dir;
  // A base that is a file: the folder cannot be made (ENOTDIR).
  const fs::path not_a_folder = dir.path() / "file";
  write_text(not_a_folder, "x");
  auto first = load_or_create_install_id(not_a_folder.string(), 1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->id.size(), 36u);
  EXPECT_FALSE(first->stored);
  ASSERT_TRUE(first->problem.has_value());
  auto next_start = load_or_create_install_id(not_a_folder.string(), 1);
  EXPECT_NE(next_start->id, first->id);

  auto homeless = load_or_create_install_id(std::nullopt, 1);
  ASSERT_TRUE(homeless.ok());
  EXPECT_EQ(homeless->id.size(), 36u);
  EXPECT_FALSE(homeless->stored);
}

// A run killed between writing its temporary file and renaming it leaves the
// file behind: the next start deletes it, whether it then reads the stored
// identifier or writes a new one, and keeps what another writer still holds.
TEST(InstallId, LeftoversOfInterruptedWritesAreSweptAtStart) {
  const std::string dead = std::to_string(daxo::standin::ended_process_id());
  const std::string own = std::to_string(::getpid());
  const std::string live = std::to_string(::getppid());
  struct Planted {
    std::string name;
    bool swept;
  };
  const std::vector<Planted> planted = {
      {".device_install_id." + dead + ".0.tmp", true},     // its process is gone
      {".device_install_id." + own + ".99999.tmp", true},  // this process's id, nobody writing it
      {".device_install_id." + live + ".2.tmp", false},    // another process that still runs
      {".device_install_id." + dead + ".5.tmp", false},    // locked below: a writer is at work
      {".device_install_id.tmp", false},                   // not a temporary name
      {"other." + dead + ".1.tmp", false},                 // not one of ours
  };
  for (bool stored_before : {true, false}) {
    SCOPED_TRACE(stored_before);
    daxo::standin::TempDir dir;
    const fs::path folder = dir.path() / "tovracal";
    fs::create_directory(folder);
    if (stored_before) write_text(folder / "device_install_id", "0190f2a4-0000-7000-8000-000000000001");
    for (const Planted& p : planted) write_text(folder / p.name, "0190f2a4-0000-7000-8000-00000000000f");
    const int holder = ::open((folder / planted[3].name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    auto outcome = load_or_create_install_id(dir.path().string(), 1700000000000);
    ::close(holder);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome->stored);
    if (stored_before) {
      EXPECT_EQ(outcome->id, "0190f2a4-0000-7000-8000-000000000001");
    }
    EXPECT_EQ(read_text(folder / "device_install_id"), outcome->id);
    for (const Planted& p : planted) EXPECT_EQ(fs::exists(folder / p.name), !p.swept) << p.name;
  }

  // Through a link in place of the folder nothing is deleted.
  daxo::standin::TempDir real, other;
  const fs::path leftover = real.path() / (".device_install_id." + dead + ".0.tmp");
  write_text(leftover, "x");
  fs::create_directory_symlink(real.path(), other.path() / "tovracal");
  ASSERT_TRUE(load_or_create_install_id(other.path().string(), 1).ok());
  EXPECT_TRUE(fs::exists(leftover));
}

TEST(DeviceDescription, ColumnsInTheirFixedOrderAsOneRow) {
  auto row = device_description_from("{}", "install", "physical");
  EXPECT_EQ(row, (DeviceDescription{"{}", "install", "Desktop linux", "desktop", "linux", "2.4.4", "physical",
                                    "tovra-client-cal"}));
  auto table = clone_device_description(row);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0], RObj::Row(row.begin(), row.end()));
  // The process-wide identifiers are computed once and then copied; keep the
  // install id out of the real home folder.
  daxo::standin::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(device_install_id().size(), 36u);
  EXPECT_TRUE(fs::exists(home.path() / "tovracal" / "device_install_id"));
  EXPECT_EQ(device_platform_info("{}")[1], device_install_id());
  EXPECT_EQ(device_platform_info("{}")[6], physical_device_id());
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
