/*
 * Turns one listing page into complete rows by keeping each occurrence's short texts next to a
 * pointer into a shared template table, and merges the two only when a row is asked for.
 * expand_unified_rows indexes the templates, then decides each occurrence's kind and series while
 * it still has the ids at hand; row() later reads those decisions and lays out the columns. The
 * pointers stay valid because the table sits behind a shared_ptr that travels with the entries, so
 * the two lists must move together. Small helpers carry projection state and seen pairs from page
 * to page.
 */
#include "core/veltan/sync/unified_listing.hpp"

#include <unordered_map>

#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace {

// Has static lifetime because column() returns it by reference, and those references leave this
// file through the row accessors.
const std::string kEmpty;

// A row shorter than expected reads as empty texts past its end, so callers need no length check
// of their own.
const std::string& column(const Row& row, std::size_t i) { return i < row.size() ? row[i] : kEmpty; }

bool is_blank(std::string_view text) { return daxo::trim_unicode_whitespace(text).empty(); }

}  // namespace

bool status_is_current_or_empty(std::string_view status) noexcept {
  return status.empty() || daxo::ascii_eq_ignore_case(status, "current");
}

void UnifiedRows::push_back(Row row) { entries_.push_back(Entry{nullptr, std::move(row)}); }

void UnifiedRows::append(UnifiedRows&& other) {
  // With no entries here, nothing points into this object's templates, so both lists can be
  // replaced outright.
  if (entries_.empty()) {
    *this = std::move(other);
    return;
  }
  // Moving the shared_ptrs leaves the tables where they are, so the raw row pointers in the moved
  // entries still hold.
  templates_.insert(templates_.end(), std::make_move_iterator(other.templates_.begin()),
                    std::make_move_iterator(other.templates_.end()));
  entries_.insert(entries_.end(), std::make_move_iterator(other.entries_.begin()),
                  std::make_move_iterator(other.entries_.end()));
  other.templates_.clear();
  other.entries_.clear();
}


Row UnifiedRows::row(std::size_t i) const {
  const Entry& e = entries_.at(i);
  if (e.event_template == nullptr) return e.texts;
  const Row& t = *e.event_template;
  const Row& instance = e.texts;
  static const std::string kClone = "recurrence_clone";
  // Template column 1 is the event's id and column 2 its series; expand_unified_rows has already
  // chosen between them.
  const std::string& series = e.series == Series::TemplateSeries  ? column(t, 2)
                              : e.series == Series::TemplateEvent ? column(t, 1)
                                                                  : kEmpty;
  // Built in column order straight into place: one allocation for the row,
  // and each text constructed once.
  Row row;
  row.reserve(kUnifiedRowWidth);
  row.push_back(column(instance, 0));
  // Template columns 0 to 2 are ids, so its shared texts start at 3: row columns 1 to 4 come from
  // template columns 3 to 6.
  for (std::size_t c = 1; c <= 4; ++c) row.push_back(column(t, c + 2));
  row.push_back(e.kind == Kind::Clone ? kClone : column(t, 7));
  for (std::size_t c = 6; c <= 8; ++c) row.push_back(column(t, c + 2));
  row.push_back(column(instance, 2));
  row.push_back(column(instance, 3));
  for (std::size_t c = 11; c <= 18; ++c) row.push_back(column(t, c));
  row.push_back(series);
  row.push_back(column(instance, 4));
  row.push_back(column(instance, 5));
  for (std::size_t c = 22; c <= 27; ++c) row.push_back(column(t, c - 1));
  row.emplace_back();
  row.emplace_back();
  // A blank override falls back to the template here, whereas in columns 32 to 35 an instance text
  // that is present wins even when empty.
  row.push_back(instance.size() > 6 && !is_blank(instance[6]) ? instance[6] : column(t, 19));
  row.push_back(instance.size() > 7 && !is_blank(instance[7]) ? instance[7] : column(t, 20));
  // For c = 32 this takes instance[8] if the instance has at least nine texts, else template
  // column 27.
  for (std::size_t c = 32; c <= 35; ++c) row.push_back(instance.size() > c - 24 ? instance[c - 24] : column(t, c - 5));
  return row;
}

// Works for both entry shapes, since an instance row also carries its id in column 0.
const std::string& UnifiedRows::id(std::size_t i) const { return column(entries_.at(i).texts, 0); }

Rows UnifiedRows::to_rows() const {
  Rows rows;
  rows.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) rows.push_back(row(i));
  return rows;
}

daxo::Result<UnifiedRows> expand_unified_rows(const RObj& page) {
  UnifiedRows out;
  if (page.p5.empty()) {
    out.entries_.reserve(page.p4.size());
    for (const Row& row : page.p4) out.push_back(row);
    return out;
  }
  auto templates = std::make_shared<const Table>(page.p5.front());
  std::unordered_map<std::string_view, const Row*> by_id;
  by_id.reserve(templates->size());
  // The keys are views into the shared table's own texts, so they stay valid for the whole loop
  // below.
  for (const Row& t : *templates) by_id.insert_or_assign(std::string_view(column(t, 0)), &t);

  out.entries_.reserve(page.p4.size());
  for (const Row& instance : page.p4) {
    const std::string& occurrence = column(instance, 0);
    const std::string& template_id = column(instance, 1);
    const auto found = by_id.find(template_id);
    if (found == by_id.end()) return daxo::make_error_owned(std::string(kMissingTemplate) + template_id);
    const Row& t = *found->second;

    // An occurrence of a recurring event other than the event's own row is a
    // clone; clones (and dated occurrences of a special day) name the event
    // they repeat unless the template names its series.
    const std::string& event_id = column(t, 1);
    const std::string& kind = column(t, 7);
    // With event id "a", occurrence "a" of a recurrence_master keeps the template's kind, while
    // occurrence "b" becomes a clone.
    const bool clone = kind == "recurrence_master" && !event_id.empty() && event_id != occurrence;
    UnifiedRows::Series series = UnifiedRows::Series::None;
    if (!is_blank(column(t, 2))) {
      series = UnifiedRows::Series::TemplateSeries;
    } else if (clone || kind == "recurrence_clone" ||
               (kind == "special_day" && occurrence != event_id && instance.size() >= 6 && !instance[5].empty())) {
      series = UnifiedRows::Series::TemplateEvent;
    }
    out.entries_.push_back(UnifiedRows::Entry{&t, instance, clone ? UnifiedRows::Kind::Clone : UnifiedRows::Kind::Template,
                                              series});
  }
  // Only the shared_ptr moves, so the &t pointers stored above remain good; from here the result
  // owns the table.
  out.templates_.push_back(std::move(templates));
  return out;
}

daxo::Result<Rows> expand_unified_instances(const RObj& page) {
  auto rows = expand_unified_rows(page);
  DAXO_TRY_STATUS(rows);
  return rows->to_rows();
}

void absorb_projection_state(std::string& marker, std::string& status, std::string_view page_marker,
                             std::string_view page_status, bool first_page) {
  if (first_page) {
    marker = std::string(page_marker);
    status = std::string(page_status);
    return;
  }
  // Page statuses "current", "pending", "current" leave "pending": the second page replaces
  // "current", and the third finds a word that sticks.
  if (status_is_current_or_empty(status)) status = std::string(page_status);
}

bool string_pair_set_insert(std::set<std::pair<std::string, std::string>>& set, std::string_view first,
                            std::string_view second) {
  return set.emplace(std::string(first), std::string(second)).second;
}

}  // namespace daxo_app_shared::veltan
