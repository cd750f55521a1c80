/*
 * Splits converted records into importable and excluded ones, and packs records into size-limited
 * batches. The review works on linked groups: a bad record takes out everything connected to it,
 * so no accepted exception lacks its master. The batch builder validates again, but fails as a
 * whole instead of leaving records out, and emits in rounds so that a master or predecessor stands
 * in an earlier batch. Both address records by position and by views of their ids, so records must
 * stay put while those are in use.
 */
#include "calendar_import/review.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"

namespace daxo_app_shared::calendar_import {

namespace {

daxo::Error err(std::string text) { return daxo::make_error_owned(std::move(text)); }

// The record a kind refers to: an exception's master, a split master's
// predecessor; null for the others.
const std::string* reference_of(const CanonicalEvent& e) {
  if (e.kind == CanonicalEventKind::Exception) return &e.master_source_id;
  if (e.kind == CanonicalEventKind::SplitMaster) return &e.predecessor_source_id;
  return nullptr;
}

std::string exclusion_reason(const CanonicalEvent& e, const daxo::Error& failure) {
  // Duration is checked before range, and the validator's own text is the fallback, also when a
  // time cannot be converted.
  auto start = canonical_time_epoch_ms(e.start);
  auto end = canonical_time_epoch_ms(e.end);
  if (start.ok() && end.ok()) {
    if (*start >= *end) return "End must be after start; this record has no positive duration.";
    // An end exactly at kImportLastMs is still in range. The literal below is split because the
    // digits of 2100 would otherwise be read as part of the \x93 escape.
    if (*start < kImportFirstMs || *end > kImportLastMs)
      return "Outside Veltan\xE2\x80\x99s supported 2000\xE2\x80\x93"
             "2100 date range.";
  }
  return failure.to_string();
}

bool is_series(const CanonicalEvent& e) {
  return e.kind == CanonicalEventKind::Master || e.kind == CanonicalEventKind::SplitMaster;
}

}  // namespace

daxo::Result<ImportReview> review_import_records(std::vector<CanonicalEvent> records) {
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!index.emplace(records[i].source_id, i).second) return err("Duplicate source event ID " + records[i].source_id);
  std::vector<std::vector<std::size_t>> neighbours(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string* ref = reference_of(records[i]);
    if (!ref) continue;
    auto found = index.find(*ref);
    // A reference to an absent record fails the whole review; it does not merely exclude the
    // record.
    if (found == index.end()) return err("Missing recurrence master " + *ref);
    neighbours[i].push_back(found->second);
    neighbours[found->second].push_back(i);
  }
  std::vector<std::optional<std::string>> reasons(records.size());
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < records.size(); ++i) {
    daxo::Status checked = validate_canonical_event(records[i]);
    if (checked.ok()) continue;
    reasons[i] = exclusion_reason(records[i], checked.error());
    queue.push_back(i);
  }
  // Spreads exclusions along the links, which run both ways. With master M and exceptions X and Y,
  // Y invalid: Y keeps its own reason, M gets the linked reason from Y, then X from M. Skipping
  // records that have a reason also ends the loop on circular links.
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    for (std::size_t n : neighbours[at]) {
      if (reasons[n]) continue;
      reasons[n] = kLinkedSeriesReason;
      queue.push_back(n);
    }
  }
  // The accepted records stay where they are, closed up in place: no
  // second list of every record.
  index.clear();
  ImportReview review;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    CanonicalEvent& e = records[i];
    if (!reasons[i]) {
      // `kept` never passes i, so the slot written has already been dealt with; the test avoids
      // moving a record onto itself.
      if (kept != i) records[kept] = std::move(e);
      ++kept;
      continue;
    }
    review.excluded.push_back({e.source_id, e.title, canonical_time_label(e.start), canonical_time_label(e.end),
                               std::move(*reasons[i])});
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
  review.accepted = std::move(records);
  std::stable_sort(review.excluded.begin(), review.excluded.end(),
                   [](const ExcludedEvent& a, const ExcludedEvent& b) { return a.source_id < b.source_id; });
  return review;
}

std::size_t import_document_cost(const std::string& document) {
  thread_local std::string escaped;
  escaped.clear();
  json::write_json_string(escaped, document);
  const std::size_t cost = escaped.size() + 3;
  // clear() keeps the capacity, so a buffer grown past 2 MiB (1 << 21 bytes) is swapped away and
  // not held for the life of the thread.
  if (escaped.capacity() > (std::size_t{1} << 21)) std::string().swap(escaped);
  return cost;
}

daxo::Result<std::vector<veltan::CalendarImportBatch>> build_import_batches(std::vector<CanonicalEvent> records) {
  std::unordered_map<std::string_view, std::size_t> by_id;
  by_id.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (auto checked = validate_canonical_event(records[i]); !checked.ok()) return std::move(checked).error();
    if (!by_id.emplace(records[i].source_id, i).second) return err("Duplicate source ID " + records[i].source_id);
  }
  for (const CanonicalEvent& e : records) {
    const std::string* ref = reference_of(e);
    if (!ref) continue;
    auto found = by_id.find(*ref);
    // The reference must lead to a master or split master; one to any other kind fails as if it
    // were missing.
    if (found == by_id.end() || !is_series(records[found->second]))
      return err("Missing recurrence master " + *ref + " for " + e.source_id);
  }

  std::vector<veltan::CalendarImportBatch> batches;
  struct Open {
    std::vector<std::string> documents;
    std::size_t bytes = 0, cost = 0, attendees = 0;
  } open;
  daxo::Status failure = daxo::ok_status();
  // Numbers the batch by its position, from 0. The lambda returns nothing, so an id failure is
  // left in `failure`, which must be checked after each call.
  auto close = [&] {
    if (open.documents.empty()) return;
    auto uuid = ids::new_uuid_v4();
    if (!uuid.ok()) {
      failure = std::move(uuid).error();
      return;
    }
    batches.push_back({batches.size(), ids::uuid_text(*uuid), std::move(open.documents)});
    open = Open{};
  };

  std::unordered_set<std::string_view> emitted;
  std::vector<std::size_t> pending(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) pending[i] = i;
  while (!pending.empty()) {
    // Exceptions wait until no series is pending. With a plain event S, master M, split master P
    // after M and exception X of M, round one takes S and M, round two P, round three X.
    const bool masters_pending =
        std::any_of(pending.begin(), pending.end(), [&](std::size_t i) { return is_series(records[i]); });
    std::vector<std::size_t> ready, still;
    for (std::size_t i : pending) {
      const CanonicalEvent& e = records[i];
      bool is_ready = true;
      if (e.kind == CanonicalEventKind::SplitMaster) is_ready = emitted.contains(e.predecessor_source_id);
      else if (e.kind == CanonicalEventKind::Exception) is_ready = !masters_pending && emitted.contains(e.master_source_id);
      (is_ready ? ready : still).push_back(i);
    }
    // References were checked above to lead to series, so a round with nothing ready means split
    // masters waiting for each other, such as P after Q and Q after P.
    if (ready.empty()) return err("Calendar contains a cyclic recurrence dependency");
    for (std::size_t i : ready) {
      const CanonicalEvent& e = records[i];
      std::string document;
      document.reserve(128);
      write_canonical_document(document, e);
      const std::size_t cost = import_document_cost(document);
      if (document.size() > kImportBatchDocumentBytes || cost > kImportBatchCost)
        return err("Event " + e.source_id + " is too large to import");
      const std::size_t attendees = e.attendees.size();
      // A document alone fits the byte and cost limits by the check above, so closing the batch
      // makes room. Attendees have no such check: an event over kImportBatchAttendees gets a batch
      // of its own.
      if (open.documents.size() >= kImportBatchDocuments ||
          (!open.documents.empty() &&
           (open.bytes + document.size() > kImportBatchDocumentBytes || open.cost + cost > kImportBatchCost ||
            open.attendees + attendees > kImportBatchAttendees))) {
        close();
        if (!failure.ok()) return std::move(failure).error();
      }
      open.bytes += document.size();
      open.cost += cost;
      open.attendees += attendees;
      open.documents.push_back(std::move(document));
    }
    // The batch is closed before the round's ids count as emitted, so no batch mixes a record with
    // one that refers to it.
    close();
    if (!failure.ok()) return std::move(failure).error();
    for (std::size_t i : ready) emitted.insert(records[i].source_id);
    pending = std::move(still);
  }
  return batches;
}

}  // namespace daxo_app_shared::calendar_import
