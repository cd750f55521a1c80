#include "host/app/user_metadata.hpp"

#include <vector>

#include "core/json/strict_json.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::host {

const daxo::LockRank kUserMetadataLockRank{90, "user metadata"};

namespace {

constexpr std::size_t kRecordDepth = 64;
constexpr std::int64_t kRestoreRetryNanos = 30'000'000'000;

// Byte offsets of the reader's positions: line starts of the text.
class Offsets {
 public:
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
daxo::Result<UserMetadataRaw> read_raw_object(std::string_view text) {
  json::JsonReader r(text, kRecordDepth);
  const Offsets offsets(text);
  if (r.peek() != json::TokenKind::Object) return r.type_error("object");
  if (auto st = r.begin_object(); !st) return st.error();
  UserMetadataRaw raw;
  std::string key;
  while (true) {
    auto more = r.next_key(key);
    if (!more) return more.error();
    if (!*more) break;
    (void)r.peek();  // to the value's first byte
    const std::size_t begin = offsets.at(r);
    if (auto st = r.skip_value(); !st) return st.error();
    raw[key] = std::string(text.substr(begin, offsets.at(r) - begin));
  }
  if (auto st = r.expect_end(); !st) return st.error();
  return raw;
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string user_metadata_key(std::string_view account) {
  return "tovracal.user_metadata." + std::string(account);
}

daxo::RankedMutex& user_metadata_lock() {
  static daxo::RankedMutex lock(kUserMetadataLockRank);
  return lock;
}

daxo::Result<std::optional<UserMetadataRaw>> user_metadata_load(ns::SecureStorage& storage, std::string_view account) {
  if (daxo::trim_unicode_whitespace(account).empty()) return daxo::make_error_static("User metadata needs an account");
  daxo::Result<std::optional<std::string>> stored = storage.read(user_metadata_key(account));
  if (!stored.ok()) return std::move(stored).error();
  if (!*stored) return std::optional<UserMetadataRaw>();
  daxo::Result<UserMetadataRaw> raw = read_raw_object(**stored);
  if (!raw.ok()) return std::move(raw).error();
  return std::optional<UserMetadataRaw>(std::move(raw).value());
}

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
  std::lock_guard guard(user_metadata_lock());
  daxo::Result<std::optional<std::string>> stored = storage.read(key);
  if (!stored.ok()) return std::move(stored).error();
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
  return user_metadata_change(storage, account, [&](UserMetadataRaw& raw) {
    UserMetadataRaw members;
    if (auto it = raw.find("calendar_visibility"); it != raw.end()) {
      if (daxo::Result<UserMetadataRaw> object = read_raw_object(it->second); object.ok())
        members = std::move(object).value();
    }
    members[std::string(calendar_id)] = bool_text(shown);
    raw["calendar_visibility"] = user_metadata_to_json(members);
  });
}

daxo::Result<std::map<std::string, bool>> user_metadata_calendar_visibility(const std::optional<UserMetadataRaw>& raw) {
  std::map<std::string, bool> shown;
  if (!raw) return shown;
  auto it = raw->find("calendar_visibility");
  if (it == raw->end()) return shown;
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
  if (cache.owner == account) return std::optional<std::map<std::string, bool>>();
  daxo::Result<std::optional<UserMetadataRaw>> raw = user_metadata_load(storage, account);
  if (!raw.ok()) return std::move(raw).error();
  daxo::Result<std::map<std::string, bool>> shown = user_metadata_calendar_visibility(*raw);
  if (!shown.ok()) return std::move(shown).error();
  cache.owner = std::string(account);
  cache.shown = *shown;
  return std::optional<std::map<std::string, bool>>(std::move(shown).value());
}

void calendar_selection_restore_forget(CalendarSelectionRestoreMemo& memo, std::string_view owner) {
  std::lock_guard guard(memo.lock);
  if (memo.owner != owner) return;
  memo.owner.clear();
  memo.error.clear();
  memo.failed_at.reset();
}

CalendarSelectionRestore make_calendar_selection_restore(
    std::shared_ptr<CalendarSelectionRestoreMemo> memo, std::function<std::shared_ptr<ns::SecureStorage>()> storage,
    std::function<daxo::quorrel_controller::Instant()> now) {
  return [memo = std::move(memo), storage = std::move(storage), now = std::move(now)](
             CalendarVisibility& cache,
             const zrcore::SessionCredentials& session) -> daxo::Result<std::optional<std::map<std::string, bool>>> {
    const std::string& account = session.user_uuid;
    if (cache.owner == account) return std::optional<std::map<std::string, bool>>();
    const daxo::quorrel_controller::Instant t = now();
    {
      std::lock_guard guard(memo->lock);
      if (memo->owner == account && memo->failed_at) {
        const auto elapsed = static_cast<std::int64_t>((t.secs - memo->failed_at->secs) * 1'000'000'000) +
                             (static_cast<std::int64_t>(t.nanos) - static_cast<std::int64_t>(memo->failed_at->nanos));
        if (t >= *memo->failed_at && elapsed < kRestoreRetryNanos) return std::optional<std::map<std::string, bool>>();
      }
    }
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
