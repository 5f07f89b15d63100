#pragma once

// Changes the user made to a table's rows in the table viewer, turned into the statements
// that carry them out. The changes come from the page and are outside input: every column
// they name must be one of the table's, every row is addressed by its whole primary key,
// and every value travels as a bound parameter. The same statements are shown to the user
// for review (with the values written in as literals, for reading) and then run, so what
// the review shows is what runs.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/adapter.h"
#include "db/records.h"

namespace veltrano::db {

// One row's change. Column values are JSON as the page holds them: null for NULL, booleans,
// numbers, texts, and JSON lists or objects for JSON columns.
struct RowChange {
  std::string Kind;                  // "update", "insert" or "delete"
  json::Json Key;                    // update, delete: the row's primary key, column -> value
  json::Json Values;                 // update, insert: column -> new value
  json::Json Old;                    // update: column -> the value the user saw before editing
  std::vector<std::string> Defaults;  // update, insert: columns set to their default
};

// One statement of the change set, with the row it concerns named for the user ("id = 7",
// "new row 2") and its text with the values written in.
struct ChangeStatement {
  Statement Run;
  std::string Display;
  std::string Row;
  bool OneRow = false;  // an UPDATE or DELETE, which must address exactly one row
};

// What ApplyTableChanges gives back: the statements as the review shows them (and as they
// ran, once applied), and the rows they changed.
struct TableChangesResult {
  std::vector<ChangeStatement> Statements;
  bool Applied = false;
  int64_t RowsAffected = 0;
};

// How the rows of a SQLite rowid table that declares no primary key are addressed: by the
// rowid, read under the first of its names (rowid, _rowid_, oid) that no column of the
// table takes for itself. Name is empty when every one of them is a column's name: the
// rowid can then not be read at all. A WITHOUT ROWID table always declares its key.
struct RowIdAccess {
  bool RowIdTable = false;
  std::string Name;
};

// The rowid access of the object the catalogue named, whose columns are columns: nothing
// (RowIdTable false) for another engine, a table with a primary key, a view, a virtual table
// or a name that is no table.
Result<RowIdAccess> FindRowIdAccess(DatabaseAdapter& adapter, const DbObject& object,
                                    const std::vector<ColumnMeta>& columns);

// The statements for changes on the table the catalogue named object, whose columns are
// columns (a key-less rowid table's rows addressed as row_id says): one UPDATE per changed
// row (its SET, then its key, then the edited columns' old values compared null-safely, so
// that a row someone else changed meanwhile matches nothing), one INSERT per new row, one
// DELETE per deleted row, in the order given. Fails with a text naming the change for a
// table without a primary key or readable rowid, an unknown kind, a column the table does
// not have, a key that is not exactly the table's primary key (or its rowid, a whole
// number) or holds NULL, and an update or insert that sets nothing.
Result<std::vector<ChangeStatement>> BuildChangeStatements(const DatabaseAdapter& adapter, const DbObject& object,
                                                           const std::vector<ColumnMeta>& columns,
                                                           const std::vector<RowChange>& changes,
                                                           const RowIdAccess& row_id = {});

// Runs the statements in one transaction (the adapter's RunInTransaction). An UPDATE or
// DELETE that does not address exactly one row rolls everything back with "row with <key>
// was changed or deleted by someone else"; an engine error rolls everything back with
// "row with <key>: <error>" (or "new row N: <error>"). Returns the rows changed.
Result<int64_t> RunChangeStatements(DatabaseAdapter& adapter, const std::vector<ChangeStatement>& statements);

std::string DecodeJson(const json::Json& value, RowChange& out);
std::string DecodeJson(const json::Json& value, std::vector<RowChange>& out);
void EncodeJson(json::JsonWriter& w, const TableChangesResult& result);

}  // namespace veltrano::db
