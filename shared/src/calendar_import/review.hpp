// The import's review and batch plan. The review sorts converted records into
// accepted and excluded ones (a linked series is kept together: one bad
// record excludes the whole series); the plan orders the accepted records so
// that every series reaches the service before what refers to it, writes
// each as one document and cuts the documents into numbered batches within
// the service's limits.
#pragma once

#include <string>
#include <vector>

#include "calendar_import/canonical.hpp"
#include "core/veltan/calendar_admin/calendar_admin.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::calendar_import {

struct ExcludedEvent {
  std::string source_id;
  std::string title;
  std::string start_label;
  std::string end_label;
  std::string reason;
  friend bool operator==(const ExcludedEvent&, const ExcludedEvent&) = default;
};

struct ImportReview {
  std::vector<CanonicalEvent> accepted;  // input order
  std::vector<ExcludedEvent> excluded;   // by source id, byte order
};

inline constexpr const char* kLinkedSeriesReason =
    "Linked recurring series contains an unsupported record; the series must be kept together.";

daxo::Result<ImportReview> review_import_records(std::vector<CanonicalEvent> records);

// The limits of one batch request.
inline constexpr std::size_t kImportBatchDocuments = 50;
inline constexpr std::size_t kImportBatchDocumentBytes = 850000;
inline constexpr std::size_t kImportRequestBytes = 1048576;
inline constexpr std::size_t kImportBatchCost = kImportRequestBytes - 16384;
inline constexpr std::size_t kImportBatchAttendees = 500;

// The bytes a document takes inside a batch request: its text as a JSON
// string, plus the three bytes of the row around it.
std::size_t import_document_cost(const std::string& document);

daxo::Result<std::vector<veltan::CalendarImportBatch>> build_import_batches(std::vector<CanonicalEvent> records);

}  // namespace daxo_app_shared::calendar_import
