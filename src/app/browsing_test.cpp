// Table browsing through the App (and once through the bridge) on every engine.

#include <gtest/gtest.h>

#include "app/app.h"
#include "base/uuid.h"
#include "db/factory.h"
#include "support/app_engine_test.h"
#include "support/log_capture.h"

namespace veltrano::app {
namespace {

using testing::Engine;

// Parameterised over engines; db_, app_, session_, suffix_ and connection_id_ are inherited from
// AppEngineTest, and tables_ collects every name Table() handed out so TearDown can drop them.
class BrowsingTest : public testing::AppEngineTest {
 protected:
  // Drops the tables before the base teardown runs, while db_ is still usable; DROP results are
  // discarded, so a table whose CREATE failed, or that another step already removed, does not fail
  // the test. Without an adapter there is nothing to drop.
  void TearDown() override {
    if (db_) {
      for (const auto& table : tables_) (void)db_->Query("DROP TABLE " + db_->QuoteIdentifier(table));
    }
    AppEngineTest::TearDown();
  }

  // A table name of this test run (the server databases are shared between runs).
  std::string Table(const std::string& base) {
    // The name is recorded before any CREATE runs, so teardown also tries tables whose creation
    // failed.
    std::string name = base + "_" + suffix_;
    tables_.push_back(name);
    return name;
  }

  // A fatal ASSERT inside a void helper returns only from Exec, not from the calling test; the
  // message carries the statement and the engine's error text.
  void Exec(const std::string& sql) {
    auto result = db_->Query(sql);
    ASSERT_TRUE(result) << sql << ": " << result.error().message();
  }

  // A table with ids 1..rows, a name "rowNNN", a defaulted note and a nullable number.
  std::string MakeNumbered(int rows, const std::string& value_column = "amount") {
    std::string table = Table("numbered");
    Exec("CREATE TABLE " + db_->QuoteIdentifier(table) + " (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, " +
         "note VARCHAR(20) DEFAULT 'n', " + db_->QuoteIdentifier(value_column) + " INTEGER)");
    std::string insert = "INSERT INTO " + db_->QuoteIdentifier(table) + " (id, name, " +
                         db_->QuoteIdentifier(value_column) + ") VALUES ";
    for (int i = 1; i <= rows; ++i) {
      if (i > 1) insert += ", ";
      // For i = 12 this appends "(12, 'row012', 5)".
      insert += fmt::format("({}, 'row{:03}', {})", i, i, i % 7);
    }
    Exec(insert);
    return table;
  }

  // Reads each row's "id" cell as an integer, in the order the page returned the rows.
  std::vector<int64_t> Ids(const db::TableDataResult& page) {
    std::vector<int64_t> ids;
    for (size_t i = 0; i < page.Rows.RowCount(); ++i) ids.push_back(page.Rows.Find(i, "id")->as_int());
    return ids;
  }

  std::vector<std::string> tables_;
};

// Checks that the listing holds the new table, the schema's column order and flags, and the exact
// log lines; a missing table is no error but an empty column list.
TEST_P(BrowsingTest, TablesAndColumns) {
  std::string table = MakeNumbered(3);
  testing::LogCapture log;
  auto tables = app_.ListTables(session_);
  ASSERT_TRUE(tables) << tables.error().message();
  EXPECT_NE(std::find(tables->begin(), tables->end(), table), tables->end());
  EXPECT_TRUE(log.Contains("[App] ListTables: sessionId=" + session_ + "\n"));
  EXPECT_TRUE(log.Contains(fmt::format("[App] ListTables: found {} tables\n", tables->size())));

  auto columns = app_.GetTableSchema(session_, table);
  ASSERT_TRUE(columns) << columns.error().message();
  ASSERT_EQ(columns->size(), 4u);
  const auto& c = *columns;
  EXPECT_EQ(c[0].Name, "id");
  // integer_type is the type name this engine's catalogue reports, taken from the Engine
  // parameter.
  EXPECT_EQ(c[0].Type, GetParam().integer_type);
  EXPECT_TRUE(c[0].IsPrimaryKey);
  EXPECT_FALSE(c[0].DefaultValue.has_value());
  EXPECT_EQ(c[1].Name, "name");
  EXPECT_FALSE(c[1].Nullable);
  EXPECT_FALSE(c[1].IsPrimaryKey);
  EXPECT_FALSE(c[1].DefaultValue.has_value());
  EXPECT_EQ(c[2].Name, "note");
  EXPECT_TRUE(c[2].Nullable);
  ASSERT_TRUE(c[2].DefaultValue.has_value());
  // Only a substring check, so a stored default such as 'n' with its quotes also passes.
  EXPECT_NE(c[2].DefaultValue->find('n'), std::string::npos);
  EXPECT_EQ(c[3].Name, "amount");
  EXPECT_TRUE(c[3].Nullable);
  EXPECT_TRUE(log.Contains("[App] GetTableSchema: table=\"" + table + "\" returned 4 columns\n"));

  // A table that does not exist gives a successful, empty result rather than an error.
  auto missing = app_.GetTableSchema(session_, "no_such_table_" + suffix_);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_TRUE(missing->empty());
}

// A column with no default has none on every engine (MariaDB's catalogue says so with the
// text NULL); a default that is the string 'NULL' keeps its quotes and stays a default.
TEST_P(BrowsingTest, NoDefaultIsAbsentAndTheStringNullStaysADefault) {
  std::string table = Table("defaults");
  Exec("CREATE TABLE " + db_->QuoteIdentifier(table) +
       " (plain INTEGER, explicit_null VARCHAR(10) DEFAULT NULL, word VARCHAR(10) DEFAULT 'NULL')");
  auto columns = app_.GetTableSchema(session_, table);
  ASSERT_TRUE(columns) << columns.error().message();
  ASSERT_EQ(columns->size(), 3u);
  // gtest evaluates the streamed message only on failure, which is exactly when the optional has a
  // value to print.
  EXPECT_FALSE((*columns)[0].DefaultValue.has_value()) << *(*columns)[0].DefaultValue;
  ASSERT_TRUE((*columns)[2].DefaultValue.has_value());
  EXPECT_NE((*columns)[2].DefaultValue->find("'NULL'"), std::string::npos) << *(*columns)[2].DefaultValue;
  if (GetParam().name == "MySQL") {
    // MariaDB reports DEFAULT NULL like no default; SQLite and PostgreSQL keep the written
    // NULL expression.
    EXPECT_FALSE((*columns)[1].DefaultValue.has_value()) << *(*columns)[1].DefaultValue;
  }
}

// 120 rows; a page or size below 1 becomes page 1 and size 50, and a page past the end keeps the
// requested number and returns no rows instead of failing.
TEST_P(BrowsingTest, PagesAreNormalisedAndLimited) {
  std::string table = MakeNumbered(120);
  struct Case {
    int64_t page, size;
    int64_t want_page, want_size;
    std::vector<int64_t> first_ids;  // the first few ids of the page, sorted by id
    size_t want_rows;
  } const cases[] = {
      {0, 0, 1, 50, {1, 2, 3}, 50},
      {-4, -1, 1, 50, {1, 2, 3}, 50},
      {3, 25, 3, 25, {51, 52, 53}, 25},
      {2, 100, 2, 100, {101, 102, 103}, 20},
      {99, 50, 99, 50, {}, 0},
      {4611686018427387904, 50, 4611686018427387904, 50, {}, 0},  // the offset would overflow
  };
  // Each case gets its own LogCapture, so the log checks see only that call's lines.
  for (const auto& c : cases) {
    testing::LogCapture log;
    auto page = app_.GetTableData(session_, table, c.page, c.size, "id", "asc");
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->Page, c.want_page);
    EXPECT_EQ(page->PageSize, c.want_size);
    EXPECT_EQ(page->TotalRows, 120);
    EXPECT_EQ(page->RowCount, static_cast<int64_t>(c.want_rows));
    std::vector<int64_t> ids = Ids(*page);
    ASSERT_EQ(ids.size(), c.want_rows);
    for (size_t i = 0; i < c.first_ids.size(); ++i) EXPECT_EQ(ids[i], c.first_ids[i]);
    EXPECT_TRUE(log.Contains("[App] GetTableData: totalRows=120\n"));
    // The logged page count is a ceiling: 120 rows at size 25 gives (120 + 24) / 25 = 5 pages, at
    // size 100 gives 2, at size 50 gives 3.
    EXPECT_TRUE(log.Contains(fmt::format("[App] GetTableData: returned {} rows (page {}/{})\n", c.want_rows,
                                         c.want_page, (120 + c.want_size - 1) / c.want_size)));
  }
  testing::LogCapture log;
  // An empty sort column with "desc" direction, to check the statements written for it.
  ASSERT_TRUE(app_.GetTableData(session_, table, 3, 25, "", "desc"));
  const std::string quoted = db_->QuoteIdentifier(table);
  // The first log line echoes the raw arguments, so the empty sort column and the direction appear
  // as given.
  EXPECT_TRUE(log.Contains(fmt::format("[App] GetTableData: sessionId={} table=\"{}\" page=3 pageSize=25 sort=\"\" "
                                       "\"desc\"\n",
                                       session_, table)));
  EXPECT_TRUE(log.Contains("[App] GetTableData: count query: SELECT COUNT(*) AS total FROM " + quoted + "\n"));
  // Without a sort column there is no ORDER BY, whatever the direction.
  EXPECT_TRUE(log.Contains("[App] GetTableData: data query: SELECT * FROM " + quoted + " LIMIT 25 OFFSET 50\n"));
}

// The direction is trimmed and compared without case; only "desc" gives a descending sort, and any
// other text, even "down" or an empty one, sorts ascending. With 5 rows, descending starts at id
// 5.
TEST_P(BrowsingTest, SortDirectionIsNormalised) {
  std::string table = MakeNumbered(5);
  struct Case {
    const char* direction;
    const char* written;
    int64_t first_id;
  } const cases[] = {
      {" DESC ", "desc", 5}, {"desc", "desc", 5}, {"\tDesc\n", "desc", 5},
      {"asc", "asc", 1},     {"down", "asc", 1},  {"", "asc", 1},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    auto page = app_.GetTableData(session_, table, 1, 10, "id", c.direction);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->RowCount, 5);
    EXPECT_EQ(Ids(*page).front(), c.first_id) << c.direction;
    // The SQL always carries the normalised lower-case direction word, not the caller's text.
    EXPECT_TRUE(log.Contains(" ORDER BY " + db_->QuoteIdentifier("id") + " " + c.written + " LIMIT 10 OFFSET 0\n"))
        << c.direction;
  }
}

// Values 30, 10, 20 for ids 1, 2, 3 make the ascending sort on the odd column yield ids 2, 3, 1;
// rows, schema and table list all carry the raw, unquoted names.
TEST_P(BrowsingTest, QuoteCharactersInsideNamesStayInsideTheIdentifier) {
  // Both the double quote and the backtick, so every dialect meets its own quote character.
  const std::string column = "we\"ird`col";
  std::string table = Table("it\"s`t");
  Exec("CREATE TABLE " + db_->QuoteIdentifier(table) + " (id INTEGER PRIMARY KEY, " + db_->QuoteIdentifier(column) +
       " INTEGER)");
  Exec("INSERT INTO " + db_->QuoteIdentifier(table) + " (id, " + db_->QuoteIdentifier(column) +
       ") VALUES (1, 30), (2, 10), (3, 20)");

  auto page = app_.GetTableData(session_, table, 1, 50, column, "asc");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->TotalRows, 3);
  EXPECT_EQ(Ids(*page), (std::vector<int64_t>{2, 3, 1}));
  ASSERT_NE(page->Rows.Find(0, column), nullptr);
  EXPECT_EQ(page->Rows.Find(0, column)->as_int(), 10);

  auto columns = app_.GetTableSchema(session_, table);
  ASSERT_TRUE(columns) << columns.error().message();
  ASSERT_EQ(columns->size(), 2u);
  EXPECT_EQ((*columns)[1].Name, column);
  auto tables = app_.ListTables(session_);
  ASSERT_TRUE(tables);
  EXPECT_NE(std::find(tables->begin(), tables->end(), table), tables->end());
}

// Each failure message starts with the step that failed: "fetch data: " when the data query fails
// after a successful count, "count rows: " when the count itself fails, as for a missing table.
TEST_P(BrowsingTest, FailuresNameTheStep) {
  std::string table = MakeNumbered(4);
  testing::LogCapture log;
  auto bad_sort = app_.GetTableData(session_, table, 1, 10, "no_such_column", "asc");
  ASSERT_FALSE(bad_sort);
  EXPECT_TRUE(bad_sort.error().message().starts_with("fetch data: ")) << bad_sort.error().message();
  EXPECT_NE(bad_sort.error().message().find("no_such_column"), std::string::npos) << bad_sort.error().message();
  // The count ran first and succeeded.
  const std::string text = log.text();
  // Positions in the captured text prove the count line was written before the data query's error
  // line.
  size_t total = text.find("[App] GetTableData: totalRows=4\n");
  size_t failed = text.find("[App] GetTableData: data query error: ");
  ASSERT_NE(total, std::string::npos);
  ASSERT_NE(failed, std::string::npos);
  EXPECT_LT(total, failed);

  auto no_table = app_.GetTableData(session_, "missing_" + suffix_, 1, 10, "", "");
  ASSERT_FALSE(no_table);
  EXPECT_TRUE(no_table.error().message().starts_with("count rows: ")) << no_table.error().message();
  EXPECT_TRUE(log.Contains("[App] GetTableData: count error: "));

  // A failed call leaves the session usable.
  EXPECT_TRUE(app_.GetTableData(session_, table, 1, 10, "id", "asc"));

  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  // All three methods fail before touching a database and give the same not-found text.
  auto l = app_.ListTables(unknown);
  auto s = app_.GetTableSchema(unknown, table);
  auto d = app_.GetTableData(unknown, table, 1, 10, "", "");
  for (const Error* e : {&l.error(), &s.error(), &d.error()}) EXPECT_EQ(e->message(), "session " + unknown + " not found");
  EXPECT_TRUE(log.Contains("[App] ListTables: session not found\n"));
  EXPECT_TRUE(log.Contains("[App] GetTableSchema: session not found\n"));
  EXPECT_TRUE(log.Contains("[App] GetTableData: session not found\n"));
}

// Every call goes through the bridge with a JSON array of arguments and returns JSON text; the
// session the bridge creates is a second one on the same connection.
TEST_P(BrowsingTest, ThroughTheBridge) {
  std::string table = Table("pets");
  // NOT NULL throughout: MariaDB's catalogue reports the default of a nullable column
  // without one as the text NULL, the others as no default.
  Exec("CREATE TABLE " + db_->QuoteIdentifier(table) +
       " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20) NOT NULL, age INTEGER NOT NULL)");
  Exec("INSERT INTO " + db_->QuoteIdentifier(table) + " (id, name, age) VALUES (1, 'Rex', 3), (2, 'Tom', 5)");
  shell::Bridge bridge;
  app_.Bind(bridge);

  auto session = bridge.Call("CreateSession", json::Json::array({connection_id_}));
  ASSERT_EQ(session.kind, shell::CallOutcome::Kind::kOk) << session.text;
  std::string id = json::Json::parse(session.text).get<std::string>();
  EXPECT_NE(id, session_);

  // Upper-case "DESC" still sorts descending, and size 0 comes back as pageSize 50. Each row
  // object lists its keys alphabetically, while the outer object keeps the field order rows,
  // rowCount, totalRows, page, pageSize.
  auto page = bridge.Call("GetTableData", json::Json::array({id, table, 1, 0, "id", "DESC"}));
  ASSERT_EQ(page.kind, shell::CallOutcome::Kind::kOk) << page.text;
  EXPECT_EQ(page.text,
            "{\"rows\":[{\"age\":5,\"id\":2,\"name\":\"Tom\"},{\"age\":3,\"id\":1,\"name\":\"Rex\"}],"
            "\"rowCount\":2,\"totalRows\":2,"
            "\"page\":1,\"pageSize\":50}");

  auto beyond = bridge.Call("GetTableData", json::Json::array({id, table, 5, 10, "", ""}));
  ASSERT_EQ(beyond.kind, shell::CallOutcome::Kind::kOk) << beyond.text;
  // An empty page serialises rows as null, not as an empty array.
  EXPECT_EQ(beyond.text, "{\"rows\":null,\"rowCount\":0,\"totalRows\":2,\"page\":5,\"pageSize\":10}");

  auto schema = bridge.Call("GetTableSchema", json::Json::array({id, table}));
  ASSERT_EQ(schema.kind, shell::CallOutcome::Kind::kOk) << schema.text;
  EXPECT_EQ(schema.text, "[{\"name\":\"id\",\"type\":\"" + GetParam().integer_type +
                             "\",\"nullable\":false,\"defaultValue\":null,\"isPrimaryKey\":true},"
                             "{\"name\":\"name\",\"type\":\"" + GetParam().varchar_type +
                             "\",\"nullable\":false,\"defaultValue\":null,\"isPrimaryKey\":false},"
                             "{\"name\":\"age\",\"type\":\"" + GetParam().integer_type +
                             "\",\"nullable\":false,\"defaultValue\":null,\"isPrimaryKey\":false}]");
  auto no_columns = bridge.Call("GetTableSchema", json::Json::array({id, "missing_" + suffix_}));
  // An empty column list is likewise the JSON text null.
  EXPECT_EQ(no_columns.text, "null");

  // Closing returns null; afterwards the same id fails with the not-found message as an error
  // outcome.
  auto closed = bridge.Call("CloseSession", json::Json::array({id}));
  EXPECT_EQ(closed.kind, shell::CallOutcome::Kind::kOk);
  EXPECT_EQ(closed.text, "null");
  auto again = bridge.Call("ListTables", json::Json::array({id}));
  EXPECT_EQ(again.kind, shell::CallOutcome::Kind::kError);
  EXPECT_EQ(again.text, "session " + id + " not found");
}

// One instance of every test above per engine from AllEngines(), named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, BrowsingTest, ::testing::ValuesIn(testing::AllEngines()), testing::EngineName);

// Engine-specific cases of the same methods.
TEST(BrowsingSqlite, AnEmptyDatabaseListsNull) {
  // An SQLite database with no tables lists as the JSON text null through the bridge; a table then
  // created over a separate adapter on the same connection shows up in the existing session's
  // listing.
  testing::TempHome home;
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  auto login = testing::SqliteEngine().login(home.path());
  int64_t id = testing::SaveConnection(login->conn, "");
  shell::Bridge bridge;
  app.Bind(bridge);
  auto session = bridge.Call("CreateSession", json::Json::array({id}));
  ASSERT_EQ(session.kind, shell::CallOutcome::Kind::kOk) << session.text;
  std::string sid = json::Json::parse(session.text).get<std::string>();
  EXPECT_EQ(bridge.Call("ListTables", json::Json::array({sid})).text, "null");

  auto direct = db::CreateAdapter(login->conn, "");
  ASSERT_TRUE(direct);
  // SQLite accepts a column without a declared type.
  ASSERT_TRUE((*direct)->Query("CREATE TABLE t (x)"));
  ASSERT_TRUE((*direct)->Close());
  auto tables = app.ListTables(sid);
  ASSERT_TRUE(tables);
  EXPECT_EQ(*tables, std::vector<std::string>{"t"});
  app.Shutdown(ctx);
}

}  // namespace
}  // namespace veltrano::app
