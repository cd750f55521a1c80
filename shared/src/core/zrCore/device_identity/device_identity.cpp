#include "core/zrCore/device_identity/device_identity.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/ids/uuid.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {
namespace {

constexpr std::string_view kInstallFolder = "tovracal";
constexpr std::string_view kInstallFile = "device_install_id";

daxo::Error os_error(int err) {
  return daxo::make_error_owned(std::generic_category().message(err) + " (os error " + std::to_string(err) +
                                ")");
}

// Reads a whole regular file, optionally without following a symbolic link
// at its last component; an error carries errno's text.
daxo::Result<std::string> read_regular_file(const std::string& path, bool follow_link) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return os_error(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_error(err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The files read here hold one short line; anything huge is not ours.
    if (text.size() > (1u << 16)) {
      ::close(fd);
      return os_error(EFBIG);
    }
  }
  ::close(fd);
  return text;
}

// Makes `path` a private folder: created 0700 when missing; an existing one
// must be a real folder (not a link), and loses group and other bits.
daxo::Status ensure_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return daxo::ok_status();
  int err = errno;
  if (err != EEXIST) return os_error(err);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0) return os_error(errno);
  return daxo::ok_status();
}

std::atomic<std::uint64_t> g_temp_counter{0};

// The temporary files of the writes: ".device_install_id.<pid>.<n>.tmp".
std::string temp_owner_name() { return "." + std::string(kInstallFile); }

// A write whose temporary file a sweep of this process deleted in the
// instant before it was locked starts again under a new name, this often.
constexpr int kCreateTries = 10;

// Creates and locks the private temporary file of one write. The lock, held
// until the descriptor closes, tells the sweeps of other runs that a writer
// is at work, as the secure store's writers do.
daxo::Result<int> create_locked_temp(const std::string& folder, std::string& temp) {
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    temp = folder + "/" + temp_owner_name() + "." + std::to_string(::getpid()) + "." +
           std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink > 0) return fd;
    ::close(fd);
  }
  return daxo::make_error_static("the temporary file was removed while being written");
}

// Deletes what interrupted writes left in `folder` (a kill between the write
// and the rename): temporary files nobody holds whose process is gone. The
// folder must be our own real folder; a link in its place is left alone.
void sweep_leftover_temps(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  (void)daxo::quorrel_app::native_services::secure_storage_sweep_leftovers(folder, temp_owner_name());
}

// Writes `text` to a private temporary file in `folder` and renames it onto
// `target`, so a reader sees the old or the new identifier, never a torn one.
daxo::Status write_file_atomically(const std::string& folder, const std::string& target,
                                   std::string_view text) {
  std::string temp;
  auto created = create_locked_temp(folder, temp);
  DAXO_TRY_STATUS(created);
  const int fd = *created;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return os_error(err);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return os_error(err);
  }
  return daxo::ok_status();
}

std::uint64_t wall_clock_ms() {
  auto now = daxo::wall_clock_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The fixed application key of the machine id digest (32 bytes).
constexpr unsigned char kDefaultMachineIdKey[32] = {
    0x74, 0x6f, 0x76, 0x72, 0x61, 0x2e, 0x63, 0x61, 0x6c, 0x2f, 0x64, 0x65, 0x76, 0x69, 0x63, 0x65,
    0x2f, 0x76, 0x31, 0x9e, 0x41, 0xc7, 0x0d, 0x5a, 0xb3, 0x28, 0xf6, 0x13, 0x8c, 0x57, 0xe2, 0x6a,
};

}  // namespace

daxo::Result<std::string> read_platform_device_id(std::string_view path) {
  // Some systems keep the machine id behind a link (to /var/lib/dbus); it is
  // the system's own file, so the link is followed.
  auto text = read_regular_file(std::string(path), true);
  if (!text) return daxo::make_error_with_context("failed to read Linux /etc/machine-id", text.error());
  if (!daxo::is_valid_utf8(*text)) {
    return daxo::make_error_with_context("failed to read Linux /etc/machine-id",
                                         daxo::make_error_static("stream did not contain valid UTF-8"));
  }
  std::string_view trimmed = daxo::trim_unicode_whitespace(*text);
  if (trimmed.empty()) return daxo::make_error_static("platform physical-device identifier is empty");
  return std::string(trimmed);
}

DeviceIdentitySettings DeviceIdentitySettings::defaults() {
  DeviceIdentitySettings settings;
  settings.machine_id_key.assign(reinterpret_cast<const char*>(kDefaultMachineIdKey),
                                 sizeof kDefaultMachineIdKey);
  return settings;
}

std::string machine_id_digest(std::string_view machine_id, std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(machine_id.data()), machine_id.size(), digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

std::string physical_device_id_from(const DeviceIdentitySettings& settings) {
  auto id = read_platform_device_id(settings.machine_id_path);
  if (!id) return {};
  return machine_id_digest(*id, settings.machine_id_key);
}

InstallIdEnvironment InstallIdEnvironment::from_process() {
  InstallIdEnvironment environment;
  environment.home = daxo::env_text("HOME");
  environment.password_home = []() -> std::optional<std::string> {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
  };
  return environment;
}

std::optional<std::string> install_id_base_folder(const InstallIdEnvironment& environment) {
  // A relative or empty home would put the file wherever the process happens
  // to run, so only absolute paths count.
  auto usable = [](const std::optional<std::string>& path) {
    return path && !path->empty() && (*path)[0] == '/';
  };
  if (usable(environment.home)) return environment.home;
  if (environment.password_home) {
    auto home = environment.password_home();
    if (usable(home)) return home;
  }
  return std::nullopt;
}

daxo::Result<InstallIdOutcome> load_or_create_install_id(const std::optional<std::string>& base_folder,
                                                         std::uint64_t unix_ms) {
  InstallIdOutcome outcome;
  std::string folder;
  std::string file;
  if (base_folder) {
    folder = *base_folder + "/" + std::string(kInstallFolder);
    file = folder + "/" + std::string(kInstallFile);
    sweep_leftover_temps(folder);
    auto text = read_regular_file(file, false);
    if (text && daxo::is_valid_utf8(*text)) {
      std::string_view trimmed = daxo::trim_unicode_whitespace(*text);
      if (!trimmed.empty()) {
        outcome.id = std::string(trimmed);
        outcome.stored = true;
        return outcome;
      }
    }
  }
  auto id = ids::new_uuid_v7_text(unix_ms);
  DAXO_TRY_STATUS(id);
  outcome.id = std::move(id).value();
  if (!base_folder) {
    outcome.problem = daxo::make_error_static("no home folder for the device install id");
    return outcome;
  }
  daxo::Status st = ensure_private_folder(folder);
  if (st) st = write_file_atomically(folder, file, outcome.id);
  if (st) {
    outcome.stored = true;
  } else {
    outcome.problem =
        daxo::make_error_with_context("could not store the device install id in " + folder, st.error());
  }
  return outcome;
}

DeviceDescription device_description_from(std::string_view metadata, std::string_view install_id,
                                          std::string_view physical_id) {
  return DeviceDescription{
      std::string(metadata),    std::string(install_id),        "Desktop " + std::string(kDeviceOs),
      std::string(kDeviceType), std::string(kDeviceOs),         std::string(kAppVersion),
      std::string(physical_id), std::string(kClientIdentifier),
  };
}

std::string device_install_id() {
  static const std::string id = [] {
    auto outcome = load_or_create_install_id(install_id_base_folder(InstallIdEnvironment::from_process()),
                                             wall_clock_ms());
    // Without a random source there is no identifier to send; the column
    // stays empty rather than holding a made-up value.
    return outcome ? outcome->id : std::string();
  }();
  return id;
}

std::string physical_device_id() {
  static const std::string id = physical_device_id_from(DeviceIdentitySettings::defaults());
  return id;
}

DeviceDescription device_platform_info(std::string_view metadata) {
  return device_description_from(metadata, device_install_id(), physical_device_id());
}

RObj::Table clone_device_description(const DeviceDescription& description) {
  return RObj::Table{RObj::Row(description.begin(), description.end())};
}

}  // namespace daxo_app_shared::zrcore
