// The demo account's contacts: 120 accepted contacts, each with a picture on
// the demo's media path, 60 saved contacts, requests both ways, one blocked
// and one muted relationship; and the console's contact request, which adds
// an incoming request and pushes the relationship change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "standin/services/realtime_standin.hpp"
#include "standin/services/relationships_standin.hpp"

namespace daxo::standin {

inline constexpr std::string_view kDemoMediaToken = "demo-media-token";

// Seeds `owner`'s lists; pictures are served under `base_url`.
void seed_demo_contacts(RelationshipsStandIn& relationships, const std::string& owner, const std::string& base_url);

// The card of accepted contact `n` (0 to 119) as seeded, picture under
// `base_url`.
RelationshipsStandIn::Row demo_contact_card(std::size_t n, const std::string& base_url);

// What the profile service tells about accepted contact `n`: the card's
// name and handle, public details, and the picture and banner paths under
// the demo's media host (both need `kDemoMediaToken`).
struct DemoPeerProfile {
  std::size_t n = 0;
  std::string name;
  std::string headline;
  std::string public_email;
  std::string website;
  std::string description;
  std::string picture_path;
  std::string banner_path;
};
// The contact whose user key is `user_key`; none for anyone else.
std::optional<DemoPeerProfile> demo_peer_profile(std::string_view user_key);
// A wide banner (1200 x 400 PNG) whose hues follow `n`.
std::string demo_banner_png(std::size_t n);

// One more incoming request for `owner`, pushed to every connection; what the
// console prints.
std::string push_demo_contact_request(RelationshipsStandIn& relationships, RealtimeStandIn& realtime,
                                      const std::string& owner, std::size_t n);

}  // namespace daxo::standin
