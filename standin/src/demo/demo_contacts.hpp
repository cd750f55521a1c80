// The demo account's contacts: 120 accepted contacts, each with a picture on
// the demo's media path, 60 saved contacts, requests both ways, one blocked
// and one muted relationship; and the console's contact request, which adds
// an incoming request and pushes the relationship change.
#pragma once

#include <cstddef>
#include <string>

#include "standin/services/realtime_standin.hpp"
#include "standin/services/relationships_standin.hpp"

namespace daxo::standin {

inline constexpr std::string_view kDemoMediaToken = "demo-media-token";

// Seeds `owner`'s lists; pictures are served under `base_url`.
void seed_demo_contacts(RelationshipsStandIn& relationships, const std::string& owner, const std::string& base_url);

// The card of accepted contact `n` (0 to 119) as seeded, picture under
// `base_url`.
RelationshipsStandIn::Row demo_contact_card(std::size_t n, const std::string& base_url);

// One more incoming request for `owner`, pushed to every connection; what the
// console prints.
std::string push_demo_contact_request(RelationshipsStandIn& relationships, RealtimeStandIn& realtime,
                                      const std::string& owner, std::size_t n);

}  // namespace daxo::standin
