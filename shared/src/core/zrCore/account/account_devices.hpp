// The account's devices as the identity service lists them: the reader of
// one device record, and the device actions (revoke, block, unblock) with the
// rule that revoking or blocking the device in use signs this client out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client_task/client_task.hpp"
#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::zrcore {

struct AccountDevice {
  std::string device_id;
  std::string device_install_id;
  std::string physical_device_id;
  std::string app_id;
  std::string device_label;
  std::string device_type;
  std::string device_os;
  std::string app_version;
  std::string device_state;
  // UTC milliseconds.
  std::optional<std::int64_t> last_seen_at_ms;
  std::optional<std::int64_t> active_session_count;
  friend bool operator==(const AccountDevice&, const AccountDevice&) = default;
};

inline constexpr std::string_view kDeviceJsonError = "failed to decode EAAPI device JSON";
inline constexpr std::string_view kDeviceUuidEmpty = "device uuid is empty";
inline constexpr TextId kDeviceActionFallback{13, 65};  // "Device action failed."

// Reads one device JSON text. Each field takes the first of its keys whose
// value is usable: a string not blank after trimming (kept trimmed), or for
// the two numbers a JSON integer within signed 64 bits or a string holding an
// optionally signed decimal integer that fits. A value that is not an object
// gives an all-empty record. A syntax error fails with
// "failed to decode EAAPI device JSON: <reader's message>".
daxo::Result<AccountDevice> parse_device_records(std::string_view json);

// Whether two records describe the same device: equal non-empty device ids;
// or equal non-empty install ids and equal non-empty app ids; or equal
// non-empty physical ids and equal non-empty app ids. Byte for byte.
bool is_same_device(const AccountDevice& a, const AccountDevice& b);

// This device's record, read from the client state's device JSON (copied
// under the client-state lock, read outside it); none when there is none or
// it cannot be read.
std::optional<AccountDevice> this_device_record();

enum class DeviceAction : std::uint8_t { Revoke = 0, Block = 1, Unblock = 2 };
// "EAAPI_RevokeDevice", "EAAPI_BlockDevice" or "EAAPI_UnblockDevice".
std::string_view device_action_operation(DeviceAction action) noexcept;

// Carries out one action on the device `device_id` (trimmed; blank: "device
// uuid is empty", nothing sent) for the page's session and returns the
// updated record from the reply. Revoking or blocking this very device
// forgets the session on this client when the sign-in is still the page's.
// A reply that is not a success gives "<operation> failed: <service text>".
daxo::async::Task<daxo::Result<AccountDevice>> run_device_action(SessionCredentials credentials,
                                                                 std::string device_id, DeviceAction action);

// What a device action delivers to the page: the page's own record, which
// travels unchanged, and the updated device or the error text.
template <class PageRecord>
struct DeviceActionResult {
  PageRecord record;
  std::optional<AccountDevice> device;
  std::string error;
};

namespace detail {
template <class PageRecord>
daxo::async::Task<daxo::Result<DeviceActionResult<PageRecord>>> device_action_job(
    SessionCredentials credentials, std::string device_id, DeviceAction action, PageRecord record) {
  daxo::Result<AccountDevice> device =
      co_await run_device_action(std::move(credentials), std::move(device_id), action);
  DeviceActionResult<PageRecord> result{std::move(record), std::nullopt, std::string()};
  if (device.ok()) {
    result.device = std::move(device).value();
  } else {
    result.error = device.error().to_string();
  }
  co_return result;
}
}  // namespace detail

// The device action as a client task in the page's slot: the result reaches
// the slot only while the slot's generation is still this task's, and the UI
// is woken. "task already in progress" while a task of the slot runs.
template <class PageRecord>
daxo::Status device_action_task(const ClientTaskSlotHandle<DeviceActionResult<PageRecord>>& slot,
                                std::string status, SessionCredentials credentials, std::string device_id,
                                DeviceAction action, PageRecord record) {
  return spawn_client_task(slot, std::move(status),
                           detail::device_action_job<PageRecord>(std::move(credentials), std::move(device_id),
                                                                 action, std::move(record)));
}

}  // namespace daxo_app_shared::zrcore
