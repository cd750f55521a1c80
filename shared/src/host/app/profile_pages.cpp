/*
 * Runs the state of the own profile, peer profile and contacts pages: page loads start tasks in
 * slots, and the host's update later takes the outcomes and writes them into the page. The own
 * page may first be seeded from the session's kept copy, so something is shown while the service
 * answers. Each page state has its own lock, held for short reads and writes, while port hooks,
 * task starts and dialogs run outside it. Owner and peer keys decide whether a late result still
 * belongs to what is shown.
 */
#include "host/app/profile_pages.hpp"

#include "host/app/account_data.hpp"
#include "host/app/host_dialogs.hpp"
#include "host/app/realtime_dispatch.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::host {

namespace {

using detail::saturating_increment;

// Id and text are set together; set_status_text drops the id, so it cannot be left pointing at an
// older status.
void set_status(ProfilePageState& s, TextId id) {
  s.status_text_id = id;
  s.status_text = std::string(ui_text(id));
}
// A status that is not one of the page's own (an error, an image flow).
void set_status_text(ProfilePageState& s, std::string text) {
  s.status_text_id.reset();
  s.status_text = std::move(text);
}
void bump(ProfilePageState& s) { s.revision = saturating_increment(s.revision); }
// Returns a reference into the page state, so it is to be used only while the page's lock is held.
bool& pending_mark(ProfilePageState& s, ProfileImageTarget t) {
  return t == ProfileImageTarget::Avatar ? s.avatar_update_pending : s.banner_update_pending;
}

// The revision keeps counting across a reset: the sections redraw on a
// revision they have not shown, and one that started over at 0 could meet
// the number they showed last.
void own_profile_reset(ProfilePageState& s, const std::string& owner) {
  // A page at revision 7 becomes an empty one at revision 8 for the new owner.
  ProfilePageState fresh;
  fresh.owner_key = owner;
  fresh.revision = saturating_increment(s.revision);
  s = std::move(fresh);
}

// An empty file becomes null, which the image loader reads as a file still to be fetched.
PictureBytes shared_bytes(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

// One file of the seed: its bytes from the media cache and the image fitted
// to `bound` (from the image cache, else decoded once and kept).
void seed_file(const ProfilePagesPort& port, const std::string& key, std::uint32_t bound, PictureBytes& bytes,
               SharedImage& image) {
  // The port's hooks are optional; without a lookup the seed simply has no files.
  if (!port.profile_media_lookup) return;
  std::optional<std::vector<std::uint8_t>> encoded = port.profile_media_lookup(key);
  if (!encoded || encoded->empty()) return;
  std::optional<SharedImage> decoded;
  // The decode reads `encoded`, so it must come before the bytes are moved out below.
  if (port.profile_image_cached_decode) decoded = port.profile_image_cached_decode(key, *encoded, bound);
  // If decoding gives nothing, the image stays empty but the bytes are still kept.
  if (decoded) image = std::move(*decoded);
  bytes = shared_bytes(std::move(*encoded));
}

void show_error(const ov::OverlayHandles* overlays, TextId title, const std::string& text) {
  // Callers may pass no overlays, or overlays without a runtime; the failure then shows in the
  // page's status alone.
  if (overlays && overlays->runtime) (void)open_message_dialog(*overlays, std::string(ui_text(title)), text);
}

// A loaded or saved record into the page (the fields replaced: the record is
// what the service holds now). False when the page belongs to another owner.
bool apply_record(const ProfilePages& pages, const ProfileRecord& record, const std::string& owner_key, TextId status,
                  bool saved) {
  std::lock_guard guard(pages.own->lock);
  ProfilePageState& s = pages.own->value;
  // Checked under the same lock as the write, so the owner cannot change between the two.
  if (s.owner_key != owner_key) return false;
  s.profile = record;
  s.fields = record.fields;
  // The service's record replaces what was typed, so nothing unsaved is left.
  s.fields_edited = false;
  s.load_started = true;
  s.avatar_update_pending = false;
  s.banner_update_pending = false;
  // A plain load leaves the save state alone; only a finished save ends it.
  if (saved) {
    s.save_in_flight = false;
    s.save_state = 2;
  }
  set_status(s, status);
  bump(s);
  return true;
}

// The credentials are taken by value, so the coroutine has its own copy for as long as it runs.
daxo::async::Task<daxo::Result<ProfileTaskResult>> own_profile_task(zrcore::SessionCredentials session) {
  daxo::Result<ProfileRecord> loaded = co_await user_profile::load_own_profile(std::move(session));
  DAXO_CO_TRY_STATUS(loaded);
  ProfileTaskResult result{ProfileLoaded{std::move(loaded).value()}};
  co_return result;
}

}  // namespace

daxo::Status start_own_profile_load(const ClientTaskSlotHandle<ProfileTaskResult>& slot,
                                    const zrcore::SessionCredentials& session) {
  return spawn_client_task<ProfileTaskResult>(slot, std::string(ui_text(TextId{16, 4})), own_profile_task(session));
}

std::optional<PeerProfileTarget> pending_peer_profile_request() {
  std::optional<daxo_app_shared::PeerProfileTarget> pending;
  {
    // The lock covers the copy alone; the trimming below works on that copy.
    ClientStateLock client = lock_client_state();
    pending = client->pending_peer_profile_target;
  }
  if (!pending) return std::nullopt;
  const auto trimmed = [](std::string_view s) { return std::string(daxo::trim_unicode_whitespace(s)); };
  PeerProfileTarget target;
  target.user_key = trimmed(pending->user_uuid);
  // A key made of blanks is no peer, so the request is dropped before the other texts are read.
  if (target.user_key.empty()) return std::nullopt;
  target.display_name = trimmed(pending->display_name);
  target.subtitle = trimmed(pending->second_line);
  target.picture.url = trimmed(pending->picture_reference);
  target.picture.token = trimmed(pending->picture_token);
  // A blank header name becomes the default one, as for a pushed picture reference.
  target.picture.header_name =
      trimmed(pending->token_header).empty() ? std::string(kDefaultMediaTokenHeader) : trimmed(pending->token_header);
  return target;
}

std::atomic<std::uint8_t>& profile_reload_requested() {
  // One flag for the whole process, created on the first call. take_profile_reload_request reads
  // and clears it on the UI thread's next pass.
  static std::atomic<std::uint8_t> flag{0};
  return flag;
}

std::optional<ProfileRecord> profile_seed_from_session_cache(const ProfilePagesPort& port, const std::string& owner) {
  if (!port.kept_own_profile) return std::nullopt;
  std::optional<OwnProfileCacheEntry> kept = port.kept_own_profile();
  // The kept copy may belong to a user who was signed in before, so it is used only when its owner
  // is named and matches.
  if (!kept || kept->owner_key.empty() || kept->owner_key != owner) return std::nullopt;
  // Moves the profile out of the entry but leaves `owner_key` in place, which the two file keys
  // below still need.
  ProfileRecord seed = std::move(kept->profile);
  seed_file(port, std::string(kProfilePictureKeyPrefix) + kept->owner_key, kProfilePictureBound, seed.picture_bytes,
            seed.picture_image);
  seed_file(port, std::string(kProfileBannerKeyPrefix) + kept->owner_key, kProfileBannerBound, seed.banner_bytes,
            seed.banner_image);
  return seed;
}

bool profile_apply_uploaded_image(const ProfilePages& pages, const ProfilePagesPort& port,
                                  ProfileImageUploaded uploaded) {
  std::optional<ProfileRecord> copy;
  {
    std::lock_guard guard(pages.own->lock);
    ProfilePageState& s = pages.own->value;
    // With no profile shown there is no record to put the image into, so the upload is dropped and
    // nothing is stored.
    if (!s.profile) return false;
    ProfileRecord& p = *s.profile;
    if (uploaded.target == ProfileImageTarget::Avatar) {
      // Reference, bytes and image are replaced together, so the page cannot show the new address
      // with the old file.
      p.picture_ref = std::move(uploaded.request);
      p.picture_bytes = std::move(uploaded.bytes);
      p.picture_image = std::move(uploaded.image);
    } else {
      p.banner_ref = std::move(uploaded.request);
      p.banner_bytes = std::move(uploaded.bytes);
      p.banner_image = std::move(uploaded.image);
      p.banner_anchor_x = uploaded.anchor_x;
      p.banner_anchor_y = uploaded.anchor_y;
    }
    set_status_text(s, std::string(ui_text(TextId{20, 25})));
    // Moving the other members out of `uploaded` did not touch `target`, so it can still be read
    // here.
    pending_mark(s, uploaded.target) = false;
    bump(s);
    // Taken last, so the stored copy contains the changes made above.
    copy = p;
  }
  // The copy is stored with the page's lock released.
  if (port.store_profile_copy) port.store_profile_copy(*copy);
  return true;
}

// Works in three steps: settle the page's owner, seed an empty page from the session copy, then
// start the load once per owner. The lock is released between them, so each later step checks the
// owner again. The result tells whether the page was seeded or a load began.
bool own_profile_page_load(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                           const ProfilePagesPort& port) {
  if (!session || !session_identity_complete(*session)) return false;
  const std::string owner = session_owner_key(*session);
  // Work left in the second slot belongs to the earlier visit and is given up before the page is
  // prepared again.
  client_task_slot_reset(*pages.own_further);
  pages.own_key->set(owner);

  bool seed_due = false;
  {
    std::lock_guard guard(pages.own->lock);
    ProfilePageState& s = pages.own->value;
    // Another user's page is wiped completely. For the same user only an absent profile asks for a
    // seed, so a profile already shown is not replaced by the kept copy.
    if (s.owner_key != owner) {
      own_profile_reset(s, owner);
      seed_due = true;
    } else {
      seed_due = !s.profile.has_value();
    }
  }
  // The seed is built with no lock of the state held.
  bool seeded = false;
  if (seed_due) {
    if (std::optional<ProfileRecord> seed = profile_seed_from_session_cache(port, owner)) {
      std::lock_guard guard(pages.own->lock);
      ProfilePageState& s = pages.own->value;
      // The lock was open while the seed was built, so the page may have changed owner or received
      // a profile; in either case the seed is discarded.
      if (s.owner_key == owner && !s.profile) {
        // Texts the user has typed outrank those of the kept copy.
        if (!s.fields_edited) s.fields = seed->fields;
        s.profile = std::move(*seed);
        set_status(s, TextId{16, 2});
        bump(s);
        seeded = true;
      }
    }
  }
  {
    std::lock_guard guard(pages.own->lock);
    ProfilePageState& s = pages.own->value;
    if (s.owner_key != owner) {
      own_profile_reset(s, owner);
      s.load_started = true;
      set_status(s, TextId{16, 4});
    } else {
      // A load already started for this owner is not repeated. take_profile_reload_request clears
      // this mark when a fresh load is wanted.
      if (s.load_started) return seeded;
      s.load_started = true;
      // A seeded page keeps saying where its profile came from.
      if (!seeded) set_status(s, s.profile ? TextId{16, 3} : TextId{16, 4});
    }
    bump(s);
  }
  if (!port.start_profile_load) return seeded;
  // The start stands left of the `||`, so a seeded page is still refreshed from the service. With
  // the operands swapped, a successful seed would skip the load.
  return port.start_profile_load(pages.own_task, *session).ok() || seeded;
}

bool peer_profile_page_load(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                            const ProfilePagesPort& port) {
  // A fully signed-in session (ready) and a peer to show.
  if (!session || !session_identity_complete(*session) || !port.peer_profile_request) return false;
  std::optional<PeerProfileTarget> target = port.peer_profile_request();
  if (!target || target->user_key.empty()) return false;
  const std::string viewer = session_owner_key(*session);
  bool other = false;
  {
    std::lock_guard guard(pages.peer->lock);
    PeerProfilePageState& s = pages.peer->value;
    // Both keys count: the same peer seen by another signed-in user is a new page, as relations
    // and rights may differ between viewers.
    if (s.viewer_key != viewer || s.peer_key != target->user_key) {
      PeerProfilePageState fresh;
      fresh.revision = s.revision;  // counts on, as the own page's
      s = std::move(fresh);
      s.viewer_key = viewer;
      s.peer_key = target->user_key;
      other = true;
    } else if (s.load_started) {
      // The same viewer and peer are already loading or loaded, so the running task is left alone.
      return false;
    }
    s.load_started = true;
    s.status_text = std::string(kLoadingPeerProfile);
    s.revision = saturating_increment(s.revision);
  }
  // The former peer's load is abandoned, so the new one can start and the
  // old one's result is dropped.
  if (other) client_task_slot_reset(*pages.peer_load);
  // Without a job hook the page still shows its loading text, and the change is reported.
  if (!port.peer_profile_job) return true;
  (void)spawn_client_task<PeerProfileRecord>(pages.peer_load, std::string(kLoadingPeerProfile),
                                             port.peer_profile_job(*session, *target));
  return true;
}

bool contacts_page_load(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                        const ProfilePagesPort&) {
  // Contacts need a session but, unlike the profile pages, not the identity check made there.
  if (!session) return false;
  return relationships::contacts_first_load(*pages.contacts, session, session_owner_key(*session));
}

bool take_contacts_result(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                          const ov::OverlayHandles* overlays) {
  // Signed out, the owner is empty, so the contacts code is still called and can deal with a
  // waiting outcome.
  const std::string owner = session ? session_owner_key(*session) : std::string();
  const relationships::ContactsApplied applied = relationships::take_contacts_result(*pages.contacts, owner, session);
  if (applied.failure) show_error(overlays, TextId{6, 1}, *applied.failure);
  return applied.applied;
}

void contacts_relationship_pushes(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                                  const std::vector<std::string>& event_types) {
  // One call for each event in the order received; repeated types are passed on as they come.
  for (const std::string& type : event_types)
    relationships::contacts_push_arrived(*pages.contacts, session, relationship_change_kind(type));
}

bool take_profile_results(const ProfilePages& pages, const ProfilePagesPort& port,
                          const ov::OverlayHandles* overlays, const std::string& owner_key,
                          const std::function<void()>& header_profile_refresh) {
  std::uint8_t mode = kProfileModeIdle;
  {
    // The mode is copied out so that the chooser hook below is called without the page's lock.
    std::lock_guard guard(pages.own->lock);
    mode = pages.own->value.mode;
  }
  // A chooser is pending: its outcome, once there, is served and the own
  // profile task's outcome waits for the next update. Without an outcome yet
  // the mode stays (the chooser is still open).
  std::optional<bool> cancelled;
  // Three cases follow: no value while the chooser is still open, true when the user cancelled,
  // false when it ended otherwise.
  if (mode != kProfileModeIdle && port.take_chooser_outcome) cancelled = port.take_chooser_outcome();
  if (cancelled) {
    if (*cancelled && port.cropper_selection_cancelled) {
      // The hook may name a dialog to bring back; its command is queued only when there is a
      // runtime to take it.
      std::optional<qc::WidgetId> dialog = port.cropper_selection_cancelled(std::string(ui_text(TextId{20, 30})));
      if (dialog && overlays && overlays->runtime) ov::overlay_enqueue_handle_command(*overlays, *dialog);
    }
    std::lock_guard guard(pages.own->lock);
    ProfilePageState& s = pages.own->value;
    // Returning to idle lets the next update go on to the task's outcome.
    s.mode = kProfileModeIdle;
    s.pending_chooser.reset();
    bump(s);
    return true;
  }

  // Takes the outcome out of the slot, so whatever is decided below, it will not be seen again.
  auto outcome = pages.own_task->take_outcome();
  if (!outcome) return false;
  if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    {
      // Both marks go, or a failed reload would leave an image "updating"
      // for ever.
      std::lock_guard guard(pages.own->lock);
      ProfilePageState& s = pages.own->value;
      set_status_text(s, failure->text);
      s.avatar_update_pending = false;
      s.banner_update_pending = false;
      // Only a failed save changes the save state; a failed load or image reload leaves it as it
      // was.
      if (s.save_in_flight) {
        s.save_in_flight = false;
        s.save_state = 0;
      }
      bump(s);
    }
    show_error(overlays, TextId{20, 6}, failure->text);
    return true;
  }
  ProfileTaskResult& result = std::get<ProfileTaskResult>(*outcome);
  if (auto* loaded = std::get_if<ProfileLoaded>(&result)) {
    // Applied only while the same user is signed in.
    if (owner_key.empty()) return true;
    // The port may refuse the record for this owner. Then neither the header profile nor the page
    // nor the stored copy changes.
    if (port.apply_profile_replies && !port.apply_profile_replies(loaded->record, owner_key)) return true;
    if (header_profile_refresh) header_profile_refresh();
    // The store depends on apply_record, so a record for an owner the page no longer shows does
    // not reach the session copy through this call.
    if (apply_record(pages, loaded->record, owner_key, TextId{16, 5}, false) && port.store_profile_copy)
      port.store_profile_copy(loaded->record);
  } else if (auto* saved = std::get_if<ProfileSaved>(&result)) {
    if (owner_key.empty()) return true;
    // A save can bring back the new record, handled like a load, or none, in which case the shown
    // profile stays and only the save state and status change.
    if (saved->record) {
      if (port.apply_profile_replies && !port.apply_profile_replies(*saved->record, owner_key)) return true;
      if (header_profile_refresh) header_profile_refresh();
      if (apply_record(pages, *saved->record, owner_key, TextId{16, 6}, true) && port.store_profile_copy)
        port.store_profile_copy(*saved->record);
    } else {
      std::lock_guard guard(pages.own->lock);
      ProfilePageState& s = pages.own->value;
      s.save_in_flight = false;
      s.save_state = 2;
      set_status(s, TextId{16, 6});
      bump(s);
    }
  } else if (auto* deleted = std::get_if<ProfileImageDeleted>(&result)) {
    // Filled under the lock and stored after it, and only when a profile was shown.
    std::optional<ProfileRecord> copy;
    {
      std::lock_guard guard(pages.own->lock);
      ProfilePageState& s = pages.own->value;
      if (s.profile) {
        ProfileRecord& p = *s.profile;
        if (deleted->target == ProfileImageTarget::Banner) {
          p.banner_ref.reset();
          p.banner_bytes.reset();
          p.banner_image.reset();
          p.banner_anchor_x = p.banner_anchor_y = user_profile::kUnknownAnchor;
        } else {
          p.picture_ref.reset();
          p.picture_bytes.reset();
          p.picture_image.reset();
        }
        // An image change touches no field: unsaved edits stay.
        if (!s.fields_edited) s.fields = p.fields;
        s.load_started = true;
        copy = p;
      }
      set_status_text(s, std::string(ui_text(TextId{20, 24})));
      // Outside the profile check, so the mark goes even when no profile is shown.
      pending_mark(s, deleted->target) = false;
      bump(s);
    }
    if (copy && port.store_profile_copy) port.store_profile_copy(*copy);
  } else if (auto* pending = std::get_if<ProfileImageUpdatePending>(&result)) {
    {
      std::lock_guard guard(pages.own->lock);
      ProfilePageState& s = pages.own->value;
      // The service has accepted the change but not delivered the image yet. The mark stays until
      // an upload, a deletion, a loaded record or a failure clears it.
      pending_mark(s, pending->target) = true;
      set_status_text(s, std::string(ui_text(TextId{20, 23})));
      bump(s);
    }
    // The reload runs with its own label ("Loading profile image..."); the
    // page keeps saying what it waits for.
    if (port.begin_image_load) port.begin_image_load(pending->target);
  } else if (auto* uploaded = std::get_if<ProfileImageUploaded>(&result)) {
    (void)profile_apply_uploaded_image(pages, port, std::move(*uploaded));
  }
  return true;
}

bool take_peer_profile_result(const ProfilePages& pages, const ov::OverlayHandles* overlays) {
  // The load's outcome is taken first and the page's lock afterwards, so the slot and the page
  // state are handled one at a time.
  auto outcome = pages.peer_load->take_outcome();
  if (!outcome) return false;
  std::optional<std::string> failure;
  {
    std::lock_guard guard(pages.peer->lock);
    PeerProfilePageState& s = pages.peer->value;
    if (auto* profile = std::get_if<PeerProfileRecord>(&*outcome)) {
      // A record of a peer no longer shown is dropped.
      if (profile->target.user_key != s.peer_key) return true;
      s.profile = std::move(*profile);
      // The record itself is what the page shows now, so the loading text goes.
      s.status_text.clear();
    } else {
      // Kept in a local text as well, so the dialog can open after the lock is released.
      failure = std::get<ClientTaskError>(*outcome).text;
      s.status_text = *failure;
    }
    s.revision = saturating_increment(s.revision);
  }
  if (failure) show_error(overlays, TextId{20, 123}, *failure);
  return true;
}

bool account_pages_have_results(const NotificationsPage& notifications, bool notifications_shown,
                                const ProfilePages& pages) {
  // Only asks whether something is waiting and takes nothing, so the host can call it before
  // deciding on an update.
  return vessa::notifications_page_wants_update(notifications, notifications_shown) || pages.contacts->slot->has_outcome() ||
         pages.own_task->has_outcome() || pages.peer_load->has_outcome();
}

// Empties the page slots, both of the own page among them, without touching the page states. A
// page that must load again needs its `load_started` cleared or its owner changed.
void profile_pages_abandon_tasks(const ProfilePages& pages) {
  client_task_slot_reset(*pages.own_task);
  client_task_slot_reset(*pages.own_further);
  client_task_slot_reset(*pages.peer_load);
  client_task_slot_reset(*pages.contacts->slot);
}

void take_profile_reload_request(const ProfilePages& pages) {
  // Reading and clearing are one atomic step, so several requests made before this call lead to a
  // single reload. The request is used up even when a check below turns it down.
  if (profile_reload_requested().exchange(0) == 0) return;
  // A task already in flight will bring its own result, so no further load is asked for.
  if (shared_status_snapshot(*pages.own_task).in_flight) return;
  // Clearing `load_started` starts nothing by itself; it lets the next own_profile_page_load pass
  // its once-per-owner check.
  std::lock_guard guard(pages.own->lock);
  ProfilePageState& s = pages.own->value;
  // Unsaved edits are never overwritten by such a reload.
  if (!s.avatar_update_pending && !s.banner_update_pending && !s.fields_edited && !s.save_in_flight)
    s.load_started = false;
}

}  // namespace daxo_app_shared::host
