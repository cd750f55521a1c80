// The app menu drawer on a real controller with the real list view, buttons
// and drop-downs: the two entry lists, the geometry table, the pickers'
// orders, the row caches (a theme change replaces one row) and the actions.
#include <gtest/gtest.h>

#include "appthemes/app_themes.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "shell/drawers/app_menu.hpp"
#include "shell/drawers/language_menu.hpp"

namespace daxo_app_shared::shell {
namespace {

namespace qw = daxo::quorrel_widgets;
namespace qcal = daxo::quorrel_widgets::calendar;

// Drains the shell's command queue under its lock and returns the commands oldest first, since
// they are popped from the front. The queue is empty afterwards, so a second call in the same test
// sees just what was posted in between.
std::vector<ShellCommand> take_commands(const ShellHandle& shell) {
  std::vector<ShellCommand> out;
  std::lock_guard g(shell->lock);
  while (auto c = shell->state.commands.pop_front()) out.push_back(*c);
  return out;
}

// Folds an entry into one number, kind times 100 plus page, so a whole list can be compared in
// order: 17 is kind 0 with page 17, 800 is kind 8 with page 0. The numbers stay distinct while
// pages are below 100.
std::vector<std::uint32_t> kinds_and_pages(const std::vector<AppMenuEntry>& entries) {
  std::vector<std::uint32_t> out;
  for (const AppMenuEntry& e : entries) out.push_back(static_cast<std::uint32_t>(e.kind) * 100 + static_cast<std::uint32_t>(e.page));
  return out;
}

// The session, unread count and sign-out port are closures over this object: tests change
// signed_in or unread and build again. Because they capture `this`, the fixture must stay where it
// was constructed.
struct MenuFixture {
  std::unique_ptr<qc::Controller> c = std::make_unique<qc::Controller>(qc::ViewportMetrics{1000, 2000, 1});
  host::HostHandles h = host::host_handles_new(qcal::CalendarStore{});
  AppMenuContext ctx;
  AppMenuDrawerState state;
  qc::WidgetId host_widget = 0;
  bool signed_in = true;
  std::uint64_t unread = 0;
  int sign_outs = 0;
  MenuFixture() {
    (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
    ctx.page = host::page_context_new(h, shell_state_new());
    ctx.page.ready_session = [this]() -> std::optional<zrcore::SessionCredentials> {
      if (!signed_in) return std::nullopt;
      zrcore::SessionCredentials s;
      s.primary_login_identifier = "ada@example.org";
      s.session_token = "token";
      s.user_uuid = "u-1";
      return s;
    };
    ctx.page.unread_notifications = [this] { return unread; };
    // Default-built handles are enough, as the sign-out port below just counts its calls.
    ctx.ports.overlays = [] { return std::optional<ov::OverlayHandles>(ov::OverlayHandles{}); };
    ctx.ports.open_sign_out_dialog = [this](const ov::OverlayHandles&) { ++sign_outs; };
    // A frame 2 units wide spans the window, so 0.84 units is 0.84 * 1000 / 2 = 420 logical
    // pixels, the drawer width the geometry test expects for a window 1000 wide.
    host_widget = qc::controller_insert_widget(*c, std::nullopt, {{0, 0}, {0.84f, 2}}, {},
                                               std::make_unique<daxo::quorrel_overlay::runtime::QuorrelColumn>());
  }
  // Reuses one state, so a second call is compared with the row caches the first one left. The
  // flush gives the rows the frames that tests read.
  void build() {
    build_app_menu_drawer(*c, ctx, state, host_widget, 0, 0);
    qc::controller_flush_layout(*c);
  }
  // The index counts mounted rows; it equals the drawer's row number while mounting starts at row
  // 0. A row that is not mounted makes `at` throw.
  qc::QuorrelWidget* row(std::size_t i) { return c->widget(state.viewport->mounted_rows.at(i)); }
};

TEST(AppMenu, EntryListsSignedInAndOutAndTheBadge) {
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  AppMenuInputs in;
  in.signed_in = true;
  const std::vector<AppMenuEntry> signed_in = build_app_menu_entries(in);
  // Seven pages (kind 0), then sign-out (800), the language and theme pickers (700, 600) and the
  // three links (300, 400, 500).
  EXPECT_EQ(kinds_and_pages(signed_in), (std::vector<std::uint32_t>{2, 17, 11, 13, 16, 5, 14, 800, 700, 600, 300, 400,
                                                                     500}));
  EXPECT_EQ(signed_in[2].label, "My Profile");
  // The position matters because the drawer shows the profile as its header row and leaves this
  // entry out of the rows below.
  EXPECT_EQ(my_profile_entry(signed_in), 2u);
  EXPECT_FALSE(signed_in[5].badge);
  in.unread_notifications = true;
  EXPECT_TRUE(build_app_menu_entries(in)[5].badge);
  in.signed_in = false;
  const std::vector<AppMenuEntry> signed_out = build_app_menu_entries(in);
  // Without a session the account pages and sign-out are gone; page 7, "Sign In", stands between
  // the pickers and the links.
  EXPECT_EQ(kinds_and_pages(signed_out), (std::vector<std::uint32_t>{700, 600, 7, 300, 400, 500}));
  EXPECT_EQ(signed_out[2].label, "Sign In");
  EXPECT_FALSE(my_profile_entry(signed_out));
  // Entries without an icon in the catalogue are listed all the same.
  EXPECT_EQ(signed_out[1].icon, nullptr);
  EXPECT_NE(signed_out[0].icon, nullptr);
}

TEST(AppMenu, GeometryOfDrawerAndRows) {
  struct Case {
    float window, drawer, content;
  } cases[] = {{500, 320, 248}, {1000, 420, 248}, {300, 300, 248}, {200, 200, 168}};
  // Windows of 300 and 200 are filled completely. The content stays 248 wide until the drawer gets
  // too narrow for it: at 200 it is 168, which is 32 less than the drawer.
  for (const Case& k : cases) {
    const AppMenuWidths w = app_menu_widths(k.window, 0, 0);
    EXPECT_EQ(w.drawer, k.drawer) << k.window;
    EXPECT_EQ(w.content, k.content) << k.window;
  }
  // The links have fixed heights whatever the second argument says, 28 for the first and 16 for
  // the last. Other rows follow it, but a height of 0 comes back as 1.
  EXPECT_EQ(app_menu_row_height(AppMenuEntryKind::Terms, 44), 28);
  EXPECT_EQ(app_menu_row_height(AppMenuEntryKind::About, 44), 16);
  EXPECT_EQ(app_menu_row_height(AppMenuEntryKind::SignOut, 0), 1);
  // The themed look: the default palette's radius 8, 5 on the focus ring.
  const auto style = themed_control_state_new();
  EXPECT_EQ(style.border.radii[0], 8);
  EXPECT_EQ(style.focus_ring.radii[0], 5);
  EXPECT_TRUE(themed_control_state_part_eq(style, themed_control_state_new()));
  // Parts are compared by value, so a style holding a NaN differs even from itself and would count
  // as changed.
  auto nan = style;
  nan.fill_alpha = std::nanf("");
  EXPECT_FALSE(themed_control_state_part_eq(nan, nan));
}

TEST(AppMenu, PickerOrdersAndChoices) {
  // Classic Light (4) sits first; position 1 is Classic Dark (0).
  EXPECT_EQ(theme_picker_position(4), 0);
  EXPECT_EQ(theme_picker_position(9), -1);
  // French (3) is at position 12; English (23) first.
  EXPECT_EQ(language_picker_position(3), 12);
  EXPECT_EQ(language_picker_position(23), 0);
  EXPECT_EQ(language_picker_position(24), -1);
  const ShellHandle shell = shell_state_new();
  // These calls take a position in the picker, not an id: theme position 1 posts id 0, language
  // position 0 posts id 23. Positions 5 and 24 match no entry and post nothing, which leaves two
  // commands.
  theme_picker_choose(shell, 1);
  language_picker_choose(shell, 0);
  theme_picker_choose(shell, 5);
  language_picker_choose(shell, 24);
  EXPECT_EQ(take_commands(shell), (std::vector<ShellCommand>{ShellCommand::with_byte(ShellCommandKind::SetTheme, 0),
                                                             ShellCommand::with_byte(ShellCommandKind::SetLanguage, 23)}));
  // Language names stay in their own language in every interface language.
  AppMenuEntry lang;
  lang.kind = AppMenuEntryKind::LanguagePicker;
  EXPECT_EQ(app_menu_row_label(lang, shell, AppLanguage::Fr), "Français");
  AppMenuEntry theme;
  // A new shell state has Classic Light as its theme, and the row is labelled with the current
  // choice rather than with a caption.
  theme.kind = AppMenuEntryKind::ThemePicker;
  EXPECT_EQ(app_menu_row_label(theme, shell, AppLanguage::En), "Classic Light");
}

TEST(AppMenu, LanguageMenuOrderSelfNamesAndChoice) {
  // Entries follow kLanguagePickerOrder, so French, id 3, is found at index 12. The "(o)" in the
  // text and the selected flag must agree on that one entry.
  const std::vector<LanguageMenuEntry> entries = language_menu_entries(AppLanguage::Fr);
  ASSERT_EQ(entries.size(), 24u);
  const std::pair<std::size_t, const char*> expected[] = {
      {0, "( ) English"}, {1, "( ) বাংলা"}, {4, "( ) हिन्दी"}, {6, "( ) Русский"}, {10, "( ) Deutsch"},
      {12, "(o) Français"}, {23, "( ) Türkçe"}};
  for (const auto& [at, text] : expected) EXPECT_EQ(entries[at].text, text) << at;
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const LanguageMenuEntry& e) { return e.selected; }), 1);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].language, kLanguagePickerOrder[i]);
  const ShellHandle shell = shell_state_new();
  set_language_action(shell, 3);  // the current one posts too
  // This takes a language id, unlike language_picker_choose, which takes a position.
  set_language_action(shell, 14);
  EXPECT_EQ(take_commands(shell), (std::vector<ShellCommand>{ShellCommand::with_byte(ShellCommandKind::SetLanguage, 3),
                                                             ShellCommand::with_byte(ShellCommandKind::SetLanguage, 14)}));
}

TEST(AppMenu, DrawerRowsHeaderButtonAndOneRowReplacedPerChange) {
  MenuFixture f;
  f.build();
  ASSERT_TRUE(f.state.viewport);
  // One header row plus the twelve entries that remain once "My Profile" has become the header.
  EXPECT_EQ(f.state.row_count, 13u);
  EXPECT_EQ(f.state.viewport->mounted, (RowRange{0, 12}));
  auto* header = dynamic_cast<DrawerProfileHeaderWidget*>(f.row(0));
  ASSERT_TRUE(header);
  ASSERT_TRUE(f.state.profile_button);
  EXPECT_EQ(f.c->node(f.state.profile_button->second)->parent, f.state.viewport->mounted_rows[0]);
  // The header occupies row 0, so the first entry, page 2, is row 1.
  auto* first = dynamic_cast<qw::quorrel_button::QuorrelButton*>(f.row(1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->label, "Calendar");
  EXPECT_TRUE(dynamic_cast<qw::quorrel_dropdown::QuorrelDropdown*>(f.row(9)));
  // The language row opens the searchable list dialog with "Select".
  const auto* languages = dynamic_cast<qw::quorrel_dropdown::QuorrelDropdown*>(f.row(8));
  ASSERT_TRUE(languages);
  EXPECT_TRUE(languages->list_dialog);
  EXPECT_FALSE(dynamic_cast<qw::quorrel_dropdown::QuorrelDropdown*>(f.row(9))->list_dialog);
  EXPECT_EQ(languages->confirm_label, "Select");
  EXPECT_EQ(languages->search_placeholder, "Search");
  EXPECT_TRUE(dynamic_cast<qw::quorrel_label::QuorrelLabel*>(f.row(10)));

  // A steady frame replaces nothing; a theme change only the theme row.
  const std::uint64_t before = f.state.row_replacements;
  f.build();
  EXPECT_EQ(f.state.row_replacements, before);
  const qc::QuorrelWidget* language_row = f.row(8);
  {
    std::lock_guard g(f.ctx.page.shell->lock);
    f.ctx.page.shell->state.set_theme(2);
  }
  f.build();
  EXPECT_EQ(f.state.row_replacements, before + 1);
  // The same widget pointer shows that the language row was kept, not replaced by an equal one.
  EXPECT_EQ(f.row(8), language_row);
  EXPECT_EQ(f.state.row_caches[9]->label, "Graphite Dark");
  // Unread notifications: the badge on that row alone.
  f.unread = 3;
  f.build();
  EXPECT_EQ(f.state.row_replacements, before + 2);
  EXPECT_EQ(dynamic_cast<qw::quorrel_button::QuorrelButton*>(f.row(5))->badge_enabled, 1);

  // Signed out: seven rows, no profile button.
  f.signed_in = false;
  f.build();
  EXPECT_EQ(f.state.row_count, 7u);
  EXPECT_FALSE(f.state.profile_button);
  // Entry 2 of the signed-out list, moved down by one for the header.
  EXPECT_EQ(dynamic_cast<qw::quorrel_button::QuorrelButton*>(f.row(3))->label, "Sign In");
}

// The three links' texts stand 12 apart, and the first one's taller row puts
// its extra room above its text, setting the links apart from the pickers
// (the room was below "Terms and Conditions", so its gap to the next link
// was twice the others).
TEST(AppMenu, TheLinksStandEvenlySpacedBelowThePickers) {
  MenuFixture f;
  f.build();
  struct Line {
    float top = 0, bottom = 0;
  };
  // Gives the top and bottom of a link's text line, measured down from the window's middle. Just
  // differences between lines are compared, so the origin does not matter. With a height of 2000
  // at scale 1, one frame unit is 1000 logical pixels.
  auto text_line = [&](std::size_t row) {
    const qc::WidgetId id = f.state.viewport->mounted_rows.at(row);
    const auto frame = qc::controller_widget_frame(*f.c, id);
    const auto* label = dynamic_cast<qw::quorrel_label::QuorrelLabel*>(f.c->widget(id));
    EXPECT_TRUE(frame && label) << row;
    // An ASSERT needs a function returning void, so the lambda records the failure and returns an
    // empty line instead of dereferencing null.
    if (!frame || !label) return Line{};
    // Frames are in window units, y up: the row's top in logical pixels, y down.
    const float uy = f.c->metrics.height_px / 2 / f.c->metrics.scale;
    const float top = -(frame->center.y + frame->size.y / 2) * uy + label->padding[2];
    return Line{top, top + label->line_height};
  };
  const auto theme_frame = qc::controller_widget_frame(*f.c, f.state.viewport->mounted_rows.at(9));
  ASSERT_TRUE(theme_frame);
  // The theme row's lower edge: y points up in frames, so it is centre minus half the height,
  // negated to count downwards.
  const float pickers_end =
      -(theme_frame->center.y - theme_frame->size.y / 2) * f.c->metrics.height_px / 2 / f.c->metrics.scale;
  const Line terms = text_line(10), privacy = text_line(11), about = text_line(12);
  // The usual 12 between links plus the 12 by which the first link's row (28) is taller than the
  // last one's (16).
  EXPECT_NEAR(terms.top - pickers_end, 24.0f, 0.01f);
  EXPECT_NEAR(privacy.top - terms.bottom, 12.0f, 0.01f);
  EXPECT_NEAR(about.top - privacy.bottom, 12.0f, 0.01f);
}

// The profile card takes the theme's colours in the renderer's linear light:
// in a dark theme it is dark, as the drawer under it (its sRGB values drawn
// as if linear made it a light grey block).
TEST(AppMenu, TheProfileCardFollowsTheThemesLightness) {
  // The Rec. 709 luminance weights, which apply to linear components.
  const auto luminance = [](const qc::Rgba& linear) {
    return 0.2126f * linear[0] + 0.7152f * linear[1] + 0.0722f * linear[2];
  };
  for (const AppTheme theme : {AppTheme::ClassicDark, AppTheme::CoastalLight, AppTheme::GraphiteDark,
                               AppTheme::SuperPink, AppTheme::ClassicLight}) {
    const appthemes::ThemeSnapshot snapshot = appthemes::theme_snapshot_for(theme);
    // The published theme is shared by the whole process, so it has to be in place before the
    // fixture builds its widgets.
    appthemes::publish_theme_snapshot(snapshot, static_cast<std::uint8_t>(theme));
    MenuFixture f;
    f.build();
    const qc::WidgetId header = f.state.viewport->mounted_rows.at(0);
    const auto frame = qc::controller_widget_frame(*f.c, header);
    ASSERT_TRUE(frame);
    const qc::PaintList list = f.c->widget(header)->paint(*frame, f.c->metrics);
    // The card: the largest opaque fill.
    const qc::PaintRect* card = nullptr;
    // Translucent fills are passed over so that a shadow or tint cannot be taken for the card;
    // among equal areas the first one stays.
    for (const qc::PaintRect& r : list.rects) {
      if (r.fill[3] < 1.0f) continue;
      if (!card || r.rect[2] * r.rect[3] > card->rect[2] * card->rect[3]) card = &r;
    }
    ASSERT_NE(card, nullptr) << static_cast<int>(theme);
    const bool dark =
        0.2126f * snapshot.surface.r + 0.7152f * snapshot.surface.g + 0.0722f * snapshot.surface.b < 0.5f;
    // The theme is sorted by its surface values as stored, the card by linear ones, hence the
    // different limits: an sRGB grey of 0.2 is about 0.033 in linear light and passes, but drawn
    // unconverted it would stay 0.2 and fail.
    if (dark) {
      EXPECT_LT(luminance(card->fill), 0.05f) << static_cast<int>(theme);
    } else {
      EXPECT_GT(luminance(card->fill), 0.5f) << static_cast<int>(theme);
    }
  }
  // Puts the built-in theme back for the tests that follow in this process.
  appthemes::publish_theme_snapshot(appthemes::builtin_default_theme(), 0);
}

TEST(AppMenu, TheThemeRowAnchorsTheThemeMenuWhileTheMenuIsOpen) {
  MenuFixture f;
  AppMenuDrawerBuilders builders(f.ctx, nullptr);
  EXPECT_EQ(builders.app_menu_entry_count(), 12u);
  builders.build_app_menu(*f.c, f.host_widget);
  qc::controller_flush_layout(*f.c);
  EXPECT_FALSE(builders.app_menu_theme_row_rect());  // the drawer is closed
  {
    // Opening the drawer in the shell state is enough for the rect to appear: the row was already
    // built and laid out above, and no rebuild follows.
    std::lock_guard g(f.ctx.page.shell->lock);
    shell_drawer_open(f.ctx.page.shell->state, DrawerEdge::Left, DrawerContent::AppMenu, false, qc::Instant{});
  }
  const std::optional<ov::LogicalRect> rect = builders.app_menu_theme_row_rect();
  ASSERT_TRUE(rect);
  EXPECT_NEAR(rect->h, 44, 0.5);
  f.signed_in = false;
  // The count follows the session at the moment of the call; the menu is not built again in
  // between.
  EXPECT_EQ(builders.app_menu_entry_count(), 6u);
}

TEST(AppMenu, ActionsPostInOrderAndSignOutAsks) {
  MenuFixture f;
  // Kind 0 opens a page. Navigation is queued before the close, and the comparison fixes that
  // order.
  open_app_menu_document(0, static_cast<std::uint8_t>(ShellPage::Settings), f.ctx);
  EXPECT_EQ(take_commands(f.ctx.page.shell),
            (std::vector<ShellCommand>{ShellCommand::navigate_to(ShellPage::Settings),
                                       ShellCommand::plain(ShellCommandKind::CloseDrawer)}));
  // Kind 8 closes the drawer and calls the sign-out port once. It posts no command for signing
  // out, as the dialog has yet to ask.
  open_app_menu_document(8, 0, f.ctx);
  EXPECT_EQ(take_commands(f.ctx.page.shell),
            (std::vector<ShellCommand>{ShellCommand::plain(ShellCommandKind::CloseDrawer)}));
  EXPECT_EQ(f.sign_outs, 1);
  // Documents without their owner: the drawer closes, nothing opens.
  std::vector<std::string> screens;
  f.ctx.ports.record_screen = [&](std::string_view s) { screens.emplace_back(s); };
  open_app_menu_document(4, 0, f.ctx);
  EXPECT_EQ(screens, (std::vector<std::string>{"privacy"}));
  EXPECT_EQ(take_commands(f.ctx.page.shell).size(), 1u);
  // No action, an unknown kind, a page out of range: nothing.
  open_app_menu_document(kNoAppMenuAction, 0, f.ctx);
  open_app_menu_document(1, 0, f.ctx);
  // kShellPageCount is the first number past the valid pages. A refused call must not even close
  // the drawer.
  open_app_menu_document(0, kShellPageCount, f.ctx);
  EXPECT_TRUE(take_commands(f.ctx.page.shell).empty());
}

TEST(AppMenu, HeaderLabelsFromThePublicNames) {
  struct Case {
    std::string handle, name, label;
  } cases[] = {{"bob", "  Ada Lovelace ", "Ada Lovelace"}, {"@@bob", " ", "@bob"}, {"bob", "", "@bob"},
               {"@@@", "", ""}, {"", "", ""}};
  // A name that is not blank wins, trimmed. Otherwise leading @ signs are stripped from the handle
  // and one is put back, so "@@bob" gives "@bob"; a handle with nothing left, such as "@@@", gives
  // an empty label rather than a lone @.
  for (const Case& k : cases) EXPECT_EQ(profile_header_label(k.handle, k.name), k.label) << k.handle;
}

}  // namespace
}  // namespace daxo_app_shared::shell
