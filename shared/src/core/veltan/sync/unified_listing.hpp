// Unified event listings: the calendar service answers a listing with a
// table of event templates (what every occurrence of an event shares) and one
// short instance row per occurrence naming its template. This turns a page
// into complete 36-column event rows and keeps a listing's projection state
// across its pages. Pure: reads the reply, touches nothing shared.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/robj/robj.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::veltan {

inline constexpr std::size_t kUnifiedRowWidth = 36;
inline constexpr std::string_view kMissingTemplate = "ListEventsUnified returned instance with missing template_id: ";

// Listing rows as the engine holds them until the store takes them. An
// occurrence keeps its own short texts and points at its event's template,
// which every occurrence of the event shares; its 36-column row is built
// only when asked for, so reading a page copies no template text per
// occurrence and a row is built once on its way to the store. Copies share
// the templates.
class UnifiedRows {
 public:
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // A row kept as it is (a listing without templates).
  void push_back(Row row);
  // The other listing's rows after these, in their order.
  void append(UnifiedRows&& other);
  // The row at `i`: 36 columns for an occurrence, else the row as given.
  Row row(std::size_t i) const;
  // The event id (column 0) of the row at `i`, without building the row.
  const std::string& event_id(std::size_t i) const;
  Rows to_rows() const;

 private:
  friend daxo::Result<UnifiedRows> expand_unified_rows(const RObj& page);
  enum class Kind : std::uint8_t { Template, Clone };
  enum class Series : std::uint8_t { None, TemplateSeries, TemplateEvent };
  struct Entry {
    const Row* event_template = nullptr;  // null: `texts` is the whole row
    Row texts;                            // the instance row, or the whole row
    Kind kind = Kind::Template;
    Series series = Series::None;
  };
  std::vector<std::shared_ptr<const Table>> templates_;
  std::vector<Entry> entries_;
};

// The rows of one page, one per instance row in p4 order. Without tables the
// p4 rows are kept as they are; otherwise each instance is merged with its
// template (the later of two templates with one id wins). An instance naming
// no template fails the whole page.
daxo::Result<UnifiedRows> expand_unified_rows(const RObj& page);
// The same rows built out.
daxo::Result<Rows> expand_unified_instances(const RObj& page);

// Merges one page's projection marker and status (page texts 7 and 8) into
// the listing's. On the first page both are taken; later, the marker stays
// and the status is taken only while the kept one is empty or "current"
// (ASCII case ignored), so a pending word sticks.
void absorb_projection_state(std::string& marker, std::string& status, std::string_view page_marker,
                             std::string_view page_status, bool first_page);

// Inserts the pair; false when it was already there (a repeated page cursor).
bool string_pair_set_insert(std::set<std::pair<std::string, std::string>>& set, std::string_view first,
                            std::string_view second);

// Whether a status text is empty or "current" (ASCII case ignored, no
// trimming).
bool status_is_current_or_empty(std::string_view status) noexcept;

}  // namespace daxo_app_shared::veltan
