/*
 * Checks the lexer and the statement splitter against the JSON tables the page's copy is also
 * tested with, then covers cases kept here: a MariaDB/MySQL string read with backslashes literal,
 * executable comments read as code by CodeTokens, and IdentifierName undoing quotes.
 */
#include "db/sql_lexer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"

namespace veltrano::db {
namespace {

// The table of cases the page's lexer is tested against too (frontend/src/lib/sqlLexer.test.ts):
// each case names the dialect, the text and its tokens as [kind, text] or
// [kind, text, "unterminated"].
json::Json LoadCases(std::string_view file = "sql_lexer_cases.json") {
  // The tables are read from the source tree's tests directory, found through VELTRANO_SOURCE_DIR.
  std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tests/" + std::string(file));
  std::stringstream text;
  text << in.rdbuf();
  return json::Json::parse(text.str());
}

// Renders the tokens in the table's own shape, so a whole case is compared in one EXPECT_EQ; the
// third element appears only for unterminated tokens.
json::Json Shown(std::string_view sql, SqlDialect dialect) {
  json::Json out = json::Json::array();
  for (const SqlToken& token : LexSql(sql, dialect)) {
    json::Json row = {std::string(SqlTokenKindName(token.kind)), std::string(token.Text(sql))};
    if (token.unterminated) row.push_back("unterminated");
    out.push_back(row);
  }
  return out;
}

TEST(SqlLexer, SharedCases) {
  json::Json cases = LoadCases();
  // Stops an empty or unreadable table from passing with no cases checked.
  ASSERT_TRUE(cases.is_array() && !cases.empty());
  for (const auto& c : cases) {
    auto dialect = DialectOfType(c.at("dialect").get<std::string>());
    ASSERT_TRUE(dialect) << c.dump();
    std::string sql = c.at("sql").get<std::string>();
    EXPECT_EQ(Shown(sql, *dialect), c.at("tokens")) << c.at("dialect") << ": " << c.at("name");
  }
}

// The statement splitter's table, which the page's splitter reads too: each case names the
// dialect, the text and its statements' texts.
TEST(SqlLexer, SharedSplitCases) {
  json::Json cases = LoadCases("sql_split_cases.json");
  ASSERT_TRUE(cases.is_array() && !cases.empty());
  for (const auto& c : cases) {
    auto dialect = DialectOfType(c.at("dialect").get<std::string>());
    ASSERT_TRUE(dialect) << c.dump();
    std::string sql = c.at("sql").get<std::string>();
    json::Json statements = json::Json::array();
    // Statements are compared as the texts their ranges cut from sql, as the table lists them.
    for (SqlRange range : SplitStatements(sql, *dialect)) statements.push_back(sql.substr(range.start, range.end - range.start));
    EXPECT_EQ(statements, c.at("statements")) << c.at("dialect") << ": " << c.at("name");
  }
}

TEST(SqlLexer, NoBackslashEscapesEndsTheStringAtTheBackslash) {
  // With backslashes literal, the "\" stands for itself and the quote after it closes the string,
  // giving 'a\'. With the default, "\'" is escaped, the string never closes, and the whole text is
  // one token.
  std::string sql = "'a\\' OR 1";
  auto tokens = LexSql(sql, SqlDialect::kMySQL, Backslashes::kLiteral);
  ASSERT_GE(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].Text(sql), "'a\\'");
  EXPECT_EQ(LexSql(sql, SqlDialect::kMySQL).front().Text(sql), sql);
}

TEST(SqlLexer, CodeTokensReadExecutableCommentsAsStatementText) {
  struct Case {
    SqlDialect dialect;
    std::string sql;
    std::vector<std::string> code;
  } const cases[] = {
      {SqlDialect::kMySQL, "UPDATE t SET a = 1 /*! , b = 2 */ -- x", {"UPDATE", "t", "SET", "a", "=", "1", ",", "b", "=", "2"}},
      {SqlDialect::kMySQL, "/*!50100 SLEEP*/(1) /*M!100000 x", {"SLEEP", "(", "1", ")", "x"}},
      {SqlDialect::kMySQL, "/* a */ # b\nSELECT", {"SELECT"}},
      {SqlDialect::kPostgres, "/*! x */ SELECT /* a /* b */ c */ 1", {"SELECT", "1"}},
      {SqlDialect::kSQLite, "/*! x */ SELECT 1", {"SELECT", "1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> code;
    for (const SqlToken& token : CodeTokens(c.sql, c.dialect)) code.emplace_back(token.Text(c.sql));
    EXPECT_EQ(code, c.code) << c.sql;
  }
}

TEST(SqlLexer, IdentifierNameUndoesQuoting) {
  // "[a]]" keeps "a]" because brackets undo no doubling; "\"open" has no closing quote, so only
  // the opening one is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"}, {"\"a\"\"b\"", "a\"b"}, {"`a``b`", "a`b"}, {"[a]]", "a]"}, {"U&\"x\"", "x"}, {"\"open", "open"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(IdentifierName(text), name) << text;
}

}  // namespace
}  // namespace veltrano::db
