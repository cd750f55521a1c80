/*
 * Opens message dialogs tied to a snapshot of the wellbeing controller. open_habit_view_dialog
 * takes the snapshot and installs a refresher that compares it on each run, closing the dialog on
 * a difference and otherwise fitting its height to the text. The review notice and the history
 * range dialog only assemble a title, text and buttons and then go through it.
 */
#include "pages/wellbeing/wellbeing_view_dialog.hpp"

#include <algorithm>
#include <utility>

#include "host/app/host_dialogs.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;

constexpr TextId kHistoryRange{19, 68}, kToday{19, 1}, kWeek{19, 2}, kMonth{19, 3}, kSearch{1, 9}, kClose{1, 1};

}  // namespace

std::optional<ov::OverlayId> open_habit_view_dialog(const ov::OverlayHandles& overlays,
                                                    const WellbeingPageHandles& handles, std::string title,
                                                    std::string text, std::vector<ov::DialogButtonSpec> buttons) {
  // Taken before anything is built: without a snapshot there is nothing to compare later, so no
  // dialog opens.
  std::optional<WellbeingMutationsSnapshot> opened = wellbeing_mutations_snapshot(*handles.controller);
  if (!opened) return std::nullopt;
  ov::DialogOptions o = host::standard_dialog_frame(std::move(title), std::move(buttons));
  o.margins = ov::Edges{12, 12, 12, 12};
  // The standard frame's size limits are dropped, as the height comes from the measured text.
  o.min_size.reset();
  o.max_size.reset();
  // The builder can run after this function has returned, so it captures its own text, snapshot
  // and controller handle and no reference to a parameter.
  o.content = ov::DialogBodyBuilder([opened = *opened, text = std::move(text),
                                     controller = handles.controller](ov::DialogContext& ctx) -> ov::DialogRefresher {
    qc::Controller& c = ctx.controller;
    auto line = std::make_unique<qw::quorrel_text::QuorrelText>(text);
    line->font_size = 14;
    line->line_height = 20;
    line->colour = appthemes::current_theme().text.word;
    const qc::WidgetId content = ov::dialog_add_child(ctx, c, ctx.body, std::move(line));
    ov::DialogRefresher fill = ov::dialog_fill_body_refresher(content);
    // The comparison is with an optional: an empty snapshot is never equal to the opened one, so
    // losing the owner closes the dialog just as a change of owner does.
    return [opened, controller, content, fill](qc::Controller& c, const ov::DialogFrameContext& f) {
      // Another account, sign-in or cache: the dialog is no longer this one's.
      if (wellbeing_mutations_snapshot(*controller) != opened) {
        // This refresher still runs for the dialog to be closed, so the close is posted by id and
        // carried out later. The return below skips filling and measuring a body that is about to
        // go.
        ov::overlay_post_completion(*f.handles, [id = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, id); });
        daxo::quorrel_app::runtime::request_ui_wake();
        return;
      }
      // The body is filled first and measured afterwards.
      fill(c, f);
      qc::VisitingSet visiting;
      // The text's height depends on the width it gets, so it is measured again on each run; a
      // negative width counts as 0.
      const std::optional<float> height =
          qc::measure_widget_content_height(c, content, visiting, std::max(0.0f, f.body_size.w));
      // A failed or zero measurement leaves the earlier preferred height in place.
      if (height && *height > 0) {
        auto cells = f.cells.borrow_mut();
        // Written only when it differs, with a floor of 1: a measured 0.5 is stored as 1, while 60
        // stays 60.
        if (cells->preferred_height != std::max(*height, 1.0f)) cells->preferred_height = std::max(*height, 1.0f);
      }
    };
  });
  return ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
}

std::optional<ov::OverlayId> open_changes_await_review_dialog(const ov::OverlayHandles& overlays,
                                                              const WellbeingPageHandles& handles, std::string title) {
  // None can also come from open_habit_view_dialog below, when there is no snapshot.
  if (!wellbeing_mutations_wait_for_review(*handles.controller)) return std::nullopt;
  ov::DialogButtonSpec close;
  close.label = std::string(ui_text(kClose));
  close.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
  close.closes_dialog = true;
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(std::move(close));
  return open_habit_view_dialog(overlays, handles, std::move(title), std::string(ui_text(kChangesAwaitReview)),
                                std::move(buttons));
}

std::vector<ov::DialogButtonSpec> wellbeing_range_scope_actions(const WellbeingPageHandles& handles) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  std::vector<ov::DialogButtonSpec> out;
  // The array order is the order of the buttons.
  const std::pair<TextId, WellbeingView> scopes[] = {
      {kToday, WellbeingView::Today}, {kWeek, WellbeingView::Week}, {kMonth, WellbeingView::Month}};
  for (const auto& [label, view] : scopes) {
    ov::DialogButtonSpec b;
    b.label = std::string(ui_text(label));
    b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    b.closes_dialog = true;
    // The action runs after this function has returned, so it keeps copies of the handles and of
    // its own view.
    b.action = [handles, view = view](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
      wellbeing_controller_set_scope(handles, view);
    };
    out.push_back(std::move(b));
  }
  return out;
}

void open_history_range_dialog(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                               JournalSearchOpener journal_search, std::optional<ov::DialogButtonSpec> habits_button) {
  std::vector<ov::DialogButtonSpec> buttons = wellbeing_range_scope_actions(handles);
  std::uint8_t section = 0;
  {
    // The section is copied in a short scope, so the dialog is opened without the controller lock
    // held.
    std::lock_guard guard(handles.controller->lock);
    section = handles.controller->state.section;
  }
  // The section picks at most one extra button, placed after the three scopes; in other sections a
  // passed habits button is dropped.
  if (section == kSectionHabits && habits_button) buttons.push_back(std::move(*habits_button));
  if (section == kSectionJournal && journal_search) {
    ov::DialogButtonSpec search;
    search.label = std::string(ui_text(kSearch));
    search.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
    search.closes_dialog = true;
    // The search opens over the overlay handles given at the press, not over those this function
    // was called with.
    search.action = [open = std::move(journal_search)](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId) {
      open(h);
    };
    buttons.push_back(std::move(search));
  }
  (void)open_habit_view_dialog(overlays, handles, std::string(ui_text(kHistoryRange)), std::string(),
                               std::move(buttons));
}

}  // namespace daxo_app_shared::wellbeing
