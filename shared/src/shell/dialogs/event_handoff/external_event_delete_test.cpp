// The event view's Delete of a connected Google calendar's event, against
// the Google fake and the owner's store in a temp dir: the delete at Google,
// the cache row gone and the reload asked for; a refused or failed delete
// said in a dialog.
#include "shell/dialogs/event_handoff/external_event_delete.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "external_calendars/google_event_write.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::shell::handoff {
namespace {

namespace ec = external_calendars;

class ExternalViewDelete : public ec::GoogleStoreSession {
 protected:
  void SetUp() override {
    GoogleStoreSession::SetUp();
    calendar = connect("me@example.com", "work@group.calendar.google.com", "Work", true, true);
    google.put_event("me@example.com", "work@group.calendar.google.com",
                     {{"id", "w1"},
                      {"summary", "Review"},
                      {"start", {{"dateTime", "2024-05-10T07:00:00Z"}}},
                      {"end", {{"dateTime", "2024-05-10T08:00:00Z"}}}});
    auto read = ec::external_event_from_google("me@example.com", "work@group.calendar.google.com",
                                               *google.event("work@group.calendar.google.com", "w1"));
    ASSERT_TRUE(read.ok() && *read);
    event = **read;
    ASSERT_TRUE(ec::external_event_row_upsert(store, event).ok());
    handles.external_store = slot;
    handles.external_reload = reload;
  }
  bool finish() {
    for (int i = 0; i < 1000 && !handles.external_delete->has_outcome(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool changed = take_external_event_delete_result(handles, dialogs.overlays);
    dialogs.pass();
    return changed;
  }

  std::string calendar;
  ec::ExternalEvent event;
  EventDialogHandles handles;
  host::FlagHandle reload = std::make_shared<std::atomic<bool>>(false);
  testing::DialogStack dialogs;
};

TEST_F(ExternalViewDelete, DeletesAtGoogleAndReloads) {
  ASSERT_TRUE(start_external_event_delete(handles, event.id).ok());
  EXPECT_TRUE(finish());
  EXPECT_TRUE(reload->load());
  EXPECT_EQ(dialogs.open_count(), 0u);
  EXPECT_EQ((*google.event("work@group.calendar.google.com", "w1"))["status"], "cancelled");
  EXPECT_FALSE(*ec::external_event_get(store, event.id));
  // Gone from the cache: refused before anything is sent.
  daxo::Status again = start_external_event_delete(handles, event.id);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), ec::kPlannedEventDeleted);
}

TEST_F(ExternalViewDelete, AFailureIsSaidAndTheRowStays) {
  // Changed at Google since it was cached.
  google.put_event("me@example.com", "work@group.calendar.google.com",
                   {{"id", "w1"},
                    {"summary", "Review (moved)"},
                    {"start", {{"dateTime", "2024-05-10T09:00:00Z"}}},
                    {"end", {{"dateTime", "2024-05-10T10:00:00Z"}}}});
  ASSERT_TRUE(start_external_event_delete(handles, event.id).ok());
  EXPECT_FALSE(finish());
  EXPECT_FALSE(reload->load());
  const std::vector<std::string> texts = dialogs.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(ec::kEventChangedSinceLoaded)), texts.end());
  EXPECT_TRUE(*ec::external_event_get(store, event.id));
}

}  // namespace
}  // namespace daxo_app_shared::shell::handoff
