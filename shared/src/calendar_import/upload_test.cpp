// The import ledger and the resumable upload against the calendar service's
// stand-in over loopback HTTP. Every ledger write is recorded with the number
// of requests the stand-in had received by then, so a test reads the exact
// interleaving of requests and writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "calendar_import/ledger.hpp"
#include "calendar_import/review.hpp"
#include "calendar_import/upload.hpp"
#include "core/ids/uuid.hpp"
#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_texts/translations.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/services/veltan_standin.hpp"

namespace daxo_app_shared::calendar_import {
namespace {

namespace ns = daxo::quorrel_app::native_services;

// The existing destination of these tests. A reply that names another calendar for it is an error
// ("Import target changed").
constexpr const char* kCal = "0189abcd-ef01-7abc-8def-0123456789ac";

// Empty on success, so comparing it with an expected error text also fails when the call
// unexpectedly succeeds.
template <class T>
std::string message_of(const daxo::Result<T>& result) {
  return result.ok() ? "" : result.error().to_string();
}

std::string new_uuid() { return ids::uuid_text(*ids::new_uuid_v4()); }

// Memory storage that notes every write of an import ledger.
class RecordingStorage final : public daxo::standin::MemorySecureStorage {
 public:
  // The note is taken before the write is passed on, so an attempt that then fails is noted too.
  // The lock covers the log alone and is released before the storage is written.
  daxo::Status write(std::string_view key, std::string_view value) override {
    if (key.starts_with("tovracal.calendar-import.v1.")) {
      std::lock_guard guard(log_lock);
      writes.emplace_back(calls_so_far ? calls_so_far() : 0, summary(value));
    }
    return MemorySecureStorage::write(key, value);
  }
  // Shortens a ledger to what the tests compare: "w:-" has no job yet, and "w:open/1+c+x" is an
  // open job whose next batch is 1, configured, with a cancel requested.
  static std::string summary(std::string_view value) {
    auto ledger = parse_import_ledger(value);
    if (!ledger.ok()) return "w:unreadable";
    std::string text = "w:";
    text += ledger->job ? ledger->job->status + "/" + std::to_string(ledger->job->next_batch_index) : "-";
    if (ledger->configured) text += "+c";
    if (ledger->cancel_requested) text += "+x";
    return text;
  }
  // Left empty until SetUp fills it; writes before that count as made after 0 requests.
  std::function<std::size_t()> calls_so_far;
  std::mutex log_lock;
  // Each entry pairs the number of requests received so far with the summary of the ledger written
  // then.
  std::vector<std::pair<std::size_t, std::string>> writes;
};

// A base class of its own because bases are constructed in the order they are listed: the storage
// has to exist before SignedInTestSession receives it in its constructor.
struct StorageHolder {
  std::shared_ptr<RecordingStorage> storage = std::make_shared<RecordingStorage>();
};

class ImportUpload : private StorageHolder, public testing::SignedInTestSession {
 protected:
  ImportUpload() : SignedInTestSession(StorageHolder::storage), veltan(standin) {}
  void SetUp() override {
    SignedInTestSession::SetUp();
    veltan.set_session("u-1", "tok-1");
    storage->calls_so_far = [this] { return standin.calls().size(); };
  }

 public:
  using StorageHolder::storage;

  // A new import of `documents` single events into the existing calendar (or
  // a created one).
  ImportLedger new_ledger(std::size_t documents, std::string mode = "existing") {
    std::vector<CanonicalEvent> records;
    for (std::size_t i = 0; i < documents; ++i) {
      CanonicalEvent e;
      e.source_id = "ev-" + std::to_string(i);
      // The quotes and the line break make each document need escaping, both in the stored ledger
      // and in the request.
      e.title = "Event \"" + std::to_string(i) + "\"\nline";
      e.status = "confirmed";
      e.visibility = "default";
      e.transparency = "opaque";
      e.start = CanonicalDate{"2024-05-01"};
      e.end = CanonicalDate{"2024-05-02"};
      records.push_back(std::move(e));
    }
    ImportLedger ledger;
    ledger.owner = "u-1";
    // With "create" the calendar id stays empty, since the job that Begin returns supplies it.
    ledger.begin = {new_uuid(), "google", new_uuid(), mode, mode == "existing" ? kCal : "", "Imported", "#3366ff",
                    "primary", "Europe/Berlin"};
    ledger.description = "From Google";
    // Cut by the real planner, so 120 small events become batches of 50, 50 and 20.
    ledger.batches = std::move(build_import_batches(std::move(records))).value();
    ledger.finish_request_uuid = new_uuid();
    ledger.cancel_request_uuid = new_uuid();
    return ledger;
  }

  // Runs the whole upload and waits for its end. The context is copied into the coroutine, yet the
  // caller still reaches its cancel flag and progress, because the copies share them through
  // pointers. The session is replaced by the one signed in now, so a test of a stale session has
  // to call import_upload itself.
  daxo::Result<CalendarImportJob> upload(std::optional<ImportLedger> ledger, ImportUploadContext* context = nullptr) {
    ImportUploadContext own;
    own.session = session_credentials_clone();
    own.first_event_done = [this](std::string_view owner) { first_event_marks.emplace_back(owner); };
    ImportUploadContext& used = context ? *context : own;
    if (context && !context->first_event_done) context->first_event_done = own.first_event_done;
    if (context) context->session = own.session;
    return run(import_upload(used, std::move(ledger)));
  }

  // Parses the raw record and goes round import_ledger_read, so that looking at the ledger cannot
  // set it aside or fail on its owner.
  std::optional<ImportLedger> stored() {
    auto text = storage->stored(import_ledger_key("u-1"));
    if (!text) return std::nullopt;
    return std::move(parse_import_ledger(*text)).value();
  }

  // The stand-in's requests and the ledger writes, in the order they
  // happened, from the `from`-th request and write on.
  std::vector<std::string> sequence(std::size_t from_call = 0, std::size_t from_write = 0) {
    const std::vector<daxo::standin::ServiceCall> calls = standin.calls();
    std::vector<std::pair<std::size_t, std::string>> writes;
    {
      // Copied under the lock, so the merge below works on a fixed list.
      std::lock_guard guard(storage->log_lock);
      writes = storage->writes;
    }
    std::vector<std::string> out;
    std::size_t w = from_write;
    // A write noted with count n came after n requests and so belongs before calls[n]: "w:-" has 0
    // and precedes Begin, which is call 0, and the write with count 1 follows it. The loop runs
    // one step past the last call to pick up the writes made after it.
    for (std::size_t c = from_call; c <= calls.size(); ++c) {
      while (w < writes.size() && writes[w].first <= c) out.push_back(writes[w++].second);
      if (c == calls.size()) break;
      std::string op = calls[c].operation;
      op.erase(0, std::string_view("VAPI_").size());
      // Names the batch by the index it was sent with, so "Batch1" twice in a sequence shows a
      // repeat.
      if (op == "ImportCalendarBatch") op = "Batch" + calls[c].request->p3.at(1);
      out.push_back(op);
    }
    return out;
  }
  // Taken together with the number of calls before a Resume, so that sequence() can leave out what
  // the first run did.
  std::size_t writes_so_far() {
    std::lock_guard guard(storage->log_lock);
    return storage->writes.size();
  }

  daxo::standin::VeltanStandIn veltan;
  std::vector<std::string> first_event_marks;
};

using Seq = std::vector<std::string>;

// ----- the ledger ----------------------------------------------------------------

TEST_F(ImportUpload, LedgerRoundTripAndStrictness) {
  // 60 documents make two batches, so the round trip covers a list of more than one.
  ImportLedger ledger = new_ledger(60);
  ledger.description = "quote \" and\nbreak";
  const std::string text = import_ledger_json(ledger);
  auto back = parse_import_ledger(text);
  ASSERT_TRUE(back.ok()) << message_of(back);
  EXPECT_EQ(back->owner, ledger.owner);
  EXPECT_EQ(back->begin, ledger.begin);
  EXPECT_EQ(back->description, ledger.description);
  EXPECT_EQ(back->batches, ledger.batches);
  EXPECT_FALSE(back->job.has_value());
  EXPECT_EQ(back->finish_request_uuid, ledger.finish_request_uuid);
  EXPECT_EQ(import_ledger_json(*back), text);  // the spliced batches give the same bytes
  EXPECT_TRUE(text.starts_with(R"({"owner":"u-1","begin":{"request_uuid":")"));
  // Pins the field order and that a missing job is written as null instead of being left out.
  EXPECT_TRUE(text.ends_with(R"(,"job":null,"configured":false,"finish_request_uuid":")" + ledger.finish_request_uuid +
                             R"(","cancel_request_uuid":")" + ledger.cancel_request_uuid +
                             R"(","cancel_requested":false})"));

  ledger.job = CalendarImportJob{new_uuid(), kCal, "open", 1, 50, "UTC", "google", "existing"};
  ledger.configured = true;
  back = parse_import_ledger(import_ledger_json(ledger));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->job, ledger.job);
  EXPECT_TRUE(back->configured);

  // Cuts a field from its key to the next comma. This suits a plain value with another field after
  // it, such as `configured`; a value that holds commas would be cut in the middle.
  auto without = [&](std::string_view key) {
    std::string t = import_ledger_json(ledger);
    const std::size_t at = t.find("\"" + std::string(key) + "\":");
    const std::size_t end = t.find(',', at);
    return t.erase(at, end - at + 1);
  };
  std::string no_cancel = import_ledger_json(ledger);
  // The field that may be absent: without it the ledger still reads, as not cancelled, whereas a
  // missing `configured` is an error.
  no_cancel.erase(no_cancel.find(R"(,"cancel_requested":false)"), std::string(R"(,"cancel_requested":false)").size());
  auto read = parse_import_ledger(no_cancel);
  ASSERT_TRUE(read.ok()) << message_of(read);
  EXPECT_FALSE(read->cancel_requested);
  // The JSON layer adds where it stopped: "... at line L column C".
  EXPECT_TRUE(message_of(parse_import_ledger(without("configured"))).starts_with("missing field `configured` at line 1"));
  std::string twice = import_ledger_json(ledger);
  // Position 1 is just behind the opening brace, so the ledger's own `owner` becomes the second
  // one and is reported.
  twice.insert(1, R"("owner":"x",)");
  EXPECT_TRUE(message_of(parse_import_ledger(twice)).starts_with("duplicate field `owner` at line 1"));
  std::string wrong = import_ledger_json(ledger);
  // 17 is the length of `"configured":true`, so the value alone changes its type and the text
  // stays valid JSON.
  wrong.replace(wrong.find(R"("configured":true)"), 17, R"("configured":"yes")");
  EXPECT_TRUE(message_of(parse_import_ledger(wrong)).starts_with("invalid type: string"));

  // The slot table.
  EXPECT_TRUE(import_slot_is_free(std::nullopt));
  // A ledger without a job counts as unfinished: its Begin may have reached the service without
  // the reply being stored.
  ImportLedger slot = new_ledger(1);
  EXPECT_FALSE(import_slot_is_free(slot));
  for (const char* status : {"open", "complete", "cancelled"}) {
    slot.job = CalendarImportJob{new_uuid(), kCal, status, 0, 0, "", "", ""};
    EXPECT_EQ(import_slot_is_free(slot), std::string(status) != "open") << status;
  }
  EXPECT_EQ(message_of(take_unfinished_import(std::nullopt)), "No unfinished calendar import");
}

TEST_F(ImportUpload, DamagedLedgerIsSetAsideOnceAndOtherOwnersStay) {
  const std::string key = import_ledger_key("u-1");
  // JSON cut off in the middle, which no reader can complete.
  storage->put(key, R"({"owner":"u-1","begin":)");
  auto read = import_ledger_read("u-1");
  EXPECT_EQ(message_of(read), std::string(ui_text(kImportLedgerSetAside)) + ": " +
                                  message_of(parse_import_ledger(R"({"owner":"u-1","begin":)")));
  EXPECT_FALSE(storage->stored(key));
  // The side copy holds the damaged bytes unchanged.
  EXPECT_EQ(storage->stored(ns::unreadable_record_key(key)), R"({"owner":"u-1","begin":)");
  // The damage is reported once. The second read finds an empty slot and succeeds with no ledger.
  auto again = import_ledger_read("u-1");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
  // A new import starts after the mend.
  EXPECT_EQ(upload(new_ledger(3))->status, "complete");

  // The side copy cannot be written: nothing is removed, the reader's error stands.
  storage->put(key, "{");
  // Removing the record without a side copy would lose it, so the record must still be there
  // afterwards.
  storage->fail_writes = true;
  EXPECT_TRUE(message_of(import_ledger_read("u-1")).find("set aside") == std::string::npos);
  storage->fail_writes = false;
  EXPECT_EQ(storage->stored(key), "{");

  // Another owner's ledger is not set aside.
  ImportLedger other = new_ledger(1);
  // This record is readable and merely names another owner, so it gives an error but stays under
  // its key.
  other.owner = "u-2";
  storage->put(key, import_ledger_json(other));
  EXPECT_EQ(message_of(import_ledger_read("u-1")), "Import belongs to another account");
  EXPECT_TRUE(storage->stored(key));
  // A failing read comes back as the storage's own error and is not taken for a damaged record.
  storage->fail_reads = true;
  EXPECT_EQ(message_of(import_ledger_read("u-1")), daxo::standin::MemorySecureStorage::kReadFailure);
  storage->fail_reads = false;
}

// ----- the upload ----------------------------------------------------------------------

TEST_F(ImportUpload, NewImportSendsEachStepOnceAndWritesAfterEach) {
  // Batches of 50, 50 and 20: two full ones and a rest.
  ImportLedger ledger = new_ledger(120);
  ASSERT_EQ(ledger.batches.size(), 3u);
  ImportUploadContext context;
  auto job = upload(ledger, &context);
  ASSERT_TRUE(job.ok()) << message_of(job);
  EXPECT_EQ(job->status, "complete");
  EXPECT_EQ(job->imported_count, 120u);
  // Begin's checkpoint and the configured mark are two writes, "w:open/0" and "w:open/0+c". No
  // list or patch request lies between them, because the destination exists already.
  EXPECT_EQ(sequence(), (Seq{"w:-", "BeginCalendarImport", "w:open/0", "w:open/0+c", "Batch0", "w:open/1+c", "Batch1",
                             "w:open/2+c", "Batch2", "w:open/3+c", "FinishCalendarImport", "w:complete/3+c"}));
  const auto calls = standin.calls();
  // Call 0 is Begin, so call 1 is batch 0. Its p3 holds the job, the batch index and the batch's
  // request identity, in that order.
  EXPECT_EQ(calls[1].request->p3, (std::vector<std::string>{job->import_uuid, "0", ledger.batches[0].request_uuid}));
  EXPECT_EQ(calls[1].request->p4.size(), 50u);
  EXPECT_EQ(calls[1].request->p4[0], (std::vector<std::string>{ledger.batches[0].documents[0]}));
  EXPECT_EQ(standin.calls_of("VAPI_FinishCalendarImport")[0].request->p3,
            (std::vector<std::string>{job->import_uuid, ledger.finish_request_uuid}));
  EXPECT_EQ(veltan.import_documents(job->import_uuid).size(), 120u);
  auto listing = run(reload_calendar_list(session_credentials_clone()));
  ASSERT_TRUE(listing.ok()) << message_of(listing);
  EXPECT_EQ(listing->owner_key, "u-1");
  // One mark for each turn that found imported records, at 50, 100 and 120; the turn right after
  // Begin has 0 and gives none.
  EXPECT_EQ(first_event_marks, (std::vector<std::string>{"u-1", "u-1", "u-1"}));
  std::lock_guard guard(context.progress->lock);
  EXPECT_EQ(context.progress->imported, 120u);
  EXPECT_EQ(context.progress->total, 120u);
}

TEST_F(ImportUpload, ResumeRepeatsTheFirstUnconfirmedRequest) {
  // Batch 1 fails without being applied (the service answers with a
  // failure): Resume reads the job and sends batch 1 again, same identity.
  ImportLedger ledger = new_ledger(120);
  ImportUploadContext context;
  bool queued = false;
  // The callback serves as a timer: it first runs when batch 0 is confirmed and batch 1 not yet
  // sent, so the queued failure meets batch 1. The exchange lets it queue just one.
  context.first_event_done = [&](std::string_view) {
    if (std::exchange(queued, true)) return;
    standin.push_reply("VAPI_ImportCalendarBatch",
                       daxo::standin::ServiceReply::fail("VAPI_ImportCalendarBatch", "500000"));
  };
  auto failed = upload(ledger, &context);
  EXPECT_FALSE(failed.ok());
  // Marks the end of the failed run; the sequence below holds the Resume alone.
  const std::size_t calls = standin.calls().size(), writes = writes_so_far();
  auto resumed = upload(std::nullopt);
  ASSERT_TRUE(resumed.ok()) << message_of(resumed);
  // "w:open/1+c" appears twice because the checkpoint from Get is stored first, and the configured
  // step then writes the ledger again although the mark was set.
  EXPECT_EQ(sequence(calls, writes), (Seq{"GetCalendarImport", "w:open/1+c", "w:open/1+c", "Batch1", "w:open/2+c",
                                          "Batch2", "w:open/3+c", "FinishCalendarImport", "w:complete/3+c"}));
  const auto batches = standin.calls_of("VAPI_ImportCalendarBatch");
  // Four requests for three batches: 0, the failed 1, the repeated 1, and 2.
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[1].request->p3[2], ledger.batches[1].request_uuid);
  EXPECT_EQ(batches[2].request->p3[2], ledger.batches[1].request_uuid);
  EXPECT_EQ(veltan.import_documents(resumed->import_uuid).size(), 120u);
}

TEST_F(ImportUpload, ResumeAfterAnAppliedBatchWhoseReplyWasLost) {
  ImportLedger ledger = new_ledger(120);
  // Batch 0 applied, its reply unusable (a dropped connection is retried by
  // the transport with the same identity, so it would not end the upload).
  veltan.queue_import_row("VAPI_ImportCalendarBatch", {"broken"});
  EXPECT_EQ(message_of(upload(ledger)), "Invalid import checkpoint row");
  // The service has applied batch 0, but the ledger still says 0, since a reply that cannot be
  // read confirms nothing.
  EXPECT_EQ(stored()->job->next_batch_index, 0u);
  const std::size_t calls = standin.calls().size(), writes = writes_so_far();
  auto resumed = upload(std::nullopt);
  ASSERT_TRUE(resumed.ok()) << message_of(resumed);
  // Get reports 1, so the Resume goes on with Batch1 and batch 0 is not sent a second time.
  EXPECT_EQ(sequence(calls, writes), (Seq{"GetCalendarImport", "w:open/1+c", "w:open/1+c", "Batch1", "w:open/2+c",
                                          "Batch2", "w:open/3+c", "FinishCalendarImport", "w:complete/3+c"}));
  EXPECT_EQ(veltan.import_documents(resumed->import_uuid).size(), 120u);
}

TEST_F(ImportUpload, ClosedJobsAndCancels) {
  // A closed job found by Get is returned without further requests.
  for (const char* status : {"complete", "cancelled"}) {
    ImportLedger ledger = new_ledger(10);
    ledger.batches.clear();
    const std::string id = new_uuid();
    veltan.set_import_job({id, kCal, status, "0", "0", "Europe/Berlin", "google", "existing"});
    // The stored ledger still believes the job is open, so it is the reply to Get that ends the
    // upload.
    ledger.job = CalendarImportJob{id, kCal, "open", 0, 0, "Europe/Berlin", "google", "existing"};
    storage->put(import_ledger_key("u-1"), import_ledger_json(ledger));
    const std::size_t calls = standin.calls().size(), writes = writes_so_far();
    auto job = upload(std::nullopt);
    ASSERT_TRUE(job.ok()) << message_of(job);
    EXPECT_EQ(job->status, status);
    // One write and no more: the upload returns before the configured step, which would have
    // written again.
    EXPECT_EQ(sequence(calls, writes), (Seq{"GetCalendarImport", "w:" + std::string(status) + "/0"}));
  }

  // A stored cancel request: Get, then Cancel, never a batch.
  {
    ImportLedger ledger = new_ledger(60);
    ImportUploadContext context;
    // Set before the start, yet Begin still goes out, as a Cancel needs a job to name. The flag is
    // read after Begin is confirmed.
    context.cancel_flag->store(true);
    auto cancelled = upload(ledger, &context);  // Begin, then the flag cancels
    ASSERT_TRUE(cancelled.ok()) << message_of(cancelled);
    EXPECT_EQ(cancelled->status, "cancelled");
    ImportLedger resumed = *stored();
    resumed.job->status = "open";
    veltan.set_import_job({resumed.job->import_uuid, kCal, "open", "0", "0", "Europe/Berlin", "google", "existing"});
    storage->put(import_ledger_key("u-1"), import_ledger_json(resumed));
    const std::size_t calls = standin.calls().size(), writes = writes_so_far();
    auto again = upload(std::nullopt);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->status, "cancelled");
    // The first "w:open/0+x" stores Get's checkpoint, the second is the write made before Cancel
    // is sent. There is no "+c" because a cancel comes before the configured step.
    EXPECT_EQ(sequence(calls, writes), (Seq{"GetCalendarImport", "w:open/0+x", "w:open/0+x", "CancelCalendarImport",
                                            "w:cancelled/0+x"}));
    EXPECT_TRUE(standin.calls_of("VAPI_ImportCalendarBatch").empty());
    // Both Cancels carried the ledger's one identity; the repeat changed nothing.
    const auto cancels = standin.calls_of("VAPI_CancelCalendarImport");
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[0].request->p3[1], cancels[1].request->p3[1]);
    EXPECT_EQ(veltan.applied("VAPI_CancelCalendarImport"), 1u);
  }

  // The flag set while a batch is under way: its acknowledgement is still
  // taken and written, then Cancel goes out.
  {
    ImportLedger ledger = new_ledger(120);
    ImportUploadContext context;
    auto gate = std::make_shared<daxo::standin::ReplyGate>();
    veltan.hold_after_apply("VAPI_ImportCalendarBatch", gate);
    const std::size_t calls = standin.calls().size(), writes = writes_so_far();
    std::thread releaser([&] {
      gate->wait_until_held();
      context.cancel_flag->store(true);
      gate->release();
    });
    auto job = upload(ledger, &context);
    // Joined before the first assertion, because an ASSERT that returns with the thread still
    // joinable would end the program.
    releaser.join();
    ASSERT_TRUE(job.ok()) << message_of(job);
    EXPECT_EQ(job->status, "cancelled");
    EXPECT_EQ(job->next_batch_index, 1u);
    // "w:open/1+c" is the acknowledgement of the batch and "w:open/1+c+x" the stored cancel wish;
    // batch 1 is not sent.
    EXPECT_EQ(sequence(calls, writes), (Seq{"w:-", "BeginCalendarImport", "w:open/0", "w:open/0+c", "Batch0",
                                            "w:open/1+c", "w:open/1+c+x", "CancelCalendarImport",
                                            "w:cancelled/1+c+x"}));
  }
}

TEST_F(ImportUpload, MalformedAndUnexpectedReplies) {
  struct Case {
    std::string operation;
    std::vector<std::string> row;
    std::string error;
  };
  const std::string id = "0189abcd-ef01-7abc-8def-0123456789ab";
  // A row that would be accepted. The cases change one cell of it or its length, so each error has
  // a single cause.
  const std::vector<std::string> good{id, kCal, "open", "0", "0", "Europe/Berlin", "google", "existing"};
  auto with = [&](std::size_t i, std::string v) {
    auto row = good;
    row[i] = std::move(v);
    return row;
  };
  // One cell too few and one too many: the length must be exactly eight.
  std::vector<std::string> seven = good, nine = good;
  seven.pop_back();
  nine.push_back("x");
  const Case cases[] = {
      {"VAPI_BeginCalendarImport", seven, "Invalid import checkpoint row"},
      {"VAPI_BeginCalendarImport", nine, "Invalid import checkpoint row"},
      {"VAPI_BeginCalendarImport", with(2, "completed"), "Invalid import checkpoint status"},
      {"VAPI_BeginCalendarImport", with(0, "job"),
       "Invalid import job ID: invalid UUID length: expected one of [36, 32, 34, 38, 45], found 3"},
      {"VAPI_BeginCalendarImport", with(3, "-1"), "invalid digit found in string"},
      {"VAPI_BeginCalendarImport", with(1, id), "Import target changed"},
      {"VAPI_ImportCalendarBatch", with(3, "0"), "Unexpected batch acknowledgement"},
  };
  // The record is removed before each case, because the ledger left by the case before has no job
  // yet, which counts as unfinished and would block the new import. The last case gets past Begin
  // and fails at the batch, whose valid row says 0 where 1 is due.
  for (const Case& c : cases) {
    (void)storage->remove(import_ledger_key("u-1"));
    veltan.queue_import_row(c.operation, c.row);
    EXPECT_EQ(message_of(upload(new_ledger(10))), c.error) << c.operation;
  }
  // The stored ledger keeps the last confirmed checkpoint: batch 0 unconfirmed.
  EXPECT_EQ(stored()->job->next_batch_index, 0u);
}

TEST_F(ImportUpload, CreatedDestinationIsConfiguredOnceListed) {
  // The account's primary calendar.
  daxo::standin::VeltanStandIn::Row primary(23);
  primary[0] = kCal;
  primary[5] = "Personal";
  primary[8] = "1";
  primary[15] = "owner";
  veltan.add_calendar(primary);
  // The new calendar is missing from the first listing, so the first upload has to stop before its
  // patch.
  veltan.set_created_import_calendar_late(true);
  ImportLedger ledger = new_ledger(10, "create");
  EXPECT_EQ(message_of(upload(ledger)), "The import destination is not yet available; retry Resume");
  // The job is open and stored but not configured, which is what makes the Resume list the
  // calendars again.
  EXPECT_FALSE(stored()->configured);
  const std::size_t calls = standin.calls().size(), writes = writes_so_far();
  auto job = upload(std::nullopt);
  ASSERT_TRUE(job.ok()) << message_of(job);
  // "w:open/0" has no "+c", so the list and the patch follow. The mark is stored after the patch
  // and before the first batch.
  EXPECT_EQ(sequence(calls, writes), (Seq{"GetCalendarImport", "w:open/0", "ListCalendars", "PatchCalendar",
                                          "w:open/0+c", "Batch0", "w:open/1+c", "FinishCalendarImport",
                                          "w:complete/1+c"}));
  const auto patch = standin.calls_of("VAPI_PatchCalendar").at(0).request->p3;
  ASSERT_EQ(patch.size(), 12u);
  EXPECT_EQ(patch[0], job->calendar_uuid);
  EXPECT_EQ(patch[2], "From Google");
  // The cells that configure_destination leaves unset go out empty.
  EXPECT_EQ((std::vector<std::string>{patch[1], patch[3], patch[4], patch[5], patch[6], patch[11]}),
            std::vector<std::string>(6));
  // configure_destination sets no such value; the identity is added by the patch call itself.
  EXPECT_TRUE(ids::parse_uuid_text(patch[7]).ok());
  // Primary unchanged (empty), the text policy, past events may be created.
  EXPECT_EQ((std::vector<std::string>{patch[8], patch[9], patch[10]}),
            (std::vector<std::string>{"", kImportTextPolicy, "1"}));
  // The user's primary calendar is still the primary one; the new one is not.
  std::map<std::string, std::string> primary_of;
  // A row too short to have cell 8 counts as not primary.
  for (const auto& row : veltan.calendars()) primary_of[row.at(0)] = row.size() > 8 ? row[8] : "";
  EXPECT_EQ(primary_of.at(kCal), "1");
  EXPECT_NE(primary_of.at(job->calendar_uuid), "1");
  // The personal calendar and one created calendar: the Resume did not make another.
  EXPECT_EQ(primary_of.size(), 2u);
  // An existing destination is neither listed nor patched.
  (void)storage->remove(import_ledger_key("u-1"));
  const std::size_t before = standin.calls_of("VAPI_ListCalendars").size();
  ASSERT_TRUE(upload(new_ledger(10)).ok());
  EXPECT_EQ(standin.calls_of("VAPI_ListCalendars").size(), before);
}

TEST_F(ImportUpload, OwnerChecksAndTheStandInsRights) {
  ImportLedger ledger = new_ledger(60);
  // The unusable reply stops the upload in the middle and leaves an open job in the slot.
  veltan.queue_import_row("VAPI_ImportCalendarBatch", {"broken"});
  ASSERT_FALSE(upload(ledger).ok());
  const std::string before = *storage->stored(import_ledger_key("u-1"));

  // A new import while the stored job is open fails and leaves the ledger.
  EXPECT_EQ(message_of(upload(new_ledger(5))), "Resume or cancel the unfinished calendar import first");
  // Byte for byte the same, so the refusal came before anything was written.
  EXPECT_EQ(*storage->stored(import_ledger_key("u-1")), before);
  ImportLedger foreign = new_ledger(5);
  foreign.owner = "u-2";
  EXPECT_EQ(message_of(upload(foreign)), "Import belongs to another account");

  // Another account signed in: the session copy no longer matches.
  ImportUploadContext stale;
  // Copied before the other account signs in, as the dialog's copy would be when the account
  // changes behind it.
  stale.session = session_credentials_clone();
  veltan.add_session("u-2", "tok-2");
  sign_in("u-2", "tok-2");
  const std::size_t calls = standin.calls().size();
  EXPECT_EQ(message_of(run(import_upload(stale, std::nullopt))), kAccountChangedMessage);
  // Not even Get went out: the account is checked before the ledger is read.
  EXPECT_EQ(standin.calls().size(), calls);
  // The service refuses the other user's use of the job, whatever the client does.
  veltan::VeltanClient other = veltan::veltan_client_for(session_credentials_clone());
  std::string import_uuid = stored()->job->import_uuid;
  EXPECT_FALSE(run(veltan::veltan_get_calendar_import(other, import_uuid)).ok());
  sign_in("u-1", "tok-1");
  auto resumed = upload(std::nullopt);
  ASSERT_TRUE(resumed.ok()) << message_of(resumed);
  EXPECT_EQ(veltan.import_documents(resumed->import_uuid).size(), 60u);

  // The same import started again: every request is a repeat, so the
  // service opens no second job and applies nothing twice.
  auto repeated = upload(ledger);
  ASSERT_TRUE(repeated.ok()) << message_of(repeated);
  EXPECT_EQ(repeated->import_uuid, resumed->import_uuid);
  EXPECT_EQ(veltan.applied("VAPI_BeginCalendarImport"), 1u);
  EXPECT_EQ(veltan.import_documents(resumed->import_uuid).size(), 60u);
}


// ----- the crash loop ------------------------------------------------------------------

namespace crash {

pid_t spawn_child(const std::string& base_url, const std::string& home, const char* mode) {
  std::vector<std::string> args{IMPORT_CRASH_CHILD, base_url, home, mode};
  std::vector<char*> argv;
  // The pointers lead into `args`, which must stay unchanged until the spawn has returned. The
  // list ends with a null pointer, as posix_spawn requires.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status, or -1 when the child was killed.
int wait_child(pid_t pid) {
  // -2 marks a failed wait and keeps it apart from -1, so the count of killed children holds just
  // those ended by a signal.
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace crash

// A child uploads 30 batches and is killed at a random request (at once, as
// its reply is made, or a little later, while it works on the reply or
// writes its ledger); a fresh process resumes. Every run ends complete with
// each document applied exactly once.
TEST(ImportCrashLoop, EveryDocumentIsAppliedOnceWhereverTheUploadDies) {
  daxo::standin::ServicesStandIn standin;
  daxo::standin::VeltanStandIn veltan(standin);
  veltan.set_session("u-1", "tok-1");
  // The test reads no recorded calls, and a hundred uploads of 30 batches would pile them up.
  standin.keep_calls(false);
  daxo::standin::TempDir home;
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  // The same folder the child gets as its second argument, so the parent reads the very ledger the
  // child wrote.
  settings.base_folder = [dir = home.path().string()]() -> std::optional<std::string> { return dir; };
  std::shared_ptr<ns::SecureStorage> storage = ns::make_file_secure_storage(settings);
  const std::string key = import_ledger_key("u-1");

  // The fixed seed gives the same kill points and delays in each run of the test; the timing of
  // the processes still varies.
  std::mt19937 random(4242);
  std::atomic<pid_t> child{0};
  // `calls` counts up from 0, so a `kill_at` of -1 is never met and means that no kill is planned.
  std::atomic<long> calls{0}, kill_at{-1};
  std::atomic<int> delay_us{0};
  std::mutex killers_lock;
  std::vector<std::thread> killers;
  standin.set_call_observer([&](const daxo::standin::ServiceCall&, const daxo::standin::ServiceReply&, auto) {
    // Counts each request and acts on a single one. The observer may run on a thread other than
    // the test's, hence the atomics.
    if (++calls != kill_at.load()) return;
    const pid_t target = child.load();
    const int delay = delay_us.load();
    if (delay == 0) {
      ::kill(target, SIGKILL);
      return;
    }
    std::lock_guard guard(killers_lock);
    // The wait happens on a thread of its own, so the observer returns at once and the reply can
    // reach the child before the kill.
    killers.emplace_back([target, delay] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));  // only spreads the kill points
      ::kill(target, SIGKILL);
    });
  });

  int killed = 0;
  std::set<std::string> jobs;
  for (int trial = 0; trial < 100; ++trial) {
    // Clears the finished ledger of the trial before, so the check at the end cannot be met by an
    // old one.
    ASSERT_TRUE(storage->remove(key).ok());
    calls = 0;
    // Gives 1 to 32, which covers each request of a full upload: Begin, 30 batches and Finish.
    kill_at = 1 + static_cast<long>(random() % 32);
    delay_us = random() % 2 == 0 ? 0 : static_cast<int>(random() % 3000);
    pid_t pid = crash::spawn_child(standin.base_url(), home.path().string(), "new");
    ASSERT_GT(pid, 0);
    child = pid;
    int status = crash::wait_child(pid);
    // Switched off before a resume, which then runs undisturbed.
    kill_at = -1;
    {
      std::lock_guard guard(killers_lock);
      // Joined here so that no delayed kill is still waiting when the next child starts.
      for (std::thread& t : killers) t.join();
      killers.clear();
    }
    // Counts first runs ended by the kill; a child that finished before a delayed kill came is not
    // counted.
    if (status == -1) ++killed;
    // Skipped when the first run ended with 0. Otherwise up to three fresh processes may try, each
    // from what the one before left stored.
    for (int resume = 0; status != 0 && resume < 3; ++resume) {
      pid = crash::spawn_child(standin.base_url(), home.path().string(), "resume");
      child = pid;
      status = crash::wait_child(pid);
    }
    ASSERT_EQ(status, 0) << "trial " << trial;
    auto text = storage->read(key);
    ASSERT_TRUE(text.ok() && text->has_value());
    auto ledger = parse_import_ledger(**text);
    ASSERT_TRUE(ledger.ok() && ledger->job);
    EXPECT_EQ(ledger->job->status, "complete");
    // The insert reports false for a job seen before, so each trial must have opened one of its
    // own.
    EXPECT_TRUE(jobs.insert(ledger->job->import_uuid).second);
    const std::vector<std::string> applied = veltan.import_documents(ledger->job->import_uuid);
    std::vector<std::string> expected;
    for (const CalendarImportBatch& b : ledger->batches) expected.insert(expected.end(), b.documents.begin(), b.documents.end());
    // Checks the stored batches themselves, so the comparison below cannot pass on a ledger that
    // lost some.
    ASSERT_EQ(expected.size(), 150u);
    ASSERT_EQ(ledger->batches.size(), 30u);
    // Compares contents and order, so a missing, doubled or displaced document shows.
    EXPECT_EQ(applied, expected) << "trial " << trial;
  }
  // Every Begin opened the job that completed: no job was opened twice.
  EXPECT_EQ(veltan.applied("VAPI_BeginCalendarImport"), 100u);
  // Guards the test itself: if the kills mostly missed, the trials above would prove little about
  // resuming.
  EXPECT_GT(killed, 50);
}

}  // namespace
}  // namespace daxo_app_shared::calendar_import
