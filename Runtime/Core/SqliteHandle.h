// Owning handles for SQLite's connection and statements, and the few calls the search index
// makes through them. Errors come back as std::runtime_error carrying SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace tolvane::sqlite {

struct TCloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using TDatabase = std::unique_ptr<sqlite3, TCloseDatabase>;
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

// A private database in memory, for this thread's use (no shared cache, no file, temporary
// storage in memory as well).
TDatabase OpenMemory();
void Exec(sqlite3* db, const char* sql);
TStatement Prepare(sqlite3* db, std::string_view sql);
void BindText(sqlite3_stmt* s, int column, std::string_view text);
// sqlite3_step: true for a row, false when done; throws on an error.
bool Step(sqlite3_stmt* s);
std::string ColumnText(sqlite3_stmt* s, int column);
[[noreturn]] void Fail(sqlite3* db, std::string_view what);
// The connection's FTS5 entry point, for registering tokenizers and functions; throws when
// SQLite was built without FTS5.
fts5_api* Fts5(sqlite3* db);

}  // namespace tolvane::sqlite
