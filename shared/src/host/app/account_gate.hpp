// The account part of the host update: the routing inputs read from the
// client state, the page the account state demands, and the account-change
// key whose change drops everything of the previous account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/zrCore/session_records/client_session_fields.hpp"
#include "host/shell/shell_state.hpp"

namespace daxo_app_shared::host {

struct AccountInputs {
  bool landing_request = false;
  std::optional<shell::ShellPage> route_page;
  bool signed_in = false;
  // 0 complete, 1 pending public or account identity, 2 pending verification.
  std::uint8_t account_state_kind = 0;
  bool pending_account = false;
  // The account-change key: nothing without a checkpoint (no account), else
  // the checkpoint's user UUID.
  std::optional<std::string> reset_key;
  // The user UUID of a complete session (empty otherwise).
  std::string session_user;
};

// Reads the inputs from the client state (the caller holds its lock).
AccountInputs account_inputs_of(const zrcore::ClientSessionFields& client);
// The page the shell must show for these inputs, given the current page and
// the stored last viewed page.
shell::ShellPage route_page_for_account(const AccountInputs& in, shell::ShellPage current, std::uint8_t startup_page);

}  // namespace daxo_app_shared::host
