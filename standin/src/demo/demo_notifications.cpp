#include "demo/demo_notifications.hpp"

#include <array>

#include "core/json/strict_json.hpp"

namespace daxo::standin {

namespace {

namespace js = daxo_app_shared::json;

struct Actor {
  const char* uuid;
  const char* name;
};
constexpr std::array<Actor, 3> kActors{{{"0190a1b2-0000-7000-8000-00000000a001", "Mira Lindqvist"},
                                        {"0190a1b2-0000-7000-8000-00000000a002", "Jonas Weber"},
                                        {"0190a1b2-0000-7000-8000-00000000a003", "Aiko Tanaka"}}};
constexpr std::array<const char*, 4> kCodes{"VAPI_CreateEvent", "VAPI_PatchEvent", "VAPI_DeleteEvent",
                                            "VAPI_PatchCalendar"};
constexpr std::array<const char*, 5> kTitles{"Team sync", "Dentist", "Book club", "Quarterly review", "Yoga"};
constexpr std::array<const char*, 5> kSystem{"password_changed", "new_sign_in", "storage_almost_full",
                                             "terms_updated", "weekly_summary"};

// Pads the number to the 12 digits of a UUID's last group, so 100 becomes 000000000100. An int is
// never longer than 11 characters, so the padding length cannot go below zero.
std::string id_of(int n) {
  std::string digits = std::to_string(n);
  return "0190a1b2-0000-7000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

}  // namespace

void seed_demo_notifications(VessaStandIn& vessa, const std::string& key, const std::vector<std::string>& calendar_ids,
                             std::int64_t now_ms) {
  vessa.add_key(key);
  constexpr std::int64_t kHour = 3'600'000;
  for (int i = 0; i < 20; ++i) {
    // Actors, codes and titles cycle in steps of 3, 4 and 5, which repeat together only after 60,
    // so no two of the 20 changes share all three.
    const Actor& actor = kActors[i % kActors.size()];
    VessaNotification n;
    n.id = id_of(100 + i);
    n.api_code = kCodes[i % kCodes.size()];
    // Newest first, from 5 to 100 hours ago.
    n.occurred_at = now_ms - (i + 1) * 5 * kHour;
    n.actor_user_id = actor.uuid;
    std::string p = "{\"actor\":[";
    js::write_json_string(p, actor.uuid);
    p += ',';
    js::write_json_string(p, actor.name);
    p += ']';
    // The check also protects the modulo below from a zero size. The member brings its own leading
    // comma, so the JSON stays valid without it.
    if (!calendar_ids.empty()) {
      p += ",\"calendarUuid\":";
      js::write_json_string(p, calendar_ids[i % calendar_ids.size()]);
    }
    p += ",\"title\":";
    js::write_json_string(p, kTitles[i % kTitles.size()]);
    p += ",\"startAtMs\":";
    js::write_json_i64(p, now_ms + (i + 1) * 24 * kHour);
    p += '}';
    n.payload_json = std::move(p);
    n.subject_id = id_of(500 + i);
    // The six newest are unread.
    n.read = i >= 6;
    vessa.add(key, std::move(n));
  }
  for (int i = 0; i < static_cast<int>(kSystem.size()); ++i) {
    VessaNotification n;
    n.id = id_of(200 + i);
    n.api_code = "SAPI_AccountNotice";
    n.occurred_at = now_ms - (i + 1) * 26 * kHour;
    std::string p = "{\"reason\":";
    js::write_json_string(p, kSystem[i]);
    p += '}';
    n.payload_json = std::move(p);
    // Only the first notice, 26 hours old, is unread.
    n.read = i != 0;
    vessa.add(key, std::move(n));
  }
}

}  // namespace daxo::standin
