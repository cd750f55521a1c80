/*
 * Reads and rewrites one JSON object per account in secure storage, keeping each member as its
 * exact JSON text so that a feature can replace its own key without decoding the others. Writers
 * go through user_metadata_change, which holds one lock from the read to the write. The calendar
 * functions fill a visibility cache from the record, and the restore port wraps that load with a
 * memory of the last failure. The colour functions keep a typed copy per account under their own
 * lock, which they take before the record's lock.
 */
#include "host/app/user_metadata.hpp"

#include <algorithm>
#include <vector>

#include "core/json/strict_json.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::host {

const daxo::LockRank kUserMetadataLockRank{90, "user metadata"};

namespace {

constexpr std::size_t kRecordDepth = 64;
// 30 seconds in nanoseconds, the unit in which the restore port computes its elapsed time.
constexpr std::int64_t kRestoreRetryNanos = 30'000'000'000;

// Byte offsets of the reader's positions: line starts of the text.
class Offsets {
 public:
  // The first entry is 0 and each newline adds the offset just after it, so "a\nb" gives 0 and 2.
  explicit Offsets(std::string_view text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }
  std::size_t at(const json::JsonReader& r) const {
    const std::size_t line = r.line() - 1;
    return (line < starts_.size() ? starts_[line] : 0) + r.column() - 1;
  }

 private:
  std::vector<std::size_t> starts_;
};

// One JSON object read into member name -> exact value text; a repeated
// member keeps its last value.
daxo::Result<UserMetadataRaw> read_raw_object(std::string_view text, std::vector<std::string>* repeated = nullptr) {
  // Values are skipped, not decoded. The reader checks their syntax while the text between two
  // offsets is copied, which is what keeps spacing and number forms unchanged through a rewrite.
  json::JsonReader r(text, kRecordDepth);
  const Offsets offsets(text);
  if (r.peek() != json::TokenKind::Object) return r.type_error("object");
  if (auto st = r.begin_object(); !st) return st.error();
  UserMetadataRaw raw;
  std::string key;
  while (true) {
    auto more = r.next_key(key);
    DAXO_TRY_STATUS(more);
    if (!*more) break;
    (void)r.peek();  // to the value's first byte
    // For {"k":[1, 2]} the value begins at 5 and ends at 11, so the six bytes [1, 2] are stored
    // under k. Taking the offset before the peek could include white space ahead of the value.
    const std::size_t begin = offsets.at(r);
    if (auto st = r.skip_value(); !st) return st.error();
    // Checked before the assignment below, which would make every key look repeated. A key given
    // three times is listed twice.
    if (repeated && raw.contains(key)) repeated->push_back(key);
    raw[key] = std::string(text.substr(begin, offsets.at(r) - begin));
  }
  // Text after the closing brace, as in {"a":1} trailing, fails the whole read even though the
  // object itself was complete.
  if (auto st = r.expect_end(); !st) return st.error();
  return raw;
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string user_metadata_key(std::string_view account) {
  return "tovracal.user_metadata." + std::string(account);
}

// The local static is built once, on first use, and that construction is thread-safe in C++.
daxo::RankedMutex& user_metadata_lock() {
  static daxo::RankedMutex lock(kUserMetadataLockRank);
  return lock;
}

daxo::Result<std::optional<UserMetadataRaw>> user_metadata_load(ns::SecureStorage& storage, std::string_view account) {
  // Trimming only serves the blank test; the storage key below uses the account text as given.
  if (daxo::trim_unicode_whitespace(account).empty()) return daxo::make_error_static("User metadata needs an account");
  daxo::Result<std::optional<std::string>> stored = storage.read(user_metadata_key(account));
  DAXO_TRY_STATUS(stored);
  // An absent record is a success without a value, which callers can tell apart from a failed
  // read.
  if (!*stored) return std::optional<UserMetadataRaw>();
  daxo::Result<UserMetadataRaw> raw = read_raw_object(**stored);
  DAXO_TRY_STATUS(raw);
  return std::optional<UserMetadataRaw>(std::move(raw).value());
}

// Keys are escaped here but values are pasted in as they are, so each value must already be valid
// JSON text. The map's ordering gives the byte order, and an empty map gives {}.
std::string user_metadata_to_json(const UserMetadataRaw& raw) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : raw) {
    if (!first) out += ',';
    first = false;
    json::write_json_string(out, key);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

daxo::Status user_metadata_change(ns::SecureStorage& storage, std::string_view account,
                                  const std::function<void(UserMetadataRaw&)>& set) {
  if (daxo::trim_unicode_whitespace(account).empty()) return daxo::make_error_static("User metadata needs an account");
  const std::string key = user_metadata_key(account);
  // Held until the write returns. Otherwise two writers could start from the same old object and
  // the later write would drop the earlier one's key. `set` therefore runs with the lock held and
  // must not start another change.
  std::lock_guard guard(user_metadata_lock());
  daxo::Result<std::optional<std::string>> stored = storage.read(key);
  // A failed read ends here, before any write, so it is not mistaken for an absent record and
  // replaced by a nearly empty one.
  DAXO_TRY_STATUS(stored);
  UserMetadataRaw raw;
  if (*stored) {
    daxo::Result<UserMetadataRaw> read = read_raw_object(**stored);
    if (read.ok()) {
      raw = std::move(read).value();
    } else {
      // A record that is not one object would lock every feature of this
      // account out for good: it is kept aside and the write starts afresh.
      if (auto st = ns::set_aside_unreadable_record(storage, key, **stored); !st) return st;
    }
  }
  set(raw);
  return storage.write(key, user_metadata_to_json(raw));
}

daxo::Status user_metadata_set_calendar_shown(ns::SecureStorage& storage, std::string_view account,
                                              std::string_view calendar_id, bool shown) {
  // The member's value is itself an object text, so it is read with the same raw reader, changed
  // and serialised again. With {"c1":true} stored, hiding c2 gives {"c1":true,"c2":false}.
  return user_metadata_change(storage, account, [&](UserMetadataRaw& raw) {
    UserMetadataRaw members;
    if (auto it = raw.find("calendar_visibility"); it != raw.end()) {
      if (daxo::Result<UserMetadataRaw> object = read_raw_object(it->second); object.ok())
        members = std::move(object).value();
    }
    // A selection that does not decode (a member that is not a boolean) is
    // taken as empty, so the record is readable again after this save.
    const bool booleans = std::all_of(members.begin(), members.end(),
                                      [](const auto& m) { return m.second == "true" || m.second == "false"; });
    // One bad member drops the whole selection, including its valid entries: {"old":"no","x":true}
    // becomes empty before the toggled calendar is added.
    if (!booleans) members.clear();
    members[std::string(calendar_id)] = bool_text(shown);
    raw["calendar_visibility"] = user_metadata_to_json(members);
  });
}

daxo::Result<std::map<std::string, bool>> user_metadata_calendar_visibility(const std::optional<UserMetadataRaw>& raw) {
  std::map<std::string, bool> shown;
  if (!raw) return shown;
  auto it = raw->find("calendar_visibility");
  if (it == raw->end()) return shown;
  // Stricter than the save above: a value that is not an object, or a member that is not a
  // boolean, is an error here instead of an empty selection.
  daxo::Result<UserMetadataRaw> members = read_raw_object(it->second);
  if (!members.ok()) return daxo::make_error_owned("calendar_visibility: " + members.error().to_string());
  for (const auto& [id, value] : *members) {
    if (value != "true" && value != "false")
      return daxo::make_error_owned("calendar_visibility: the value of a calendar is not a boolean");
    shown[id] = value == "true";
  }
  return shown;
}

daxo::Result<std::optional<std::map<std::string, bool>>> user_metadata_set_calendar_visibility(
    CalendarVisibility& cache, ns::SecureStorage& storage, std::string_view account) {
  // No value means there is nothing to apply. An account without a stored selection instead
  // returns an empty map, which the host can tell apart.
  if (cache.owner == account) return std::optional<std::map<std::string, bool>>();
  daxo::Result<std::optional<UserMetadataRaw>> raw = user_metadata_load(storage, account);
  DAXO_TRY_STATUS(raw);
  daxo::Result<std::map<std::string, bool>> shown = user_metadata_calendar_visibility(*raw);
  DAXO_TRY_STATUS(shown);
  // Reached only after both the load and the decode succeeded, so owner and map change together or
  // not at all.
  cache.owner = std::string(account);
  cache.shown = *shown;
  return std::optional<std::map<std::string, bool>>(std::move(shown).value());
}

std::optional<std::string> normalise_colour_hex(std::string_view text) {
  std::string_view t = daxo::trim_unicode_whitespace(text);
  // Only one # is removed and the inside is not trimmed, so "# 123456" leaves seven bytes and is
  // refused.
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6) return std::nullopt;
  std::string out = "#";
  for (char ch : t) {
    if (daxo::ascii_hex_digit(ch) < 0) return std::nullopt;
    // One upper-case form lets the history find duplicates by plain string comparison: "bedcf5"
    // and "#BEDCF5" both become "#BEDCF5".
    out += (ch >= 'a' && ch <= 'f') ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  return out;
}

const daxo::LockRank kColourHistoryLockRank{85, "colour history cache"};

ColourHistoryCache& colour_history_cache() {
  static ColourHistoryCache cache;
  return cache;
}

namespace {

constexpr const char* kHistoryTarget = "daxo_app_shared::shell::dialogs::colour_picker::history";

// The typed read of a stored text: `colour_history` an array of strings (at
// most once), cleaned to four distinct valid colours.
daxo::Result<TypedUserMetadata> typed_metadata(const std::optional<std::string>& stored) {
  TypedUserMetadata record;
  if (!stored) return record;
  std::vector<std::string> repeated;
  daxo::Result<UserMetadataRaw> raw = read_raw_object(*stored, &repeated);
  DAXO_TRY_STATUS(raw);
  // Other repeated members quietly keep their last value; only a repeated colour list is refused.
  if (std::find(repeated.begin(), repeated.end(), "colour_history") != repeated.end())
    return daxo::make_error_static("duplicate field `colour_history`");
  record.others = std::move(raw).value();
  auto it = record.others.find("colour_history");
  if (it == record.others.end()) return record;
  json::JsonReader r(it->second, kRecordDepth);
  std::vector<std::string> texts;
  if (auto st = json::read_array(r, texts, [](json::JsonReader& rd, std::string& v) { return rd.read_string(v); }); !st)
    return st.error();
  // Erased only after the array has been read, because the reader works on this member's text.
  // From here `others` holds everything except the colour list.
  record.others.erase(it);
  for (const std::string& t : texts) {
    std::optional<std::string> c = normalise_colour_hex(t);
    // Skipped entries do not count towards the four: "#bedcf5", "BEDCF5", "#12345", " #0a0b0c "
    // leave #BEDCF5 and #0A0B0C.
    if (!c || std::find(record.colours.begin(), record.colours.end(), *c) != record.colours.end()) continue;
    record.colours.push_back(std::move(*c));
    if (record.colours.size() == 4) break;
  }
  return record;
}

}  // namespace

daxo::Result<TypedUserMetadata> user_metadata_load_cached(ColourHistoryCache& cache, ns::SecureStorage& storage,
                                                          std::string_view account) {
  // A hit returns a copy without touching storage, so later changes to the stored text are not
  // seen through this cache.
  if (auto it = cache.records.find(std::string(account)); it != cache.records.end()) return it->second;
  if (daxo::trim_unicode_whitespace(account).empty()) return daxo::make_error_static("User metadata needs an account");
  daxo::Result<std::optional<std::string>> stored = storage.read(user_metadata_key(account));
  DAXO_TRY_STATUS(stored);
  daxo::Result<TypedUserMetadata> record = typed_metadata(*stored);
  DAXO_TRY_STATUS(record);
  // An account with nothing stored is cached too, as an empty record. Failures return earlier, so
  // the next call reads storage again.
  cache.records[std::string(account)] = *record;
  return record;
}

std::vector<std::string> colour_history_recent(ns::SecureStorage* storage, const std::optional<std::string>& account) {
  if (!account || !storage) return {};
  ColourHistoryCache& cache = colour_history_cache();
  std::lock_guard guard(cache.lock);
  daxo::Result<TypedUserMetadata> record = user_metadata_load_cached(cache, *storage, *account);
  if (!record.ok()) {
    DAXO_LOG(Warn, kHistoryTarget, "Could not load colour history: " + record.error().to_string());
    return {};
  }
  return record->colours;
}

void colour_history_remember(ns::SecureStorage* storage, const std::optional<std::string>& account,
                             std::string_view signed_in_user, std::string_view colour) {
  if (!account || signed_in_user.empty() || signed_in_user != *account || !storage) return;
  ColourHistoryCache& cache = colour_history_cache();
  std::lock_guard guard(cache.lock);
  const std::optional<std::string> c = normalise_colour_hex(colour);
  if (!c) return;
  // Loading first also protects the stored text: if an uncached record has a colour list of the
  // wrong type, the function stops here and does not overwrite it.
  daxo::Result<TypedUserMetadata> record = user_metadata_load_cached(cache, *storage, *account);
  if (!record.ok()) {
    DAXO_LOG(Warn, kHistoryTarget, "Could not save colour history: " + record.error().to_string());
    return;
  }
  // The chosen colour goes first and its old place is skipped. Choosing C from A, B, C, D gives C,
  // A, B, D; choosing a new E then gives E, C, A, B.
  std::vector<std::string> colours{*c};
  for (const std::string& old : record->colours) {
    if (old != *c && colours.size() < 4) colours.push_back(old);
  }
  std::string array = "[";
  for (std::size_t i = 0; i < colours.size(); ++i) {
    if (i) array += ',';
    json::write_json_string(array, colours[i]);
  }
  array += ']';
  // The change reads the record afresh and replaces only this key, so members other features wrote
  // since the record was cached are kept.
  const daxo::Status st =
      user_metadata_change(*storage, *account, [&](UserMetadataRaw& raw) { raw["colour_history"] = array; });
  if (!st) {
    DAXO_LOG(Warn, kHistoryTarget, "Could not save colour history: " + st.error().to_string());
    return;
  }
  TypedUserMetadata updated = std::move(record).value();
  updated.colours = std::move(colours);
  cache.records[*account] = std::move(updated);
}

void calendar_selection_restore_forget(CalendarSelectionRestoreMemo& memo, std::string_view owner) {
  std::lock_guard guard(memo.lock);
  // The memo holds one account's failure; a save for a different account leaves it in place.
  if (memo.owner != owner) return;
  memo.owner.clear();
  memo.error.clear();
  memo.failed_at.reset();
}

CalendarSelectionRestore make_calendar_selection_restore(
    std::shared_ptr<CalendarSelectionRestoreMemo> memo, std::function<std::shared_ptr<ns::SecureStorage>()> storage,
    std::function<daxo::quorrel_controller::Instant()> now) {
  // The returned function shares ownership of the memo, so a caller that keeps its own pointer can
  // clear a failure between updates.
  return [memo = std::move(memo), storage = std::move(storage), now = std::move(now)](
             CalendarVisibility& cache,
             const zrcore::SessionCredentials& session) -> daxo::Result<std::optional<std::map<std::string, bool>>> {
    const std::string& account = session.user_uuid;
    if (cache.owner == account) return std::optional<std::map<std::string, bool>>();
    // Read once and used for both the check and a new failure, so the wait counts from the start
    // of the failed attempt.
    const daxo::quorrel_controller::Instant t = now();
    {
      // This block releases the lock before storage is read, so forgetting a failure does not wait
      // for that read.
      std::lock_guard guard(memo->lock);
      if (memo->owner == account && memo->failed_at) {
        // After a failure at 1000 s, a call at 1029 s and 999,999,999 ns gives 29,999,999,999 and
        // is skipped; at 1030 s it gives exactly 30,000,000,000 and storage is read. The
        // nanosecond difference is signed because it can be negative.
        const auto elapsed = static_cast<std::int64_t>((t.secs - memo->failed_at->secs) * 1'000'000'000) +
                             (static_cast<std::int64_t>(t.nanos) - static_cast<std::int64_t>(memo->failed_at->nanos));
        if (t >= *memo->failed_at && elapsed < kRestoreRetryNanos) return std::optional<std::map<std::string, bool>>();
      }
    }
    // An empty `storage` function is tested first, since calling it would throw. It and a null
    // result both end in the same error, which is remembered like a read failure.
    const std::shared_ptr<ns::SecureStorage> store = storage ? storage() : nullptr;
    daxo::Result<std::optional<std::map<std::string, bool>>> result =
        store ? user_metadata_set_calendar_visibility(cache, *store, account)
              : daxo::Result<std::optional<std::map<std::string, bool>>>(
                    daxo::make_error_static("secure storage is not available"));
    std::lock_guard guard(memo->lock);
    if (result.ok()) {
      if (memo->owner == account) {
        memo->owner.clear();
        memo->error.clear();
        memo->failed_at.reset();
      }
      return result;
    }
    std::string text = result.error().to_string();
    // Compared before the memo is overwritten below. A repeated failure still renews the time, so
    // the 30 seconds start again.
    const bool repeated = memo->owner == account && memo->error == text;
    memo->owner = account;
    memo->error = std::move(text);
    memo->failed_at = t;
    // The same failure again is not reported again.
    if (repeated) return std::optional<std::map<std::string, bool>>();
    return result;
  };
}

}  // namespace daxo_app_shared::host
