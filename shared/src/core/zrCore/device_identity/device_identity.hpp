// This device as the identity service sees it: a fixed description (label,
// type, operating system, application version, client identifier) and two
// identifiers, sent as one row of eight texts in `p4` of every sign-in
// operation.
//
// - The install identifier is a version-7 UUID that this installation creates
//   once and keeps in "<home>/tovracal/device_install_id". The home folder is
//   HOME, else the password database's entry of the user; never a shared temp
//   folder. The folder is made 0700 and the file 0600, written to a private
//   temporary file and renamed into place, and neither is followed through a
//   symbolic link. A writer locks its temporary file (as the secure store's
//   writers do) until the rename; each start deletes the temporary files that
//   interrupted writes left and nobody holds. Without any home folder the
//   identifier lives for the process only.
// - The physical device identifier is derived from /etc/machine-id, which is
//   confidential by its own documentation: the row carries the lower-case hex
//   HMAC-SHA-256 of the trimmed machine id under an application key (a
//   setting), never the machine id itself. A missing, unreadable or blank
//   machine id leaves the column empty so that a sign-in still goes out.
//
// Both identifiers are computed once per process, on first use.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/robj/robj.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr std::string_view kMachineIdPath = "/etc/machine-id";
inline constexpr std::string_view kClientIdentifier = "tovra-client-cal";
inline constexpr std::string_view kDeviceOs = "linux";
inline constexpr std::string_view kDeviceType = "desktop";

// Reads the machine id at `path` (the system's file by default), trimmed of
// white space. Fails with "failed to read Linux /etc/machine-id" over the
// system error (a text that is not UTF-8 counts as unreadable), or with
// "platform physical-device identifier is empty". Read on every call.
daxo::Result<std::string> read_platform_device_id(std::string_view path = kMachineIdPath);

struct DeviceIdentitySettings {
  // The HMAC-SHA-256 key that makes the machine id application-specific. Every
  // installation must keep one value so the service recognises the device
  // across sign-ins; it is a setting, not a secret.
  std::string machine_id_key;
  std::string machine_id_path = std::string(kMachineIdPath);
  static DeviceIdentitySettings defaults();
};

// Lower-case hex HMAC-SHA-256 of `machine_id` under `key` (64 characters).
std::string machine_id_digest(std::string_view machine_id, std::string_view key);
// The physical identifier column: the digest of the machine id read from the
// settings' path, or empty when it cannot be read or is blank.
std::string physical_device_id_from(const DeviceIdentitySettings& settings);

// Where the install identifier lives. HOME when it is an absolute path, else
// `password_home` (the password database's home folder of the user); nullopt
// when there is neither.
struct InstallIdEnvironment {
  std::optional<std::string> home;
  std::function<std::optional<std::string>()> password_home;
  // The process's environment and password database.
  static InstallIdEnvironment from_process();
};
std::optional<std::string> install_id_base_folder(const InstallIdEnvironment& environment);

struct InstallIdOutcome {
  std::string id;
  // The identifier was read from the file, or written to it.
  bool stored = false;
  // Why it could not be stored (folder or file failure), for diagnostics.
  std::optional<daxo::Error> problem;
};
// Reads "<base>/tovracal/device_install_id"; when it is missing, unreadable,
// a symbolic link or blank, creates a new version-7 UUID for `unix_ms` and
// writes it. Without a base folder the new identifier is not written. Fails
// only when no identifier can be made at all (no random source).
daxo::Result<InstallIdOutcome> load_or_create_install_id(const std::optional<std::string>& base_folder,
                                                         std::uint64_t unix_ms);

// The eight columns of the device description row.
using DeviceDescription = std::array<std::string, 8>;
DeviceDescription device_description_from(std::string_view metadata, std::string_view install_id,
                                          std::string_view physical_id);
// This device's description with the process-wide identifiers (computed on
// first use).
DeviceDescription device_platform_info(std::string_view metadata);
// The description as a one-row table, the shape of `p4`.
RObj::Table clone_device_description(const DeviceDescription& description);

// The process-wide identifiers.
std::string device_install_id();
std::string physical_device_id();

}  // namespace daxo_app_shared::zrcore
