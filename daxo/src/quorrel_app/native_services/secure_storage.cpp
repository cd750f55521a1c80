#include "quorrel_app/native_services/secure_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::quorrel_app::native_services {

namespace {

constexpr const char* kLogTarget = "daxo::quorrel_app::native_services::secure_storage";

// Default obfuscation key. Arbitrary bytes, none of them zero so that every
// byte position is changed. Not a secret: see the note in the header.
constexpr SecureStorageScramblingKey kDefaultScramblingKey = {
    0x5a, 0x13, 0xc7, 0x8e, 0x21, 0x74, 0xb9, 0x3d, 0xe2, 0x06, 0x9f,
    0x48, 0xd1, 0x6b, 0x2c, 0xf5, 0x80, 0x37, 0xae, 0x59, 0x1e,
};

// One counter for the whole process, so concurrent writes never share a
// temporary name; the process id in the name separates processes.
std::atomic<std::uint64_t> g_temp_counter{0};

daxo::Error os_error(int err) {
  return daxo::make_error_owned(std::generic_category().message(err) + " (os error " + std::to_string(err) +
                                ")");
}

daxo::Error file_error(const char* what, const std::string& path, daxo::Error source) {
  return daxo::make_error_with_context(std::string(what) + path, std::move(source));
}

// Makes `path` a folder if it is not one yet. Missing parents are made with
// the default mode only when `make_parents` is set. With `private_folder` the
// folder is made 0700, and an existing one whose group or other bits are set
// loses them. Returns 0 or the errno of the failure.
int ensure_folder(const std::filesystem::path& path, bool private_folder, bool make_parents) {
  const mode_t mode = private_folder ? 0700 : 0777;
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  int err = errno;
  if (err == ENOENT && make_parents) {
    std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) return err;
    if (int parent_err = ensure_folder(parent, false, true); parent_err != 0) return parent_err;
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    err = errno;
  }
  if (err != EEXIST) return err;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (private_folder && (st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0) {
    return errno;
  }
  return 0;
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Writes every byte, retrying after interruptions and continuing after
// partial writes.
std::optional<daxo::Error> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return daxo::make_error_static("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Steps after the temporary file exists: fill it, make it durable, close it,
// move it into place and make the rename durable. Always closes `fd`. Sets
// `renamed` once the temporary name has been moved onto the value path.
std::optional<daxo::Error> finish_write(int fd, const std::string& temp_path, const std::string& value_path,
                                        const std::string& folder, std::string_view scrambled,
                                        bool& renamed) {
  std::optional<daxo::Error> failure = write_all(fd, scrambled);
  if (!failure) {
    if (int err = fsync_retrying(fd); err != 0) failure = os_error(err);
  }
  // Linux releases the descriptor even when close reports an error, so close
  // is never retried; an error after a good fsync is still reported.
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = os_error(errno);
  if (failure) return failure;

  if (::rename(temp_path.c_str(), value_path.c_str()) != 0) return os_error(errno);
  renamed = true;
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return os_error(errno);
  int sync_err = fsync_retrying(dir_fd);
  ::close(dir_fd);
  if (sync_err != 0) return os_error(sync_err);
  return std::nullopt;
}

}  // namespace

SecureStorageSettings SecureStorageSettings::defaults() {
  SecureStorageSettings settings;
  settings.base_folder = []() -> std::optional<std::string> {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::string(home);
  };
  settings.scrambling_key = kDefaultScramblingKey;
  return settings;
}

std::string secure_storage_file_name(std::string_view key) { return daxo::base64url_encode_unpadded(key); }

daxo::Result<std::string> secure_storage_path(const SecureStorageSettings& settings, std::string_view key) {
  // An empty key would name the folder itself rather than a file in it.
  if (key.empty()) return daxo::make_error_static("DAXO secure storage key is empty");
  std::optional<std::string> base = settings.base_folder ? settings.base_folder() : std::nullopt;
  if (!base || base->empty()) return daxo::make_error_static("DAXO secure storage base path is unavailable");
  return (std::filesystem::path(*base) / ".daxo" / "secure" / secure_storage_file_name(key)).string();
}

std::string secure_storage_scramble(std::string_view bytes, const SecureStorageScramblingKey& key) {
  std::string out(bytes);
  std::size_t k = 0;  // i mod 21, kept without a division per byte
  for (char& c : out) {
    c = static_cast<char>(static_cast<std::uint8_t>(c) ^ key[k]);
    if (++k == key.size()) k = 0;
  }
  return out;
}

std::string secure_storage_temp_path(std::string_view value_path, long pid, std::uint64_t counter) {
  std::string out(value_path);
  out += '.';
  out += std::to_string(pid);
  out += '.';
  out += std::to_string(counter);
  out += ".tmp";
  return out;
}

std::uint64_t secure_storage_next_temp_counter() noexcept {
  return g_temp_counter.load(std::memory_order_relaxed);
}

FileSecureStorage::FileSecureStorage(SecureStorageSettings settings) : settings_(std::move(settings)) {}

// Log lines carry paths and sizes only: values hold tokens and never appear
// in a log.

daxo::Status FileSecureStorage::write(std::string_view key, std::string_view value) {
  auto path = secure_storage_path(settings_, key);
  if (!path) return path.error();
  const std::string& value_path = *path;
  const std::filesystem::path folder = std::filesystem::path(value_path).parent_path();
  const std::filesystem::path daxo_folder = folder.parent_path();

  // The base folder (and what is above it) is the user's; ".daxo" and
  // ".daxo/secure" are ours and private.
  int err = ensure_folder(daxo_folder.parent_path(), false, true);
  if (err == 0) err = ensure_folder(daxo_folder, true, false);
  if (err == 0) err = ensure_folder(folder, true, false);
  if (err != 0) {
    DAXO_LOG(Debug, kLogTarget, "folder creation failed folder=" + folder.string());
    return file_error("failed to create DAXO secure storage directory ", folder.string(), os_error(err));
  }

  const std::string scrambled = secure_storage_scramble(value, settings_.scrambling_key);
  const std::uint64_t counter = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
  const std::string temp_path = secure_storage_temp_path(value_path, static_cast<long>(::getpid()), counter);

  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Nothing of ours to clean up: the name may belong to somebody else.
    int open_err = errno;
    DAXO_LOG(Debug, kLogTarget, "temporary file creation failed file=" + value_path);
    return file_error("failed to write DAXO secure storage file ", value_path, os_error(open_err));
  }
  bool renamed = false;
  std::optional<daxo::Error> failure =
      finish_write(fd, temp_path, value_path, folder.string(), scrambled, renamed);
  if (failure) {
    // Our temporary file is removed, whatever that removal's outcome. After a
    // successful rename it no longer exists (only the folder sync failed).
    if (!renamed) ::unlink(temp_path.c_str());
    DAXO_LOG(Debug, kLogTarget, "write failed file=" + value_path);
    return file_error("failed to write DAXO secure storage file ", value_path, std::move(*failure));
  }
  DAXO_LOG(Debug, kLogTarget, "write ok file=" + value_path + " bytes=" + std::to_string(value.size()));
  return daxo::ok_status();
}

daxo::Result<std::optional<std::string>> FileSecureStorage::read(std::string_view key) {
  auto path = secure_storage_path(settings_, key);
  if (!path) return path.error();
  const std::string& value_path = *path;

  int fd = ::open(value_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // Only a missing file means "absent". Anything else (a folder in the way,
    // a path component that is not a folder, no permission, I/O error) is
    // reported, so a caller never mistakes an unreadable value for none.
    if (err == ENOENT) {
      DAXO_LOG(Debug, kLogTarget, "read absent file=" + value_path);
      return std::optional<std::string>();
    }
    DAXO_LOG(Debug, kLogTarget, "read failed file=" + value_path);
    return file_error("failed to read DAXO secure storage file ", value_path, os_error(err));
  }
  std::string stored;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    stored.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      DAXO_LOG(Debug, kLogTarget, "read failed file=" + value_path);
      return file_error("failed to read DAXO secure storage file ", value_path, os_error(err));
    }
    if (n == 0) break;
    stored.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  DAXO_LOG(Debug, kLogTarget, "read ok file=" + value_path + " bytes=" + std::to_string(stored.size()));
  return std::optional<std::string>(secure_storage_scramble(stored, settings_.scrambling_key));
}

daxo::Status FileSecureStorage::remove(std::string_view key) {
  auto path = secure_storage_path(settings_, key);
  if (!path) return path.error();
  const std::string& value_path = *path;
  if (::unlink(value_path.c_str()) != 0) {
    int err = errno;
    // As for read: only a missing file counts as already removed.
    if (err == ENOENT) return daxo::ok_status();
    DAXO_LOG(Debug, kLogTarget, "remove failed file=" + value_path);
    return file_error("failed to remove DAXO secure storage file ", value_path, os_error(err));
  }
  DAXO_LOG(Debug, kLogTarget, "remove ok file=" + value_path);
  return daxo::ok_status();
}

std::shared_ptr<SecureStorage> make_file_secure_storage(SecureStorageSettings settings) {
  return std::make_shared<FileSecureStorage>(std::move(settings));
}

}  // namespace daxo::quorrel_app::native_services
