// The identity service's public identity operations on a services stand-in:
// EAAPI_GetPublicIdentity, EAAPI_UpdateDisplayName and
// EAAPI_CompletePublicIdentity, checked as the service checks them: the
// caller's identity credential (through the `caller` function given), the
// identity's owner, the field limits, the version the edit was based on
// ("conflict: ..." when it moved), reserved and taken handles ("handle is
// unavailable"). A request UUID already applied is answered again with the
// identity it produced, so a resent edit is not applied twice. One applied
// While replies are lost, every edit (applied or answered again) ends with a
// dropped connection after the change was made.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "standin/services/services_standin.hpp"

namespace daxo::standin {

class PublicIdentityStandIn {
 public:
  struct Identity {
    std::string user_uuid;
    std::string handle;
    std::string display_name;
    std::int64_t version = 1;
    bool complete = false;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  // The user a request speaks for (its `p1` and credential `p2` checked),
  // or none to refuse it.
  using Caller = std::function<std::optional<std::string>(const RObj& request)>;

  PublicIdentityStandIn(ServicesStandIn& services, Caller caller);

  // The identity of a user (a pending one with version 1 is made on first
  // use).
  void set_identity(Identity identity);
  Identity identity(const std::string& user_uuid);
  // Handles other accounts hold.
  void take_handle(std::string handle);
  // Told (outside the stand-in's lock) when a user completed the identity.
  void on_completed(std::function<void(const std::string& user_uuid)> completed);
  // Edits are applied, then their connection is dropped (a lost reply).
  void set_replies_lost(bool lost);
  // The identity as the reply's five texts.
  static std::vector<std::string> reply_texts(const Identity& identity);

 private:
  ServiceReply get(const ServiceCall& call);
  ServiceReply edit(const ServiceCall& call, bool complete);
  Identity& identity_locked(const std::string& user_uuid);

  Caller caller_;
  std::mutex lock_;
  std::map<std::string, Identity> identities_;
  std::set<std::string> taken_;
  // Applied request UUIDs and the identity each produced.
  std::map<std::string, std::pair<std::string, Identity>> applied_;
  std::function<void(const std::string&)> completed_;
  bool replies_lost_ = false;
};

}  // namespace daxo::standin
