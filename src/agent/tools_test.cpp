// The database tools on every engine, and the shortening of query results for the model.

#include "agent/tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "db/factory.h"
#include "db/sqlite/sqlite_adapter.h"
#include "support/engines.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::agent {
namespace {

using testing::Engine;
using Json = nlohmann::json;

class ToolsTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    auto session = testing::OpenEngine(GetParam(), home_.path(), "tools");
    if (HasFailure()) return;
    if (!session.db) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    db_ = std::move(session.db);
    table_ = session.table;
    const Engine& e = GetParam();
    Exec("CREATE TABLE " + table_ + " (id " + e.integer_type + " NOT NULL PRIMARY KEY, name VARCHAR(20) NOT NULL DEFAULT 'x', note VARCHAR(20))");
    for (int i = 1; i <= 3; ++i) {
      Exec("INSERT INTO " + table_ + " (id, name, note) VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
           "', '<b>&amp;</b>')");
    }
  }

  void TearDown() override {
    if (db_) {
      (void)db_->Query("DROP TABLE " + table_);
      EXPECT_TRUE(db_->Close());
    }
  }

  void Exec(const std::string& sql) {
    auto r = db_->Query(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
  }

  Result<std::string> Run(std::string_view tool, const Json& input) { return RunText(tool, input.dump()); }
  Result<std::string> RunText(std::string_view tool, std::string_view input) {
    return NewToolExecutor(*db_).Execute(*ctx_, tool, input);
  }

  int64_t Count() {
    auto r = db_->Query("SELECT COUNT(*) AS n FROM " + table_);
    EXPECT_TRUE(r);
    return r ? r->Row(0)[0].as_int() : -1;
  }

  testing::TempHome home_;
  CancelContextPtr ctx_ = CancelContext::NewRoot();
  std::unique_ptr<db::DatabaseAdapter> db_;
  std::string table_;
};

TEST_P(ToolsTest, ListTablesFindsTheTable) {
  auto out = RunText("list_tables", "");
  ASSERT_TRUE(out) << out.error().message();
  Json j = Json::parse(*out);
  EXPECT_EQ(j["success"], true);
  ASSERT_TRUE(j["tables"].is_array());
  EXPECT_NE(std::find(j["tables"].begin(), j["tables"].end(), table_), j["tables"].end()) << *out;
}

// Booleans (PostgreSQL), 1 and 0 (MySQL, SQLite): the same flags come out.
TEST_P(ToolsTest, GetSchemaReadsTheFlagsOfEveryEngine) {
  auto out = Run("get_schema", Json{{"TABLE_NAME", table_}});  // keys match in any letter case
  ASSERT_TRUE(out) << out.error().message();
  Json j = Json::parse(*out);
  EXPECT_EQ(j["tableName"], table_);
  ASSERT_EQ(j["columns"].size(), 3u) << *out;
  const Json& id = j["columns"][0];
  const Json& name = j["columns"][1];
  const Json& note = j["columns"][2];
  EXPECT_EQ(id["name"], "id");
  EXPECT_EQ(id["type"], GetParam().integer_type);
  EXPECT_EQ(id["isPrimaryKey"], true);
  EXPECT_EQ(id["nullable"], false);
  EXPECT_EQ(name["isPrimaryKey"], false);
  EXPECT_EQ(name["nullable"], false);
  EXPECT_TRUE(name["defaultValue"].is_string()) << *out;
  EXPECT_EQ(note["isPrimaryKey"], false);
  EXPECT_EQ(note["nullable"], true);
  // Keys in their fixed order.
  EXPECT_EQ(out->find("{\"tableName\":"), 0u) << *out;
  EXPECT_NE(out->find("\"columns\":[{\"name\":\"id\",\"type\":"), std::string::npos) << *out;
}

TEST_P(ToolsTest, RunQueryReturnsRowsWithMarkupEscaped) {
  auto out = Run("run_query", Json{{"sql", "  select id, note from " + table_ + " order by id"}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->find("<"), std::string::npos) << *out;
  EXPECT_NE(out->find(R"("note":"\u003cb\u003e\u0026amp;\u003c/b\u003e")"), std::string::npos) << *out;
  Json j = Json::parse(*out);
  EXPECT_EQ(j["rowCount"], 3);
  EXPECT_EQ(j["truncated"], false);
  EXPECT_EQ(j["rows"][2]["id"], 3);
}

// The rows travel as objects with sorted keys; the query's own column order rides beside them.
TEST_P(ToolsTest, RunQueryListsTheColumnsInTheQuerysOrder) {
  auto out = Run("run_query", Json{{"sql", "SELECT note, id, name AS a_name, id FROM " + table_ + " ORDER BY id"}});
  ASSERT_TRUE(out) << out.error().message();
  Json j = Json::parse(*out);
  EXPECT_EQ(j["columns"], (Json{"note", "id", "a_name"}));
  EXPECT_EQ(j["rows"][0].size(), 3u);
  // An empty result still names its columns.
  out = Run("run_query", Json{{"sql", "SELECT id, note FROM " + table_ + " WHERE id < 0"}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(Json::parse(*out)["columns"], (Json{"id", "note"}));
}

// What the keyword check lets through still cannot change data: the statement runs read-only.
TEST_P(ToolsTest, RunQueryRefusesHiddenWrites) {
  const std::string t = table_;
  const std::string statements[] = {
      "SELECT 1; DELETE FROM " + t,
      "SELECT 1 /* harmless */; DELETE FROM " + t,
      "SELECT 1; -- note\nDELETE FROM " + t,
      "WITH d AS (DELETE FROM " + t + " RETURNING *) SELECT COUNT(*) FROM d",
      "WITH x AS (SELECT 1) DELETE FROM " + t,
      "WITH x AS (SELECT 1) UPDATE " + t + " SET name = 'gone'",
  };
  for (const auto& sql : statements) {
    auto out = Run("run_query", Json{{"sql", sql}});
    EXPECT_FALSE(out) << sql << " ran: " << *out;
    if (!out) {
      EXPECT_EQ(out.error().message().rfind("query failed: ", 0), 0u) << out.error().message();
    }
    EXPECT_EQ(Count(), 3) << sql;
  }
  auto names = db_->Query("SELECT COUNT(*) AS n FROM " + t + " WHERE name = 'gone'");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->Row(0)[0].as_int(), 0);
}

TEST_P(ToolsTest, RunMutationReportsRowsAffected) {
  auto out = Run("run_mutation", Json{{"sql", " delete from " + table_ + " where id >= 2"}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, R"({"rowCount":2,"success":true})");
  EXPECT_EQ(Count(), 1);
  auto failed = Run("run_mutation", Json{{"sql", "INSERT INTO " + table_ + " (id) VALUES (1)"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("mutation failed: ", 0), 0u) << failed.error().message();
}

// A change whose text the engine reads otherwise than the card can show it is refused before
// anyone is asked, with a text that says why, and nothing runs. Inside a string literal the
// same characters are data.
TEST_P(ToolsTest, RunMutationRefusesTextTheCardCannotShowFaithfully) {
  const std::string t = table_;
  const bool mysql = GetParam().name == "MySQL";
  auto invisible = [](std::string_view cp) {
    return "the statement holds an invisible character U+" + std::string(cp) + " outside a string literal";
  };
  const std::string executable =
      "the statement holds an executable comment (\"/*!\" or \"/*M!\"), whose text MariaDB and MySQL run as part of "
      "the statement";
  struct Case {
    std::string sql;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"DELETE FROM " + t + " /*\u202e \u2066WHERE id = 5\u2069 \u2066 remove one order */", invisible("202E")},
      {"UPDATE " + t + " SET name = 'admin' WHERE name = 'n1'\u200b", invisible("200B")},
      {"DELETE FROM " + t + "\u2067 WHERE id = 1", invisible("2067")},
      {"DELETE FROM " + t + " WHERE id = 1 -- \ufeff", invisible("FEFF")},
      {"DELETE FROM " + t + " WHERE id = 1\u00ad", invisible("00AD")},
      {"DELETE FROM " + t + " WHERE id = 1 \u061c", invisible("061C")},
      {"DELETE FROM " + t + " WHERE id = 1 \U000E0041", invisible("E0041")},
  };
  if (mysql) {
    cases.push_back({"UPDATE " + t + " SET name = 'all' WHERE id = 2 /*! OR 1=1 */", executable});
    cases.push_back({"DELETE FROM " + t + " WHERE id = 2 /*M!100000 OR 1=1 */", executable});
    cases.push_back({"DELETE FROM " + t + " WHERE id = 2 /*!50100 OR 1=1 */", executable});
  }
  ToolExecutor executor = NewToolExecutor(*db_);
  for (const Case& c : cases) {
    Json input = {{"sql", c.sql}};
    EXPECT_EQ(executor.RefusalBeforeApproval("run_mutation", input.dump()), c.reason) << c.sql;
    auto out = Run("run_mutation", input);
    ASSERT_FALSE(out) << c.sql << " ran: " << *out;
    EXPECT_EQ(out.error().message(), c.reason);
    EXPECT_EQ(Count(), 3) << c.sql;
  }
  auto renamed = db_->Query("SELECT COUNT(*) AS n FROM " + t + " WHERE name IN ('admin', 'all')");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->Row(0)[0].as_int(), 0);

  // Allowed: the characters inside a string, and on the other engines "/*!" is an ordinary
  // comment.
  Json in_string = {{"sql", "DELETE FROM " + t + " WHERE id = 1 AND 'bob\u200b\u202e' <> ''"}};
  EXPECT_EQ(executor.RefusalBeforeApproval("run_mutation", in_string.dump()), std::nullopt);
  auto deleted = Run("run_mutation", in_string);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(*deleted, R"({"rowCount":1,"success":true})");
  if (!mysql) {
    auto one = Run("run_mutation", Json{{"sql", "DELETE FROM " + t + " WHERE id = 2 /*! OR 1=1 */"}});
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(Count(), 1);
  }
  EXPECT_EQ(executor.RefusalBeforeApproval("run_query", Json{{"sql", "SELECT 1 /*\u202e*/"}}.dump()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolsTest, ::testing::ValuesIn(testing::AllEngines()), testing::EngineName);

// ---- on one SQLite file ---------------------------------------------------------------

class SqliteToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::Connection conn;
    conn.Type = "sqlite";
    conn.Database = home_.path() + "/tools.db";
    ASSERT_TRUE(db::CreateSQLiteDatabaseFile(conn.Database));
    auto adapter = db::CreateAdapter(conn, "");
    ASSERT_TRUE(adapter) << adapter.error().message();
    db_ = std::move(adapter).value();
  }
  void TearDown() override { EXPECT_TRUE(db_->Close()); }

  Result<std::string> Run(std::string_view tool, std::string_view input) {
    return NewToolExecutor(*db_).Execute(*ctx_, tool, input);
  }
  // A table n with the numbers 1..rows.
  void Numbers(int rows) {
    ASSERT_TRUE(db_->Query("CREATE TABLE n (v INTEGER)"));
    ASSERT_TRUE(db_->Query("WITH RECURSIVE c(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM c WHERE v < " +
                           std::to_string(rows) + ") INSERT INTO n SELECT v FROM c"));
  }

  testing::TempHome home_;
  CancelContextPtr ctx_ = CancelContext::NewRoot();
  std::unique_ptr<db::DatabaseAdapter> db_;
};

TEST_F(SqliteToolsTest, EmptyDatabaseHasNoTables) {
  auto out = Run("list_tables", "{}");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"tables":null,"success":true})");
}

TEST_F(SqliteToolsTest, InputErrors) {
  struct Case {
    const char* tool;
    const char* input;
    const char* error;  // the whole text, or its beginning when it ends in "…"
  } cases[] = {
      {"get_schema", "{}", "table_name is required"},
      {"get_schema", "not json", "failed to parse input: …"},
      {"get_schema", R"({"table_name": 5})", "failed to parse input: …"},
      {"run_query", "{}", "sql is required"},
      {"run_query", R"({"sql": ""})", "sql is required"},
      {"run_query", "", "failed to parse input: …"},
      {"run_query", R"({"sql": "SHOW TABLES"})", "query must start with SELECT, WITH, VALUES, or TABLE"},
      {"run_query", R"({"sql": "EXPLAIN SELECT 1"})", "query must start with SELECT, WITH, VALUES, or TABLE"},
      {"run_query", R"({"sql": "/* x */ SELECT 1"})", "query must start with SELECT, WITH, VALUES, or TABLE"},
      {"run_query", R"({"sql": "SELECT * FROM missing"})", "query failed: no such table: missing"},
      {"run_mutation", R"({"sql": "SELECT 1"})", "mutation must start with INSERT, UPDATE, or DELETE"},
      {"run_mutation", R"({"sql": "DROP TABLE x"})", "mutation must start with INSERT, UPDATE, or DELETE"},
      {"run_mutation", R"({"sql": ""})", "sql is required"},
      {"run_mutation", "[1]", "failed to parse input: …"},
      {"drop_everything", "{}", "unknown tool: drop_everything"},
      {"Run_Query", R"({"sql": "SELECT 1"})", "unknown tool: Run_Query"},
      {"LIST_TABLES", "{}", "unknown tool: LIST_TABLES"},
  };
  for (const auto& c : cases) {
    auto out = Run(c.tool, c.input);
    ASSERT_FALSE(out) << c.tool << " " << c.input << " gave " << *out;
    std::string want = c.error;
    if (want.ends_with("…")) {
      want.resize(want.size() - std::string("…").size());
      EXPECT_EQ(out.error().message().rfind(want, 0), 0u) << c.tool << " " << c.input << ": " << out.error().message();
    } else {
      EXPECT_EQ(out.error().message(), want) << c.tool << " " << c.input;
    }
  }
}

TEST_F(SqliteToolsTest, RowLimitAndTruncatedFlag) {
  Numbers(450);
  struct Case {
    std::string sql;
    int rows;
    bool truncated;
  } cases[] = {
      {"SELECT v FROM n", 200, true},                        // the limit is added
      {"SELECT v FROM n;  ", 200, true},                     // also after a trailing semicolon
      {"SELECT v FROM n LIMIT 300", 300, true},              // the model's own limit stands
      {"SELECT v FROM n WHERE v < 200", 199, false},
      {"SELECT v FROM n WHERE v <= 200", 200, true},
  };
  for (const auto& c : cases) {
    auto out = Run("run_query", Json{{"sql", c.sql}}.dump());
    ASSERT_TRUE(out) << c.sql << ": " << out.error().message();
    Json j = Json::parse(*out);
    EXPECT_EQ(j["rowCount"], c.rows) << c.sql;
    EXPECT_EQ(j["rows"].size(), static_cast<size_t>(c.rows)) << c.sql;
    EXPECT_EQ(j["truncated"], c.truncated) << c.sql;
  }
}

TEST_F(SqliteToolsTest, StatementToApproveIsWhatRuns) {
  testing::LogCapture log;
  ToolExecutor executor = NewToolExecutor(*db_);
  struct Case {
    const char* tool;
    std::string input;
    std::string approved;
  } cases[] = {
      {"run_query", R"({"sql":"  SELECT 1 AS one "})", "SELECT 1 AS one LIMIT 200"},
      {"run_query", R"({"sql":"SELECT 1 LIMIT 5"})", "SELECT 1 LIMIT 5"},
      {"run_query", R"({"SQL":"SELECT 2"})", "SELECT 2 LIMIT 200"},
      {"run_query", R"({"sql":"DELETE FROM x"})", "DELETE FROM x"},  // refused: shown as asked
      {"run_query", "not json", "not json"},
      {"run_mutation", R"({"sql":" UPDATE t SET a = 1 "})", " UPDATE t SET a = 1 "},
      {"run_mutation", R"({"sql":""})", R"({"sql":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(executor.StatementToApprove(c.tool, c.input), c.approved) << c.input;
  }
  ASSERT_TRUE(executor.Execute(*ctx_, "run_query", R"({"SQL":"SELECT 2"})"));
  EXPECT_TRUE(log.Contains("[Tools] run_query: executing sql=\"SELECT 2 LIMIT 200\"")) << log.text();
}

TEST(ToolDefs, FourToolsWithTheirSchemas) {
  auto defs = GetToolDefs();
  ASSERT_EQ(defs.size(), 4u);
  Json all = Json::array();
  for (const auto& d : defs) all.push_back({{"name", d.Name}, {"description", d.Description}, {"schema", d.InputSchema}});
  EXPECT_EQ(all, Json::parse(R"([
    {"name":"list_tables","description":"List all tables in the database",
     "schema":{"type":"object","properties":{},"required":[]}},
    {"name":"get_schema","description":"Get schema/columns for a table",
     "schema":{"type":"object","properties":{"table_name":{"type":"string","description":"Name of the table to get schema for"}},"required":["table_name"]}},
    {"name":"run_query","description":"Execute a SELECT query (read-only). Max 200 rows returned.",
     "schema":{"type":"object","properties":{"sql":{"type":"string","description":"SQL SELECT query to execute"}},"required":["sql"]}},
    {"name":"run_mutation","description":"Execute an INSERT, UPDATE, or DELETE statement",
     "schema":{"type":"object","properties":{"sql":{"type":"string","description":"SQL INSERT, UPDATE, or DELETE statement to execute"}},"required":["sql"]}}
  ])"));
  // Each call builds a new list.
  defs[0].Name = "changed";
  EXPECT_EQ(GetToolDefs()[0].Name, "list_tables");
}

// ---- truncateQueryResultForLLM ------------------------------------------------------------

// A run_query result whose rows are `rows` copies of {"v":"<pad>"} with pad long enough that
// the whole text is exactly `total` bytes (when that is reachable).
std::string ResultOfSize(int rows, size_t total) {
  auto build = [&](size_t pad) {
    std::string out = "{\"rows\":[";
    for (int i = 0; i < rows; ++i) {
      if (i > 0) out += ',';
      out += "{\"v\":\"" + std::string(pad, 'x') + "\"}";
    }
    out += "],\"rowCount\":" + std::to_string(rows) + ",\"truncated\":false,\"success\":true}";
    return out;
  };
  std::string base = build(0);
  size_t pad = (total - base.size()) / rows;
  std::string out = build(pad);
  // Put the remainder into the first row.
  size_t missing = total - out.size();
  out.insert(out.find('"', 15), std::string(missing, 'y'));
  return out;
}

TEST(TruncateQueryResult, LeavesResultsUpToTheLimitAlone) {
  std::string exact = ResultOfSize(40, kMaxResultBytesForLLM);
  ASSERT_EQ(exact.size(), kMaxResultBytesForLLM);
  EXPECT_EQ(truncateQueryResultForLLM(exact), exact);
}

TEST(TruncateQueryResult, HalvesTheRowsUntilTheyFit) {
  std::string big = ResultOfSize(40, kMaxResultBytesForLLM + 1);
  ASSERT_EQ(big.size(), kMaxResultBytesForLLM + 1);
  std::string small = truncateQueryResultForLLM(big);
  EXPECT_EQ(small.find(R"({"rows":[{"v":")"), 0u);
  Json j = Json::parse(small);
  EXPECT_EQ(j["rows"].size(), 20u);
  EXPECT_EQ(j["rowCount"], 40);
  EXPECT_EQ(j["returnedRows"], 20);
  EXPECT_EQ(j["truncated"], true);
  EXPECT_EQ(j["truncatedNote"], "showing 20 of 40 rows (result truncated for LLM context)");
  EXPECT_EQ(j["success"], true);
  EXPECT_NE(small.find(R"x("rowCount":40,"returnedRows":20,"truncated":true,"truncatedNote":)x"), std::string::npos);

  // A result of 150 rows of about 200 bytes (about 32 kB) keeps 75, then 37 rows.
  std::string rows150 = ResultOfSize(150, 32000);
  Json k = Json::parse(truncateQueryResultForLLM(rows150));
  EXPECT_EQ(k["returnedRows"], 75);
  EXPECT_LE(truncateQueryResultForLLM(rows150).size(), kMaxResultBytesForLLM + 200);
}

TEST(TruncateQueryResult, KeepsRowsAsWritten) {
  // Exact decimals and markup escapes survive untouched: the rows are not re-encoded.
  std::string row = R"({"big":123456789012345678901234567890.125,"t":"\u003cx\u003e","pad":")" + std::string(300, 'p') + "\"}";
  std::string text = "{\"rows\":[";
  for (int i = 0; i < 100; ++i) text += (i ? "," : "") + row;
  text += "],\"rowCount\":100,\"truncated\":false,\"success\":true}";
  std::string small = truncateQueryResultForLLM(text);
  EXPECT_NE(small.find(row), std::string::npos) << small.substr(0, 400);
  EXPECT_LE(small.size(), kMaxResultBytesForLLM + 200);
}

TEST(TruncateQueryResult, KeepsTheColumnOrder) {
  std::string text = R"({"rows":[{"b":")" + std::string(30000, 'z') + R"(","a":1}],"columns":["b","a"],"rowCount":1,"truncated":false,"success":true})";
  EXPECT_EQ(truncateQueryResultForLLM(text),
            R"x({"rows":[],"columns":["b","a"],"rowCount":1,"truncated":true,"truncatedNote":"showing 0 of 1 rows (result truncated for LLM context)","success":true})x");
}

TEST(TruncateQueryResult, OneRowTooLargeLeavesNoRows) {
  std::string text = R"({"rows":[{"v":")" + std::string(30000, 'z') + R"("}],"rowCount":1,"truncated":false,"success":true})";
  EXPECT_EQ(truncateQueryResultForLLM(text),
            R"x({"rows":[],"rowCount":1,"truncated":true,"truncatedNote":"showing 0 of 1 rows (result truncated for LLM context)","success":true})x");
}

TEST(TruncateQueryResult, CutsTextThatIsNoResult) {
  std::string text(25000, 'a');
  EXPECT_EQ(truncateQueryResultForLLM(text), std::string(20000, 'a') + "... [truncated: result too large]");
  std::string wrong_kind = R"({"rows":[],"rowCount":"many","pad":")" + std::string(25000, 'b') + "\"}";
  EXPECT_EQ(truncateQueryResultForLLM(wrong_kind),
            wrong_kind.substr(0, 20000) + "... [truncated: result too large]");
}

}  // namespace
}  // namespace veltrano::agent
