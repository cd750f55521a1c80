// Hint bubbles: a small anchored popup of the window's overlay runtime that
// points at an app bar button. Two hints use it: the no-calendars hint at the
// header's calendar drawer button and the first-event hint at the calendar
// bar's add-event button, whose per-user progress lives in secure storage.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "host/shell/shell_state.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "shell/drawers/drawer_container.hpp"

namespace daxo_app_shared::shell {

namespace ov = daxo::quorrel_overlay::runtime;

struct OpenHintBubble {
  std::string text;
  ov::OverlayId overlay = 0;
  qc::WidgetId anchor = 0;
  std::array<float, 4> margins{};  // left, right, top, bottom
};
// One bubble per slot; the slot's lock is taken before the overlay runtime's.
struct HintBubbleSlot {
  std::mutex lock;
  std::optional<OpenHintBubble> bubble;
};

// Opens, keeps or closes the slot's bubble: kept while shown with the same
// anchor, text and margins and its popup is still open; replaced on any
// change; opened again when the popup was closed by other means.
void sync_hint_bubble(HintBubbleSlot& slot, const ov::OverlayHandles* overlay, std::optional<qc::WidgetId> anchor,
                      bool show, Insets bounds, std::string_view text);

// No drawer or search panel is open or sliding.
bool panels_at_rest(const ShellState& snapshot);

// The first-event hint's progress for a user.
enum class FirstEventProgress : std::uint8_t { NotStarted = 0, AwaitingEvent = 1, Complete = 2 };
// The storage key: "tovracal.first_event." + user key.
std::string first_event_storage_key(std::string_view user_key);
// Parses the stored JSON: the variant's name as a JSON string, or a
// one-entry object with the name as key and null as value.
daxo::Result<FirstEventProgress> parse_first_event_progress(std::string_view json);

// Reads through the process-wide cache: a read value stays cached for the
// process; a failed read or an unreadable value is remembered per user for
// 30 seconds (or until a save) so it is not read again on every frame.
using SecureRead = std::function<daxo::Result<std::optional<std::string>>(std::string_view key)>;
using SecureWrite = std::function<daxo::Status(std::string_view key, std::string_view value)>;
daxo::Result<FirstEventProgress> load_first_event_progress(std::string_view user_key, const SecureRead& read,
                                                           Instant now);
// Writes the progress and puts it in the cache (clearing a remembered failure).
daxo::Status save_first_event_progress(std::string_view user_key, FirstEventProgress progress,
                                       const SecureWrite& write);
// The single writer of the progress: moves `user_key` forward to Complete
// (`complete`) or AwaitingEvent, never back. Read, decide, write and cache
// run under the cache's lock; then the host's update flag is raised and the
// UI woken (after the lock). An empty user does nothing; failures are logged
// ("Could not save first-event hint progress: ...") and leave the cache as it
// was. Without storage functions (no native services) only the flag and the
// wake happen.
void save_first_event_hint_progress(std::string_view user_key, bool complete, const SecureRead& read,
                                    const SecureWrite& write);
// The program's form: the native services' secure storage.
void save_first_event_hint_progress(std::string_view user_key, bool complete);
// Takes the update request the writer raised (HostServices::update_request_flags).
bool take_first_event_update_request();

// Forgets every cached entry (tests).
void first_event_progress_cache_clear();
// How often the reader was asked to read storage (tests and benchmarks).
std::uint64_t first_event_storage_reads();

struct FirstEventHintInputs {
  std::optional<std::string> ready_user_key;  // none without a ready session
  SecureRead read;                            // none: no native services
  bool no_calendars = false;
  bool chrome_shown = true;
  Instant now;
};
// Whether the first-event hint shows for the snapshot.
bool first_event_hint_wanted(const ShellState& snapshot, const FirstEventHintInputs& in);

}  // namespace daxo_app_shared::shell
