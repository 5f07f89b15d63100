/*
 * Feeds the catalogue readers rows produced by real SQLite statements, so keys and value kinds
 * match what an adapter returns, plus one hand-built result holding boolean cells. Rows makes a
 * fresh database file for each statement, closes the adapter and hands back the result; a failed
 * query is reported as a non-fatal failure and yields an empty result.
 */
#include "app/catalogue.h"

#include <gtest/gtest.h>

#include "db/sqlite/sqlite_adapter.h"
#include "support/temp_home.h"

namespace veltrano::app {
namespace {

// Catalogue rows made by a real SQLite statement, so keys and value kinds are what an
// adapter hands over.
db::QueryResult Rows(const std::string& sql) {
  testing::TempHome home;
  EXPECT_TRUE(db::CreateSQLiteDatabaseFile(home.path() + "/c.db"));
  auto adapter = db::NewSQLiteAdapter(home.path() + "/c.db");
  EXPECT_TRUE(adapter);
  auto rows = (*adapter)->Query(sql);
  EXPECT_TRUE(rows) << rows.error().message();
  EXPECT_TRUE((*adapter)->Close());
  // On failure the test goes on with zero rows, beside the recorded EXPECT failure.
  return rows ? std::move(rows).value() : db::QueryResult();
}

TEST(Catalogue, TableNamesUnderEitherCase) {
  EXPECT_EQ(TableNamesFromRows(Rows("SELECT 'a' AS table_name UNION ALL SELECT 'b'")),
            (std::vector<std::string>{"a", "b"}));
  // A UNION ALL takes its column names from the first SELECT, so the integer 7 is read under
  // TABLE_NAME and becomes the text "7".
  EXPECT_EQ(TableNamesFromRows(Rows("SELECT 'A' AS TABLE_NAME UNION ALL SELECT 7")),
            (std::vector<std::string>{"A", "7"}));
  // The lower-case key wins; a row with neither key is skipped.
  EXPECT_EQ(TableNamesFromRows(Rows("SELECT 'low' AS table_name, 'UP' AS TABLE_NAME")),
            std::vector<std::string>{"low"});
  EXPECT_TRUE(TableNamesFromRows(Rows("SELECT 'x' AS name")).empty());
}

TEST(Catalogue, ColumnFlagsAndDefaults) {
  // The rows cover each flag form: text "YES" and "1", integer 1, integers 0 and 2. Row z has 2 in
  // both flags and is neither nullable nor a key, and row n's empty default stays an empty string.
  std::vector<db::ColumnMeta> upper = ColumnsFromRows(Rows(
      "SELECT 'id' AS COLUMN_NAME, 'integer' AS DATA_TYPE, 'YES' AS IS_NULLABLE, NULL AS COLUMN_DEFAULT, "
      "'YES' AS IS_PRIMARY_KEY UNION ALL "
      "SELECT 'n', 'text', 'NO', '', '1' UNION ALL "
      "SELECT 'm', '', '1', 'now()', 1 UNION ALL "
      "SELECT 'k', 'int', 1, 0, 0 UNION ALL "
      "SELECT 'z', 'int', 2, 5, 2"));
  ASSERT_EQ(upper.size(), 5u);
  EXPECT_EQ(upper[0].Name, "id");
  EXPECT_EQ(upper[0].Type, "integer");
  EXPECT_TRUE(upper[0].Nullable);
  EXPECT_FALSE(upper[0].DefaultValue.has_value());
  EXPECT_FALSE(upper[0].IsPrimaryKey);  // "YES" is no primary-key flag
  EXPECT_FALSE(upper[1].Nullable);
  EXPECT_EQ(upper[1].DefaultValue, std::optional<std::string>(""));
  EXPECT_TRUE(upper[1].IsPrimaryKey);
  EXPECT_TRUE(upper[2].Nullable);
  EXPECT_EQ(upper[2].DefaultValue, std::optional<std::string>("now()"));
  EXPECT_TRUE(upper[2].IsPrimaryKey);
  EXPECT_TRUE(upper[3].Nullable);
  EXPECT_EQ(upper[3].DefaultValue, std::optional<std::string>("0"));
  EXPECT_FALSE(upper[3].IsPrimaryKey);
  EXPECT_FALSE(upper[4].Nullable);
  EXPECT_FALSE(upper[4].IsPrimaryKey);

  // Booleans, as PostgreSQL's catalogue gives them.
  db::QueryResult booleans;
  // Cells follow the column list in row order; the NULL in the default position leaves
  // DefaultValue empty.
  booleans.columns = {"column_name", "data_type", "is_nullable", "column_default", "is_primary_key"};
  booleans.AddText("b");
  booleans.AddText("boolean");
  booleans.cells.push_back(db::Value::Bool(true));
  booleans.cells.push_back(db::Value::Null());
  booleans.cells.push_back(db::Value::Bool(true));
  std::vector<db::ColumnMeta> pg = ColumnsFromRows(booleans);
  ASSERT_EQ(pg.size(), 1u);
  EXPECT_TRUE(pg[0].Nullable);
  EXPECT_TRUE(pg[0].IsPrimaryKey);
  EXPECT_FALSE(pg[0].DefaultValue.has_value());
}

}  // namespace
}  // namespace veltrano::app
