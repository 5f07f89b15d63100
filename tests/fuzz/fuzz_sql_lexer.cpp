// The SQL lexer on any text, in every dialect and both MariaDB/MySQL string modes: the tokens
// cover the text exactly once, in order, none empty; the statement text found by CodeTokens
// lies inside the text; and the scans built on them (PostgreSQL's function calls, MySQL's
// read-only rules) finish on anything.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/mysql/mysql_statement.h"
#include "db/postgres/pg_read_check.h"
#include "db/sql_lexer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrano;
  fuzz::QuietLogs();
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  for (auto dialect : {db::SqlDialect::kPostgres, db::SqlDialect::kMySQL, db::SqlDialect::kSQLite}) {
    for (auto backslashes : {db::Backslashes::kEscape, db::Backslashes::kLiteral}) {
      size_t at = 0;
      for (const db::SqlToken& token : db::LexSql(sql, dialect, backslashes)) {
        FUZZ_CHECK(token.start == at && token.end > token.start && token.end <= sql.size());
        at = token.end;
      }
      FUZZ_CHECK(at == sql.size());
      for (const db::SqlToken& token : db::CodeTokens(sql, dialect, backslashes)) {
        FUZZ_CHECK(token.start < token.end && token.end <= sql.size());
      }
    }
    FUZZ_CHECK(db::CodeStart(sql, dialect) <= sql.size());
  }
  (void)db::pg::FunctionCalls(sql);
  (void)db::pg::ReadOnlyRefusal(sql);
  (void)db::mysql::ReadOnlyRefusal(sql);
  return 0;
}
