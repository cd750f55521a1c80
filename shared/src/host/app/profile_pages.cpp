#include "host/app/profile_pages.hpp"

#include "host/app/account_data.hpp"
#include "host/app/host_dialogs.hpp"
#include "host/app/realtime_dispatch.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::host {

namespace {

using detail::saturating_increment;

void set_status(OwnProfileState& s, TextId id) {
  s.status_id = id;
  s.status = std::string(ui_text(id));
}

void own_profile_reset(OwnProfileState& s, const std::string& owner) {
  OwnProfileState fresh;
  fresh.owner_key = owner;
  s = std::move(fresh);
}

std::vector<std::string> profile_fields_of(const RObj& profile) { return profile.p3; }

std::optional<SeedImage> seed_image(const ProfilePagesPort& port, const std::string& key, std::uint32_t bound) {
  if (!port.profile_media_lookup) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> encoded = port.profile_media_lookup(key);
  if (!encoded) return std::nullopt;
  SeedImage image;
  if (port.profile_image_cached_decode) image.decoded = port.profile_image_cached_decode(key, *encoded, bound);
  if (!image.decoded) {
    // A picture that does not decode stays out of the seed, silently.
    auto decoded = daxo::quorrel_image::image_decode_bounded(*encoded, bound);
    if (decoded.ok()) image.decoded = std::move(decoded).value();
  }
  image.encoded = std::move(*encoded);
  return image;
}

void show_error(const ov::OverlayHandles* overlays, TextId title, const std::string& text) {
  if (overlays && overlays->runtime) (void)open_message_dialog(*overlays, std::string(ui_text(title)), text);
}

}  // namespace

std::atomic<std::uint8_t>& profile_reload_requested() {
  static std::atomic<std::uint8_t> flag{0};
  return flag;
}

std::optional<ProfileSeed> profile_seed_from_header_profile(const ProfilePagesPort& port) {
  if (!port.kept_own_profile) return std::nullopt;
  std::optional<KeptOwnProfile> kept = port.kept_own_profile();
  // Another user's kept profile is never shown as this user's.
  if (!kept || kept->header_user_key.empty() || kept->kept_user_key != kept->header_user_key) return std::nullopt;
  ProfileSeed seed;
  seed.profile = std::move(kept->profile);
  seed.picture = seed_image(port, std::string(kProfilePictureKeyPrefix) + kept->header_user_key, kProfilePictureBound);
  seed.banner = seed_image(port, std::string(kProfileBannerKeyPrefix) + kept->header_user_key, kProfileBannerBound);
  return seed;
}

bool own_profile_page_load(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                           const ProfilePagesPort& port) {
  if (!session || !session_identity_complete(*session)) return false;
  const std::string owner = session_owner_key(*session);
  client_task_slot_reset(*pages.own_further);
  pages.own_key->set(owner);

  bool seed_due = false;
  {
    std::lock_guard guard(pages.own->lock);
    OwnProfileState& s = pages.own->value;
    if (s.owner_key != owner) {
      own_profile_reset(s, owner);
      seed_due = true;
    } else {
      seed_due = !s.profile.has_value();
    }
  }
  // The seed is built with no lock of the state held.
  if (seed_due) {
    if (std::optional<ProfileSeed> seed = profile_seed_from_header_profile(port)) {
      std::lock_guard guard(pages.own->lock);
      OwnProfileState& s = pages.own->value;
      if (s.owner_key == owner && !s.profile) {
        s.fields = profile_fields_of(seed->profile);
        s.profile = seed->profile;
        s.seed_images = std::move(*seed);
        set_status(s, TextId{16, 2});
        s.generation = saturating_increment(s.generation);
      }
    }
  }
  {
    std::lock_guard guard(pages.own->lock);
    OwnProfileState& s = pages.own->value;
    if (s.owner_key != owner) {
      own_profile_reset(s, owner);
      s.requested = true;
      set_status(s, TextId{16, 4});
    } else {
      if (s.requested) return false;
      s.requested = true;
      set_status(s, s.profile ? TextId{16, 3} : TextId{16, 4});
    }
    s.generation = saturating_increment(s.generation);
  }
  if (!port.start_profile_load) return false;
  return port.start_profile_load(pages.own_task, *session).ok();
}

bool peer_profile_page_load(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                            const ProfilePagesPort& port) {
  // A fully signed-in session (ready) and a peer to show.
  if (!session || !session_identity_complete(*session) || !port.peer_profile_request) return false;
  std::optional<std::string> peer = port.peer_profile_request();
  if (!peer) return false;
  const std::string owner = session_owner_key(*session);
  const std::string status = "Loading peer profile...";
  {
    std::lock_guard guard(pages.peer->lock);
    PeerProfileState& s = pages.peer->value;
    if (s.owner_key != owner || s.peer_key != *peer) {
      s.profile.reset();
      s.owner_key = owner;
      s.peer_key = *peer;
      s.status.clear();
      s.generation = 0;
    } else if (s.requested) {
      return false;
    }
    s.requested = true;
    s.status = status;
    s.generation = saturating_increment(s.generation);
  }
  if (!port.peer_profile_job) return false;
  return spawn_client_task<RObj>(pages.peer_load, status, port.peer_profile_job(*session, owner, *peer)).ok();
}

bool contacts_page_load(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                        const ProfilePagesPort&) {
  if (!session) return false;
  return relationships::contacts_first_load(*pages.contacts, session, session_owner_key(*session));
}

bool take_contacts_result(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                          const ov::OverlayHandles* overlays) {
  const std::string owner = session ? session_owner_key(*session) : std::string();
  const relationships::ContactsApplied applied = relationships::take_contacts_result(*pages.contacts, owner, session);
  if (applied.failure) show_error(overlays, TextId{6, 1}, *applied.failure);
  return applied.applied;
}

void contacts_relationship_pushes(const ProfilePages& pages, const std::optional<zrcore::SessionCredentials>& session,
                                  const std::vector<std::string>& event_types) {
  for (const std::string& type : event_types)
    relationships::contacts_push_arrived(*pages.contacts, session, relationship_change_kind(type));
}

bool take_profile_results(const ProfilePages& pages, const ProfilePagesPort& port,
                          const ov::OverlayHandles* overlays, const std::string& owner_key,
                          const std::function<void()>& header_profile_refresh) {
  std::uint8_t mode = kProfileModeIdle;
  {
    std::lock_guard guard(pages.own->lock);
    mode = pages.own->value.mode;
  }
  if (mode != kProfileModeIdle) {
    // A chooser is pending: its outcome is served and the own profile task's
    // outcome waits for the next update.
    std::optional<bool> cancelled;
    if (port.take_chooser_outcome) cancelled = port.take_chooser_outcome();
    if (cancelled && *cancelled && port.cropper_selection_cancelled) {
      std::optional<qc::WidgetId> dialog = port.cropper_selection_cancelled(std::string(ui_text(TextId{20, 30})));
      if (dialog && overlays && overlays->runtime) ov::overlay_enqueue_handle_command(*overlays, *dialog);
    }
    std::lock_guard guard(pages.own->lock);
    OwnProfileState& s = pages.own->value;
    s.mode = kProfileModeIdle;
    s.pending_chooser.reset();
    s.generation = saturating_increment(s.generation);
    return true;
  }

  auto outcome = pages.own_task->take_outcome();
  if (!outcome) return false;
  if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    show_error(overlays, TextId{20, 6}, failure->text);
    return true;
  }
  OwnProfileOutcome& result = std::get<OwnProfileOutcome>(*outcome);
  switch (result.kind) {
    case 2: {
      std::lock_guard guard(pages.own->lock);
      OwnProfileState& s = pages.own->value;
      set_status(s, TextId{20, 24});
      s.generation = saturating_increment(s.generation);
      break;
    }
    case 3: {
      {
        std::lock_guard guard(pages.own->lock);
        set_status(pages.own->value, TextId{20, 23});
      }
      // The reload runs with its own status ("Loading profile image...");
      // the page keeps saying what it waits for.
      if (port.begin_image_load) port.begin_image_load(result.image);
      std::lock_guard guard(pages.own->lock);
      OwnProfileState& s = pages.own->value;
      (result.image == 0 ? s.picture_updating : s.banner_updating) = true;
      s.generation = saturating_increment(s.generation);
      break;
    }
    case 4: {
      std::lock_guard guard(pages.own->lock);
      OwnProfileState& s = pages.own->value;
      set_status(s, TextId{20, 25});
      (result.image == 0 ? s.picture_updating : s.banner_updating) = false;
      s.generation = saturating_increment(s.generation);
      break;
    }
    case 0:
    case 1: {
      // Applied only while the same user is signed in.
      if (owner_key.empty()) break;
      if (port.apply_profile_replies && !port.apply_profile_replies(result, owner_key)) break;
      if (header_profile_refresh) header_profile_refresh();
      std::lock_guard guard(pages.own->lock);
      OwnProfileState& s = pages.own->value;
      if (s.owner_key != owner_key) break;
      if (!result.replies.empty()) {
        s.profile = result.replies.front();
        s.fields = profile_fields_of(result.replies.front());
      }
      if (result.kind == 1 && result.saved_fields) s.fields = *result.saved_fields;
      s.requested = true;
      set_status(s, result.kind == 0 ? TextId{16, 5} : TextId{16, 6});
      s.generation = saturating_increment(s.generation);
      break;
    }
    default:
      break;
  }
  return true;
}

bool take_peer_profile_result(const ProfilePages& pages, const ov::OverlayHandles* overlays) {
  auto outcome = pages.peer_load->take_outcome();
  if (!outcome) return false;
  std::optional<std::string> failure;
  {
    std::lock_guard guard(pages.peer->lock);
    PeerProfileState& s = pages.peer->value;
    if (auto* profile = std::get_if<RObj>(&*outcome)) {
      s.profile = std::move(*profile);
      s.status.clear();
    } else {
      failure = std::get<ClientTaskError>(*outcome).text;
      s.status = *failure;
      s.generation = saturating_increment(s.generation);
    }
  }
  if (failure) show_error(overlays, TextId{20, 123}, *failure);
  return true;
}

bool account_pages_have_results(const NotificationsPage& notifications, bool notifications_shown,
                                const ProfilePages& pages) {
  return vessa::notifications_page_wants_update(notifications, notifications_shown) || pages.contacts->slot->has_outcome() ||
         pages.own_task->has_outcome() || pages.peer_load->has_outcome();
}

void profile_pages_abandon_tasks(const ProfilePages& pages) {
  client_task_slot_reset(*pages.own_task);
  client_task_slot_reset(*pages.own_further);
  client_task_slot_reset(*pages.peer_load);
  client_task_slot_reset(*pages.contacts->slot);
}

void take_profile_reload_request(const ProfilePages& pages) {
  if (profile_reload_requested().exchange(0) == 0) return;
  if (shared_status_snapshot(*pages.own_task).in_flight) return;
  std::lock_guard guard(pages.own->lock);
  OwnProfileState& s = pages.own->value;
  if (!s.picture_updating && !s.banner_updating) s.requested = false;
}

}  // namespace daxo_app_shared::host
