// The directory service: which workspace the signed-in account works in.
// Calendars are created (and imported) inside that workspace; an account
// without a selected one gets the first workspace it may use, selected for
// it. Runs inside client tasks on the task runtime; shares no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::pendrix {

inline constexpr std::string_view kGetWorkspaceContext = "VHAPI_Directory_GetWorkspaceContext";
inline constexpr std::string_view kListMyWorkspaces = "VHAPI_Directory_ListMyWorkspaces";
inline constexpr std::string_view kSetWorkspaceContext = "VHAPI_Directory_SetWorkspaceContext";
inline constexpr std::string_view kNoWorkspace = "no Pendrix workspace is available for this account";
// Only this many workspaces are looked at when one has to be chosen.
inline constexpr std::string_view kWorkspaceListLimit = "50";

// The account's current workspace as the directory reports it: texts 0 to 2
// of a reply's p3, as received (a missing one is empty).
struct WorkspaceContext {
  std::string workspace_uuid;
  std::vector<std::string> extra;  // always two texts
  friend bool operator==(const WorkspaceContext&, const WorkspaceContext&) = default;
};
WorkspaceContext workspace_context_from_texts(const std::vector<std::string>& texts);

// One directory request for the session: the reply when it answers
// `operation` byte for byte with "Success", else the reply's message
// (fallback "<operation> failed"), or the transport's or session's error.
daxo::async::Task<daxo::Result<RObj>> directory_call(zrcore::SessionCredentials session, std::string operation,
                                                     RObj request);

// The current context when it names a workspace (white space alone names
// none); otherwise the first listed workspace with a non-blank id is
// selected (sent trimmed, with a new v7 request id) and the selection's
// reply is the result. A failed current-context read only leads to the
// list; a failed list or selection is the error.
daxo::async::Task<daxo::Result<WorkspaceContext>> pendrix_resolve_workspace(zrcore::SessionCredentials session);

}  // namespace daxo_app_shared::pendrix
