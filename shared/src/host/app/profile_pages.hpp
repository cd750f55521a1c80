// The own profile, peer profile and contacts pages as the host update serves
// them: their loads start when a page is shown for a new owner or has never
// asked, and their task results are carried into the page states, failures
// into message dialogs.
//
// The states hold what the host reads and writes; the pages (profile and
// contacts) build their views from them. What only those pages know (the
// load requests, the header profile's kept copy and media caches, the image
// cropper) is reached through `ProfilePagesPort`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/relationships/contacts_page/contacts_page.hpp"
#include "core/robj/robj.hpp"
#include "core/user_profile/profile_load.hpp"
#include "core/user_profile/profile_records.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/host_handles.hpp"
#include "host/app/notifications_steps.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_controller/types.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::host {

namespace ov = daxo::quorrel_overlay::runtime;
using daxo::quorrel_image::SharedImage;
namespace qc = daxo::quorrel_controller;

inline constexpr std::uint8_t kProfileModeIdle = 2;
inline constexpr std::uint32_t kProfilePictureBound = user_profile::kOwnPictureBound;
inline constexpr std::uint32_t kProfileBannerBound = user_profile::kOwnBannerBound;
inline constexpr std::string_view kProfilePictureKeyPrefix = "profile-pic:";
inline constexpr std::string_view kProfileBannerKeyPrefix = "profile-banner:";
inline constexpr std::string_view kLoadingPeerProfile = "Loading peer profile...";

using user_profile::PeerProfileRecord;
using user_profile::PeerProfileTarget;
using user_profile::ProfileFields;
using user_profile::ProfileRecord;

enum class ProfileImageTarget : std::uint8_t { Avatar = 0, Banner = 1 };

// The own profile page's state, one per host. `owner_key` is the account it
// belongs to (`session_owner_key`); `revision` is bumped (saturating) on
// every change the page must redraw.
struct ProfilePageState {
  ProfileFields fields;
  std::string owner_key;
  std::string status_text;
  std::optional<ProfileRecord> profile;
  // The catalogue id `status_text` came from (shown in the current
  // language); none for a text from elsewhere (an error, an image flow).
  std::optional<TextId> status_text_id;
  std::uint64_t revision = 0;
  bool load_started = false;
  // Set by every edit of a field, cleared when a loaded or saved profile is
  // applied: while set, no reload, deletion or push replaces the fields.
  bool fields_edited = false;
  bool avatar_update_pending = false;
  bool banner_update_pending = false;
  bool save_in_flight = false;
  // 0 idle or failed, 1 saving, 2 saved.
  std::uint8_t save_state = 0;
  // The picture chooser: 2 when none is pending.
  std::uint8_t mode = kProfileModeIdle;
  std::optional<std::uint8_t> pending_chooser;
};

// The results the own page's one task slot carries (a failure is the slot's
// error). Only one task of the page runs at a time; starting one drops a
// waiting result.
struct ProfileLoaded {
  ProfileRecord record;
};
struct ProfileSaved {
  std::optional<ProfileRecord> record;
};
struct ProfileImageDeleted {
  ProfileImageTarget target = ProfileImageTarget::Avatar;
};
struct ProfileImageUpdatePending {
  ProfileImageTarget target = ProfileImageTarget::Avatar;
};
struct ProfileImageUploaded {
  ProfileImageTarget target = ProfileImageTarget::Avatar;
  SharedImage image;
  float anchor_x = user_profile::kUnknownAnchor;
  float anchor_y = user_profile::kUnknownAnchor;
  MediaCdnRequest request;
  PictureBytes bytes;
};
using ProfileTaskResult =
    std::variant<ProfileLoaded, ProfileSaved, ProfileImageDeleted, ProfileImageUpdatePending, ProfileImageUploaded>;

// The peer profile page's state, one per host.
struct PeerProfilePageState {
  // The signed-in user the state was built for and the peer shown.
  std::string viewer_key;
  std::string peer_key;
  std::string status_text;
  std::optional<PeerProfileRecord> profile;
  std::uint64_t revision = 0;
  bool load_started = false;
};

// The pages' shared cells.
struct ProfilePages {
  CellHandle<ProfilePageState> own = make_cell<ProfilePageState>();
  // The owner key the own profile page's tasks run for.
  CellHandle<std::string> own_key = make_cell<std::string>();
  ClientTaskSlotHandle<ProfileTaskResult> own_task = make_client_task_slot<ProfileTaskResult>();
  // A further profile task that entering the own profile page abandons.
  ClientTaskSlotHandle<RObj> own_further = make_client_task_slot<RObj>();
  CellHandle<PeerProfilePageState> peer = make_cell<PeerProfilePageState>();
  ClientTaskSlotHandle<PeerProfileRecord> peer_load = make_client_task_slot<PeerProfileRecord>();
  // The contacts page's state and task slot (the contacts module's).
  std::shared_ptr<relationships::ContactsPage> contacts = std::make_shared<relationships::ContactsPage>();
};

// The process-wide profile reload request (set by other threads when the
// own profile changed elsewhere).
std::atomic<std::uint8_t>& profile_reload_requested();

using user_profile::OwnProfileCacheEntry;

// What the profile, contacts and header-profile owners provide. Unset
// functions: the step skips what they would do (documented per step).
struct ProfilePagesPort {
  // The own profile load on its slot; refusals are dropped.
  std::function<daxo::Status(const ClientTaskSlotHandle<ProfileTaskResult>&, const zrcore::SessionCredentials&)>
      start_profile_load;
  // The user the peer page is to show (the contacts page's pending target).
  std::function<std::optional<PeerProfileTarget>()> peer_profile_request;
  std::function<daxo::async::Task<daxo::Result<PeerProfileRecord>>(zrcore::SessionCredentials, PeerProfileTarget)>
      peer_profile_job;
  // The session's own profile copy when it belongs to the header profile's
  // user (none otherwise), the media cache's bytes under a key, and the
  // image decoded from them at a bound (decoded once, then kept).
  std::function<std::optional<OwnProfileCacheEntry>()> kept_own_profile;
  std::function<std::optional<std::vector<std::uint8_t>>(const std::string& key)> profile_media_lookup;
  std::function<std::optional<SharedImage>(const std::string& key, const std::vector<std::uint8_t>& bytes,
                                               std::uint32_t bound)>
      profile_image_cached_decode;
  // Loaded and saved profiles: keeps the record's replies in the client
  // state while `owner_key` is still signed in (false otherwise) and brings
  // the header profile up to date.
  std::function<bool(const ProfileRecord&, const std::string& owner_key)> apply_profile_replies;
  // Stores the shown profile as the session's copy (with its files).
  std::function<void(const ProfileRecord&)> store_profile_copy;
  // An accepted upload: starts reloading the image the page still lacks.
  std::function<void(ProfileImageTarget image)> begin_image_load;
  // The picture chooser: takes its outcome (true: cancelled, false: a file
  // was chosen); on a cancellation the cropper shows the text and answers its
  // dialog's widget, if open.
  std::function<std::optional<bool>()> take_chooser_outcome;
  std::function<std::optional<qc::WidgetId>(const std::string& status)> cropper_selection_cancelled;
};

// The own profile load in the page's slot, status "Loading profile...": a
// start drops a waiting result and raises the slot's generation; "task
// already in progress" while a task of the page runs.
daxo::Status start_own_profile_load(const ClientTaskSlotHandle<ProfileTaskResult>& slot,
                                    const zrcore::SessionCredentials& session);
// The peer the contacts page asked to show (the client state's pending
// target), its texts trimmed; none without one or with a blank user key.
std::optional<PeerProfileTarget> pending_peer_profile_request();

// The seed of the own profile page from the session's copy: only when it
// belongs to the header profile's user; the files looked up under
// "profile-pic:"/"profile-banner:" and the owner key, their images from the
// image cache or decoded once (a failed decoding leaves the image out).
// A copy of another owner (the header profile not yet rebuilt after an
// account change) never seeds `owner`'s page.
std::optional<ProfileRecord> profile_seed_from_session_cache(const ProfilePagesPort& port, const std::string& owner);

// An applied upload: the target's reference, bytes and image (and the
// banner's anchors) in the shown profile, the copy stored, "Profile image
// updated.", the target's pending mark cleared. The fields stay. Without a
// shown profile the result is dropped (false).
bool profile_apply_uploaded_image(const ProfilePages& pages, const ProfilePagesPort& port,
                                  ProfileImageUploaded uploaded);

// The page loads (at the page-loading position, when the page is shown).
// `session` is the signed-in session's copy (none: nothing starts). Each
// answers whether it started a load.
bool own_profile_page_load(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                           const ProfilePagesPort& port);
bool peer_profile_page_load(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                            const ProfilePagesPort& port);
bool contacts_page_load(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                        const ProfilePagesPort& port);

// The results (each taken once). `overlays` opens the error dialogs (none:
// the message is not shown, the state still records it). Each answers
// whether it changed a page (the caller sets its rebuild flag and wakes).
// The contacts result is applied for the signed-in `session` (its owner
// key); a failure opens the notice titled "Contacts".
bool take_contacts_result(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                          const ov::OverlayHandles* overlays);
// The relationship pushes of one update, in arrival order: each reloads the
// part of the contacts page it concerns, or waits for the slot.
void contacts_relationship_pushes(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                                  const std::vector<std::string>& event_types);
// The chooser outcome when a chooser is pending, else the own profile task's.
// A loaded or saved profile of the signed-in owner also runs
// `header_profile_refresh` (the account data's header profile load starter).
bool take_profile_results(const ProfilePages& pages, const ProfilePagesPort& port,
                          const ov::OverlayHandles* overlays, const std::string& owner_key,
                          const std::function<void()>& header_profile_refresh = {});
bool take_peer_profile_result(const ProfilePages& pages, const ov::OverlayHandles* overlays);

// A result the update takes waits: the notifications count (and, while the
// notifications page is shown, its own work), the contacts outcome, the own
// or the peer profile's.
bool account_pages_have_results(const NotificationsPage& notifications, bool notifications_shown,
                                const ProfilePages& pages);

// An account change: the pages' tasks are abandoned, so a result of the old
// account that arrives (or waits) is never applied to the new one's page.
void profile_pages_abandon_tasks(const ProfilePages& pages);

// The profile reload request: when it was raised and the own profile task is
// idle, the page loads again next time it is shown, unless its fields hold
// unsaved edits, a save is in flight or an image update is being processed.
void take_profile_reload_request(const ProfilePages& pages);

}  // namespace daxo_app_shared::host
