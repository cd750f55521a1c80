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
inline constexpr std::uint32_t kProfilePictureBound = 512;
inline constexpr std::uint32_t kProfileBannerBound = 1024;
inline constexpr std::string_view kProfilePictureKeyPrefix = "profile-pic:";
inline constexpr std::string_view kProfileBannerKeyPrefix = "profile-banner:";

// An image of the seed: the encoded bytes and, when they decode, the picture.
struct SeedImage {
  std::vector<std::uint8_t> encoded;
  std::optional<SharedImage> decoded;
};

// The own profile as the header profile keeps it, with its two images.
struct ProfileSeed {
  RObj profile;
  std::optional<SeedImage> picture;
  std::optional<SeedImage> banner;
};

struct OwnProfileState {
  std::string owner_key;
  // The loaded profile reply and its field texts.
  std::optional<RObj> profile;
  std::vector<std::string> fields;
  std::optional<ProfileSeed> seed_images;
  std::optional<TextId> status_id;
  std::string status;
  bool requested = false;
  std::uint64_t generation = 0;
  // The picture chooser: 2 when none is pending.
  std::uint8_t mode = kProfileModeIdle;
  std::optional<std::uint8_t> pending_chooser;
  // An upload of the picture or the banner is being processed.
  bool picture_updating = false;
  bool banner_updating = false;
};

// The own profile task's outcome: 0 profile loaded, 1 profile saved, 2 image
// deleted, 3 image upload accepted (still processing), 4 image updated.
struct OwnProfileOutcome {
  std::uint8_t kind = 0;
  // The service's profile replies (basic profile first).
  std::vector<RObj> replies;
  // The fields as saved (kind 1), when the outcome carries them.
  std::optional<std::vector<std::string>> saved_fields;
  // Which image (kinds 2 to 4): 0 picture, 1 banner.
  std::uint8_t image = 0;
};

struct PeerProfileState {
  std::string owner_key;
  std::string peer_key;
  std::optional<RObj> profile;
  std::string status;
  bool requested = false;
  std::uint64_t generation = 0;
};

// The pages' shared cells.
struct ProfilePages {
  CellHandle<OwnProfileState> own = make_cell<OwnProfileState>();
  // The owner key the own profile page's tasks run for.
  CellHandle<std::string> own_key = make_cell<std::string>();
  ClientTaskSlotHandle<OwnProfileOutcome> own_task = make_client_task_slot<OwnProfileOutcome>();
  // A further profile task that entering the own profile page abandons.
  ClientTaskSlotHandle<RObj> own_further = make_client_task_slot<RObj>();
  CellHandle<PeerProfileState> peer = make_cell<PeerProfileState>();
  ClientTaskSlotHandle<RObj> peer_load = make_client_task_slot<RObj>();
  // The contacts page's state and task slot (the contacts module's).
  std::shared_ptr<relationships::ContactsPage> contacts = std::make_shared<relationships::ContactsPage>();
};

// The process-wide profile reload request (set by other threads when the
// own profile changed elsewhere).
std::atomic<std::uint8_t>& profile_reload_requested();

// The header profile's kept own profile: the header profile's user and the
// user the kept profile belongs to.
struct KeptOwnProfile {
  std::string header_user_key;
  std::string kept_user_key;
  RObj profile;
};

// What the profile, contacts and header-profile owners provide. Unset
// functions: the step skips what they would do (documented per step).
struct ProfilePagesPort {
  // The own profile load on its slot; refusals are dropped.
  std::function<daxo::Status(const ClientTaskSlotHandle<OwnProfileOutcome>&, const zrcore::SessionCredentials&)>
      start_profile_load;
  // The peer profile request's peer key (the page shows that peer).
  std::function<std::optional<std::string>()> peer_profile_request;
  std::function<daxo::async::Task<daxo::Result<RObj>>(zrcore::SessionCredentials, std::string owner_key,
                                                      std::string peer_key)>
      peer_profile_job;
  // The header profile's kept own profile (none while it is not loaded), its
  // media cache and its decoded-image cache (decodes and keeps on first use).
  std::function<std::optional<KeptOwnProfile>()> kept_own_profile;
  std::function<std::optional<std::vector<std::uint8_t>>(const std::string& key)> profile_media_lookup;
  std::function<std::optional<SharedImage>(const std::string& key, const std::vector<std::uint8_t>& bytes,
                                               std::uint32_t bound)>
      profile_image_cached_decode;
  // Kinds 0 and 1: replaces the client state's two profile records while
  // `owner_key` is still signed in (false otherwise), then brings the header
  // profile up to date.
  std::function<bool(const OwnProfileOutcome&, const std::string& owner_key)> apply_profile_replies;
  // Kind 3: starts reloading the image after an accepted upload.
  std::function<void(std::uint8_t image)> begin_image_load;
  // The picture chooser: takes its outcome (true: cancelled, false: a file
  // was chosen); on a cancellation the cropper shows the text and answers its
  // dialog's widget, if open.
  std::function<std::optional<bool>()> take_chooser_outcome;
  std::function<std::optional<qc::WidgetId>(const std::string& status)> cropper_selection_cancelled;
};

// The seed of the own profile page from the header profile's kept copy:
// only when it belongs to the header profile's user; images looked up under
// "profile-pic:"/"profile-banner:" and the user key, decoded from the cache
// or directly (a failed decoding leaves the decoded image out).
std::optional<ProfileSeed> profile_seed_from_header_profile(const ProfilePagesPort& port);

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
// idle, the page loads again next time it is shown (unless an image update
// is being processed).
void take_profile_reload_request(const ProfilePages& pages);

}  // namespace daxo_app_shared::host
