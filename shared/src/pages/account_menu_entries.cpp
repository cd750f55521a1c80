/*
 * Wraps the drawer builders so that the application menu gets three default entries while the
 * wrapped builder reports none. The entry count and the build use the same test on the inner
 * builder, so the count that is reported fits what is then built. The calendar parts go straight
 * to the inner builder, with plain defaults when it is null. The entries act by posting shell
 * commands, and the last one also opens a dialog through the overlay port.
 */
#include "pages/account_menu_entries.hpp"

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/layout/containers.hpp"

namespace daxo_app_shared::pages {

namespace {

namespace ov = daxo::quorrel_overlay::runtime;
using daxo::quorrel_widgets::quorrel_button::QuorrelButton;

class AccountMenuEntries final : public shell::DrawerBuilders {
 public:
  AccountMenuEntries(std::shared_ptr<shell::DrawerBuilders> inner, SettingsPageContext ctx)
      : inner_(std::move(inner)), ctx_(std::move(ctx)) {}

  std::size_t app_menu_entry_count() override {
    // A null inner builder and one that reports zero entries are treated alike. The 3 must equal
    // the number of entry() calls in build_app_menu.
    const std::size_t own = inner_ ? inner_->app_menu_entry_count() : 0;
    return own ? own : 3;
  }
  void build_app_menu(qc::Controller& c, qc::WidgetId list_host) override {
    if (inner_ && inner_->app_menu_entry_count() > 0) return inner_->build_app_menu(c, list_host);
    // The walk runs over a copy of the child ids, since removing a widget changes the host's own
    // list.
    for (qc::WidgetId child : qc::controller_copy_child_ids(c, list_host)) qc::controller_remove_widget(c, child);
    ov::FlexRecord record;
    record.vertical = true;
    record.spacing = 8;
    record.padding = ov::Edges{16, 16, 56, 16};
    record.cross_alignment = ov::kCrossStretch;
    // The list host places its children at their frames: the column fills it.
    qc::LayoutRect frame;
    if (const qc::WidgetNode* host = c.node(list_host)) frame.size = host->frame.size;
    const qc::WidgetId column =
        qc::controller_add_child_widget(c, list_host, frame, {}, std::make_unique<ov::QuorrelColumn>(record));
    // Adds one text button of fixed height to the column. The helper refers to locals by reference
    // and is used only during this build, while the action is moved into the button and outlives
    // it.
    const auto entry = [&](std::string label, std::function<void()> action) {
      auto b = QuorrelButton::make_text(std::move(label));
      b->on_click = [action = std::move(action)](qc::Vec2, const qc::LayoutRect&) { action(); };
      qc::LayoutParams p;
      p.min_height = p.max_height = 40;
      qc::controller_add_child_widget(c, column, {}, p, std::move(b));
    };
    // The actions copy what they need from this context and do not capture `this`, so a click does
    // not depend on the wrapper still being alive.
    const SettingsPageContext ctx = ctx_;
    entry(std::string(ui_text(TextId{5, 1})), [shell = ctx.shell] {
      shell::post_shell_command(shell, shell::ShellCommand::plain(shell::ShellCommandKind::OpenSettings));
      shell::post_shell_command(shell, shell::ShellCommand::plain(shell::ShellCommandKind::CloseDrawer));
    });
    entry(std::string(ui_text(TextId{6, 1})), [shell = ctx.shell] {
      shell::post_shell_command(shell, shell::ShellCommand::navigate_to(shell::ShellPage::Contacts));
      shell::post_shell_command(shell, shell::ShellCommand::plain(shell::ShellCommandKind::CloseDrawer));
    });
    entry(std::string(ui_text(TextId{5, 10})), [ctx] {
      shell::post_shell_command(ctx.shell, shell::ShellCommand::plain(shell::ShellCommandKind::CloseDrawer));
      // The port may be unset or may return no overlays; then the drawer still closes and no
      // dialog follows.
      if (const auto overlays = ctx.ports.overlays ? ctx.ports.overlays() : std::nullopt)
        open_sign_out_dialog(ctx, *overlays);
    });
  }
  std::size_t calendar_drawer_item_count() override { return inner_ ? inner_->calendar_drawer_item_count() : 1; }
  void build_calendar_drawer(qc::Controller& c, qc::WidgetId list_host) override {
    if (inner_) inner_->build_calendar_drawer(c, list_host);
  }
  bool calendar_drawer_is_current(qc::Controller& c) override {
    return inner_ ? inner_->calendar_drawer_is_current(c) : true;
  }
  std::optional<qc::WidgetId> create_calendar_button() override {
    return inner_ ? inner_->create_calendar_button() : std::nullopt;
  }

 private:
  std::shared_ptr<shell::DrawerBuilders> inner_;
  SettingsPageContext ctx_;
};

}  // namespace

std::shared_ptr<shell::DrawerBuilders> with_account_menu_entries(std::shared_ptr<shell::DrawerBuilders> inner,
                                                                 SettingsPageContext ctx) {
  return std::make_shared<AccountMenuEntries>(std::move(inner), std::move(ctx));
}

}  // namespace daxo_app_shared::pages
