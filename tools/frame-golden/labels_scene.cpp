// The translated-labels panel of frame-golden: the catalogue texts whose room
// is fixed, drawn at their real sizes into slots as wide as that room (tab
// strips of a window 829.44 px wide, the weekday header and its overflow
// count, the picker's month and AM/PM columns, the selection bar's menu rows,
// the language menu, the dialog buttons that take equal shares of a dialog),
// and a long confirmation text wrapped at the standard dialog's widest body,
// in one language.
#include <memory>
#include <string>
#include <vector>

#include "golden_support/golden_support.hpp"
#include "labels_scene.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "widgets_scene.hpp"

namespace qc = daxo::quorrel_controller;
using daxo_app_shared::AppLanguage;

namespace frame_golden {
namespace {

constexpr float kWindow = 829.44f;
constexpr float kLeft = 5.0f;
constexpr std::uint32_t kInk = 0xFF362A22u;      // #222A36
constexpr std::uint32_t kCaption = 0xFF857A70u;  // #707A85
const qc::Rgba kSlotFills[2] = {{0.86f, 0.90f, 0.96f, 1.0f}, {0.78f, 0.84f, 0.93f, 1.0f}};

struct Panel {
  std::vector<qc::PaintRect> slots;
  std::vector<qc::PaintText> texts;

  void text(std::string_view s, float l, float t, float w, float h, float size, float line, std::uint32_t colour,
            std::uint8_t wrap = 0) {
    qc::PaintText item;
    item.text = std::string(s);
    item.box = {2 * l / kLabelsW - 1, 1 - 2 * t / kLabelsH, 2 * w / kLabelsW, 2 * h / kLabelsH};
    item.font_size = size;
    item.line_height = line;
    item.colour = colour;
    item.flags[0] = 1;  // sRGB: the renderer linearises it
    item.flags[2] = wrap;
    texts.push_back(std::move(item));
  }

  void caption(std::string_view s, float top, float left = kLeft, float width = kWindow) {
    text(s, left, top, width, 14, 10, 13, kCaption);
  }

  // A slot of `width` x `height` at (l, t) holding `s` at `size`, vertically
  // centred on one line.
  void slot(std::string_view s, float l, float t, float width, float height, float size, int shade) {
    const qc::LayoutRect r = frame_from_pixels(l, t, l + width, t + height, kLabelsW, kLabelsH);
    slots.push_back(qc::plain_fill(r.center.x, r.center.y, r.size.x, r.size.y, kSlotFills[shade % 2]));
    const float line = size * 1.3f;
    text(s, l, t + (height - line) / 2, width, line, size, line, kInk);
  }

  // A strip of `ids` in equal slots of `room`, `gap` apart.
  void strip(AppLanguage lang, std::int32_t section, std::uint32_t first, std::uint32_t last, float room,
             float gap, float top, float size, float left = kLeft) {
    for (std::uint32_t id = first; id <= last; ++id) {
      const int i = static_cast<int>(id - first);
      slot(daxo_app_shared::translate(lang, section, id), left + i * (room + gap), top, room, 26, size, i);
    }
  }
};

}  // namespace

std::vector<qc::SceneBatch> labels_panel(AppLanguage lang) {
  Panel p;
  p.caption("Tabs at 14 px, each w / n of the window: settings, contacts, posts", 4);
  p.strip(lang, 5, 2, 3, kWindow / 2, 0, 20, 14);
  p.strip(lang, 6, 1, 3, kWindow / 3, 0, 50, 14);
  p.strip(lang, 13, 23, 24, kWindow / 2, 0, 80, 14);

  p.caption("Weekday header at 14 px and overflow count at 8 px, a seventh of the window each", 112);
  p.strip(lang, 11, 32, 38, kWindow / 7, 0, 128, 14);
  const std::string more = daxo_app_shared::fill_placeholder(daxo_app_shared::translate(lang, 11, 42), "{}", "99");
  p.slot(more, kLeft, 158, kWindow / 7, 14, 8, 0);

  p.caption("Picker columns at 15 px in the narrowest dialog: months, then AM and PM", 178);
  const float columns = 192.0f - 2 * 6.0f - 2 * 3.0f;
  p.strip(lang, 11, 13, 24, columns * 0.96f / 3.0f, 3, 194, 15);
  p.strip(lang, 11, 39, 40, columns * 0.68f / 2.40f, 3, 194, 15, 720);

  p.caption("Selection bar menu rows at 14 px, the narrowest menu less its margins", 228);
  p.strip(lang, 13, 1, 5, 140 - 2 * 8, 8, 244, 14);

  p.caption("Language menu, 248 wide less its margins, each language by its own name", 278);
  static constexpr AppLanguage kMenuOrder[24] = {
      AppLanguage::En, AppLanguage::Bn, AppLanguage::Bg, AppLanguage::El, AppLanguage::Hi, AppLanguage::Pa,
      AppLanguage::Ru, AppLanguage::Uk, AppLanguage::Cs, AppLanguage::Da, AppLanguage::De, AppLanguage::Es,
      AppLanguage::Fr, AppLanguage::Hr, AppLanguage::It, AppLanguage::Hu, AppLanguage::Nl, AppLanguage::Nb,
      AppLanguage::Pl, AppLanguage::Pt, AppLanguage::Sk, AppLanguage::Fi, AppLanguage::Sv, AppLanguage::Tr};
  for (int i = 0; i < 24; ++i) {
    const AppLanguage entry = kMenuOrder[i];
    const std::string shown = std::string(entry == lang ? "(o) " : "( ) ") +
                              std::string(daxo_app_shared::translate(entry, 0, daxo_app_shared::app_language_name_id(entry)));
    p.slot(shown, kLeft + (i / 8) * (248 - 16 + 16), 294 + (i % 8) * 22, 248 - 16, 22, 14, i);
  }

  p.caption("Account deletion confirmation at 14 px, wrapped in the widest dialog body (432 px)", 478, kLeft, 432);

  // The pickers' and date sheets' buttons, each its share of the dialog
  // inside its 20 px insets (the share of two buttons in a 320 px picker,
  // Cancel and Set; one in the 420 px list picker, Close and Select), at the
  // buttons' text size.
  const float button_text = daxo_app_shared::appthemes::current_theme().font_size;
  const float share = daxo::quorrel_overlay::runtime::dialog_button_share(2, 320.0f - 2 * 20.0f);
  const float alone = daxo::quorrel_overlay::runtime::dialog_button_share(1, 420.0f - 2 * 20.0f);
  p.caption("Dialog buttons, each its share", 494, 452, 380);
  p.slot(daxo_app_shared::translate(lang, 1, 2), 452, 510, share, 32, button_text, 0);
  p.slot(daxo_app_shared::translate(lang, 1, 11), 452 + share + 12, 510, share, 32, button_text, 1);
  p.slot(daxo_app_shared::translate(lang, 1, 1), 452, 550, alone, 32, button_text, 1);
  p.slot(daxo_app_shared::translate(lang, 1, 10), 452 + alone + 12, 550, alone, 32, button_text, 0);
  const float body = 480 - 2 * 24;
  const qc::LayoutRect page = frame_from_pixels(kLeft, 494, kLeft + body, kLabelsH - 6, kLabelsW, kLabelsH);
  p.slots.push_back(qc::plain_fill(page.center.x, page.center.y, page.size.x, page.size.y, kSlotFills[0]));
  p.text(daxo_app_shared::translate(lang, 5, 37), kLeft, 494, body, kLabelsH - 500, 14, 14 * 1.45f, kInk, 3);

  std::vector<qc::SceneBatch> batches;
  qc::SceneBatch back = daxo::golden::whole_surface_batch(1, 0, 0);
  const qc::LayoutRect all = frame_from_pixels(0, 0, kLabelsW, kLabelsH, kLabelsW, kLabelsH);
  std::vector<qc::PaintRect> fills = {
      qc::plain_fill(all.center.x, all.center.y, all.size.x, all.size.y, {0.965f, 0.973f, 0.984f, 1.0f})};
  fills.insert(fills.end(), p.slots.begin(), p.slots.end());
  back.rect_prims = std::make_shared<const std::vector<qc::PaintRect>>(std::move(fills));
  batches.push_back(std::move(back));
  qc::SceneBatch words = daxo::golden::whole_surface_batch(2, 1, 1);
  words.text_items = std::make_shared<const std::vector<qc::PaintText>>(std::move(p.texts));
  batches.push_back(std::move(words));
  return batches;
}

}  // namespace frame_golden
