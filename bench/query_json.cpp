// Reads a whole table through an adapter's Query and writes it as the page's JSON, the path
// a large "SELECT *" takes from the database to the page. bench/query_json.sh runs it next to
// the engines' own command-line programs on the same data.
//
//   query_json (--sqlite PATH | --postgres URI) [--sql STATEMENT] [--out FILE] [--run-query MAX_ROWS]
//
// With --run-query the statement takes the query editor's path instead: QueryCappedInto with
// that row cap, RunQuery's result (rows as arrays, column types, the cap's mark) written
// while the rows are read, so its encoding time is part of query_ms and encode_ms is 0.
//
// The JSON goes to FILE (standard output by default). One line on standard error starts with
// "stats:" and gives the time spent in Query, in encoding and in writing, the JSON's size, the
// resident memory before and after Query, and the process's peak resident memory.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <chrono>

#include "base/json.h"
#include "db/postgres/postgres_adapter.h"
#include "db/records.h"
#include "db/sqlite/sqlite_adapter.h"
#include "db/value_json.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A "VmHWM" (peak) or "VmRSS" (now) figure of resident memory, in kibibytes.
long ResidentKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: query_json (--sqlite PATH | --postgres URI) [--sql STATEMENT] [--out FILE] "
               "[--run-query MAX_ROWS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sqlite_path, postgres_uri, out_path;
  std::string sql = "SELECT * FROM t";
  long long run_query_cap = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--sqlite") {
      sqlite_path = argv[++i];
    } else if (arg == "--postgres") {
      postgres_uri = argv[++i];
    } else if (arg == "--sql") {
      sql = argv[++i];
    } else if (arg == "--out") {
      out_path = argv[++i];
    } else if (arg == "--run-query") {
      run_query_cap = std::atoll(argv[++i]);
      if (run_query_cap <= 0) return Usage();
    } else {
      return Usage();
    }
  }
  if (sqlite_path.empty() == postgres_uri.empty()) return Usage();

  using namespace veltrano;
  auto adapter = sqlite_path.empty() ? db::NewPostgresAdapter(postgres_uri) : db::NewSQLiteAdapter(sqlite_path);
  if (!adapter) {
    std::fprintf(stderr, "query_json: %s\n", adapter.error().message().c_str());
    return 1;
  }

  long before_query_kb = ResidentKb("VmRSS");
  auto start = Clock::now();
  json::JsonWriter writer;
  size_t rows = 0;
  double query_ms = 0, encode_ms = 0;
  long after_query_kb = 0;
  if (run_query_cap > 0) {
    // As RunQuery does it: the JSON is written while the rows are read, so the query's time
    // includes the encoding.
    db::StatementJsonWriter answer(static_cast<size_t>(run_query_cap));
    auto outcome = (*adapter)->QueryCappedInto(NeverCancelled(), sql, db::Access::kReadWrite,
                                               static_cast<size_t>(run_query_cap), answer);
    query_ms = MillisSince(start);
    if (!outcome) {
      std::fprintf(stderr, "query_json: %s\n", outcome.error().message().c_str());
      return 1;
    }
    after_query_kb = ResidentKb("VmRSS");
    db::StatementResult statement = std::move(answer).Finish(*outcome, static_cast<int64_t>(query_ms));
    rows = static_cast<size_t>(statement.RowCount);
    db::EncodeJson(writer, std::move(statement));
  } else {
    auto result = (*adapter)->Query(sql);
    query_ms = MillisSince(start);
    if (!result) {
      std::fprintf(stderr, "query_json: %s\n", result.error().message().c_str());
      return 1;
    }
    after_query_kb = ResidentKb("VmRSS");
    rows = result->RowCount();
    start = Clock::now();
    // The result is written once and not needed afterwards, as on the way to the page: its
    // memory goes back while the JSON grows.
    db::EncodeJsonConsuming(writer, std::move(*result));
    encode_ms = MillisSince(start);
  }

  start = Clock::now();
  FILE* out = out_path.empty() ? stdout : std::fopen(out_path.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "query_json: cannot write %s: %s\n", out_path.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string& text = writer.str();
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
  if (out != stdout) written = std::fclose(out) == 0 && written;
  double write_ms = MillisSince(start);
  if (!written) {
    std::fprintf(stderr, "query_json: write failed\n");
    return 1;
  }

  // The resident memory before and after Query shows what the result itself costs.
  std::fprintf(stderr,
               "stats: rows=%zu query_ms=%.1f encode_ms=%.1f write_ms=%.1f json_bytes=%zu before_query_kb=%ld "
               "after_query_kb=%ld peak_kb=%ld\n",
               rows, query_ms, encode_ms, write_ms, text.size(), before_query_kb, after_query_kb,
               ResidentKb("VmHWM"));
  (void)(*adapter)->Close();
  return 0;
}
