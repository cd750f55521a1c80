#include "host/app/header_profile_refresh.hpp"

#include <mutex>
#include <utility>

#include "core/json/strict_json.hpp"
#include "host/app/account_data.hpp"
#include "host/app/app_host.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::host {

std::optional<std::array<std::string, 10>> basic_profile_fields(const RObj& reply) {
  if (reply.req != "API_ProfileBasic" || reply.p1 != "Success") return std::nullopt;
  std::array<std::string, 10> fields;
  for (std::size_t i = 0; i < fields.size() && i < reply.p3.size(); ++i) fields[i] = reply.p3[i];
  return fields;
}

bool small_picture_usable(const RObj& reply) {
  return reply.req == "API_ProfileSmallPic" && reply.p1 == "Success" && reply.p3.size() >= 3 &&
         !daxo::trim_unicode_whitespace(reply.p3[2]).empty();
}

std::vector<std::string> user_metadata_strings(std::string_view meta_json, std::string_view name) {
  std::vector<std::string> out;
  if (daxo::trim_unicode_whitespace(meta_json).empty()) return out;
  auto parsed = json::parse_json_value(meta_json);
  if (!parsed.ok() || !parsed->is_object()) return out;
  auto member = parsed->find(std::string(name));
  if (member == parsed->end() || !member->is_array()) return out;
  for (const auto& element : *member)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

std::optional<HeaderProfile> build_header_profile(const HeaderProfileSources& sources) {
  if (sources.user_key.empty()) return std::nullopt;
  HeaderProfile profile;
  profile.user_key = sources.user_key;
  if (sources.basic_profile) profile.fields = basic_profile_fields(*sources.basic_profile);
  profile.user_state = user_metadata_strings(sources.user_meta_json, "user_state");
  profile.system_role = user_metadata_strings(sources.user_meta_json, "system_role");
  profile.user_type = user_metadata_strings(sources.user_meta_json, "user_type");
  profile.user_level = user_metadata_strings(sources.user_meta_json, "user_level");
  if (sources.small_picture && small_picture_usable(*sources.small_picture)) {
    profile.small_picture = sources.small_picture;
    profile.small_picture_key = std::string(kProfileImageKeyPrefix) + sources.user_key;
  }
  return profile;
}

HeaderProfileSources read_header_profile_sources() {
  ClientStateLock client = lock_client_state();
  HeaderProfileSources sources;
  sources.user_key = current_session_user_key_of(*client);
  if (sources.user_key.empty()) return sources;
  sources.user_meta_json = client->user_meta_json;
  sources.basic_profile = client->profile_basic;
  sources.small_picture = client->profile_small_picture;
  return sources;
}

bool refresh_account_header_profile(const SessionGroup& group, const std::function<void()>& trim_media_cache) {
  std::optional<HeaderProfile> built = build_header_profile(read_header_profile_sources());
  std::optional<HeaderProfile> old;
  {
    std::lock_guard guard(group.cache->lock);
    SessionCache& c = group.cache->value;
    if (c.account_header == built) return false;
    old = std::exchange(c.account_header, std::move(built));
    ++c.account_header_revision;
  }
  calendar_list_publish(group.cache);
  if (trim_media_cache) trim_media_cache();
  return true;
}

}  // namespace daxo_app_shared::host
