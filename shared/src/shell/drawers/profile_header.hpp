// The app menu's first row: the signed-in user's picture in a circle (the
// "tovra" mark without one), the name below it and the login identifier
// below that. The data is a snapshot of the profile state; the widget is
// never updated in place (the menu builds a new one when the data changed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/app/page_context.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

struct ProfileHeaderData {
  std::optional<std::uint64_t> avatar_identity;
  std::string label;
  std::string subtitle;
  std::optional<media::SharedImage> avatar;
};
// Same label, subtitle and avatar identity (none on both sides, or equal).
bool profile_header_data_eq(const ProfileHeaderData& a, const ProfileHeaderData& b);

// The trimmed display name; else the handle without its leading at-signs,
// with one at-sign in front; empty when neither has anything.
std::string profile_header_label(std::string_view handle, std::string_view display_name);

// The header from the profile state: the label from the public names, the
// login identifier of the ready session as subtitle, the decoded small
// picture as avatar.
ProfileHeaderData build_drawer_profile_header(const host::PageContext& context);

class DrawerProfileHeaderWidget final : public qc::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo_app_shared::shell::drawers::widgets::DrawerProfileHeaderWidget";
  explicit DrawerProfileHeaderWidget(const ProfileHeaderData& data)
      : label(data.label), subtitle(data.subtitle), avatar(data.avatar) {}

  std::string label;
  std::string subtitle;
  std::optional<media::SharedImage> avatar;

  qc::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return qc::kDomainRenderer; }
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }

 private:
  daxo::quorrel_widgets::quorrel_text::QuorrelText name_text_, subtitle_text_;
};

}  // namespace daxo_app_shared::shell
