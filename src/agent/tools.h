#pragma once

// The four tools through which the model acts on the user's database: list the tables, read
// a table's columns, run a read-only query and run a data change. Every model request
// offers their definitions (GetToolDefs); a ToolExecutor runs one call against the adapter
// the turn opened and returns the result as compact JSON text. Whether a call may run at
// all (the user's approval) is the agent loop's business, not the executor's. A fifth tool,
// draw_chart, is offered only when the user lets the agent draw charts (chart_plan.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/chart_plan.h"
#include "agent/chat.h"
#include "base/cancel.h"
#include "base/result.h"
#include "db/adapter.h"

namespace veltrano::agent {

// At most this many rows come back from run_query unless the statement has its own LIMIT.
inline constexpr int64_t kQueryRowLimit = 200;
// The model sees about this many bytes of one run_query result at most.
inline constexpr size_t kMaxResultBytesForLLM = 20000;

// A new list of the four definitions on every call, and draw_chart's after them when asked.
std::vector<ToolDef> GetToolDefs(ChartTool charts = ChartTool::kOff);

// Tool results are written with "<", ">" and "&" escaped, so that no consumer mistakes a
// result for markup. The three characters can only occur inside strings of the JSON text.
std::string EscapeMarkup(std::string json_text);

// Whether a call of this tool runs only after the user approved it.
bool NeedsApproval(std::string_view tool_name);

class ToolExecutor {
 public:
  // The executor uses the adapter but does not own it.
  explicit ToolExecutor(db::DatabaseAdapter& adapter) : adapter_(adapter) {}

  // Runs one call. Fails with "unknown tool: <name>" for a name outside the four (exact
  // case), or with the tool's own error. When ctx ends, a statement the call is running is
  // ended on the server and the call fails.
  Result<std::string> Execute(const CancelContext& ctx, std::string_view name, std::string_view input);

  // The text the user approves for a run_query or run_mutation call: the statement exactly
  // as Execute will send it to the database (run_query's row limit included). When the
  // call would not reach the database (no "sql", or a statement the tool refuses) it is the
  // "sql" text, or the whole input when there is none; Execute then fails without running
  // anything.
  std::string StatementToApprove(std::string_view name, std::string_view input) const;

  // Why the call is refused before anyone is asked to approve it, or nothing: a run_mutation
  // whose text the engine would read otherwise than the card can show it, because it holds
  // an invisible direction or format character outside a string literal, or (MariaDB/MySQL)
  // an executable comment. Execute refuses such a call with the same text.
  std::optional<std::string> RefusalBeforeApproval(std::string_view name, std::string_view input) const;

 private:
  Result<std::string> executeListTables(const CancelContext& ctx);
  Result<std::string> executeGetSchema(const CancelContext& ctx, std::string_view input);
  Result<std::string> executeRunQuery(const CancelContext& ctx, std::string_view input);
  Result<std::string> executeRunMutation(const CancelContext& ctx, std::string_view input);

  db::DatabaseAdapter& adapter_;
};

inline ToolExecutor NewToolExecutor(db::DatabaseAdapter& adapter) { return ToolExecutor(adapter); }

// What the model is shown instead of a run_query result: the result unchanged when it is at
// most kMaxResultBytesForLLM bytes long, else re-written with the first half of its rows,
// and the first half of those, ... until it fits, noting how many rows are shown. Text that
// is not such a result is cut at that many bytes.
std::string truncateQueryResultForLLM(std::string_view result);

}  // namespace veltrano::agent
