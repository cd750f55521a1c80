/*
 * Keeps the signed-in user's picture and banner references in step with server pushes, and
 * downloads files the page lacks. A push is read into a media request, then written into the shown
 * profile, or into the session copy when no profile is shown. Replacing a reference drops its
 * bytes, and those absent bytes are what later makes the loader fetch the file. Page state, client
 * state and task slot are used one after another, with changed records copied out before they are
 * stored.
 */
#include "host/app/profile_images.hpp"

#include "core/zrSockets/service_settings.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::host {

namespace {

using detail::saturating_increment;
// Used where a change brings no anchors: the avatar route ignores them, and a banner deletion
// writes them to put the banner back to its middle position.
constexpr std::pair<float, float> kUnknownAnchors{user_profile::kUnknownAnchor, user_profile::kUnknownAnchor};

bool blank(std::string_view s) { return daxo::trim_unicode_whitespace(s).empty(); }

// An index past the end reads as an empty text, so short pushes need no size checks in the
// callers.
std::string text_at(const std::vector<std::string>& texts, std::size_t i) { return i < texts.size() ? texts[i] : ""; }

// The bytes and the decoded image belong to the old address, so they go together with the
// reference. Leaving the bytes would make profile_begin_image_load believe the new file is already
// there. The anchors matter for the banner alone.
void set_reference(ProfileRecord& p, ProfileImageTarget target, std::optional<MediaCdnRequest> request,
                   std::pair<float, float> anchors) {
  if (target == ProfileImageTarget::Avatar) {
    p.picture_ref = std::move(request);
    p.picture_bytes.reset();
    p.picture_image.reset();
  } else {
    p.banner_ref = std::move(request);
    p.banner_bytes.reset();
    p.banner_image.reset();
    p.banner_anchor_x = anchors.first;
    p.banner_anchor_y = anchors.second;
  }
}

PictureBytes cached_bytes(const ProfileMediaHandle& media, const std::string& key) {
  std::optional<std::vector<std::uint8_t>> bytes = profile_media_lookup(media, key);
  // A file with no bytes counts as no file, so callers have just the null case to handle.
  if (!bytes || bytes->empty()) return nullptr;
  return std::make_shared<const std::string>(bytes->begin(), bytes->end());
}

bool clear_pending(const ProfilePages& pages, ProfileImageTarget target) {
  std::lock_guard guard(pages.own->lock);
  ProfilePageState& s = pages.own->value;
  bool& mark = target == ProfileImageTarget::Avatar ? s.avatar_update_pending : s.banner_update_pending;
  // The revision moves only when a mark was really set, so clearing an unmarked page causes no
  // redraw.
  if (!mark) return false;
  mark = false;
  s.revision = saturating_increment(s.revision);
  return true;
}

// Puts `change` into the shown profile with `status`; the fields follow the
// record unless the user is editing them. The changed copy, or none when no
// profile is shown.
template <class Change>
std::optional<ProfileRecord> change_shown_profile(const ProfilePages& pages, const std::string& status,
                                                  const Change& change) {
  // One lock covers the change, the status and the returned copy, so the copy matches what the
  // page shows. The caller stores it after this function has released the lock.
  std::lock_guard guard(pages.own->lock);
  ProfilePageState& s = pages.own->value;
  if (!s.profile) return std::nullopt;
  change(*s.profile);
  if (!s.fields_edited) s.fields = s.profile->fields;
  // The page now counts as loaded, so own_profile_page_load does not start another load over the
  // change.
  s.load_started = true;
  s.status_text_id.reset();
  s.status_text = status;
  s.revision = saturating_increment(s.revision);
  return s.profile;
}

daxo::async::Task<daxo::Result<ProfileTaskResult>> profile_image_reload_task(MediaCdnRequest request,
                                                                             ProfileImageTarget target,
                                                                             std::pair<float, float> anchors) {
  // The download consumes its own copy, because the original request travels back with the result
  // and becomes the page's reference.
  MediaCdnRequest sent = request;
  ServiceSettings settings = service_settings();
  daxo::Result<std::string> body = co_await media_cdn_download(std::move(sent), std::move(settings));
  // The download's texts show the address without user-info or query.
  DAXO_CO_TRY_STATUS(body);
  ProfileImageUploaded uploaded;
  uploaded.target = target;
  uploaded.bytes = std::make_shared<const std::string>(std::move(body).value());
  const auto* data = reinterpret_cast<const std::uint8_t*>(uploaded.bytes->data());
  // Decoding failure is not an error here. The result then carries the bytes without an image, and
  // since the bytes are set, the next refresh does not count the file as missing and download it
  // again.
  auto image = daxo::quorrel_image::image_decode_bounded(std::span<const std::uint8_t>(data, uploaded.bytes->size()),
                                                         profile_image_bound(target));
  if (image.ok()) uploaded.image = std::move(image).value();
  uploaded.anchor_x = anchors.first;
  uploaded.anchor_y = anchors.second;
  uploaded.request = std::move(request);
  // The alternative is chosen by position, so a reordering of ProfileTaskResult has to be followed
  // here.
  daxo::Result<ProfileTaskResult> result(ProfileTaskResult(std::in_place_index<4>, std::move(uploaded)));
  co_return result;
}

}  // namespace

std::uint32_t profile_image_bound(ProfileImageTarget target) {
  return target == ProfileImageTarget::Avatar ? kProfilePictureBound : kProfileBannerBound;
}

std::optional<MediaCdnRequest> pushed_media_request(const RObj& push) {
  if (blank(push.p2)) return std::nullopt;
  MediaCdnRequest r;
  r.url = std::string(daxo::trim_unicode_whitespace(push.p2));
  // A first row counts only when it holds at least one text. Token and header then fall back
  // separately: `p4` {{"t4"}} with `p3` {"t3", "h3"} gives token "t4" and header "h3".
  const std::vector<std::string>* row = push.p4.empty() || push.p4[0].empty() ? nullptr : &push.p4[0];
  r.token = row ? (*row)[0] : text_at(push.p3, 0);
  std::string header = row && row->size() >= 2 ? (*row)[1] : text_at(push.p3, 1);
  r.header_name = blank(header) ? std::string(kDefaultMediaTokenHeader) : std::move(header);
  return r;
}

std::pair<float, float> pushed_banner_anchors(const std::vector<std::string>& p3) {
  // Each anchor falls back by itself: {" 0.3", "0.7"} gives 0.5 and 0.7, since the leading space
  // spoils the full match of the first text.
  const auto anchor = [&](std::size_t i) {
    return i < p3.size() ? user_profile::parse_anchor_f32(p3[i]).value_or(user_profile::kUnknownAnchor)
                         : user_profile::kUnknownAnchor;
  };
  return {anchor(0), anchor(1)};
}

std::optional<RObj> pushed_small_picture_reply(const RObj& push) {
  if (blank(push.p2)) return std::nullopt;
  RObj r;
  r.req = "API_ProfileSmallPic";
  r.p1 = "Success";
  r.p2 = "200000";
  const std::string header = push.p3.size() >= 2 && !blank(push.p3[1]) ? push.p3[1] : std::string(kDefaultMediaTokenHeader);
  // The order of these texts differs from the push: the URL arrives in `p2` and leaves as the
  // third text, after token and header.
  r.p3 = {text_at(push.p3, 0), header, std::string(daxo::trim_unicode_whitespace(push.p2))};
  return r;
}

bool profile_cache_set_image_ref(const ProfileImageHandles& h, ProfileImageTarget target,
                                 std::optional<MediaCdnRequest> request, std::pair<float, float> anchors) {
  // The header profile supplies the user key under which the copy and both files are kept, so
  // without it there is nothing to write to.
  std::optional<HeaderProfile> header = header_profile_snapshot(h.session);
  if (!header) return false;
  user_profile::OwnProfileCacheEntry entry;
  if (std::optional<user_profile::OwnProfileCacheEntry> kept = cached_own_profile(h.session, h.media)) {
    entry = std::move(*kept);
  } else {
    // A new entry starts at zero on both axes, which the check below turns into the unknown
    // anchor.
    entry.profile.banner_anchor_x = entry.profile.banner_anchor_y = 0.0f;
  }
  entry.owner_key = header->user_key;
  // Only the pair 0 and 0 counts as unset. An entry with 0 and 0.3 keeps both values.
  if (entry.profile.banner_anchor_x == 0.0f && entry.profile.banner_anchor_y == 0.0f)
    entry.profile.banner_anchor_x = entry.profile.banner_anchor_y = user_profile::kUnknownAnchor;
  // Both files are read before the store below, which takes the kept one back as an argument. The
  // keys need `owner_key`, so it has to be set first.
  const PictureBytes picture = cached_bytes(h.media, std::string(kProfilePictureKeyPrefix) + entry.owner_key);
  const PictureBytes banner = cached_bytes(h.media, std::string(kProfileBannerKeyPrefix) + entry.owner_key);
  set_reference(entry.profile, target, std::move(request), anchors);
  // The target's file goes; the other one is put back without its images.
  if (target == ProfileImageTarget::Banner) {
    profile_cache_store(h.media, std::move(entry), picture, nullptr, nullptr, nullptr);
  } else {
    profile_cache_store(h.media, std::move(entry), nullptr, banner, nullptr, nullptr);
  }
  return true;
}

bool apply_pushed_profile_image(const ProfileImageHandles& h, ProfileImageTarget target,
                                std::optional<MediaCdnRequest> request, std::pair<float, float> anchors) {
  if (!request) return false;
  const std::string status(ui_text(TextId{20, 25}));
  // The lambda copies `request` instead of moving it, because the session-copy route below still
  // needs it when no profile is shown.
  std::optional<ProfileRecord> copy = change_shown_profile(
      h.pages, status, [&](ProfileRecord& p) { set_reference(p, target, request, anchors); });
  if (!copy) return profile_cache_set_image_ref(h, target, std::move(request), anchors);
  profile_seed_from_session(h.session, h.media, *copy);
  return true;
}

bool profile_apply_image_result(const ProfileImageHandles& h, ProfileImageTarget target) {
  bool small_dropped = false;
  if (target == ProfileImageTarget::Avatar) {
    std::optional<RObj> dropped;  // released after the lock
    // The client state's lock ends with this block, before the page's lock is taken, so the two
    // are not held together.
    ClientStateLock client = lock_client_state();
    dropped = std::exchange(client->profile_small_picture, std::nullopt);
    small_dropped = dropped.has_value();
  }
  const std::string status(ui_text(TextId{20, 24}));
  std::optional<ProfileRecord> copy = change_shown_profile(
      h.pages, status, [&](ProfileRecord& p) { set_reference(p, target, std::nullopt, kUnknownAnchors); });
  if (copy) {
    profile_seed_from_session(h.session, h.media, *copy);
    (void)clear_pending(h.pages, target);
    return true;
  }
  const bool changed = profile_cache_set_image_ref(h, target, std::nullopt, kUnknownAnchors);
  // Evaluated on its own line, since inside the `||` below it would be skipped whenever the copy
  // had changed, and the pending mark would stay.
  const bool cleared = clear_pending(h.pages, target);
  return changed || cleared || small_dropped;
}

// An empty result means either that a download started or that there was nothing to do. Only a
// refused start gives a text.
std::optional<std::string> profile_begin_image_load(const ProfilePages& pages) {
  // The refresh waits until the page's slot is idle.
  if (pages.own_task->busy()) return std::nullopt;
  std::optional<MediaCdnRequest> request;
  ProfileImageTarget target = ProfileImageTarget::Avatar;
  std::pair<float, float> anchors = kUnknownAnchors;
  {
    std::lock_guard guard(pages.own->lock);
    const std::optional<ProfileRecord>& p = pages.own->value.profile;
    if (!p) return std::nullopt;
    // Missing means a reference with a non-blank URL and no bytes. The picture is tested first, so
    // when both are missing the banner waits for a later call.
    if (p->picture_ref && !blank(p->picture_ref->url) && !p->picture_bytes) {
      request = p->picture_ref;
    } else if (p->banner_ref && !blank(p->banner_ref->url) && !p->banner_bytes) {
      request = p->banner_ref;
      target = ProfileImageTarget::Banner;
      anchors = {p->banner_anchor_x, p->banner_anchor_y};
    } else {
      return std::nullopt;
    }
  }
  // Started after the page's lock is released, from copies of the reference and anchors. A push
  // arriving during the download can therefore change the page freely.
  daxo::Status started = spawn_client_task<ProfileTaskResult>(
      pages.own_task, std::string(ui_text(TextId{20, 26})), profile_image_reload_task(*request, target, anchors));
  if (!started.ok()) return started.error().to_string();
  return std::nullopt;
}

bool apply_profile_reply(const ProfileImageHandles& h, const RObj& push) {
  // Failed replies are turned away before the operation is looked at, so they cannot delete or
  // replace anything.
  if (push.p1 != "Success") return false;
  const std::string& op = push.req;
  if (op == "SAPI_ProfileSmallPicEdit") {
    std::optional<RObj> reply = pushed_small_picture_reply(push);
    if (!reply) return false;
    std::optional<RObj> replaced;  // released after the lock
    ClientStateLock client = lock_client_state();
    replaced = std::exchange(client->profile_small_picture, std::move(reply));
    return true;
  }
  if (op == "SAPI_ProfileSmallPicDelete") {
    std::optional<RObj> dropped;
    ClientStateLock client = lock_client_state();
    dropped = std::exchange(client->profile_small_picture, std::nullopt);
    // Deleting a small picture that was not there reports no change, which spares the header a
    // rebuild.
    return dropped.has_value();
  }
  bool changed = false;
  if (op == "SAPI_ProfilePicEdit") {
    changed = apply_pushed_profile_image(h, ProfileImageTarget::Avatar, pushed_media_request(push), kUnknownAnchors);
  } else if (op == "SAPI_ProfileBannerEdit") {
    changed = apply_pushed_profile_image(h, ProfileImageTarget::Banner, pushed_media_request(push),
                                         pushed_banner_anchors(push.p3));
  } else if (op == "SAPI_ProfilePicDelete") {
    changed = profile_apply_image_result(h, ProfileImageTarget::Avatar);
  } else if (op == "SAPI_ProfileBannerDelete") {
    changed = profile_apply_image_result(h, ProfileImageTarget::Banner);
  } else {
    return false;
  }
  // The file the page now lacks is fetched; a refusal (a task of the page
  // runs) leaves it to the next refresh.
  if (changed) (void)profile_begin_image_load(h.pages);
  return changed;
}

}  // namespace daxo_app_shared::host
