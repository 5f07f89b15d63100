/*
 * Checks a draw_chart tool call against a run_query result from the same chat and turns it into a
 * plan the page draws from the rows it already holds. ChartSources keeps each run_query result
 * text under its tool call id, filled by Add for new results and by AddHistory for earlier turns.
 * CheckChartPlan parses the named result into a ResultTable, checks the input's fields in a fixed
 * order and returns the first failure, then matches column kinds against the chart type. DrawChart
 * parses the raw input, runs the checks and returns the plan with the source's row count as
 * escaped JSON text.
 */
#include "agent/chart_plan.h"

#include <algorithm>
#include <array>
#include <optional>

#include "agent/tools.h"
#include "base/log.h"

namespace veltrano::agent {
namespace {

// This order is also the order of the enum in the tool schema and of the list in the error text.
constexpr std::array<std::string_view, 8> kChartTypes = {"bar", "horizontal-bar", "line", "area",
                                                         "scatter", "pie", "donut", "histogram"};
constexpr std::array<std::string_view, 6> kAggregates = {"none", "sum", "count", "average", "min", "max"};

// What a column holds, as the chart reads it: numbers, dates (texts that start with a
// yyyy-mm-dd date) or anything else.
enum class ColumnKind { kNumber, kDate, kText };

// Used inside errors such as "y column "day" holds dates, not numbers".
std::string_view KindWords(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kNumber: return "numbers";
    case ColumnKind::kDate: return "dates";
    case ColumnKind::kText: return "text";
  }
  return "text";
}

// Checks only the shape: ten characters with digits and dashes at positions 4 and 7, so
// "2024-03-01T10:00" passes, "2024/03/01" fails and "9999-99-99" passes.
bool StartsWithDate(const std::string& text) {
  if (text.size() < 10) return false;
  for (size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// A run_query result as the checks need it: its columns in the query's order, then any other
// key its rows have, and its rows.
struct ResultTable {
  // Each name appears once: names from "columns" come first, then row keys in the order they are
  // first seen.
  std::vector<std::string> columns;
  const json::Json* rows = nullptr;  // an array, or nullptr for no rows
  size_t RowCount() const { return rows == nullptr ? 0 : rows->size(); }

  bool Has(const std::string& column) const { return std::find(columns.begin(), columns.end(), column) != columns.end(); }

  // Nulls and missing keys say nothing; all numbers make numbers, all date texts dates.
  ColumnKind Kind(const std::string& column) const {
    // Nulls and missing keys are skipped, and numbers are tested first. Values 1, null and 2.5
    // give kNumber; "2024-01-02" and null give kDate; 1 and "2024-01-02" give kText; only nulls
    // give kText.
    bool any = false, numbers = true, dates = true;
    for (size_t i = 0; i < RowCount(); ++i) {
      const json::Json& row = (*rows)[i];
      if (!row.is_object()) continue;
      auto it = row.find(column);
      if (it == row.end() || it->is_null()) continue;
      any = true;
      if (!it->is_number()) numbers = false;
      if (!it->is_string() || !StartsWithDate(it->get_ref<const std::string&>())) dates = false;
    }
    if (!any) return ColumnKind::kText;
    if (numbers) return ColumnKind::kNumber;
    return dates ? ColumnKind::kDate : ColumnKind::kText;
  }
};

// Gives nullopt when the result is not an object or when "rows" is missing or is neither an array
// nor null; null rows give a table with no rows.
std::optional<ResultTable> ReadResult(const json::Json& result) {
  if (!result.is_object()) return std::nullopt;
  auto rows = result.find("rows");
  if (rows == result.end() || !(rows->is_array() || rows->is_null())) return std::nullopt;
  ResultTable table;
  // The table points into `result`, which must outlive it.
  if (rows->is_array()) table.rows = &*rows;
  auto add = [&](const std::string& name) {
    if (!table.Has(name)) table.columns.push_back(name);
  };
  if (auto columns = result.find("columns"); columns != result.end() && columns->is_array()) {
    for (const json::Json& name : *columns) {
      // Names that are not strings are skipped.
      if (name.is_string()) add(name.get<std::string>());
    }
  }
  // Keys that rows carry but "columns" lacks are still accepted as columns.
  for (size_t i = 0; i < table.RowCount(); ++i) {
    if (!(*table.rows)[i].is_object()) continue;
    for (const auto& [key, value] : (*table.rows)[i].items()) add(key);
  }
  return table;
}

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Only the last pair gets last_separator: {"a","b","c"} with " or " gives "a, b or c"; one item
// gives just that item; no items give "".
std::string Joined(const auto& items, std::string_view last_separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? last_separator : ", ";
    out += items[i];
  }
  return out;
}

// A field of the input that must be text when present: its text, "" when missing or null.
Result<std::string> OptionalText(const json::Json& input, std::string_view name, std::string_view error) {
  const json::Json* field = json::FindField(input, name);
  if (field == nullptr) return std::string();
  if (!field->is_string()) return Error(std::string(error));
  return field->get<std::string>();
}

// On failure the error lists the result's columns, so the caller can choose a name that exists.
Status CheckColumn(const ResultTable& table, const std::string& column) {
  if (table.Has(column)) return {};
  std::vector<std::string> quoted;
  for (const std::string& name : table.columns) quoted.push_back(name);
  return Error("column " + Quote(column) + " is not in the result (its columns: " + Joined(quoted, ", ") + ")");
}

}  // namespace

// Tells the model when to draw and that resultOf must be the id of the run_query call.
const std::string_view kChartPrompt =
    "\n\nWhen a picture answers the question better than rows (a trend over time, a comparison across categories, "
    "a distribution), call draw_chart after run_query, with that call's id as resultOf. It needs no approval and "
    "draws from all rows of that result; do not describe the chart in text.";

// Only resultOf, type and x are marked required; CheckChartPlan enforces y itself, depending on
// type and aggregate.
ToolDef DrawChartToolDef() {
  auto text = [](std::string_view description) { return json::Json{{"type", "string"}, {"description", description}}; };
  auto choice = [](std::string_view description, const auto& values) {
    return json::Json{{"type", "string"}, {"enum", values}, {"description", description}};
  };
  json::Json properties = {
      {"resultOf", text("The tool call id of an earlier run_query call in this chat whose rows to draw")},
      {"type", choice("The kind of chart", kChartTypes)},
      {"x", text("The column along the horizontal axis (the categories of a bar or pie chart, the values of a "
                 "histogram)")},
      {"y", json::Json{{"type", "array"},
                       {"items", {{"type", "string"}}},
                       {"description", "The number columns to draw; may be empty when aggregate is count"}}},
      {"series", text("A text column whose values split the chart into coloured series (optional)")},
      {"aggregate", choice("How rows with the same x (and series) are combined; none by default", kAggregates)},
      {"title", text("A short title above the chart")},
  };
  return {std::string(kDrawChartTool),
          "Draw a chart of an earlier run_query result of this chat. The page draws it from the rows it already "
          "has; no database is touched and no approval is needed.",
          json::Json{{"type", "object"},
                     {"properties", std::move(properties)},
                     {"required", std::vector<std::string>{"resultOf", "type", "x"}}}};
}

// A later Add under the same id replaces the earlier text.
void ChartSources::Add(const std::string& tool_call_id, std::string result_text) {
  results_[tool_call_id] = std::move(result_text);
}

// Pairs each assistant message with the message right after it when that one is a tool message.
// For example, an assistant message calling run_query "q1" and draw_chart "c2", followed by tool
// results for both, adds only "q1".
void ChartSources::AddHistory(const std::vector<AgentMessage>& messages) {
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    if (messages[i].Role != "assistant" || messages[i + 1].Role != "tool") continue;
    for (const ToolCallMsg& call : messages[i].ToolCalls) {
      if (call.Name != "run_query") continue;
      for (const ToolResultMsg& result : messages[i + 1].ToolResults) {
        if (result.ToolCallId == call.Id) Add(call.Id, result.Content);
      }
    }
  }
}

const std::string* ChartSources::Find(std::string_view tool_call_id) const {
  auto it = results_.find(tool_call_id);
  return it == results_.end() ? nullptr : &it->second;
}

// Checks resultOf, type, aggregate, x, y, series and title in that order, then the rules of the
// chosen type; the first failure is returned as is.
Result<CheckedChart> CheckChartPlan(const json::Json& input, const ChartSources& sources) {
  if (!input.is_object()) return Error("input must be a JSON object");

  auto result_of = OptionalText(input, "resultOf", "resultOf is required: the id of an earlier run_query call");
  if (!result_of) return result_of.error();
  // An empty resultOf gets the same message as a missing one.
  if (result_of->empty()) return Error("resultOf is required: the id of an earlier run_query call");
  const std::string* source = sources.Find(*result_of);
  std::optional<ResultTable> table;
  json::Json parsed;
  // A missing source, text that does not parse and JSON without the result's shape all end in the
  // same "no run_query result" error below.
  if (source != nullptr) {
    // The results of earlier turns come back from the page like any other input.
    if (auto read = json::ParseUntrusted(*source)) {
      // parsed must stay alive while table is used, because table.rows points into it.
      parsed = std::move(read).value();
      table = ReadResult(parsed);
    }
  }
  if (!table) return Error("no run_query result with id " + Quote(*result_of) + " in this chat");

  // Reads "type must be one of bar, horizontal-bar, line, area, scatter, pie, donut or histogram".
  const std::string kTypeError =
      "type must be one of " + Joined(std::vector<std::string>(kChartTypes.begin(), kChartTypes.end()), " or ");
  auto type = OptionalText(input, "type", kTypeError);
  if (!type) return type.error();
  if (std::find(kChartTypes.begin(), kChartTypes.end(), *type) == kChartTypes.end()) {
    // A missing type gets the bare list; an unknown one is named first.
    return Error(type->empty() ? kTypeError : "unknown chart type " + Quote(*type) + ": " + kTypeError);
  }

  const std::string kAggregateError =
      "aggregate must be one of " + Joined(std::vector<std::string>(kAggregates.begin(), kAggregates.end()), " or ");
  auto aggregate = OptionalText(input, "aggregate", kAggregateError);
  if (!aggregate) return aggregate.error();
  // A missing aggregate means "none".
  if (aggregate->empty()) *aggregate = "none";
  if (std::find(kAggregates.begin(), kAggregates.end(), *aggregate) == kAggregates.end()) {
    return Error("unknown aggregate " + Quote(*aggregate) + ": " + kAggregateError);
  }

  auto x = OptionalText(input, "x", "x is required: a column of the result");
  if (!x) return x.error();
  if (x->empty()) return Error("x is required: a column of the result");
  if (Status known = CheckColumn(*table, *x); !known) return known.error();

  std::vector<std::string> y;
  // y may be one name or a list. Empty names and repeats are skipped, so ["sales", "", "sales"]
  // gives ["sales"]. Each name left must be a column that holds numbers.
  if (const json::Json* field = json::FindField(input, "y")) {
    const bool one = field->is_string();
    if (!one && !(field->is_array() && std::all_of(field->begin(), field->end(), [](const json::Json& v) {
                     return v.is_string();
                   }))) {
      return Error("y must be a column name or a list of them");
    }
    std::vector<std::string> names = one ? std::vector<std::string>{field->get<std::string>()}
                                         : field->get<std::vector<std::string>>();
    for (std::string& name : names) {
      if (name.empty() || std::find(y.begin(), y.end(), name) != y.end()) continue;
      if (Status known = CheckColumn(*table, name); !known) return known.error();
      ColumnKind kind = table->Kind(name);
      if (kind != ColumnKind::kNumber) {
        return Error("y column " + Quote(name) + " holds " + std::string(KindWords(kind)) + ", not numbers");
      }
      y.push_back(std::move(name));
    }
  }

  auto series = OptionalText(input, "series", "series must be a column name");
  if (!series) return series.error();
  // series only has to be a column of the result; its kind is not checked.
  if (!series->empty()) {
    if (Status known = CheckColumn(*table, *series); !known) return known.error();
  }

  auto title = OptionalText(input, "title", "title must be text");
  if (!title) return title.error();

  const ColumnKind x_kind = table->Kind(*x);
  // A histogram drops any y and aggregate given, though both were already checked above.
  if (*type == "histogram") {
    if (x_kind != ColumnKind::kNumber) {
      return Error("a histogram needs a number column as x; " + Quote(*x) + " holds " + std::string(KindWords(x_kind)));
    }
    // A histogram counts the x values into bins: it draws no y and combines nothing.
    y.clear();
    *aggregate = "none";
  } else {
    // Only a count may be drawn with no y column.
    if (y.empty() && *aggregate != "count") {
      return Error("y is required: one or more number columns (or aggregate \"count\")");
    }
    // Date columns are accepted as scatter x; only text is refused.
    if (*type == "scatter" && x_kind == ColumnKind::kText) {
      return Error("a scatter chart needs a number or date column as x; " + Quote(*x) + " holds text");
    }
    // Pie and donut allow at most one y column, or none when aggregate is count.
    if ((*type == "pie" || *type == "donut") && (y.size() > 1 || !series->empty())) {
      return Error("a " + *type + " chart shows one y column and no series");
    }
    if (y.size() > 1 && !series->empty()) {
      return Error("series splits one y column: give one y column or no series");
    }
  }

  // The plan always carries all seven keys: series is null when none was given and title is ""
  // when missing.
  CheckedChart checked;
  // The row count of the whole source result, not of the drawn points.
  checked.rows = table->RowCount();
  checked.plan = json::Json::object();
  checked.plan["resultOf"] = *result_of;
  checked.plan["type"] = *type;
  checked.plan["x"] = *x;
  checked.plan["y"] = y;
  checked.plan["series"] = series->empty() ? json::Json(nullptr) : json::Json(*series);
  checked.plan["aggregate"] = *aggregate;
  checked.plan["title"] = *title;
  return checked;
}

Result<std::string> DrawChart(std::string_view input, const ChartSources& sources) {
  // Empty input is read as {}, so it fails with "resultOf is required" rather than a parse error.
  Result<json::Json> decoded = json::ParseUntrusted(input.empty() ? std::string_view("{}") : input);
  if (!decoded) {
    log::Printf("[Tools] draw_chart: parse error: {}", decoded.error().message());
    return Wrap("failed to parse input", decoded.error());
  }
  auto checked = CheckChartPlan(*decoded, sources);
  if (!checked) {
    log::Printf("[Tools] draw_chart: refused: {}", checked.error().message());
    return checked.error();
  }
  json::Json out = json::Json::object();
  out["chart"] = std::move(checked->plan);
  out["rows"] = checked->rows;
  out["success"] = true;
  // The replace handler turns invalid UTF-8 in column names or titles into replacement characters
  // instead of throwing.
  return EscapeMarkup(out.dump(-1, ' ', false, json::Json::error_handler_t::replace));
}

}  // namespace veltrano::agent
