/*
 * Lets the user change the journal's query in a dialog and applies it to the shared wellbeing
 * controller. Opening copies the current query into a state object that the Search button, the
 * dialog body and the input callbacks share. Search judges the fields, applies a valid query and
 * leaves flags in that state; the next dialog frame reads them and rebuilds the inputs or closes
 * the dialog. The mutation context taken at opening is checked again in each frame and at Search,
 * so a dialog from an earlier context does not change the current one.
 */
#include "pages/habit_detail/habit_journal_search.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "core/wellbeing/controller/wellbeing_reflections.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/habit_detail/habit_detail_request.hpp"
#include "pages/habit_dialogs/habit_draft.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::habit_detail {

namespace {

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qtx = daxo::quorrel_widgets::quorrel_text;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace wb = wellbeing;

constexpr TextId kCancel{1, 2}, kSearch{1, 9}, kInvalid{19, 55}, kSearchJournal{19, 69}, kFromDate{19, 70},
    kUntilDate{19, 71};
constexpr float kInputHeight = 42.0f;

std::string text(TextId id) { return std::string(ui_text(id)); }
// The flags in the state take effect only when a frame runs, so code that sets them asks for one
// here.
void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }

using StateHandle = std::shared_ptr<JournalSearchState>;

void add_line(qc::Controller& c, qc::WidgetId column, std::string line) {
  auto t = std::make_unique<qtx::QuorrelText>(std::move(line));
  t->font_size = 13;
  // 1.2 times the font size of 13.
  t->line_height = 15.6f;
  t->colour = appthemes::current_theme().text.word;
  t->wrap = 3;
  qc::controller_add_child_widget(c, column, {}, {}, std::move(t));
}

// Replaces all children with new ones made from the state, which loses the caret, so body_frame
// calls it only when the flag asks for it. The labels must keep the order of the fields array:
// from date, until date, search text.
void rebuild(qc::Controller& c, qc::WidgetId column, const StateHandle& state) {
  // Walks a copy of the ids, since each removal changes the column's own child list.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, column)) qc::controller_remove_widget(c, child);
  const JournalSearchState& s = *state;
  if (!s.message.empty()) add_line(c, column, s.message);
  const TextId labels[3] = {kFromDate, kUntilDate, kSearchJournal};
  for (std::size_t i = 0; i < 3; ++i) {
    add_line(c, column, text(labels[i]));
    // Typing goes straight into the state and leaves the rebuild flag alone. The weak pointer
    // keeps an input from extending the state's life, and a late callback finds it gone and does
    // nothing.
    qti::QuorrelTextInput input = qti::QuorrelTextInput().with_text(s.fields[i]).with_on_change(
        [weak = std::weak_ptr<JournalSearchState>(state), i](std::string typed) {
          if (const StateHandle st = weak.lock()) st->fields[i] = std::move(typed);
        });
    qc::LayoutParams row;
    row.min_height = kInputHeight;
    qc::controller_add_child_widget(c, column, {}, row, std::make_unique<qti::QuorrelTextInput>(std::move(input)));
  }
}

// Runs inside a frame of the dialog it closes, so the close is queued and not done on the spot.
// The id is copied because the frame context is only borrowed.
void close_posted(const ov::DialogFrameContext& f) {
  ov::overlay_post_completion(*f.handles, [id = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, id); });
  wake();
}

void body_frame(qc::Controller& c, const ov::DialogFrameContext& f, const wb::WellbeingPageHandles& handles,
                const wb::MutationContext& context, const StateHandle& state, qc::WidgetId column,
                ov::DialogContentFit& fit) {
  // Tested before the rebuild flag: a successful Search sets both done and rebuild, and the dialog
  // then closes without building the inputs once more.
  if (!wb::wellbeing_mutation_context_is_current(*handles.controller, context) || state->done) {
    close_posted(f);
    return;
  }
  if (state->rebuild) {
    state->rebuild = false;
    rebuild(c, column, state);
  }
  // Comes last, so the height is fitted to the children just built.
  ov::dialog_fit_content_height(c, column, f, fit);
}

}  // namespace

std::optional<std::int64_t> parse_strict_date(std::string_view t) {
  const std::optional<std::int64_t> day = daxo::quorrel_time::parse_date_text(t);
  // Writing the day back catches a lenient parse: "2024-5-1", if accepted, would come back as
  // "2024-05-01" and differ.
  if (!day || daxo::quorrel_time::format_date_text(*day) != t) return std::nullopt;
  return day;
}

// NUL is well-formed UTF-8, so an encoding check alone would let it through.
bool text_has_nul(std::string_view t) { return t.find('\0') != std::string_view::npos; }

void journal_search_submit(const wb::WellbeingPageHandles& handles, const wb::MutationContext& context,
                           JournalSearchState& s) {
  // A stale context leaves the state as it is; the next body_frame closes the dialog.
  if (!wb::wellbeing_mutation_context_is_current(*handles.controller, context)) return;
  const std::string from = s.fields[0], until = s.fields[1], search = s.fields[2];
  const std::optional<std::int64_t> f = parse_strict_date(from), u = parse_strict_date(until);
  // The until date is excluded, so equal dates mean an empty window and are refused, while
  // 2024-05-01 to 2024-05-02 is one day. The encoding is checked before the count, so scalars are
  // counted only in well-formed text.
  const bool valid = f && u && *f < *u && !text_has_nul(search) && daxo::is_valid_utf8(search) &&
                     habit_dialogs::utf8_scalar_count(search) <= kJournalSearchMaxScalars;
  if (valid) {
    // A journal load not taken yet answers the old query: it goes.
    task_result_slot_invalidate(*handles.sync);
    // Taken after the slot was invalidated, so the controller lock is not held during that call.
    std::lock_guard guard(handles.controller->lock);
    wb::WellbeingController& c = handles.controller->state;
    c.sync_error.clear();
    wb::ReflectionListRequest query;
    query.from_date = from;
    query.to_date = until;
    query.search = search;
    query.limit = 20;
    wb::install_reflection_window(c.reflection_view, query);
    // Set for an unchanged query too, and the revision moves on with it.
    c.reflection_view.search_active = true;
    ++c.revision;
    s.done = true;
  } else {
    s.done = false;
    // The fields stay as typed, so the rebuilt inputs show the user's own text under the message.
    s.message = text(kInvalid);
  }
  s.rebuild = true;
  wake();
}

std::optional<ov::OverlayId> open_journal_search_dialog(const ov::OverlayHandles& overlays,
                                                        const wb::WellbeingPageHandles& handles) {
  const std::optional<wb::MutationContext> context = wb::wellbeing_mutation_context(*handles.controller);
  if (!context) return std::nullopt;
  auto state = std::make_shared<JournalSearchState>();
  {
    // The lock covers only this copy and is released before any overlay work.
    std::lock_guard guard(handles.controller->lock);
    const wb::ReflectionView& v = handles.controller->state.reflection_view;
    state->fields = {v.from_date, v.to_date, v.search};
  }
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  std::vector<ov::DialogButtonSpec> buttons;
  ov::DialogButtonSpec cancel;
  cancel.label = text(kCancel);
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  buttons.push_back(std::move(cancel));
  ov::DialogButtonSpec search;
  search.label = text(kSearch);
  search.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  search.is_default = true;
  // Search does not set closes_dialog as Cancel does: an invalid query must leave the dialog open,
  // so closing goes through the done flag. The captures are copies because the dialog outlives
  // this function.
  search.action = [handles, context = *context, state](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
    journal_search_submit(handles, context, *state);
  };
  buttons.push_back(std::move(search));

  ov::DialogOptions o = host::standard_dialog_frame(text(kSearchJournal), std::move(buttons));
  o.margins = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{260, 0};
  o.max_size = ov::Size2{560, 0};
  o.wrap_buttons = false;
  o.size_mode = ov::kDialogSizeExplicit;
  o.content = ov::DialogBodyBuilder([handles, context = *context, state](ov::DialogContext& dc) -> ov::DialogRefresher {
    qc::Controller& c = dc.controller;
    ov::FlexRecord record;
    record.spacing = 6.0f;
    record.cross_alignment = ov::kCrossStretch;
    record.vertical = true;
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    const qc::WidgetId column =
        qc::controller_add_child_widget(c, dc.body, qc::LayoutRect{}, fill, std::make_unique<ov::QuorrelColumn>(record));
    {
      // The enclosing block ends the mutable borrow before the refresher is returned.
      auto cells = dc.cells.borrow_mut();
      cells->content_root = column;
      // Tab runs through the inputs in order, however often they are rebuilt.
      cells->focus_scope = [column](qc::Controller& cc) { return ov::controller_collect_focusable(cc, column); };
    }
    // Held by pointer so that the fit lasts from frame to frame and can be changed from a lambda
    // that is not mutable.
    auto fit = std::make_shared<ov::DialogContentFit>();
    return [handles, context, state, column, fit](qc::Controller& cc, const ov::DialogFrameContext& f) {
      body_frame(cc, f, handles, context, state, column, *fit);
    };
  });
  const ov::OverlayId id = ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  // The inputs do not exist yet: rebuild starts as true, and the first frame builds them.
  wake();
  return id;
}

}  // namespace daxo_app_shared::habit_detail
