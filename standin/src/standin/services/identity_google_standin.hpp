// The identity service's side of Google sign-in and of the session refresh,
// on a services stand-in: EAAPI_BeginGoogleDesktopLogin answers with an
// authorization address on the configured authorization host carrying the
// state, challenge and redirect it was sent; EAAPI_LoginWithGoogleDesktop
// accepts the code Google would have issued for the attempt ("code-for-"
// and the attempt's state) only with the verifier whose S256 challenge the
// begin carried; EAAPI_RefreshSession grants a credential per requested
// audience and reports the account state a test sets between calls;
// EAAPI_RequestPasswordReset "mails" the reset link to a callback.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/services/services_standin.hpp"

namespace daxo::standin {

class IdentityGoogleStandIn {
 public:
  struct Attempt {
    std::string redirect_uri;
    std::string challenge;
    std::string method;
    std::string state;
    std::string login_attempt;
  };
  // The account the sign-in and the refresh speak for.
  struct Account {
    std::string user_uuid = "0190d3a0-7c1e-7000-8000-00000000a001";
    std::string session_uuid = "0190d3a0-7c1e-7000-8000-00000000c001";
    std::string username = "ann";
    std::string email = "ann@example.com";
    std::string refresh_token = "rt-g1";
    std::string account_state = "active";
    std::string account_status = "active";
    std::string completion_stage;
  };

  // Installs the four operations on `services`, whose authorization host is
  // `auth_host` (the address's host; the scheme is https).
  IdentityGoogleStandIn(ServicesStandIn& services, std::string auth_host);

  // The code the authorization page hands out for an attempt's state.
  static std::string code_for(const std::string& state);
  // The account; a change applies from the next call on.
  void set_account(Account account);
  Account account() const;
  // Replaces the login reply's `p3` (by default the nine items of the
  // account); the attempt is handed in.
  void set_login_reply(std::function<std::vector<std::string>(const Attempt&)> reply);
  // Receives every reset mail ("password reset link for <address>").
  void set_mail(std::function<void(const std::string&)> mail);
  std::vector<Attempt> attempts() const;
  // A JWT whose payload is `payload` (not signed).
  static std::string jwt(const std::string& payload);

 private:
  ServiceReply begin(const ServiceCall& call);
  ServiceReply login(const ServiceCall& call);
  ServiceReply refresh(const ServiceCall& call);
  ServiceReply reset(const ServiceCall& call);

  std::string auth_host_;
  mutable std::mutex lock_;
  Account account_;
  std::vector<Attempt> attempts_;
  std::function<std::vector<std::string>(const Attempt&)> login_reply_;
  std::function<void(const std::string&)> mail_;
  int rotations_ = 0;
};

}  // namespace daxo::standin
