#include "host/app/event_view.hpp"

#include <algorithm>
#include <charconv>

#include "host/app/date_labels.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

namespace daxo_app_shared::host {

namespace qcal = daxo::quorrel_widgets::calendar;
using qcal::EventRow;
using qcal::row_column;

namespace {

std::string trimmed(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int kind_rank(const EventRow& row) {
  const std::string kind = ascii_lower(qcal::trim_ascii(row_column(row, 5)));
  if (kind == "recurrence_master") return 0;
  if (kind == "recurrence_clone") return 1;
  if (kind == "recurrence_exception") return 2;
  return 3;
}

std::int64_t start_ms_or_zero(const EventRow& row) {
  const std::string_view text = qcal::trim_ascii(row_column(row, 9));
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::optional<EventRow> event_view_find_row(const qcal::CalendarStore& store, std::string_view event_id) {
  const std::string id = trimmed(event_id);
  if (id.empty()) return std::nullopt;
  if (auto entry = qcal::calendar_store_find_event_row(store, id)) return std::move(entry->row);

  struct Candidate {
    int kind;
    bool instance_agrees;
    std::int64_t start;
    const EventRow* row;
  };
  const auto events = qcal::calendar_store_event_set(store);
  if (!events) return std::nullopt;
  std::vector<Candidate> candidates;
  for (const auto& entry : events->events) {
    if (qcal::trim_ascii(row_column(entry.row, 19)) != id) continue;
    const std::string_view a = qcal::trim_ascii(row_column(entry.row, 15));
    const std::string_view b = qcal::trim_ascii(row_column(entry.row, 21));
    candidates.push_back(
        {kind_rank(entry.row), !a.empty() && a == b, start_ms_or_zero(entry.row), &entry.row});
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.instance_agrees != y.instance_agrees) return x.instance_agrees;
    return x.start < y.start;
  });
  return *candidates.front().row;
}

std::optional<EventViewState> event_view_state_for(const MonthPageState& page, std::string_view event_id,
                                                   const EventViewPorts& ports,
                                                   const appthemes::ThemeSnapshot& theme) {
  const auto found = event_view_find_row(page.store, event_id);
  if (!found) return std::nullopt;
  const EventRow& row = *found;
  EventViewState s;
  s.page = page;
  s.event_id = trimmed(row_column(row, 0));
  s.calendar_id = trimmed(row_column(row, 1));
  if (s.event_id.starts_with("external:")) {
    s.external = true;
    if (ports.external_calendar_writable)
      s.external_writable = ports.external_calendar_writable(s.calendar_id).value_or(false);
  }

  const auto* zone = qcal::calendar_display_time_zone(page.store);
  s.display_zone = daxo::quorrel_time::time_zone_index(zone);
  const auto calendar = qcal::calendar_store_find_calendar(page.store, row_column(row, 1));
  s.calendar_name = calendar ? trimmed(row_column(*calendar, 5)) : std::string();
  if (s.calendar_name.empty()) s.calendar_name = ui_text(TextId{8, 26});
  if (const auto colour = qcal::calendar_store_colour_by_id(page.store, row_column(row, 1))) {
    s.colour = {(*colour)[0], (*colour)[1], (*colour)[2], 1.0f};
  } else {
    const auto fallback = qcal::calendar_view_style_from_theme(theme).default_event;
    s.colour = {fallback[0], fallback[1], fallback[2], 1.0f};
  }

  const std::string series = trimmed(row_column(row, 19));
  s.series_id = series.empty() ? s.event_id : series;
  s.in_series = !series.empty() || ascii_lower(trimmed(row_column(row, 5))) == "recurrence_master";
  s.when = event_when_label(row, zone);

  // The calendar's role decides, as in the views: without details the event
  // is "Busy" and its time.
  if (calendar) {
    const auto details = qcal::event_has_details(row_column(*calendar, 15), row_column(row, 13));
    s.details_hidden = !details.value_or(false);
  }
  if (s.details_hidden) {
    s.title = ui_text(TextId{8, 71});
    return s;
  }

  s.title = trimmed(row_column(row, 6));
  if (s.title.empty()) s.title = ui_text(TextId{8, 25});
  s.description = trimmed(row_column(row, 7));
  s.location = trimmed(row_column(row, 8));
  const std::string availability = trimmed(row_column(row, 12));
  if (availability == "opaque")
    s.chips.emplace_back(ui_text(TextId{8, 71}));
  else if (availability == "transparent")
    s.chips.emplace_back(ui_text(TextId{8, 70}));
  const std::string_view kind = row_column(row, 5);
  if (!trimmed(row_column(row, 17)).empty() || kind == "recurrence_master")
    s.chips.emplace_back(ui_text(TextId{8, 85}));
  else if (kind == "recurrence_clone" || kind == "recurrence_exception")
    s.chips.emplace_back(ui_text(TextId{8, 84}));
  return s;
}

std::string event_view_text(const EventViewState& state) {
  std::string out = state.calendar_name;
  const auto add = [&out](std::string_view part) {
    if (part.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += part;
  };
  add(state.title);
  add(state.when);
  add(state.location);
  add(state.description);
  std::string chips;
  for (const auto& chip : state.chips) chips += (chips.empty() ? "" : " \u00b7 ") + chip;
  add(chips);
  return out;
}

ov::DialogOptions event_view_dialog_options(std::shared_ptr<const EventViewState> state,
                                            const EventViewPorts& ports,
                                            const appthemes::ThemeSnapshot& theme) {
  ov::DialogOptions options;
  options.title = ui_text(TextId{8, 3});
  if (ports.frame) {
    options.content = ov::DialogBodyBuilder(
        [frame = ports.frame, state](ov::DialogContext& context) { return frame(context, state); });
    options.has_buttons = false;
    options.first_value = 180;
    options.second_value = 180;
    // The frame asks for its width and reports its height every frame.
    options.size_mode = ov::kDialogSizeContentHeight;
  } else {
    // Without the event frame the dialog shows the event as a message, in
    // the theme's text size (the frame's 180 would be read as a font size).
    options = message_dialog_options(theme);
    options.title = ui_text(TextId{8, 3});
    options.content = event_view_text(*state);
    // The actions the reader may take: none for an event shown as "Busy"
    // or of a connected calendar.
    const auto add_action = [&](const auto& port, TextId label) {
      if (!port || state->details_hidden || state->external) return;
      ov::DialogButtonSpec button;
      button.label = std::string(ui_text(label));
      button.style = daxo::quorrel_renderer::button_style_from_theme(theme);
      button.action = [port, state](const ov::OverlayHandles& overlays, ov::OverlayId view, ov::WidgetId) {
        port(overlays, view, *state);
      };
      options.buttons.push_back(std::move(button));
    };
    add_action(ports.edit, TextId{1, 5});
    add_action(ports.remove, TextId{1, 4});
    options.buttons.push_back(dialog_close_button(theme));
  }
  options.margins = ov::Edges{12, 12, 12, 12};
  options.min_size = ov::Size2{200, 240};
  options.max_size = ov::Size2{600, 760};
  if (!ports.frame) options.size_mode = ov::kDialogSizeExplicit;
  return options;
}

void open_event_view_dialog(const MonthPageState& page, const ov::OverlayHandles& overlays,
                            std::string_view event_id, const EventViewPorts& ports) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto state = event_view_state_for(page, event_id, ports, theme);
  if (!state) {
    (void)open_message_dialog(overlays, std::string(ui_text(TextId{8, 3})),
                              std::string(ui_text(TextId{8, 10})));
    return;
  }
  auto shared = std::make_shared<const EventViewState>(std::move(*state));
  (void)ov::overlay_open(overlays, standard_dialog_spec(theme),
                         event_view_dialog_options(shared, ports, theme));
  daxo::quorrel_app::runtime::request_ui_wake();
}

}  // namespace daxo_app_shared::host
