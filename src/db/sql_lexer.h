#pragma once

// The lexical rules of each engine's SQL: where a comment, a string or a quoted name begins
// and ends, exactly as the engine itself reads it. Every scan of statement text in the
// program goes through here, so that no two of them can disagree about it; the page's copy
// (frontend/src/lib/sqlLexer.ts) follows the same rules and the same table of cases
// (tests/sql_lexer_cases.json).
//
// PostgreSQL nests block comments, ends "--" at a line feed or a carriage return, reads "\"
// as a plain character in standard strings ('...') and as an escape in E'...', and quotes
// with dollars ($$...$$, $tag$...$tag$). MariaDB/MySQL has "#" comments, takes "--" as a
// comment only with a space or control character after it, escapes with "\" in '...' and
// "..." (unless the session runs with NO_BACKSLASH_ESCAPES), quotes names with backticks and
// runs what an executable comment ("/*!", "/*M!", with an optional version) holds. SQLite
// quotes names with "...", `...` and [...] and nests nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::db {

enum class SqlDialect { kPostgres, kMySQL, kSQLite };

// The dialect of a connection type as stored ("postgres", "mysql", "sqlite"), or nothing for
// a type the program has no adapter for.
std::optional<SqlDialect> DialectOfType(std::string_view type);

enum class SqlTokenKind {
  kWhitespace,         // spaces, tabs, vertical tabs, form feeds
  kNewline,            // "\n", "\r\n" or a lone "\r"
  kComment,            // a line or block comment
  kExecutableComment,  // MariaDB/MySQL "/*! ... */" and "/*M! ... */": the server runs it
  kString,             // a string literal with its prefix (E'', X'', N'', U&'', $$...$$)
  kQuotedIdentifier,   // "name", `name`, [name], U&"name"
  kWord,               // a keyword or an unquoted name
  kNumber,
  kParameter,          // $1; ?, @name, @@name; ?1, :name, @name, #name, $name
  kOperator,           // operators and punctuation
  kOther,              // any other single character
};

// The kind's name as the page spells it ("whitespace", "executableComment", ...).
std::string_view SqlTokenKindName(SqlTokenKind kind);

// One token: its kind and its byte range in the lexed text. unterminated marks a string,
// quoted name or comment whose closing delimiter never came; it runs to the end.
struct SqlToken {
  SqlTokenKind kind;
  size_t start;
  size_t end;
  bool unterminated = false;

  std::string_view Text(std::string_view sql) const { return sql.substr(start, end - start); }
};

// What "\" does inside a MariaDB/MySQL string: escape the byte after it, or (as a session in
// NO_BACKSLASH_ESCAPES mode reads it) stand for itself. The other engines ignore it.
enum class Backslashes { kEscape, kLiteral };

// The text as tokens, in order, covering every byte exactly once. Bytes outside ASCII are
// name characters, as on every engine.
std::vector<SqlToken> LexSql(std::string_view sql, SqlDialect dialect, Backslashes backslashes = Backslashes::kEscape);

// The offset of the first token the engine reads as statement text (neither white space
// nor a comment; an executable comment counts as text), or the text's size when there is
// none. Lexes no further than that token.
size_t CodeStart(std::string_view sql, SqlDialect dialect);

// The tokens the engine reads as statement text: white space and comments left out, and the
// inside of each executable comment lexed in its place (its tokens keep their offsets in
// sql). An unterminated executable comment contributes its inside up to the end.
std::vector<SqlToken> CodeTokens(std::string_view sql, SqlDialect dialect,
                                 Backslashes backslashes = Backslashes::kEscape);

// A byte range [start, end) of a text.
struct SqlRange {
  size_t start;
  size_t end;
};

// The statements of a text, in order, each from its first to its last token the engine reads
// as statement text (comments and white space around it, and the ";" that ends it, left
// out). A ";" inside a string, a quoted name, a comment or a dollar quote never ends a
// statement; nor does one inside the BEGIN ... END body (with CASE ... END nested in it) of a
// CREATE TRIGGER, FUNCTION, PROCEDURE or EVENT statement (PostgreSQL's BEGIN ATOMIC too),
// which the engine reads as part of that one statement. Texts with nothing to run between two ";" give no statement.
std::vector<SqlRange> SplitStatements(std::string_view sql, SqlDialect dialect,
                                      Backslashes backslashes = Backslashes::kEscape);

// The name a word or quoted identifier token stands for: a quoted one without its quotes
// and with doubled quotes undone; an unquoted one as written. PostgreSQL's U&"..." names are
// returned without decoding their escapes.
std::string IdentifierName(std::string_view token_text);

}  // namespace veltrano::db
