/*
 * Checks the PostgreSQL read checks against statements whose spelling alone decides the outcome.
 * Each case pairs a statement with its exact expected result, and the statement is printed when a
 * case fails.
 */
#include "db/postgres/pg_read_check.h"

#include <gtest/gtest.h>

namespace veltrano::db::pg {
namespace {

// The cases cover case folding and deduplication (three spellings of now give one call), schemas
// separated from the name by comments, U& names with both escape forms and UESCAPE, text that only
// looks like a call, and a table alias with a column list (r) taken as a call.
TEST(PgFunctionCalls, FindsEveryCallAsTheServerNamesIt) {
  struct Case {
    std::string sql;
    std::vector<FunctionCall> calls;
  } const cases[] = {
      {"SELECT 1", {}},
      {"SELECT Now(), now(), NOW ()", {{"", "now"}}},
      {"SELECT * FROM dblink('x', 'SELECT 1') AS r(x int)", {{"", "dblink"}, {"", "r"}}},
      {"SELECT pg_catalog.pg_sleep(1), \"Public\".\"Odd\"\"Name\"(2)", {{"pg_catalog", "pg_sleep"}, {"Public", "Odd\"Name"}}},
      {"SELECT db.pg_catalog . /* x */ pg_sleep /* y */ (1)", {{"pg_catalog", "pg_sleep"}}},
      {"SELECT U&\"pg\\005Fsleep\"(1), U&\"a!0062\" UESCAPE '!' (2), U&\"\\+00005F\"()", {{"", "pg_sleep"}, {"", "ab"}, {"", "_"}}},
      // Text the server does not read as code.
      {"SELECT 'pg_sleep(1)', $$pg_sleep(1)$$, E'\\' pg_sleep(1)' -- pg_sleep(1)\n/* /* */ pg_sleep(1) */", {}},
      {"SELECT x IN (1), count(*) FILTER (WHERE true) FROM t", {{"", "in"}, {"", "count"}, {"", "filter"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(FunctionCalls(c.sql), c.calls) << c.sql;
}

// Nested block comments and a line comment ended by a lone carriage return must still expose
// DELETE; an empty text gets no refusal, and a leading semicolon is not a keyword.
TEST(PgReadOnlyRefusal, JudgesTheFirstKeywordAsTheServerReadsIt) {
  const std::string only = "; only SELECT, WITH, VALUES, TABLE, SHOW and EXPLAIN statements can run read-only";
  struct Case {
    std::string sql;
    std::optional<std::string> refusal;
  } const cases[] = {
      {"select 1", std::nullopt},
      {"(SELECT 1)", std::nullopt},
      {"", std::nullopt},
      {"/* a /* b */ SELECT */ DELETE FROM t", "DELETE is not allowed" + only},
      {"-- note\rDELETE FROM t", "DELETE is not allowed" + only},
      {";SELECT 1", "the statement does not begin with a keyword" + only},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadOnlyRefusal(c.sql), c.refusal) << c.sql;
}

}  // namespace
}  // namespace veltrano::db::pg
