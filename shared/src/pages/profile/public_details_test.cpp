// The public details form's buttons on the real overlay runtime and task
// slot, signed in at the stand-in as an account whose public identity is
// still pending.
#include "pages/profile/public_details.hpp"

#include <gtest/gtest.h>

#include "core/user_profile/profile_save.hpp"
#include "core/zrSockets/transport.hpp"
#include "core/zrCore/public_identity/tests/awaiting_public_identity_fixture.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::pages::profile {
namespace {

namespace st = daxo::standin;
// The user id is the fixture's own, so the identity set in SetUp() and the one in the shown
// profile belong to the same account.
constexpr const char* kAnn = zrcore::testing::kAwaitingUser;
// The same key goes into the page state in reset_page() and to take_profile_results() in finish(),
// so the results are taken for the owner the page shows.
constexpr const char* kOwner = "owner-ann";

// A queued open command cut down to what the tests compare. A dialog whose content is built by a
// function has `has_body` set and an empty `message`.
struct Queued {
  std::string title, message;
  std::vector<ov::DialogButtonSpec> buttons;
  bool has_body = false;
};

// The buttons under test write to `context.pages`, start tasks in its slot and queue dialogs in
// `overlays`. No frame is ever drawn: take_dialogs() reads the queue and finish() does the host's
// part.
class PublicDetailsForm : public zrcore::testing::AwaitingPublicIdentityFixture {
 protected:
  void SetUp() override {
    AwaitingPublicIdentityFixture::SetUp();
    // The handle, second text, is empty. The handle dialog in AFirstNameAsksForTheHandle depends
    // on that.
    public_identity.set_identity({kAnn, "", "Ann", 1, false});
    // The page's buttons need the calendar session as well.
    set_client([](ClientState& c) { c.session_token = "cal-token"; });
    standin.on("API_ProfileBasic", [](const st::ServiceCall&) {
      return st::ServiceReply::success("API_ProfileBasic", {"u", "Ann", "", "", "", "", "", "", "", ""});
    });
    // Each operation succeeds unless a test pushes a reply of its own, which is used for the next
    // call. `op` is captured by value because the handler runs long after the loop variable is
    // gone.
    for (const char* op : {"API_ProfileBasicEdit", "API_ProfileBioEdit", "API_ProfilePicDelete", "API_ProfileBannerDelete"})
      standin.on(op, [op](const st::ServiceCall&) { return st::ServiceReply::success(op, {}); });
    reset_page();
  }
  // A loaded profile with unedited fields.
  void reset_page() {
    // Puts back the owner, the profile and the fields only. The flags, the save state and the
    // revision keep whatever an earlier step left in them.
    host::ProfileRecord shown;
    shown.fields.display_name = "Ann";
    shown.fields.headline = "old";
    shown.fields.public_identity = zrcore::PublicIdentity{kAnn, "", "Ann", 1, false};
    std::lock_guard guard(context.pages.own->lock);
    host::ProfilePageState& s = context.pages.own->value;
    s.owner_key = kOwner;
    s.profile = shown;
    // The edited fields start equal to the shown ones, so each later difference comes from the
    // test's own edits.
    s.fields = shown.fields;
  }
  // Answers a copy taken under the page's lock, so a test can go on to lock the task slot without
  // holding both. Call it with the page's lock released.
  host::ProfilePageState page() {
    std::lock_guard guard(context.pages.own->lock);
    return context.pages.own->value;
  }
  // Empties the overlay's queue: opened dialogs are answered oldest first, closed ids are added to
  // `closed`, and other commands are dropped. `closed` grows over the whole test and is only up to
  // date after a call of this.
  std::vector<Queued> take_dialogs() {
    std::vector<Queued> out;
    // Held until the queue is cleared, so that a command posted in between cannot be cleared
    // unread.
    std::lock_guard guard(overlays.runtime->m);
    for (ov::OverlayCommand& command : overlays.runtime->rt.commands) {
      if (auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&command)) {
        Queued q;
        q.title = (*open)->options.title;
        if (auto* text = std::get_if<std::string>(&(*open)->options.content)) q.message = *text;
        q.has_body = std::holds_alternative<ov::DialogBodyBuilder>((*open)->options.content);
        q.buttons = (*open)->options.buttons;
        out.push_back(std::move(q));
      } else if (auto* close = std::get_if<ov::CloseCommand>(&command)) {
        closed.push_back(close->id);
      }
    }
    overlays.runtime->rt.commands.clear();
    return out;
  }
  // Waits for the save and applies it as the host's update does.
  void finish() {
    // Waiting comes first: the results can only be taken once the task has left its outcome in the
    // slot. A failed ASSERT leaves finish() alone, so the calling test still runs on.
    host::wait_for_outcome(context.pages.own_task, *services->waker);
    ASSERT_TRUE(host::take_profile_results(context.pages, port, &overlays, kOwner));
  }
  void set_field(int field, std::string text) { profile_field_changed(context.pages, field, std::move(text)); }

  // Declared before `context`, which copies these handles; members are initialised in the order of
  // their declaration.
  ov::OverlayHandles overlays = ov::app_runtime_new();
  ProfileActionContext context{host::ProfilePages{}, overlays};
  host::ProfilePagesPort port;
  std::vector<ov::OverlayId> closed;
};

TEST_F(PublicDetailsForm, SaveRunsTheTaskAndTheResultEndsTheFlags) {
  // Read before the first edit, so it serves twice: typing must leave it as it is, and starting
  // the save must raise it.
  const std::uint64_t revision = page().revision;
  set_field(kHeadlineField, "new head");
  // 7 is none of the form's field ids (-1 and 48 to 51), so this edit must leave the fields alone.
  set_field(7, "ignored");
  profile_description_changed(context.pages, "bio");
  EXPECT_TRUE(page().fields_edited);
  EXPECT_EQ(page().revision, revision);  // the input shows the text itself
  EXPECT_EQ(page().fields.headline, "new head");

  public_details_save_pressed(context);
  host::ProfilePageState s = page();
  EXPECT_TRUE(s.save_in_flight);
  // `save_state` goes from 1 while the save runs to 2 after a success; the refused save further
  // down ends at 0.
  EXPECT_EQ(s.save_state, 1);
  EXPECT_GT(s.revision, revision);
  {
    // The slot has a lock of its own. page() has already released the page's, so the two are not
    // held together.
    std::lock_guard guard(context.pages.own_task->lock);
    EXPECT_EQ(context.pages.own_task->status, ui_text(kSavingProfile));
  }
  public_details_save_pressed(context);  // busy: nothing more
  finish();
  s = page();
  EXPECT_FALSE(s.save_in_flight);
  EXPECT_EQ(s.save_state, 2);
  EXPECT_FALSE(s.fields_edited);
  ASSERT_TRUE(s.status_text_id.has_value());
  EXPECT_EQ(ui_text(*s.status_text_id), ui_text(TextId{16, 6}));
  EXPECT_EQ(s.profile->fields.headline, "new head");
  // The headline and the description were both edited, and one save sent both operations. A count
  // of one also proves that the second press, made while busy, added nothing.
  EXPECT_EQ(standin.calls_of("API_ProfileBasicEdit").size(), 1u);
  EXPECT_EQ(standin.calls_of("API_ProfileBioEdit").size(), 1u);
  EXPECT_TRUE(take_dialogs().empty());

  // A refused edit: the text on the page and in a "Profile" message, the
  // flags ended, the typed text kept.
  standin.push_reply("API_ProfileBasicEdit", st::ServiceReply::fail("API_ProfileBasicEdit", "000000"));
  set_field(kWebsiteField, "w.example");
  public_details_save_pressed(context);
  finish();
  s = page();
  EXPECT_EQ(s.save_state, 0);
  EXPECT_FALSE(s.save_in_flight);
  EXPECT_EQ(s.fields.website, "w.example");
  const std::vector<Queued> opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, ui_text(kProfileTitle));
  EXPECT_EQ(opened[0].message, s.status_text);
  EXPECT_FALSE(s.status_text.empty());
}

TEST_F(PublicDetailsForm, RefusalsBeforeTheSave) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the cases' lambdas capture nothing.
    void (*prepare)(host::ProfilePageState&);
    std::string message;  // empty: nothing at all is shown
  };
  // Each case spoils one precondition of a save. The first clears the identity in the edited
  // fields only; the shown profile keeps its own, so the refusal has to come from the fields.
  const Case cases[] = {
      {"no identity", [](host::ProfilePageState& s) { s.fields.public_identity.reset(); },
       std::string(ui_text(kReloadBeforeSavingDetails))},
      {"no profile loaded", [](host::ProfilePageState& s) { s.profile.reset(); },
       std::string(ui_text(kReloadBeforeSaving))},
      {"name refused", [](host::ProfilePageState& s) { s.fields.display_name = "A\x7f"; },
       std::string(ui_text(zrcore::kDisplayNameRule))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in each round: without it the identity removed by the first case would still be
    // missing in the second, and its message would hide the one expected there.
    reset_page();
    {
      std::lock_guard guard(context.pages.own->lock);
      c.prepare(context.pages.own->value);
    }
    public_details_save_pressed(context);
    const std::vector<Queued> opened = take_dialogs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].title, ui_text(kProfileTitle));
    EXPECT_EQ(opened[0].message, c.message);
    EXPECT_FALSE(page().save_in_flight);
    // A refused save must not leave the slot taken, or the next case would be ignored as busy.
    EXPECT_FALSE(context.pages.own_task->busy());
  }
  // A task of the page running: neither button does anything.
  {
    // The slot is marked busy by hand, with no task behind it, so nothing can finish and free it
    // during the checks.
    std::lock_guard guard(context.pages.own_task->lock);
    context.pages.own_task->in_flight = true;
  }
  set_field(kHeadlineField, "x");
  public_details_save_pressed(context);
  profile_reload_pressed(context);
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_TRUE(standin.calls_of("API_ProfileBasic").empty());
  EXPECT_TRUE(standin.calls_of("API_ProfileAll").empty());
  {
    // Freed again before the signed-out check. Otherwise that check would pass merely because the
    // slot is busy.
    std::lock_guard guard(context.pages.own_task->lock);
    context.pages.own_task->in_flight = false;
  }
  // Signed out: nothing either.
  set_client([](ClientState& c) { c.session_token.clear(); });
  public_details_save_pressed(context);
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_FALSE(context.pages.own_task->busy());
}

TEST_F(PublicDetailsForm, AFirstNameAsksForTheHandle) {
  // White space around the name only: saved at once, no dialog.
  set_field(kDisplayNameField, "  Ann ");
  // With the name trimmed to "Ann", as shown, the headline is the only real change. This "h" is
  // also what the last check of the test finds again.
  set_field(kHeadlineField, "h");
  public_details_save_pressed(context);
  EXPECT_TRUE(context.pages.own_task->busy());
  finish();
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_TRUE(standin.calls_of("EAAPI_CompletePublicIdentity").empty());

  // A new name on a pending identity: the handle dialog, nothing started.
  set_field(kDisplayNameField, "Ann Lee");
  public_details_save_pressed(context);
  // The save waits for the handle: asking for it must not occupy the slot, as the confirm step
  // starts the task itself.
  EXPECT_FALSE(context.pages.own_task->busy());
  std::vector<Queued> opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, ui_text(kHandleDialogTitle));
  EXPECT_TRUE(opened[0].has_body);
  ASSERT_EQ(opened[0].buttons.size(), 2u);
  EXPECT_EQ(std::get<std::string>(opened[0].buttons[0].label), ui_text(TextId{1, 2}));
  EXPECT_TRUE(opened[0].buttons[0].closes_dialog);
  EXPECT_FALSE(opened[0].buttons[0].action);  // Cancel starts nothing
  // Unlike Cancel, the confirm button does not close the dialog by itself. A refused handle has to
  // leave it open, so public_handle_confirm() queues the close once the handle is accepted.
  EXPECT_FALSE(opened[0].buttons[1].closes_dialog);
  // The dialog's cell starts with the identity's (empty) handle: refused,
  // the dialog stays.
  const ov::DialogButtonSpec confirm = opened[0].buttons[1];
  // The button was copied first, because the next take_dialogs() replaces `opened` and the buttons
  // in it.
  confirm.action(overlays, 1, 0);
  opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, ui_text(kPublicHandleTitle));
  EXPECT_EQ(opened[0].message, ui_text(zrcore::kHandleRule));
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(context.pages.own_task->busy());

  // A typed handle with white space, "@" and capitals: saved normalised,
  // with the fields captured when the dialog opened; the dialog closes.
  host::ProfileFields captured = page().fields;
  // Changes the page only. `captured` is a copy made before, with the headline "h", and the save
  // has to use that one.
  set_field(kHeadlineField, "typed later");
  // 41 is an arbitrary id. The close is only read back from the queue, so no such dialog has to
  // exist.
  public_handle_confirm(context, session_credentials_clone(), captured, "  @Ann_Lee ", ov::OverlayId{41});
  EXPECT_TRUE(context.pages.own_task->busy());
  (void)take_dialogs();
  // Filled by the take_dialogs() call just before, whose dialogs are not of interest here.
  EXPECT_EQ(closed, std::vector<ov::OverlayId>{41});
  finish();
  const auto completions = standin.calls_of("EAAPI_CompletePublicIdentity");
  ASSERT_EQ(completions.size(), 1u);
  // "  @Ann_Lee " loses its outer spaces, then the "@", then its capitals, which leaves "ann_lee".
  // The display name travels in the same request, as the second text.
  EXPECT_EQ(completions[0].request->p3[0], "ann_lee");
  EXPECT_EQ(completions[0].request->p3[1], "Ann Lee");
  const host::ProfilePageState s = page();
  EXPECT_EQ(s.save_state, 2);
  EXPECT_EQ(s.fields.public_identity->handle, "ann_lee");
  EXPECT_EQ(s.fields.headline, "h");  // the captured fields, not the later edit
}

TEST_F(PublicDetailsForm, ImageDeletionAsksThenKeepsTheEditedFields) {
  {
    // Both the reference and the loaded bytes are set, so the test can tell that the deletion
    // clears the two together.
    std::lock_guard guard(context.pages.own->lock);
    host::ProfilePageState& s = context.pages.own->value;
    s.profile->banner_ref = MediaCdnRequest{"https://m.example/b.png", "t", "x-tovra-token"};
    s.profile->banner_bytes = std::make_shared<const std::string>("bytes");
  }
  set_field(kHeadlineField, "unsaved");
  // 0 would mean that no dialog was opened.
  EXPECT_NE(profile_image_delete_dialog(context, host::ProfileImageTarget::Banner), 0u);
  std::vector<Queued> opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, ui_text(TextId{20, 13}));
  EXPECT_EQ(opened[0].message, ui_text(TextId{20, 14}));
  // The buttons stand in the order Delete, Cancel. The presses below go by position.
  ASSERT_EQ(opened[0].buttons.size(), 2u);
  EXPECT_EQ(std::get<std::string>(opened[0].buttons[0].label), ui_text(TextId{1, 4}));
  EXPECT_EQ(std::get<std::string>(opened[0].buttons[1].label), ui_text(TextId{1, 2}));
  // Cancel: nothing sent, nothing started.
  opened[0].buttons[1].action(overlays, 1, 0);
  EXPECT_FALSE(context.pages.own_task->busy());
  // Delete: the banner's operation; the result drops the banner and keeps
  // the typed headline. Its reply is held so the task is still running while
  // the busy checks below run.
  auto gate = std::make_shared<st::ReplyGate>();
  standin.push_reply("API_ProfileBannerDelete",
                     st::ServiceReply::success("API_ProfileBannerDelete", {}).held_by(gate));
  opened[0].buttons[0].action(overlays, 1, 0);
  {
    std::lock_guard guard(context.pages.own_task->lock);
    EXPECT_EQ(context.pages.own_task->status, ui_text(TextId{20, 28}));
  }
  // Busy meanwhile: the delete action opens nothing, a second confirm is
  // refused with a message.
  EXPECT_EQ(profile_image_delete_dialog(context, host::ProfileImageTarget::Avatar), 0u);
  // This stands for a dialog that was already open when the other task began. Its confirm passes
  // the code check, and only the slot turns it down.
  EXPECT_FALSE(profile_image_delete_confirmed(context, session_credentials_clone(), host::ProfileImageTarget::Avatar,
                                              kDeleteButtonCode));
  opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].message, "task already in progress");
  EXPECT_TRUE(gate->wait_until_held());
  gate->release();
  finish();
  EXPECT_EQ(standin.calls_of("API_ProfileBannerDelete").size(), 1u);
  EXPECT_TRUE(standin.calls_of("API_ProfilePicDelete").empty());
  host::ProfilePageState s = page();
  EXPECT_FALSE(s.profile->banner_ref.has_value());
  EXPECT_FALSE(s.profile->banner_bytes);
  EXPECT_EQ(s.fields.headline, "unsaved");
  EXPECT_TRUE(s.fields_edited);
  EXPECT_EQ(s.status_text, ui_text(TextId{20, 24}));

  // Refused replies: the operation and the response text.
  struct Case {
    st::ServiceReply reply;
    std::string text;
  };
  // This reply says "Success" but names the banner's operation while the picture's was asked for.
  // It must count as a failure, with the general text.
  RObj other;
  other.req = "API_ProfileBannerDelete";
  other.p1 = "Success";
  RObj failed;
  failed.req = "API_ProfilePicDelete";
  failed.p1 = "Fail";
  failed.p2 = "000000";
  // The second expectation is put together with the same lookup the reply's code goes through, so
  // the test does not fix that text itself.
  const Case cases[] = {
      {st::ServiceReply::envelope(other), "API_ProfilePicDelete failed: Profile request failed."},
      {st::ServiceReply::envelope(failed),
       "API_ProfilePicDelete failed: " + response_message_for_code(failed, "Profile request failed.")},
  };
  for (const Case& c : cases) {
    standin.push_reply("API_ProfilePicDelete", c.reply);
    // Confirms directly, without opening the dialog. The queue is emptied before finish(), so the
    // one dialog counted afterwards comes from the result.
    ASSERT_TRUE(profile_image_delete_confirmed(context, session_credentials_clone(), host::ProfileImageTarget::Avatar,
                                               kDeleteButtonCode));
    (void)take_dialogs();
    finish();
    opened = take_dialogs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].title, ui_text(kProfileTitle));
    EXPECT_EQ(opened[0].message, c.text);
  }
}

}  // namespace
}  // namespace daxo_app_shared::pages::profile
