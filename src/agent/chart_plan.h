#pragma once

// The agent's charts. With the user's "Let the agent draw charts" setting on, the model gets
// a fifth tool, draw_chart, that names an earlier run_query result of the chat and how to
// draw it. The page draws the chart from the rows it already holds; the backend only checks
// the request against that result, so that the model hears at once about a column the
// result does not have or a chart that cannot show the columns it named. No database is
// touched and nothing needs the user's approval.
//
// The same checks, with the same texts, run on the page before it draws a chart (the page
// keeps saved chats, and a saved plan is model output too): tests/chart_plan_cases.json is
// the table both are tested against.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/chat.h"
#include "base/json.h"
#include "base/result.h"

namespace veltrano::agent {

inline constexpr std::string_view kDrawChartTool = "draw_chart";

// Whether a turn offers draw_chart, from the user's setting.
enum class ChartTool { kOff, kOn };

// The paragraph the system prompt gains when draw_chart is offered.
extern const std::string_view kChartPrompt;

ToolDef DrawChartToolDef();

// The run_query results a chat holds, by tool call id: each result's JSON text as the tool
// returned it (all its rows, not the model's shortened copy).
class ChartSources {
 public:
  void Add(const std::string& tool_call_id, std::string result_text);
  // Every run_query call of a conversation with its result.
  void AddHistory(const std::vector<AgentMessage>& messages);
  // The result of that call, or nullptr.
  const std::string* Find(std::string_view tool_call_id) const;

 private:
  std::map<std::string, std::string, std::less<>> results_;
};

// Reads a draw_chart input against the chat's results. On success, the plan written out in
// full: {"resultOf", "type", "x", "y": [...], "series": name or null, "aggregate", "title"},
// and the number of rows of the result it draws. On failure, an error text for the model.
struct CheckedChart {
  json::Json plan;
  size_t rows = 0;
};
Result<CheckedChart> CheckChartPlan(const json::Json& input, const ChartSources& sources);

// The draw_chart call's tool result: {"chart": plan, "rows": n, "success": true}; or the
// error of an input that is not JSON or does not fit its result.
Result<std::string> DrawChart(std::string_view input, const ChartSources& sources);

}  // namespace veltrano::agent
