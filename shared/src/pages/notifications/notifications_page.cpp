/*
 * Shows the notifications page's two tabs as virtual lists and turns their buttons into requests
 * on shared handles. mount_tab_list creates a tab's widgets, then build_page runs each frame,
 * copies a few numbers under the state lock and updates only what changed. The lists ask for rows
 * by index, and each row's text is put together from the item, its payload and the calendar store.
 * Dialog actions and bulk actions run only while the account they were started for is still signed
 * in. Callbacks hold the service weakly, so self_ must be set before anything is mounted.
 */
#include "pages/notifications/notifications_page.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "host/app/date_labels.hpp"
#include "host/app/host_dialogs.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_texts/ui_language.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/util/derived_values.hpp"
#include "shell/pages/owned_page_parts.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::pages {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
namespace ov = daxo::quorrel_overlay::runtime;
namespace rt = daxo::quorrel_app::runtime;
namespace qt = daxo::quorrel_time;
using vessa::NotificationTab;

constexpr TextId kModifiedText{13, 721};  // "Modified by {actor} on {time}"
constexpr TextId kAllDayText{13, 722};   // "{date} (all day)"
constexpr float kRowHeight = 88;

std::string tr(AppLanguage language, TextId id) { return std::string(translate(language, id)); }

// The payload members the rows read, each found once in one walk over the
// payload object; a list of them is read in its order of preference.
enum PayloadKey : std::uint8_t {
  // The values index both kPayloadKeyNames and the pointer table of PayloadMembers, so a new key
  // needs its name at the same position. kPayloadKeyCount must stay last because it sizes both
  // arrays.
  kReason, kTitle, kNotificationType, kCalendarUuid, kCalendarUuidSnake, kCalendarName, kCalendarNameSnake,
  kCalendarColor, kCalendarColour, kCalendarColorHex, kCalendarColourHex, kColorHex, kColourHex, kEventName,
  kEventNameSnake, kSpecialDayStartDate, kNewSpecialDayStartDate, kSpecialDayEndDate, kNewSpecialDayEndDate,
  kOccurrenceStartAtMs, kNewStartAtMs, kStartAtMs, kOldStartAtMs, kOccurrenceEndAtMs, kNewEndAtMs, kEndAtMs,
  kOldEndAtMs, kPayloadKeyCount
};
constexpr std::array<std::string_view, kPayloadKeyCount> kPayloadKeyNames{
    "reason", "title", "notificationType", "calendarUuid", "calendar_uuid", "calendarName", "calendar_name",
    "calendarColor", "calendarColour", "calendarColorHex", "calendarColourHex", "colorHex", "colourHex", "eventName",
    "event_name", "specialDayStartDate", "newSpecialDayStartDate", "specialDayEndDate", "newSpecialDayEndDate",
    "occurrenceStartAtMs", "newStartAtMs", "startAtMs", "oldStartAtMs", "occurrenceEndAtMs", "newEndAtMs", "endAtMs",
    "oldEndAtMs"};

// The key of a member name: an open-addressed table over the names, built
// once, probed with a hash of the name's length and three of its bytes.
class PayloadKeyIndex {
 public:
  // Linear probing: each name goes into its hash slot or the next free one after it, wrapping at
  // the end of the table.
  PayloadKeyIndex() {
    slots_.fill(kEmpty);
    for (std::size_t k = 0; k < kPayloadKeyNames.size(); ++k) {
      std::size_t at = slot_of(kPayloadKeyNames[k]);
      while (slots_[at] != kEmpty) at = (at + 1) % slots_.size();
      slots_[at] = static_cast<std::uint8_t>(k);
    }
  }
  std::optional<PayloadKey> find(std::string_view name) const {
    // slot_of reads the first and last byte of the name, so an empty one must not reach it.
    if (name.empty()) return std::nullopt;
    // Ends because the table always has empty slots: an unknown name runs into one, a known name
    // is met before it.
    for (std::size_t at = slot_of(name);; at = (at + 1) % slots_.size()) {
      const std::uint8_t k = slots_[at];
      if (k == kEmpty) return std::nullopt;
      // Different names can share a slot, so only the full comparison decides.
      if (kPayloadKeyNames[k] == name) return static_cast<PayloadKey>(k);
    }
  }

 private:
  // Never a real entry, since the stored indexes stay far below 255.
  static constexpr std::uint8_t kEmpty = 0xFF;
  static std::size_t slot_of(std::string_view name) {
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(name[i])); };
    // For "title": 5 * 31 + 116 * 7 + 116 * 13 + 101 = 2576, and 2576 % 128 is slot 16.
    return (name.size() * 31 + byte(0) * 7 + byte(name.size() / 2) * 13 + byte(name.size() - 1)) % kSlots;
  }
  static constexpr std::size_t kSlots = 128;  // well over the 27 names: short probes
  std::array<std::uint8_t, kSlots> slots_{};
};

// Keeps pointers into the payload and copies nothing, so the payload must outlive this object and
// every view text() returns.
class PayloadMembers {
 public:
  explicit PayloadMembers(const json::JsonValue& payload) {
    // Built on the first use and shared by all rows; initialisation of a static local is
    // thread-safe.
    static const PayloadKeyIndex index;
    // A payload that is not an object leaves all pointers null, which reads as a payload without
    // members.
    if (!payload.is_object()) return;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      if (const auto k = index.find(std::string_view(it.key()))) at_[*k] = &*it;
    }
  }
  // The first of `keys` that is a non-blank string, trimmed (a view of the
  // payload).
  std::optional<std::string_view> text(std::initializer_list<PayloadKey> keys) const {
    for (const PayloadKey key : keys) {
      const json::JsonValue* v = at_[key];
      // A member that is absent, not a string or blank does not end the search; the next key gets
      // its turn.
      if (v == nullptr || !v->is_string()) continue;
      const std::string_view t = daxo::trim_unicode_whitespace(v->get_ref<const std::string&>());
      if (!t.empty()) return t;
    }
    return std::nullopt;
  }
  const json::JsonValue* at(PayloadKey key) const { return at_[key]; }

 private:
  std::array<const json::JsonValue*, kPayloadKeyCount> at_{};
};

// A whole signed decimal integer ([+-]digits, no blanks), overflow checked.
std::optional<std::int64_t> whole_number(std::string_view text) {
  // std::from_chars takes a minus sign but no plus sign, so one leading plus is removed by hand:
  // "+42" gives 42.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both tests are needed: the error code catches "9223372036854775808", which overflows, and the
  // end pointer catches "12a", where reading stops early.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Gives the first usable value, not the first member present: fractions, texts that are not whole
// numbers and other types are passed over in favour of the next key.
std::optional<std::int64_t> payload_first_millis(const PayloadMembers& payload, std::initializer_list<PayloadKey> keys) {
  for (const PayloadKey key : keys) {
    const json::JsonValue* it = payload.at(key);
    if (it == nullptr) continue;
    // An unsigned value above the largest signed one would turn negative in the conversion, so it
    // is skipped.
    if (it->is_number_integer() && (it->is_number_unsigned() ? it->get<std::uint64_t>() <= INT64_MAX : true))
      return it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>()) : it->get<std::int64_t>();
    if (it->is_string())
      if (auto v = whole_number(it->get_ref<const std::string&>())) return v;
  }
  return std::nullopt;
}

// A row's date labels ("Wed 3 Jan 2024 10:00 CET") in `zone`, with the
// month and day names of the settings' language (as the host's formatter
// takes them) loaded once per row rather than once per label, and the
// zone's abbreviation at each instant. None where the instant has no local
// time.
class RowClock {
 public:
  // Keeps a reference to names that belong to the calling thread, so a clock is to be used on the
  // thread that made it, and briefly.
  explicit RowClock(const qt::TimeZone* zone) : zone_(zone), names_(names_for_settings_language()) {}

  // "%a %-d %b %Y %H:%M %Z" written at the end of `out`; false, `out` as it
  // was, where the instant has no local time.
  bool append_label(std::string& out, std::int64_t ms) const {
    const std::optional<Stamp> at = stamp(ms);
    if (!at) return false;
    const std::size_t before = out.size();
    // A format that appends nothing counts as a failure too; cutting back to the old length keeps
    // the promise that `out` is unchanged.
    if (!append_items(out, names_.items, at->local) || out.size() == before) {
      out.resize(before);
      return false;
    }
    out += ' ';
    out += at->offset.abbreviation();
    return true;
  }

  // An occurrence from `start` to `end` (none, or without a local time: the
  // start alone): within one local day and one zone offset "Wed 3 Jan 2024
  // 09:00–10:30 CET", otherwise both ends in full joined by " – ". False,
  // `out` as it was, where the start has no local time.
  bool append_range(std::string& out, std::int64_t start_ms, std::optional<std::int64_t> end_ms) const {
    const std::optional<Stamp> start = stamp(start_ms);
    if (!start) return false;
    const std::optional<Stamp> end = end_ms ? stamp(*end_ms) : std::nullopt;
    const std::size_t before = out.size();
    // The short form prints the zone once, so both ends must share it. In Berlin on 31 Mar 2024,
    // 01:30 CET to 03:30 CEST lies within one day but crosses the clock change, so both ends are
    // written in full.
    if (end && end->local.day == start->local.day && same_offset(start->offset, end->offset)) {
      if (append_items(out, names_.items, start->local) && out.size() != before) {
        out += "\xE2\x80\x93";
        if (append_items(out, names_.clock, end->local)) {
          out += ' ';
          out += start->offset.abbreviation();
          return true;
        }
      }
      // Takes back the start and the dash as well when the end's clock time cannot be written.
      out.resize(before);
      return false;
    }
    if (!append_label(out, start_ms)) return false;
    if (end) {
      const std::size_t from = out.size();
      out += " \xE2\x80\x93 ";
      // If the end gives no label, the dash goes too and the start stands alone.
      if (!append_label(out, *end_ms)) out.resize(from);
    }
    return true;
  }

 private:
  struct Stamp {
    qt::LocalDateTime local;
    qt::ZoneOffset offset;
  };
  struct Names {
    std::optional<AppLanguage> language;
    std::vector<qt::DateFormatItem> items;  // "%a %-d %b %Y %H:%M"
    std::vector<qt::DateFormatItem> clock;  // "%H:%M"
    qt::DateNames names;  // views of the catalogue, which never moves
  };

  // Both conversions can fail, the instant into the zone and then into a local date; either
  // failure means there is no label.
  std::optional<Stamp> stamp(std::int64_t ms) const {
    const auto when = host::zoned_at(zone_, ms);
    if (!when) return std::nullopt;
    const auto local = host::local_of(*when);
    if (!local) return std::nullopt;
    return Stamp{*local, qt::zone_offset_at(zone_, ms)};
  }
  bool append_items(std::string& out, const std::vector<qt::DateFormatItem>& items, const qt::LocalDateTime& at) const {
    return qt::append_date_items(out, items, at, names_.names);
  }
  // The same zone offset: total and daylight-saving offset and abbreviation.
  static bool same_offset(const qt::ZoneOffset& a, const qt::ZoneOffset& b) {
    // The abbreviation is compared as well, because the short form prints only the start's and it
    // has to hold for the end.
    return a.offset_secs == b.offset_secs && a.dst == b.dst && a.abbreviation() == b.abbreviation();
  }

  // Rows are built on the UI thread, each thread keeps its own copy.
  static const Names& names_for_settings_language() {
    const std::optional<AppLanguage> cached = cached_local_settings_language();
    const AppLanguage language = cached ? *cached : local_settings().language;
    thread_local Names names;
    // The language is empty at first, so the first call on a thread loads the names; later calls
    // reload only after a language switch. The object is updated in place, which keeps references
    // to it valid.
    if (names.language != language) {
      names.language = language;
      names.items = qt::parse_date_format("%a %-d %b %Y %H:%M");
      names.clock = qt::parse_date_format("%H:%M");
      qcal::CalendarTexts texts;
      qcal::calendar_texts_load(texts, language);
      names.names = {texts.weekday_short_names, texts.weekday_names, texts.month_short_names, texts.month_names};
    }
    return names;
  }
  const qt::TimeZone* zone_;
  const Names& names_;
};

// A "#RRGGBB" colour in linear RGBA. Rows name few colours (one a
// calendar), so the last few conversions are kept on each thread.
std::optional<std::array<float, 4>> linear_colour_of(std::string_view hex) {
  struct Seen {
    std::string hex;
    std::optional<std::array<float, 4>> colour;
  };
  // A ring of eight: once it is full, a new text replaces the oldest. The text is the key and is
  // compared exactly, so another letter case is another entry.
  thread_local std::array<Seen, 8> seen;
  thread_local std::size_t next = 0;
  for (const Seen& s : seen)
    if (!s.hex.empty() && s.hex == hex) return s.colour;
  std::optional<std::array<float, 4>> colour = qw::hex_colour_to_linear_rgba(hex);
  if (hex.empty() || hex.size() > 16) return colour;  // only colour-sized texts are kept
  seen[next] = Seen{std::string(hex), colour};
  next = (next + 1) % seen.size();
  return colour;
}

// Titles by position in vessa::calendar_notification_codes(), which notification_payload_row uses
// as the index; the two lists must have the same length and order.
const std::array<TextId, 11> kCalendarTitles{TextId{7, 12}, TextId{7, 18}, TextId{7, 19}, TextId{7, 20},
                                             TextId{7, 13}, TextId{7, 14}, TextId{7, 15}, TextId{7, 16},
                                             TextId{7, 17}, TextId{7, 21}, TextId{7, 22}};

// One row's tile: title, calendar label with its swatch, then the when,
// detail and modified lines; unread rows in the text colour, read ones muted.
lv::VirtualListItem row_item(const NotificationRowText& row, std::uint64_t key,
                             std::shared_ptr<std::function<void(const qc::LayoutRect&)>> on_tap) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  lv::VirtualListItem item;
  item.tile = qw::quorrel_list_tile::QuorrelListTile::make(row.title);
  auto& t = *item.tile;
  t.lines = {row.calendar_label, row.when, row.detail, row.modified};
  // The same height that was given to the virtual list, which reckons with rows of kRowHeight.
  t.height = kRowHeight;
  t.title_size = 13;
  t.subtitle_size = 11.5f;
  t.swatch = true;
  t.swatch_colour = {row.colour[0], row.colour[1], row.colour[2], row.colour[3]};
  t.title_colour = row.unread ? theme.text.word : theme.text_muted.word;
  t.subtitle_colour = theme.text_muted.word;
  // The virtual list takes the plain tap for its selection; the row's
  // dialog opens on the tap with the tile's rectangle.
  t.on_tap_rect = std::move(on_tap);
  item.key = key;
  return item;
}

std::unique_ptr<qw::quorrel_button::QuorrelButton> header_button(const std::string& label, std::string_view icon,
                                                                 std::function<void()> action) {
  using qw::quorrel_button::QuorrelButton;
  std::unique_ptr<QuorrelButton> b;
  // The button falls back to its text label when the catalogue has no such icon, so it is never
  // blank.
  if (qw::icons::icon_catalog_lookup(icon)) {
    b = QuorrelButton::make_with_icon("", icon);
    b->icon_size = {16, 16};
  } else {
    b = QuorrelButton::make(label);
  }
  b->on_click = [action = std::move(action)](qc::Vec2, const qc::LayoutRect&) { action(); };
  return b;
}

// Fixes the height always and the width only when it is above 0; fixed(0, 44) leaves the width to
// the layout.
qc::LayoutParams fixed(float w, float h) {
  qc::LayoutParams p;
  if (w > 0) p.min_width = p.max_width = w;
  p.min_height = p.max_height = h;
  return p;
}

ov::DialogButtonSpec dialog_button(std::string label, std::function<void()> action) {
  // Starts from the host's close button to take over its themed look, then replaces the label.
  // Without an action the button just closes the dialog.
  ov::DialogButtonSpec b = host::dialog_close_button(appthemes::current_theme());
  b.label = std::move(label);
  b.closes_dialog = true;
  if (action) b.action = [action = std::move(action)](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) { action(); };
  return b;
}

void open_dialog(const ov::OverlayHandles& overlays, std::string title, std::string message,
                 std::vector<ov::DialogButtonSpec> buttons) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = host::message_dialog_options(theme);
  options.title = std::move(title);
  options.content = std::move(message);
  options.buttons = std::move(buttons);
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
  // Wakes the UI so that the new dialog shows without waiting for the next input.
  daxo::quorrel_app::runtime::request_ui_wake();
}

// The page's service for both tabs. It is owned through a shared_ptr and made by
// make_notifications_service, which also fills self_; the callbacks built here copy that weak
// pointer.
class ProgramNotificationsService final : public shell::NotificationsService {
 public:
  ProgramNotificationsService(vessa::NotificationsPageHandles h, qcal::CalendarStore store,
                              std::function<std::string()> owner_key)
      : h_(std::move(h)), store_(std::move(store)), owner_key_(std::move(owner_key)) {}

  qc::WidgetId mount_tab_list(qc::Controller& c, qc::WidgetId column, std::size_t index,
                              const rt::WindowRuntimeHandles& ui) override {
    const auto tab = static_cast<NotificationTab>(std::min<std::size_t>(index, 1));
    const AppLanguage language = local_settings().language;
    const appthemes::ThemeSnapshot theme = appthemes::current_theme();
    // Kept for the dialogs, which are opened later from callbacks; until a tab has been mounted
    // there is nowhere to open them.
    overlays_ = ui.overlay_handles;
    Tab& t = tabs_[index];
    // The header row: the summary, then the two bulk buttons.
    ov::FlexRecord row;
    row.spacing = 8;
    row.cross_alignment = ov::kCrossCentre;
    const qc::WidgetId header = qc::controller_add_child_widget(c, column, {}, fixed(0, 44),
                                                                std::make_unique<ov::QuorrelRow>(row));
    auto summary = std::make_unique<qw::quorrel_text::QuorrelText>(
        vessa::notification_tab_summary_text(tab, 0, 0, language));
    summary->font_size = 16;
    summary->line_height = 20;
    summary->colour = theme.text.word;
    qc::LayoutParams summary_params = fixed(0, 44);
    summary_params.flex = 1;
    t.summary = qc::controller_add_child_widget(c, header, {}, summary_params, std::move(summary));
    // Weak on purpose: the service holds the list model and the model holds the row callback, so a
    // shared pointer in it would form a cycle and nothing would be freed.
    const std::weak_ptr<ProgramNotificationsService> weak = self_;
    qc::controller_add_child_widget(c, header, {}, fixed(30, 30),
                                    header_button(tr(language, TextId{7, 8}), "readall", [weak, tab] {
                                      // The owner is read at the tap itself, so this write applies
                                      // to whoever is signed in at that moment. Deleting
                                      // everything goes through a confirmation instead.
                                      if (auto s = weak.lock()) s->write_bulk(tab, vessa::BulkNotificationAction::MarkAllRead, s->owner_key_());
                                    }));
    qc::controller_add_child_widget(c, header, {}, fixed(30, 30),
                                    header_button(tr(language, TextId{7, 9}), "delete", [weak, tab] {
                                      if (auto s = weak.lock()) s->confirm_delete_all(tab);
                                    }));
    // The status line under the header.
    auto status = std::make_unique<qw::quorrel_text::QuorrelText>(std::string());
    status->font_size = 12;
    status->line_height = 16;
    status->colour = theme.text_muted.word;
    t.status = qc::controller_add_child_widget(c, column, {}, fixed(0, 16), std::move(status));
    // The list.
    t.model = lv::virtual_list_new(0, kRowHeight, [weak, tab](std::uint64_t i) {
      // A list can outlive the service for a moment; it then gets an empty item.
      if (auto s = weak.lock()) return s->build_row(tab, i);
      return lv::VirtualListItem{};
    });
    auto view = shell::make_paged_list_view(t.model, 8, {0, 0, 0, 8});
    qc::LayoutParams list_params;
    list_params.flex = 1;
    list_params.clip = true;
    t.list = qc::controller_add_child_widget(c, column, {}, list_params, std::move(view));
    // build_page and the list's own paging state work on this model, so it has to know which
    // widget shows it.
    t.model.borrow_mut()->list_widget = t.list;
    // The remembered values described the previous widgets. Clearing them makes the next
    // build_page fill the new list and both labels.
    t.applied_generation.reset();
    t.summary_key.reset();  // the new label reads 0 and 0
    t.shown_status.reset();
    return t.list;
  }

  void refresh(std::size_t, lv::RefreshDoneFlag done) override { vessa::notification_list_refresh(h_, std::move(done)); }

  void build_page(qc::Controller& c, const shell::NotificationsSectionWidgets&, std::size_t selected_tab,
                  const shell::PixelRect&) override {
    const AppLanguage language = local_settings().language;
    // Set only when it differs, so a quiet frame does not write to the shared value.
    if (h_.selected_tab->get() != selected_tab) h_.selected_tab->set(selected_tab);
    // Runs before the state is copied below, so this frame already shows what it changes.
    vessa::notifications_page_apply(h_);
    struct Seen {
      std::int64_t total = 0;
      std::int64_t unread = 0;
      std::size_t count = 0;
      bool has_more = false;
    };
    std::array<Seen, 2> seen;
    {
      // Only numbers are copied; the status is copied only when it changed,
      // so a quiet frame allocates nothing.
      std::lock_guard guard(h_.state->lock);
      const vessa::NotificationsPageState& s = h_.state->value;
      for (std::size_t i = 0; i < 2; ++i) {
        const vessa::NotificationTabState& t = s.tab(static_cast<NotificationTab>(i));
        // An empty cursor means the last page has been loaded.
        seen[i] = {t.total, t.unread, t.items.size(), !t.next_cursor.empty()};
      }
      // status_ keeps the last copy, so the texts inside are copied only after a real change and
      // the labels can be written without the lock.
      if (s.status != status_) status_ = s.status;
    }
    const std::uint64_t generation = h_.generation->load();
    const bool loading = !h_.list->is_idle();
    std::optional<NotificationTab> more;
    for (std::size_t i = 0; i < 2; ++i) {
      Tab& t = tabs_[i];
      // A tab that was never mounted has no widgets to update.
      if (!t.list) continue;
      const SummaryKey key{seen[i].total, seen[i].unread, language};
      // The language is part of the key, so a language switch rewrites the summary even when the
      // counts stay the same.
      if (t.summary_key != key) {
        t.summary_key = key;
        shell::put_label_text(c, t.summary,
                              vessa::notification_tab_summary_text(static_cast<NotificationTab>(i), key.total,
                                                                   key.unread, language));
      }
      // Written in the language shown now: a switch rewrites it.
      if (!t.shown_status || t.shown_status->first != status_ || t.shown_status->second != language) {
        t.shown_status.emplace(status_, language);
        shell::put_label_text(c, t.status, vessa::notification_status_text(status_, language));
      }
      // The generation catches changes that leave the number of rows as it was, such as a row
      // turning read; the count catches a list that has grown or shrunk.
      if (t.applied_generation != generation || t.model.borrow()->item_count != seen[i].count) {
        lv::virtual_list_set_item_count(t.model, seen[i].count);
        auto v = t.model.borrow_mut();
        v->pending_empty_state = seen[i].count == 0;
        v->list_changed = true;
        qc::controller_invalidate_widget(c, t.list);
        qc::controller_mark_layout_dirty(c, t.list);
      }
      t.applied_generation = generation;
      auto v = t.model.borrow_mut();
      v->paging_enabled = seen[i].has_more;
      v->page_loading = loading;
      v->page_size = 15;
      v->prefetch_distance = 4;
      // A request made while a load is running, or when there is nothing more to load, is dropped
      // here, so it cannot fire later.
      if (loading || !seen[i].has_more) v->load_more_request.reset();
      // The exchange clears the request in either case. If both tabs ask in one frame, the first
      // one is loaded; the other list has to ask again.
      if (std::exchange(v->load_more_request, std::nullopt) && !more) more = static_cast<NotificationTab>(i);
    }
    if (more && !loading) (void)vessa::start_notification_list_load(h_, *more, false);
  }

  // Set once by make_notifications_service, since a constructor has no shared_ptr to its own
  // object yet.
  std::weak_ptr<ProgramNotificationsService> self_;

 private:
  // What a tab's summary label was last written from.
  struct SummaryKey {
    std::int64_t total = 0;
    std::int64_t unread = 0;
    AppLanguage language = AppLanguage::En;
    bool operator==(const SummaryKey&) const = default;
  };
  struct Tab {
    // Empty until the label has been written, which differs from every real key and so forces the
    // first write.
    std::optional<SummaryKey> summary_key;
    std::optional<std::pair<vessa::NotificationStatus, AppLanguage>> shown_status;
    qc::WidgetId summary = 0;
    qc::WidgetId status = 0;
    qc::WidgetId list = 0;
    lv::VirtualListRef model = lv::virtual_list_new(0, kRowHeight, nullptr);
    std::optional<std::uint64_t> applied_generation;
  };

  // The row at `index`: the item is copied under the state lock (its payload
  // is shared, not copied), the lock released, then the store is read.
  lv::VirtualListItem build_row(NotificationTab tab, std::uint64_t index) {
    std::optional<vessa::VessaNotificationItem> item;
    {
      std::lock_guard guard(h_.state->lock);
      const auto& items = h_.state->value.tab(tab).items;
      // The list may still ask for a row that the state no longer has, since its item count is
      // brought up to date only in build_page. Such a row comes out empty.
      if (index < items.size()) item = items[index];
    }
    if (!item) return {};
    const AppLanguage language = local_settings().language;
    const NotificationRowText row = notification_payload_row(*item, tab, store_, language);
    const std::weak_ptr<ProgramNotificationsService> weak = self_;
    const std::uint64_t key = notification_row_key(item->event.event_id);
    // The handler carries the key and not the index, so a tap still finds its item after new
    // notifications have shifted the rows.
    auto tap = std::make_shared<std::function<void(const qc::LayoutRect&)>>([weak, tab, key](const qc::LayoutRect&) {
      if (auto s = weak.lock()) s->activate(tab, {key});
    });
    return row_item(row, key, std::move(tap));
  }

  // A row's dialog: the first item with the last given key, by its current
  // read state. The buttons write only while the same account is signed in.
  void activate(NotificationTab tab, const std::vector<std::uint64_t>& keys) {
    if (keys.empty() || !overlays_.runtime) return;
    const std::uint64_t key = keys.back();
    // The id and the wanted read state are copied out, and the dialog is put together after the
    // lock is released.
    std::optional<std::pair<std::string, bool>> found;
    {
      std::lock_guard guard(h_.state->lock);
      for (const vessa::VessaNotificationItem& item : h_.state->value.tab(tab).items) {
        if (notification_row_key(item.event.event_id) != key) continue;
        found.emplace(item.event.event_id, !item.is_read);
        break;
      }
    }
    if (!found) return;
    const AppLanguage language = local_settings().language;
    // The account at the moment of opening. Each button compares it with the current one, because
    // the user may switch accounts while the dialog stands open.
    const std::string owner = owner_key_();
    const auto [id, mark_read] = *found;
    std::vector<ov::DialogButtonSpec> buttons;
    // The buttons hold copies of the handles and the owner function instead of the service, so
    // they work even if the page's service is gone.
    const vessa::NotificationsPageHandles h = h_;
    const std::function<std::string()> now_owner = owner_key_;
    // The label follows the action: an unread item offers to be marked read, a read one to be
    // marked unread.
    buttons.push_back(dialog_button(tr(language, mark_read ? TextId{7, 4} : TextId{7, 5}),
                                    [h, now_owner, owner, id = id, tab, mark_read = mark_read] {
                                      if (now_owner() != owner) return;
                                      h.pending_read_change->set(vessa::PendingReadChange{id, tab, mark_read});
                                      daxo::quorrel_app::runtime::request_ui_wake();
                                    }));
    buttons.push_back(dialog_button(tr(language, TextId{1, 4}), [h, now_owner, owner, id = id] {
      if (now_owner() != owner) return;
      h.pending_deletion->set(vessa::PendingDeletion{id});
      daxo::quorrel_app::runtime::request_ui_wake();
    }));
    // No action: the button only closes the dialog.
    buttons.push_back(dialog_button(tr(language, TextId{1, 2}), nullptr));
    open_dialog(overlays_, tr(language, TextId{7, 6}), tr(language, TextId{7, 7}), std::move(buttons));
  }

  // `owner` is the account the action was meant for. If another one is signed in by now, nothing
  // is written.
  void write_bulk(NotificationTab tab, vessa::BulkNotificationAction action, const std::string& owner) {
    if (owner_key_() != owner) return;
    h_.pending_bulk->set(vessa::PendingBulkAction{tab, action});
    daxo::quorrel_app::runtime::request_ui_wake();
  }

  void confirm_delete_all(NotificationTab tab) {
    if (!overlays_.runtime) return;
    const AppLanguage language = local_settings().language;
    // The count is the one at the time of opening and serves only the message; the action itself
    // carries just the tab.
    const std::int64_t total = h_.state->get().tab(tab).total;
    const std::string name = vessa::notification_tab_title(tab, language);
    std::string message = fill_placeholder(translate(language, TextId{7, 45}), "{count}", std::to_string(total));
    message = fill_placeholder(message, "{tab}", name);
    // Taken before the question is asked, so a yes given after a change of account deletes
    // nothing.
    const std::string owner = owner_key_();
    const std::weak_ptr<ProgramNotificationsService> weak = self_;
    std::vector<ov::DialogButtonSpec> buttons;
    buttons.push_back(dialog_button(tr(language, TextId{1, 14}), nullptr));
    buttons.push_back(dialog_button(tr(language, TextId{1, 13}), [weak, tab, owner] {
      if (auto s = weak.lock()) s->write_bulk(tab, vessa::BulkNotificationAction::DeleteAll, owner);
    }));
    open_dialog(overlays_, tr(language, TextId{7, 25}) + " " + name, std::move(message), std::move(buttons));
  }

  vessa::NotificationsPageHandles h_;
  qcal::CalendarStore store_;
  std::function<std::string()> owner_key_;
  ov::OverlayHandles overlays_;
  std::array<Tab, 2> tabs_;
  vessa::NotificationStatus status_;  // the state's status as last copied
};

}  // namespace

// The 64-bit FNV-1a hash of the id's bytes, so an item keeps its key across reloads and positions.
// Two ids could in theory share a key, in which case activate takes the first item that matches.
std::uint64_t notification_row_key(std::string_view notification_id) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char b : notification_id) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  // Zero is never handed out as a key; a hash of 0 becomes 1.
  return h == 0 ? 1 : h;
}

// Turns a code into words: "VAPI_EVENT_CREATED" gives "EVENT CREATED", and "calendar_shareRevoked"
// gives "Calendar share Revoked". Capitals in a row are not split, since a break needs a
// lower-case letter before it.
std::string humanize_notification_code(std::string_view code, AppLanguage language) {
  std::string_view t = daxo::trim_unicode_whitespace(code);
  if (t.substr(0, 5) == "VAPI_") t.remove_prefix(5);
  std::string spaced(t);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  // A blank code, a bare "VAPI_" or nothing but underscores ends here with the fallback text, so
  // the code below always has at least one character.
  if (daxo::trim_unicode_whitespace(spaced).empty()) return tr(language, TextId{7, 23});
  // By code point, with the Unicode case properties: a blank before an
  // upper-case character that directly follows a lower-case one. Bytes that
  // are not well-formed UTF-8 are copied as they are and have no case.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(spaced.data());
  const auto length = static_cast<std::int32_t>(spaced.size());
  std::string out;
  out.reserve(spaced.size() + 8);
  bool after_lower = false;
  std::int32_t first_end = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 ch = 0;
    // Moves i past one character and sets ch negative for malformed bytes, which the two property
    // tests below rely on.
    U8_NEXT(bytes, i, length, ch);
    const bool upper = ch >= 0 && u_hasBinaryProperty(ch, UCHAR_UPPERCASE);
    if (upper && after_lower) out += ' ';
    // On the first pass `out` is still empty, so this is the byte length of the first character,
    // the part that is replaced at the end.
    if (start == 0) first_end = static_cast<std::int32_t>(out.size()) + (i - start);
    out.append(spaced, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    after_lower = ch >= 0 && u_hasBinaryProperty(ch, UCHAR_LOWERCASE);
  }
  // The first character's full upper-case mapping ("ß" gives "SS").
  UChar32 first = 0;
  std::int32_t at = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(out.data()), at, first_end, first);
  if (first < 0) return out;
  // Two units, because a character beyond the basic plane takes a surrogate pair in UTF-16.
  UChar one[2];
  std::int32_t one_len = 0;
  U16_APPEND_UNSAFE(one, one_len, first);
  UChar upper[16];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale selects the root rules, so "i" becomes "I" whatever the system's language is.
  const std::int32_t upper_len = u_strToUpper(upper, 16, one, one_len, "", &status);
  // From here on any failure returns the spaced text as it is, only without the capital.
  if (U_FAILURE(status) || upper_len <= 0) return out;
  std::string mapped;
  for (std::int32_t k = 0; k < upper_len;) {
    UChar32 c = 0;
    U16_NEXT(upper, k, upper_len, c);
    char buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, c, error);
    if (error) return out;
    mapped.append(buf, static_cast<std::size_t>(n));
  }
  // The capital may have another byte length than the original, so it is joined to the rest
  // instead of being written over it.
  return mapped + out.substr(static_cast<std::size_t>(first_end));
}

// Fills the texts and the colour of one row. Views taken from the payload and the event are copied
// into the row's own strings, so the result does not depend on the item afterwards.
NotificationRowText notification_payload_row(const vessa::VessaNotificationItem& item, NotificationTab tab,
                                             const qcal::CalendarStore& store, AppLanguage language) {
  const vessa::VessaNotificationEvent& e = item.event;
  const PayloadMembers p(e.payload_value());
  NotificationRowText row;
  row.unread = !item.is_read;
  const RowClock clock(qcal::calendar_display_time_zone(store));
  std::string_view actor;
  // The first candidate that is not blank names the actor, the user id coming last; if all are
  // blank, a translated general name is used.
  for (const std::string_view candidate : {std::string_view(e.actor_card[1]), std::string_view(e.actor_card[0]),
                                           std::string_view(e.actor_user_id)}) {
    actor = daxo::trim_unicode_whitespace(candidate);
    if (!actor.empty()) break;
  }
  if (actor.empty()) actor = translate(language, TextId{7, 3});
  std::string time;
  time.reserve(32);
  if (!clock.append_label(time, e.occurred_at)) time = translate(language, TextId{7, 24});
  // One pass: an actor's name holding "{time}" stays as it is.
  const std::array<PlaceholderValue, 2> modified{PlaceholderValue{"{actor}", actor}, PlaceholderValue{"{time}", time}};
  // Must come before the system branch moves `time` away, because the placeholder list holds a
  // view of it.
  row.modified = fill_placeholders(translate(language, kModifiedText), modified);
  // System notifications belong to no calendar, so this branch returns before any calendar is
  // looked up.
  if (tab == NotificationTab::System) {
    row.title = humanize_notification_code(e.api_code, language);
    row.calendar_label = "System";
    row.when = std::move(time);
    const std::optional<std::string_view> reason = p.text({kReason, kTitle, kNotificationType});
    row.detail = reason ? humanize_notification_code(*reason, language) : tr(language, TextId{7, 23});
    row.colour = {0.45f, 0.49f, 0.55f, 1.0f};
    return row;
  }
  // The id may be missing; then the store is not asked, and the label and the colour must come
  // from the payload or the defaults.
  const std::optional<std::string_view> calendar_id = p.text({kCalendarUuid, kCalendarUuidSnake});
  std::optional<qcal::CalendarRow> calendar;
  if (calendar_id) calendar = qcal::calendar_store_find_calendar(store, *calendar_id);
  // The payload's own name goes first, then the name in the store, then the bare id, and last a
  // translated general label.
  if (auto name = p.text({kCalendarName, kCalendarNameSnake})) {
    row.calendar_label = *name;
  } else if (calendar && calendar->size() > 5 && !daxo::trim_unicode_whitespace((*calendar)[5]).empty()) {
    row.calendar_label = daxo::trim_unicode_whitespace((*calendar)[5]);
  } else {
    row.calendar_label = calendar_id ? *calendar_id : translate(language, TextId{7, 2});
  }
  row.colour = {0.31f, 0.47f, 0.77f, 1.0f};
  bool coloured = false;
  for (const PayloadKey key : {kCalendarColor, kCalendarColour, kCalendarColorHex, kCalendarColourHex, kColorHex, kColourHex}) {
    // A text that is not a colour does not stop the search; the next key is tried, and the default
    // set above stays if none converts.
    if (auto hex = p.text({key}))
      if (const auto c = linear_colour_of(*hex)) {
        row.colour = *c;
        coloured = true;
        break;
      }
  }
  // The store's colour counts only when the payload gave none. The size check guards the column
  // read.
  if (!coloured && calendar && calendar->size() > 7)
    if (const auto c = linear_colour_of((*calendar)[7])) row.colour = *c;
  const std::optional<std::string_view> detail = p.text({kTitle, kEventName, kEventNameSnake});
  row.detail = detail ? *detail : translate(language, TextId{7, 19});
  const auto& codes = vessa::calendar_notification_codes();
  const auto known = std::find(codes.begin(), codes.end(), e.api_code);
  // A known code takes its title from the table by position. An unknown one is turned into words,
  // from the payload's notification type if there is one and from the code itself otherwise.
  if (known != codes.end()) {
    row.title = translate(language, kCalendarTitles[static_cast<std::size_t>(known - codes.begin())]);
  } else {
    row.title = humanize_notification_code(p.text({kNotificationType}).value_or(e.api_code), language);
  }
  // When: a special day, else the occurrence's start (and end).
  if (auto start_day = p.text({kSpecialDayStartDate, kNewSpecialDayStartDate})) {
    const std::optional<std::string_view> end_day = p.text({kSpecialDayEndDate, kNewSpecialDayEndDate});
    std::string days(*start_day);
    // A special day that ends on the day it starts is written once; otherwise it reads like
    // "2024-05-01 – 2024-05-03".
    if (end_day && *end_day != *start_day) days.append(" \xE2\x80\x93 ").append(*end_day);
    row.when = fill_placeholder(translate(language, kAllDayText), "{date}", days);
  } else if (auto start = payload_first_millis(p, {kOccurrenceStartAtMs, kNewStartAtMs, kStartAtMs, kOldStartAtMs})) {
    row.when.reserve(64);
    // The end is optional: without a usable value append_range writes the start alone.
    const auto end = payload_first_millis(p, {kOccurrenceEndAtMs, kNewEndAtMs, kEndAtMs, kOldEndAtMs});
    if (!clock.append_range(row.when, *start, end)) row.when = translate(language, TextId{7, 24});
  } else {
    row.when = translate(language, TextId{7, 24});
  }
  return row;
}

std::shared_ptr<shell::NotificationsService> make_notifications_service(vessa::NotificationsPageHandles handles,
                                                                       qcal::CalendarStore store,
                                                                       std::function<std::string()> owner_key) {
  auto service =
      std::make_shared<ProgramNotificationsService>(std::move(handles), std::move(store), std::move(owner_key));
  // Has to happen before the service is handed out, because every callback made while mounting
  // copies this pointer, and an empty one would make them all do nothing.
  service->self_ = service;
  return service;
}

}  // namespace daxo_app_shared::pages
