/*
 * Answers from a stored parse while the record still matches it, and otherwise parses and replaces
 * the entry. Both getters check the kind, then share one lookup over separate maps keyed by uuid.
 * A lookup never removes an entry, even for a deleted record, so stale ones stay until a prune
 * with the current records.
 */
#include "core/wellbeing/store/wellbeing_parsed_bodies.hpp"

#include <iterator>
#include <utility>

namespace daxo_app_shared::wellbeing::store {

template <class T, class Parse>
const T* ParsedBodies::lookup(std::map<std::string, Entry<T>, std::less<>>& map, const Record& record, Parse parse) {
  if (record.deleted) return nullptr;
  auto it = map.find(record.uuid);
  // A record never saved has no revision to tell its bodies apart.
  const bool unsaved = record.version <= 0;
  // At version 0 an edit can leave version and revision as they were, so only the body text shows
  // it.
  if (it != map.end() && it->second.version == record.version && it->second.revision == record.revision &&
      (!unsaved || it->second.body == record.body)) {
    return it->second.value ? &*it->second.value : nullptr;
  }
  // The parse runs before the map is touched, so one that throws leaves the old entry in place.
  Entry<T> entry;
  entry.version = record.version;
  entry.revision = record.revision;
  if (unsaved) entry.body = record.body;
  entry.value = parse(record);
  ++parses_;
  if (it == map.end()) {
    it = map.emplace(record.uuid, std::move(entry)).first;
  } else {
    it->second = std::move(entry);
  }
  return it->second.value ? &*it->second.value : nullptr;
}

const Habit* ParsedBodies::habit(const Record& record) {
  if (record.kind != "habit") return nullptr;
  return lookup(habits_, record, [](const Record& r) { return parse_habit_json(r); });
}

const Policy* ParsedBodies::policy(const Record& record) {
  if (record.kind != "policy") return nullptr;
  return lookup(policies_, record, [](const Record& r) { return parse_policy_json(r); });
}

namespace {

template <class Map>
void drop_gone(Map& map, const RecordMap& records, const char* kind) {
  for (auto it = map.begin(); it != map.end();) {
    auto live = records.find(TextPair(kind, it->first));
    // `erase` returns the next position, as the erased iterator is no longer valid.
    it = live == records.end() || live->second.deleted ? map.erase(it) : std::next(it);
  }
}

}  // namespace

void ParsedBodies::prune(const RecordMap& records) {
  drop_gone(habits_, records, "habit");
  drop_gone(policies_, records, "policy");
}

void ParsedBodies::clear() noexcept {
  habits_.clear();
  policies_.clear();
}

}  // namespace daxo_app_shared::wellbeing::store
