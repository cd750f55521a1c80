// Parsed habit and policy bodies of the view's records, kept between frames:
// the pages read every mounted row's habit and policies each frame, and a
// body is parsed again only when its record changed. An entry is taken while
// the record's kind, uuid, version and revision are the ones it was parsed
// from (and, for a record never saved, its body text too); anything else
// parses again and replaces the entry. A body that does not read is kept as
// such, so it is not parsed again either.
//
// Not thread-safe: it lives in the wellbeing controller's state and is used
// under the controller lock. Pointers it gives stay valid until the same
// record's entry is replaced, `prune` drops it or the memo is cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing::store {

class ParsedBodies {
 public:
  // The habit of a live "habit" record; null when it does not read.
  const Habit* habit(const Record& record);
  // The policy of a live "policy" record; null when it does not read.
  const Policy* policy(const Record& record);

  // Drops the entries whose record is no longer live in `records`.
  void prune(const RecordMap& records);
  void clear() noexcept;
  std::size_t size() const noexcept { return habits_.size() + policies_.size(); }
  // Bodies parsed since the memo was made (a measure for tests and benches).
  std::uint64_t parses() const noexcept { return parses_; }

 private:
  template <class T>
  struct Entry {
    std::int64_t version = 0;
    std::string revision;
    std::string body;  // kept only for a record of version 0
    std::optional<T> value;
  };
  template <class T, class Parse>
  const T* lookup(std::map<std::string, Entry<T>, std::less<>>& map, const Record& record, Parse parse);

  std::map<std::string, Entry<Habit>, std::less<>> habits_;
  std::map<std::string, Entry<Policy>, std::less<>> policies_;
  std::uint64_t parses_ = 0;
};

}  // namespace daxo_app_shared::wellbeing::store
