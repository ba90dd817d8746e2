/*
 * Opens an in-memory SQLite database and runs statements on it. A statement goes from Prepare
 * through BindText and Step to ColumnText, which reads the row Step last reached. Failed calls end
 * in Fail, which must run before another call on the connection replaces its message.
 */
#include "Runtime/Core/SqliteHandle.h"

#include <stdexcept>

namespace tolvane::sqlite {

TDatabase OpenMemory() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr);
  // Owned before rc is checked, since a failed open can still leave a handle to close.
  TDatabase db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error(std::string("cannot make a search index: ") + sqlite3_errstr(rc));
  // Sorts and temporary tables stay in memory too: nothing of a publication goes to disk.
  Exec(db.get(), "PRAGMA temp_store=MEMORY");
  return db;
}

void Fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

fts5_api* Fts5(sqlite3* db) {
  fts5_api* api = nullptr;
  TStatement s = Prepare(db, "SELECT fts5(?1)");
  // SQLite hands the pointer over only under this exact type name; the step then fills api through
  // it.
  sqlite3_bind_pointer(s.get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(s.get());
  if (!api) throw std::runtime_error("search index: SQLite has no FTS5");
  return api;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, "search index");
}

TStatement Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    Fail(db, "search index");
  }
  return TStatement(raw);
}

void BindText(sqlite3_stmt* s, int column, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may die after the call. Parameters
  // count from 1, ColumnText's columns from 0.
  if (sqlite3_bind_text64(s, column, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    Fail(sqlite3_db_handle(s), "search index");
  }
}

bool Step(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(sqlite3_db_handle(s), "search index");
}

std::string ColumnText(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  // The size is asked after the text, whose conversion to UTF-8 can change it; NULL gives an empty
  // string.
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

}  // namespace tolvane::sqlite
