/*
 * Opens the colour picker in a dialog and passes the chosen colour to the field that asked for it.
 * The picker's changes are written into a shared text, which "Select" reads; a code from the hex
 * entry arrives through a second shared cell and is applied during layout. The account is taken at
 * opening and asked for again on confirming, so that colours are not remembered for the wrong
 * user. The dialog's callbacks share ownership of the state, which keeps it alive for as long as
 * they exist.
 */
#include "shell/drawers/colour_picker_dialog.hpp"

#include <algorithm>

#include "host/app/host_dialogs.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "session_cache/client_state.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace qcp = daxo::quorrel_widgets::quorrel_colour_picker;

constexpr TextId kSelect{1, 10}, kCancel{1, 2};
constexpr std::string_view kDefaultColour = "#1F7A8C";

// Keeps the first three components of the parsed colour; a text that does not read gives none,
// which callers treat as "skip" or "use the default".
std::optional<qcp::Rgb8> rgb_of(std::string_view text) {
  const auto c = qw::parse_hex_colour(text);
  if (!c) return std::nullopt;
  return qcp::Rgb8{(*c)[0], (*c)[1], (*c)[2]};
}

// The layout hook: a confirmed hex code is applied (and put first in the
// recent row when it changed the colour), then the body takes the picker's
// height for its width.
void colour_picker_dialog_layout(const PendingHexCell& pending, qc::WidgetId picker_id, qc::Controller& c,
                                 const ov::DialogFrameContext& ctx) {
  // Taking the code empties the cell at once, so one confirmation is applied once, not again at
  // each layout. This happens before the picker is looked up, so a code is also dropped when the
  // picker is gone.
  const std::optional<std::string> typed = std::exchange(*pending, std::nullopt);
  auto* picker = widget_as<qcp::QuorrelColourPicker>(c, picker_id);
  if (!picker) return;
  if (typed) {
    // A code that matches the current colour makes set_rgb() return false, so it neither enters
    // the recent row nor causes a repaint.
    if (const std::optional<qcp::Rgb8> rgb = rgb_of(*typed); rgb && picker->set_rgb((*rgb)[0], (*rgb)[1], (*rgb)[2])) {
      (void)picker->remember_current();
      qc::controller_invalidate_widget(c, picker_id);
    }
  }
  const float width = std::max(ctx.body_size.w, 0.0f);
  // The picker takes the body's whole size (the body does not lay out its
  // children).
  if (const qc::WidgetNode* n = c.node(picker_id)) {
    const qc::LayoutRect body{{0, 0},
                              {qc::logical_to_ndc_x(width, c.metrics),
                               qc::logical_to_ndc_y(std::max(ctx.body_size.h, 0.0f), c.metrics)}};
    // The frame is set only when it differs, so a layout pass that changes nothing does not start
    // further work.
    if (!(n->assigned_frame == body)) qc::controller_set_widget_frame(c, picker_id, body);
  }
  // With no height, or one of zero or less, the cells keep their earlier values. A small positive
  // height is raised to 1, for example 0.4.
  if (const std::optional<float> h = picker->content_height_for_width(c.metrics, width); h && *h > 0) {
    auto cells = ctx.cells.borrow_mut();
    const float height = std::max(*h, 1.0f);
    // Exact comparison is enough here, because the cells hold the very value written by an earlier
    // pass.
    if (cells->content_height != height || cells->preferred_height != height) {
      cells->content_height = height;
      cells->preferred_height = height;
      cells->fixed_height = true;
    }
  }
}

}  // namespace

// Built once, on first use. The views point at string literals, so they stay valid for the whole
// run, and the order here is the order in which build_colour_picker() fills the palette.
const std::array<std::string_view, 49>& colour_dialog_palette() {
  static const std::array<std::string_view, 49> kPalette{
      "#BEDCF5", "#96C5EE", "#75AFE3", "#6195D2", "#527BC1", "#646FC0", "#3F527C",  // blues
      "#BCE8E8", "#8CD5DD", "#62BFCD", "#48A8B8", "#57BDB0", "#39998C", "#326F75",  // teals
      "#CCE8CF", "#AEDBAF", "#87C891", "#63AE7C", "#85BA68", "#B3CB79", "#508768",  // greens
      "#F6E6AC", "#F2D27B", "#EBBD62", "#E8A56B", "#F0BB94", "#E78F68", "#CF7958",  // yellows and oranges
      "#F5D0D5", "#EFAAB8", "#E68FA5", "#DA758F", "#E7807C", "#D96669", "#B95873",  // pinks and reds
      "#E4D5F2", "#CDB8E9", "#B49ADB", "#9E83CC", "#8979C3", "#B180BC", "#CB97C3",  // purples
      "#F4F5F7", "#E1E6EC", "#C3CCD7", "#9BAABD", "#75869D", "#516177", "#293748",  // greys
  };
  return kPalette;
}

ColourPickerDialogPorts program_colour_picker_ports() {
  ColourPickerDialogPorts p;
  // Asks for the services at each call and not once at start; without them the storage is null.
  p.storage = []() -> std::shared_ptr<ns::SecureStorage> {
    const std::shared_ptr<const ns::NativeServices> services = native_services();
    return services ? services->secure_storage : nullptr;
  };
  p.signed_in_user = [] { return session_user_uuid(); };
  return p;
}

std::unique_ptr<qcp::QuorrelColourPicker> build_colour_picker(const std::shared_ptr<std::string>& chosen,
                                                              const std::vector<std::string>& recent) {
  auto picker = qcp::QuorrelColourPicker::make();
  picker->set_any_colour(false);
  picker->set_initial_colour(*chosen);
  // Both lists are cleared first so that only the dialog's own colours show.
  picker->palette.clear();
  for (std::string_view text : colour_dialog_palette())
    if (const auto rgb = rgb_of(text)) picker->palette.push_back(*rgb);
  picker->recent.clear();
  for (const std::string& text : recent)
    if (const auto rgb = rgb_of(text)) picker->recent.push_back(*rgb);
  // Attached after the initial colour is set. The lambda shares ownership of the text, and the
  // assignment that follows stores the picker's actual colour, so "Select" without a single edit
  // still hands on a well-formed text.
  picker->on_change = qw::SharedCell<qcp::ColourChange>(qcp::ColourChange([chosen](const std::string& hex) {
    *chosen = hex;
  }));
  *chosen = qcp::colour_hex_text(picker->state().rgb);
  picker->fit_height = true;
  return picker;
}

std::pair<ov::OverlayId, std::shared_ptr<ColourPickerDialogState>> open_colour_picker_dialog(
    const ov::OverlayHandles& overlays, std::string_view field_colour, ColourChoose choose,
    ColourPickerDialogPorts ports) {
  auto state = std::make_shared<ColourPickerDialogState>();
  state->choose = std::move(choose);
  state->ports = std::move(ports);
  // Fixed at opening, so that colour_picker_confirm() can compare it with whoever is signed in by
  // then.
  state->account = state->ports.signed_in_user ? state->ports.signed_in_user() : std::nullopt;
  {
    const std::shared_ptr<ns::SecureStorage> storage = state->ports.storage ? state->ports.storage() : nullptr;
    state->recent = host::colour_history_recent(storage.get(), state->account);
  }
  // The field's text is read only during this call and is not kept, so the caller's view need not
  // outlive it.
  const std::optional<qcp::Rgb8> initial = rgb_of(field_colour);
  *state->chosen = initial ? qcp::colour_hex_text(*initial) : std::string(kDefaultColour);

  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions o = host::standard_dialog_frame(std::string(ui_text(kSelect)), {});
  o.content = ov::DialogBodyBuilder([state](ov::DialogContext& ctx) -> ov::DialogRefresher {
    auto picker = build_colour_picker(state->chosen, state->recent);
    // Captures only the pending cell and the overlay handles. The entry dialog fills that cell,
    // and the layout hook returned below empties it.
    picker->on_edit_hex = [handles = ctx.handles, pending = state->pending](const std::string& hex) {
      (void)open_colour_hex_entry_dialog(handles, hex, pending);
    };
    const qc::WidgetId id = qc::controller_add_child_widget(ctx.controller, ctx.body, {}, {}, std::move(picker));
    ctx.cells.borrow_mut()->content_root = id;
    return [pending = state->pending, id](qc::Controller& c, const ov::DialogFrameContext& f) {
      colour_picker_dialog_layout(pending, id, c, f);
    };
  });
  // "Cancel" closes the dialog without an action, so neither the history nor the field is touched.
  ov::DialogButtonSpec cancel;
  cancel.label = std::string(ui_text(kCancel));
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  ov::DialogButtonSpec select;
  select.label = std::string(ui_text(kSelect));
  select.style = cancel.style;
  select.closes_dialog = true;
  select.is_default = true;
  select.action = [state](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) { colour_picker_confirm(*state); };
  o.buttons.push_back(std::move(cancel));
  o.buttons.push_back(std::move(select));
  o.min_size = ov::Size2{220, 250};
  o.max_size = ov::Size2{620, 570};
  const ov::OverlayId id = ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  daxo::quorrel_app::runtime::request_ui_wake();
  return {id, state};
}

void colour_picker_confirm(const ColourPickerDialogState& state) {
  // A copy, so the history and the choose action get the same text even if the shared one changes
  // meanwhile.
  const std::string colour = *state.chosen;
  const std::shared_ptr<ns::SecureStorage> storage = state.ports.storage ? state.ports.storage() : nullptr;
  // Nobody signed in becomes an empty id. The comparison concerns the history only; the choose
  // action below runs whichever user is signed in.
  const std::optional<std::string> now = state.ports.signed_in_user ? state.ports.signed_in_user() : std::nullopt;
  host::colour_history_remember(storage.get(), state.account, now.value_or(""), colour);
  if (state.choose) state.choose(colour);
}

}  // namespace daxo_app_shared::shell
