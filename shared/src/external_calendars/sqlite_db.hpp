// A thin owner of SQLite connections and statements for the connected-calendar
// cache. Errors carry SQLite's own message; the extended result code stays
// readable so the open can tell a file that is not a database from one that
// is merely busy.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::external_calendars {

// A failed SQLite call: its message and extended result code.
struct SqlFailure {
  int code = SQLITE_ERROR;
  std::string message;
  daxo::Error error() const;
  // The file is no database, or a corrupt one.
  bool unreadable_file() const;
};

template <class T>
using SqlResult = std::variant<T, SqlFailure>;

class SqlStatement;

// A test seam between the statements of a write: a hook called with the
// step's name, none by default; set and called from any thread.
class StepHook {
 public:
  void set(std::function<void(std::string_view)> hook) {
    std::lock_guard g(lock_);
    hook_ = std::move(hook);
  }
  void operator()(std::string_view step) const {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard g(lock_);
      hook = hook_;
    }
    if (hook) hook(step);
  }

 private:
  mutable std::mutex lock_;
  std::function<void(std::string_view)> hook_;
};

// A JSON array of strings, compact.
std::string json_text_array(const std::vector<std::string>& texts);

class SqlDatabase {
 public:
  SqlDatabase() = default;
  explicit SqlDatabase(sqlite3* db) noexcept : db_(db) {}
  SqlDatabase(SqlDatabase&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  SqlDatabase& operator=(SqlDatabase&& other) noexcept;
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;
  ~SqlDatabase();

  // Read-write, created when missing, URI names, no SQLite connection mutex,
  // extended result codes, busy time-out 5000 ms.
  static SqlResult<SqlDatabase> open(const std::string& path);

  sqlite3* get() const noexcept { return db_; }
  // Runs one or more statements without parameters.
  std::optional<SqlFailure> exec(const char* sql);
  std::optional<SqlFailure> prepare(std::string_view sql, SqlStatement& out);
  bool in_transaction() const noexcept { return db_ && !sqlite3_get_autocommit(db_); }
  SqlFailure failure(int code) const;
  void close() noexcept;

 private:
  sqlite3* db_ = nullptr;
};

class SqlStatement {
 public:
  SqlStatement() = default;
  SqlStatement(SqlStatement&& other) noexcept : st_(other.st_), db_(other.db_) { other.st_ = nullptr; }
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;
  ~SqlStatement();

  void bind_text(int index, std::string_view text);
  void bind_int(int index, std::int64_t value);
  void bind_null(int index);
  // Ready to run again with new bindings.
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  // SQLITE_ROW -> true, SQLITE_DONE -> false.
  SqlResult<bool> step();
  // Runs to the end (for statements without rows of interest).
  std::optional<SqlFailure> run();

  bool column_is_null(int index) const { return sqlite3_column_type(st_, index) == SQLITE_NULL; }
  // The text of a column; a NULL or non-text value fails with a column error.
  daxo::Result<std::string> column_text(int index) const;
  daxo::Result<std::int64_t> column_int(int index) const;

 private:
  friend class SqlDatabase;
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
};

}  // namespace daxo_app_shared::external_calendars
