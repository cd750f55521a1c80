#include "demo/demo_contacts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quorrel_image_processing/processing.hpp"

namespace daxo::standin {

namespace {

constexpr std::array<const char*, 20> kFirst = {"Anna",  "Ben",  "Chloé", "Dmitri", "Elif",  "Farah", "Gustav",
                                                "Hana",  "Ivo",  "Jonas", "Kira",   "Luca",  "Mei",   "Nora",
                                                "Omar",  "Priya", "Quinn", "Rosa",  "Sven",  "Tariq"};
constexpr std::array<const char*, 12> kLast = {"Berg",  "Costa", "Dahl", "Eriksen", "Fischer", "García",
                                               "Holm",  "Ito",   "Jung", "Kovač",   "Lind",    "Moreau"};

// A 96-pixel picture: a soft two-colour gradient with a light disc, its hues
// taken from `n`.
std::string picture_png(std::size_t n) {
  // The factor 47 shares no divisor with 360, so hues repeat only after 360 indexes and neighbours
  // lie well apart: 0 gives 0, 1 gives 47, 8 gives 16.
  constexpr std::uint32_t kSize = 96;
  const float hue = static_cast<float>((n * 47) % 360);
  const auto channel = [&](float shift, float light) {
    const float v = 0.5f + 0.5f * std::cos((hue + shift) * 3.14159265f / 180.0f);
    // The clamp is needed: at light 1.6 the sum can reach 60 + 150 * 1.6 = 300, and converting a
    // float beyond the byte's range is undefined.
    return static_cast<std::uint8_t>(std::clamp(60.0f + 150.0f * v * light, 0.0f, 255.0f));
  };
  std::vector<std::uint8_t> rgba(kSize * kSize * 4);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const float t = static_cast<float>(x + y) / (2.0f * kSize);
      const float dx = static_cast<float>(x) - kSize * 0.5f, dy = static_cast<float>(y) - kSize * 0.42f;
      const bool disc = dx * dx + dy * dy < (kSize * 0.2f) * (kSize * 0.2f);
      // Starts below the disc, at row 66, and widens by one pixel to either side with each row,
      // from a half width of about 12.
      const bool shoulders = y > kSize * 0.68f && std::fabs(dx) < kSize * (0.12f + (y - kSize * 0.68f) / kSize);
      std::uint8_t* p = &rgba[(y * kSize + x) * 4];
      const float light = disc || shoulders ? 1.6f : 0.7f + 0.6f * t;
      p[0] = channel(0, light);
      p[1] = channel(120, light);
      p[2] = channel(240, light);
      p[3] = 255;
    }
  }
  auto png = daxo::quorrel_image_processing::encode_png_rgba(rgba, kSize, kSize);
  // A failed encode gives an empty string, not an error; the banner does the same.
  return png.ok() ? std::string(png->begin(), png->end()) : std::string();
}

// Adding n / 20 shifts the surnames on each round of first names: 0 is Anna Berg, 20 is Anna
// Kovač. The pairs repeat after 80, so 80 is Anna Berg again; tell contacts apart by uuid, not by
// name or handle.
std::string name_of(std::size_t n) {
  return std::string(kFirst[n % kFirst.size()]) + " " + kLast[(n / kFirst.size() + n) % kLast.size()];
}

// `kind` keeps ids of different lists apart when they share an index. For 300 and 'b' the text
// ends in -812c-b0000000012c; the modulo holds the fourth group at four characters, and the 36
// characters with their terminator fit the buffer.
std::string uuid_of(std::size_t n, char kind) {
  char text[40];
  std::snprintf(text, sizeof text, "0190d3a0-7c1e-7000-8%03zx-%c%011zx", n % 0x1000, kind, n);
  return text;
}

std::string contact_picture_path(std::size_t n) { return "/media/contacts/" + uuid_of(n, 'c') + ".png"; }

}  // namespace

std::optional<DemoPeerProfile> demo_peer_profile(std::string_view user_key) {
  constexpr std::array<const char*, 6> kHeadlines = {"Product designer", "Backend engineer", "Illustrator",
                                                     "Project lead", "Photographer", "Teacher"};
  for (std::size_t n = 0; n < 120; ++n) {
    // Only kind 'c' ids can match, so the senders of incoming requests, which have kind 'a', get
    // no profile.
    if (uuid_of(n, 'c') != user_key) continue;
    DemoPeerProfile p;
    p.n = n;
    p.name = name_of(n);
    p.headline = kHeadlines[n % kHeadlines.size()];
    std::string handle;
    // Same rule as in demo_contact_card, so both must change together: "Anna Berg" becomes
    // "anna.berg". The cast matters because tolower is undefined for negative values, which the
    // bytes of "é" can be where char is signed.
    for (char ch : p.name) handle.push_back(ch == ' ' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    p.public_email = handle + "@mail.example";
    p.website = "https://" + handle + ".example";
    p.description = "Plans the week in tovra.cal and shares the team calendar.";
    p.picture_path = contact_picture_path(n);
    p.banner_path = "/media/contacts-banner/" + uuid_of(n, 'c') + ".png";
    return p;
  }
  return std::nullopt;
}

std::string demo_banner_png(std::size_t n) {
  constexpr std::uint32_t kWidth = 1200, kHeight = 400;
  // Half a turn from the hue of the same contact's picture.
  const float hue = static_cast<float>((n * 47 + 180) % 360);
  std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 4);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      // Two soft hills over a sky gradient.
      const float fx = static_cast<float>(x) / kWidth, fy = static_cast<float>(y) / kHeight;
      // The hill line stays between 0.44 and 0.80 of the height, measured from the top, so a
      // larger fy is ground. Adding the hue shifts the first wave, which varies the outline
      // between contacts as well as the colours.
      const float hill = 0.62f + 0.12f * std::sin(fx * 6.2f + hue) + 0.06f * std::sin(fx * 17.0f);
      const bool ground = fy > hill;
      const float light = ground ? 0.55f + 0.25f * (1.0f - fy) : 0.85f - 0.4f * fy;
      const auto channel = [&](float shift) {
        const float v = 0.5f + 0.5f * std::cos((hue + shift + (ground ? 60.0f : 0.0f)) * 3.14159265f / 180.0f);
        return static_cast<std::uint8_t>(std::clamp(40.0f + 190.0f * v * light, 0.0f, 255.0f));
      };
      std::uint8_t* px = &rgba[(std::size_t(y) * kWidth + x) * 4];
      px[0] = channel(0);
      px[1] = channel(120);
      px[2] = channel(240);
      px[3] = 255;
    }
  }
  auto png = daxo::quorrel_image_processing::encode_png_rgba(rgba, kWidth, kHeight);
  return png.ok() ? std::string(png->begin(), png->end()) : std::string();
}

RelationshipsStandIn::Row demo_contact_card(std::size_t n, const std::string& base_url) {
  const std::string name = name_of(n);
  std::string handle;
  for (char ch : name) handle.push_back(ch == ' ' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  // The path begins with a slash, so `base_url` must come without a trailing one.
  return RelationshipsStandIn::card(uuid_of(n, 'c'), name, "@" + handle, base_url + contact_picture_path(n),
                                    std::string(kDemoMediaToken));
}

void seed_demo_contacts(RelationshipsStandIn& r, const std::string& owner, const std::string& base_url) {
  using R = RelationshipsStandIn;
  // Has to come before the adds below.
  r.clear(owner);
  for (std::size_t i = 0; i < 120; ++i) {
    // The picture is registered under the same path and token that the card carries; if either
    // differed, the card would point at something not served.
    r.serve_picture(contact_picture_path(i), picture_png(i), std::string(kDemoMediaToken));
    r.add_accepted(owner, demo_contact_card(i, base_url));
  }
  for (std::size_t i = 0; i < 60; ++i) {
    // Every third entry is a phone number, beginning with i = 2 and "+49 30 55501002"; the others
    // are mail addresses.
    const bool phone = i % 3 == 2;
    const std::string value = phone ? "+49 30 5550" + std::to_string(1000 + i) : "friend" + std::to_string(i) + "@mail.example";
    R::Row row = R::entry(R::card("", "", ""), uuid_of(i, 's'), phone ? "external_phone" : "external_email", value, "contact");
    // These writes address slots of the row R::entry returns by number, so they depend on its
    // column order and must follow any change to it.
    row[14 + 7] = name_of(i + 7) + " (saved)";
    if (i % 4 == 0) row[14 + 14] = "Met at the spring workshop";
    r.add_saved(owner, std::move(row));
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string id = uuid_of(200 + i, 'a');
    r.add_incoming(owner, R::entry(R::card(id, name_of(200 + i), ""), uuid_of(i, 'i'), "user", id, "invited"));
  }
  r.add_outgoing(owner, R::entry(R::card("", "", ""), uuid_of(0, 'o'), "email", "sam.taylor@mail.example", "invited"));
  const std::string blocked = uuid_of(300, 'b');
  r.add_relationship(owner, R::entry(R::card(blocked, "Spam Sender", ""), uuid_of(0, 'r'), "user", blocked, "none", "blocked"));
  R::Row muted = R::entry(R::card("", "Loud Neighbour", ""), uuid_of(1, 'r'), "external_phone", "+49 30 5550999", "contact",
                          "none", "muted");
  r.add_relationship(owner, std::move(muted));
  for (std::size_t i = 0; i < 4; ++i) {
    // The same ids as accepted contacts 0 to 3, so these people appear in both lists. Their
    // relationship ids start at 10, clear of the 0 and 1 used above.
    const std::string id = uuid_of(i, 'c');
    r.add_relationship(owner, R::entry(R::card(id, name_of(i), ""), uuid_of(10 + i, 'r'), "user", id, "accepted"));
  }
}

std::string push_demo_contact_request(RelationshipsStandIn& r, RealtimeStandIn& realtime, const std::string& owner,
                                      std::size_t n) {
  using R = RelationshipsStandIn;
  // `n` alone decides the ids, so a repeated value yields the same request again. The offsets 400
  // and 100 keep them clear of the seeded requests.
  const std::string id = uuid_of(400 + n, 'a');
  const std::string name = name_of(400 + n);
  // Stored before the push goes out, so a client that reloads its requests on the event can
  // already find this one.
  r.add_incoming(owner, R::entry(R::card(id, name, ""), uuid_of(100 + n, 'i'), "user", id, "invited"));
  // The push names the event and a sync token but not the sender. Only generated ids and numbers
  // are inserted, so the text needs no JSON escaping.
  const std::string push = "{\"apiCode\":\"VAPI_Relationships_ProjectionChanged\",\"eventId\":\"" + uuid_of(n, 'e') +
                           "\",\"payload\":{\"eventType\":\"identity.relationship.contact_requested\","
                           "\"syncToken\":\"contacts-" + std::to_string(n) + "\"}}";
  const std::size_t sent = realtime.push_event_to_all(push);
  return "contact request from " + name + "; push sent to " + std::to_string(sent) + " connection" + (sent == 1 ? "" : "s");
}

}  // namespace daxo::standin
