/*
 * Bridges the host's profile page states to the interface the sections read. Reads copy a page
 * state into a snapshot under that state's lock, so a section works on its own copy and holds no
 * lock while it updates widgets. Edits and button presses go the other way, to the page's
 * functions in `pages::profile`; all but the text edits get a context built anew for the call.
 */
#include "shell/pages/profile_service.hpp"

#include <utility>

#include "pages/profile/profile_cropper.hpp"
#include "pages/profile/public_details.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::shell {

namespace {

// The form's field ids (the description has its own write).
int field_id(ProfileField field) {
  switch (field) {
    case ProfileField::DisplayName: return pages::profile::kDisplayNameField;
    case ProfileField::Headline: return pages::profile::kHeadlineField;
    case ProfileField::Telephone: return pages::profile::kTelephoneField;
    case ProfileField::Website: return pages::profile::kWebsiteField;
    case ProfileField::PublicEmail: return pages::profile::kPublicEmailField;
    case ProfileField::Description: break;
  }
  // Reached for the description, which has no id here; `edit_text` sends that field elsewhere
  // before it asks for one.
  return 0;
}

// The shell and the host each have their own enum, so the match is made by name and does not rely
// on equal numeric values.
host::ProfileImageTarget host_target(ProfileImageTarget target) {
  return target == ProfileImageTarget::Banner ? host::ProfileImageTarget::Banner : host::ProfileImageTarget::Avatar;
}

class HostProfileService final : public ProfileService {
 public:
  HostProfileService(host::ProfilePages pages, ProfileOverlays overlays)
      : pages_(std::move(pages)), overlays_(std::move(overlays)) {}

  ProfileSnapshot profile_snapshot() override { return profile_page_snapshot(pages_); }
  // Asks the task, not the page state, so this flag and a snapshot can be a moment apart.
  bool profile_busy() override { return pages_.own_task->busy(); }
  PeerProfileSnapshot peer_snapshot() override { return peer_profile_snapshot(pages_); }
  bool peer_busy() override { return pages_.peer_load->busy(); }

  // The input compares before it reports, so every call is a typed change.
  void edit_text(ProfileField field, std::string text) override {
    if (field == ProfileField::Description)
      pages::profile::profile_description_changed(pages_, std::move(text));
    else
      pages::profile::profile_field_changed(pages_, field_id(field), std::move(text));
  }
  void open_image_picker(ProfileImageTarget target) override {
    (void)pages::profile::profile_open_image_picker(context(), host_target(target));
  }
  void open_image_delete_dialog(ProfileImageTarget target) override {
    (void)pages::profile::profile_image_delete_dialog(context(), host_target(target));
  }
  void save() override { pages::profile::public_details_save_pressed(context()); }
  void reload() override { pages::profile::profile_reload_pressed(context()); }

 private:
  // The getter is asked on each call because the overlay runtime may appear only after the service
  // is made. Without one, `overlays` keeps its default value.
  pages::profile::ProfileActionContext context() const {
    pages::profile::ProfileActionContext c{pages_, {}};
    // An empty `std::function` throws when called, and the factory's default argument is an empty
    // one.
    if (overlays_) {
      if (std::optional<daxo::quorrel_overlay::runtime::OverlayHandles> h = overlays_()) c.overlays = std::move(*h);
    }
    return c;
  }

  host::ProfilePages pages_;
  ProfileOverlays overlays_;
};

}  // namespace

ProfileSnapshot profile_page_snapshot(const host::ProfilePages& pages) {
  // Held until the return, so the fields, images and revision all belong to one state.
  std::lock_guard guard(pages.own->lock);
  const host::ProfilePageState& s = pages.own->value;
  ProfileSnapshot out;
  out.display_name = s.fields.display_name;
  out.headline = s.fields.headline;
  out.public_email = s.fields.public_email;
  out.telephone = s.fields.telephone;
  out.website = s.fields.website;
  out.description = s.fields.description;
  // A text of the page's own follows the language without a reload.
  out.status_text = s.status_text_id ? std::string(ui_text(*s.status_text_id)) : s.status_text;
  if (s.profile) {
    LoadedProfile shown;
    // Only the handle is copied; it keeps the image alive even if the page replaces its picture
    // after the lock is released.
    shown.avatar_picture = s.profile->picture_image;
    shown.banner_picture = s.profile->banner_image;
    shown.banner_focus = {s.profile->banner_anchor_x, s.profile->banner_anchor_y};
    out.profile = std::move(shown);
  }
  // The section pushes content when this number changes, so a state change that leaves the
  // revision alone may not be shown.
  out.version = s.revision;
  out.avatar_loading = s.avatar_update_pending;
  out.banner_loading = s.banner_update_pending;
  out.save_button_state = s.save_state;
  return out;
}

PeerProfileSnapshot peer_profile_snapshot(const host::ProfilePages& pages) {
  std::lock_guard guard(pages.peer->lock);
  const host::PeerProfilePageState& s = pages.peer->value;
  PeerProfileSnapshot out;
  // Taken as stored, with no text id to look up, so a language change does not translate it.
  out.status_text = s.status_text;
  out.version = s.revision;
  if (s.profile) {
    const host::PeerProfileRecord& r = *s.profile;
    PeerProfile p;
    // All seven places must exist before index 6 is written; places 2 to 5 stay empty. With a
    // blank record name, a target name "Ana" and the key "u1", the title is "Ana".
    p.texts.assign(7, std::string());
    p.texts[0] = r.target.user_key;
    p.texts[1] = r.target.display_name;
    p.texts[6] = r.display_name;
    p.headline = r.headline;
    p.public_email = r.public_email;
    p.telephone = r.telephone;
    p.website = r.website;
    p.description = r.description;
    p.avatar_picture = r.picture_image;
    p.banner_picture = r.banner_image;
    p.banner_focus = {r.banner_anchor_x, r.banner_anchor_y};
    out.profile = std::move(p);
  }
  return out;
}

std::shared_ptr<ProfileService> make_profile_service(host::ProfilePages pages, ProfileOverlays overlays) {
  return std::make_shared<HostProfileService>(std::move(pages), std::move(overlays));
}

}  // namespace daxo_app_shared::shell
