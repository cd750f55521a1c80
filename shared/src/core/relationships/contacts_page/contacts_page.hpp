// The contacts page's data and its tasks: the page state (one per process,
// behind its own lock), the one task slot every contacts task shares (first
// load, refreshes, search, push reloads, paging and actions), the result a
// task leaves there and how the host applies it, and the picture load that
// runs beside the slot.
//
// Only the host writes the page state: it applies the slot's results and
// resets the state for another account; the picture load writes its pictures
// in once, under the generation it was started for. The snapshot is shared
// and never changed in place: every change builds a new one and swaps it in,
// and raises `revision`, so a frame that sees an unchanged revision copies
// nothing.
//
// Locks: page state, then slot (never the other way, never across an await).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/relationships/client/relationships_client.hpp"
#include "quorrel_base/lock_order.hpp"

namespace daxo_app_shared::relationships {

extern const daxo::LockRank kContactsPageLockRank;

inline constexpr std::uint8_t kNoPushReload = 255;
inline constexpr std::uint8_t kPushReloadRequests = 0;
inline constexpr std::uint8_t kPushReloadAccepted = 1;
inline constexpr std::uint8_t kPushReloadFull = 2;

// Set when a reload ends (the list's pull-to-refresh waits on it).
using RefreshDone = std::shared_ptr<std::atomic<bool>>;

struct MoreRequest {
  std::string query;
  std::uint64_t accepted_offset = 0;
  std::uint64_t saved_offset = 0;
  friend bool operator==(const MoreRequest&, const MoreRequest&) = default;
};

struct ContactsPageState {
  // The signed-in user the held data belongs to.
  std::string owner;
  std::string status;
  // The search text, trimmed; empty: all contacts.
  std::string query;
  std::shared_ptr<const RelationshipsSnapshot> snapshot;
  std::optional<MoreRequest> last_more_request;
  // Raised (saturating) by every applied Loaded or More result and by an
  // account reset; a picture load applies only under the one it started at.
  std::uint64_t generation = 0;
  RefreshDone pending_refresh_done;
  bool loaded = false;
  // A picture load runs.
  bool request_pending = false;
  std::uint8_t pending_push_reload = kNoPushReload;
  // Raised by every change of the snapshot (results, pictures, resets).
  std::uint64_t revision = 0;
};

struct ContactsPageCell {
  daxo::RankedMutex lock{kContactsPageLockRank};
  ContactsPageState value;
};

// A whole new snapshot (first load, refresh, search, push reload, relist).
struct ContactsLoaded {
  RelationshipsSnapshot snapshot;
  std::string status;
};
// The next page of both contact lists, fetched with `query`.
struct ContactsMore {
  std::vector<AcceptedContact> accepted;
  std::vector<ContactEntry> saved;
  std::string status;
  std::uint64_t accepted_total = 0;
  std::uint64_t saved_total = 0;
  std::string query;
};
// A failure is the slot's ClientTaskError.
using ContactsTaskResult = std::variant<ContactsLoaded, ContactsMore>;
using ContactsSlot = ClientTaskSlotHandle<ContactsTaskResult>;

// Fetches one picture (the cached media download in the program).
using PictureFetch = std::function<daxo::async::Task<PictureBytes>(MediaCdnRequest)>;
PictureFetch cached_picture_fetch();

// The page's handles.
struct ContactsPage {
  std::shared_ptr<ContactsPageCell> state = std::make_shared<ContactsPageCell>();
  ContactsSlot slot = make_client_task_slot<ContactsTaskResult>();
  PictureFetch fetch_picture = cached_picture_fetch();
};

// ----- reading ----------------------------------------------------------------

std::shared_ptr<const RelationshipsSnapshot> contacts_snapshot(const ContactsPage& page);
std::uint64_t contacts_revision(const ContactsPage& page);
// A task runs, or its result waits for the host.
bool contacts_load_busy(const ContactsPage& page);
// More accepted or saved contacts exist than are held, and that page was
// not asked for already.
bool contacts_has_more(const ContactsPageState& state);

// ----- tasks -------------------------------------------------------------------

using RelationshipsCalls = std::vector<daxo::async::Task<daxo::Result<RObj>>>;
// Runs the calls at once. With `stop_at_first_failure` the first failure to
// arrive ends the wait and abandons the others; otherwise all are awaited and
// the first failure in call order is the one reported. On success the
// replies come back in call order.
daxo::async::Task<daxo::Result<std::vector<RObj>>> relationships_calls_at_once(RelationshipsCalls calls,
                                                                                bool stop_at_first_failure);

// The relist: the first accepted page (the search for a query), all
// relationships and the saved contacts at once, and both request lists when
// `reload_requests` (else the carried ones). The first failure in that
// order fails it.
daxo::async::Task<daxo::Result<RelationshipsSnapshot>> relationships_reload(RelationshipsClient client,
                                                                            std::vector<ContactEntry> incoming,
                                                                            std::vector<ContactEntry> outgoing,
                                                                            std::string query, bool reload_requests);

// A load on the slot ("task already in progress" while one runs).
daxo::Status start_contacts_load(const ContactsPage& page, zrcore::SessionCredentials session,
                                 std::string done_text, bool reload_requests);
// The page-entry step: for another owner the state is reset first; loads
// once per owner. True when a load started.
bool contacts_first_load(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                         std::string_view owner);
// The Refresh buttons (`reload_requests` on the Requests tab) and the pull;
// `done` is set when the next result is applied, at once when nothing
// starts. True when started.
bool contacts_refresh(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                      bool reload_requests, RefreshDone done);
// The search: stores the trimmed query and reloads without the requests.
bool contacts_search(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                     std::string_view query);
// Paging: the next 50 of both lists when more exist and the slot is free.
bool start_contacts_load_more(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session);

// A relationship push of `kind`: reloads at once when a snapshot is held and
// the slot is idle, else keeps the larger of it and the waiting kind.
void contacts_push_arrived(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                           std::uint8_t kind);
void start_contacts_push_reload(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                                std::uint8_t kind);

// ----- the host's steps ------------------------------------------------------------

struct ContactsApplied {
  bool applied = false;
  // A failed task's text, for the notice dialog.
  std::optional<std::string> failure;
};
// Takes the slot's result and applies it for `owner`; then starts the
// picture load (after Loaded or More), serves a waiting push reload and
// ends a waiting pull.
ContactsApplied take_contacts_result(const ContactsPage& page, std::string_view owner,
                                     const std::optional<zrcore::SessionCredentials>& session);

// Another account signed in: the held data goes, in place (rows, dialogs and
// a running picture load keep the cell); the generation rises, a waiting pull
// ends, the slot's task is abandoned.
void contacts_page_reset(const ContactsPage& page, std::string owner);

// ----- pictures --------------------------------------------------------------------

struct ContactPictureRequest {
  std::string key;
  MediaCdnRequest request;
  friend bool operator==(const ContactPictureRequest&, const ContactPictureRequest&) = default;
};
// The pending contacts without a picture whose reference is not blank.
std::vector<ContactPictureRequest> contact_picture_requests(const std::vector<AcceptedContact>& accepted);
inline constexpr std::size_t kPictureFetchesAtOnce = 8;
// Starts the picture load for the held snapshot unless one runs; true when
// started.
bool start_contact_picture_load(const ContactsPage& page);
// The load: at most 8 fetches at once, then one apply under `generation`
// and one wake when anything changed.
daxo::async::Task<void> load_contact_pictures(std::vector<ContactPictureRequest> requests,
                                              std::shared_ptr<ContactsPageCell> state, std::uint64_t generation,
                                              PictureFetch fetch);

}  // namespace daxo_app_shared::relationships
