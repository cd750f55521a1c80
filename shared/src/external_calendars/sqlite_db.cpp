/*
 * Wraps the SQLite C API in owning types and reports failures as values. A caller opens a
 * SqlDatabase, lets it prepare a SqlStatement, binds parameters, then steps through the rows or
 * runs to the end. Both owners release their handle on destruction, and a SqlFailure holds its own
 * copy of the message, so it outlives the connection it came from.
 */
#include "external_calendars/sqlite_db.hpp"

#include <utility>

#include "core/json/strict_json.hpp"

namespace daxo_app_shared::external_calendars {

// An empty list gives [] and the texts a and b give ["a","b"], so a whole list can be bound as one
// parameter and unpacked in SQL with json_each.
std::string json_text_array(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_json_string(out, texts[i]);
  }
  out.push_back(']');
  return out;
}

daxo::Error SqlFailure::error() const {
  return daxo::make_error_owned(message + " (code " + std::to_string(code) + ")");
}

bool SqlFailure::unreadable_file() const {
  // The low byte of an extended code is its primary code: 267 (SQLITE_CORRUPT_VTAB) masked with
  // 0xFF gives 11, which is SQLITE_CORRUPT.
  const int primary = code & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

SqlDatabase& SqlDatabase::operator=(SqlDatabase&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqlDatabase::~SqlDatabase() { close(); }

void SqlDatabase::close() noexcept {
  if (db_) {
    // The v2 close puts off the release while statements are still unfinalized, so a statement may
    // outlive this owner.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

SqlResult<SqlDatabase> SqlDatabase::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Ownership is taken before the check because SQLite can hand back a handle even when the open
  // fails, and that handle still has to be closed.
  SqlDatabase db(raw);
  if (rc != SQLITE_OK) {
    SqlFailure f{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    return f;
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

SqlFailure SqlDatabase::failure(int code) const {
  // With a connection, its own last error wins over the passed code, so this must run before
  // another call on the connection replaces that error.
  return SqlFailure{db_ ? sqlite3_extended_errcode(db_) : code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)};
}

std::optional<SqlFailure> SqlDatabase::exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failure(rc);
  return std::nullopt;
}

std::optional<SqlFailure> SqlDatabase::prepare(std::string_view sql, SqlStatement& out) {
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return failure(rc);
  }
  // The old statement goes only after the new one has compiled; a failed prepare leaves out as it
  // was.
  if (out.st_) sqlite3_finalize(out.st_);
  out.st_ = st;
  out.db_ = db_;
  return std::nullopt;
}

SqlStatement::~SqlStatement() {
  if (st_) sqlite3_finalize(st_);
}

void SqlStatement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
  // statement runs. Parameter indexes start at 1.
  sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void SqlStatement::bind_int(int index, std::int64_t value) { sqlite3_bind_int64(st_, index, value); }
void SqlStatement::bind_null(int index) { sqlite3_bind_null(st_, index); }

SqlResult<bool> SqlStatement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return SqlFailure{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

std::optional<SqlFailure> SqlStatement::run() {
  while (true) {
    auto r = step();
    if (auto* f = std::get_if<SqlFailure>(&r)) return *f;
    if (!std::get<bool>(r)) return std::nullopt;
  }
}

namespace {
daxo::Error column_error(sqlite3_stmt* st, int index, std::string_view expected) {
  const char* name = sqlite3_column_name(st, index);
  static constexpr const char* kTypes[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const int type = sqlite3_column_type(st, index);
  return daxo::make_error_owned("Invalid column type " + std::string(kTypes[type >= 1 && type <= 5 ? type : 5]) +
                                " at index: " + std::to_string(index) + ", name: " + (name ? name : "") +
                                " (expected " + std::string(expected) + ")");
}
}  // namespace

daxo::Result<std::string> SqlStatement::column_text(int index) const {
  // The type is checked before the value is fetched, since SQLite would otherwise convert a number
  // to text without complaint.
  if (sqlite3_column_type(st_, index) != SQLITE_TEXT) return column_error(st_, index, "Text");
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(st_, index));
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(st_, index)));
}

daxo::Result<std::int64_t> SqlStatement::column_int(int index) const {
  if (sqlite3_column_type(st_, index) != SQLITE_INTEGER) return column_error(st_, index, "Integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(st_, index));
}

}  // namespace daxo_app_shared::external_calendars
