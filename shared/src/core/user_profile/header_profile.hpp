// The signed-in user's header profile and the service configuration: four
// requests sent at once in one client task ("API_GetConfig",
// "API_ProfileBasic", "API_PublicIdentity", "API_ProfileSmallPic") and
// delivered together. A part that fails is simply absent; the task itself
// never fails and the user sees no message about it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared {

inline constexpr TextId kHeaderProfileStatus{13, 67};  // "Loading profile header..."

struct HeaderProfileResult {
  // The session the load was started with, unchanged.
  zrcore::SessionCredentials snapshot;
  // The second and third texts of the configuration reply's p3 (empty when
  // missing).
  std::optional<std::array<std::string, 2>> configuration;
  std::optional<RObj> basic_profile;
  // The executor's reply as it came (the host checks it).
  std::optional<RObj> public_identity;
  // Absent also when the service answered that there is no small picture.
  std::optional<RObj> small_picture;
};

// The signed-in user's header profile as the app menu shows it, built from
// what the client state keeps: the ten basic-profile texts (empty texts when
// no accepted basic-profile reply is kept), the four text lists of the user
// metadata and the accepted small-picture reply with its media key.
struct HeaderProfile {
  std::string user_key;
  std::optional<std::array<std::string, 10>> fields;
  std::vector<std::string> user_state;
  std::vector<std::string> system_role;
  std::vector<std::string> user_type;
  std::vector<std::string> user_level;
  // "profile-small-pic:" followed by the user's identifier; empty without a
  // picture.
  std::string small_picture_key;
  std::optional<RObj> small_picture;

  friend bool operator==(const HeaderProfile&, const HeaderProfile&) = default;
};

// One profile or configuration request: `request` with `req` set to its
// operation and the snapshot's user UUID and session token in p1/p2, sent by
// the authenticated request executor on `client`.
daxo::async::Task<daxo::Result<RObj>> zrcore_profile_request_future(RObj request, ServiceClient client,
                                                                    zrcore::SessionCredentials snapshot);

// The judgement of each reply (exact comparisons). Each gives the kept part
// or the failure text that the load then drops.
daxo::Result<std::array<std::string, 2>> accept_configuration_reply(const daxo::Result<RObj>& reply);
daxo::Result<RObj> accept_basic_profile_reply(const daxo::Result<RObj>& reply);
// nullopt: the service answered that there is no small picture.
daxo::Result<std::optional<RObj>> accept_small_picture_reply(const daxo::Result<RObj>& reply);

// The load: takes the session state's service client once, runs the four
// requests at once, waits for all four and keeps what was accepted.
daxo::async::Task<daxo::Result<HeaderProfileResult>> header_profile_load(zrcore::SessionCredentials snapshot);

// Starts the load in `slot` ("Loading profile header..."); the result reaches
// the slot only while the slot's generation is still this load's, and the UI
// is woken either way. "task already in progress" while a load runs.
daxo::Status start_header_profile_load(const ClientTaskSlotHandle<HeaderProfileResult>& slot,
                                       zrcore::SessionCredentials snapshot);

}  // namespace daxo_app_shared
