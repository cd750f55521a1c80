#include "core/veltan/sync/unified_listing.hpp"

#include <unordered_map>

#include "quorrel_base/text.hpp"

namespace daxo_app_shared::veltan {

namespace {

const std::string kEmpty;

const std::string& column(const Row& row, std::size_t i) { return i < row.size() ? row[i] : kEmpty; }

bool is_blank(std::string_view text) { return daxo::trim_unicode_whitespace(text).empty(); }

}  // namespace

bool status_is_current_or_empty(std::string_view status) noexcept {
  return status.empty() || daxo::ascii_eq_ignore_case(status, "current");
}

daxo::Result<Rows> expand_unified_instances(const RObj& page) {
  if (page.p5.empty()) return page.p4;
  const Table& templates = page.p5.front();
  std::unordered_map<std::string_view, const Row*> by_id;
  by_id.reserve(templates.size());
  for (const Row& t : templates) by_id.insert_or_assign(std::string_view(column(t, 0)), &t);

  Rows rows;
  rows.reserve(page.p4.size());
  for (const Row& instance : page.p4) {
    const std::string& occurrence = column(instance, 0);
    const std::string& template_id = column(instance, 1);
    const auto found = by_id.find(template_id);
    if (found == by_id.end()) return daxo::make_error_owned(std::string(kMissingTemplate) + template_id);
    const Row& t = *found->second;

    std::string kind = column(t, 7);
    if (kind == "recurrence_master" && !column(t, 1).empty() && column(t, 1) != occurrence) kind = "recurrence_clone";
    std::string series;
    if (!is_blank(column(t, 2))) {
      series = column(t, 2);
    } else if (kind == "recurrence_clone" ||
               (kind == "special_day" && occurrence != column(t, 1) && instance.size() >= 6 && !instance[5].empty())) {
      series = column(t, 1);
    }

    // Built in column order straight into place: one allocation for the
    // row, and each text constructed once.
    Row row;
    row.reserve(kUnifiedRowWidth);
    row.push_back(occurrence);
    for (std::size_t c = 1; c <= 4; ++c) row.push_back(column(t, c + 2));
    row.push_back(std::move(kind));
    for (std::size_t c = 6; c <= 8; ++c) row.push_back(column(t, c + 2));
    row.push_back(column(instance, 2));
    row.push_back(column(instance, 3));
    for (std::size_t c = 11; c <= 18; ++c) row.push_back(column(t, c));
    row.push_back(std::move(series));
    row.push_back(column(instance, 4));
    row.push_back(column(instance, 5));
    for (std::size_t c = 22; c <= 27; ++c) row.push_back(column(t, c - 1));
    row.emplace_back();
    row.emplace_back();
    row.push_back(instance.size() > 6 && !is_blank(instance[6]) ? instance[6] : column(t, 19));
    row.push_back(instance.size() > 7 && !is_blank(instance[7]) ? instance[7] : column(t, 20));
    for (std::size_t c = 32; c <= 35; ++c) row.push_back(instance.size() > c - 24 ? instance[c - 24] : column(t, c - 5));
    rows.push_back(std::move(row));
  }
  return rows;
}

void absorb_projection_state(std::string& marker, std::string& status, std::string_view page_marker,
                             std::string_view page_status, bool first_page) {
  if (first_page) {
    marker = std::string(page_marker);
    status = std::string(page_status);
    return;
  }
  if (status_is_current_or_empty(status)) status = std::string(page_status);
}

bool string_pair_set_insert(std::set<std::pair<std::string, std::string>>& set, std::string_view first,
                            std::string_view second) {
  return set.emplace(std::string(first), std::string(second)).second;
}

}  // namespace daxo_app_shared::veltan
