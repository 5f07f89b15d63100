#pragma once

// The tables and views of a database as the catalogue lists them, and the one a name given
// back by the page or the model stands for. Such a name is outside input: it only ever
// selects an object the catalogue lists, and reaches a statement only through the adapter's
// quoting.

#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "db/adapter.h"
#include "db/value.h"

namespace veltrano::db {

// One DbObject per row of ListObjectsSql (or FindTableSql), in row order. Each column is
// read under its lower-case name or the upper-case one some servers report; rows without a
// name are skipped.
std::vector<DbObject> ObjectsFromRows(const QueryResult& rows);

// The object the name stands for, looked up in the catalogue where the engine has schemas
// (FindTableSql). A name the catalogue does not know, and every name on an engine that takes
// names whole, comes back as {"", name, ""}: quoted as one identifier, it can only ever
// address a table of that exact name. Fails only when the lookup itself fails.
Result<DbObject> ResolveTable(DatabaseAdapter& adapter, const CancelContext& ctx, std::string_view name);

}  // namespace veltrano::db
