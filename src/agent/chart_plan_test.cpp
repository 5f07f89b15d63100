#include "agent/chart_plan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace veltrano::agent {
namespace {

// The table of plans the page's checks are tested against too (frontend/src/lib/chart/plan.test.ts):
// the results a chat holds by call id, and each case's input with either the plan it reads
// as or the error the model is told.
json::Json LoadCases() {
  std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tests/chart_plan_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::Json::parse(text.str());
}

ChartSources SourcesOf(const json::Json& results) {
  ChartSources sources;
  for (const auto& [id, result] : results.items()) sources.Add(id, result.dump());
  return sources;
}

TEST(ChartPlan, SharedCases) {
  json::Json table = LoadCases();
  ChartSources sources = SourcesOf(table.at("results"));
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    auto checked = CheckChartPlan(c.at("input"), sources);
    if (c.contains("error")) {
      ASSERT_FALSE(checked) << c.at("name");
      EXPECT_EQ(checked.error().message(), c.at("error").get<std::string>()) << c.at("name");
    } else {
      ASSERT_TRUE(checked) << c.at("name") << ": " << checked.error().message();
      EXPECT_EQ(checked->plan, c.at("plan")) << c.at("name");
    }
  }
}

TEST(ChartPlan, ToolResultAndInputErrors) {
  json::Json table = LoadCases();
  ChartSources sources = SourcesOf(table.at("results"));
  auto drawn = DrawChart(R"({"resultOf":"call_1","type":"bar","x":"region","y":"orders","title":"a<b & c>d"})", sources);
  ASSERT_TRUE(drawn) << drawn.error().message();
  EXPECT_EQ(*drawn,
            R"({"chart":{"aggregate":"none","resultOf":"call_1","series":null,"title":"a\u003cb \u0026 c\u003ed",)"
            R"("type":"bar","x":"region","y":["orders"]},"rows":4,"success":true})");

  auto broken = DrawChart(R"({"resultOf":)", sources);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("failed to parse input: ")) << broken.error().message();
  // No input at all reads as an empty object: the first thing missing is named.
  auto empty = DrawChart("", sources);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "resultOf is required: the id of an earlier run_query call");
}

// Only run_query calls count, matched to their own results; a result that never came (the
// turn ended first) or one that is an error text is no result to draw.
TEST(ChartPlan, SourcesFromTheHistory) {
  const std::string rows = R"({"rows":[{"n":1}],"columns":["n"],"success":true})";
  std::vector<AgentMessage> history = {
      {"user", "hi", {}, {}},
      {"assistant", "", {{"a", "run_query", "{}"}, {"b", "list_tables", "{}"}, {"c", "run_query", "{}"}}, {}},
      {"tool", "", {}, {{"b", rows}, {"a", rows}, {"c", "Query was not approved by user"}}},
      {"assistant", "", {{"d", "run_query", "{}"}}, {}},
  };
  ChartSources sources;
  sources.AddHistory(history);
  ASSERT_NE(sources.Find("a"), nullptr);
  EXPECT_EQ(*sources.Find("a"), rows);
  EXPECT_EQ(sources.Find("b"), nullptr);
  EXPECT_EQ(sources.Find("d"), nullptr);
  auto refused = CheckChartPlan({{"resultOf", "c"}, {"type", "bar"}, {"x", "n"}, {"y", "n"}}, sources);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no run_query result with id \"c\" in this chat");
  EXPECT_TRUE(CheckChartPlan({{"resultOf", "a"}, {"type", "bar"}, {"x", "n"}, {"y", "n"}}, sources));
}

}  // namespace
}  // namespace veltrano::agent
