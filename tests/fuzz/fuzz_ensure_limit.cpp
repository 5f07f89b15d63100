// EnsureLimit on any statement: the result always holds the word limit, and a statement
// that already has one comes back only trimmed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/dialect.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrano;
  fuzz::QuietLogs();
  if (size < 2) return 0;
  int64_t limit = static_cast<int64_t>(data[0]) * 7 + 1;
  std::string_view sql(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string out = db::EnsureLimit("[SQLite]", sql, limit);
  FUZZ_CHECK(db::ContainsLimitWord(out));
  if (db::ContainsLimitWord(sql)) {
    FUZZ_CHECK(out == db::TrimUnicodeSpace(sql));
  } else {
    FUZZ_CHECK(out.ends_with(" LIMIT " + std::to_string(limit)));
  }
  for (auto dialect : {db::SqlDialect::kPostgres, db::SqlDialect::kMySQL, db::SqlDialect::kSQLite}) {
    std::string_view rest = db::SkipSpaceAndComments(sql, dialect);
    FUZZ_CHECK(rest.data() >= sql.data() && rest.data() + rest.size() == sql.data() + sql.size());
  }
  std::string quoted = db::QuoteIdentifier(sql, '"');
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  return 0;
}
