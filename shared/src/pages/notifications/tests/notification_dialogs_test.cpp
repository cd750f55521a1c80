// The row dialog and the Delete all confirmation on the real overlay runtime:
// the section mounted with the program's page service, a tap on a row or on
// the header's button, the dialog mounted by the runtime's pass and its
// buttons pressed as a window presses them. Only the pending cells are read
// afterwards (no page frame runs, so nothing is sent).
#include <gtest/gtest.h>

#include "core/vessa/vessa_records.hpp"
#include "local_settings/local_settings.hpp"
#include "pages/notifications/notifications_page.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "shell/pages/notifications_section.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo_app_shared::pages {
namespace {

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace ns = daxo::quorrel_app::native_services;
using daxo::quorrel_widgets::quorrel_button::QuorrelButton;
using vessa::NotificationTab;

// The notifications section in a 700 by 800 window over handles holding
// one unread and one read calendar notification, signed in as `owner`.
struct Page {
  explicit Page(AppLanguage language) {
    auto services = std::make_shared<ns::NativeServices>();
    services->secure_storage = std::make_shared<daxo::standin::MemorySecureStorage>();
    reset_local_settings_cache_for_tests();
    install_native_services(services);
    EXPECT_TRUE(update_local_settings(language).ok());
    (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
    auto page = vessa::read_notification_page(
        R"({"items":[{"event":{"eventId":"n-1","apiCode":"VAPI_PatchEvent","occurredAt":1804680000000,"payload":{"title":"Review"}},"is_read":false},)"
        R"({"event":{"eventId":"n-2","apiCode":"VAPI_CreateEvent","occurredAt":1804670000000,"payload":{"title":"Dentist"}},"is_read":true}],)"
        R"("next_cursor":"","total":2,"read":1,"unread":1})");
    EXPECT_TRUE(page.ok());
    {
      std::lock_guard guard(h.state->lock);
      vessa::NotificationsPageState& s = h.state->value;
      s.owner_key = "u-1";
      vessa::NotificationTabState& t = s.tab(NotificationTab::Calendar);
      t.items = page->items;
      t.total = 2;
      t.read = t.unread = 1;
      for (vessa::NotificationTabState& each : s.tabs) each.first_page_requested = true;
    }
    overlays = ov::app_runtime_new();
    daxo::quorrel_app::runtime::WindowRuntimeHandles ui;
    ui.overlay_handles = overlays;
    service = make_notifications_service(h, qcal::CalendarStore{}, [this] { return owner; });
    root = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                        std::make_unique<qc::testing::TestWidget>("root"));
    widgets = shell::mount_notifications_section(c, root, cells, service, ui, language, false);
    frame();
  }
  ~Page() {
    install_native_services(nullptr);
    reset_local_settings_cache_for_tests();
  }
  void frame() {
    shell::notifications_section_frame(c, widgets, cells, service.get(), shell::PixelRect{0, 0, 700, 800}, {700, 800});
    pass();
  }
  void pass() {
    ov::overlay_runtime_frame_pass(overlays, c);
    if (c.needs_layout) qc::controller_flush_layout(c);
    qc::controller_scene_compose(c);
  }
  bool click(qc::Vec2 p) {
    qc::controller_dispatch_pointer_down(c, p, 0);
    if (qc::controller_dispatch_mouse_up(c, p, 0)) return true;
    return qc::controller_dispatch_release_tap(c, p);
  }
  // The first row of the Calendar list, 44 px below the list's top.
  bool tap_first_row() {
    const auto f = qc::controller_widget_frame(c, widgets.lists[0]);
    return f && click({f->center.x, f->center.y + f->size.y / 2 - 44.0f / 400.0f});
  }
  // The header's last button (Delete all): the column's first child is the
  // header row.
  bool tap_delete_all() {
    const qc::WidgetId header = c.node(widgets.columns[0])->children.front();
    const auto f = qc::controller_widget_frame(c, c.node(header)->children.back());
    return f && click(f->center);
  }
  // The open dialog's buttons by label, in mount order.
  std::vector<std::pair<std::string, qc::WidgetId>> dialog_buttons() {
    std::vector<std::pair<std::string, qc::WidgetId>> out;
    for (const qc::WidgetNode& n : c.nodes) {
      if (auto* b = dynamic_cast<QuorrelButton*>(n.widget.get()); b && !b->label.empty() && !under(n.id, root))
        out.emplace_back(b->label, n.id);
    }
    return out;
  }
  bool under(qc::WidgetId id, qc::WidgetId ancestor) {
    for (const qc::WidgetNode* n = c.node(id); n; n = n->parent ? c.node(*n->parent) : nullptr)
      if (n->id == ancestor) return true;
    return false;
  }
  bool press(const std::string& label) {
    for (const auto& [text, id] : dialog_buttons()) {
      if (text != label) continue;
      const auto f = qc::controller_widget_frame(c, id);
      const bool pressed = f && click(f->center);
      pass();
      return pressed;
    }
    return false;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& [text, id] : dialog_buttons()) out.push_back(text);
    return out;
  }
  bool nothing_pending() const {
    return !h.pending_read_change->get() && !h.pending_deletion->get() && !h.pending_bulk->get();
  }

  vessa::NotificationsPageHandles h;
  std::string owner = "u-1";
  qc::Controller c{qc::ViewportMetrics{700, 800, 1}};
  ov::OverlayHandles overlays;
  std::shared_ptr<shell::NotificationsService> service;
  shell::NotificationsSectionCells cells;
  shell::NotificationsSectionWidgets widgets;
  qc::WidgetId root = 0;
};

// Each button of the row dialog on the unread row writes its one cell
// (Cancel none); after an account change none writes.
TEST(NotificationDialogs, RowDialogButtonsWriteTheirCell) {
  struct Case {
    const char* button;
    bool account_changed;
  } cases[] = {{"Mark Read", false}, {"Delete", false}, {"Cancel", false}, {"Mark Read", true}, {"Delete", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.button) + (k.account_changed ? " after an account change" : ""));
    Page p(AppLanguage::En);
    ASSERT_TRUE(p.tap_first_row());
    p.pass();
    ASSERT_EQ(p.labels(), (std::vector<std::string>{"Mark Read", "Delete", "Cancel"}));
    if (k.account_changed) p.owner = "u-2";
    ASSERT_TRUE(p.press(k.button));
    EXPECT_TRUE(p.labels().empty());  // every button closes the dialog
    const auto read = p.h.pending_read_change->get();
    const auto deletion = p.h.pending_deletion->get();
    const std::string b = k.button;
    if (k.account_changed || b == "Cancel") {
      EXPECT_TRUE(p.nothing_pending());
    } else if (b == "Mark Read") {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->notification_id, "n-1");
      EXPECT_EQ(read->tab, NotificationTab::Calendar);
      EXPECT_TRUE(read->read);
      EXPECT_FALSE(deletion);
    } else {
      ASSERT_TRUE(deletion);
      EXPECT_EQ(deletion->notification_id, "n-1");
      EXPECT_FALSE(read);
    }
  }
}

// The confirmation names the tab and its total in the settings' language;
// No writes nothing, Yes the tab's bulk deletion (but not for another
// account).
TEST(NotificationDialogs, DeleteAllConfirmationInTwoLanguages) {
  struct Case {
    AppLanguage language;
    const char* title;
    const char* message;
    const char* no;
    const char* yes;
  } cases[] = {
      {AppLanguage::En, "Delete Notifications Calendar",
       "Soft delete all 2 Calendar notifications? They can be restored through the Vessa API.", "No", "Yes"},
      {AppLanguage::De, "Benachrichtigungen löschen Kalender",
       "Alle Benachrichtigungen unter Kalender (2) vorläufig löschen? Sie lassen sich über die Vessa API "
       "wiederherstellen.",
       "Nein", "Ja"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.title);
    for (const int ending : {0, 1, 2}) {  // No; Yes; Yes after an account change
      Page p(k.language);
      ASSERT_TRUE(p.tap_delete_all());
      {
        std::lock_guard guard(p.overlays.runtime->m);
        ASSERT_EQ(p.overlays.runtime->rt.commands.size(), 1u);
        const auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&p.overlays.runtime->rt.commands[0]);
        ASSERT_TRUE(open);
        EXPECT_EQ((*open)->options.title, k.title);
        EXPECT_EQ(std::get<std::string>((*open)->options.content), k.message);
      }
      p.pass();
      ASSERT_EQ(p.labels(), (std::vector<std::string>{k.no, k.yes}));
      if (ending == 2) p.owner = "u-2";
      ASSERT_TRUE(p.press(ending == 0 ? k.no : k.yes));
      const auto bulk = p.h.pending_bulk->get();
      if (ending == 1) {
        ASSERT_TRUE(bulk);
        EXPECT_EQ(bulk->tab, NotificationTab::Calendar);
        EXPECT_EQ(bulk->action, vessa::BulkNotificationAction::DeleteAll);
      } else {
        EXPECT_TRUE(p.nothing_pending());
      }
    }
  }
}

}  // namespace
}  // namespace daxo_app_shared::pages
