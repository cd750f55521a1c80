// The profile, settings, linked devices and reminders pages in the shell,
// on a real controller with the real widgets and fake services: what each
// page pushes into its widgets and when, the section's place in an
// off-centre page, and the reminders cycle.
#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/image_box/image_box.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "host/app/page_context.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_image_processing/processing.hpp"
#include "shell/pages/profile_service.hpp"
#include "shell/shell.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::shell {
namespace {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_image_box::QuorrelImageBox;
using qw::quorrel_text::QuorrelText;
using qw::quorrel_text_input::QuorrelTextInput;

constexpr float kW = 1280, kH = 800;
constexpr std::int64_t kWallMs = 1804680000000;

Instant at(std::uint64_t ms) { return qc::instant_add_nanos(Instant{1000, 0}, ms * 1'000'000); }

ProfilePicture picture(std::uint8_t shade, std::uint32_t size = 2) {
  auto image = std::make_shared<qc::DecodedImage>();
  image->id = qc::next_image_id();
  image->width = image->height = size;
  image->rgba.assign(std::size_t{size} * size * 4, shade);
  return image;
}

class FakeProfile final : public ProfileService {
 public:
  ProfileSnapshot own;
  PeerProfileSnapshot peer;
  bool busy = false;
  bool peer_is_busy = false;
  std::vector<std::pair<ProfileField, std::string>> edits;
  std::vector<std::string> calls;
  ProfileSnapshot profile_snapshot() override { return own; }
  bool profile_busy() override { return busy; }
  PeerProfileSnapshot peer_snapshot() override { return peer; }
  bool peer_busy() override { return peer_is_busy; }
  void edit_text(ProfileField field, std::string text) override {
    // As the service does: the state takes the text and moves its version.
    if (field == ProfileField::Headline) own.headline = text;
    ++own.version;
    edits.emplace_back(field, std::move(text));
  }
  void open_image_picker(ProfileImageTarget t) override { calls.push_back("pick " + std::to_string(int(t))); }
  void open_image_delete_dialog(ProfileImageTarget t) override { calls.push_back("delete " + std::to_string(int(t))); }
  void save() override { calls.push_back("save"); }
  void reload() override { calls.push_back("reload"); }
};

class FakeSettings final : public SettingsService {
 public:
  std::vector<std::string> lines{"Email: a@example.com"};
  bool busy = false;
  CalendarSettingsMarks marks;
  CalendarEditedValues edited;
  int account_loads = 0;
  std::vector<float> row_widths;
  SettingsPageWidgets build_settings_page(qc::Controller& c, qc::WidgetId column, AppLanguage) override {
    SettingsPageWidgets w;
    qc::LayoutParams p;
    p.min_height = p.max_height = 40;
    w.account_text = qc::controller_add_child_widget(c, column, {}, p, std::make_unique<QuorrelText>(""));
    for (auto& control : w.calendar_controls) {
      control = qc::controller_add_child_widget(c, column, {}, p, std::make_unique<QuorrelText>("control"));
    }
    w.save_button = qc::controller_add_child_widget(c, column, {}, p, qw::quorrel_button::QuorrelButton::make("Save"));
    return w;
  }
  bool account_load_busy() override { return busy; }
  std::vector<std::string> account_lines() override { return lines; }
  void calendar_section_update(qc::Controller&, const SettingsPageWidgets&) override {}
  CalendarEditedValues edited_calendar_values() override { return edited; }
  bool can_save = true;
  bool calendar_settings_can_save() override { return can_save; }
  void with_calendar_settings(const std::function<void(CalendarSettingsMarks&)>& step) override { step(marks); }
  void start_account_load() override { ++account_loads; }
  void build_linked_devices_page(qc::Controller&, qc::WidgetId, float width) override { row_widths.push_back(width); }
};

class FakeReminders final : public RemindersService {
 public:
  bool busy = false;
  std::optional<RemindersResult> result;
  std::vector<RemindersLoadRequest> requests;
  int invalidations = 0;
  bool load_busy() override { return busy; }
  bool has_result() override { return result.has_value(); }
  std::optional<RemindersResult> take_result() override { return std::exchange(result, std::nullopt); }
  bool start_load(const RemindersLoadRequest& r) override {
    if (busy) return false;
    busy = true;
    requests.push_back(r);
    return true;
  }
  void invalidate_load() override {
    busy = false;
    result.reset();
    ++invalidations;
  }
  qlv::VirtualListItem build_row(const ReminderRow& row, float) override {
    qlv::VirtualListItem item;
    item.tile = qw::quorrel_list_tile::QuorrelListTile::make(row.texts.empty() ? "" : row.texts[0]);
    return item;
  }
  // The running load ends with `r`.
  void finish(RemindersResult r) {
    busy = false;
    result = std::move(r);
  }
};

std::vector<ReminderRow> rows(int from, int count) {
  std::vector<ReminderRow> out;
  for (int i = from; i < from + count; ++i) out.push_back({{"r" + std::to_string(i), "Reminder " + std::to_string(i)}});
  return out;
}

class AccountPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(services.services);
    (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
    ports.search_session = []() -> std::optional<zrcore::SessionCredentials> { return std::nullopt; };
    ports.clock = [this] { return now; };
    ports.signed_in = [] { return false; };
    ports.account_has_no_calendars = [] { return false; };
    ports.language = [this] { return language; };
    ports.wall_clock_ms = [] { return kWallMs; };
    ports.ready_user_key = [this] { return user; };
    ports.secure_read = []() -> SecureRead { return nullptr; };
    ports.reminder_change_counters = [this] { return counters; };
    ports.wake = [this] { ++wakes; };
    ports.profile = profile;
    ports.settings = settings;
    ports.reminders = reminders;
    view = std::make_shared<ShellView>(ports, pages);
    build();
  }
  void TearDown() override { clear_native_services(); }

  void build(float w = kW, float h = kH) {
    c = std::make_unique<qc::Controller>(qc::ViewportMetrics{w, h, 1});
    view->drop_shell_view_state();
    ASSERT_TRUE(view->build_shell_view(*c, shell, {}, 0, 1));
  }
  void route() {
    view->route_shell_frame(*c, shell, {c->metrics.width_px, c->metrics.height_px, c->metrics.scale}, true);
    qc::controller_flush_layout(*c);
    qc::controller_scene_compose(*c);
  }
  void settle() {
    for (int i = 0; i < 3; ++i) route();
  }
  void set_page(ShellPage page) {
    std::lock_guard g(shell->lock);
    shell->state.page = page;
  }
  const ShellViewState& v() const { return *view->view_state(); }
  template <class T>
  T* as(qc::WidgetId id) {
    return widget_as<T>(*c, id);
  }
  std::array<std::uint64_t, 3> activity() const {
    return {c->structure_generation, c->layout_generation, c->scene_generation};
  }

  daxo::standin::TestNativeServices services;
  std::shared_ptr<FakeProfile> profile = std::make_shared<FakeProfile>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeReminders> reminders = std::make_shared<FakeReminders>();
  ShellPorts ports;
  host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
  ShellHandle shell = shell_state_new();
  std::shared_ptr<ShellView> view;
  std::unique_ptr<qc::Controller> c;
  Instant now = at(0);
  AppLanguage language = AppLanguage::En;
  std::optional<std::string> user = "u-1";
  std::array<std::uint64_t, 2> counters{};
  int wakes = 0;
};

// ---- profile ----------------------------------------------------------------

TEST(ShellProfile, FocusTitleDetailsAndCardHeight) {
  const float nan = std::nanf("");
  const struct {
    std::optional<std::array<float, 2>> in;
    std::array<float, 2> out;
  } focus[] = {{std::nullopt, {0.5f, 0.5f}},
               {std::array<float, 2>{1.7f, -0.2f}, {1, 0}},
               {std::array<float, 2>{nan, 0.25f}, {0.5f, 0.25f}},
               {std::array<float, 2>{INFINITY, 0.75f}, {0.5f, 0.75f}}};
  for (const auto& f : focus) EXPECT_EQ(profile_banner_focus(f.in), f.out);

  const struct {
    std::vector<std::string> texts;
    std::string title;
  } titles[] = {{{"First", " Second ", "", "", "", "", "  "}, "Second"},
                {{"First", "", "", "", "", "", " Shown "}, "Shown"},
                {{" First ", "\t"}, "First"},
                {{" ", "", "", "", "", "", " "}, ""},
                {{}, ""}};
  for (const auto& t : titles) {
    PeerProfile p;
    p.texts = t.texts;
    EXPECT_EQ(peer_profile_title(p), t.title);
  }

  PeerProfile p;
  p.headline = " Maker ";
  p.website = "https://example.com";
  p.telephone = "  ";
  EXPECT_EQ(profile_public_details_text(p, AppLanguage::En), "Headline: Maker\nWebsite: https://example.com");
  EXPECT_EQ(profile_public_details_text(PeerProfile{}, AppLanguage::En), "");

  EXPECT_EQ(peer_card_height(400.0f), 424);
  EXPECT_EQ(peer_card_height(100.0f), 260);
  EXPECT_EQ(peer_card_height(std::nullopt), 260);
  EXPECT_EQ(peer_card_height(nan), 260);
}

TEST_F(AccountPagesTest, ProfileImageBoxesFollowLoadingAndPictures) {
  set_page(ShellPage::Profile);
  settle();
  // No profile, not busy: no pictures, no spinners, no delete actions.
  for (const qc::WidgetId id : {v().profile.banner, v().profile.avatar}) {
    auto* box = as<QuorrelImageBox>(id);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->image);
    EXPECT_FALSE(box->busy);
    ASSERT_EQ(box->regions.size(), 2u);
    EXPECT_EQ(box->regions[0].name, "edit");
    EXPECT_EQ(box->regions[0].corner, 1);
    EXPECT_EQ(box->regions[1].name, "delete");
    EXPECT_EQ(box->regions[1].corner, 3);
    EXPECT_FALSE(box->regions[1].visible);
  }
  // The banner loads: no picture shown even though one is there.
  LoadedProfile loaded;
  loaded.banner_picture = picture(10);
  loaded.banner_focus = {1.7f, -0.2f};
  profile->own.profile = loaded;
  profile->own.banner_loading = true;
  profile->own.version = 1;
  now = at(100);
  route();
  auto* banner = as<QuorrelImageBox>(v().profile.banner);
  EXPECT_FALSE(banner->image);
  EXPECT_TRUE(banner->busy);
  EXPECT_EQ(banner->busy_since, at(100));
  EXPECT_EQ(banner->focus, (std::array<float, 2>{1, 0}));
  EXPECT_TRUE(banner->regions[1].visible);
  // Loading ends: the picture comes in from that moment.
  profile->own.banner_loading = false;
  profile->own.version = 2;
  now = at(300);
  route();
  EXPECT_EQ(banner->image, loaded.banner_picture);
  EXPECT_FALSE(banner->busy);
  EXPECT_EQ(banner->image_set, at(300));
  EXPECT_EQ(banner->busy_ended, at(300));
  // The same pixels in a new record only swap the handle; other pixels
  // start a new transition.
  const ProfilePicture same = picture(10);
  now = at(900);
  EXPECT_FALSE(profile_image_box_update(*c, v().profile.banner, {same, std::array<float, 2>{1, 0}, false, true}));
  EXPECT_EQ(banner->image, same);
  EXPECT_EQ(banner->image_set, at(300));
  EXPECT_TRUE(profile_image_box_update(*c, v().profile.banner, {picture(11), std::array<float, 2>{1, 0}, false, true}));
  EXPECT_EQ(banner->image_set, at(900));
  // Dropping the picture counts; none over none does not.
  EXPECT_TRUE(profile_image_box_update(*c, v().profile.banner, {nullptr, std::nullopt, false, false}));
  EXPECT_FALSE(banner->image_set);
  EXPECT_FALSE(banner->regions[1].visible);
  EXPECT_FALSE(profile_image_box_update(*c, v().profile.banner, {nullptr, std::nullopt, false, false}));
  profile->own.version = 3;
  route();
  // While busy, a box without a picture spins; the one with a picture not.
  profile->busy = true;
  route();
  EXPECT_FALSE(banner->busy);
  EXPECT_TRUE(as<QuorrelImageBox>(v().profile.avatar)->busy);
  // The actions reach the service with their targets.
  banner->regions[0].action();
  banner->regions[1].action();
  as<QuorrelImageBox>(v().profile.avatar)->regions[0].action();
  EXPECT_EQ(profile->calls, (std::vector<std::string>{"pick 1", "delete 1", "pick 0"}));
}

TEST_F(AccountPagesTest, ProfileCachesAcrossANewControllerAndPushesOnlyOnChanges) {
  profile->own.display_name = "Ada";
  profile->own.status_text = "Saved";
  profile->own.version = 5;
  set_page(ShellPage::Profile);
  settle();
  auto* name = as<QuorrelTextInput>(v().profile.inputs[0]);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->value(), "Ada");
  EXPECT_EQ(as<QuorrelText>(v().profile.status_label)->text, "Saved");
  // Quiet frames touch nothing.
  const auto quiet = activity();
  route();
  route();
  EXPECT_EQ(activity(), quiet);
  // Typing goes into the state; the input that wrote it is left alone.
  auto* headline = as<QuorrelTextInput>(v().profile.inputs[1]);
  ASSERT_TRUE(headline->insert_text("Engineer"));
  ASSERT_EQ(profile->edits.size(), 1u);
  EXPECT_EQ(profile->edits[0], std::make_pair(ProfileField::Headline, std::string("Engineer")));
  route();
  EXPECT_EQ(headline->value(), "Engineer");
  // A text the service changed reaches its input without coming back as an
  // edit of the user's.
  profile->own.display_name = "Ada B.";
  ++profile->own.version;
  route();
  EXPECT_EQ(as<QuorrelTextInput>(v().profile.inputs[0])->value(), "Ada B.");
  EXPECT_EQ(profile->edits.size(), 1u);
  profile->own.display_name = "Ada";
  ++profile->own.version;
  route();
  // The language alone refreshes the page: "Working..." and the button's
  // label in the new language.
  profile->busy = true;
  route();
  EXPECT_EQ(as<QuorrelText>(v().profile.status_label)->text, "Working...");
  language = AppLanguage::De;
  route();
  EXPECT_EQ(as<QuorrelText>(v().profile.status_label)->text, translate(AppLanguage::De, 16, 7));
  EXPECT_EQ(as<qw::quorrel_button::QuorrelButton>(v().profile.save_button)->label, translate(AppLanguage::De, 16, 1));
  language = AppLanguage::En;
  profile->busy = false;
  route();
  // A new controller: the cache of the old one must not hold the page back.
  // The new label is spoiled before the first frame; that frame pushes the
  // snapshot again.
  build();
  as<QuorrelText>(v().profile.status_label)->text = "stale";
  route();
  EXPECT_EQ(as<QuorrelText>(v().profile.status_label)->text, "Saved");
  EXPECT_EQ(view->profile_cells().own->controller_serial, c->controller_serial);
  // The buttons run the service's save and reload.
  auto* save = as<qw::quorrel_button::QuorrelButton>(v().profile.save_button);
  save->on_click({0, 0}, {});
  as<qw::quorrel_button::QuorrelButton>(v().profile.reload_button)->on_click({0, 0}, {});
  EXPECT_EQ(profile->calls, (std::vector<std::string>{"save", "reload"}));
}

TEST_F(AccountPagesTest, PeerProfileShowsItsCardTitleAndStatus) {
  set_page(ShellPage::PeerProfile);
  settle();
  EXPECT_FALSE(widget_shown(*c, v().peer_profile.title));
  EXPECT_FALSE(widget_shown(*c, v().peer_profile.status));
  EXPECT_EQ(as<QuorrelText>(v().peer_profile.details)->text, "Select a contact from Contacts to view their profile.");
  PeerProfile p;
  p.texts = {"Grace", "Hopper", "", "", "", "", "  "};
  for (int i = 0; i < 200; ++i) p.description += "lorem ipsum ";
  profile->peer.profile = p;
  profile->peer.version = 1;
  profile->peer_is_busy = true;
  route();
  route();
  EXPECT_TRUE(widget_shown(*c, v().peer_profile.title));
  EXPECT_EQ(as<QuorrelText>(v().peer_profile.title)->text, "Hopper");
  EXPECT_TRUE(widget_shown(*c, v().peer_profile.status));
  EXPECT_EQ(as<QuorrelText>(v().peer_profile.status)->text, "Working...");
  EXPECT_TRUE(as<QuorrelImageBox>(v().peer_profile.banner)->busy);
  // A long description grows the card past its 260.
  const qc::WidgetNode* card = c->node(v().peer_profile.card);
  ASSERT_TRUE(card && card->params.min_height);
  EXPECT_GT(*card->params.min_height, 260);
  EXPECT_EQ(card->params.min_height, card->params.max_height);
  // The language alone changes nothing on this page (a text spoiled here
  // stays as it is).
  as<QuorrelText>(v().peer_profile.details)->text = "spoiled";
  language = AppLanguage::De;
  route();
  EXPECT_EQ(as<QuorrelText>(v().peer_profile.details)->text, "spoiled");
  EXPECT_EQ(as<QuorrelText>(v().peer_profile.status)->text, "Working...");
  // A new version does: the fixed "Working..." is not translated.
  ++profile->peer.version;
  route();
  EXPECT_NE(as<QuorrelText>(v().peer_profile.details)->text, "spoiled");
  EXPECT_EQ(as<QuorrelText>(v().peer_profile.status)->text, "Working...");
}

// The sections on the host's page states through the real service: the own
// page from a cold session cache (loading, then the loaded record), the
// same profile seeded from the warm copy with its picture fitted once, and
// the peer page showing the clicked contact.
class HostProfilePagesTest : public AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    ports.profile = make_profile_service(profile_pages);
    view = std::make_shared<ShellView>(ports, pages);
    build();
    port.kept_own_profile = [this] { return host::cached_own_profile(group, media); };
    port.profile_media_lookup = [this](const std::string& key) { return host::profile_media_lookup(media, key); };
    port.profile_image_cached_decode = [this](const std::string& key, const std::vector<std::uint8_t>& bytes,
                                              std::uint32_t bound) {
      ++decodes;
      return host::profile_image_cached_decode(media, key, bytes, bound);
    };
    port.store_profile_copy = [this](const host::ProfileRecord& r) {
      host::profile_seed_from_session(group, media, r);
    };
    port.start_profile_load = [](const auto&, const auto&) { return daxo::ok_status(); };
  }
  static zrcore::SessionCredentials session() {
    zrcore::SessionCredentials c;
    c.primary_login_identifier = "ada@example.org";
    c.session_token = "t";
    c.user_uuid = "uuid-a";
    return c;
  }
  static std::string png(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0x90);
    auto encoded = daxo::quorrel_image_processing::encode_png_rgba(rgba, w, h);
    return encoded.ok() ? std::string(encoded->begin(), encoded->end()) : std::string();
  }
  static host::ProfileRecord loaded() {
    host::ProfileRecord r;
    r.fields.display_name = "Ada";
    r.fields.headline = "Engineer";
    r.picture_bytes = std::make_shared<const std::string>(png(800, 800));
    const auto* data = reinterpret_cast<const std::uint8_t*>(r.picture_bytes->data());
    r.picture_image = daxo::quorrel_image::image_decode_bounded({data, r.picture_bytes->size()}, 512).value();
    r.banner_anchor_y = 0.25f;
    return r;
  }
  std::string status() { return as<QuorrelText>(v().profile.status_label)->text; }
  std::string input(int i) { return std::string(as<QuorrelTextInput>(v().profile.inputs[static_cast<std::size_t>(i)])->value()); }

  host::ProfilePages profile_pages;
  host::SessionGroup group;
  host::ProfileMediaHandle media = host::profile_media_new();
  host::ProfilePagesPort port;
  int decodes = 0;
};

TEST_F(HostProfilePagesTest, OwnPageFromAColdAndAWarmCache) {
  set_page(ShellPage::Profile);
  // Cold: nothing kept, the page says it loads.
  EXPECT_TRUE(host::own_profile_page_load(profile_pages, session(), port));
  settle();
  EXPECT_EQ(status(), "Loading profile...");
  EXPECT_FALSE(as<QuorrelImageBox>(v().profile.avatar)->image);
  // The header profile names the user; the load answers.
  {
    std::lock_guard g(group.cache->lock);
    HeaderProfile header;
    header.user_key = "uuid-a";
    group.cache->value.account_header = header;
  }
  const host::ProfileRecord record = loaded();
  {
    std::lock_guard g(profile_pages.own_task->lock);
    profile_pages.own_task->completed.emplace(
        ClientTaskSlot<host::ProfileTaskResult>::Completed{host::ProfileTaskResult{host::ProfileLoaded{record}}, 1});
  }
  EXPECT_TRUE(host::take_profile_results(profile_pages, port, nullptr, "uuid-a"));
  settle();
  EXPECT_EQ(status(), "Profile loaded.");
  EXPECT_EQ(input(0), "Ada");
  EXPECT_EQ(input(1), "Engineer");
  EXPECT_EQ(as<QuorrelImageBox>(v().profile.avatar)->image, record.picture_image);
  EXPECT_FLOAT_EQ(as<QuorrelImageBox>(v().profile.banner)->focus[1], 0.25f);

  // Another account comes (nothing of the copy is shown to it) and goes;
  // the page is then seeded from the stored copy at once, with the file.
  zrcore::SessionCredentials other = session();
  other.user_uuid = "uuid-b";
  EXPECT_TRUE(host::own_profile_page_load(profile_pages, other, port));
  settle();
  EXPECT_EQ(input(0), "");
  EXPECT_EQ(status(), "Loading profile...");
  EXPECT_TRUE(host::own_profile_page_load(profile_pages, session(), port));
  settle();
  EXPECT_EQ(status(), "Profile loaded from session cache.");
  EXPECT_EQ(input(0), "Ada");
  const auto shown = as<QuorrelImageBox>(v().profile.avatar)->image;
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown, record.picture_image);  // stored with the file: no decode at all
  EXPECT_EQ(decodes, 1);
  // The fitted image is the cache's: asking again decodes nothing more.
  std::vector<std::uint8_t> bytes(record.picture_bytes->begin(), record.picture_bytes->end());
  EXPECT_EQ(host::profile_image_cached_decode(media, "profile-pic:uuid-a", bytes, 512), shown);
  // Typing marks the state edited; the input keeps the text.
  ASSERT_TRUE(as<QuorrelTextInput>(v().profile.inputs[1])->insert_text("!"));
  route();
  EXPECT_TRUE(profile_pages.own->get().fields_edited);
  EXPECT_EQ(profile_pages.own->get().fields.headline, "Engineer!");
}

TEST_F(HostProfilePagesTest, PeerPageShowsTheClickedContact) {
  set_page(ShellPage::PeerProfile);
  host::PeerProfileRecord loaded_peer;
  loaded_peer.target = host::PeerProfileTarget{"peer-7", "Grace", "", {}};
  loaded_peer.display_name = "Grace Hopper";
  loaded_peer.website = " https://grace.example ";
  loaded_peer.banner_image = loaded().picture_image;
  port.peer_profile_request = [&] { return std::optional<host::PeerProfileTarget>(loaded_peer.target); };
  port.peer_profile_job = [&](zrcore::SessionCredentials, host::PeerProfileTarget) {
    return [](host::PeerProfileRecord r) -> daxo::async::Task<daxo::Result<host::PeerProfileRecord>> {
      co_return r;
    }(loaded_peer);
  };
  EXPECT_TRUE(host::peer_profile_page_load(profile_pages, session(), port));
  host::wait_for_outcome(profile_pages.peer_load, *services.waker);
  EXPECT_TRUE(host::take_peer_profile_result(profile_pages, nullptr));
  settle();
  EXPECT_EQ(as<QuorrelText>(v().peer_profile.title)->text, "Grace Hopper");
  EXPECT_EQ(as<QuorrelText>(v().peer_profile.details)->text, "Website: https://grace.example");
  EXPECT_EQ(as<QuorrelImageBox>(v().peer_profile.banner)->image, loaded_peer.banner_image);
}

// The section is centred in the page's content, which is not centred in the
// window (the header bar sits above it), and follows a resize.
TEST_F(AccountPagesTest, SectionsSitInTheirOffCentrePage) {
  set_page(ShellPage::Profile);
  for (const float width : {1280.0f, 600.0f}) {
    SCOPED_TRACE(width);
    build(width, 600);
    settle();
    const PixelRect content = shell_content_rect({width, 600}, {}, false, false);
    ASSERT_NE(content.cy, 0);
    const auto page = qc::controller_widget_frame(*c, v().page_roots[static_cast<std::size_t>(ShellPage::Profile)]);
    const auto card = qc::controller_widget_frame(*c, *v().profile.section.mount.card);
    ASSERT_TRUE(page && card);
    const qc::LayoutRect want = to_layout_rect(content, {width, 600});
    EXPECT_NEAR(page->center.y, want.center.y, 1e-4);
    // Horizontally centred in the content, at most 640 wide, 16 from the
    // edges; its top 16 below the content's top.
    EXPECT_NEAR(card->center.x, want.center.x, 1e-4);
    EXPECT_NEAR(card->size.x * width / 2, std::min(640.0f, width - 32), 0.01);
    const float card_top_px = -(card->center.y + card->size.y / 2) * 600 / 2;
    EXPECT_NEAR(card_top_px, content.top() + 16, 0.01);
  }
}

// ---- settings and devices ---------------------------------------------------

TEST(ShellSettings, CalendarMarksAndDeviceRowWidths) {
  const CalendarSettingsValues loaded{"Europe/Berlin", {true, false}};
  const struct {
    std::optional<CalendarSettingsValues> loaded;
    CalendarSettingsValues edited;
    bool local_changed;
    std::uint8_t before, after;
    bool dirty, save_enabled;
  } cases[] = {{loaded, loaded, false, 2, 2, false, false},
               {loaded, {"Europe/Berlin", {true, true}}, false, 2, 0, true, true},
               {loaded, {"UTC", {true, false}}, false, 2, 0, true, true},
               {std::nullopt, loaded, false, 2, 0, false, false},
               {loaded, {"UTC", {true, false}}, false, 1, 1, true, true},
               // Only a local preference changed: Save is worth pressing,
               // loaded or not, and a finished save goes idle again.
               {loaded, loaded, true, 2, 0, false, true},
               {std::nullopt, loaded, true, 1, 1, false, true}};
  for (const auto& t : cases) {
    CalendarSettingsMarks marks;
    marks.loaded = t.loaded;
    marks.save_button_state = t.before;
    marks.redraw = true;
    marks.seen_counters = {1, 2, 3};
    const CalendarEditedValues edited{t.edited, {1, 5, 3}, t.local_changed};
    EXPECT_EQ(settings_calendar_dirty(marks, edited), t.dirty);
    EXPECT_EQ(settings_save_enabled(marks, edited), t.save_enabled);
    EXPECT_EQ(settle_calendar_settings_marks(marks, edited), (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(marks.save_button_state, t.after);
    EXPECT_FALSE(marks.redraw);
    EXPECT_EQ(marks.seen_counters, (std::array<std::uint64_t, 3>{1, 5, 3}));
  }
  const std::pair<float, float> widths[] = {{2000, 592}, {660, 592}, {300, 232}, {68, 1}, {10, 1}, {0, 1}};
  for (const auto& [page, row] : widths) EXPECT_EQ(linked_devices_row_width(page), row) << page;
}

TEST_F(AccountPagesTest, SettingsAccountBlockAndSaveButtonChangeOnlyWhenTheirInputsDo) {
  settings->marks.loaded = CalendarSettingsValues{"UTC", {false, false}};
  settings->edited.values = {"UTC", {false, false}};
  settings->can_save = false;
  set_page(ShellPage::Settings);
  settle();
  auto* block = as<QuorrelText>(v().settings.widgets.account_text);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->text, "Email: a@example.com");
  auto* save = as<qw::quorrel_button::QuorrelButton>(v().settings.widgets.save_button);
  EXPECT_EQ(save->enabled, 0);
  const auto quiet = activity();
  route();
  EXPECT_EQ(activity(), quiet);
  // The service's answer enables Save (the form's values do not decide it:
  // a save also writes the local preferences); new lines are written once.
  settings->can_save = true;
  settings->lines.push_back("Name: Ada");
  route();
  EXPECT_EQ(save->enabled, 1);
  EXPECT_EQ(block->text, "Email: a@example.com\nName: Ada");
  settings->can_save = false;
  route();
  EXPECT_EQ(save->enabled, 0);
  settings->can_save = true;
  route();
  EXPECT_EQ(save->enabled, 1);
  block->text = "spoiled";
  route();
  EXPECT_EQ(block->text, "spoiled");
  // A new controller writes the block again.
  build();
  route();
  EXPECT_EQ(as<QuorrelText>(v().settings.widgets.account_text)->text, "Email: a@example.com\nName: Ada");

  // The devices page: rows as wide as the page allows, refresh loads.
  set_page(ShellPage::LinkedDevices);
  route();
  ASSERT_FALSE(settings->row_widths.empty());
  EXPECT_EQ(settings->row_widths.back(), 592);
  as<qw::quorrel_button::QuorrelButton>(v().devices.refresh)->on_click({0, 0}, {});
  EXPECT_EQ(settings->account_loads, 1);
}

// ---- reminders --------------------------------------------------------------

class RemindersTest : public AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    set_page(ShellPage::Reminders);
  }
  qlv::QuorrelListView* list() { return as<qlv::QuorrelListView>(v().reminders_list); }
  std::uint64_t item_count() { return (**view->reminders_cells().list).borrow()->item_count; }
  std::size_t shown_rows() {
    std::lock_guard g(view->reminders_cells().page->lock);
    return view->reminders_cells().page->rows.size();
  }
  bool needs_update() { return view->reminders_page_needs_update(shell); }
};

TEST_F(RemindersTest, MountGapPullAndPaging) {
  auto* l = list();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->item_gap, 8);
  ASSERT_TRUE(l->refresh);
  EXPECT_EQ(l->refresh->threshold, 64);
  EXPECT_EQ(l->refresh->resistance, 112);
  {
    auto model = (**view->reminders_cells().list).borrow();
    EXPECT_EQ(model->default_item_height, 104);
    EXPECT_EQ(model->item_spacing, 8);
    EXPECT_EQ(model->page_size, 50u);
    EXPECT_EQ(model->prefetch_distance, 6u);
  }
  // The first page: from now over 400 days.
  route();
  ASSERT_EQ(reminders->requests.size(), 1u);
  EXPECT_EQ(reminders->requests[0], (RemindersLoadRequest{kWallMs, kWallMs + 34'560'000'000, 0}));
  EXPECT_EQ(l->empty_text, "Loading reminders…");
  EXPECT_FALSE(needs_update());  // the load runs
  reminders->finish(RemindersPage{rows(0, 2), 0, 3});
  EXPECT_TRUE(needs_update());
  route();
  EXPECT_EQ(item_count(), 2u);
  {
    auto model = (**view->reminders_cells().list).borrow();
    EXPECT_TRUE(model->paging_enabled);
    EXPECT_EQ(model->prefetch_distance, 4u);
  }
  // The list asks for more: the next page from the rows held.
  (**view->reminders_cells().list).borrow_mut()->load_more_request = qlv::LoadMoreRequest{1, 1, 2, 50, 0, 2};
  const int woken = wakes;
  route();
  ASSERT_EQ(reminders->requests.size(), 2u);
  EXPECT_EQ(reminders->requests[1].offset, 2u);
  EXPECT_EQ(reminders->requests[1].window_start_ms, kWallMs);
  EXPECT_GT(wakes, woken);
  reminders->finish(RemindersPage{rows(2, 1), 2, 3});
  route();
  EXPECT_EQ(item_count(), 3u);
  EXPECT_FALSE((**view->reminders_cells().list).borrow()->paging_enabled);
  // Settled with every row: quiet frames change nothing.
  settle();
  const auto quiet = activity();
  route();
  EXPECT_EQ(activity(), quiet);
  EXPECT_FALSE(needs_update());
  EXPECT_EQ(reminders->requests.size(), 2u);
}

TEST_F(RemindersTest, ResultsThatNoLongerFitAreNotMergedAndErrorsStopPaging) {
  route();
  reminders->finish(RemindersPage{rows(0, 2), 0, 5});
  route();
  // A second page whose offset is not the rows held, and one repeating a
  // key: neither is merged.
  for (const RemindersPage& page : {RemindersPage{rows(5, 1), 3, 5}, RemindersPage{rows(1, 2), 2, 5}}) {
    {
      std::lock_guard g(view->reminders_cells().page->lock);
      view->reminders_cells().page->status_text.clear();
    }
    reminders_load_page(view->reminders_cells(), view->reminders_context(), false);
    reminders->finish(page);
    route();
    EXPECT_EQ(shown_rows(), 2u);
    EXPECT_EQ(list()->empty_text, "Reminders changed while paging. Refresh to reload.");
    EXPECT_FALSE((**view->reminders_cells().list).borrow()->paging_enabled);
  }
  // A pull starts over from the first page; an error shows its text.
  auto done = std::make_shared<std::atomic<bool>>(false);
  list()->refresh->callback(done);
  EXPECT_FALSE(done->load());
  route();
  ASSERT_EQ(reminders->requests.back().offset, 0u);
  reminders->finish(RemindersLoadError{"offline"});
  route();
  EXPECT_TRUE(done->load());
  EXPECT_EQ(list()->empty_text, "Could not load reminders: offline");
  EXPECT_EQ(shown_rows(), 2u);
}

TEST_F(RemindersTest, RepeatsAreFoundAcrossEveryPageHeldAndAReloadStartsTheKeysAfresh) {
  route();
  reminders->finish(RemindersPage{rows(0, 2), 0, 6});
  route();
  const auto next_page = [&](const RemindersPage& page) {
    reminders_load_page(view->reminders_cells(), view->reminders_context(), false);
    reminders->finish(page);
    route();
  };
  next_page(RemindersPage{rows(2, 2), 2, 6});
  EXPECT_EQ(shown_rows(), 4u);
  // The third page repeats a key of the first one.
  next_page(RemindersPage{{rows(4, 1)[0], rows(0, 1)[0]}, 4, 6});
  EXPECT_EQ(shown_rows(), 4u);
  EXPECT_EQ(list()->empty_text, "Reminders changed while paging. Refresh to reload.");
  // A pull replaces the rows: keys held before it no longer count.
  auto done = std::make_shared<std::atomic<bool>>(false);
  list()->refresh->callback(done);
  route();
  reminders->finish(RemindersPage{rows(2, 1), 0, 3});
  route();
  EXPECT_TRUE(done->load());
  EXPECT_EQ(shown_rows(), 1u);
  next_page(RemindersPage{rows(0, 2), 1, 3});
  EXPECT_EQ(shown_rows(), 3u);
  // The keys follow the rows: r2 is held (from the reloaded first page).
  {
    std::lock_guard g(view->reminders_cells().page->lock);
    EXPECT_FALSE(reminder_rows_unique(rows(2, 1), *view->reminders_cells().page));
    EXPECT_TRUE(reminder_rows_unique(rows(3, 1), *view->reminders_cells().page));
  }
}

TEST_F(RemindersTest, PushesAndPullsDuringALoadDropItsResultAndLoadAgain) {
  route();
  ASSERT_EQ(reminders->requests.size(), 1u);
  // A reminder pushed while the first page loads: nothing until it ends,
  // then its result is dropped and the first page loads again.
  counters[0] = 1;
  route();
  EXPECT_EQ(reminders->requests.size(), 1u);
  reminders->finish(RemindersPage{rows(0, 1), 0, 1});
  EXPECT_TRUE(needs_update());
  route();
  EXPECT_EQ(shown_rows(), 0u);
  ASSERT_EQ(reminders->requests.size(), 2u);
  // A pull while that load runs: its result is dropped (it did not start
  // under the pull) and the indicator ends with the next one.
  auto done = std::make_shared<std::atomic<bool>>(false);
  list()->refresh->callback(done);
  reminders->finish(RemindersPage{rows(0, 1), 0, 1});
  route();
  EXPECT_EQ(shown_rows(), 0u);
  EXPECT_FALSE(done->load());
  ASSERT_EQ(reminders->requests.size(), 3u);
  reminders->finish(RemindersPage{rows(0, 4), 0, 4});
  route();
  EXPECT_EQ(shown_rows(), 4u);
  EXPECT_TRUE(done->load());
  // The page refresh generation is the second counter: it starts over too.
  counters[1] = 1;
  EXPECT_TRUE(needs_update());
  route();
  EXPECT_EQ(reminders->requests.size(), 4u);
}

TEST_F(RemindersTest, AccountSwitchesSignOutsAndOtherPages) {
  route();
  reminders->finish(RemindersPage{rows(0, 3), 0, 3});
  route();
  EXPECT_EQ(item_count(), 3u);
  // A pull waits; another user signs in: the list empties, the pull ends and
  // the new user's first page loads.
  auto done = std::make_shared<std::atomic<bool>>(false);
  list()->refresh->callback(done);
  reminders->busy = true;  // a load of the old user runs
  user = "u-2";
  route();
  EXPECT_TRUE(done->load());
  EXPECT_EQ(reminders->invalidations, 2);  // the first user's start, then the switch
  EXPECT_EQ(item_count(), 0u);
  ASSERT_EQ(reminders->requests.size(), 2u);
  EXPECT_EQ(list()->empty_text, "Loading reminders…");
  // Signed out: the empty text, a pull ends at once.
  reminders->invalidate_load();
  user.reset();
  reminders_page_reset(view->reminders_cells(), reminders.get());
  route();
  EXPECT_EQ(list()->empty_text, "No upcoming reminders");
  auto signed_out = std::make_shared<std::atomic<bool>>(false);
  list()->refresh->callback(signed_out);
  EXPECT_TRUE(signed_out->load());
  EXPECT_EQ(item_count(), 0u);
  // On another page the probe answers false whatever waits.
  user = "u-2";
  reminders->finish(RemindersPage{rows(0, 1), 0, 1});
  set_page(ShellPage::Settings);
  EXPECT_FALSE(needs_update());
  set_page(ShellPage::Reminders);
  EXPECT_TRUE(needs_update());
}

// The host reaches the reminders page through its work probe, its
// account-change reset and the page refresh generation raised on resume.
TEST_F(RemindersTest, HostHooks) {
  host::HostConfig config;
  config.shell = shell;
  bool earlier_probe = false;
  config.services.page_probes = [&] { return earlier_probe; };
  wire_account_pages(config, std::make_shared<const std::weak_ptr<ShellView>>(view));
  route();
  reminders->finish(RemindersPage{rows(0, 2), 0, 2});
  EXPECT_TRUE(config.services.page_probes());
  route();
  EXPECT_FALSE(config.services.page_probes());
  earlier_probe = true;
  EXPECT_TRUE(config.services.page_probes());
  earlier_probe = false;
  config.page_resets.reminders();
  {
    std::lock_guard g(view->reminders_cells().page->lock);
    EXPECT_TRUE(view->reminders_cells().page->rows.empty());
    EXPECT_TRUE(view->reminders_cells().page->owner.empty());
  }
  // A resume advances the host's page refresh generation, the page's second
  // change counter.
  page_refresh_generation_advance();
  // The reset page loads again; with no reminders at all the list shows its
  // empty state with "No upcoming reminders".
  route();
  reminders->finish(RemindersPage{{}, 0, 0});
  route();
  route();
  EXPECT_EQ(item_count(), 0u);
  EXPECT_EQ(list()->empty_text, "No upcoming reminders");
  EXPECT_TRUE(list()->empty_state_visible);
}

// Every account page with its service: after settling, frames change
// nothing, and a switch shows one root, remounting nothing.
TEST_F(AccountPagesTest, QuietFramesWithTheirServices) {
  for (const ShellPage page : {ShellPage::Profile, ShellPage::PeerProfile, ShellPage::Settings,
                               ShellPage::LinkedDevices, ShellPage::Reminders}) {
    SCOPED_TRACE(static_cast<int>(page));
    set_page(page);
    settle();
    const std::size_t nodes = c->nodes.size();
    const auto quiet = activity();
    route();
    route();
    EXPECT_EQ(activity(), quiet);
    EXPECT_EQ(c->nodes.size(), nodes);
    for (std::uint8_t q = 0; q < kShellPageCount; ++q) {
      EXPECT_EQ(widget_shown(*c, v().page_roots[q]), static_cast<ShellPage>(q) == page) << int(q);
    }
  }
}

}  // namespace
}  // namespace daxo_app_shared::shell
