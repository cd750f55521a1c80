// The own profile page's actions: the public details form's field writes,
// "Save Profile" (with the handle dialog when the identity has no handle
// yet) and "Reload profile", and the picture's and the banner's deletion
// after a confirmation. Every message opens a "Profile" message dialog.
//
// Threads: everything here runs on the UI thread. The page state, the task
// slot and the session each have their own lock and no two are held at
// once (the session's is released before the page state is locked, the
// page state's before the slot's). The save itself runs as a client task.
#pragma once

#include <optional>
#include <string>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/profile_pages.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::pages::profile {

namespace ov = daxo::quorrel_overlay::runtime;

inline constexpr TextId kProfileTitle{20, 6};
inline constexpr TextId kReloadBeforeSaving{20, 16};
inline constexpr TextId kReloadBeforeSavingDetails{20, 17};
inline constexpr TextId kHandleDialogTitle{20, 18};
inline constexpr TextId kHandleDialogText{20, 19};
inline constexpr TextId kHandlePlaceholder{20, 20};
inline constexpr TextId kChooseHandleAndSave{20, 21};
inline constexpr TextId kPublicHandleTitle{20, 22};
inline constexpr TextId kSavingProfile{16, 8};
inline constexpr float kHandleDialogWidth = 440.0f;

// The field ids of the form's inputs.
inline constexpr int kDisplayNameField = -1;
inline constexpr int kHeadlineField = 48;
inline constexpr int kTelephoneField = 49;
inline constexpr int kWebsiteField = 50;
inline constexpr int kPublicEmailField = 51;

// What a button action holds: the page's cells and slot, and the overlay
// runtime its dialogs open in.
struct ProfileActionContext {
  host::ProfilePages pages;
  ov::OverlayHandles overlays;
};

// The session of a signed-in user (its first three texts set), else none.
std::optional<zrcore::SessionCredentials> profile_signed_in_session();

// The typed text into the field (an unknown id changes nothing); marks the
// fields edited. The revision stays: the input shows the text itself.
void profile_field_changed(const host::ProfilePages& pages, int field, std::string text);
void profile_description_changed(const host::ProfilePages& pages, std::string text);

// The buttons. Both do nothing while a task of the page runs or nobody is
// signed in.
void profile_reload_pressed(const ProfileActionContext& context);
void public_details_save_pressed(const ProfileActionContext& context);

// Starts the save of `edited` over the shown profile ("Saving profile...",
// the save flags set), or says in a "Profile" message why it cannot.
// Answers whether it started.
bool start_public_details_save(const ProfileActionContext& context, const zrcore::SessionCredentials& session,
                               host::ProfileFields edited);

// The dialog that asks for the public handle before the first save of a
// display name; its confirm claims the normalised handle and saves the
// fields as they were when it opened.
ov::OverlayId open_public_handle_dialog(const ProfileActionContext& context, zrcore::SessionCredentials session,
                                        host::ProfileFields edited);
// The confirm step on a typed handle: a refusal opens the "Public handle"
// message and keeps the dialog; otherwise the save starts and `dialog` (if
// known) closes, whether or not the save could start.
void public_handle_confirm(const ProfileActionContext& context, const zrcore::SessionCredentials& session,
                           const host::ProfileFields& edited, const std::string& typed,
                           std::optional<ov::OverlayId> dialog);

// The picture's and the banner's delete action: a confirmation dialog 360
// wide ("Delete", "Cancel"), or nothing while a task of the page runs or
// nobody is signed in. Answers the dialog's id (0: none opened).
inline constexpr float kDeleteDialogWidth = 360.0f;
inline constexpr int kDeleteButtonCode = 3;
inline constexpr int kCancelButtonCode = 2;
ov::OverlayId profile_image_delete_dialog(const ProfileActionContext& context, host::ProfileImageTarget target);
// The dialog's completion: on `kDeleteButtonCode` the deletion starts
// ("Deleting profile image..."), else nothing; a refusal of the slot opens a
// "Profile" message. Answers whether it started.
bool profile_image_delete_confirmed(const ProfileActionContext& context, const zrcore::SessionCredentials& session,
                                    host::ProfileImageTarget target, int code);

}  // namespace daxo_app_shared::pages::profile
