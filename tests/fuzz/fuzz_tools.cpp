// The model's side of the database tools, on arbitrary input:
//  - run_query's keyword check, EnsureLimit and read-only run, end to end on a scratch SQLite
//    database: whatever the model sends, the data stays as it was;
//  - the statement shown for approval, for both statements the model may send;
//  - truncateQueryResultForLLM on results built from the input and on raw text: what the
//    model is shown is never much above the limit, and a shortened result is still JSON
//    that keeps the row count.

#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/tools.h"
#include "base/json.h"
#include "db/sqlite/sqlite_adapter.h"
#include "fuzz_support.h"

namespace {

using namespace veltrano;

// Room for the note a shortened result carries besides its rows.
constexpr size_t kNoteRoom = 400;

struct Scratch {
  std::string path;
  sqlite3* db = nullptr;
  std::unique_ptr<db::DatabaseAdapter> adapter;

  Scratch() {
    char pattern[] = "/tmp/veltrano-fuzz-tools-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    path = pattern;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT);"
                 "INSERT INTO t (b) VALUES ('x'), ('<y>'), (NULL);",
                 nullptr, nullptr, nullptr);
    auto opened = db::NewSQLiteAdapter(path);
    if (!opened) fuzz::Fail("cannot open the scratch database");
    adapter = std::move(opened).value();
  }

  std::string State() {
    std::string out;
    sqlite3_exec(
        db, "SELECT group_concat(sql, ';') FROM sqlite_schema UNION ALL SELECT group_concat(a || ':' || b) FROM t",
        [](void* into, int, char** values, char**) {
          static_cast<std::string*>(into)->append(values[0] ? values[0] : "<null>").push_back('\n');
          return 0;
        },
        &out, nullptr);
    return out;
  }
};

Scratch& TheScratch() {
  static Scratch* scratch = new Scratch();
  return *scratch;
}

void CheckShortened(std::string_view input, const std::string& shown) {
  if (input.size() <= agent::kMaxResultBytesForLLM) {
    FUZZ_CHECK(shown == input);
    return;
  }
  FUZZ_CHECK(shown.size() <= agent::kMaxResultBytesForLLM + kNoteRoom);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLogs();
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (mode == 0) {
    Scratch& s = TheScratch();
    const std::string before = s.State();
    agent::ToolExecutor tools(*s.adapter);
    // As the model sends it: the text as the statement, and the text as the whole input.
    const std::string as_sql = json::Json{{"sql", text}}.dump(-1, ' ', false, json::Json::error_handler_t::replace);
    for (const std::string* input : {&as_sql, static_cast<const std::string*>(&text)}) {
      (void)tools.Execute(*CancelContext::NewRoot(), "run_query", *input);
      (void)tools.StatementToApprove("run_query", *input);
      (void)tools.StatementToApprove("run_mutation", *input);
    }
    if (s.State() != before) fuzz::Fail("run_query changed the database");
    return 0;
  }

  if (mode == 1) {
    CheckShortened(text, agent::truncateQueryResultForLLM(text));
    return 0;
  }

  // A result as run_query writes it, with the input's text as one value repeated in enough
  // rows to need shortening.
  json::JsonWriter row;
  row.BeginObject().Key("v").String(text).Key("n").Int(static_cast<int64_t>(size)).EndObject();
  const size_t rows = agent::kMaxResultBytesForLLM / (row.size() + 1) + 2;
  json::JsonWriter w;
  w.BeginObject().Key("rows").BeginArray();
  for (size_t i = 0; i < rows; ++i) w.Raw(row.str());
  w.EndArray().Key("rowCount").Int(static_cast<int64_t>(rows)).Key("truncated").Bool(false);
  w.Key("success").Bool(true).EndObject();
  std::string shown = agent::truncateQueryResultForLLM(w.str());
  CheckShortened(w.str(), shown);
  auto parsed = json::ParseUntrusted(shown);
  FUZZ_CHECK(parsed && parsed->is_object());
  FUZZ_CHECK((*parsed)["rowCount"] == static_cast<int64_t>(rows));
  FUZZ_CHECK((*parsed)["truncated"] == true);
  FUZZ_CHECK((*parsed)["rows"].size() < rows);
  return 0;
}
