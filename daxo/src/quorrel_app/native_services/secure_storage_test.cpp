/*
 * Exercises the file-backed store against real folders, files, locks and processes, checking
 * results both through its own calls and by looking at the bytes, names and modes left on disk.
 * The fixture gives a test a temporary home and a store opened on it; some tests open further
 * stores on the same home to act as a second user of the folder. The temporary-name counter, the
 * write hook, HOME and the log sink are state of the whole process, so the tests compare the
 * counter relative to a value read beforehand and put the other three back. Interrupted and racing
 * writes are produced through the write hook, which runs on the writing thread in the middle of a
 * write.
 */
#include "quorrel_app/native_services/secure_storage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_base/log.hpp"
#include "standin/ended_process.hpp"
#include "standin/temp_dir.hpp"

namespace ns = daxo::quorrel_app::native_services;
namespace fs = std::filesystem;

namespace {

// Byte i holds i + 1, so the bytes are all different and none is zero: a wrong offset or a missed
// wrap shows up in the scrambled output.
constexpr ns::SecureStorageScramblingKey kTestKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                     12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

// A file that cannot be opened yields an empty string, not a failure, so comparing the result with
// "" would not prove that the file exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the file or cuts an existing one to nothing first; the parent folder must already exist.
// Writing by length keeps zero bytes.
void put_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sorted because directory iteration has no defined order; lists of expected names must therefore
// be in sorted order too. A missing folder throws.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The result includes the set-id and sticky bits, so a comparison with 0600 also demands that
// those are clear. If stat fails, the expectation is recorded and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every byte value, repeated, so zero bytes and high bytes are in the values.
std::string value_of_length(std::size_t n, unsigned seed = 0) {
  std::string v(n, '\0');
  // 37 shares no factor with 256, so 256 consecutive bytes take every value once before the
  // pattern repeats. With seed 9 the value starts 9, 46, 83, and index 7 gives 268 & 0xff = 12.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 37 + seed) & 0xff);
  return v;
}

ns::SecureStorageSettings settings_for(const fs::path& base,
                                       const ns::SecureStorageScramblingKey& key = kTestKey) {
  ns::SecureStorageSettings settings;
  // The path is captured by value: the function is called on every operation, long after the
  // argument may be gone.
  settings.base_folder = [base]() -> std::optional<std::string> { return base.string(); };
  settings.scrambling_key = key;
  return settings;
}

// Members are built in the order declared, and each one uses those above it, so the order must
// stay. The home folder itself is not created here: the store's opening sweep meets a missing
// folder, which counts as nothing to do, and a test can check that the first write creates the
// path.
class SecureStorageTest : public ::testing::Test {
 protected:
  daxo::standin::TempDir temp_;
  fs::path home_ = temp_.path() / "home";
  fs::path folder_ = home_ / ".daxo" / "secure";
  ns::FileSecureStorage storage_{settings_for(home_)};

  fs::path file_of(std::string_view key) const { return folder_ / ns::secure_storage_file_name(key); }
};

TEST_F(SecureStorageTest, KeyMapsToBase64UrlFileInPrivateFolder) {
  ASSERT_TRUE(storage_.write("tovracal.session", "{\"token\":\"t\"}").ok());
  const std::string name = ns::secure_storage_file_name("tovracal.session");
  EXPECT_EQ(name, "dG92cmFjYWwuc2Vzc2lvbg");
  // 16 bytes are five groups of three plus one byte left over: 5 * 4 + 2 = 22 characters.
  EXPECT_EQ(name.size(), 22u);
  EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{name});

  auto path = ns::secure_storage_path(settings_for(home_), "tovracal.session");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (folder_ / name).string());

  // Name length follows 4*(n/3) (+2 or +3 for the remainder); bytes that need
  // "-" and "_" use the URL-safe alphabet, and no name has "/" or ".".
  struct Case {
    // The bytes fb ff split into the six-bit groups 62, 63 and 60, which gives "-", "_" and "8";
    // in the standard alphabet the first two would be "+" and "/".
    std::string key;
    std::string name;
  } cases[] = {{"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"a/b.c?", "YS9iLmM_"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ns::secure_storage_file_name(c.key), c.name) << c.key;
  }
}

TEST_F(SecureStorageTest, ScramblingRepeatsTheKeyEvery21BytesAndFileHoldsOnlyScrambledBytes) {
  // XOR with zero yields the scrambling key itself, so the output shows which key byte was used at
  // each position. 50 bytes wrap twice: positions 21 and 42 return to key byte 0, and position 49
  // uses byte 7.
  const std::string zeros(50, '\0');
  const std::string scrambled = ns::secure_storage_scramble(zeros, kTestKey);
  ASSERT_EQ(scrambled.size(), 50u);
  for (std::size_t i = 0; i < scrambled.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(scrambled[i]), kTestKey[i % 21]) << i;
  }
  EXPECT_EQ(ns::secure_storage_scramble(scrambled, kTestKey), zeros);

  // On disk: exactly the scrambled value, no header, and not the clear text.
  const std::string value = "refresh-token-0123456789-abcdefghij";
  ASSERT_TRUE(storage_.write("tovracal.session", value).ok());
  const std::string stored = slurp(file_of("tovracal.session"));
  EXPECT_EQ(stored, ns::secure_storage_scramble(value, kTestKey));
  EXPECT_EQ(stored.find("refresh"), std::string::npos);

  // Another scrambling key reads the same file as other bytes.
  ns::SecureStorageScramblingKey other = kTestKey;
  // Only positions 0 and 21 of the 35-byte value use this key byte, so the other store gets nearly
  // the same text back. The read still succeeds, because nothing in the file tells which key it
  // was written with.
  other[0] ^= 0xff;
  ns::FileSecureStorage other_storage(settings_for(home_, other));
  auto read_back = other_storage.read("tovracal.session");
  ASSERT_TRUE(read_back.ok());
  ASSERT_TRUE(read_back->has_value());
  EXPECT_NE(**read_back, value);
}

TEST_F(SecureStorageTest, RoundTripsEveryLengthFromZeroTo70) {
  // The range covers lengths just below, at and just above the key wraps at 21, 42 and 63, as well
  // as the empty value.
  for (std::size_t n = 0; n <= 70; ++n) {
    const std::string value = value_of_length(n, static_cast<unsigned>(n));
    ASSERT_TRUE(storage_.write("tovracal.local-settings", value).ok()) << n;
    EXPECT_EQ(fs::file_size(file_of("tovracal.local-settings")), n);
    auto got = storage_.read("tovracal.local-settings");
    ASSERT_TRUE(got.ok()) << n;
    ASSERT_TRUE(got->has_value()) << n;
    EXPECT_EQ(**got, value) << n;
  }
}

TEST_F(SecureStorageTest, EmptyValueIsPresentAndMissingKeyIsAbsent) {
  auto missing = storage_.read("tovracal.never");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // The missing value file counts as removed, and the sweep that follows treats the missing folder
  // as no failure.
  EXPECT_TRUE(storage_.remove("tovracal.never").ok());
  EXPECT_FALSE(fs::exists(home_)) << "read and remove create nothing";

  // With no bytes to write, the empty temporary file is still renamed into place. The existence of
  // the file, not its size, is what separates an empty value from an absent one.
  ASSERT_TRUE(storage_.write("tovracal.empty", "").ok());
  EXPECT_EQ(fs::file_size(file_of("tovracal.empty")), 0u);
  auto empty = storage_.read("tovracal.empty");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->has_value());
  EXPECT_EQ(**empty, "");

  ASSERT_TRUE(storage_.remove("tovracal.empty").ok());
  EXPECT_FALSE(fs::exists(file_of("tovracal.empty")));
  auto after = storage_.read("tovracal.empty");
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
  EXPECT_TRUE(storage_.remove("tovracal.empty").ok());
}

TEST_F(SecureStorageTest, SecondWriteReplacesAndLeavesOneFileWithMode0600) {
  // The first value is the longer one, so a write that overwrote the file in place without
  // shortening it would leave a visible tail behind "second".
  ASSERT_TRUE(storage_.write("tovracal.session", "first value, the longer of the two").ok());
  const std::uint64_t before = ns::secure_storage_next_temp_counter();
  ASSERT_TRUE(storage_.write("tovracal.session", "second").ok());
  EXPECT_EQ(ns::secure_storage_next_temp_counter(), before + 1);

  auto got = storage_.read("tovracal.session");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->value_or("<absent>"), "second");
  EXPECT_EQ(folder_entries(folder_),
            std::vector<std::string>{ns::secure_storage_file_name("tovracal.session")});
  // The mode is given when the temporary file is created, and the rename carries it over to the
  // value path.
  EXPECT_EQ(mode_of(file_of("tovracal.session")), 0600u);
}

TEST_F(SecureStorageTest, ConcurrentWritersNeverTearAValueNorShareATemporaryName) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::string> written;
  for (int t = 0; t < kThreads; ++t) {
    // Lengths run 10 to 34 for thread 0, 40 to 64 for thread 1, and so on up to 124, so no two
    // values have the same length. A cut or mixed value therefore cannot pass for another one in
    // the list. Thread 2's write 3 is entry 53, of 73 bytes.
    for (int i = 0; i < kWrites; ++i) written.push_back(value_of_length(10 + t * 30 + i, t * 100 + i));
  }
  // One list per thread, so no lock is needed; the main thread reads them after the joins.
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        auto status = storage_.write("tovracal.journal", written[t * kWrites + i]);
        if (!status.ok()) failures[t].push_back(status.error().to_string());
        auto seen = storage_.read("tovracal.journal");
        // Another thread may have replaced the value since this thread's write, so any value of
        // the list is accepted. Absent is a failure: this thread has already written and nobody
        // removes the key.
        if (!seen.ok() || !seen->has_value() ||
            std::find(written.begin(), written.end(), **seen) == written.end()) {
          failures[t].push_back("read saw no complete written value");
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The streamed operand is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
  EXPECT_EQ(folder_entries(folder_),
            std::vector<std::string>{ns::secure_storage_file_name("tovracal.journal")});
}

TEST_F(SecureStorageTest, TemporaryNameTakenByOtherFileFailsWriteAndKeepsOldValue) {
  ASSERT_TRUE(storage_.write("tovracal.session", "old").ok());
  const std::string value_path = file_of("tovracal.session").string();
  // Predicts the name the next write will try. This holds because nothing else in the process
  // writes between here and that call.
  const std::uint64_t next = ns::secure_storage_next_temp_counter();
  const std::string taken = ns::secure_storage_temp_path(value_path, ::getpid(), next);
  EXPECT_EQ(taken, value_path + "." + std::to_string(::getpid()) + "." + std::to_string(next) + ".tmp");
  put_file(taken, "not ours");
  // Locked, as a writer holds its file: no leftover, so the sweep keeps it.
  const int holder = ::open(taken.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The name carries this process's id, so an unlocked file would be swept before the write tried
  // to create its own. flock belongs to the open file description, so the sweep's separate open
  // finds the lock held even within the same process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  auto status = storage_.write("tovracal.session", "new");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "failed to write DAXO secure storage file " + value_path);
  ASSERT_NE(status.error().source(), nullptr);
  // The exclusive create fails with EEXIST, which ends the write at once; starting again under a
  // new name is for files lost after creation.
  EXPECT_NE(status.error().to_string().find("File exists"), std::string::npos) << status.error().to_string();
  EXPECT_EQ(slurp(taken), "not ours") << "a file the write did not create is left alone";

  auto got = storage_.read("tovracal.session");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->value_or("<absent>"), "old");

  ::close(holder);

  // The failed write used up its counter value; the next one gets a new name.
  EXPECT_EQ(ns::secure_storage_next_temp_counter(), next + 1);
  // With the holder closed, the planted file is unlocked and carries this process's id, so this
  // write's own sweep deletes it before creating a new one.
  ASSERT_TRUE(storage_.write("tovracal.session", "new").ok());
  EXPECT_EQ(storage_.read("tovracal.session")->value_or("<absent>"), "new");
}

TEST_F(SecureStorageTest, FailedRenameRemovesTemporaryFileAndLeavesWhatWasThere) {
  // A folder with content sits where the value file belongs: the rename fails
  // after the temporary file has been written and synchronised.
  ASSERT_TRUE(storage_.write("tovracal.other", "keep me").ok());
  const fs::path value_path = file_of("tovracal.session");
  fs::create_directory(value_path);
  put_file(value_path / "inside", "untouched");

  auto status = storage_.write("tovracal.session", "new value");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "failed to write DAXO secure storage file " + value_path.string());
  ASSERT_NE(status.error().source(), nullptr);

  EXPECT_EQ(slurp(value_path / "inside"), "untouched");
  // Both names share the encoding of "tovracal." and then differ in "b" against "c", which puts
  // the "other" file first in the sorted list.
  EXPECT_EQ(folder_entries(folder_),
            (std::vector<std::string>{ns::secure_storage_file_name("tovracal.other"),
                                      ns::secure_storage_file_name("tovracal.session")}))
      << "no temporary file is left";
  EXPECT_EQ(storage_.read("tovracal.other")->value_or("<absent>"), "keep me");
}

// The two cases fail at different points of a read. A folder can be opened read-only and fails at
// the first read call, while a plain file in the middle of the path already fails the open.
TEST_F(SecureStorageTest, PresentButUnreadableIsAnErrorNeverAbsent) {
  // Each set-up makes the key's file exist in some form that cannot be read or
  // removed as a file. Only "no such file" may read as absent.
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& home, const fs::path& value_path);
    const char* os_text;
  } cases[] = {
      {"value path is a folder",
       [](const fs::path&, const fs::path& value_path) { fs::create_directories(value_path / "x"); },
       "Is a directory"},
      {"secure is a plain file",
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(home / ".daxo");
         put_file(home / ".daxo" / "secure", "");
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daxo::standin::TempDir temp;
    const fs::path home = temp.path();
    // The store is opened before the obstacle is arranged, so its opening sweep finds no folder
    // and the errors below come from the operations themselves.
    ns::FileSecureStorage storage(settings_for(home));
    const std::string value_path = (home / ".daxo" / "secure" / ns::secure_storage_file_name("k")).string();
    c.arrange(home, value_path);

    auto got = storage.read("k");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "failed to read DAXO secure storage file " + value_path);
    ASSERT_NE(got.error().source(), nullptr);
    EXPECT_NE(got.error().source()->message().find(c.os_text), std::string::npos)
        << got.error().source()->message();

    auto removed = storage.remove("k");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message(), "failed to remove DAXO secure storage file " + value_path);
    // The system text is not compared here: for unlink on a folder, Linux reports EISDIR where
    // POSIX names EPERM.
    ASSERT_NE(removed.error().source(), nullptr);
  }
}

TEST(SecureStorageBaseFolder, UnavailableOrUnusableBaseFolderFailsEveryOperation) {
  ns::SecureStorageSettings no_base = settings_for("/unused");
  no_base.base_folder = [] { return std::optional<std::string>(); };
  // Construction has no way to report an error: without a path it skips the sweep, and the failure
  // appears on the first operation.
  ns::FileSecureStorage storage(no_base);
  const std::string expected = "DAXO secure storage base path is unavailable";
  auto w = storage.write("tovracal.session", "v");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().to_string(), expected);
  auto r = storage.read("tovracal.session");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), expected);
  auto d = storage.remove("tovracal.session");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().to_string(), expected);

  // A base folder below a plain file can be neither created nor read.
  daxo::standin::TempDir temp;
  put_file(temp.path() / "plain", "");
  const fs::path base = temp.path() / "plain" / "home";
  ns::FileSecureStorage blocked(settings_for(base));
  auto bw = blocked.write("k", "v");
  ASSERT_FALSE(bw.ok());
  // The message names the full storage folder although creation already stops at the base folder.
  // mkdir below a plain file gives ENOTDIR, not ENOENT, so no attempt is made to create parents.
  EXPECT_EQ(bw.error().message(),
            "failed to create DAXO secure storage directory " + (base / ".daxo" / "secure").string());
  EXPECT_NE(bw.error().to_string().find("Not a directory"), std::string::npos) << bw.error().to_string();
  EXPECT_FALSE(blocked.read("k").ok());
  EXPECT_FALSE(blocked.remove("k").ok());

  // An empty key would name the folder itself.
  ns::FileSecureStorage fine(settings_for(temp.path()));
  auto empty_key = fine.write("", "v");
  ASSERT_FALSE(empty_key.ok());
  EXPECT_EQ(empty_key.error().to_string(), "DAXO secure storage key is empty");
}

TEST(SecureStorageBaseFolder, DefaultSettingsReadHomeOnEveryCall) {
  const char* saved = std::getenv("HOME");
  // A copy is needed, since the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  daxo::standin::TempDir temp;
  ns::SecureStorageSettings defaults = ns::SecureStorageSettings::defaults();
  ASSERT_EQ(::setenv("HOME", temp.path().c_str(), 1), 0);
  EXPECT_EQ(defaults.base_folder(), temp.path().string());

  auto storage = ns::make_file_secure_storage();
  ASSERT_TRUE(storage->write("tovracal.session", "v").ok());
  EXPECT_TRUE(
      fs::exists(temp.path() / ".daxo" / "secure" / ns::secure_storage_file_name("tovracal.session")));

  ASSERT_EQ(::unsetenv("HOME"), 0);
  EXPECT_EQ(defaults.base_folder(), std::nullopt);
  // The same store worked a moment ago, so this shows that the base folder is asked for again on
  // each operation and not remembered from construction.
  auto r = storage->read("tovracal.session");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "DAXO secure storage base path is unavailable");

  // If HOME was unset to begin with, nothing is left to do, as the test has already unset it.
  if (restore) ::setenv("HOME", restore->c_str(), 1);
}

TEST_F(SecureStorageTest, StorageFoldersAreMadePrivateAndWiderOnesAreTightened) {
  ASSERT_TRUE(storage_.write("k", "v").ok());
  EXPECT_EQ(mode_of(home_ / ".daxo"), 0700u);
  EXPECT_EQ(mode_of(folder_), 0700u);

  daxo::standin::TempDir temp;
  const fs::path home = temp.path();
  fs::create_directories(home / ".daxo" / "secure");
  // The modes are set explicitly because those from create_directories depend on the umask. 0755 &
  // 077 is 055, not zero, so the write tightens the folder to 0755 & 0700 = 0700; opening the
  // store does not change modes.
  ASSERT_EQ(::chmod((home / ".daxo").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((home / ".daxo" / "secure").c_str(), 0775), 0);
  ns::FileSecureStorage storage(settings_for(home));
  ASSERT_TRUE(storage.write("k", "v").ok());
  EXPECT_EQ(mode_of(home / ".daxo"), 0700u);
  EXPECT_EQ(mode_of(home / ".daxo" / "secure"), 0700u);
}

TEST_F(SecureStorageTest, LeftoversOfInterruptedWritesAreSweptByWriteRemoveAndOpening) {
  const std::string a = ns::secure_storage_file_name("tovracal.session");
  const std::string b = ns::secure_storage_file_name("tovracal.other");
  const std::string dead = std::to_string(daxo::standin::ended_process_id());
  const std::string own = std::to_string(::getpid());
  const std::string live = std::to_string(::getppid());  // the runner that started this test
  struct Planted {
    std::string name;
    bool gone_after_key_operation;  // a write or remove of "tovracal.session"
    bool gone_after_opening;
  };
  // Entry 3 is locked by its index further down, so new entries belong at the end or that index
  // must change with them.
  const std::vector<Planted> planted = {
      {a + "." + dead + ".7.tmp", true, true},      // its process is gone
      {a + "." + own + ".999999.tmp", true, true},  // this process's id, nobody writing it
      {a + "." + live + ".3.tmp", false, false},    // another process that still runs
      {a + "." + dead + ".8.tmp", false, false},    // locked below: a writer is at work
      {b + "." + dead + ".1.tmp", false, true},     // another key's leftover
      {a + ".tmp", false, false},                   // not a temporary name
      {a + ".x" + dead + ".1.tmp", false, false},   // not a temporary name
      {"notes.txt", false, false},
  };
  enum class Sweeper { Write, Remove, Open };
  for (Sweeper sweeper : {Sweeper::Write, Sweeper::Remove, Sweeper::Open}) {
    SCOPED_TRACE(static_cast<int>(sweeper));
    daxo::standin::TempDir temp;
    const fs::path folder = temp.path() / ".daxo" / "secure";
    fs::create_directories(folder);
    // For the key operations the store is opened before anything is planted,
    // so only the operation itself can sweep.
    std::optional<ns::FileSecureStorage> storage;
    if (sweeper != Sweeper::Open) storage.emplace(settings_for(temp.path()));
    for (const Planted& p : planted) put_file(folder / p.name, "refresh-token");
    const int holder = ::open((folder / planted[3].name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    if (sweeper == Sweeper::Open) storage.emplace(settings_for(temp.path()));
    if (sweeper == Sweeper::Write) {
      EXPECT_TRUE(storage->write("tovracal.session", "new").ok());
    } else if (sweeper == Sweeper::Remove) {
      // No value file was planted, so this succeeds on the sweep alone. Files that the sweep
      // decides to keep, such as the locked one, are not failures.
      EXPECT_TRUE(storage->remove("tovracal.session").ok());
    }
    ::close(holder);
    for (const Planted& p : planted) {
      const bool gone = sweeper == Sweeper::Open ? p.gone_after_opening : p.gone_after_key_operation;
      EXPECT_EQ(fs::exists(folder / p.name), !gone) << p.name;
    }
    if (sweeper == Sweeper::Write) {
      EXPECT_EQ(storage->read("tovracal.session")->value_or("<absent>"), "new");
    }
  }
}

// The child side of the kill test: at the chosen step the writer reports on
// the pipe and stops there until it is killed.
ns::SecureStorageWriteStep g_stop_at{};
// The hook takes no context argument, so the step and the pipe reach it through globals. They are
// set after the fork, in the child's copy of memory, and the parent's values stay as they were.
int g_report_fd = -1;

void stop_inside_write(ns::SecureStorageWriteStep step) {
  if (step != g_stop_at) return;
  const char byte = 1;
  (void)!::write(g_report_fd, &byte, 1);
  // pause returns after any handled signal, hence the loop. The writer stays inside its write with
  // the temporary file open and locked.
  for (;;) ::pause();
}

TEST_F(SecureStorageTest, WriterKilledInsideAWriteLeavesTheOldOrTheNewValue) {
  const std::string key = "tovracal.session";
  const std::string name = ns::secure_storage_file_name(key);
  struct Case {
    ns::SecureStorageWriteStep step;
    bool new_value_in_place;
  } cases[] = {{ns::SecureStorageWriteStep::TemporaryCreated, false},
               {ns::SecureStorageWriteStep::TemporaryFilled, false},
               {ns::SecureStorageWriteStep::Renamed, true}};
  const std::string old_value = "old-refresh-token";
  const std::string new_value = value_of_length(5000, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // Puts the old value back in each round, so the outcome does not depend on the round before.
    ASSERT_TRUE(storage_.write(key, old_value).ok());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not leave this block, or it would run the rest of the test a second time. It
    // ends by the kill or by _exit, which skips the exit handlers and destructors copied from the
    // parent.
    if (child == 0) {
      ::close(report[0]);
      g_stop_at = c.step;
      g_report_fd = report[1];
      // Installed after the fork, so the parent's own writes run without the hook.
      ns::set_secure_storage_write_hook_for_tests(&stop_inside_write);
      ns::FileSecureStorage writer(settings_for(home_));
      (void)writer.write(key, new_value);
      ::_exit(3);  // the hook never returned: not reached
    }
    ::close(report[1]);
    char byte = 0;
    // Blocks until the child reports. The parent has closed its write end, so a child that dies
    // early gives end of file and a result of 0 instead of a hang.
    const ssize_t got = ::read(report[0], &byte, 1);
    ::close(report[0]);
    ASSERT_EQ(got, 1) << "the child ended before reaching the step";
    // The closing dot keeps process id 12 from also matching files of process 123.
    const std::string temp_prefix = name + "." + std::to_string(child) + ".";
    auto child_temporaries = [&] {
      std::vector<std::string> found;
      for (const std::string& entry : folder_entries(folder_)) {
        if (entry.rfind(temp_prefix, 0) == 0) found.push_back(entry);
      }
      return found;
    };

    // While the writer is at work, neither opening nor a write of the same
    // key takes its file for a leftover.
    if (!c.new_value_in_place) {
      // Skipped for the renamed step: the temporary name is already gone there, and writing the
      // old value would replace the new one that is checked after the kill.
      EXPECT_EQ(child_temporaries().size(), 1u);
      ns::FileSecureStorage reopened(settings_for(home_));
      ASSERT_TRUE(reopened.write(key, old_value).ok());
      EXPECT_EQ(child_temporaries().size(), 1u);
    }

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Besides fetching the status, this reaps the child. Until then the dead process still has its
    // id, a signal-0 kill on it succeeds, and the sweep below would keep the file as belonging to
    // a running process.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto seen = storage_.read(key);
    ASSERT_TRUE(seen.ok());
    // At the renamed step the folder is not yet synchronised, but the rename is already visible to
    // other processes, and killing a process does not undo it.
    EXPECT_EQ(seen->value_or("<absent>"), c.new_value_in_place ? new_value : old_value);
    // The read above does not sweep, so the file is still there although its lock ended with the
    // process.
    EXPECT_EQ(child_temporaries().size(), c.new_value_in_place ? 0u : 1u) << "the kill leaves the file";

    // The next opening of the store clears it.
    ns::FileSecureStorage reopened(settings_for(home_));
    EXPECT_TRUE(child_temporaries().empty());
    EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{name});
    EXPECT_EQ(storage_.read(key)->value_or("<absent>"), c.new_value_in_place ? new_value : old_value);
  }
}

// The in-process race: another thread's sweep takes the fresh temporary file
// for a leftover in the instant before the writer locks it. The writer sees
// its file gone and starts again under a new name.
ns::SecureStorageSettings* g_sweep_settings = nullptr;
int g_sweeps_left = 0;

// Stands in for the other thread by running the sweep on the writing thread, at the one step where
// the file exists but is not locked. Opening a store performs no write, so the hook does not call
// itself.
void sweep_before_the_lock(ns::SecureStorageWriteStep step) {
  if (step != ns::SecureStorageWriteStep::TemporaryOpened || g_sweeps_left == 0) return;
  --g_sweeps_left;
  ns::FileSecureStorage opened(*g_sweep_settings);  // opening sweeps the folder
}

TEST_F(SecureStorageTest, WriteWhoseFreshFileIsSweptStartsAgain) {
  ASSERT_TRUE(storage_.write("tovracal.session", "old").ok());
  ns::SecureStorageSettings settings = settings_for(home_);
  g_sweep_settings = &settings;
  // Must stay below the ten tries a write has, or the write would fail instead of recovering.
  g_sweeps_left = 2;
  ns::set_secure_storage_write_hook_for_tests(&sweep_before_the_lock);
  const std::uint64_t before = ns::secure_storage_next_temp_counter();
  auto status = storage_.write("tovracal.session", "new");
  // Removed before the assertions, since a failed one returns from the test and the hook would
  // keep a pointer to settings that no longer exist.
  ns::set_secure_storage_write_hook_for_tests(nullptr);
  ASSERT_TRUE(status.ok()) << status.error().to_string();
  EXPECT_EQ(g_sweeps_left, 0);
  // The names with counters before and before + 1 are swept, and before + 2 is the one renamed,
  // which leaves before + 3 as the next value.
  EXPECT_EQ(ns::secure_storage_next_temp_counter(), before + 3) << "two names lost, the third used";
  EXPECT_EQ(storage_.read("tovracal.session")->value_or("<absent>"), "new");
  EXPECT_EQ(folder_entries(folder_),
            std::vector<std::string>{ns::secure_storage_file_name("tovracal.session")});
}

std::mutex g_log_mutex;
std::string g_log;

void capture_log(std::string_view line) {
  std::lock_guard guard(g_log_mutex);
  g_log += line;
  g_log += '\n';
}

TEST_F(SecureStorageTest, LogsNeverCarryValues) {
  daxo::log::set_sink(&capture_log);
  daxo::log::set_filter("trace");
  const std::string secret = "secret-refresh-token-XYZ";
  ASSERT_TRUE(storage_.write("tovracal.session", secret).ok());
  ASSERT_TRUE(storage_.read("tovracal.session").ok());
  // A folder in the value's place makes the rename fail, so the failure path of a write logs its
  // line as well.
  fs::create_directory(file_of("tovracal.blocked"));
  EXPECT_FALSE(storage_.write("tovracal.blocked", secret).ok());
  ASSERT_TRUE(storage_.remove("tovracal.session").ok());
  daxo::log::set_filter("off");
  daxo::log::set_sink(nullptr);

  std::lock_guard guard(g_log_mutex);
  // These two checks show that lines of a successful and a failed write were really captured;
  // without them an empty log would pass the search for the secret.
  EXPECT_NE(g_log.find("write ok"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("write failed"), std::string::npos) << g_log;
  EXPECT_EQ(g_log.find(secret), std::string::npos) << g_log;
}

}  // namespace
