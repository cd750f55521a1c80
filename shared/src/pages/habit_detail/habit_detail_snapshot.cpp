/*
 * Keeps a loaded window of a habit as a JSON payload in the account's local database and reads it
 * back. Writer and parser must agree on the four fields, and the reader then checks the cells
 * against the habit and dates it was asked for. A missing entry comes back as an empty optional,
 * while a damaged or mismatched one is an error, so the caller can tell the two apart. Writing is
 * best effort and reports nothing.
 */
#include "pages/habit_detail/habit_detail_snapshot.hpp"

#include "core/json/strict_json.hpp"
#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/store/wellbeing_db.hpp"

namespace daxo_app_shared::habit_detail {

namespace st = wellbeing::store;

// Joins the three parts with colons, for example "<habit>:2024-04-01:2024-05-01"; the 2 in the
// reserved size is for the colons. Another end date is another entry, so the current month gets a
// new key each day.
std::string habit_detail_snapshot_key(std::string_view habit_uuid, std::string_view from_date,
                                      std::string_view to_date) {
  std::string key;
  key.reserve(habit_uuid.size() + from_date.size() + to_date.size() + 2);
  key.append(habit_uuid).append(":").append(from_date).append(":").append(to_date);
  return key;
}

// With no cells, no epoch and a zero time the result is
// {"cells":{},"cells_error":null,"epoch":null,"valid_until_ms":0}. An error in the data is not
// written, nor are from_cache and retryable.
std::string habit_detail_payload(const HabitDetailData& data) {
  std::string out = "{\"cells\":{";
  bool first = true;
  for (const auto& [date, cell] : data.cells) {
    if (!first) out.push_back(',');
    first = false;
    json::write_json_string(out, date);
    out.push_back(':');
    st::write_cell_json(out, cell);
  }
  out += "},\"cells_error\":null,\"epoch\":";
  if (data.epoch) {
    json::write_json_u64(out, *data.epoch);
  } else {
    out += "null";
  }
  out += ",\"valid_until_ms\":";
  json::write_json_i64(out, data.valid_until_ms);
  out.push_back('}');
  return out;
}

daxo::Result<HabitDetailData> habit_detail_payload_parse(std::string_view payload) {
  // The callback receives a field's position in this table, so the order here and the switch cases
  // below must change together. AsDefault lets the nulls that the writer emits for cells_error and
  // a missing epoch read back as unset.
  static constexpr json::FieldSpec kFields[] = {
      {"cells", true, json::FieldType::Object, json::NullRule::Refuse},
      {"cells_error", false, json::FieldType::Any, json::NullRule::AsDefault},
      {"epoch", false, json::FieldType::Integer, json::NullRule::AsDefault},
      {"valid_until_ms", false, json::FieldType::Integer, json::NullRule::Refuse},
  };
  HabitDetailData data;
  json::JsonReader reader(payload);
  auto status = json::read_object_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    switch (i) {
      case 0: {
        if (auto begun = reader.begin_object(); !begun) return begun;
        std::string date;
        while (true) {
          auto more = reader.next_key(date);
          if (!more) return more.error();
          if (!*more) return daxo::ok_status();
          // Checked explicitly, because emplace would silently keep the first cell and drop the
          // second.
          if (data.cells.contains(date)) return reader.error_here("a date given twice");
          auto cell = st::parse_cell_json(reader);
          if (!cell) return cell.error();
          data.cells.emplace(date, std::move(*cell));
        }
      }
      case 1: {
        std::string text;
        if (auto read = reader.read_string(text); !read) return read;
        data.cells_error = std::move(text);
        return daxo::ok_status();
      }
      case 2: {
        auto epoch = reader.read_u64();
        if (!epoch) return epoch.error();
        data.epoch = *epoch;
        return daxo::ok_status();
      }
      default:
        return json::read_i64_into(reader, data.valid_until_ms);
    }
  });
  if (!status) return status.error();
  // Refuses any text left after the closing brace.
  if (auto end = reader.expect_end(); !end) return end.error();
  return data;
}

wellbeing::Outcome<std::optional<HabitDetailData>, std::string> habit_detail_cache_read(
    const ServiceEnvironment& environment, std::string_view account_id, std::string_view generation,
    std::string_view habit_uuid, std::string_view from_date, std::string_view to_date) {
  const std::string storage(st::kStorageFailure);
  const std::string key = habit_detail_snapshot_key(habit_uuid, from_date, to_date);
  auto path = st::wellbeing_database_path(account_id, environment);
  if (!path) return std::string(path.error().message());
  // An unreadable store is set aside: the read then misses on the new one.
  daxo::Result<std::optional<std::string>> payload = std::optional<std::string>();
  const daxo::Status read = st::wellbeing_db_run(*path, [&](st::WellbeingDb& db) -> daxo::Status {
    // The value leaves through the captured `payload`, since the callback can return only a
    // status; passing the error on lets the database runner see that the read failed.
    payload = st::wellbeing_detail_read(db, key, generation);
    return payload ? daxo::ok_status() : daxo::Status(payload.error());
  });
  if (!read || !payload) return storage;
  // A miss is a success with nothing in it, not a failure.
  if (!*payload) return std::optional<HabitDetailData>();
  auto data = habit_detail_payload_parse(**payload);
  // The parser accepts a text in cells_error, but a stored window must be a whole one, so such an
  // entry is refused.
  if (!data || data->cells_error) return storage;
  for (const auto& [date, cell] : data->cells) {
    // Dates of the form YYYY-MM-DD sort as text just as they do in time. For 2024-05-01 to
    // 2024-05-15 the 14th passes and the 15th does not; one bad cell rejects the entire entry.
    if (cell.habit_uuid != habit_uuid || cell.date != date || std::string_view(date) < from_date ||
        std::string_view(date) >= to_date)
      return storage;
  }
  // These two are not part of the payload, so they are set here for every window read from the
  // store.
  data->from_cache = true;
  data->retryable = false;
  return std::optional<HabitDetailData>(std::move(*data));
}

// The key must be the one habit_detail_snapshot_key() builds, or habit_detail_cache_read() will
// not find the entry. An empty key or generation, or a missing path, writes nothing, and a failed
// write is dropped without a word to the caller.
void habit_detail_cache_write(const ServiceEnvironment& environment, std::string_view account_id,
                              std::string_view key, std::string_view generation, const HabitDetailData& data) {
  const std::string payload = habit_detail_payload(data);
  auto path = st::wellbeing_database_path(account_id, environment);
  if (!path) return;
  if (key.empty() || generation.empty()) return;
  // The store's detail write runs the upsert and, after it, the prune; an
  // unreadable store is set aside and the entry written on the new one.
  (void)st::wellbeing_db_run(*path, [&](st::WellbeingDb& db) { return st::wellbeing_detail_write(db, key, generation, payload); });
}

}  // namespace daxo_app_shared::habit_detail
