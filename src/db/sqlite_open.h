#pragma once

// The one way the program opens a SQLite handle (saved-connection store, sample database,
// the user's own files), so that every handle carries the same protections.

#include <string>

#include "base/result.h"

struct sqlite3;

namespace veltrano::db {

// Opens the file with sqlite3_open_v2's flags and hardens the handle before anything runs
// on it:
//  - fts3_tokenizer() with two arguments is turned off: it takes a raw pointer from SQL,
//    and a later full-text query would call through it;
//  - defensive mode is on: SQL cannot corrupt the file on purpose (writable_schema, writes
//    to sqlite_dbpage or to a virtual table's shadow tables, journal_mode=OFF).
// On failure nothing stays open; the error text is SQLite's own.
Result<sqlite3*> OpenSqlite(const std::string& path, int flags);

}  // namespace veltrano::db
