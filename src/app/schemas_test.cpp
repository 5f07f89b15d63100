// Browsing beyond one schema and beyond tables: PostgreSQL's other schemas by qualified
// names, views and materialized views, and the same names in the agent's tools.

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/tools.h"
#include "app/app.h"
#include "base/json.h"
#include "support/app_engine_test.h"
#include "support/log_capture.h"

namespace veltrano::app {
namespace {

using json::Json;

// Matches whole strings only, so a quoted and an unquoted spelling of the same name count as
// different entries.
bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The origin column of every row of a page, in row order.
std::vector<std::string> Origins(const db::TableDataResult& page) {
  // Each page passed here must have an "origin" column, because the result of Find is dereferenced
  // without a check.
  std::vector<std::string> origins;
  for (size_t i = 0; i < page.Rows.RowCount(); ++i) origins.push_back(db::ValueText(*page.Rows.Find(i, "origin")));
  return origins;
}

// Keeps the columns' order, so the tests compare the declared column order and not just the set of
// names.
std::vector<std::string> ColumnNames(const std::vector<db::ColumnMeta>& columns) {
  std::vector<std::string> names;
  for (const auto& column : columns) names.push_back(column.Name);
  return names;
}

// A PostgreSQL database with one table name in public and in two other schemas, a schema
// and a table whose names need quoting, one with a dot inside its name, and views and a
// materialized view; every name carries the run's suffix (the server is shared).
class PostgresSchemasTest : public testing::AppEngineTest {
 protected:
  // If the base fixture skips, for example when no server is available, the names stay empty;
  // TearDown checks orders_ to decide whether there is anything to drop.
  void SetUp() override {
    AppEngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The run's suffix keeps these names apart from other suites on the shared server.
    orders_ = "orders_" + suffix_;
    plain_ = "s_" + suffix_;
    // The capital letter in Sales_ and the dot in a.b_ both make PostgreSQL require quotes, which
    // is why the cases below list these schemas quoted.
    sales_ = "Sales_" + suffix_;
    dotted_ = "a.b_" + suffix_;
    view_ = "recent_" + suffix_;
    const std::string o = Q(orders_), s = Q(plain_), sales = Q(sales_), d = Q(dotted_);
    // The statements run in order: each table exists before a view reads it, and each schema
    // before its tables. s.big keeps only extra > 7, so it holds just "plain two"; s.totals counts
    // the two rows of s.orders.
    for (const std::string& sql : {
             "CREATE TABLE " + o + " (id INTEGER PRIMARY KEY, origin TEXT NOT NULL)",
             "INSERT INTO " + o + " VALUES (1, 'public')",
             "CREATE VIEW " + Q(view_) + " AS SELECT id, origin, '{}'::json AS doc FROM " + o,
             "CREATE SCHEMA " + s,
             "CREATE TABLE " + s + "." + o + " (id INTEGER PRIMARY KEY, origin TEXT NOT NULL, extra INTEGER)",
             "INSERT INTO " + s + "." + o + " VALUES (1, 'plain one', 7), (2, 'plain two', 8)",
             "CREATE VIEW " + s + ".big AS SELECT origin, extra FROM " + s + "." + o + " WHERE extra > 7",
             "CREATE MATERIALIZED VIEW " + s + ".totals AS SELECT count(*) AS n, 'matview'::varchar(9) AS origin FROM " +
                 s + "." + o,
             "CREATE SCHEMA " + sales,
             "CREATE TABLE " + sales + ".\"Order Items\" (\"Item Id\" INTEGER, origin TEXT)",
             "INSERT INTO " + sales + ".\"Order Items\" VALUES (1, 'sales')",
             "CREATE TABLE " + sales + "." + o + " (origin TEXT)",
             "INSERT INTO " + sales + "." + o + " VALUES ('sales orders')",
             "CREATE SCHEMA " + d,
             "CREATE TABLE " + d + ".\"C\" (origin TEXT)",
             "INSERT INTO " + d + ".\"C\" VALUES ('dotted')",
         }) {
      Exec(sql);
    }
  }

  // DROP SCHEMA with CASCADE also removes the tables and views inside. In public, the view is
  // dropped before the table it reads, because dropping the table first without CASCADE would
  // fail. Results are ignored so that a partial setup is still cleaned up.
  void TearDown() override {
    if (db_ && !orders_.empty()) {
      for (const std::string& schema : {plain_, sales_, dotted_}) (void)db_->Query("DROP SCHEMA IF EXISTS " + Q(schema) + " CASCADE");
      (void)db_->Query("DROP VIEW IF EXISTS " + Q(view_));
      (void)db_->Query("DROP TABLE IF EXISTS " + Q(orders_));
    }
    AppEngineTest::TearDown();
  }

  // Quoting follows the engine under test, so the same helper builds valid SQL for every
  // identifier above.
  std::string Q(const std::string& name) const { return db_->QuoteIdentifier(name); }

  void Exec(const std::string& sql) {
    auto result = db_->Query(sql);
    ASSERT_TRUE(result) << sql << ": " << result.error().message();
  }

  std::string orders_, plain_, sales_, dotted_, view_;
};

// Every name that ListTables returns must open, through both data and schema calls, the table
// whose rows carry that origin.
TEST_P(PostgresSchemasTest, EveryListedNameOpensItsOwnTable) {
  auto tables = app_.ListTables(session_);
  ASSERT_TRUE(tables) << tables.error().message();
  // listed is the name exactly as ListTables returns it; origins are the expected rows sorted by
  // origin ascending; columns follow declaration order.
  struct Case {
    std::string listed;
    std::vector<std::string> origins;
    std::vector<std::string> columns;
  };
  // Quoted only where the name needs it: mixed case, a space, a dot inside.
  const Case cases[] = {
      {orders_, {"public"}, {"id", "origin"}},
      {plain_ + "." + orders_, {"plain one", "plain two"}, {"id", "origin", "extra"}},
      {"\"" + sales_ + "\".\"Order Items\"", {"sales"}, {"Item Id", "origin"}},
      {"\"" + sales_ + "\"." + orders_, {"sales orders"}, {"origin"}},
      {"\"" + dotted_ + "\".\"C\"", {"dotted"}, {"origin"}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Has(*tables, c.listed)) << c.listed;
    // Page 1 with size 50 holds every row of these small tables, so the origins list is complete.
    auto page = app_.GetTableData(session_, c.listed, 1, 50, "origin", "asc");
    ASSERT_TRUE(page) << c.listed << ": " << page.error().message();
    EXPECT_EQ(Origins(*page), c.origins) << c.listed;
    // TotalRows counts the whole table, and here it equals the number of rows on the page.
    EXPECT_EQ(page->TotalRows, static_cast<int64_t>(c.origins.size())) << c.listed;
    auto columns = app_.GetTableSchema(session_, c.listed);
    ASSERT_TRUE(columns) << c.listed << ": " << columns.error().message();
    EXPECT_EQ(ColumnNames(*columns), c.columns) << c.listed;
  }
  // The key of a table outside public is read from its own schema.
  auto plain = app_.GetTableSchema(session_, plain_ + "." + orders_);
  ASSERT_TRUE(plain);
  EXPECT_TRUE((*plain)[0].IsPrimaryKey);
  EXPECT_EQ((*plain)[2].Type, "integer");

  // Public comes first, bare; views are not tables.
  EXPECT_LT(std::find(tables->begin(), tables->end(), orders_),
            std::find(tables->begin(), tables->end(), plain_ + "." + orders_));
  // The three views (public recent, s.big and the materialized s.totals) must not appear in the
  // table list.
  for (const std::string& view : {view_, plain_ + ".big", plain_ + ".totals"}) EXPECT_FALSE(Has(*tables, view)) << view;
  for (const std::string& name : *tables) {
    // System schemas never appear in the table list.
    EXPECT_FALSE(name.starts_with("pg_catalog.") || name.starts_with("information_schema.") || name.starts_with("pg_toast"))
        << name;
  }

  // A name written otherwise than listed still finds its table as PostgreSQL would read it.
  auto written = app_.GetTableData(session_, Q(plain_) + "." + orders_, 1, 50, "", "");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->TotalRows, 2);
}

// ListObjects reports every object with its schema and kind, and views open through the same calls
// as tables.
TEST_P(PostgresSchemasTest, ObjectsCarryTheirSchemaAndKindAndViewsBrowseLikeTables) {
  auto objects = app_.ListObjects(session_);
  ASSERT_TRUE(objects) << objects.error().message();
  // Returns "(absent)" rather than failing, so a missing object shows up in the expectation's
  // message.
  auto kind_of = [&](const std::string& schema, const std::string& name) -> std::string {
    for (const auto& object : *objects) {
      if (object.Schema == schema && object.Name == name) return object.Kind;
    }
    return "(absent)";
  };
  EXPECT_EQ(kind_of("public", orders_), "table");
  EXPECT_EQ(kind_of("public", view_), "view");
  EXPECT_EQ(kind_of(plain_, orders_), "table");
  EXPECT_EQ(kind_of(plain_, "big"), "view");
  EXPECT_EQ(kind_of(plain_, "totals"), "materialized view");
  EXPECT_EQ(kind_of(sales_, "Order Items"), "table");
  EXPECT_EQ(kind_of(dotted_, "C"), "table");
  EXPECT_EQ(objects->front().Schema, "public");

  // Sorting by extra descending on s.big yields only "plain two", because the view keeps rows with
  // extra > 7 (only 8 qualifies).
  auto view = app_.GetTableData(session_, plain_ + ".big", 1, 50, "extra", "desc");
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(Origins(*view), std::vector<std::string>{"plain two"});
  auto view_columns = app_.GetTableSchema(session_, plain_ + ".big");
  ASSERT_TRUE(view_columns);
  EXPECT_EQ(ColumnNames(*view_columns), (std::vector<std::string>{"origin", "extra"}));

  // information_schema knows no materialized views; their columns are read all the same,
  // in the catalogue's type names.
  auto matview = app_.GetTableData(session_, plain_ + ".totals", 1, 50, "n", "asc");
  ASSERT_TRUE(matview) << matview.error().message();
  EXPECT_EQ(Origins(*matview), std::vector<std::string>{"matview"});
  auto matview_columns = app_.GetTableSchema(session_, plain_ + ".totals");
  ASSERT_TRUE(matview_columns) << matview_columns.error().message();
  ASSERT_EQ(matview_columns->size(), 2u);
  EXPECT_EQ((*matview_columns)[0].Name, "n");
  // count(*) is bigint, and varchar(9) is reported under its catalogue name "character varying".
  EXPECT_EQ((*matview_columns)[0].Type, "bigint");
  EXPECT_EQ((*matview_columns)[1].Type, "character varying");

  // A public view opens by its bare name; a sort the engine cannot do is its error.
  auto sorted = app_.GetTableData(session_, view_, 1, 50, "doc", "asc");
  ASSERT_FALSE(sorted);
  EXPECT_TRUE(sorted.error().message().starts_with("fetch data: ")) << sorted.error().message();
  EXPECT_NE(sorted.error().message().find("could not identify an ordering operator for type json"), std::string::npos)
      << sorted.error().message();
  // The same view sorted by id succeeds, which shows that the failure above comes from the
  // column's type and not from the view.
  EXPECT_TRUE(app_.GetTableData(session_, view_, 1, 50, "id", "asc"));
}

// Each name below tries to reach beyond a single table: appended statements, a comment, a clause,
// a subquery, a quote-breaking suffix, an alias, system catalogues, too many name parts, an
// unclosed quote, or an empty name.
TEST_P(PostgresSchemasTest, HostileNamesAddressNothingButATable) {
  const std::string qualified = plain_ + "." + orders_;
  const std::string names[] = {
      qualified + "; DROP TABLE " + Q(orders_),
      qualified + " --",
      qualified + " WHERE false",
      "(SELECT 1) AS x, " + qualified,
      orders_ + "\" CASCADE; DROP TABLE \"" + orders_,
      "\"" + plain_ + "\".\"" + orders_ + "\" x",
      "pg_catalog.pg_authid",
      "information_schema.tables",
      "pg_toast.pg_toast_1255",
      plain_ + "." + orders_ + ".id",
      plain_ + ".\"" + orders_,
      "",
  };
  for (const std::string& name : names) {
    // Data access must fail for every name; the row count in the message is -1 when the call
    // failed.
    auto page = app_.GetTableData(session_, name, 1, 50, "", "");
    EXPECT_FALSE(page) << name << " gave " << (page ? page->TotalRows : -1) << " rows";
    // The schema call must succeed with an empty column list, so an unknown name yields no columns
    // rather than an error.
    auto columns = app_.GetTableSchema(session_, name);
    ASSERT_TRUE(columns) << name << ": " << columns.error().message();
    EXPECT_TRUE(columns->empty()) << name;
  }
  // Nothing was dropped or changed.
  auto count = db_->Query("SELECT (SELECT count(*) FROM " + Q(orders_) + ") + (SELECT count(*) FROM " + Q(plain_) +
                          "." + Q(orders_) + ") AS n");
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(count->Find(0, "n")->as_int(), 3);
}

// The agent's tools must list and read the same names the page shows.
TEST_P(PostgresSchemasTest, TheAgentSeesTheSameNames) {
  auto tables = app_.ListTables(session_);
  ASSERT_TRUE(tables);
  agent::ToolExecutor tools = agent::NewToolExecutor(*db_);
  // list_tables takes an empty JSON object as arguments and answers with a "tables" array.
  auto listed = tools.Execute(NeverCancelled(), "list_tables", "{}");
  ASSERT_TRUE(listed) << listed.error().message();
  // Only this test's own names: suites running beside it make and drop tables of their own
  // on the shared server between the two reads.
  auto own = [&](std::vector<std::string> names) {
    // Keeps only names containing this run's suffix.
    std::erase_if(names, [&](const std::string& name) { return name.find(suffix_) == std::string::npos; });
    return names;
  };
  EXPECT_EQ(own(Json::parse(*listed).at("tables").get<std::vector<std::string>>()), own(*tables));
  // Five tables: public orders, s.orders, Sales."Order Items", Sales.orders and "a.b"."C".
  EXPECT_EQ(own(*tables).size(), 5u);

  const std::string sales_items = "\"" + sales_ + "\".\"Order Items\"";
  // get_schema takes the quoted name as listed, echoes it back as tableName, and keeps the space
  // and capitals of "Item Id".
  auto schema = tools.Execute(NeverCancelled(), "get_schema", Json{{"table_name", sales_items}}.dump());
  ASSERT_TRUE(schema) << schema.error().message();
  Json read = Json::parse(*schema);
  EXPECT_EQ(read.at("tableName"), sales_items);
  ASSERT_EQ(read.at("columns").size(), 2u);
  EXPECT_EQ(read.at("columns")[0].at("name"), "Item Id");

  // The model writes the listed name into its own statement, and the engine reads it alike.
  auto rows = tools.Execute(NeverCancelled(), "run_query", Json{{"sql", "SELECT origin FROM " + sales_items}}.dump());
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_NE(rows->find("\"sales\""), std::string::npos) << *rows;
}

// Only PostgreSQL runs this suite, since it needs schemas.
INSTANTIATE_TEST_SUITE_P(Postgres, PostgresSchemasTest, ::testing::Values(testing::PostgresEngine()),
                         testing::EngineName);

// Views on every engine: listed with their kind, left out of the table list, browsed and
// described like tables.
class ViewsTest : public testing::AppEngineTest {
 protected:
  // An empty table_ means the test stopped before creating anything. The view is dropped before
  // the table it reads.
  void TearDown() override {
    if (db_ && !table_.empty()) {
      (void)db_->Query("DROP VIEW " + db_->QuoteIdentifier(view_));
      (void)db_->Query("DROP TABLE " + db_->QuoteIdentifier(table_));
    }
    AppEngineTest::TearDown();
  }
  std::string table_, view_;
};

// A view name with a space and capitals exercises quoting on every engine.
TEST_P(ViewsTest, AViewIsListedAsOneAndOpensLikeATable) {
  table_ = "base_" + suffix_;
  view_ = "Big Ones " + suffix_;
  const std::string t = db_->QuoteIdentifier(table_), v = db_->QuoteIdentifier(view_);
  ASSERT_TRUE(db_->Query("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, size INTEGER NOT NULL)"));
  // The rows have sizes 5, 50 and 500; the view keeps size > 10, so it holds ids 2 and 3.
  ASSERT_TRUE(db_->Query("INSERT INTO " + t + " (id, size) VALUES (1, 5), (2, 50), (3, 500)"));
  ASSERT_TRUE(db_->Query("CREATE VIEW " + v + " AS SELECT id, size FROM " + t + " WHERE size > 10"));

  auto objects = app_.ListObjects(session_);
  ASSERT_TRUE(objects) << objects.error().message();
  // Finds objects by name alone; the test's suffix keeps the names unique.
  auto find = [&](const std::string& name) {
    return std::find_if(objects->begin(), objects->end(), [&](const db::DbObject& o) { return o.Name == name; });
  };
  ASSERT_NE(find(view_), objects->end());
  EXPECT_EQ(find(view_)->Kind, "view");
  EXPECT_EQ(find(table_)->Kind, "table");
  EXPECT_EQ(find(view_)->Schema, find(table_)->Schema);
  // The expected schema is "main" on SQLite, the connection's database on MySQL, and "public"
  // otherwise.
  EXPECT_EQ(find(view_)->Schema, GetParam().name == "SQLite" ? "main" : GetParam().name == "MySQL" ? login_.conn.Database : "public");

  auto tables = app_.ListTables(session_);
  ASSERT_TRUE(tables);
  EXPECT_TRUE(Has(*tables, table_));
  EXPECT_FALSE(Has(*tables, view_));

  // A page of size 1 sorted by size descending holds id 3 (size 500), while TotalRows still counts
  // both rows of the view.
  auto page = app_.GetTableData(session_, view_, 1, 1, "size", "desc");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->TotalRows, 2);
  ASSERT_EQ(page->Rows.RowCount(), 1u);
  EXPECT_EQ(page->Rows.Find(0, "id")->as_int(), 3);
  auto columns = app_.GetTableSchema(session_, view_);
  ASSERT_TRUE(columns) << columns.error().message();
  EXPECT_EQ(ColumnNames(*columns), (std::vector<std::string>{"id", "size"}));

  // Binding exposes the App's methods by name over the bridge; arguments are a JSON array and the
  // reply text is JSON.
  shell::Bridge bridge;
  app_.Bind(bridge);
  auto listed = bridge.Call("ListObjects", Json::array({session_}));
  ASSERT_EQ(listed.kind, shell::CallOutcome::Kind::kOk) << listed.text;
  // Each object is serialised with the keys schema, name and kind.
  Json view_json = Json{{"schema", find(view_)->Schema}, {"name", view_}, {"kind", "view"}};
  Json answer = Json::parse(listed.text);
  EXPECT_NE(std::find(answer.begin(), answer.end(), view_json), answer.end()) << listed.text;
}

INSTANTIATE_TEST_SUITE_P(Engines, ViewsTest, ::testing::ValuesIn(testing::AllEngines()), testing::EngineName);

// Uses a bare App, without an engine fixture, in a temporary home.
TEST(ListObjects, UnknownSessionAndEmptyDatabase) {
  testing::TempHome home;
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  // Capture starts before the call so the call's log line is recorded.
  testing::LogCapture log;
  auto missing = app.ListObjects("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "session nope not found");
  EXPECT_TRUE(log.Contains("[App] ListObjects: session not found\n"));

  // A fresh SQLite login gives a database with no objects.
  auto login = testing::SqliteEngine().login(home.path());
  ASSERT_TRUE(login);
  int64_t id = testing::SaveConnection(login->conn, "");
  shell::Bridge bridge;
  app.Bind(bridge);
  // CreateSession takes the saved connection's id, and its reply text is the new session's JSON.
  auto session = bridge.Call("CreateSession", Json::array({id}));
  ASSERT_EQ(session.kind, shell::CallOutcome::Kind::kOk) << session.text;
  // An empty database serialises to "null" rather than an empty array.
  EXPECT_EQ(bridge.Call("ListObjects", Json::array({Json::parse(session.text)})).text, "null");
  app.Shutdown(ctx);
}

}  // namespace
}  // namespace veltrano::app
