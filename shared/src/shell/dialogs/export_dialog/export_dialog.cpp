/*
 * Runs the PDF export dialog from opening to result. export_dialog_open copies the account, the
 * ticked calendars and the current month into one shared state cell, and the "Export PDF" button
 * hands that state to export_pdf_start, which copies it into a request and spawns the run. The run
 * reports back through the task slot, which update_export_dialog_options polls on each frame along
 * with the signed-in account. Two shared flags, the close gate and the export switch, go off while
 * a run is busy and come back on with its outcome. Closing overlays and showing results is left to
 * posted completions.
 */
#include "shell/dialogs/export_dialog/export_dialog.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "host/app/dialog_registry.hpp"
#include "host/app/host_dialogs.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/cal_select/date_sheet.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/util/colour.hpp"

namespace daxo_app_shared::shell::export_dialog {

namespace {

namespace qt = daxo::quorrel_time;
namespace qcal = daxo::quorrel_widgets::calendar;
namespace qcs = daxo::quorrel_widgets::quorrel_cal_select;

constexpr std::string_view kUnreadableColour = "#466994";

std::string text_in(AppLanguage language, TextId id) { return std::string(translate(language, id)); }

void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }

// Turns a switch on or off, waking the UI when it changed.
void set_switch(const ov::SharedFlagHandle& flag, bool on) {
  // An unset handle is skipped, and an unchanged value returns before the wake, so setting a
  // switch to what it already is costs no UI pass.
  if (!flag || flag->get() == on) return;
  flag->set(on);
  wake();
}

// The host's work check asks this whether the dialog's run left an outcome.
class ExportSlotProbe final : public host::DialogProbe {
 public:
  // The slot is held weakly, so the probe alone does not keep it alive; once the slot is gone,
  // has_work answers false.
  explicit ExportSlotProbe(std::weak_ptr<ClientTaskSlot<ce::ExportSaved>> slot) : slot_(std::move(slot)) {}
  bool has_work() const override {
    // Stays false when the slot no longer exists, which is why the returned "still exists" answer
    // can be dropped here.
    bool found = false;
    (void)export_result_pending(found, slot_);
    return found;
  }

 private:
  std::weak_ptr<ClientTaskSlot<ce::ExportSaved>> slot_;
};

// Brings a calendar's colour into the one form the export gets, "#rrggbb" in lower case. The
// channels 70, 105 and 148 become "#466994"; a text that does not parse becomes the fallback
// colour, so a calendar is not left out because of its colour.
std::string lower_hex_colour(std::string_view text) {
  const std::optional<std::array<std::uint8_t, 3>> rgb = daxo::quorrel_widgets::parse_hex_colour(text);
  if (!rgb) return std::string(kUnreadableColour);
  // Eight bytes fit exactly: the "#", six hex digits and the closing null. Each channel is a byte,
  // so "%02x" cannot print more than two digits.
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", (*rgb)[0], (*rgb)[1], (*rgb)[2]);
  return out;
}

// A row shorter than expected reads as an empty column instead of past its end. The view points
// into `row`, so callers copy it before the row goes away.
std::string_view column(const std::vector<std::string>& row, std::size_t i) {
  return i < row.size() ? std::string_view(row[i]) : std::string_view();
}

// Turns the task's result into what finish_export shows. At most one of the two fields gets set; a
// run that ended without a file name leaves both empty, and then no message appears.
ExportRunOutcome outcome_of(ClientTaskOutcome<ce::ExportSaved> outcome) {
  ExportRunOutcome out;
  if (auto* saved = std::get_if<ce::ExportSaved>(&outcome)) {
    out.saved_as = std::move(saved->file_name);
  } else {
    out.failure = std::move(std::get<ClientTaskError>(outcome).text);
  }
  return out;
}

// The look shared by the date fields and the option lists, read from the theme at the moment of
// building. A later theme change therefore reaches a field when the fields are next built.
qib::QuorrelInputButton field_button(std::string label) {
  qib::QuorrelInputButton b;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  // Keeps the font at 1 or more, whatever size the theme holds.
  b.font_size = std::max(theme.font_size, 1.0f);
  b.control_height = theme.control_height;
  qcal::input_button_texts_load(b.texts);
  b.label = std::move(label);
  return b;
}

// Equal minimum and maximum pin the row to the theme's control height, so the measured height of
// the section follows from the number of fields and not from their texts.
qc::LayoutParams field_height() {
  qc::LayoutParams p;
  const float h = std::max(appthemes::current_theme().control_height, 1.0f);
  p.min_height = p.max_height = h;
  return p;
}

// A date field: shows the date as long text; its sheet's Set stores the
// picked day and asks for the fields again.
qc::WidgetId add_date_field(qc::Controller& c, qc::WidgetId container, const ov::OverlayHandles& overlays,
                            const ExportOptionsSection& section, bool is_from) {
  const ExportDialogState& s = *section.state.borrow();
  // A day number outside the calendar's range gives no date; the field then shows no value and its
  // sheet gets no current day to start from.
  const std::optional<qt::CivilDate> date = qt::civil_from_days(is_from ? s.first_day : s.last_day);
  const std::string label = text_in(s.language, is_from ? TextId{17, 6} : TextId{17, 7});
  qib::QuorrelInputButton b = field_button(label);
  b.kind = qib::InputButtonKind::DateTime;
  b.with_time = 0;
  if (date) *b.value.borrow_mut() = qcal::format_date_long_localized(date->year, date->month, date->day, s.language);
  qcs::ExportDateField field;
  field.handles = overlays;
  field.title = label;
  if (date)
    field.current = qcs::SheetDate{static_cast<std::int32_t>(date->year), static_cast<std::int32_t>(date->month),
                                   static_cast<std::int32_t>(date->day), 0, 0};
  // The callback keeps a weak handle to the state, so a sheet that outlives the dialog neither
  // keeps the state alive nor writes to it: the lock fails and the pick is dropped.
  field.on_set = qcs::SheetSetCallback(
      [weak = section.state.weak(), rebuild = section.rebuild_requested, is_from](const qcs::SheetResult& r) {
        if (std::optional<ExportDialogCell> state = weak.lock())
          apply_picked_export_date(*state, rebuild, is_from, r.date.year, r.date.month, r.date.day);
      });
  b.on_change = qib::ChangeCallback(qcs::export_date_field_changed(std::move(field)));
  return qc::controller_add_child_widget(c, container, {}, field_height(),
                                         std::make_unique<qib::QuorrelInputButton>(std::move(b)));
}

// Replaces all fields with new ones, reading the dates from the state again. The chosen layout and
// colour survive because they live in the state's cells, not in the removed buttons.
void rebuild_fields(ExportOptionsSection& section, qc::Controller& c, const ov::OverlayHandles& overlays) {
  // Walks a copy of the child ids, since each removal changes the container's own list.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, section.options_container))
    qc::controller_remove_widget(c, child);
  add_date_field(c, section.options_container, overlays, section, true);
  add_date_field(c, section.options_container, overlays, section, false);
  AppLanguage language;
  qib::TextCell layout{std::string()}, colour{std::string()};
  qib::CounterCell layout_changes{std::uint64_t{0}}, colour_changes{std::uint64_t{0}};
  {
    const ExportDialogState& s = *section.state.borrow();
    language = s.language;
    layout = s.layout_cell;
    layout_changes = s.layout_changes;
    colour = s.colour_cell;
    colour_changes = s.colour_changes;
  }
  // Pairs a translated label with a fixed key. The key is what lands in the cell and is compared
  // later by export_layout_from_key and export_colour_mode_from_key, so it must not be translated.
  const auto option = [language](std::string_view key, TextId label) {
    return qib::PickerOption{text_in(language, label), std::string(key)};
  };
  add_export_option_list(c, section.options_container, overlays, text_in(language, TextId{17, 8}), layout,
                         layout_changes, {option(kLayoutMonth, TextId{4, 1}), option(kLayoutAgenda, TextId{4, 5})});
  add_export_option_list(
      c, section.options_container, overlays, text_in(language, TextId{17, 9}), colour, colour_changes,
      {option(kColourKey, TextId{17, 10}), option(kColourOutlineKey, TextId{17, 11}),
       option(kGreyscaleKey, TextId{17, 12}), option(kGreyOutlineKey, TextId{17, 13})});
}

}  // namespace

std::uint8_t export_layout_from_key(std::string_view key) {
  return key == kLayoutAgenda ? static_cast<std::uint8_t>(ce::ExportLayout::Agenda)
                              : static_cast<std::uint8_t>(ce::ExportLayout::Month);
}

std::uint8_t export_colour_mode_from_key(std::string_view key) {
  if (key == kColourOutlineKey) return static_cast<std::uint8_t>(ce::ExportColourMode::ColourOutline);
  if (key == kGreyscaleKey) return static_cast<std::uint8_t>(ce::ExportColourMode::Greyscale);
  if (key == kGreyOutlineKey) return static_cast<std::uint8_t>(ce::ExportColourMode::GreyscaleOutline);
  return static_cast<std::uint8_t>(ce::ExportColourMode::Colour);
}

ov::OverlayId export_message_open(const ov::OverlayHandles& overlays, std::string text) {
  return host::open_message_dialog(overlays, ui_string(TextId{17, 1}), std::move(text));
}

// Works in a fixed order: copy the inputs, check the range, spawn the run, open the busy overlay,
// then mark the state busy. Both early exits for a refused range or a failed start come before the
// state changes, so the dialog stays usable and the user can try again.
void export_pdf_start(const ExportDialogCell& state, const ov::OverlayHandles& overlays) {
  ce::ExportRequest request;
  ExportTaskSlot slot;
  std::shared_ptr<ov::ProgressStatus> status;
  AppLanguage language;
  {
    // Everything the run needs is copied into the request, so the run does not read the dialog's
    // state, and later changes to the dates or options do not reach it.
    const ExportDialogState& s = *state.borrow_named("export dialog state");
    if (s.busy) return;
    language = s.language;
    request.options.first_day = s.first_day;
    request.options.last_day = s.last_day;
    request.options.time_zone = s.time_zone;
    request.options.layout = export_layout_from_key(*s.layout_cell.borrow());
    request.options.colour_mode = export_colour_mode_from_key(*s.colour_cell.borrow());
    request.options.language = s.language;
    request.session = s.session;
    request.calendars = s.calendars;
    request.external_calendars = s.external_calendars;
    request.calls = s.seams.calls;
    request.footer = s.seams.footer;
    request.save = s.seams.save;
    request.current_account = s.seams.current_account;
    slot = s.task_slot;
    status = s.status;
  }
  // The range checks; whether a calendar is ticked is the run's to check.
  if (auto checked = ce::check_export_request(request.options, 1); !checked.ok()) {
    (void)export_message_open(overlays, checked.error().to_string());
    return;
  }
  request.file_name = ce::export_file_name(request.options.first_day, request.options.last_day);
  const std::string preparing = text_in(language, TextId{17, 5});
  // Set before the spawn for two reasons: the busy overlay must not open with the last text of an
  // earlier run, and setting it afterwards could overwrite a status the new run has already
  // written.
  ov::status_text_set(*status, preparing);
  // Shares ownership of the status, so the run can go on writing to it even when the dialog has
  // been closed, as happens after an account change.
  request.set_status = [status](std::string text) { ov::status_text_set(*status, std::move(text)); };
  if (auto started = spawn_client_task(slot, preparing, ce::export_run_task(std::move(request))); !started.ok()) {
    (void)export_message_open(overlays, started.error().to_string());
    return;
  }

  // The busy overlay: untitled, no buttons, the live status; it cannot be
  // dismissed, and the dialog below cannot close while it shows.
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::OverlaySpec spec = host::standard_dialog_spec(theme);
  spec.dismissible = false;
  ov::DialogOptions options = host::standard_dialog_frame(std::string(), {});
  options.has_title = false;
  options.has_buttons = false;
  options.content = ov::progress_body_builder(status);
  const ov::OverlayId busy = ov::overlay_open(overlays, std::move(spec), std::move(options));
  wake();
  ov::SharedFlagHandle frame_switch, export_switch;
  {
    // Written after the overlay is open because its id is needed here:
    // update_export_dialog_options takes it from the state to close the overlay when the run ends
    // or the account changes.
    ExportDialogState& s = *state.borrow_mut_named("export dialog state");
    s.busy = true;
    s.busy_overlay = busy;
    frame_switch = s.frame_switch;
    export_switch = s.export_switch;
  }
  set_switch(frame_switch, false);
  set_switch(export_switch, false);
}

void apply_picked_export_date(const ExportDialogCell& state, const std::shared_ptr<bool>& rebuild_requested,
                              bool is_from, std::int64_t year, std::int64_t month, std::int64_t day) {
  // Only a day the calendar has (not 30 February, month 0 or day 0).
  if (month < 1 || month > 12 || day < 1 || day > 31) return;
  // The bounds check above comes first because the casts to unsigned would turn a negative month
  // or day into a large positive one. 30 February passes that check, with month 2 and day 30, and
  // is refused here by the empty result.
  const std::optional<std::int64_t> picked =
      qt::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (!picked) return;
  {
    // From and Through are not compared here, so picking them in either order works; the range is
    // checked when the export starts.
    ExportDialogState& s = *state.borrow_mut_named("export dialog state");
    (is_from ? s.first_day : s.last_day) = *picked;
  }
  // Asks for new fields through the flag and does not build them here; the next pass of
  // update_export_dialog_options does that, where the controller is at hand.
  if (rebuild_requested) *rebuild_requested = true;
  wake();
}

void finish_export(const ov::OverlayHandles& overlays, std::optional<ov::OverlayId> progress_dialog,
                   const ExportRunOutcome& outcome, AppLanguage language) {
  // Closed before any of the results is looked at, so the busy overlay also goes away when there
  // is nothing to show.
  if (progress_dialog) ov::overlay_close(overlays, *progress_dialog);
  if (outcome.failure) {
    (void)host::open_message_dialog(overlays, text_in(language, TextId{17, 1}), *outcome.failure);
    return;
  }
  if (!outcome.saved_as) return;
  // One replacement pass: a name holding "{filename}" is inserted as it is.
  std::string filled = fill_placeholder(translate(language, TextId{17, 14}), "{filename}", *outcome.saved_as);
  (void)host::open_message_dialog(overlays, text_in(language, TextId{1, 23}), std::move(filled));
}

void cancel_export_dialog(const ov::OverlayHandles& overlays, std::optional<ov::OverlayId> progress_dialog,
                          ov::OverlayId dialog) {
  // The busy overlay lies over the dialog, so it goes first.
  if (progress_dialog) ov::overlay_close(overlays, *progress_dialog);
  ov::overlay_close(overlays, dialog);
}

bool export_result_pending(bool& found, const std::weak_ptr<ClientTaskSlot<ce::ExportSaved>>& slot) {
  const std::shared_ptr<ClientTaskSlot<ce::ExportSaved>> live = slot.lock();
  if (!live) return false;
  // `found` is set but not cleared, so a caller can pass the same flag through several slots and
  // learn whether one of them holds an outcome.
  if (live->has_outcome()) found = true;
  return true;
}

// Collects the calendars in two passes: the store's own rows, then the connected calendars from
// their source. Without a store the result is empty, since the ticks for both kinds are read from
// it.
TickedCalendars ticked_export_calendars(const ExportDialogSources& sources) {
  TickedCalendars out;
  if (!sources.store) return out;
  for (const std::vector<std::string>& row : qcal::calendar_store_calendar_rows(*sources.store)) {
    // Column 0 is the id, column 5 the name and column 7 the colour. Ids starting with "external:"
    // are skipped here because connected calendars are added below from their own records.
    const std::string id(column(row, 0));
    if (id.empty() || id.starts_with("external:") || !qcal::calendar_store_is_calendar_visible(*sources.store, id))
      continue;
    out.calendars.push_back({id, std::string(column(row, 5)), lower_hex_colour(column(row, 7))});
  }
  if (sources.connected_calendars) {
    for (external_calendars::ExternalCalendar& cal : sources.connected_calendars()) {
      if (!qcal::calendar_store_is_calendar_visible(*sources.store, cal.id)) continue;
      // Copies id, name and colour before the next line moves the record away; the other order
      // would read from a moved-from record.
      out.calendars.push_back({cal.id, cal.name, lower_hex_colour(cal.color_hex)});
      out.connected.push_back(std::move(cal));
    }
  }
  return out;
}

// Checks session and ticks before creating anything, then fills the state, registers the probe and
// opens the overlay. The calendars are those ticked at this moment; ticks changed while the dialog
// is open do not alter its export.
std::optional<ExportDialogCell> export_dialog_open(const ExportDialogSources& sources,
                                                   const ov::OverlayHandles& overlays) {
  const std::optional<zrcore::SessionCredentials> session = sources.session ? sources.session() : std::nullopt;
  if (!session) return std::nullopt;
  TickedCalendars ticked = ticked_export_calendars(sources);
  if (ticked.calendars.empty()) {
    (void)export_message_open(overlays, ui_string(TextId{17, 3}));
    return std::nullopt;
  }
  ExportDialogCell state;
  std::shared_ptr<ExportSlotProbe> probe;
  {
    ExportDialogState& s = *state.borrow_mut();
    s.session = *session;
    // Falls back to the session's user id, as the section's own account source does below. The two
    // fallbacks must match: different keys for the same user would look like an account change and
    // close the dialog on its first frame.
    s.account_key = sources.account_key ? sources.account_key() : session->user_uuid;
    s.calendars = std::move(ticked.calendars);
    s.external_calendars = std::move(ticked.connected);
    const qt::TimeZone* zone = sources.store ? qcal::calendar_display_time_zone(*sources.store) : nullptr;
    s.time_zone = qt::time_zone_index(zone);
    // The current month of the display zone.
    const std::int64_t today = sources.store ? qcal::calendar_today(*sources.store) : 0;
    const std::optional<qt::CivilDate> now = qt::civil_from_days(today);
    if (now) {
      s.first_day = *qt::days_from_civil(now->year, now->month, 1);
      // The last day is the day before the first of the next month, which needs no table of month
      // lengths. For 15 December 2024 the next month is January 2025, and 1 January minus one day
      // gives 31 December 2024; for February 2024 it gives the 29th.
      const unsigned next_month = now->month == 12 ? 1 : now->month + 1;
      const std::int64_t next_year = now->month == 12 ? now->year + 1 : now->year;
      s.last_day = *qt::days_from_civil(next_year, next_month, 1) - 1;
    }
    s.language = local_settings().language;
    ov::status_text_set(*s.status, text_in(s.language, TextId{17, 5}));
    s.seams = sources.seams;
    probe = std::make_shared<ExportSlotProbe>(s.task_slot);
  }
  host::dialog_registries().pdf_export.add(std::static_pointer_cast<host::DialogProbe>(probe));

  ExportOptionsSection section;
  section.state = state;
  section.rebuild_requested = state.borrow()->rebuild_requested;
  section.current_account_key = sources.account_key;
  if (!section.current_account_key)
    section.current_account_key = [session_source = sources.session] {
      const std::optional<zrcore::SessionCredentials> now = session_source ? session_source() : std::nullopt;
      return now ? now->user_uuid : std::string();
    };
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions o = host::standard_dialog_frame(ui_string(TextId{17, 1}), {});
  o.content = ov::DialogBodyBuilder([section, probe](ov::DialogContext& ctx) mutable -> ov::DialogRefresher {
    ov::FlexRecord record;
    record.spacing = 10.0f;
    record.cross_alignment = ov::kCrossStretch;
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    section.options_container = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, fill,
                                                                std::make_unique<ov::QuorrelColumn>(record));
    ctx.cells.borrow_mut()->content_root = section.options_container;
    // Moves the section to shared storage so that the returned refresher keeps the same container
    // id and measured sizes from frame to frame. The section's strong handle also keeps the
    // dialog's state alive as long as the refresher.
    auto held = std::make_shared<ExportOptionsSection>(std::move(section));
    // The probe lives while the dialog's refresher does.
    return [held, probe](qc::Controller& c, const ov::DialogFrameContext& f) {
      update_export_dialog_options(*held, c, f);
    };
  });
  // The host's "Close", not the default button here ("Export PDF" is).
  ov::DialogButtonSpec close = host::dialog_close_button(theme);
  close.is_default = false;
  ov::DialogButtonSpec start;
  start.label = ui_string(TextId{17, 2});
  start.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  start.is_default = true;
  ov::SharedFlagHandle frame_switch;
  {
    const ExportDialogState& s = *state.borrow();
    start.enabled = s.export_switch;
    // "Close" has no enable cell of its own: it goes off with the close gate.
    close.enabled = s.frame_switch;
    frame_switch = s.frame_switch;
  }
  // Holds the state weakly; a press after the state is gone does nothing.
  start.action = [weak = state.weak()](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId) {
    if (std::optional<ExportDialogCell> s = weak.lock()) export_pdf_start(*s, h);
  };
  o.buttons.push_back(std::move(close));
  o.buttons.push_back(std::move(start));
  o.wrap_buttons = false;
  o.size_mode = ov::kDialogSizeContentHeight;
  // The width is 360 + 48 = 408. The height is left at 0 because update_export_dialog_options
  // measures the fields and reports it.
  o.explicit_size = ov::Size2{kExportContentWidth + 48.0f, 0};
  ov::OverlaySpec spec = host::dialog_style_from_theme();
  // The same flag that enables "Close", so switching it off in export_pdf_start blocks both ways
  // at once.
  spec.close_gate = frame_switch;
  (void)ov::overlay_open(overlays, std::move(spec), std::move(o));
  wake();
  return state;
}

// The account check comes first and returns early, so a run's outcome is not shown to someone who
// has signed in since. The outcome comes next, then the fields, and the size last, because it must
// be measured on the fields just built.
void update_export_dialog_options(ExportOptionsSection& section, qc::Controller& c, const ov::DialogFrameContext& f) {
  const ov::OverlayHandles& overlays = *f.handles;
  // 1. The account: another one (or none) closes the dialog and its busy overlay.
  const std::string now = section.current_account_key ? section.current_account_key() : std::string();
  std::string opened_for;
  {
    opened_for = section.state.borrow()->account_key;
  }
  if (now.empty() || now != opened_for) {
    std::optional<ov::OverlayId> busy;
    ov::SharedFlagHandle frame_switch;
    {
      ExportDialogState& s = *section.state.borrow_mut_named("export dialog state");
      // Taking the id out of the state leaves none behind, so a later frame does not close the
      // same overlay again.
      busy = std::exchange(s.busy_overlay, std::nullopt);
      frame_switch = s.frame_switch;
    }
    // A run may have shut the close gate, so it is opened before the close is posted. The export
    // switch is left alone: the dialog is going away and needs no new run.
    set_switch(frame_switch, true);
    ov::overlay_post_completion(overlays, [busy, dialog = f.id](const ov::OverlayHandles& h) {
      cancel_export_dialog(h, busy, dialog);
    });
    wake();
    return;
  }
  // 2. A finished run: taken once, then shown by a completion.
  ExportTaskSlot slot = section.state.borrow()->task_slot;
  // Taking empties the slot, so the frames that follow find nothing and the result is shown once.
  if (std::optional<ClientTaskOutcome<ce::ExportSaved>> outcome = slot->take_outcome()) {
    std::optional<ov::OverlayId> busy;
    ov::SharedFlagHandle frame_switch, export_switch;
    AppLanguage language;
    {
      ExportDialogState& s = *section.state.borrow_mut_named("export dialog state");
      s.busy = false;
      busy = std::exchange(s.busy_overlay, std::nullopt);
      frame_switch = s.frame_switch;
      export_switch = s.export_switch;
      language = s.language;
    }
    set_switch(frame_switch, true);
    set_switch(export_switch, true);
    // The completion carries its own copies of the overlay id, the result and the language, so it
    // does not depend on the state. The language is the one stored when the dialog opened, not the
    // current setting.
    ov::overlay_post_completion(overlays, [busy, shown = outcome_of(std::move(*outcome)),
                                           language](const ov::OverlayHandles& h) {
      finish_export(h, busy, shown, language);
    });
    wake();
  }
  // 3. The fields, on the first frame and after a picked date.
  bool rebuilt = false;
  // The flag starts out true, which is what builds the fields on the first frame.
  if (*section.rebuild_requested) {
    *section.rebuild_requested = false;
    rebuild_fields(section, c, overlays);
    rebuilt = true;
  }
  // 4. The size: 360 wide, as high as the fields (measured again only when
  // they or the width changed); the column fills the body.
  if (const qc::WidgetNode* n = c.node(section.options_container)) {
    // Converts the body's logical size to the controller's coordinates, with negative sizes raised
    // to 0. The frame is assigned only when it differs from the present one.
    const qc::LayoutRect body{{0, 0},
                              {qc::logical_to_ndc_x(std::max(f.body_size.w, 0.0f), c.metrics),
                               qc::logical_to_ndc_y(std::max(f.body_size.h, 0.0f), c.metrics)}};
    if (!(n->assigned_frame == body)) qc::controller_set_widget_frame(c, section.options_container, body);
  }
  auto cells = f.cells.borrow_mut();
  cells->preferred_width = kExportContentWidth;
  // An idle frame stops here. The measured width starts at -1, which no real width equals, so the
  // first frame always measures; after that a body going from 360 to 340 wide, or rebuilt fields,
  // lead to a new measurement.
  if (!rebuilt && section.measured_width == f.body_size.w && section.reported_height) return;
  qc::VisitingSet visiting;
  const std::optional<float> height =
      qc::measure_widget_content_height(c, section.options_container, visiting, std::max(f.body_size.w, 0.0f));
  section.measured_width = f.body_size.w;
  // Without a usable height nothing is reported. If none has been reported before, the empty
  // `reported_height` lets the next frame try again.
  if (!height || *height <= 0.0f) return;
  const float h = std::max(*height, 1.0f);
  // An unchanged height is not written again, so measuring after a rebuild does not by itself
  // resize the dialog.
  if (section.reported_height == h) return;
  section.reported_height = h;
  cells->preferred_height = h;
  cells->fixed_height = false;
}

qc::WidgetId add_export_option_list(qc::Controller& c, qc::WidgetId container, const ov::OverlayHandles& overlays,
                                    std::string label, const qib::TextCell& value, const qib::CounterCell& changes,
                                    const std::vector<qib::PickerOption>& options) {
  // Copied first, because `label` is moved into the button on the next line.
  const std::string title = label;
  qib::QuorrelInputButton b = qib::input_button_with_options(field_button(std::move(label)), title, options);
  b = qib::input_button_with_overlay(std::move(b), overlays);
  // Binds the button to the state's own cell, so a pick is stored where export_pdf_start reads it,
  // and no rebuild of the fields is requested.
  b = qib::input_button_with_text_cell(std::move(b), value, changes);
  // A short list: its rows in a list picker, picked with one tap.
  b.list_picker = 1;
  return qc::controller_add_child_widget(c, container, {}, field_height(),
                                         std::make_unique<qib::QuorrelInputButton>(std::move(b)));
}

}  // namespace daxo_app_shared::shell::export_dialog
