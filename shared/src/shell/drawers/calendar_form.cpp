#include "shell/drawers/calendar_form.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <tuple>

#include "host/app/account_data.hpp"
#include "host/app/calendar_tasks.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace qib = daxo::quorrel_widgets::quorrel_input_button;
namespace qtv = daxo::quorrel_widgets::quorrel_tab_view;
namespace qr = daxo::quorrel_renderer;

constexpr std::string_view kNewCalendarColour = "#6195D2";
constexpr float kDescriptionHeight = 104.0f;
constexpr float kSwatchSize = 16.0f;

std::string_view col(const CalendarRowTexts& row, std::size_t i) {
  return i < row.size() ? std::string_view(row[i]) : std::string_view();
}

// A past-event column: true unless its trimmed text is exactly "0".
bool past_flag(std::string_view v) { return daxo::trim_unicode_whitespace(v) != "0"; }

template <class Member>
void write_form(const CalendarFormHandle& form, Member member, auto value) {
  if (!form) return;
  std::lock_guard guard(form->lock);
  form->state.*member = std::move(value);
}

qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  p.min_height = p.max_height = std::max(h, 1.0f);
  return p;
}

std::unique_ptr<ov::QuorrelSurface> swatch(std::string_view colour) {
  return colour_swatch(calendar_form_swatch_colour(colour), 4);
}

qib::QuorrelInputButton switch_button(TextId label, bool on, const appthemes::ThemeSnapshot& theme,
                                      std::function<void(bool)> changed) {
  qib::QuorrelInputButton b;
  b.label = ui_string(label);
  b.kind = qib::InputButtonKind::Switch;
  b.control_height = theme.control_height;
  *b.value.borrow_mut() = b.label;  // a switch shows its label as its text
  *b.switch_on.borrow_mut() = on;
  b.on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
      [changed = std::move(changed)](qib::InputButtonEvent e) {
        if (const auto* toggled = std::get_if<qib::SwitchToggled>(&e)) changed(toggled->on);
      }));
  return b;
}

ov::DialogButtonSpec dialog_button(std::string label, const appthemes::ThemeSnapshot& theme) {
  ov::DialogButtonSpec b;
  b.label = std::move(label);
  b.style = qr::button_style_from_theme(theme);
  return b;
}

void refusal_dialog(const ov::OverlayHandles& overlays, std::string title, std::string body) {
  (void)host::open_message_dialog(overlays, std::move(title), std::move(body));
}

}  // namespace

std::unique_ptr<qtv::QuorrelTabView> dialog_tab_view(const appthemes::ThemeSnapshot& theme,
                                                     const std::vector<std::string>& labels) {
  auto tabs = std::make_unique<qtv::QuorrelTabView>();
  for (const std::string& label : labels) tabs->with_tab(label);
  tabs->bar_height = 40.0f;
  // The other page lies beside the shown one, outside the clipped view.
  tabs->pages_beside = true;
  tabs->label_colours = {theme.text.word, theme.text_muted.word};
  const auto linear = [](const auto& c) {
    return qc::Rgba{appthemes::srgb_to_linear(c.r), appthemes::srgb_to_linear(c.g), appthemes::srgb_to_linear(c.b), 1.0f};
  };
  tabs->indicator_colour = linear(theme.accent);
  tabs->divider_colour = linear(theme.panel_border);
  return tabs;
}

std::unique_ptr<ov::QuorrelSurface> colour_swatch(qc::Rgba fill, float radius) {
  qr::SurfaceStyle style;
  style.fill_tag = 1;
  style.fill = fill;
  qc::BorderSide side;
  side.style = qc::BorderStyle::Solid;
  side.colour = {0.30f, 0.34f, 0.42f, 1.0f};
  side.line_width = 1.0f;
  style.border.top = style.border.right = style.border.bottom = style.border.left = side;
  style.border.radii = {radius, radius, radius, radius};
  return std::make_unique<ov::QuorrelSurface>(style);
}

ov::DialogButtonSpec closing_dialog_button(std::string label) {
  ov::DialogButtonSpec b = dialog_button(std::move(label), appthemes::current_theme());
  b.closes_dialog = true;
  return b;
}

void calendar_form_colour_set(const CalendarFormColour& colour, const std::string& value) {
  {
    auto current = colour.text.borrow_mut();
    if (*current == value) return;
    *current = value;
  }
  auto revision = colour.revision.borrow_mut();
  if (*revision != std::numeric_limits<std::uint64_t>::max()) ++*revision;
}

qc::Rgba calendar_form_swatch_colour(std::string_view colour) {
  // The surface takes sRGB channels as written (it does the conversion).
  const auto rgb = qw::parse_hex_colour(colour);
  if (!rgb) return {1, 1, 1, 1};
  return {(*rgb)[0] / 255.0f, (*rgb)[1] / 255.0f, (*rgb)[2] / 255.0f, 1.0f};
}

CalendarFormStart calendar_form_start(const std::optional<CalendarFormRow>& calendar) {
  CalendarFormStart start;
  CalendarFormState& s = start.state;
  s.allow_past_create = s.allow_past_edit = true;
  if (!calendar) {
    s.colour = std::string(kNewCalendarColour);
    return start;
  }
  const CalendarRowTexts& row = calendar->row;
  s.name = std::string(col(row, 5));
  s.description = std::string(col(row, 6));
  s.colour = std::string(col(row, 7));
  s.primary = row.size() >= 9 && calendar_row_is_primary(row);
  const CalendarTextPolicy policy =
      row.size() >= 15 ? read_calendar_text_policy(col(row, 14)) : CalendarTextPolicy{};
  s.allow_all_scripts = policy.allow_all_scripts;
  s.allow_emoji = policy.allow_emoji;
  // Older row layouts carry the past-event flags elsewhere, or not at all.
  const std::size_t n = row.size();
  if (n == 17) {
    s.allow_past_create = past_flag(col(row, 15));
    s.allow_past_edit = past_flag(col(row, 16));
  } else if (n == 20 || n >= 23) {
    s.allow_past_create = past_flag(col(row, 18));
    s.allow_past_edit = past_flag(col(row, 19));
  }
  start.owner_label = calendar_owner_label(row);
  return start;
}

void calendar_name_changed(const CalendarFormHandle& form, std::string value) {
  write_form(form, &CalendarFormState::name, std::move(value));
}

qib::QuorrelInputButton colour_select_button_new(const CalendarFormColour& colour, const ov::OverlayHandles& overlays,
                                                 const CalendarFormHandle& form, const ColourPickerDialogPorts& ports) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  qib::QuorrelInputButton b;
  b.caption = ui_string(TextId{9, 11});
  b.control_height = theme.control_height;
  *b.value.borrow_mut() = *colour.text.borrow();
  // The click: the picker opens at the field's colour; its Select hands the
  // colour to the field and the form.
  b.on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
      [colour, overlays, form, ports](qib::InputButtonEvent e) {
        if (!std::holds_alternative<qib::ValueActivated>(e)) return;
        const std::string current = *colour.text.borrow();
        (void)open_colour_picker_dialog(
            overlays, current,
            [colour, form](const std::string& chosen) {
              calendar_form_colour_set(colour, chosen);
              write_form(form, &CalendarFormState::colour, chosen);
            },
            ports);
      }));
  return b;
}

std::shared_ptr<CalendarFormFrame> build_create_calendar_dialog(const CalendarFormContent& content,
                                                                ov::DialogContext& ctx) {
  qc::Controller& c = ctx.controller;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto frame = std::make_shared<CalendarFormFrame>();
  frame->colour = content.colour;
  frame->built_revision = *content.colour.revision.borrow();
  frame->overlays = content.overlays;
  frame->form = content.form;
  frame->picker_ports = content.picker_ports;

  auto tabs = dialog_tab_view(theme, {ui_string(TextId{9, 4}), ui_string(TextId{9, 5})});
  const qtv::PagesCell pages_cell = tabs->pages;
  qc::LayoutParams fill;
  fill.flex = 1.0f;
  fill.clip = true;
  frame->tabs = qc::controller_add_child_widget(c, ctx.body, qc::LayoutRect{}, fill, std::move(tabs));
  ctx.cells.borrow_mut()->content_root = frame->tabs;
  for (qc::WidgetId& page : frame->pages) {
    ov::FlexRecord record;
    record.padding = ov::Edges{10, 8, 10, 8};
    record.spacing = 10.0f;
    record.cross_alignment = ov::kCrossStretch;
    page = qc::controller_add_child_widget(c, frame->tabs, qc::LayoutRect{}, {},
                                           std::make_unique<ov::QuorrelColumn>(record));
  }
  *pages_cell.borrow_mut() = {std::optional<qc::WidgetId>(frame->pages[0]), std::optional<qc::WidgetId>(frame->pages[1])};

  std::vector<qc::WidgetId> fields;
  const qc::WidgetId details = frame->pages[0];
  if (content.owner_label) {
    ov::FlexRecord record;
    record.padding = ov::Edges{0, 0, 0, 4};
    record.cross_alignment = ov::kCrossStretch;
    const qc::WidgetId row = qc::controller_add_child_widget(c, details, {}, fixed_height(16),
                                                             std::make_unique<ov::QuorrelRow>(record));
    qc::LayoutParams rest;
    rest.flex = 1.0f;
    qc::controller_add_child_widget(c, row, {}, rest,
                                    make_theme_text(ui_string(TextId{9, 20}) + ": " + *content.owner_label, 13, 15.6f));
  }
  auto name = std::make_unique<qw::quorrel_text_input::QuorrelTextInput>(
      qw::quorrel_text_input::QuorrelTextInput()
          .with_text(content.initial_name)
          .with_placeholder(ui_string(TextId{9, 6}))
          .with_multiline(false)
          .with_on_change([form = content.form](std::string typed) { calendar_name_changed(form, std::move(typed)); }));
  fields.push_back(qc::controller_add_child_widget(c, details, {}, fixed_height(theme.control_height), std::move(name)));

  // The colour field: its swatch beside the button.
  {
    ov::FlexRecord record;
    record.spacing = 10.0f;
    record.cross_alignment = ov::kCrossCentre;
    const qc::WidgetId row = qc::controller_add_child_widget(c, details, {}, fixed_height(theme.control_height),
                                                             std::make_unique<ov::QuorrelRow>(record));
    qc::LayoutParams square;
    square.min_width = square.max_width = square.min_height = square.max_height = kSwatchSize;
    frame->colour_swatch = qc::controller_add_child_widget(c, row, {}, square, swatch(*content.colour.text.borrow()));
    qc::LayoutParams rest = fixed_height(theme.control_height);
    rest.flex = 1.0f;
    frame->colour_button = qc::controller_add_child_widget(
        c, row, {}, rest,
        std::make_unique<qib::QuorrelInputButton>(
            colour_select_button_new(content.colour, content.overlays, content.form, content.picker_ports)));
    fields.push_back(frame->colour_button);
  }
  auto description = std::make_unique<qw::quorrel_text_input::QuorrelTextInput>(
      qw::quorrel_text_input::QuorrelTextInput()
          .with_text(content.initial_description)
          .with_placeholder(ui_string(TextId{9, 7}))
          .with_multiline(true)
          .with_on_change([form = content.form](std::string typed) {
            write_form(form, &CalendarFormState::description, std::move(typed));
          }));
  fields.push_back(qc::controller_add_child_widget(c, details, {}, fixed_height(kDescriptionHeight), std::move(description)));

  struct Setting {
    TextId label;
    bool on;
    bool CalendarFormState::*member;
  };
  const Setting settings[] = {
      {TextId{9, 8}, content.primary, &CalendarFormState::primary},
      {TextId{9, 9}, content.allow_emoji, &CalendarFormState::allow_emoji},
      {TextId{9, 10}, content.allow_all_scripts, &CalendarFormState::allow_all_scripts},
      {TextId{9, 26}, content.allow_past_create, &CalendarFormState::allow_past_create},
      {TextId{9, 27}, content.allow_past_edit, &CalendarFormState::allow_past_edit},
  };
  for (const Setting& s : settings) {
    qib::QuorrelInputButton b = switch_button(s.label, s.on, theme, [form = content.form, member = s.member](bool on) {
      write_form(form, member, on);
    });
    qc::LayoutParams p;
    p.min_height = std::max(theme.control_height, 1.0f);
    fields.push_back(
        qc::controller_add_child_widget(c, frame->pages[1], {}, p, std::make_unique<qib::QuorrelInputButton>(std::move(b))));
  }
  {
    auto cells = ctx.cells.borrow_mut();
    cells->focus_order.insert(cells->focus_order.end(), fields.begin(), fields.end());
  }
  return frame;
}

void calendar_form_frame_hook(CalendarFormFrame& frame, qc::Controller& c, const ov::DialogFrameContext& f) {
  // 1. A new colour: the field is built again in place (same ids).
  const std::uint64_t revision = *frame.colour.revision.borrow();
  if (revision != frame.built_revision) {
    const std::string colour = *frame.colour.text.borrow();
    qc::controller_replace_widget(c, frame.colour_swatch, swatch(colour));
    qc::controller_replace_widget(c, frame.colour_button,
                                  std::make_unique<qib::QuorrelInputButton>(colour_select_button_new(
                                      frame.colour, frame.overlays, frame.form, frame.picker_ports)));
    frame.built_revision = revision;
  }
  // 2. The body's size for the tab view, the shown page's height for the body.
  if (const qc::WidgetNode* n = c.node(frame.tabs)) {
    const qc::LayoutRect body{{0, 0},
                              {qc::logical_to_ndc_x(std::max(f.body_size.w, 0.0f), c.metrics),
                               qc::logical_to_ndc_y(std::max(f.body_size.h, 0.0f), c.metrics)}};
    if (!(n->assigned_frame == body)) qc::controller_set_widget_frame(c, frame.tabs, body);
  }
  const auto* tabs = widget_as<qtv::QuorrelTabView>(c, frame.tabs);
  if (!tabs) return;
  const std::size_t tab = std::min<std::size_t>(tabs->state.borrow()->to, 1);
  // Measured again only when the width, the page or the colour field moved:
  // an open form costs nothing per frame.
  const std::tuple<float, std::size_t, std::uint64_t> key{f.body_size.w, tab, frame.built_revision};
  if (frame.measured_at == key) return;
  qc::VisitingSet visiting;
  const std::optional<float> page =
      qc::measure_widget_content_height(c, frame.pages[tab], visiting, std::max(f.body_size.w, 1.0f));
  if (!page || *page <= 0) return;
  frame.measured_at = key;
  const float height = std::max(tabs->bar_height + *page, 1.0f);
  if (frame.reported_height == height) return;
  frame.reported_height = height;
  auto cells = f.cells.borrow_mut();
  cells->preferred_height = height;
  cells->fixed_height = false;
}

std::optional<ov::OverlayId> open_calendar_form(const host::HostHandles& handles, const ov::OverlayHandles& overlays,
                                                std::optional<CalendarFormRow> calendar, const SessionSource& session,
                                                ColourPickerDialogPorts picker_ports) {
  const CalendarFormTexts texts = calendar_form_texts(calendar.has_value());
  const std::optional<zrcore::SessionCredentials> ready = session ? session() : std::nullopt;
  if (!ready) {
    refusal_dialog(overlays, texts.failure_title, ui_string(TextId{9, 21}));
    return std::nullopt;
  }
  CalendarFormStart start = calendar_form_start(calendar);
  auto form = std::make_shared<CalendarFormCell>();
  form->state = start.state;

  CalendarFormContent content;
  content.initial_name = start.state.name;
  content.initial_description = start.state.description;
  content.owner_label = std::move(start.owner_label);
  content.form = form;
  *content.colour.text.borrow_mut() = start.state.colour;
  content.overlays = overlays;
  content.picker_ports = std::move(picker_ports);
  content.primary = start.state.primary;
  content.allow_emoji = start.state.allow_emoji;
  content.allow_all_scripts = start.state.allow_all_scripts;
  content.allow_past_create = start.state.allow_past_create;
  content.allow_past_edit = start.state.allow_past_edit;

  CalendarFormSubmit submit{*ready, std::move(calendar), form, host::host_handles_clone(handles), texts.failure_title};

  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions o = host::standard_dialog_frame(texts.title, {});
  o.content = ov::DialogBodyBuilder([content = std::move(content)](ov::DialogContext& ctx) -> ov::DialogRefresher {
    std::shared_ptr<CalendarFormFrame> frame = build_create_calendar_dialog(content, ctx);
    return [frame](qc::Controller& c, const ov::DialogFrameContext& f) { calendar_form_frame_hook(*frame, c, f); };
  });
  ov::DialogButtonSpec cancel = closing_dialog_button(ui_string(TextId{1, 2}));
  ov::DialogButtonSpec save = dialog_button(texts.submit, theme);
  save.is_default = true;
  save.action = [submit = std::move(submit)](const ov::OverlayHandles& h, ov::OverlayId id, qc::WidgetId) {
    submit_create_calendar(submit, h, id);
  };
  o.buttons.push_back(std::move(cancel));
  o.buttons.push_back(std::move(save));
  o.first_value = o.second_value = 300;
  o.margins = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{220, 0};
  o.max_size = ov::Size2{600, 0};
  o.explicit_size = ov::Size2{420, 0};
  o.title_font_size = 15;
  o.wrap_buttons = false;
  o.size_mode = ov::kDialogSizeContentHeight;
  return ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
}

void submit_create_calendar(const CalendarFormSubmit& submit, const ov::OverlayHandles& overlays, ov::OverlayId form) {
  CalendarFormState values;
  if (submit.form) {
    std::lock_guard guard(submit.form->lock);
    values = submit.form->state;
  }
  const std::string policy = calendar_text_policy_json({values.allow_all_scripts, values.allow_emoji});
  std::optional<std::string> refused;
  if (!submit.calendar) {
    host::CreateCalendarJob job;
    job.session = submit.session;
    job.name = values.name;
    job.description = values.description;
    job.colour = values.colour;
    job.policy = policy;
    job.primary = values.primary;
    job.allow_past_create = values.allow_past_create;
    job.allow_past_edit = values.allow_past_edit;
    job.user_uuid = submit.session.user_uuid;
    job.owner_uuid = submit.session.user_uuid;
    job.cache = submit.handles.session.cache;
    const std::optional<host::SessionCalendarList> list =
        host::calendar_list_snapshot_for_owner(submit.handles.session.cache, job.owner_uuid);
    job.first_calendar = !list                          ? host::FirstCalendarHint::Unknown
                         : list->own_calendars.empty() ? host::FirstCalendarHint::Yes
                                                       : host::FirstCalendarHint::No;
    refused = host::start_create_calendar_task(submit.handles.calendar_action, std::move(job));
  } else {
    const CalendarRowTexts& row = submit.calendar->row;
    veltan::CalendarPatch patch;
    patch.calendar_id = std::string(col(row, 0));
    patch.take_row_columns(row);
    patch.name = values.name;
    patch.description = values.description;
    patch.colour = values.colour;
    patch.text_policy = policy;
    const auto on_off = [](bool on) { return on ? veltan::Switch::On : veltan::Switch::Off; };
    patch.primary = on_off(values.primary);
    patch.allow_past_create = on_off(values.allow_past_create);
    patch.allow_past_change = on_off(values.allow_past_edit);
    refused = host::start_patch_calendar_task(submit.handles.calendar_action, submit.session, std::move(patch));
  }
  if (refused) {
    refusal_dialog(overlays, submit.failure_title, *refused);
    return;
  }
  ov::overlay_close(overlays, form);
}

}  // namespace daxo_app_shared::shell
