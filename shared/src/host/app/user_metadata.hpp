// The per-account user interface record in secure storage
// ("tovracal.user_metadata." + account UUID): one JSON object whose keys
// belong to features (colour history, calendar visibility, the feature
// survey). Every change is read, change one key, write the whole object,
// under one process-wide lock; keys this version does not know keep their
// exact text. Written compact, members in byte order.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app/calendar_page_loading.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_base/lock_order.hpp"
#include "quorrel_controller/types.hpp"

namespace daxo_app_shared::host {

namespace ns = daxo::quorrel_app::native_services;

// Member name to the member's value as its JSON text (exactly as read, or as
// written by its owner).
using UserMetadataRaw = std::map<std::string, std::string>;

std::string user_metadata_key(std::string_view account);

// None when nothing is stored. Errors: a blank account ("User metadata needs
// an account"), the storage's read error, or the reader's error for a text
// that is not one JSON object (a repeated member keeps its last value).
daxo::Result<std::optional<UserMetadataRaw>> user_metadata_load(ns::SecureStorage& storage, std::string_view account);
// {"key":value,...} without white space, keys in byte order.
std::string user_metadata_to_json(const UserMetadataRaw& raw);

// The process-wide lock of every change (rank 90: a feature's own lock
// first, this one second).
extern const daxo::LockRank kUserMetadataLockRank;
daxo::RankedMutex& user_metadata_lock();

// One change of one key under the lock: load, `set` on the raw form, write.
// A stored text that is not one JSON object is set aside (its key +
// ".unreadable", logged once without content) and the change starts from an
// empty object; when setting it aside fails, nothing is written and that
// error is returned. Storage read and write errors are returned as they are.
daxo::Status user_metadata_change(ns::SecureStorage& storage, std::string_view account,
                                  const std::function<void(UserMetadataRaw&)>& set);

// The calendar drawer's key: `calendar_visibility` becomes an object (a
// missing or non-object value starts empty) whose member `calendar_id` is
// `shown`; its other members keep their text.
daxo::Status user_metadata_set_calendar_shown(ns::SecureStorage& storage, std::string_view account,
                                              std::string_view calendar_id, bool shown);

// `calendar_visibility` of a record: no record or no key gives no entries;
// otherwise it must be an object of booleans (else a decode error).
daxo::Result<std::map<std::string, bool>> user_metadata_calendar_visibility(const std::optional<UserMetadataRaw>& raw);

// Fills the visibility cache for `account` from its record: nothing when the
// cache already belongs to it (none returned, nothing read); on an error the
// cache keeps its account and map. The loaded map is returned for the host
// to apply.
daxo::Result<std::optional<std::map<std::string, bool>>> user_metadata_set_calendar_visibility(
    CalendarVisibility& cache, ns::SecureStorage& storage, std::string_view account);

// ---- colour history (`colour_history`: at most four colours, most recent first)

// "#" and six upper-case hexadecimal digits from a trimmed text of six digits
// with or without "#"; none otherwise (no three-digit form).
std::optional<std::string> normalise_colour_hex(std::string_view text);

// The typed record: the colour list and every other member's text.
struct TypedUserMetadata {
  std::vector<std::string> colours;
  UserMetadataRaw others;
};
// The process-wide cache of typed records by account (rank 85: taken before
// the user metadata lock, held across the whole of a read or a remember).
extern const daxo::LockRank kColourHistoryLockRank;
struct ColourHistoryCache {
  daxo::RankedMutex lock{kColourHistoryLockRank};
  std::map<std::string, TypedUserMetadata> records;
};
ColourHistoryCache& colour_history_cache();
// The typed load through the cache (the caller holds its lock): a stored
// `colour_history` that is not an array of strings, or given twice, fails
// and caches nothing; the list is cut to its first four distinct valid
// colours.
daxo::Result<TypedUserMetadata> user_metadata_load_cached(ColourHistoryCache& cache, ns::SecureStorage& storage,
                                                          std::string_view account);
// The colours to offer (empty without an account or storage, or on a
// failure, which is logged).
std::vector<std::string> colour_history_recent(ns::SecureStorage* storage, const std::optional<std::string>& account);
// Records a chosen colour for `account` when it is the signed-in user: the
// colour first, the others after it, four at most; written through the
// record's lock, the cache replaced only after the write. Failures are
// logged.
void colour_history_remember(ns::SecureStorage* storage, const std::optional<std::string>& account,
                             std::string_view signed_in_user, std::string_view colour);

// The host restores the selection on every update with a ready session. A
// failing account is read again only 30 s (monotonic) after its failure or
// after a selection save, and each distinct error is reported once.
struct CalendarSelectionRestoreMemo {
  std::mutex lock;
  std::string owner;
  std::string error;
  std::optional<daxo::quorrel_controller::Instant> failed_at;
};
// Forgets a remembered failure of `owner` (a selection save was made).
void calendar_selection_restore_forget(CalendarSelectionRestoreMemo& memo, std::string_view owner);
// The restore port for the host: `storage` gives the secure storage (null:
// unavailable, an error), `now` the monotonic clock.
CalendarSelectionRestore make_calendar_selection_restore(
    std::shared_ptr<CalendarSelectionRestoreMemo> memo, std::function<std::shared_ptr<ns::SecureStorage>()> storage,
    std::function<daxo::quorrel_controller::Instant()> now);

}  // namespace daxo_app_shared::host
