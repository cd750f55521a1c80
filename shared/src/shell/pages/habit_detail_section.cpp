/*
 * Connects the habit detail list to the slot that holds the habit's page and to the actions that
 * open it. A pull on the list calls the service's reload, which keeps the pull's done flag; a
 * later frame's build sets that flag once the load's outcome is taken or the page is gone. The
 * frame step runs the wellbeing controller and its dialogs before that build.
 */
#include "shell/pages/habit_detail_section.hpp"

#include "async_runtime/ui_wake.hpp"
#include "pages/habit_detail/habit_checkin_dialog.hpp"
#include "shell/pages/owned_page_parts.hpp"

namespace daxo_app_shared::shell {

namespace hd = habit_detail;

namespace {

class PageHabitDetailService final : public HabitDetailService {
 public:
  PageHabitDetailService(wellbeing::WellbeingPageHandles handles, hd::HabitDetailPageSlotHandle slot)
      : handles_(std::move(handles)), slot_(std::move(slot)) {}

  std::optional<std::string> habit_title() override {
    if (!slot_->page || slot_->page->habit_title.empty()) return std::nullopt;
    return slot_->page->habit_title;
  }
  void reload(lv::RefreshDoneFlag done) override {
    // Releases an earlier pull first; its flag would otherwise be replaced below without ever
    // being set.
    finish_refresh();
    // With no load started, no later build would end this pull, so its flag is set right away.
    if (!hd::habit_detail_refresh_if_due(*slot_, handles_)) {
      if (done) done->store(true);
      return;
    }
    refresh_done_ = std::move(done);
  }
  void cancel_load() override {
    hd::habit_detail_cancel_load(*slot_);
    finish_refresh();
  }
  void build_page(qc::Controller& c, qc::WidgetId list, const PixelRect& content,
                  const rt::WindowRuntimeHandles& ui) override {
    // The build must run before the check, since its result tells whether a load's outcome was
    // taken in this frame.
    const bool took = hd::habit_detail_page_build(*slot_, c, list, content.w, ui.overlay_handles, handles_);
    // A pull that outlived its page, or whose load ended, lets go.
    if (took || !slot_->page) finish_refresh();
  }

 private:
  // Clearing the pointer makes a second call do nothing, so each path that may end a pull can call
  // this freely.
  void finish_refresh() {
    if (refresh_done_) refresh_done_->store(true);
    refresh_done_.reset();
  }
  wellbeing::WellbeingPageHandles handles_;
  hd::HabitDetailPageSlotHandle slot_;
  lv::RefreshDoneFlag refresh_done_;
};

}  // namespace

std::shared_ptr<HabitDetailService> make_habit_detail_service(wellbeing::WellbeingPageHandles handles,
                                                              hd::HabitDetailPageSlotHandle slot) {
  return std::make_shared<PageHabitDetailService>(std::move(handles), std::move(slot));
}

HabitRowActions habit_row_actions(const wellbeing::WellbeingPageHandles& handles, hd::HabitDetailPageSlotHandle slot,
                                  ShellHandle shell) {
  HabitRowActions a;
  // The handles are captured by value, so the action stays usable after this function returns. The
  // page is opened in the slot before the navigation is posted; if opening fails, the shell stays
  // where it is.
  a.view_habit = [handles, slot, shell](const std::string& habit) {
    if (!hd::open_habit_detail_page(*slot, handles, habit)) return;
    post_shell_command(shell, ShellCommand::navigate_to(ShellPage::WellbeingHabitDetail));
    wake_ui_thread();
  };
  a.answer_today = [handles](const daxo::quorrel_overlay::runtime::OverlayHandles& overlays, const std::string& habit) {
    std::optional<std::string> today;
    {
      // The lock covers only the cache lookup. The day is copied out, so the dialog opens without
      // holding the controller's lock; when there is no day, nothing opens.
      std::lock_guard guard(handles.controller->lock);
      today = hd::habit_detail_today(handles.controller->state.cache, habit);
    }
    if (today) hd::open_checkin_dialog(overlays, handles, habit, *today);
  };
  return a;
}

HabitDetailSectionWidgets mount_habit_detail_section(qc::Controller& c, qc::WidgetId root,
                                                     const std::shared_ptr<HabitDetailService>& service,
                                                     AppLanguage language) {
  auto list = std::make_unique<lv::QuorrelListView>();
  list->insets = {12, 12, 12, 12};
  list->item_gap = 12;
  // The list's callback holds the service weakly, so a mounted list does not keep it alive.
  const std::weak_ptr<HabitDetailService> weak = service;
  list->refresh =
      service_pull_to_refresh<HabitDetailService>(weak, [](HabitDetailService& s, lv::RefreshDoneFlag done) {
        s.reload(std::move(done));
        wake_ui_thread();
      });
  qc::LayoutParams params;
  params.clip = true;
  HabitDetailSectionWidgets w;
  w.list = qc::controller_add_child_widget(c, root, {}, params, std::move(list));
  if (!service) show_waiting_state(c, w.list, language);
  return w;
}

void habit_detail_section_frame(qc::Controller& c, const HabitDetailSectionWidgets& w, HabitDetailService* service,
                                WellbeingService* wellbeing, const std::optional<rt::WindowRuntimeHandles>& ui,
                                const PixelRect& content, LogicalWindow win) {
  // Only the size of `content` is used; the list sits at the origin of its parent.
  place_widget_px(c, w.list, {0, 0, content.w, content.h}, win);
  if (wellbeing) {
    wellbeing->controller_frame();
    // The controller runs even without window handles; the dialogs need them and wait.
    if (ui) wellbeing->dialog_frames(*ui);
  }
  // Missing window handles become default ones, so the rows are still built.
  if (service) service->build_page(c, w.list, content, ui.value_or(rt::WindowRuntimeHandles{}));
}

}  // namespace daxo_app_shared::shell
