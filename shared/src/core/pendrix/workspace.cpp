#include "core/pendrix/workspace.hpp"

#include "core/ids/uuid.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::pendrix {

namespace {

std::string text_at(const std::vector<std::string>& texts, std::size_t i) {
  return i < texts.size() ? texts[i] : std::string();
}

RObj list_workspaces_request() {
  RObj request;
  request.p3.push_back("0");
  request.p3.push_back(std::string(kWorkspaceListLimit));
  return request;
}
RObj select_workspace_request(std::string workspace, std::string request_id) {
  RObj request;
  request.p3.push_back(std::move(workspace));
  request.p3.push_back(std::move(request_id));
  return request;
}

}  // namespace

WorkspaceContext workspace_context_from_texts(const std::vector<std::string>& texts) {
  return WorkspaceContext{text_at(texts, 0), {text_at(texts, 1), text_at(texts, 2)}};
}

daxo::async::Task<daxo::Result<RObj>> directory_call(zrcore::SessionCredentials session, std::string operation,
                                                     RObj request) {
  request.req = operation;
  std::string sent = operation;
  daxo::Result<RObj> reply = co_await zrcore::zrcore_request_with_session(std::move(session), std::move(request), std::move(sent));
  DAXO_CO_TRY_STATUS(reply);
  if (reply->req == operation && reply->p1 == "Success") co_return std::move(reply).value();
  co_return daxo::make_error_owned(response_message_for_code(*reply, operation + " failed"));
}

daxo::async::Task<daxo::Result<WorkspaceContext>> pendrix_resolve_workspace(zrcore::SessionCredentials session) {
  // A failed or empty current context is not an error: one is chosen below.
  // Every argument of an awaited call is a named value: a temporary class
  // argument of a coroutine call is miscompiled here.
  std::string operation(kGetWorkspaceContext);
  RObj context_request;
  daxo::Result<RObj> current = co_await directory_call(session, std::move(operation), std::move(context_request));
  if (current.ok() && !current->p3.empty() && !daxo::trim_unicode_whitespace(current->p3.front()).empty())
    co_return workspace_context_from_texts(current->p3);

  operation = std::string(kListMyWorkspaces);
  RObj list_request = list_workspaces_request();
  daxo::Result<RObj> listed = co_await directory_call(session, std::move(operation), std::move(list_request));
  DAXO_CO_TRY_STATUS(listed);
  std::string chosen;
  for (const std::vector<std::string>& row : listed->p4) {
    if (row.empty()) continue;
    const std::string_view id = daxo::trim_unicode_whitespace(row.front());
    if (!id.empty()) {
      chosen = std::string(id);
      break;
    }
  }
  if (chosen.empty()) co_return daxo::make_error_owned(std::string(kNoWorkspace));

  daxo::Result<std::string> request_id = ids::new_uuid_v7_text(0);
  DAXO_CO_TRY_STATUS(request_id);
  RObj select_request = select_workspace_request(std::move(chosen), std::move(request_id).value());
  operation = std::string(kSetWorkspaceContext);
  daxo::Result<RObj> selected = co_await directory_call(std::move(session), std::move(operation), std::move(select_request));
  DAXO_CO_TRY_STATUS(selected);
  co_return workspace_context_from_texts(selected->p3);
}

}  // namespace daxo_app_shared::pendrix
