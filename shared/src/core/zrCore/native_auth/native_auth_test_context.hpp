// The sign-in context tests install: the stand-in's identity endpoint at
// `base_url`, a fixed device description ("install-1", "digest-1"), a clock
// stopped at `now_secs`, and `back_off` as the login retry gate.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/zrCore/device_identity/device_identity.hpp"
#include "core/zrCore/eauth/identity_request.hpp"
#include "core/zrCore/native_auth/native_auth.hpp"

namespace daxo_app_shared::zrcore::testing {

inline NativeAuthContext native_auth_test_context(std::string base_url, std::int64_t now_secs,
                                                  std::atomic<std::uint64_t>* back_off) {
  NativeAuthContext context;
  context.endpoint = [url = std::move(base_url)]() -> daxo::Result<IdentityEndpoint> {
    return IdentityEndpoint(url);
  };
  context.request = default_identity_request_context();
  context.request.device_description = [](std::string_view metadata) {
    return device_description_from(metadata, "install-1", "digest-1");
  };
  context.request.now_secs = [now_secs] { return now_secs; };
  context.request.login_retry_not_before = back_off;
  context.now_secs = [now_secs] { return now_secs; };
  return context;
}

}  // namespace daxo_app_shared::zrcore::testing
