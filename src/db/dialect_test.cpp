#include "db/dialect.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace veltrano::db {
namespace {

TEST(EnsureLimit, AppendsOrLeavesAlone) {
  struct Case {
    const char* name;
    std::string sql;
    int64_t limit;
    std::string want;
  } const cases[] = {
      {"one semicolon", "SELECT * FROM t;", 100, "SELECT * FROM t LIMIT 100"},
      {"run of separators", "SELECT * FROM t; ;\t\n;  ", 5, "SELECT * FROM t LIMIT 5"},
      {"semicolon then CR", "SELECT * FROM t;\r", 5, "SELECT * FROM t LIMIT 5"},
      {"CR inside the tail stays", "SELECT * FROM t\r;", 5, "SELECT * FROM t\r LIMIT 5"},
      {"leading white space", " \n\tSELECT 1", 5, "SELECT 1 LIMIT 5"},
      {"unicode white space", "\u00a0\u3000SELECT 1\u2028\u0085", 5, "SELECT 1 LIMIT 5"},
      {"own limit", "  SELECT * FROM t LIMIT 10;  ", 5, "SELECT * FROM t LIMIT 10;"},
      {"own limit, other case", "select * from t LiMiT 3", 5, "select * from t LiMiT 3"},
      {"limit in a literal", "SELECT 'no limit' AS x", 5, "SELECT 'no limit' AS x"},
      {"limit as a column", "SELECT limit FROM plans", 5, "SELECT limit FROM plans"},
      {"limit in a comment", "SELECT 1 -- limit\n", 5, "SELECT 1 -- limit"},
      {"limit after punctuation", "SELECT x FROM t WHERE(limit)", 5, "SELECT x FROM t WHERE(limit)"},
      {"limit next to non-ASCII", "SELECT élimitè", 5, "SELECT élimitè"},
      {"table unlimited_plans", "SELECT * FROM unlimited_plans", 5, "SELECT * FROM unlimited_plans LIMIT 5"},
      {"column rate_limit", "SELECT rate_limit FROM t", 5, "SELECT rate_limit FROM t LIMIT 5"},
      {"column limit2", "SELECT limit2 FROM t", 5, "SELECT limit2 FROM t LIMIT 5"},
      {"zero limit", "SELECT 1", 0, "SELECT 1 LIMIT 0"},
      {"negative limit", "SELECT 1", -3, "SELECT 1 LIMIT -3"},
      {"empty statement", "  ;  ", 7, " LIMIT 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnsureLimit("[SQLite]", c.sql, c.limit), c.want) << c.name;
}

TEST(EnsureLimit, LogsUnderTheGivenTag) {
  testing::LogCapture log;
  (void)EnsureLimit("[Postgres]", "SELECT 1", 200);
  (void)EnsureLimit("[MySQL]", "SELECT 1 LIMIT 1", 200);
  EXPECT_TRUE(log.Contains("[Postgres] EnsureLimit: appended LIMIT 200\n"));
  EXPECT_TRUE(log.Contains("[MySQL] EnsureLimit: LIMIT already present, no change\n"));
}

TEST(QuoteIdentifier, DoublesTheQuoteCharacterInside) {
  EXPECT_EQ(QuoteIdentifier("users", '"'), "\"users\"");
  EXPECT_EQ(QuoteIdentifier("we\"ird", '"'), "\"we\"\"ird\"");
  EXPECT_EQ(QuoteIdentifier("\"", '"'), "\"\"\"\"");
  EXPECT_EQ(QuoteIdentifier("public.users", '"'), "\"public.users\"");
  EXPECT_EQ(QuoteIdentifier("ta`ble", '`'), "`ta``ble`");
  EXPECT_EQ(QuoteIdentifier("has\"double", '`'), "`has\"double`");
  EXPECT_EQ(QuoteIdentifier("", '`'), "``");
}

TEST(SkipSpaceAndComments, StopsAtTheFirstToken) {
  struct Case {
    SqlDialect dialect;
    std::string text;
    std::string rest;
  } const cases[] = {
      {SqlDialect::kSQLite, "  -- note\n /* block */ DROP", "DROP"},
      {SqlDialect::kSQLite, "/* unterminated DROP", ""},
      {SqlDialect::kSQLite, "-- only a comment", ""},
      {SqlDialect::kSQLite, " - 1", "- 1"},
      {SqlDialect::kSQLite, "\xC2\xA0\xE3\x80\x80; x", "; x"},
      {SqlDialect::kSQLite, "/* a /* b */ c */", "c */"},
      {SqlDialect::kPostgres, "/* a /* b */ c */ d", "d"},
      {SqlDialect::kPostgres, "-- a\rDROP", "DROP"},
      {SqlDialect::kSQLite, "-- a\rDROP", ""},
      {SqlDialect::kMySQL, "# a\n--\tb\n/*! DROP */", "/*! DROP */"},
      {SqlDialect::kMySQL, "--1", "--1"},
  };
  for (const auto& c : cases) EXPECT_EQ(SkipSpaceAndComments(c.text, c.dialect), c.rest) << c.text;
}

TEST(SplitQualifiedName, ReadsNamesAsPostgresDoes) {
  struct Case {
    std::string_view text;
    std::optional<QualifiedName> want;
  };
  const Case cases[] = {
      {"orders", QualifiedName{"", "orders"}},
      {"Orders", QualifiedName{"", "orders"}},
      {"sales.orders", QualifiedName{"sales", "orders"}},
      {"Sales.Orders", QualifiedName{"sales", "orders"}},
      {R"("Sales"."Order Items")", QualifiedName{"Sales", "Order Items"}},
      {R"("a.b"."C")", QualifiedName{"a.b", "C"}},
      {R"("a.b")", QualifiedName{"", "a.b"}},
      {R"(s."say ""hi""")", QualifiedName{"s", R"(say "hi")"}},
      {"_x$1.t_2", QualifiedName{"_x$1", "t_2"}},
      // Anything but one or two parts and their dot is not a name.
      {"", std::nullopt},
      {"a.b.c", std::nullopt},
      {"a .b", std::nullopt},
      {" a.b", std::nullopt},
      {"a.", std::nullopt},
      {".b", std::nullopt},
      {R"("")", std::nullopt},
      {R"("a.b)", std::nullopt},
      {R"(U&"d\0061t")", std::nullopt},
      {"a;b", std::nullopt},
      {"orders; DROP TABLE orders", std::nullopt},
      {"orders--", std::nullopt},
      {"a/**/.b", std::nullopt},
      {"'orders'", std::nullopt},
      {"1.2", std::nullopt},
      {"$1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = SplitQualifiedName(c.text, SqlDialect::kPostgres);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->schema, c.want->schema) << c.text;
    EXPECT_EQ(got->name, c.want->name) << c.text;
  }
}

}  // namespace
}  // namespace veltrano::db
