/*
 * Creates the hidden page containers in a fixed mount order and returns their ids for lookup by
 * page.
 */
#include "shell/pages/page_roots.hpp"

#include "quorrel_widgets/core/container.hpp"

namespace daxo_app_shared::shell {

PageRoots mount_page_roots(qc::Controller& c) {
  using P = ShellPage;
  static constexpr P kOrder[kShellPageCount] = {
      P::CalendarAgenda, P::CalendarDay,  P::CalendarMonth, P::CalendarWeek,    P::CalendarYear,
      P::PostsFeed,      P::Login,        P::CreateAccount, P::Verify,          P::Onboarding,
      P::Profile,        P::PeerProfile,  P::Contacts,      P::Settings,        P::LinkedDevices,
      P::Wellbeing,      P::WellbeingHabitDetail, P::Reminders, P::Notifications};
  PageRoots roots{};
  qc::LayoutParams params;
  params.clip = true;
  params.hit_mode = 0;
  for (P page : kOrder) {
    const qc::WidgetId id = qc::controller_insert_widget(
        c, std::nullopt, {{0, 0}, {2, 2}}, params,
        std::make_unique<daxo::quorrel_widgets::quorrel_container::QuorrelContainer>());
    qc::controller_set_visible(c, id, false);
    // The slot comes from the page's enum value, not from its place in kOrder, so reordering the
    // table changes the mount order but not the lookup. A page absent from the table would keep id
    // 0.
    roots[static_cast<std::size_t>(page)] = id;
  }
  return roots;
}

}  // namespace daxo_app_shared::shell
