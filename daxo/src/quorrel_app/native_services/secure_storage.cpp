#include "quorrel_app/native_services/secure_storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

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

std::atomic<SecureStorageWriteHook> g_write_hook{nullptr};

void at_step(SecureStorageWriteStep step) {
  if (SecureStorageWriteHook hook = g_write_hook.load(std::memory_order_acquire)) hook(step);
}

// A write whose temporary file is deleted by a sweep before it could lock it
// starts again under a new name; this many tries, then it fails.
constexpr int kCreateTries = 10;

daxo::Error os_error(int err) {
  return daxo::make_error_owned(std::generic_category().message(err) + " (os error " + std::to_string(err) +
                                ")");
}

daxo::Error file_error(const char* what, const std::string& path, daxo::Error source) {
  return daxo::make_error_with_context(std::string(what) + path, std::move(source));
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Synchronises a folder, so the entries made or renamed in it are durable.
// Returns 0 or the errno of the failure.
int sync_folder(const std::filesystem::path& folder) {
  int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno;
  int err = fsync_retrying(dir_fd);
  ::close(dir_fd);
  return err;
}

// mkdir, then a synchronisation of the parent so the new folder survives a
// crash (a value synchronised into a folder whose own entry was lost would
// be lost with it). Returns 0 or the errno of the failure.
int make_folder(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return errno;
  return sync_folder(path.parent_path());
}

// Makes `path` a folder if it is not one yet. Missing parents are made with
// the default mode only when `make_parents` is set. With `private_folder` the
// folder is made 0700, and an existing one whose group or other bits are set
// loses them. Returns 0 or the errno of the failure.
int ensure_folder(const std::filesystem::path& path, bool private_folder, bool make_parents) {
  const mode_t mode = private_folder ? 0700 : 0777;
  int err = make_folder(path, mode);
  if (err == 0) return 0;
  if (err == ENOENT && make_parents) {
    std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) return err;
    if (int parent_err = ensure_folder(parent, false, true); parent_err != 0) return parent_err;
    err = make_folder(path, mode);
    if (err == 0) return 0;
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

// Steps after the temporary file exists and is locked: fill it, make it
// durable, move it into place, close it (which releases the lock only once
// the temporary name is gone) and make the rename durable. Always closes
// `fd`. Sets `renamed` once the temporary name has been moved onto the value
// path.
std::optional<daxo::Error> finish_write(int fd, const std::string& temp_path, const std::string& value_path,
                                        const std::string& folder, std::string_view scrambled,
                                        bool& renamed) {
  std::optional<daxo::Error> failure = write_all(fd, scrambled);
  if (!failure) {
    at_step(SecureStorageWriteStep::TemporaryFilled);
    if (int err = fsync_retrying(fd); err != 0) failure = os_error(err);
  }
  if (!failure) {
    if (::rename(temp_path.c_str(), value_path.c_str()) != 0) {
      failure = os_error(errno);
    } else {
      renamed = true;
      at_step(SecureStorageWriteStep::Renamed);
    }
  }
  // Linux releases the descriptor even when close reports an error, so close
  // is never retried; an error after a good fsync is still reported.
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = os_error(errno);
  if (failure) return failure;

  if (int sync_err = sync_folder(folder); sync_err != 0) return os_error(sync_err);
  return std::nullopt;
}

// A temporary name "<file name>.<pid>.<counter>.tmp" split into its parts;
// false for any other name.
bool parse_temp_name(std::string_view name, std::string_view& file_name, long& pid) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  name.remove_suffix(kSuffix.size());
  auto all_digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 20 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::size_t counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos || !all_digits(name.substr(counter_dot + 1))) return false;
  name = name.substr(0, counter_dot);
  const std::size_t pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return false;
  const std::string_view pid_text = name.substr(pid_dot + 1);
  if (!all_digits(pid_text) || pid_text.size() > 9) return false;
  pid = std::stol(std::string(pid_text));
  file_name = name.substr(0, pid_dot);
  return pid > 0;
}

bool process_is_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Deletes one temporary file when it is a leftover: nobody holds its lock,
// and its process is gone, or it carries this process's id (a writer of this
// process locks its file before anybody can see it unlocked for longer than
// the creation itself, and a write that loses its file that way starts
// again). Where the file system has no flock, only a gone process counts.
// Returns 0, or the errno of a deletion that failed.
int delete_if_leftover(const std::string& path, long pid) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;  // gone already, or not a file of ours
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return 0;
  }
  enum class Lock { Held, Free, Unsupported } lock = Lock::Free;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) lock = errno == EWOULDBLOCK ? Lock::Held : Lock::Unsupported;
  const bool leftover = lock != Lock::Held && (process_is_gone(pid) ||
                                               (lock == Lock::Free && pid == static_cast<long>(::getpid())));
  int err = 0;
  if (leftover) {
    // Delete the very file examined: the name still leads to the same inode.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
      err = errno;
    }
  }
  ::close(fd);
  if (leftover) {
    DAXO_LOG(Debug, kLogTarget,
             std::string(err == 0 ? "leftover removed" : "leftover removal failed") + " file=" + path);
  }
  return err;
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

void set_secure_storage_write_hook_for_tests(SecureStorageWriteHook hook) noexcept {
  g_write_hook.store(hook, std::memory_order_release);
}

int secure_storage_sweep_leftovers(const std::string& folder, std::string_view file_name) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  // Names first, deletions after: no deletion happens while the listing runs.
  std::vector<std::pair<std::string, long>> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    std::string_view owner;
    long pid = 0;
    if (!parse_temp_name(name, owner, pid)) continue;
    if (!file_name.empty() && owner != file_name) continue;
    candidates.emplace_back(std::string(name), pid);
  }
  ::closedir(dir);
  int first_err = 0;
  for (const auto& [name, pid] : candidates) {
    int err = delete_if_leftover((std::filesystem::path(folder) / name).string(), pid);
    if (first_err == 0) first_err = err;
  }
  return first_err;
}

FileSecureStorage::FileSecureStorage(SecureStorageSettings settings) : settings_(std::move(settings)) {
  // Opening the store clears what interrupted writes left of every key. The
  // folder of any key will do: all keys share it.
  if (auto path = secure_storage_path(settings_, "k"); path.ok()) {
    (void)secure_storage_sweep_leftovers(std::filesystem::path(*path).parent_path().string(), {});
  }
}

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

  // Leftovers of this key's interrupted writes go first; failing to delete
  // one does not stop the write (remove reports it).
  const std::string file_name = std::filesystem::path(value_path).filename().string();
  (void)secure_storage_sweep_leftovers(folder.string(), file_name);

  const std::string scrambled = secure_storage_scramble(value, settings_.scrambling_key);
  std::string temp_path;
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t counter = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
    temp_path = secure_storage_temp_path(value_path, static_cast<long>(::getpid()), counter);
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Nothing of ours to clean up: the name may belong to somebody else.
      int open_err = errno;
      DAXO_LOG(Debug, kLogTarget, "temporary file creation failed file=" + value_path);
      return file_error("failed to write DAXO secure storage file ", value_path, os_error(open_err));
    }
    at_step(SecureStorageWriteStep::TemporaryOpened);
    // The lock marks the file as in use until it is renamed. A file system
    // without flock leaves the file unlocked; sweeps then judge it by its
    // process id alone.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // A sweep of this process may have taken the file for a leftover in the
    // instant between its creation and the lock: then it has no name any more.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink > 0) break;
    ::close(fd);
    if (attempt + 1 == kCreateTries) {
      DAXO_LOG(Debug, kLogTarget, "temporary file lost file=" + value_path);
      return file_error("failed to write DAXO secure storage file ", value_path,
                        daxo::make_error_static("the temporary file was removed while being written"));
    }
  }
  at_step(SecureStorageWriteStep::TemporaryCreated);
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
    if (err != ENOENT) {
      DAXO_LOG(Debug, kLogTarget, "remove failed file=" + value_path);
      return file_error("failed to remove DAXO secure storage file ", value_path, os_error(err));
    }
  }
  // A leftover of an interrupted write holds a value of this key too: the
  // key is not removed while one remains.
  const std::filesystem::path value_file(value_path);
  if (int err =
          secure_storage_sweep_leftovers(value_file.parent_path().string(), value_file.filename().string());
      err != 0) {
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
