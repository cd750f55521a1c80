// Secure storage: small values kept by key across runs (sessions, sign-in
// checkpoints, local settings, pending edits, journals). Each key is one file
// in "<base folder>/.daxo/secure", named by the key in base64url without
// padding. A write goes to a private temporary file that is synchronised and
// renamed into place, so a reader sees the old or the new value, never a torn
// one. Nothing is cached: every call works on the files directly.
//
// A writer holds an exclusive flock on its temporary file from just after
// creating it until the file has been renamed. A temporary file nobody holds
// whose process is gone (or that carries this process's id, as after a pid
// namespace gave a new run the old run's id) is a leftover of an interrupted
// write: it is deleted by the next write or remove of its key and by the
// sweep that constructing a storage runs over the whole folder, so a value
// (often a token) never outlives its key in a forgotten temporary file.
//
// Stored bytes are OBFUSCATED, NOT ENCRYPTED: they are XOR-ed with a 21-byte
// scrambling key that is a storage setting. It keeps values from being read at
// a glance; anybody who can read the files and knows the key can read them.
// The protection that counts is the file system's: the folders are 0700 and
// the files 0600.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::native_services {

inline constexpr std::size_t kSecureStorageScramblingKeySize = 21;
using SecureStorageScramblingKey = std::array<std::uint8_t, kSecureStorageScramblingKeySize>;

// The storage as the application sees it. Values are byte strings held in
// std::string. Every operation may be called from any thread at the same time;
// none takes a lock. Values often hold tokens: implementations never log them.
class SecureStorage {
 public:
  virtual ~SecureStorage() = default;

  // Replaces the key's value atomically.
  virtual daxo::Status write(std::string_view key, std::string_view value) = 0;
  // The key's value, or nullopt when the key has no file. Any failure other
  // than "no such file" is an error, never "absent", so a caller does not
  // overwrite a stored value it merely failed to read.
  virtual daxo::Result<std::optional<std::string>> read(std::string_view key) = 0;
  // Deletes the key's file. Removing an absent key succeeds.
  virtual daxo::Status remove(std::string_view key) = 0;
};

struct SecureStorageSettings {
  // The folder under which ".daxo/secure" lives, asked on every operation;
  // nullopt means it is unavailable and the operation fails. Must be callable
  // from any thread.
  std::function<std::optional<std::string>()> base_folder;
  // XOR key of the obfuscation. Files read back correctly only under the key
  // value they were written with, so an installation keeps one value.
  SecureStorageScramblingKey scrambling_key{};

  // The base folder is the environment variable HOME, read on every call (unset
  // or empty: unavailable); the scrambling key is the fixed default value of
  // this program. That default is a setting, not a secret.
  static SecureStorageSettings defaults();
};

// The file-backed storage. It holds only its settings, which never change.
// Constructing it sweeps the leftovers of interrupted writes of every key.
// `remove` also deletes the key's leftovers, and fails when one of them
// cannot be deleted.
class FileSecureStorage final : public SecureStorage {
 public:
  explicit FileSecureStorage(SecureStorageSettings settings = SecureStorageSettings::defaults());

  daxo::Status write(std::string_view key, std::string_view value) override;
  daxo::Result<std::optional<std::string>> read(std::string_view key) override;
  daxo::Status remove(std::string_view key) override;

 private:
  SecureStorageSettings settings_;
};

std::shared_ptr<SecureStorage> make_file_secure_storage(
    SecureStorageSettings settings = SecureStorageSettings::defaults());

// Pure helpers, exposed for tests.

// The key's UTF-8 bytes in base64url without "=" padding; never holds "/" or ".".
std::string secure_storage_file_name(std::string_view key);

// "<base>/.daxo/secure/<file name>", or an error when the base folder is
// unavailable or the key is empty.
daxo::Result<std::string> secure_storage_path(const SecureStorageSettings& settings, std::string_view key);

// XOR of every byte i with key[i % 21], on a copy. The same routine scrambles
// and unscrambles.
std::string secure_storage_scramble(std::string_view bytes, const SecureStorageScramblingKey& key);

// "<value path>.<pid>.<counter>.tmp", the temporary file of one write.
std::string secure_storage_temp_path(std::string_view value_path, long pid, std::uint64_t counter);

// The counter value the next write of this process will use for its temporary
// name. Every write that gets as far as naming its temporary file takes one
// value, whether it then succeeds or not.
std::uint64_t secure_storage_next_temp_counter() noexcept;

// Test support: the steps of a write at which the hook, when set, is called
// on the writing thread. `TemporaryOpened`: the temporary file has just been
// created, not yet locked. `TemporaryCreated`: it is locked and empty. `TemporaryFilled`: every byte is
// written, not yet synchronised. `Renamed`: the new value is in place, the folder not yet synchronised.
enum class SecureStorageWriteStep { TemporaryOpened, TemporaryCreated, TemporaryFilled, Renamed };
using SecureStorageWriteHook = void (*)(SecureStorageWriteStep step);
void set_secure_storage_write_hook_for_tests(SecureStorageWriteHook hook) noexcept;

// Deletes the leftover temporary files in `folder`: all of them when `file_name`
// is empty, else those of that value file name. Files held by a writer, or
// whose process is another one still running, stay. Returns the errno of the
// first deletion that failed (0 when none did; a missing folder is no
// failure).
int secure_storage_sweep_leftovers(const std::string& folder, std::string_view file_name);

}  // namespace daxo::quorrel_app::native_services
