/*
 * Builds the hex code dialog and carries the typed text to the colour picker. Each edit updates a
 * shared state object whose flag drives the "OK" button, and confirming writes the text into a
 * cell shared with the picker, which picks it up at its own next layout. The dialog's body builder
 * and button action share ownership of the state, while the input's callback holds it weakly.
 */
#include "shell/drawers/colour_hex_entry.hpp"

#include "host/app/host_dialogs.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;

constexpr TextId kTitle{1, 20}, kPrompt{1, 21}, kOk{1, 22};
constexpr float kPromptHeight = 18, kInputHeight = 36, kRowGap = 8, kBodyWidth = 292;

// The one test behind the initial flag, each later change and the confirm step, so the three
// cannot disagree about a text.
bool reads_as_colour(std::string_view text) { return qw::parse_hex_colour(text).has_value(); }

// The body: the prompt above a one-line input holding the colour text.
ov::DialogRefresher colour_hex_entry_content(const std::shared_ptr<ColourHexEntryState>& state,
                                             ov::DialogContext& ctx) {
  qc::Controller& c = ctx.controller;
  // A column whose rows take the dialog's width: centred at their own
  // natural width, the prompt and the input had a few pixels each (the
  // prompt cut after two words, two characters of the code in view).
  ov::FlexRecord column;
  column.spacing = kRowGap;
  column.cross_alignment = ov::kCrossStretch;
  qc::controller_replace_widget(c, ctx.body, std::make_unique<ov::QuorrelColumn>(column));
  {
    const auto cells = ctx.cells.borrow_mut();
    // The body has a fixed content height: 18 for the prompt, 8 for the gap and 36 for the input
    // make 62.
    cells->content_height = cells->preferred_height = kPromptHeight + kRowGap + kInputHeight;
    cells->preferred_width = kBodyWidth;
  }
  const std::string prompt(ui_text(kPrompt));
  (void)ov::dialog_add_child(ctx, c, ctx.body, make_theme_text(prompt, 13, 18), kPromptHeight);
  // The input does not keep the state alive; a change arriving after the state is gone does
  // nothing.
  std::weak_ptr<ColourHexEntryState> weak = state;
  auto input = std::make_unique<qw::quorrel_text_input::QuorrelTextInput>(
      qw::quorrel_text_input::QuorrelTextInput().with_text(state->text).with_placeholder(prompt).with_on_change(
          [weak](std::string text) {
            if (const auto s = weak.lock()) colour_hex_entry_on_change(*s, std::move(text));
          }));
  const qc::WidgetId id = ov::dialog_add_child(ctx, c, ctx.body, std::move(input), kInputHeight);
  ov::dialog_push_focus(ctx, id);
  // No refresher is needed, since the sizes above do not depend on later layouts.
  return {};
}

}  // namespace

std::shared_ptr<ColourHexEntryState> colour_hex_entry_state_new(std::string colour, PendingHexCell pending) {
  auto s = std::make_shared<ColourHexEntryState>();
  // The flag has to be worked out before the next line moves the text away.
  s->valid = ov::shared_flag_new(reads_as_colour(colour));
  s->text = std::move(colour);
  s->pending = std::move(pending);
  s->wake = [] { daxo::quorrel_app::runtime::request_ui_wake(); };
  return s;
}

ov::OverlayId open_colour_hex_entry_dialog(const ov::OverlayHandles& overlays, std::string colour,
                                           PendingHexCell pending) {
  return open_colour_hex_entry_dialog(overlays, colour_hex_entry_state_new(std::move(colour), std::move(pending)));
}

ov::OverlayId open_colour_hex_entry_dialog(const ov::OverlayHandles& overlays,
                                           std::shared_ptr<ColourHexEntryState> state) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions o = host::standard_dialog_frame(std::string(ui_text(kTitle)), {});
  o.content = ov::DialogBodyBuilder(
      [state](ov::DialogContext& ctx) -> ov::DialogRefresher { return colour_hex_entry_content(state, ctx); });
  ov::DialogButtonSpec ok;
  ok.label = std::string(ui_text(kOk));
  ok.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  // The button shares the flag's handle, so a change made by colour_hex_entry_on_change() reaches
  // it without rebuilding the dialog.
  ok.enabled = state->valid;
  ok.closes_dialog = true;
  ok.is_default = true;
  ok.action = [state](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) { colour_hex_entry_confirm(*state); };
  o.buttons.push_back(std::move(ok));
  o.min_size = ov::Size2{220, 0};
  o.max_size = ov::Size2{420, 0};
  return ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
}

void colour_hex_entry_on_change(ColourHexEntryState& state, std::string text) {
  const bool valid = reads_as_colour(text);
  // The old value is read before it is overwritten. Typing on from one readable text to another
  // therefore asks for no wake-up; only crossing between readable and unreadable does.
  const bool was = state.valid->get();
  state.valid->set(valid);
  if (valid != was && state.wake) state.wake();
  state.text = std::move(text);
}

void colour_hex_entry_confirm(const ColourHexEntryState& state) {
  const std::string text = state.text;
  // The text is tested again here, so an unreadable one leaves the cell as it was whatever the
  // button's state. A confirmed text replaces a code still waiting in the cell.
  if (reads_as_colour(text) && state.pending) *state.pending = text;
}

}  // namespace daxo_app_shared::shell
