// The upload of a cropped picture or banner: the application server hands out
// a signed upload address for the file, the bytes go there in one PUT, and the
// server then tells the client (and every other device) of the new file.
// Runs inside a client task; takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::user_profile {

inline constexpr std::string_view kProfilePicEdit = "API_ProfilePicEdit";
inline constexpr std::string_view kProfileBannerEdit = "API_ProfileBannerEdit";
inline constexpr std::string_view kUploadContentType = "application/octet-stream";
inline constexpr std::uint32_t kUploadTimeoutSeconds = 600;
inline constexpr const char* kProfileLogTarget = "daxo_app_shared::pages::profile";

// The shortest positional decimal that reads back as the same 32-bit value:
// "0.5", "1", "0.0000001"; never an exponent; minus zero is "0". Not-a-number
// and the infinities (never an anchor) are "0".
std::string upload_anchor_text(float value);

// Whether the media host's answer to the PUT is a success (200 to 299).
constexpr bool media_put_status_ok(unsigned status) { return status >= 200 && status <= 299; }

struct ProfileUploadJob {
  bool banner = false;
  std::vector<std::uint8_t> bytes;  // the encoded image
  float anchor_x = 0.5f, anchor_y = 0.5f;
};

// Asks for the signed address ("API_ProfilePicEdit", or "API_ProfileBannerEdit"
// with the two anchor texts in p3) and PUTs the bytes there. Fails with the
// session or transport error, "<operation> failed: <response text>" for a
// refusal, or "<operation> upload failed" whose cause names what went wrong
// with the address or the PUT. The address must be https (plain http only to
// a loopback host) without user-info; error texts show it only through
// daxo::shown_address, as its query carries the signature.
daxo::async::Task<daxo::Status> upload_profile_image(zrcore::SessionCredentials session, ProfileUploadJob job);

}  // namespace daxo_app_shared::user_profile
