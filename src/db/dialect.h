#pragma once

// Rules that every SQL dialect shares, parameterised by what differs between them (the log
// tag, the identifier quote character). The adapters' own dialect operations call these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sql_lexer.h"

namespace veltrano::db {

// The statement trimmed of white space (Unicode white space included) at both ends. When it
// already contains the word limit, in any letter case and with a word boundary on both sides
// (word characters being ASCII letters, digits and "_"), it is returned as it is; otherwise
// trailing ";", spaces, tabs and line feeds are stripped and " LIMIT <limit>" appended. The
// limit is written as given, unchecked. Logs one line under log_tag ("[SQLite]" ...).
std::string EnsureLimit(std::string_view log_tag, std::string_view sql, int64_t limit);

// Whether the text contains the word limit as EnsureLimit looks for it.
bool ContainsLimitWord(std::string_view sql);

// The text without white space at either end: ASCII white space and the other Unicode
// white-space characters (NEL, no-break space, the Zs spaces, line and paragraph separator).
std::string_view TrimUnicodeSpace(std::string_view text);

// The name wrapped in the quote character, each quote character inside it doubled, so that
// it stays one identifier whatever it holds.
std::string QuoteIdentifier(std::string_view name, char quote);

// A table's name split into its schema (empty when the name has none) and its own name.
struct QualifiedName {
  std::string schema;
  std::string name;
};

// What a text written as name or schema.name in the dialect's SQL names: each part a bare
// word (in lower case on PostgreSQL, which folds unquoted names) or a quoted name, with
// nothing before, after or between them but the one ".". Nothing when the text is not such
// a name: a quote left open, white space, a third part, any other token.
std::optional<QualifiedName> SplitQualifiedName(std::string_view text, SqlDialect dialect);

// The rest of the text after any white space (Unicode white space included) and comments,
// as the dialect's lexer reads them. An unterminated block comment counts as a comment up
// to the end.
std::string_view SkipSpaceAndComments(std::string_view text, SqlDialect dialect);

}  // namespace veltrano::db
