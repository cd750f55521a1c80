// The profile records the own and the peer profile loads return, and the
// readers that build them from the service replies.
//
// Reply texts: a column whose text is exactly "|#|" is the service's null
// marker and reads as empty wherever a field says so; the same characters
// with blanks around them are kept as they are.
//
// Images are shared decoded handles: copying a record copies no pixels.
// Downloaded bytes are shared immutable buffers for the same reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/zrCore/public_identity/public_identity.hpp"
#include "media_cdn/media_cdn_download.hpp"
#include "quorrel_image/image.hpp"

namespace daxo_app_shared::user_profile {

using daxo::quorrel_image::SharedImage;
using zrcore::PublicIdentity;

inline constexpr std::string_view kNullMarker = "|#|";
inline constexpr std::uint32_t kOwnPictureBound = 512;
inline constexpr std::uint32_t kOwnBannerBound = 1024;
inline constexpr std::uint32_t kPeerPictureBound = 720;
inline constexpr std::uint32_t kPeerBannerBound = 1600;
inline constexpr float kUnknownAnchor = 0.5f;

// The texts of a profile the page shows and edits.
struct ProfileFields {
  std::string display_name;
  std::string headline;
  std::string public_email;
  std::string telephone;
  std::string website;
  std::string description;
  // No control shows it; a save sends it back unchanged.
  std::string extra_detail;
  std::optional<PublicIdentity> public_identity;
  // The handle chosen in the handle dialog, claimed by the next save.
  std::optional<std::string> claimed_handle;
  friend bool operator==(const ProfileFields&, const ProfileFields&) = default;
};

// The signed-in user's profile as the own load returns it. An image is
// present only with its bytes; bytes may come without an image (the file
// did not decode). Bytes are never empty.
struct ProfileRecord {
  ProfileFields fields;
  // An "API_ProfileBasic"-shaped reply for the app menu's header profile.
  std::optional<RObj> header_reply;
  std::optional<RObj> small_picture_reply;
  std::optional<MediaCdnRequest> picture_ref;
  std::optional<MediaCdnRequest> banner_ref;
  PictureBytes picture_bytes;
  PictureBytes banner_bytes;
  SharedImage picture_image;
  SharedImage banner_image;
  float banner_anchor_x = kUnknownAnchor;
  float banner_anchor_y = kUnknownAnchor;
};

// The user the peer page shows, as the opener knows him.
struct PeerProfileTarget {
  // Never empty.
  std::string user_key;
  std::string display_name;
  std::string subtitle;
  MediaCdnRequest picture;
  friend bool operator==(const PeerProfileTarget&, const PeerProfileTarget&) = default;
};

// Another user's profile. It keeps no bytes: the picture bytes live in the
// process-wide picture cache.
struct PeerProfileRecord {
  PeerProfileTarget target;
  std::string display_name;
  std::string headline;
  std::string public_email;
  std::string telephone;
  std::string website;
  std::string description;
  std::optional<MediaCdnRequest> picture_ref;
  std::optional<MediaCdnRequest> banner_ref;
  SharedImage picture_image;
  SharedImage banner_image;
  float banner_anchor_x = kUnknownAnchor;
  float banner_anchor_y = kUnknownAnchor;
};

// The session's copy of the own profile: the user it belongs to (the header
// profile's user when it was written) and the profile without bytes and
// images (those live in the profile media cache).
struct OwnProfileCacheEntry {
  std::string owner_key;
  ProfileRecord profile;
};

// The text at `index`: empty when the list is too short or the text is the
// null marker.
std::string_view reply_text(const std::vector<std::string>& texts, std::size_t index);

// A 32-bit decimal read by full match: an optional sign, digits with an
// optional fraction and exponent, or inf, infinity, nan in any case. No
// blanks, no hexadecimal. Overflow gives ±inf, underflow 0. None otherwise.
std::optional<float> parse_anchor_f32(std::string_view text);
// The own profile's anchor: the text read as above, 0.5 when absent or not
// a number. No range is applied (consumers clamp).
float own_anchor(const std::string* text);
// The peer profile's anchor: trimmed and read, 0.5 when it does not parse;
// above 1 a percentage; then limited to 0..1.
float peer_anchor(std::string_view text);

// The picture or banner row of the own profile reply: none without columns
// or with a blank URL; URL trimmed, token as given, header column 2 unless
// missing or blank ("x-tovra-token").
std::optional<MediaCdnRequest> media_request_from_row(const std::vector<std::string>& row);
// A request from two columns of a text list: none when the URL column is
// missing or blank; URL trimmed, token as given (empty when missing),
// header "x-tovra-token". The null marker is not special here.
std::optional<MediaCdnRequest> media_request_from_columns(const std::vector<std::string>& texts,
                                                          std::size_t url_index, std::size_t token_index);

// The record an accepted "API_ProfileAll" reply gives, before the public
// identity merge and the downloads: fields, references, anchors and the
// header reply; no small picture, bytes or images.
ProfileRecord profile_record_from_reply(const RObj& reply);

// The record an accepted "API_PeerProfile" reply gives for `target`, without
// images.
PeerProfileRecord peer_profile_record_from_reply(const RObj& reply, const PeerProfileTarget& target);

// A kept basic-profile reply laid over the session copy: headline, public
// e-mail, telephone, website and the extra detail from its texts 3, 4, 5, 6
// and 9 (`reply_text`), the display name from text 1 only while the copy
// holds no public identity, and the reply as the copy's header reply. The
// description, identity, references and anchors stay.
void cached_profile_apply_basic_reply(OwnProfileCacheEntry& entry, const RObj& basic_reply);

}  // namespace daxo_app_shared::user_profile
