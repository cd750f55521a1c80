// shell-golden-scenes: builds the shell frame on a real controller, puts the
// shell state into fixed situations and writes the composed scenes as dumps,
// which frame-golden draws on Vulkan and OpenGL ES and compares with golden
// images.
//
//   shell-golden-scenes OUT_DIR
//
// Every scene is written in English; the month page at rest, the sign-in
// page and the contacts page are also written in each translated language
// of kLanguages, as <scene>_<code>.dump, with the shell's language port and
// the stored local settings both in that language; the demo dialog also in
// each language of kDialogLanguages.
//
// Scenes (640 x 480 physical pixels, scale 1), on the month page but the last four:
//   shell_rest.dump            at rest, without window decorations
//   shell_rest_decorated.dump  at rest, with the title bar and resize bands
//   shell_drawer_left.dump     the application menu half open from the left
//   shell_drawer_top.dump      the drawer half open from the top
//   shell_app_menu.dump        the app menu open, signed in, with the profile
//   shell_app_menu_dark.dump   header (name, login, picture), light and dark
//   shell_calendar_drawer.dump the calendar drawer open on the right with its
//                              sections, rows and check boxes (one unticked)
//   shell_search_two.dump      the search panel with two results
//   shell_login.dump           the sign-in page, its logo 8 s into forming
//   shell_login_notice.dump    the sign-in page with a notice of three lines
//   shell_demo_dialog.dump     the animation demo dialog over the settings page
//   shell_contacts.dump        the contacts page with rows from a scene service
//   shell_profile.dump         the own profile page with pictures (a dump keeps
//                              no pixels: they draw as grey checkers) and details
//   shell_reminders.dump       the reminders page with four rows (an own
//   shell_reminders_dark.dump  calendar's, a hidden private one, one whose
//                              event is not loaded, a group e-mail), in the
//                              default and the dark theme
//   shell_change_review.dump   the review of an unfinished Google series
//                              deletion over the month page
//   shell_login_busy.dump      "Signing in…" over the sign-in page
//   shell_create_account_busy.dump  "Creating account..." over the
//                              create-account page
//   shell_google_sign_in.dump  the Google sign-in dialog over the sign-in page
//   shell_forgot_password.dump the forgot-password dialog over the sign-in page
//   shell_contacts_rows.dump   the program's contacts rows on the three tabs:
//   shell_contacts_requests.dump  accepted contacts with pictures, one still
//   shell_contacts_safety.dump    loading, saved, request and safety rows
//   shell_contact_editor.dump  the contact editor, a contact's actions menu,
//   shell_contact_menu.dump    the Request Contact dialog and the block
//   shell_contact_request.dump dialog of a known contact over the Contacts
//   shell_contact_block.dump   tab
//   shell_notifications.dump   the notifications page on its Calendar tab
//   shell_notifications_system.dump  and its System tab (read and unread
//                              rows, calendar swatches, the status line)
//   shell_notifications_row_dialog.dump  a row's dialog (tapped) and the
//   shell_notifications_delete_all.dump  Delete all confirmation over it
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_image_processing/processing.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "standin/memory_secure_storage.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "host/app/account_data.hpp"
#include "host/app/connected_calendars_review.hpp"
#include "shell/drawers/app_menu.hpp"
#include "shell/drawers/calendar_drawer.hpp"
#include "shell/pages/create_account_section.hpp"
#include "shell/pages/reminders/reminders_service.hpp"
#include "shell/pages/sign_in_dialogs.hpp"
#include "core/vessa/vessa_records.hpp"
#include "pages/notifications/notifications_page.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "shell/shell.hpp"

using namespace daxo_app_shared;
using namespace daxo_app_shared::shell;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;

namespace {

const Instant kNow{100, 0};
// Wednesday 10 March 2027, 12:00 UTC; the month page shows March 2027.
constexpr std::int64_t kWallMs = 1804680000000;
const std::int64_t kMarch2027 = *daxo::quorrel_time::days_from_civil(2027, 3, 1);

struct Scene {
  const char* name{};
  bool decorated{};
  void (*setup)(ShellState&);
  ShellPage page = ShellPage::CalendarMonth;
  // Animations run to this instant before the scene is written.
  std::optional<Instant> advance_to{};
  bool demo_dialog = false;
  bool contacts = false;
  bool profile = false;
  // The sign-in notice the session snapshot holds.
  const char* notice = nullptr;
  bool calendar_drawer = false;
  AppLanguage language = AppLanguage::En;
  bool reminders = false;
  bool dark = false;
  bool change_review = false;
  // The app menu of a signed-in account with its profile header.
  bool app_menu = false;
  // Opened over the page before the first overlay pass.
  void (*overlay)(const daxo::quorrel_overlay::runtime::OverlayHandles&) = nullptr;
  // The program's contacts rows (the contacts module's page, filled here)
  // on this tab: 0 Contacts, 1 Requests, 2 Safety.
  std::optional<std::uint8_t> contacts_rows_tab{};
  // The program's notifications page on this tab (0 Calendar, 1 System),
  // after a tap on its first row (1) or on its "Delete all" button (2).
  std::optional<std::uint8_t> notifications_tab{};
  std::uint8_t notifications_tap = 0;
  // The file name: `name`, or `name`_<code> when not English.
  std::string file() const {
    return language == AppLanguage::En ? std::string(name)
                                       : std::string(name) + "_" + std::string(app_language_code(language));
  }
};

// The languages whose month, sign-in and contacts scenes are written besides
// English.
constexpr AppLanguage kLanguages[] = {AppLanguage::Fr, AppLanguage::Es, AppLanguage::Pt,
                                        AppLanguage::It, AppLanguage::Nl, AppLanguage::Da,
                                        AppLanguage::Sv, AppLanguage::Tr, AppLanguage::Nb,
                                        AppLanguage::Fi, AppLanguage::Hu, AppLanguage::Cs,
                                        AppLanguage::Sk,
                                        AppLanguage::Pl,
                                        AppLanguage::Hr,
                                        AppLanguage::Bg, AppLanguage::Uk,
                                        AppLanguage::El, AppLanguage::Hi, AppLanguage::Bn,
                                        AppLanguage::Pa};

// The languages whose demo dialog (a wrapped text over the settings page) is
// also written: the ones whose wrapped lines are the longest or the tallest.
constexpr AppLanguage kDialogLanguages[] = {AppLanguage::Uk, AppLanguage::Hi};

// The contacts service of the contacts scene: two accepted contacts, one
// saved, totals 5 and 1, and rows of one text line each (the contacts
// subsystem draws its own rows).
class SceneContacts final : public ContactsService {
 public:
  std::shared_ptr<const RelationshipsSnapshot> relationships() override {
    auto s = std::make_shared<RelationshipsSnapshot>();
    s->accepted = {{{"u-2", "Anna Berg"}, nullptr, nullptr, false}, {{"u-3", "Chen Wu"}, nullptr, nullptr, false}};
    s->saved = {entry({"u-4", "Dana Ortiz"})};
    s->accepted_total = 5;
    s->saved_total = 1;
    s->incoming = {entry({"u-5", "Eli Novak"})};
    return s;
  }
  static ContactEntry entry(std::vector<std::string> texts) {
    ContactEntry e;
    e.texts = std::move(texts);
    return e;
  }
  std::uint64_t relationships_revision() override { return 1; }
  bool load_busy() override { return false; }
  bool more_to_load() override { return false; }
  void load_more() override {}
  bool reload(bool, ContactsDoneMarker done) override {
    done->store(true);
    return true;
  }
  void open_request_dialog() override {}
  void open_search_dialog() override {}
  void open_block_dialog() override {}
  void build_rows(qc::Controller& c, qc::WidgetId list, ContactsRowItems items, float) override {
    for (const ContactsRowItem& item : *items) {
      std::string text;
      if (const auto* a = std::get_if<AcceptedContact>(&item)) text = a->texts[1];
      if (const auto* h = std::get_if<ContactsHeaderRow>(&item)) text = h->text;
      if (const auto* i = std::get_if<ContactsInfoRow>(&item)) text = i->text;
      if (const auto* r = std::get_if<ContactsSavedRow>(&item)) text = r->entry.texts[1];
      qc::LayoutParams p;
      p.min_height = p.max_height = 40;
      auto label = std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(text);
      label->font_size = 15;
      label->line_height = 20;
      label->colour = appthemes::current_theme().text.word;
      qc::controller_add_child_widget(c, list, {}, p, std::move(label));
    }
    qc::controller_mark_layout_dirty(c, list);
  }
};

// A 64-pixel picture in two colours (a disc on a gradient), as PNG bytes.
relationships::PictureBytes scene_picture(std::uint8_t hue) {
  constexpr std::uint32_t kSize = 64;
  std::vector<std::uint8_t> rgba(kSize * kSize * 4);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const int dx = static_cast<int>(x) - 32, dy = static_cast<int>(y) - 26;
      const bool disc = dx * dx + dy * dy < 12 * 12 || (y > 44 && std::abs(dx) < static_cast<int>(y) - 30);
      std::uint8_t* p = &rgba[(y * kSize + x) * 4];
      p[0] = static_cast<std::uint8_t>(disc ? 240 : 40 + hue);
      p[1] = static_cast<std::uint8_t>(disc ? 230 : 90 + (x + y) / 2);
      p[2] = static_cast<std::uint8_t>(disc ? 220 : 200 - hue);
      p[3] = 255;
    }
  }
  auto png = daxo::quorrel_image_processing::encode_png_rgba(rgba, kSize, kSize);
  return png.ok() ? std::make_shared<const std::string>(png->begin(), png->end()) : nullptr;
}

// The contacts page's data of the rows scenes: accepted contacts with and
// without pictures (one still loading), saved contacts, requests both ways
// and a blocked and a muted relationship.
// The notifications page's handles holding one loaded page per tab: calendar
// notifications on three calendars of the store (two unread, one on a
// calendar the store does not know, one special day) and system ones.
vessa::NotificationsPageHandles scene_notifications_page(qcal::CalendarStore& store) {
  std::vector<qcal::CalendarRow> calendars;
  for (const auto& [id, name, colour] : {std::tuple{"cal-w", "Work", "#d9534f"}, std::tuple{"cal-p", "Personal", "#2e9e5b"},
                                         std::tuple{"cal-f", "Family", "#3f6fd8"}}) {
    qcal::CalendarRow row(16);
    row[0] = id;
    row[5] = name;
    row[7] = colour;
    calendars.push_back(std::move(row));
  }
  qcal::calendar_store_set_calendars(store, calendars);
  qcal::calendar_store_set_display_time_zone(store, "Europe/Berlin");
  const auto item = [](int n, const char* code, const std::string& payload, bool read, std::int64_t at) {
    return R"({"event":{"eventId":"n-)" + std::to_string(n) + R"(","apiCode":")" + code + R"(","occurredAt":)" +
           std::to_string(at) + R"(,"actorUserId":"u-2","payload":)" + payload + R"(},"is_read":)" +
           (read ? "true" : "false") + "}";
  };
  const std::int64_t at = kWallMs - 3'600'000;
  const std::string calendar = std::string(R"({"items":[)") +
      item(1, "VAPI_PatchEvent", R"({"actor":["","Grace Hopper"],"calendarUuid":"cal-w","title":"Design review","startAtMs":1804770000000,"endAtMs":1804775400000})", false, at) + "," +
      item(2, "VAPI_CreateEvent", R"({"actor":["","Alan Turing"],"calendarUuid":"cal-p","title":"Dentist","startAtMs":1804849200000,"endAtMs":1804852800000})", false, at - 7'200'000) + "," +
      item(3, "VAPI_CalendarAccessGranted", R"({"actor":["","Ada Lovelace"],"calendarUuid":"cal-f","calendarName":"Family"})", true, at - 86'400'000) + "," +
      item(4, "VAPI_CreateSpecialDay", R"({"calendarUuid":"cal-x","title":"Spring holiday","specialDayStartDate":"2027-04-02","specialDayEndDate":"2027-04-05"})", true, at - 90'000'000) +
      R"(],"next_cursor":"","total":4,"read":2,"unread":2})";
  const std::string system = std::string(R"({"items":[)") +
      item(5, "SAPI_PasswordChanged", R"({"reason":"password_changed"})", false, at - 3'600'000) + "," +
      item(6, "SAPI_NewSignIn", R"({"reason":"new_device_sign_in"})", true, at - 172'800'000) +
      R"(],"next_cursor":"","total":2,"read":1,"unread":1})";
  vessa::NotificationsPageHandles h;
  std::lock_guard guard(h.state->lock);
  vessa::NotificationsPageState& state = h.state->value;
  state.owner_key = "u-1";
  state.counts_known = true;
  state.overall_unread = 3;
  state.status = vessa::NotificationStatus::of(TextId{7, 33});  // "Notification read state updated."
  for (const auto& [tab, text] : {std::pair{vessa::NotificationTab::Calendar, calendar}, std::pair{vessa::NotificationTab::System, system}}) {
    auto page = vessa::read_notification_page(text);
    if (!page.ok()) {
      std::fprintf(stderr, "notifications scene: %s\n", std::string(page.error().message()).c_str());
      std::abort();
    }
    vessa::fill_notification_actors(*page);
    vessa::NotificationTabState& t = state.tab(tab);
    t.items = page->items;
    t.total = page->total;
    t.read = page->read;
    t.unread = page->unread;
    t.first_page_requested = true;
  }
  return h;
}

// The shown list view of the notifications page.
qc::WidgetId shown_list_view(qc::Controller& c) {
  for (const qc::WidgetNode& n : c.nodes) {
    if (daxo::quorrel_widgets::quorrel_list_view::find_list_view(c, n.id) && qc::controller_widget_shown(c, n.id))
      return n.id;
  }
  return 0;
}

std::shared_ptr<relationships::ContactsPage> scene_contacts_page() {
  using relationships::AcceptedContact;
  auto card = [](std::vector<std::string> texts) {
    texts.resize(14);
    return texts;
  };
  auto entry = [](std::string name, std::string kind, std::string value, std::string state, std::string block,
                  std::string mute, std::string notes = "", std::string tags = "[]") {
    ContactEntry e;
    e.user_card[1] = std::move(name);
    e.texts.resize(20);
    e.texts[0] = "e-" + value;
    e.texts[2] = kind;
    e.texts[3] = kind + ":" + value;
    e.texts[kind == "user" ? 4 : kind.find("phone") != std::string::npos ? 6 : 5] = value;
    e.texts[8] = std::move(state);
    e.texts[9] = std::move(block);
    e.texts[10] = std::move(mute);
    e.texts[11] = "0";
    e.texts[14] = std::move(notes);
    e.texts[15] = std::move(tags);
    return e;
  };
  RelationshipsSnapshot s;
  s.accepted = {
      AcceptedContact{card({"u-1", "Anna Berg", "@anna.berg", "https://m/1"}), nullptr, scene_picture(20), false},
      AcceptedContact{card({"u-2", "Chen Wu", "@chen", "https://m/2"}), nullptr, scene_picture(140), false},
      AcceptedContact{card({"u-3", "Dana Ortiz", "Loading her picture", "https://m/3"}), nullptr, nullptr, true},
      AcceptedContact{card({"u-4", " ", ""}), nullptr, nullptr, false},
  };
  s.saved = {entry("Eli Novak", "external_email", "eli@mail.example", "contact", "none", "none", "Met at the fair"),
             entry("", "external_phone", "+49 30 555010", "contact", "none", "none")};
  s.incoming = {entry("Farah Holm", "user", "u-9", "invited", "none", "none", "", "[\"work\"]")};
  s.outgoing = {entry("", "email", "sam@mail.example", "invited", "none", "none")};
  s.relationships = {entry("Spam Sender", "user", "u-66", "none", "blocked", "none"),
                     entry("Loud Neighbour", "external_phone", "+49 30 999", "contact", "none", "muted")};
  s.relationships[1].texts[11] = "2027-04-01";
  s.accepted_total = 40;
  s.saved_total = 2;
  auto page = std::make_shared<relationships::ContactsPage>();
  std::lock_guard guard(page->state->lock);
  page->state->value.snapshot = std::make_shared<const RelationshipsSnapshot>(std::move(s));
  page->state->value.revision = 1;
  return page;
}

// The profile service of the profile scene: a loaded profile with a banner
// and a picture (two gradients) and its public details.
// A left-to-right gradient, opaque (so premultiplied equals straight).
std::shared_ptr<qc::DecodedImage> gradient_picture(std::uint32_t w, std::uint32_t h, std::array<int, 3> from,
                                                   std::array<int, 3> to) {
  auto image = std::make_shared<qc::DecodedImage>();
  image->id = qc::next_image_id();
  image->width = w;
  image->height = h;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (std::size_t k = 0; k < 3; ++k) {
        image->rgba.push_back(
            static_cast<std::uint8_t>(from[k] + (to[k] - from[k]) * static_cast<int>(x) / static_cast<int>(w - 1)));
      }
      image->rgba.push_back(255);
    }
  }
  return image;
}

class SceneProfile final : public ProfileService {
 public:
  ProfileSnapshot profile_snapshot() override {
    ProfileSnapshot s;
    s.display_name = "Ada Berg";
    s.headline = "Analyst";
    s.telephone = "+49 30 1234567";
    s.website = "https://example.com";
    s.public_email = "ada@example.com";
    s.description = "Plans the quarter.";
    s.status_text = "Profile loaded.";
    s.version = 1;
    LoadedProfile p;
    p.banner_picture = gradient(96, 32, {40, 110, 200}, {180, 220, 250});
    p.avatar_picture = gradient(32, 32, {230, 120, 60}, {250, 210, 120});
    p.banner_focus = {0.5f, 0.5f};
    s.profile = p;
    return s;
  }
  bool profile_busy() override { return false; }
  PeerProfileSnapshot peer_snapshot() override { return {}; }
  bool peer_busy() override { return false; }
  void edit_text(ProfileField, std::string) override {}
  void open_image_picker(ProfileImageTarget) override {}
  void open_image_delete_dialog(ProfileImageTarget) override {}
  void save() override {}
  void reload() override {}

 private:
  // A left-to-right gradient, opaque (so premultiplied equals straight).
  static ProfilePicture gradient(std::uint32_t w, std::uint32_t h, std::array<int, 3> from, std::array<int, 3> to) {
    if (!cache_.count(w)) cache_[w] = gradient_picture(w, h, from, to);
    return cache_[w];
  }
  static inline std::map<std::uint32_t, ProfilePicture> cache_;
};

// The reminders service of the reminders scenes: every load answers one
// page of four rows, drawn by the page's own row tiles over the scene's
// store.
class SceneReminders final : public RemindersService {
 public:
  explicit SceneReminders(qcal::CalendarStore store) : store_(std::move(store)) {}
  bool load_busy() override { return false; }
  bool has_result() override { return result_.has_value(); }
  std::optional<RemindersResult> take_result() override { return std::exchange(result_, std::nullopt); }
  bool start_load(const RemindersLoadRequest& request) override {
    auto row = [](int n, std::string calendar, std::int64_t at, std::string delivery, std::string audience) {
      std::vector<std::string> r(15);
      char id[40];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
      r[0] = id;
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", 100 + n);
      r[2] = r[4] = id;
      r[3] = std::move(calendar);
      r[5] = std::move(delivery);
      r[7] = "1";
      r[11] = std::to_string(at);
      r[12] = std::to_string(at + 900'000);
      r[13] = "900000";
      r[14] = std::move(audience);
      return r;
    };
    // 10 March 2027 from 12:15 UTC on.
    RemindersPage page;
    page.rows = {{row(1, "c-work", kWallMs + 900'000, "notification", "personal")},
                 {row(2, "c-team", kWallMs + 86'400'000, "notification", "personal")},
                 {row(3, "c-home", kWallMs + 3 * 86'400'000 + 1'800'000, "email", "personal")},
                 {row(4, "c-home", kWallMs + 9 * 86'400'000, "email", "group")}};
    page.total = page.rows.size();
    page.offset = request.offset;
    result_ = std::move(page);
    return true;
  }
  void invalidate_load() override { result_.reset(); }
  qlv::VirtualListItem build_row(const ReminderRow& row, float height) override {
    qlv::VirtualListItem item;
    item.tile = reminders::reminder_row_tile(row, store_, height);
    return item;
  }

 private:
  qcal::CalendarStore store_;
  std::optional<RemindersResult> result_;
};

// The reminders scenes' store: an own calendar's event, a shared reader
// calendar's private event (shown as "Busy") and a group event; the third
// row's event is not loaded ("Calendar reminder").
void seed_reminders(const qcal::CalendarStore& store) {
  auto calendar = [](std::string id, std::string colour, std::string role) {
    std::vector<std::string> r(23);
    r[0] = std::move(id);
    r[7] = std::move(colour);
    r[15] = std::move(role);
    return r;
  };
  qcal::calendar_store_set_calendars(store, {calendar("c-work", "#E07A5F", "owner"),
                                             calendar("c-team", "#8E24AA", "reader"),
                                             calendar("c-home", "#1F7A8C", "owner")});
  auto event = [&](int n, std::string calendar_id, std::string title, std::string visibility) {
    qcal::EventRow r(36);
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", 100 + n);
    r[0] = id;
    r[1] = std::move(calendar_id);
    r[6] = std::move(title);
    r[13] = std::move(visibility);
    qcal::calendar_store_upsert_event_row(store, std::move(r));
  };
  event(1, "c-work", "Design review", "");
  event(2, "c-team", "Salary talk", "private");
  event(4, "c-home", "Parents' evening at the school", "");
}

// The widgets' clock: the build's instant; the profile scene moves it on
// after the build, so its pictures have faded in.
Instant g_scene_now = kNow;

// A restore's notice over a storage failure: longer than the column is wide.
constexpr const char* kLongNotice =
    "Could not restore your saved account: The saved sign-in data in your home folder cannot be read. Sign in "
    "to recover.";

void rest(ShellState&) {}
void drawer_left(ShellState& s) {
  s.drawer_visible = s.drawer_open = true;
  s.drawer_edge = DrawerEdge::Left;
  s.drawer_progress = 0.5f;
}
void drawer_top(ShellState& s) {
  s.drawer_visible = s.drawer_open = true;
  s.drawer_edge = DrawerEdge::Top;
  s.drawer_progress = 0.5f;
}
void app_menu_open(ShellState& s) {
  s.drawer_visible = s.drawer_open = true;
  s.drawer_edge = DrawerEdge::Left;
  s.drawer_progress = 1;
}
void calendar_drawer_open(ShellState& s) {
  s.drawer_visible = s.drawer_open = true;
  s.drawer_edge = DrawerEdge::Right;
  s.drawer_content = DrawerContent::Calendars;
  s.drawer_progress = 1;
}

// The calendar drawer scene's account: three own calendars (the second
// primary, the third hidden in the views) and one shared with the user.
void seed_calendar_drawer(const host::HostHandles& h) {
  auto row = [](std::string id, std::string name, std::string colour, std::string owner, std::string primary,
                std::string role, std::string access) {
    std::vector<std::string> r(23);
    r[0] = std::move(id);
    r[3] = "user";
    r[4] = std::move(owner);
    r[5] = std::move(name);
    r[7] = std::move(colour);
    r[8] = std::move(primary);
    r[15] = std::move(role);
    r[16] = std::move(access);
    return r;
  };
  std::vector<std::vector<std::string>> own{row("c-home", "Home", "#1F7A8C", "u-1", "", "", ""),
                                            row("c-work", "Work", "#E07A5F", "u-1", "yes", "", ""),
                                            row("c-gym", "Gym", "#81B29A", "u-1", "", "", "")};
  std::vector<std::vector<std::string>> shared{row("c-team", "Team rota", "#F2CC8F", "u-2", "", "writer", "writer")};
  std::vector<std::vector<std::string>> all = own;
  all.insert(all.end(), shared.begin(), shared.end());
  qcal::calendar_store_set_calendars(h.store, all);
  qcal::calendar_store_set_calendar_visible(h.store, "c-gym", false);
  host::calendar_list_store(h.session.cache, host::SessionCalendarList{"u-1", own, shared, std::nullopt});
}

void search_two(ShellState& s) {
  s.search_visible = s.search_open = true;
  s.search_progress = 1;
  std::lock_guard g(s.event_search->lock);
  auto row = [](std::string id, std::string title, std::string detail, std::string start) {
    return std::vector<std::string>{id, "cal", "", "", "", "event", title, "", detail, start, start};
  };
  // 2027-03-29 09:00 and 2027-03-30 14:30 UTC.
  s.event_search->state.result_rows = {row("e2", "Budget review", "Room 4", "1806417000000"),
                                       row("e1", "Team meeting", "Weekly", "1806310800000")};
  s.event_search->state.results_changed = true;
}

bool write_scene(const std::string& dir, const Scene& scene) {
  ShellPorts ports;
  g_scene_now = kNow;
  ports.clock = [] { return g_scene_now; };
  ports.language = [language = scene.language] { return language; };
  if (auto changed = update_local_settings(scene.language); !changed.ok()) {
    std::fprintf(stderr, "shell-golden-scenes: the local settings language: %s\n",
                 std::string(changed.error().message()).c_str());
    return false;
  }
  ports.signed_in = [] { return false; };
  ports.account_has_no_calendars = [] { return false; };
  ports.ready_user_key = [] { return std::optional<std::string>(); };
  ports.secure_read = [] { return SecureRead(); };
  ports.wall_clock_ms = [] { return kWallMs; };
  if (scene.notice) {
    ports.session_snapshot = [notice = std::string(scene.notice)] {
      zrcore::SessionSnapshot snapshot;
      snapshot.status_message = notice;
      return snapshot;
    };
  }
  if (scene.contacts) ports.contacts = std::make_shared<SceneContacts>();
  if (scene.contacts_rows_tab) ports.contacts = make_contacts_service(ContactsPageHandles{scene_contacts_page()});
  if (scene.profile) ports.profile = std::make_shared<SceneProfile>();
  host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
  pages.month.selected_month->set(kMarch2027);
  if (scene.notifications_tab) {
    ports.ready_user_key = [] { return std::optional<std::string>("u-1"); };
    ports.notifications = pages::make_notifications_service(scene_notifications_page(pages.month.store),
                                                            pages.month.store, [] { return std::string("u-1"); });
  }
  appthemes::publish_theme_snapshot(appthemes::builtin_theme_for_variant(scene.dark ? 1 : 0), scene.dark ? 1 : 0);
  if (scene.reminders) {
    seed_reminders(pages.month.store);
    ports.reminders = std::make_shared<SceneReminders>(pages.month.store);
    ports.ready_user_key = [] { return std::optional<std::string>("u-1"); };
    ports.reminder_change_counters = [] { return std::array<std::uint64_t, 2>{}; };
  }
  if (scene.calendar_drawer) {
    seed_calendar_drawer(pages.handles);
    CalendarDrawerContext ctx;
    ctx.handles = pages.handles;
    ctx.inputs.signed_in = [] { return true; };
    ctx.account = [] { return std::string("u-1"); };
    ports.drawers = std::make_shared<CalendarDrawerBuilders>(std::move(ctx));
  }
  ShellHandle shell = shell_state_new();
  if (scene.app_menu) {
    // Signed in as Ada, her picture already decoded in the media cache.
    AppMenuContext menu;
    menu.page = host::page_context_new(pages.handles, shell);
    menu.page.ready_session = [] {
      zrcore::SessionCredentials s;
      s.primary_login_identifier = "ada@example.com";
      s.session_token = "t";
      s.user_uuid = "u-1";
      return std::optional<zrcore::SessionCredentials>(s);
    };
    {
      std::lock_guard g(pages.handles.session.cache->lock);
      host::SessionCache& c = pages.handles.session.cache->value;
      c.account_header = HeaderProfile{};
      c.account_header->user_key = "u-1";
      c.account_header->small_picture_key = "profile-small-pic:u-1";
      c.public_identity = std::make_pair(std::string("ada"), std::string("Ada Lovelace"));
    }
    {
      std::lock_guard g(menu.page.profile_media->lock);
      media::profile_media_cache_insert(menu.page.profile_media->value.cache, "profile-small-pic:u-1", {1},
                                        {{"profile-small-pic:u-1", gradient_picture(80, 80, {31, 122, 140}, {224, 122, 95})}});
    }
    ports.drawers = std::make_shared<AppMenuDrawerBuilders>(std::move(menu), nullptr);
  }
  {
    std::lock_guard g(shell->lock);
    shell->state.set_theme(scene.dark ? 2 : 4);
  }
  auto view = std::make_shared<ShellView>(ports, pages);
  if (scene.contacts_rows_tab) *view->contacts_cells().selected_tab = *scene.contacts_rows_tab;
  if (scene.notifications_tab) *view->notifications_cells().selected_tab = *scene.notifications_tab;
  {
    std::lock_guard g(shell->lock);
    shell->state.page = scene.page;
    scene.setup(shell->state);
  }
  qc::Controller c{qc::ViewportMetrics{640, 480, 1}};
  daxo::quorrel_app::runtime::WindowRuntimeHandles handles;
  handles.overlay_handles = daxo::quorrel_overlay::runtime::app_runtime_new();
  if (!view->build_shell_view(c, shell, handles, scene.decorated ? 1 : 0, 1)) return false;
  if (scene.profile) g_scene_now = Instant{101, 0};
  for (int i = 0; i < 3; ++i) {
    view->route_shell_frame(c, shell, {640, 480, 1}, true);
    if (scene.demo_dialog && i == 0 && !view->open_animation_demo()) return false;
    if (scene.change_review && i == 0) {
      host::SeriesChangeRecord record;
      record.summary = "Weekly planning";
      record.boundary_json = R"({"date":"2027-03-15"})";
      record.account = "ada@example.com";
      record.calendar_id = "team@group.calendar.google.com";
      record.trimmed = true;
      (void)host::open_change_review_dialog(handles.overlay_handles,
                                            host::change_review_texts(record, false, "Team rota"),
                                            host::ReviewActionContext{"u-1", {}, std::nullopt, handles.overlay_handles},
                                            host::PendingChangePorts{});
    }
    if (scene.overlay && i == 0) scene.overlay(handles.overlay_handles);
    if (scene.notifications_tap && i == 1) {
      // The first row's tile, or the header's last button (above the
      // status line, over the list).
      const qc::WidgetId list = shown_list_view(c);
      const qc::WidgetNode* column = list ? c.node(*c.node(list)->parent) : nullptr;
      if (!column) return false;
      const qc::WidgetId target = scene.notifications_tap == 1 ? list : c.node(column->children.front())->children.back();
      const auto frame = qc::controller_widget_frame(c, target);
      if (!frame) return false;
      const float row_centre = frame->center.y + frame->size.y / 2 - daxo::quorrel_widgets::units_y(44, c.metrics);
      const qc::Vec2 point = scene.notifications_tap == 1 ? qc::Vec2{frame->center.x, row_centre} : frame->center;
      if (!qc::controller_dispatch_tap_at_point(c, point)) return false;
    }
    daxo::quorrel_overlay::runtime::overlay_runtime_frame_pass(handles.overlay_handles, c);
    qc::controller_flush_layout(c);
    if (scene.advance_to) qc::controller_advance_frame(c, *scene.advance_to);
    qc::controller_scene_compose(c);
  }
  return qc::controller_write_scene_dump(c, dir + "/" + scene.file() + ".dump");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell-golden-scenes OUT_DIR\n");
    return 2;
  }
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  // Settings live in memory: the scenes set the stored language.
  auto services = std::make_shared<daxo::quorrel_app::native_services::NativeServices>();
  services->secure_storage = std::make_shared<daxo::standin::MemorySecureStorage>();
  install_native_services(services);
  const Scene scenes[] = {{"shell_rest", false, rest, ShellPage::CalendarMonth, std::nullopt},
                          {"shell_rest_decorated", true, rest, ShellPage::CalendarMonth, std::nullopt},
                          {"shell_drawer_left", false, drawer_left, ShellPage::CalendarMonth, std::nullopt},
                          {"shell_drawer_top", false, drawer_top, ShellPage::CalendarMonth, std::nullopt},
                          {"shell_calendar_drawer", false, calendar_drawer_open, ShellPage::CalendarMonth,
                           std::nullopt, false, false, false, nullptr, true},
                          {"shell_search_two", false, search_two, ShellPage::CalendarMonth, std::nullopt},
                          {"shell_login", true, rest, ShellPage::Login, Instant{108, 0}},
                          {"shell_login_notice", false, rest, ShellPage::Login, Instant{108, 0}, false, false,
                           false, kLongNotice},
                          {"shell_demo_dialog", false, rest, ShellPage::Settings, std::nullopt, true},
                          {"shell_contacts", false, rest, ShellPage::Contacts, std::nullopt, false, true},
                          {"shell_profile", false, rest, ShellPage::Profile, std::nullopt, false, false, true}};
  Scene reminders{"shell_reminders", false, rest, ShellPage::Reminders};
  reminders.reminders = true;
  Scene reminders_dark = reminders;
  reminders_dark.name = "shell_reminders_dark";
  reminders_dark.dark = true;
  Scene review{"shell_change_review", false, rest, ShellPage::CalendarMonth};
  review.change_review = true;
  Scene app_menu{"shell_app_menu", false, app_menu_open, ShellPage::CalendarMonth};
  app_menu.app_menu = true;
  Scene app_menu_dark = app_menu;
  app_menu_dark.name = "shell_app_menu_dark";
  app_menu_dark.dark = true;
  // The sign-in screens' overlays, each on its page.
  const auto on = [](const char* name, ShellPage page, void (*overlay)(const ov::OverlayHandles&)) {
    Scene s{name, false, rest, page, Instant{108, 0}};
    s.overlay = overlay;
    return s;
  };
  const Scene signing_in = on("shell_login_busy", ShellPage::Login, [](const ov::OverlayHandles& o) {
    host::open_busy_overlay(o, *host::LoginPageHandles{}.sign_in_overlay, std::string(ui_text(TextId{2, 9})));
  });
  const Scene creating = on("shell_create_account_busy", ShellPage::CreateAccount, [](const ov::OverlayHandles& o) {
    open_create_account_busy_overlay(host::LoginPageHandles{}, o);
  });
  const Scene google = on("shell_google_sign_in", ShellPage::Login, [](const ov::OverlayHandles& o) {
    (void)open_google_browser_dialog(host::LoginPageHandles{}, {}, o);
  });
  const Scene forgot = on("shell_forgot_password", ShellPage::Login, [](const ov::OverlayHandles& o) {
    (void)open_forgot_password_dialog(host::LoginPageHandles{}, o);
  });
  Scene contacts_rows{"shell_contacts_rows", false, rest, ShellPage::Contacts};
  contacts_rows.contacts_rows_tab = 0;
  Scene contacts_requests = contacts_rows;
  contacts_requests.name = "shell_contacts_requests";
  contacts_requests.contacts_rows_tab = 1;
  Scene contacts_safety = contacts_rows;
  contacts_safety.name = "shell_contacts_safety";
  contacts_safety.contacts_rows_tab = 2;
  // The contact dialogs and the actions menu over the Contacts tab.
  const auto over_contacts = [&](const char* name, void (*overlay)(const ov::OverlayHandles&)) {
    Scene s = on(name, ShellPage::Contacts, overlay);
    s.contacts_rows_tab = 0;
    return s;
  };
  const Scene contact_editor = over_contacts("shell_contact_editor", [](const ov::OverlayHandles& o) {
    (void)contact_editor_open(o, ContactsPageHandles{scene_contacts_page()},
                              relationships::contacts_snapshot(*scene_contacts_page())->saved.at(0));
  });
  const Scene contact_menu = over_contacts("shell_contact_menu", [](const ov::OverlayHandles& o) {
    const auto snapshot = relationships::contacts_snapshot(*scene_contacts_page());
    (void)contact_actions_menu_open(o, ContactsPageHandles{scene_contacts_page()},
                                    accepted_contact_entry(snapshot->accepted.at(0)), nullptr);
  });
  const Scene contact_request = over_contacts("shell_contact_request", [](const ov::OverlayHandles& o) {
    (void)open_request_contact_dialog(o, ContactsPageHandles{scene_contacts_page()});
  });
  const Scene contact_block = over_contacts("shell_contact_block", [](const ov::OverlayHandles& o) {
    const auto snapshot = relationships::contacts_snapshot(*scene_contacts_page());
    (void)block_dialog_open(o, ContactsPageHandles{scene_contacts_page()}, accepted_contact_entry(snapshot->accepted.at(0)));
  });
  Scene notifications{"shell_notifications", false, rest, ShellPage::Notifications, Instant{108, 0}};
  notifications.notifications_tab = 0;
  Scene notifications_system = notifications;
  notifications_system.name = "shell_notifications_system";
  notifications_system.notifications_tab = 1;
  Scene notifications_row = notifications;
  notifications_row.name = "shell_notifications_row_dialog";
  notifications_row.notifications_tap = 1;
  Scene notifications_delete = notifications;
  notifications_delete.name = "shell_notifications_delete_all";
  notifications_delete.notifications_tap = 2;
  for (const Scene& s : {notifications, notifications_system, notifications_row, notifications_delete}) {
    if (!write_scene(argv[1], s)) return 1;
  }
  for (const Scene& s : {reminders, reminders_dark, review, app_menu, app_menu_dark, signing_in, creating, google, forgot,
                         contacts_rows, contacts_requests, contacts_safety, contact_editor, contact_menu, contact_request,
                         contact_block}) {
    if (!write_scene(argv[1], s)) return 1;
  }
  for (const Scene& s : scenes) {
    if (!write_scene(argv[1], s)) return 1;
  }
  for (AppLanguage language : kLanguages) {
    for (Scene s : scenes) {
      const std::string_view name = s.name;
      if (name != "shell_rest" && name != "shell_login" && name != "shell_contacts") continue;
      s.language = language;
      if (!write_scene(argv[1], s)) return 1;
    }
  }
  for (AppLanguage language : kDialogLanguages) {
    for (Scene s : scenes) {
      if (std::string_view(s.name) != "shell_demo_dialog") continue;
      s.language = language;
      if (!write_scene(argv[1], s)) return 1;
    }
  }
  return 0;
}
