// The demo account's header profile: the service configuration, the basic
// profile, the public identity (handle and display name) and the small
// picture, whose reply names a picture on the demo server with a media
// token of its own. The picture is sent only with that token in the media
// service's header; the token is never logged.
//
// The profile pages: the own profile with its public details, picture and
// banner ("API_ProfileAll", and "API_ProfilePic" / "API_ProfileBanner" for
// the files alone), and a contact's profile ("API_PeerProfile") with the
// contact's picture and a banner of its own. Only a signed-in caller is
// answered, and a peer profile only for one of the caller's contacts.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/demo_contacts.hpp"
#include "demo/demo_services.hpp"
#include "quorrel_image_processing/processing.hpp"

namespace daxo::standin::demo {

namespace {

// The failure text the service handlers below answer with when the request carries no valid
// session or, where they look the account up, when no account matches its p1.
constexpr const char* kProfileRefused = "200003";
constexpr std::string_view kPicturePath = "/media/profile-small/";

// Appends the low bytes of value, least significant first, as the BMP header needs. The file size
// 27702 (0x6C36) with bytes = 4 comes out as 36 6C 00 00. bytes must not exceed 4, because a shift
// by 32 or more on a 32-bit value is undefined.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Builds the whole file in memory: a 14-byte file header, a 40-byte info header, then the pixels
// with no palette. The header fields must be written in exactly this order and width, since a BMP
// reader finds them by offset.
std::string demo_avatar_bmp() {
  // 96 x 96, 24 bits, bottom-up rows: a warm disc with a lighter face shape
  // on a teal ground.
  constexpr int kSide = 96;
  // 96 * 3 = 288 bytes. BMP rows are padded to a multiple of four, so a side for which this no
  // longer holds would need padding bytes after each row in the loop below.
  constexpr std::uint32_t kRow = kSide * 3;  // a multiple of four
  std::string out = "BM";
  // Total size: 54 header bytes plus 288 * 96 = 27648 pixel bytes, 27702 in all.
  put_le(out, 54 + kRow * kSide, 4);
  put_le(out, 0, 4);
  // Offset of the first pixel, right behind the two headers (14 + 40).
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, kSide, 4);
  // A positive height is what declares the rows bottom-up; the drawing below relies on it by
  // treating y = 0 as the lowest row.
  put_le(out, kSide, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, kRow * kSide, 4);
  // Horizontal and vertical resolution in pixels per metre, about 72 per inch.
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Rows go bottom-up: the head above, the shoulders at the bottom.
      const float dx = x - 47.5f, hy = y - 60.0f;
      // A circle of radius 20 around row 60 covers rows 41 to 79. The shoulders are the upper half
      // of an ellipse and end at row 33, so a band of ground remains between the two shapes as a
      // neck gap.
      const bool head = dx * dx + hy * hy < 20.0f * 20.0f;
      const bool shoulders = (dx / 38.0f) * (dx / 38.0f) + (y / 34.0f) * (y / 34.0f) < 1.0f;
      std::uint8_t r = 0x2C, g = 0x8C, b = 0x8A;
      // The comma operators make this one statement, so the condition governs all three colours.
      // Splitting it into separate statements without braces would tint every pixel.
      if (head || shoulders) r = 0xF3, g = 0xC9, b = 0x9F;
      // BMP stores 24-bit pixels as blue, green, red.
      out.push_back(static_cast<char>(b));
      out.push_back(static_cast<char>(g));
      out.push_back(static_cast<char>(r));
    }
  }
  return out;
}

// A 320-pixel picture: the avatar's head and shoulders on a teal ground,
// with a soft light from the top left.
std::string demo_profile_png(unsigned variant) {
  constexpr std::uint32_t kSide = 320;
  // Each variant turns the ground's hue.
  const float turn = static_cast<float>(variant % 6) * 60.0f * 3.14159265f / 180.0f;
  // Four bytes a pixel. The product is taken in size_t, as is the index below, so that neither
  // depends on 32-bit arithmetic.
  std::vector<std::uint8_t> rgba(std::size_t(kSide) * kSide * 4);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const float dx = x - 159.5f, hy = y - 120.0f;
      const bool head = dx * dx + hy * hy < 66.0f * 66.0f;
      // PNG rows run from the top, unlike the BMP above, so the shoulders' height is measured up
      // from the bottom edge: row 208 gives (320 - 208) / 112 = 1, the top of the ellipse.
      const float sy = (static_cast<float>(kSide) - y) / 112.0f;
      const bool shoulders = (dx / 125.0f) * (dx / 125.0f) + sy * sy < 1.0f;
      // Falls from 1 in the top left corner to about 0.75 in the bottom right one (1 - 0.25 * 638
      // / 640).
      const float light = 1.0f - 0.25f * (x + y) / (2.0f * kSide);
      std::uint8_t* p = &rgba[(std::size_t(y) * kSide + x) * 4];
      float r = 0x2C, g = 0x8C, b = 0x8A;
      // Variant 0 keeps the fixed teal. The others take three cosines roughly a third of a turn
      // apart, each between 20 and 200, so the casts to a byte below cannot overflow. Variant 6
      // has turn 0 and gives about 200, 65, 66, a red ground; variant 12 gives the same again, as
      // the hue repeats every six variants.
      if (variant != 0) {
        r = 110.0f + 90.0f * std::cos(turn);
        g = 110.0f + 90.0f * std::cos(turn + 2.1f);
        b = 110.0f + 90.0f * std::cos(turn + 4.2f);
      }
      if (head || shoulders) r = 0xF3, g = 0xC9, b = 0x9F;
      p[0] = static_cast<std::uint8_t>(r * light);
      p[1] = static_cast<std::uint8_t>(g * light);
      p[2] = static_cast<std::uint8_t>(b * light);
      p[3] = 255;
    }
  }
  // A failed encoding gives an empty string instead of an error, so callers that need to tell the
  // difference must check for emptiness.
  auto png = daxo::quorrel_image_processing::encode_png_rgba(rgba, kSide, kSide);
  return png.ok() ? std::string(png->begin(), png->end()) : std::string();
}

// Shared gate for the profile pictures and banners: the token may arrive under either header name,
// and one match is enough. Any other request gets 403 and none of the bytes.
ScriptedReply media_reply(const RecordedRequest& request, const std::string& token, const std::string& bytes) {
  if (request.header("x-tovra-token") != token && request.header("X-Media-Token") != token)
    return ScriptedReply::text(403, "forbidden");
  return ScriptedReply::text(200, bytes, "image/png");
}

// The variant is part of the name, so a changed picture gets an address of its own and the earlier
// address is not reused. push_profile_picture_change and the profile pages must both build the
// path here, or the pushed address and the listed one would drift apart.
std::string picture_path_of(const std::string& user, unsigned variant) {
  return "/media/profile/" + user + "-" + std::to_string(variant) + ".png";
}

}  // namespace

// Moves the demo user to the next picture variant, serves it and tells the connected clients. It
// uses profile_media_token_, which install_profile_pages sets, so that must have run first. The
// returned text reports the variant and the number of connections reached.
std::string DemoServices::push_profile_picture_change() {
  // The incremented value is kept in a local, so the path, the pixels and the report agree on one
  // variant even if another change comes in meanwhile.
  const unsigned variant = ++profile_picture_variant_;
  const std::string user = demo_user().uuid;
  const std::string path = picture_path_of(user, variant);
  // The route goes in before the push, because a client may fetch the address as soon as it hears
  // of it. The picture is rendered once here and kept in the handler.
  services_.http().route(path, [token = profile_media_token_, bytes = demo_profile_png(variant)](
                                   const RecordedRequest& r) { return media_reply(r, token, bytes); });
  const std::string url = services_.base_url() + path;
  const std::string push = "{\"apiCode\":\"SAPI_ProfilePicEdit\",\"eventId\":\"" + random_hex() +
                           "\",\"actorUserId\":\"" + user +
                           "\",\"payload\":{\"req\":\"SAPI_ProfilePicEdit\",\"p1\":\"Success\",\"p2\":\"" + url +
                           "\",\"p3\":[\"" + profile_media_token_ + "\",\"x-tovra-token\"]}}";
  const std::size_t sent = realtime_.push_event_to_all(push);
  return "a new profile picture (variant " + std::to_string(variant) + "); push sent to " + std::to_string(sent) +
         " connection" + (sent == 1 ? "" : "s");
}

// Saved details win as a whole over the seeded ones: there is no merging field by field. Since it
// takes lock_ itself, the edit handlers call it before they take their own guard.
DemoServices::SavedPublicDetails DemoServices::public_details_of(const DemoAccount& a) const {
  std::lock_guard guard(lock_);
  const auto kept = public_details_.find(a.user_uuid);
  if (kept != public_details_.end()) return kept->second;
  // The seeded details are the demo account's own; an account made through
  // the sign-up road starts with none, as a new account at a real service.
  if (a.user_uuid != demo_user().uuid) return {};
  return {"Keeps the team's week in order", a.email, "+49 30 5550 1234", "https://tovra.example/demo", "demo",
          "Plans the week on Sunday evening, shares the family calendar and never misses a birthday."};
}

// Returns a copy made under the lock, so the caller can use it after a later upload has replaced
// the entry. Picture and banner are kept under separate keys, as the flag is part of the key.
std::optional<DemoServices::UploadedImage> DemoServices::uploaded_image(const std::string& user_uuid,
                                                                      bool banner) const {
  std::lock_guard guard(lock_);
  const auto kept = uploaded_images_.find({user_uuid, banner});
  if (kept == uploaded_images_.end()) return std::nullopt;
  return kept->second;
}

// The picture and banner edits: each hands out a signed address of its own
// on this server, good for one PUT of the file's bytes; the stored file then
// replaces the shown one (a removed one comes back).
void DemoServices::install_profile_uploads(const std::string& media_token) {
  for (const bool banner : {false, true}) {
    const std::string op = banner ? "API_ProfileBannerEdit" : "API_ProfilePicEdit";
    // op and banner are captured by value because the handler outlives this loop iteration.
    services_.on(op, [this, op, banner, media_token](const ServiceCall& call) {
      if (!session_ok(*call.request)) return ServiceReply::fail(op, kProfileRefused);
      const std::vector<std::string>& p3 = call.request->p3;
      // A banner edit carries exactly two texts, its anchors, and a picture edit none. The check
      // comes before p3[0] and p3[1] are read.
      if (banner ? p3.size() != 2 : !p3.empty()) return ServiceReply::fail(op, "Malformed image edit");
      // What the later PUT needs is fixed now: the PUT itself carries only the signature and the
      // bytes, so the account, the kind and the anchors come from this record.
      PendingUpload pending{random_hex() + random_hex(), call.request->p1, banner, banner ? p3[0] : "",
                            banner ? p3[1] : ""};
      std::string path;
      {
        std::lock_guard guard(lock_);
        // The counter rises under the lock, so two edits at the same time cannot receive the same
        // path.
        path = "/media/upload/" + std::to_string(++uploads_handed_out_);
        pending_uploads_[path] = pending;
      }
      // The record is stored before the route exists, so a request on this path finds it.
      services_.http().route(path, [this, path, media_token](const RecordedRequest& r) {
        std::optional<PendingUpload> up;
        {
          std::lock_guard guard(lock_);
          const auto found = pending_uploads_.find(path);
          // The method, the signature, the content type and a non-empty body must all fit. A
          // request that fails one of them leaves the record in place, so a correct PUT can still
          // follow.
          if (found != pending_uploads_.end() && r.method == "PUT" && r.query == "sig=" + found->second.signature &&
              r.header("Content-Type") == "application/octet-stream" && !r.body.empty()) {
            up = found->second;
            // Erasing under the same lock as the check makes the address work once: of two equal
            // PUTs the second no longer finds the record and gets 403. The copy in up carries the
            // data past the erase.
            pending_uploads_.erase(found);
          }
        }
        if (!up) return ScriptedReply::text(403, "forbidden");
        // The upload's number goes into the file name: an upload to "/media/upload/7" is stored as
        // the account's UUID followed by "-upload7.jpg", so a newer file never takes over the
        // address of an older one.
        const std::string file = std::string(up->banner ? "/media/profile-banner/" : "/media/profile/") +
                                 up->user_uuid + "-upload" + path.substr(path.rfind('/') + 1) + ".jpg";
        // The file is served before it is recorded and announced, so no reply or push can name an
        // address that has no route yet. The body is copied into the handler, as the request it
        // came with is gone by then.
        services_.http().route(file, [media_token, bytes = r.body](const RecordedRequest& get) {
          if (get.header("x-tovra-token") != media_token && get.header("X-Media-Token") != media_token)
            return ScriptedReply::text(403, "forbidden");
          return ScriptedReply::text(200, bytes, "image/jpeg");
        });
        {
          std::lock_guard guard(lock_);
          // From here on uploaded_image finds the file and the profile pages list it. Lifting the
          // delete mark in the same locked step keeps a reader from seeing the new file as
          // removed.
          uploaded_images_[{up->user_uuid, up->banner}] = UploadedImage{file, up->anchor_x, up->anchor_y};
          deleted_images_.erase({up->user_uuid, up->banner});
        }
        // The server tells every device of the new file (the texts are
        // hex, digits and this server's address: nothing to escape).
        const std::string api = up->banner ? "SAPI_ProfileBannerEdit" : "SAPI_ProfilePicEdit";
        // The two pushes differ in shape: the banner's has its anchors in p3 and moves the token
        // pair to a row in p4, while the picture's has the token pair in p3.
        const std::string texts = up->banner ? "\"p3\":[\"" + up->anchor_x + "\",\"" + up->anchor_y +
                                                   "\"],\"p4\":[[\"" + media_token + "\",\"x-tovra-token\"]]"
                                             : "\"p3\":[\"" + media_token + "\",\"x-tovra-token\"]";
        (void)realtime_.push_event_to_all("{\"apiCode\":\"" + api + "\",\"eventId\":\"" + random_hex() +
                                          "\",\"actorUserId\":\"" + up->user_uuid + "\",\"payload\":{\"req\":\"" +
                                          api + "\",\"p1\":\"Success\",\"p2\":\"" + services_.base_url() + file +
                                          "\"," + texts + "}}");
        return ScriptedReply::text(200, "");
      });
      // The signature leaves the server only in this address; the PUT's query must repeat it
      // exactly, as "sig=" and the text.
      return ServiceReply::success(op, {services_.base_url() + path + "?sig=" + pending.signature});
    });
  }
}

// The mark is set by the delete handlers and lifted by a completed upload. It hides the seeded and
// the uploaded file alike.
bool DemoServices::image_deleted(const std::string& user_uuid, bool banner) const {
  std::lock_guard guard(lock_);
  return deleted_images_.count({user_uuid, banner}) != 0;
}

// Registers the handlers of the profile pages, uploads included. They share one token and the
// small helper lambdas below, which are copied into each handler because the locals here end with
// this call.
void DemoServices::install_profile_pages() {
  // The member is for push_profile_picture_change; the handlers keep their own copy, so both must
  // come from this one value for all the addresses to accept the same token.
  profile_media_token_ = random_hex() + random_hex();
  const std::string media_token = profile_media_token_;
  // Finds the caller's account, or nothing. session_ok runs before the guard, and
  // find_account_locked needs lock_ held. The account is returned by value, so handlers go on
  // without the lock and can call helpers that take it.
  const auto signed_in = [this](const RObj& request) -> std::optional<DemoAccount> {
    if (!session_ok(request)) return std::nullopt;
    std::lock_guard guard(lock_);
    return find_account_locked([&](const DemoAccount& a) { return a.user_uuid == request.p1; });
  };
  // The own picture (the current variant, whose file a console command
  // changes) and banner.
  const std::string picture = demo_profile_png(0);
  const std::string banner = demo_banner_png(7);
  // Gives the picture and banner addresses of an account before uploads are considered, and
  // registers the variant 0 files on the way. Accounts other than the demo user stay at variant 0,
  // as only the demo user's picture has variants.
  const auto demo_files = [this, media_token, picture, banner](const DemoAccount& a) {
    const unsigned variant = a.user_uuid == demo_user().uuid ? profile_picture_variant_.load() : 0;
    const std::string picture_path = picture_path_of(a.user_uuid, variant);
    // For a later variant push_profile_picture_change has already set the picture's route with its
    // own pixels; the picture captured here is variant 0 and must not be served under that path.
    if (variant != 0)
      return std::pair{services_.base_url() + picture_path,
                       services_.base_url() + "/media/profile-banner/" + a.user_uuid + ".png"};
    const std::string banner_path = "/media/profile-banner/" + a.user_uuid + ".png";
    services_.http().route(picture_path, [media_token, picture](const RecordedRequest& r) {
      return media_reply(r, media_token, picture);
    });
    services_.http().route(banner_path, [media_token, banner](const RecordedRequest& r) {
      return media_reply(r, media_token, banner);
    });
    return std::pair{services_.base_url() + picture_path, services_.base_url() + banner_path};
  };
  // An uploaded file takes the place of the demo one, for picture and banner independently: an
  // account with only a new banner keeps its demo picture.
  const auto files = [this, demo_files](const DemoAccount& a) {
    auto shown = demo_files(a);
    if (std::optional<UploadedImage> up = uploaded_image(a.user_uuid, false)) shown.first = services_.base_url() + up->path;
    if (std::optional<UploadedImage> up = uploaded_image(a.user_uuid, true)) shown.second = services_.base_url() + up->path;
    return shown;
  };
  constexpr const char* kAnchorX = "0.5";
  constexpr const char* kAnchorY = "0.35";
  // An uploaded banner's anchors as its edit sent them.
  const auto anchors = [this](const DemoAccount& a) {
    const std::optional<UploadedImage> up = uploaded_image(a.user_uuid, true);
    return up ? std::pair{up->anchor_x, up->anchor_y} : std::pair{std::string(kAnchorX), std::string(kAnchorY)};
  };
  // Given the same token, since the replies below pair it with whichever address is current,
  // uploaded or not.
  install_profile_uploads(media_token);
  services_.on("API_ProfileAll", [this, signed_in, files, anchors, media_token](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_ProfileAll", kProfileRefused);
    // Calling files first also registers the routes, so the addresses work by the time the client
    // has the reply.
    const auto [picture_url, banner_url] = files(*a);
    const std::string name = a->first_name + (a->last_name.empty() ? "" : " " + a->last_name);
    const SavedPublicDetails d = public_details_of(*a);
    RObj r;
    r.req = "API_ProfileAll";
    r.p1 = "Success";
    // The client reads these by position: the headline is at index 3, the website at 6 and the
    // extra detail at 9, so a text added or dropped in between would shift the rest.
    r.p3 = {a->user_uuid, name, "", d.headline, d.public_email, d.telephone, d.website, "", "", d.extra_detail};
    r.p4 = {{picture_url, media_token, "x-tovra-token"},
            {banner_url, media_token, "x-tovra-token", anchors(*a).first, anchors(*a).second},
            {},
            {d.description}};
    // A removed file has no row.
    if (image_deleted(a->user_uuid, false)) r.p4[0].clear();
    // The row is emptied, not erased, so the description stays at p4[3].
    if (image_deleted(a->user_uuid, true)) r.p4[1].clear();
    return ServiceReply::envelope(r);
  });
  for (const bool banner : {false, true}) {
    const std::string op = banner ? "API_ProfileBannerDelete" : "API_ProfilePicDelete";
    services_.on(op, [this, signed_in, op, banner](const ServiceCall& call) {
      const std::optional<DemoAccount> a = signed_in(*call.request);
      if (!a) return ServiceReply::fail(op, kProfileRefused);
      // Taken only after signed_in, which locks lock_ itself. Deleting twice succeeds both times,
      // as the mark is already there.
      std::lock_guard guard(lock_);
      deleted_images_.insert({a->user_uuid, banner});
      return ServiceReply::success(op, {});
    });
  }
  // The contact details' edit: the server's name, an empty text, then the
  // five texts; the description's edit: one text.
  services_.on("API_ProfileBasicEdit", [this, signed_in](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_ProfileBasicEdit", kProfileRefused);
    const std::vector<std::string>& p3 = call.request->p3;
    if (p3.size() != 7) return ServiceReply::fail("API_ProfileBasicEdit", "Malformed profile edit");
    int refusals = profile_edit_refusals_.load();
    // Uses up one pending refusal without letting two calls share it. A failed exchange reloads
    // refusals and tries again; a successful one leaves the old value in it. With 2 pending, the
    // first call stores 1 and still sees 2, so it is refused, the second stores 0 and is refused,
    // and the third skips the loop and passes.
    while (refusals > 0 && !profile_edit_refusals_.compare_exchange_weak(refusals, refusals - 1)) {
    }
    if (refusals > 0) return ServiceReply::fail("API_ProfileBasicEdit", "219850");
    // Starts from the current details so that the description, which this edit does not carry,
    // survives. For the demo account the first edit thereby copies the seeded details into
    // public_details_, which answers from then on.
    SavedPublicDetails d = public_details_of(*a);
    d.headline = p3[2];
    d.public_email = p3[3];
    d.telephone = p3[4];
    d.website = p3[5];
    d.extra_detail = p3[6];
    std::lock_guard guard(lock_);
    public_details_[a->user_uuid] = std::move(d);
    return ServiceReply::success("API_ProfileBasicEdit", {});
  });
  services_.on("API_ProfileBioEdit", [this, signed_in](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_ProfileBioEdit", kProfileRefused);
    if (call.request->p3.size() != 1) return ServiceReply::fail("API_ProfileBioEdit", "Malformed profile edit");
    // The mirror of the basic edit: only the description changes and the contact details are
    // carried over.
    SavedPublicDetails d = public_details_of(*a);
    d.description = call.request->p3[0];
    std::lock_guard guard(lock_);
    public_details_[a->user_uuid] = std::move(d);
    return ServiceReply::success("API_ProfileBioEdit", {});
  });
  services_.on("API_ProfilePic", [this, signed_in, files, media_token](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_ProfilePic", kProfileRefused);
    // A removed picture is still a success with three texts, so the reply keeps its length.
    if (image_deleted(a->user_uuid, false)) return ServiceReply::success("API_ProfilePic", {"", "", ""});
    return ServiceReply::success("API_ProfilePic", {media_token, "x-tovra-token", files(*a).first});
  });
  services_.on("API_ProfileBanner", [this, signed_in, files, anchors, media_token](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_ProfileBanner", kProfileRefused);
    if (image_deleted(a->user_uuid, true)) return ServiceReply::success("API_ProfileBanner", {"", "", ""});
    RObj r;
    r.req = "API_ProfileBanner";
    r.p1 = "Success";
    // The anchors come first here and the address last, while the token pair has a row of its own
    // in p4.
    r.p3 = {anchors(*a).first, anchors(*a).second, files(*a).second};
    r.p4 = {{media_token, "x-tovra-token"}};
    return ServiceReply::envelope(r);
  });
  services_.on("API_PeerProfile", [this, signed_in](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_PeerProfile", kProfileRefused);
    // A request without a key is looked up with an empty one, so p3[0] is never read from an empty
    // list.
    const std::string key = call.request->p3.empty() ? std::string() : call.request->p3[0];
    const std::optional<DemoPeerProfile> peer = demo_peer_profile(key);
    // Only the demo user's own contacts are known here.
    if (!peer || a->user_uuid != demo_user().uuid) return ServiceReply::fail("API_PeerProfile", "Profile not found");
    const std::string token(kDemoMediaToken);
    // Peer files use kDemoMediaToken, not the token of the own profile. n is copied because peer
    // is local to this call, and the banner is drawn anew for each request that passes the token
    // check or fails it.
    services_.http().route(peer->banner_path, [token, n = peer->n](const RecordedRequest& r) {
      return media_reply(r, token, demo_banner_png(n));
    });
    const std::string base = services_.base_url();
    return ServiceReply::success("API_PeerProfile",
                                 {key, peer->name, "", peer->headline, peer->public_email, "", peer->website, "",
                                  peer->description, "", base + peer->picture_path, token, base + peer->banner_path,
                                  token, "50", "40"});
  });
}

// Registers the header's handlers. Its token is drawn separately from profile_media_token_ and
// lives only in the small picture's handlers, so the token handed out for one set of files does
// not open the other.
void DemoServices::install_profile_header() {
  const std::string media_token = random_hex() + random_hex();
  const auto signed_in = [this](const RObj& request) -> std::optional<DemoAccount> {
    if (!session_ok(request)) return std::nullopt;
    std::lock_guard guard(lock_);
    return find_account_locked([&](const DemoAccount& a) { return a.user_uuid == request.p1; });
  };
  services_.on("API_GetConfig", [signed_in](const ServiceCall& call) {
    if (!signed_in(*call.request)) return ServiceReply::fail("API_GetConfig", kProfileRefused);
    return ServiceReply::success("API_GetConfig", {"config", "tovra.cal demo", "1"});
  });
  services_.on("API_ProfileBasic", [this, signed_in](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_ProfileBasic", kProfileRefused);
    const SavedPublicDetails d = public_details_of(*a);
    return ServiceReply::success("API_ProfileBasic", {a->first_name, a->last_name, a->email, d.headline,
                                                      d.public_email, d.telephone, d.website, "", "",
                                                      d.extra_detail});
  });
  services_.on("API_PublicIdentity", [signed_in](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_PublicIdentity", kProfileRefused);
    // "Anna" becomes "anna", and an account without a first name gets "demo". The cast to unsigned
    // char matters for UTF-8 names: their bytes can be negative as char, which tolower must not be
    // given.
    std::string handle = a->first_name.empty() ? "demo" : a->first_name;
    for (char& ch : handle) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string name = a->first_name + (a->last_name.empty() ? "" : " " + a->last_name);
    return ServiceReply::success("API_PublicIdentity", {a->user_uuid, handle, name, "0", "true"});
  });
  services_.on("API_ProfileSmallPic", [this, signed_in, media_token](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_ProfileSmallPic", kProfileRefused);
    const std::string path = std::string(kPicturePath) + a->user_uuid + ".bmp";
    // The picture answers only with the media token in the media header.
    services_.http().route(path, [media_token](const RecordedRequest& request) {
      // Stricter than media_reply: only this one header name counts for the small picture.
      if (request.header("x-tovra-token") != media_token) return ScriptedReply::text(403, "forbidden");
      ScriptedReply reply;
      reply.headers.push_back({"Content-Type", "image/bmp"});
      reply.body = demo_avatar_bmp();
      return reply;
    });
    RObj r;
    r.req = "API_ProfileSmallPic";
    r.p1 = "Success";
    // The address travels in p2, and p3 tells the client which token to send under which header
    // name.
    r.p2 = services_.base_url() + path;
    r.p3 = {media_token, "x-tovra-token", "avatar.bmp"};
    return ServiceReply::envelope(r);
  });
}

}  // namespace daxo::standin::demo
