// The demo account's header profile: the service configuration, the basic
// profile, the public identity (handle and display name) and the small
// picture, whose reply names a picture on the demo server with a media
// token of its own. The picture is sent only with that token in the media
// service's header; the token is never logged.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/demo_services.hpp"

namespace daxo::standin::demo {

namespace {

constexpr const char* kProfileRefused = "200003";
constexpr std::string_view kPicturePath = "/media/profile-small/";

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string demo_avatar_bmp() {
  // 96 x 96, 24 bits, bottom-up rows: a warm disc with a lighter face shape
  // on a teal ground.
  constexpr int kSide = 96;
  constexpr std::uint32_t kRow = kSide * 3;  // a multiple of four
  std::string out = "BM";
  put_le(out, 54 + kRow * kSide, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, kSide, 4);
  put_le(out, kSide, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, kRow * kSide, 4);
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Rows go bottom-up: the head above, the shoulders at the bottom.
      const float dx = x - 47.5f, hy = y - 60.0f;
      const bool head = dx * dx + hy * hy < 20.0f * 20.0f;
      const bool shoulders = (dx / 38.0f) * (dx / 38.0f) + (y / 34.0f) * (y / 34.0f) < 1.0f;
      std::uint8_t r = 0x2C, g = 0x8C, b = 0x8A;
      if (head || shoulders) r = 0xF3, g = 0xC9, b = 0x9F;
      out.push_back(static_cast<char>(b));
      out.push_back(static_cast<char>(g));
      out.push_back(static_cast<char>(r));
    }
  }
  return out;
}

}  // namespace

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
  services_.on("API_ProfileBasic", [signed_in](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_ProfileBasic", kProfileRefused);
    return ServiceReply::success("API_ProfileBasic",
                                 {a->first_name, a->last_name, a->email, "", "", "", "", "", "", ""});
  });
  services_.on("API_PublicIdentity", [signed_in](const ServiceCall& call) {
    const std::optional<DemoAccount> a = signed_in(*call.request);
    if (!a) return ServiceReply::fail("API_PublicIdentity", kProfileRefused);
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
      if (request.header("x-tovra-token") != media_token) return ScriptedReply::text(403, "forbidden");
      ScriptedReply reply;
      reply.headers.push_back({"Content-Type", "image/bmp"});
      reply.body = demo_avatar_bmp();
      return reply;
    });
    RObj r;
    r.req = "API_ProfileSmallPic";
    r.p1 = "Success";
    r.p2 = services_.base_url() + path;
    r.p3 = {media_token, "x-tovra-token", "avatar.bmp"};
    return ServiceReply::envelope(r);
  });
}

}  // namespace daxo::standin::demo
