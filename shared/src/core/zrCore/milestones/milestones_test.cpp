// Sign-in milestones recorded into a real ledger kept in in-memory secure
// storage.
#include "core/zrCore/milestones/milestones.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "analytics/analytics_ledger.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo_app_shared::zrcore {
namespace {

class MilestoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = std::make_shared<daxo::standin::MemorySecureStorage>();
    auto services = std::make_shared<NativeServices>();
    services->secure_storage = storage_;
    install_native_services(services);
    analytics::set_analytics_clock_for_tests([] { return std::uint64_t{1'700'000'000'000'000}; });
    analytics::set_analytics_upload_starter([this] { uploads_ += 1; });
  }
  void TearDown() override {
    analytics::set_analytics_upload_starter(nullptr);
    analytics::set_analytics_clock_for_tests(nullptr);
    clear_native_services();
  }
  analytics::DesktopLedger stored() {
    auto text = storage_->stored(analytics::kLedgerKey);
    EXPECT_TRUE(text.has_value());
    auto ledger = analytics::decode_ledger(text.value_or(""));
    EXPECT_TRUE(ledger.ok());
    return ledger.ok() ? *ledger : analytics::DesktopLedger{};
  }
  std::shared_ptr<daxo::standin::MemorySecureStorage> storage_;
  std::atomic<int> uploads_{0};
};

TEST(MilestoneNames, EachMilestoneHasItsEventName) {
  EXPECT_EQ(sign_in_milestone_event_name(SignInMilestone::AccountCreated), "account_created");
  EXPECT_EQ(sign_in_milestone_event_name(SignInMilestone::IdentitySubmitted), "identity_submitted");
  EXPECT_EQ(sign_in_milestone_event_name(SignInMilestone::VerificationEmailRequested),
            "verification_email_requested");
  EXPECT_EQ(sign_in_milestone_event_name(SignInMilestone::AccountVerified), "account_verified");
}

TEST_F(MilestoneTest, RecordedOncePerAccountAndMilestone) {
  analytics_ledger_flush("u1", SignInMilestone::AccountVerified);
  analytics_ledger_flush("u1", SignInMilestone::AccountVerified);
  analytics_ledger_flush("u2", SignInMilestone::AccountVerified);
  analytics_ledger_flush("u1", SignInMilestone::AccountCreated);
  analytics::DesktopLedger ledger = stored();
  ASSERT_EQ(ledger.pending.size(), 3u);
  EXPECT_EQ(ledger.pending[0].key, "u1:account_verified");
  EXPECT_EQ(ledger.pending[0].name, "account_verified");
  EXPECT_EQ(ledger.pending[0].account_uuid, "u1");
  EXPECT_EQ(ledger.pending[0].screen, "");
  EXPECT_EQ(ledger.pending[1].key, "u2:account_verified");
  EXPECT_EQ(ledger.pending[2].key, "u1:account_created");
  // Every save started the upload.
  EXPECT_EQ(uploads_, 4);

  // A milestone that was already uploaded (its key among the sent keys) is
  // still refused, e.g. a restore after the verification was recorded.
  {
    std::lock_guard<std::mutex> guard(analytics::analytics_lock());
    auto loaded = analytics::analytics_ledger_load();
    ASSERT_TRUE(loaded.has_value());
    loaded->sent_keys.push_back(loaded->pending.front().key);
    loaded->pending.erase(loaded->pending.begin());
    ASSERT_TRUE(analytics::analytics_ledger_save(*loaded));
  }
  analytics_ledger_flush("u1", SignInMilestone::AccountVerified);
  EXPECT_EQ(stored().pending.size(), 2u);
}

TEST_F(MilestoneTest, EmptyAccountTouchesNoStorage) {
  analytics_ledger_flush("", SignInMilestone::AccountCreated);
  EXPECT_EQ(storage_->reads, 0);
  EXPECT_EQ(storage_->writes, 0);
  EXPECT_EQ(uploads_, 0);
  // A blank account is not trimmed away: it is an account text like any other.
  analytics_ledger_flush(" ", SignInMilestone::AccountCreated);
  EXPECT_EQ(stored().pending.size(), 1u);
}

TEST_F(MilestoneTest, UnavailableLedgerDropsTheMilestoneSilently) {
  storage_->fail_reads = true;
  analytics_ledger_flush("u1", SignInMilestone::IdentitySubmitted);
  EXPECT_EQ(storage_->writes, 0);
  storage_->fail_reads = false;
  storage_->fail_writes = true;
  analytics_ledger_flush("u1", SignInMilestone::IdentitySubmitted);
  EXPECT_FALSE(storage_->stored(analytics::kLedgerKey).has_value());
  EXPECT_EQ(uploads_, 0);
  clear_native_services();
  analytics_ledger_flush("u1", SignInMilestone::IdentitySubmitted);
  EXPECT_EQ(uploads_, 0);
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
