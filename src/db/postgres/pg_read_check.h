#pragma once

// What the PostgreSQL adapter checks before it runs a statement read-only. A read-only
// transaction refuses every change of data and schema, but not what a function does
// outside it: end other sessions, take an advisory lock that outlives the transaction,
// write through a second connection (dblink), write files, reset statistics. So besides its
// first keyword, a read's every function call is looked up in pg_proc, inside the same
// transaction, and a volatile one is refused unless it is on a short list of harmless ones.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::db::pg {

// Why a statement may not run read-only, judged by its first keyword, or nothing when it
// may. COPY to a server file or to a program runs inside a read-only transaction, so only
// statements that begin with SELECT, WITH, VALUES, TABLE, SHOW or EXPLAIN (or an opening
// parenthesis) run at all.
std::optional<std::string> ReadOnlyRefusal(std::string_view sql);

// A function the statement calls: a name, quoted or not, optionally schema-qualified,
// followed by "(". Unquoted names are folded to lower case as the server folds them, and
// U&"..." names have their escapes decoded. schema is empty when the call names none.
struct FunctionCall {
  std::string schema;
  std::string name;
  bool operator==(const FunctionCall&) const = default;
};

// Every call in the statement, each distinct one once, in the order they first appear.
// Keywords followed by "(" (IN, VALUES, a CTE's column list, ...) come along too: they name
// no volatile function, so looking them up costs nothing.
std::vector<FunctionCall> FunctionCalls(std::string_view sql);

// The statement that returns, for the calls as $1 (a JSON array of {"schema","name"}), the
// names among them that some volatile, not allow-listed function in pg_proc carries.
std::string_view VolatileFunctionsSql();

// The calls as VolatileFunctionsSql's parameter.
std::string FunctionCallsJson(const std::vector<FunctionCall>& calls);

// The refusal of a read that calls the volatile function name.
std::string VolatileFunctionRefusal(std::string_view name);

}  // namespace veltrano::db::pg
