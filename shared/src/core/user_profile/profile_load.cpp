/*
 * Builds profile records by asking the application server for texts and image addresses, then
 * downloading and decoding the images. Small coroutines wrap the steps; load_own_profile and
 * load_peer_profile chain them and pass failures up as results. For the own profile three requests
 * run side by side, the identity is merged into the record, and the image steps follow one at a
 * time. Whether picture_bytes and banner_bytes are set decides if a fallback request goes out, so
 * the downloads named by the profile must come first.
 */
#include "core/user_profile/profile_load.hpp"

#include <span>
#include <utility>
#include <vector>

#include "core/public_identity/public_identity_merge.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_async/join_all.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::user_profile {

namespace {

using daxo::async::Task;

// `operation` is a view, so its characters must outlive the task. The callers here pass string
// constants.
Task<daxo::Result<RObj>> profile_request(zrcore::SessionCredentials session, std::string_view operation,
                                         std::vector<std::string> p3 = {}) {
  RObj request;
  request.p3 = std::move(p3);
  co_return co_await zrcore::zrcore_request_with_session(std::move(session), std::move(request),
                                                         std::string(operation));
}

// Gives the identity request the same task type as the other two so that they can be joined
// together. The identity travels through `out`, which must outlive the task and stays untouched on
// failure; the empty RObj merely signals success.
Task<daxo::Result<RObj>> identity_as_reply(zrcore::SessionCredentials session, PublicIdentity* out) {
  daxo::Result<PublicIdentity> identity = co_await zrcore::get_public_identity(std::move(session));
  DAXO_CO_TRY_STATUS(identity);
  *out = std::move(identity).value();
  co_return RObj{};
}

// Both comparisons are exact, so "success" in lower case or the echo of another operation is
// refused.
bool accepted(const RObj& reply, std::string_view operation) { return reply.req == operation && reply.p1 == "Success"; }

// Moves the reply out, so a slot is to be read once. An empty slot becomes an error instead of
// being dereferenced.
daxo::Result<RObj> finished(std::optional<daxo::Result<RObj>>& reply) {
  if (reply) return std::move(*reply);
  return daxo::make_error_static("request stopped before it finished");
}

// Null stands for no bytes, empty bytes and undecodable bytes alike. Callers that must tell these
// apart look at the bytes.
SharedImage decode(const PictureBytes& bytes, std::uint32_t bound) {
  if (!bytes || bytes->empty()) return nullptr;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  auto image = daxo::quorrel_image::image_decode_bounded(std::span<const std::uint8_t>(data, bytes->size()), bound);
  return image.ok() ? std::move(image).value() : nullptr;
}

// Downloads `request` into `bytes`/`image`; a failure is logged with `what`
// and leaves both as they were. The error text of a download shows the
// address in its shown form, never the token.
Task<bool> download_into(const MediaCdnRequest& request, std::uint32_t bound, std::string_view what,
                         PictureBytes& bytes, SharedImage& image) {
  MediaCdnRequest sent = request;
  ServiceSettings settings = service_settings();
  daxo::Result<std::string> body = co_await media_cdn_download(std::move(sent), std::move(settings));
  if (!body.ok()) {
    DAXO_LOG(Warn, kProfileNetworkLog, std::string(what) + " failed: " + body.error().to_string());
    co_return false;
  }
  // The return value reports the download, not the decoding: a file that is no image still sets
  // `bytes`, leaves `image` null and returns true.
  bytes = std::make_shared<const std::string>(std::move(body).value());
  image = decode(bytes, bound);
  co_return true;
}

bool blank(std::string_view s) { return daxo::trim_unicode_whitespace(s).empty(); }

// A missing or blank name, such as " ", selects the default header. Another name is used as it
// came, without trimming.
std::string header_or_default(const std::string* header) {
  return header && !blank(*header) ? *header : std::string(kDefaultMediaTokenHeader);
}

// The fallback reply's request: none when the service has no file (not
// "Success", fewer than three texts, a blank URL).
std::optional<MediaCdnRequest> fallback_request(const RObj& reply, bool banner) {
  // The size test precedes the read of p3[2], and callers also rely on it: a returned request
  // means p3 has at least three texts.
  if (reply.p1 != "Success" || reply.p3.size() < 3 || blank(reply.p3[2])) return std::nullopt;
  MediaCdnRequest r;
  r.url = std::string(daxo::trim_unicode_whitespace(reply.p3[2]));
  if (!banner) {
    r.token = reply.p3[0];
    r.header_name = header_or_default(&reply.p3[1]);
  } else {
    // A banner reply uses p3[0] and p3[1] for the anchors, so its token and header name come from
    // the first p4 row. A row {"bt"} gives token "bt" and the default header; with no row the
    // token stays empty.
    const std::vector<std::string>* row = reply.p4.empty() ? nullptr : &reply.p4[0];
    if (row && !row->empty()) r.token = (*row)[0];
    r.header_name = header_or_default(row && row->size() > 1 ? &(*row)[1] : nullptr);
  }
  return r;
}

// A file fallback's reply: a transport or session failure, or a reply to
// another operation, fails the whole load.
Task<daxo::Result<RObj>> fallback_reply(zrcore::SessionCredentials session, std::string_view operation) {
  daxo::Result<RObj> reply = co_await profile_request(std::move(session), operation);
  DAXO_CO_TRY_STATUS(reply);
  // The outcome is not judged here. A "Fail" that echoes the operation passes, and
  // fallback_request then reads it as no file.
  if (reply->req != operation)
    co_return daxo::make_error_owned(std::string(operation) + " failed: unexpected response " + reply->req);
  co_return reply;
}

}  // namespace

Task<daxo::Result<ProfileRecord>> load_own_profile(zrcore::SessionCredentials session) {
  // The first three requests run together.
  PublicIdentity identity;
  // The push order fixes the meaning of the indexes below: 0 is the profile, 1 the identity, 2 the
  // small picture.
  std::vector<Task<daxo::Result<RObj>>> first;
  // Each call gets its own copy of the session, made before the call (an
  // aggregate copied inside an awaited call is the g++ 12 fault).
  zrcore::SessionCredentials for_all = session, for_identity = session, for_small = session;
  first.push_back(profile_request(std::move(for_all), kProfileAll));
  first.push_back(identity_as_reply(std::move(for_identity), &identity));
  first.push_back(profile_request(std::move(for_small), kProfileSmallPic));
  std::vector<std::optional<daxo::Result<RObj>>> replies = co_await daxo::async::join_all(std::move(first));

  daxo::Result<RObj> all = finished(replies[0]);
  DAXO_CO_TRY_STATUS(all);
  // Checked before the profile's outcome, so if the identity fails and the profile is refused, the
  // identity's error is the one reported.
  daxo::Result<RObj> identity_done = finished(replies[1]);
  DAXO_CO_TRY_STATUS(identity_done);
  if (!accepted(*all, kProfileAll))
    co_return daxo::make_error_owned("API_ProfileAll failed: " +
                                     response_message_for_code(*all, "Profile request failed."));

  ProfileRecord record = profile_record_from_reply(*all);
  if (daxo::Result<RObj> small = finished(replies[2]); small.ok() && accepted(*small, kProfileSmallPic))
    record.small_picture_reply = std::move(small).value();
  // Has to follow the building of the record, because the merge replaces fields taken from the
  // reply, such as the display name.
  public_identity::merge_public_identity(record, identity);

  // The result is ignored because picture_bytes shows below whether the download worked.
  if (record.picture_ref && !blank(record.picture_ref->url))
    (void)co_await download_into(*record.picture_ref, kOwnPictureBound,
                                 "profile picture download from API_ProfileAll", record.picture_bytes,
                                 record.picture_image);
  if (record.banner_ref && !blank(record.banner_ref->url))
    (void)co_await download_into(*record.banner_ref, kOwnBannerBound,
                                 "profile banner download from API_ProfileAll", record.banner_bytes,
                                 record.banner_image);

  // Tests the bytes and not the image, so a file that arrived but could not be decoded does not
  // trigger the fallback.
  if (!record.picture_bytes) {
    zrcore::SessionCredentials sent = session;
    daxo::Result<RObj> pic = co_await fallback_reply(std::move(sent), kProfilePic);
    DAXO_CO_TRY_STATUS(pic);
    if (std::optional<MediaCdnRequest> request = fallback_request(*pic, false)) {
      // The reference is replaced after a successful download, so a failed fallback leaves the one
      // from the profile in place.
      if (co_await download_into(*request, kOwnPictureBound, "profile picture download from API_ProfilePic",
                                 record.picture_bytes, record.picture_image))
        record.picture_ref = std::move(*request);
    }
  }
  if (!record.banner_bytes) {
    zrcore::SessionCredentials sent = session;
    daxo::Result<RObj> banner = co_await fallback_reply(std::move(sent), kProfileBanner);
    DAXO_CO_TRY_STATUS(banner);
    if (std::optional<MediaCdnRequest> request = fallback_request(*banner, true)) {
      if (co_await download_into(*request, kOwnBannerBound, "profile banner download from API_ProfileBanner",
                                 record.banner_bytes, record.banner_image)) {
        record.banner_ref = std::move(*request);
        // Both elements exist because fallback_request gave a request. With {"0.3", "wide", url}
        // the anchors become 0.3 and 0.5.
        record.banner_anchor_x = own_anchor(&banner->p3[0]);
        record.banner_anchor_y = own_anchor(&banner->p3[1]);
      }
    }
  }
  co_return record;
}

Task<daxo::Result<PeerProfileRecord>> load_peer_profile(zrcore::SessionCredentials session,
                                                        PeerProfileTarget target) {
  // The key is copied because `target` is still needed to build the record from the reply.
  std::vector<std::string> key{target.user_key};
  daxo::Result<RObj> reply = co_await profile_request(std::move(session), kPeerProfile, std::move(key));
  DAXO_CO_TRY_STATUS(reply);
  if (!accepted(*reply, kPeerProfile))
    co_return daxo::make_error_owned("API_PeerProfile failed: " +
                                     response_message_for_code(*reply, "Profile could not be loaded."));
  PeerProfileRecord record = peer_profile_record_from_reply(*reply, target);
  if (record.picture_ref) {
    MediaCdnRequest sent = *record.picture_ref;
    ServiceSettings settings = service_settings();
    // The bytes serve just for decoding here; unlike the own profile, the peer load stores the
    // image alone.
    PictureBytes bytes = co_await fetch_profile_picture(std::move(sent), std::move(settings));
    record.picture_image = decode(bytes, kPeerPictureBound);
  }
  if (record.banner_ref) {
    MediaCdnRequest sent = *record.banner_ref;
    ServiceSettings settings = service_settings();
    daxo::Result<std::string> body = co_await media_cdn_download(std::move(sent), std::move(settings));
    if (body.ok()) record.banner_image = decode(std::make_shared<const std::string>(std::move(body).value()),
                                                kPeerBannerBound);
  }
  co_return record;
}

}  // namespace daxo_app_shared::user_profile
