#pragma once

// Reading the rows of the dialects' catalogue statements (table list, table schema) into
// what the browsing methods return. Each result column is looked up under its lower-case
// name first and then under the upper-case name that some servers report for names a
// statement does not alias.

#include <string>
#include <vector>

#include "base/result.h"
#include "db/adapter.h"
#include "db/records.h"
#include "db/value.h"

namespace veltrano::app {

// The "%v" text of each row's table_name (or TABLE_NAME) value, in row order; rows with
// neither are skipped.
std::vector<std::string> TableNamesFromRows(const db::QueryResult& rows);

// One ColumnMeta per schema row, in row order. is_nullable counts as true for the boolean
// true, the texts "YES" and "1" and the integer 1; is_primary_key for the same but "YES".
std::vector<db::ColumnMeta> ColumnsFromRows(const db::QueryResult& rows);

// The columns of an object the catalogue named (db::ResolveTable), read through the
// adapter's schema statement.
Result<std::vector<db::ColumnMeta>> ReadColumns(db::DatabaseAdapter& adapter, const db::DbObject& object);

}  // namespace veltrano::app
