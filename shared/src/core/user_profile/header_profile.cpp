/*
 * Loads the parts of the header profile concurrently and merges them into one result that
 * tolerates missing pieces. header_profile_load builds four request tasks, waits for them
 * together, then passes three replies through their accept functions and keeps the identity reply
 * unjudged. The order in which requests are queued fixes the index at which each reply is read
 * back. An error in one part is logged at debug level and leaves only that part empty.
 */
#include "core/user_profile/header_profile.hpp"

#include "quorrel_texts/translations.hpp"

#include <utility>
#include <vector>

#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "quorrel_async/join_all.hpp"
#include "quorrel_base/log.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared {

namespace {

constexpr std::string_view kLogTarget = "daxo_app_shared::user_profile";

// These names are sent as operations, and all but kPublicIdentity are also compared with the `req`
// of the reply, so a spelling change affects both directions.
constexpr std::string_view kGetConfig = "API_GetConfig";
constexpr std::string_view kProfileBasic = "API_ProfileBasic";
constexpr std::string_view kPublicIdentity = "API_PublicIdentity";
constexpr std::string_view kProfileSmallPic = "API_ProfileSmallPic";

// Returns a copy of the session's client, or a new one that is not stored back. The lock is held
// until the function returns, so it also covers building the fallback, but not the requests that
// follow.
ServiceClient session_service_client() {
  SessionStateLock session = lock_session_state();
  if (session->service_client) return *session->service_client;
  return make_app_service_client();
}

RObj empty_request() { return RObj{}; }

}  // namespace

daxo::async::Task<daxo::Result<RObj>> zrcore_profile_request_future(RObj request, ServiceClient client,
                                                                    zrcore::SessionCredentials snapshot) {
  // Copied out first because `request` itself is moved into the same call below. Whatever p1 and
  // p2 held is overwritten.
  std::string operation = request.req;
  request.p1 = std::move(snapshot.user_uuid);
  request.p2 = std::move(snapshot.session_token);
  co_return co_await zrcore::zrcore_request(std::move(client), std::move(operation), std::move(request));
}

daxo::Result<std::array<std::string, 2>> accept_configuration_reply(const daxo::Result<RObj>& reply) {
  DAXO_TRY_STATUS(reply);
  if (reply->req != kGetConfig || reply->p1 != "Success") {
    return daxo::make_error_owned("API_GetConfig failed: " +
                                  response_message_for_code(*reply, "Configuration could not be loaded."));
  }
  std::array<std::string, 2> texts;
  // The first text of p3 is skipped and short lists are tolerated: {"a","b"} gives {"b",""}, and
  // an empty list gives two empty texts, still as a success.
  if (reply->p3.size() >= 2) texts[0] = reply->p3[1];
  if (reply->p3.size() >= 3) texts[1] = reply->p3[2];
  return texts;
}

daxo::Result<RObj> accept_basic_profile_reply(const daxo::Result<RObj>& reply) {
  DAXO_TRY_STATUS(reply);
  if (reply->req != kProfileBasic || reply->p1 != "Success") {
    return daxo::make_error_owned("API_ProfileBasic failed: " +
                                  response_message_for_code(*reply, "Profile could not be loaded."));
  }
  return *reply;
}

daxo::Result<std::optional<RObj>> accept_small_picture_reply(const daxo::Result<RObj>& reply) {
  DAXO_TRY_STATUS(reply);
  if (reply->req != kProfileSmallPic) {
    return daxo::make_error_owned("API_ProfileSmallPic failed: unexpected response " + reply->req);
  }
  // Three outcomes must stay distinct: a reply to another operation is an error, a matching reply
  // without "Success" is a successful nullopt, and only "Success" yields the picture.
  if (reply->p1 != "Success") return std::optional<RObj>();
  return std::optional<RObj>(*reply);
}

daxo::async::Task<daxo::Result<HeaderProfileResult>> header_profile_load(
    zrcore::SessionCredentials snapshot) {
  const ServiceClient client = session_service_client();
  auto request_for = [](std::string_view operation) {
    RObj request = empty_request();
    request.req = std::string(operation);
    return request;
  };
  std::vector<daxo::async::Task<daxo::Result<RObj>>> requests;
  // Every request gets its own copy of the snapshot, which leaves the original intact for the
  // result. Keep this order in step with the reply_at indices below: configuration 0, basic
  // profile 1, identity 2, picture 3.
  requests.push_back(zrcore_profile_request_future(request_for(kGetConfig), client, snapshot));
  requests.push_back(zrcore_profile_request_future(request_for(kProfileBasic), client, snapshot));
  requests.push_back(
      zrcore::zrcore_request_with_session(snapshot, empty_request(), std::string(kPublicIdentity)));
  requests.push_back(zrcore_profile_request_future(request_for(kProfileSmallPic), client, snapshot));
  std::vector<std::optional<daxo::Result<RObj>>> replies =
      co_await daxo::async::join_all(std::move(requests));

  auto reply_at = [&](std::size_t i) -> daxo::Result<RObj> {
    // Moves the reply out, so each index may be read only once. An empty slot becomes an ordinary
    // error and takes the same logging path as a failed request.
    if (replies[i]) return std::move(*replies[i]);
    return daxo::make_error_static("request stopped before it finished");
  };
  // Failures stay inside the task: logged for diagnostics, never shown.
  auto drop = [](const daxo::Error& error) { DAXO_LOG(Debug, kLogTarget, error.to_string()); };

  HeaderProfileResult result;
  result.snapshot = std::move(snapshot);
  if (auto configuration = accept_configuration_reply(reply_at(0)); configuration.ok()) {
    result.configuration = std::move(configuration).value();
  } else {
    drop(configuration.error());
  }
  if (auto basic = accept_basic_profile_reply(reply_at(1)); basic.ok()) {
    result.basic_profile = std::move(basic).value();
  } else {
    drop(basic.error());
  }
  // No accept function here: a reply whose p1 is "Fail" is kept too, and only a request error
  // leaves the part empty.
  if (auto identity = reply_at(2); identity.ok()) {
    result.public_identity = std::move(identity).value();
  } else {
    drop(identity.error());
  }
  if (auto picture = accept_small_picture_reply(reply_at(3)); picture.ok()) {
    // May assign nullopt, when the service reported no picture; that case is not logged, unlike an
    // error.
    result.small_picture = std::move(picture).value();
  } else {
    drop(picture.error());
  }
  co_return result;
}

daxo::Status start_header_profile_load(const ClientTaskSlotHandle<HeaderProfileResult>& slot,
                                       zrcore::SessionCredentials snapshot) {
  return spawn_client_task(slot, std::string(ui_text(kHeaderProfileStatus)),
                           header_profile_load(std::move(snapshot)));
}

}  // namespace daxo_app_shared
