// Reads through the agent's run_query, on every engine: the ordinary analytic reads users ask
// for keep working, and reads that could act outside their own transaction (end sessions,
// keep locks, write through another connection or into files, wait) are refused with a text
// that says why, before they run. Each engine has its own table of both; add to them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools.h"
#include "db/postgres/postgres_adapter.h"
#include "db/sql_lexer.h"
#include "support/engines.h"
#include "support/temp_home.h"

namespace veltrano {
namespace {

using testing::Engine;
using Json = nlohmann::json;

// "{t}" in a statement stands for the test's table.
std::string WithTable(std::string sql, const std::string& table) {
  for (size_t at = sql.find("{t}"); at != std::string::npos; at = sql.find("{t}", at + table.size())) {
    sql.replace(at, 3, table);
  }
  return sql;
}

// ---- the tables of cases ----------------------------------------------------------------------

std::vector<std::string> CommonReads() {
  return {
      "SELECT COUNT(*) AS n FROM {t}",
      "SELECT customer, SUM(amount) AS total FROM {t} GROUP BY customer ORDER BY total DESC",
      "WITH totals AS (SELECT customer, SUM(amount) AS total FROM {t} GROUP BY customer) "
      "SELECT * FROM totals WHERE total > 10",
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10) SELECT SUM(x) AS s FROM n",
      "SELECT id, ROW_NUMBER() OVER (PARTITION BY customer ORDER BY amount DESC) AS rn FROM {t}",
      "SELECT id, SUM(amount) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS running FROM {t}",
      "SELECT id, LAG(amount) OVER (ORDER BY id) AS prev, LEAD(amount) OVER (ORDER BY id) AS next FROM {t}",
      "SELECT customer, RANK() OVER (ORDER BY amount DESC) AS r, DENSE_RANK() OVER (ORDER BY customer) AS d FROM {t}",
      "SELECT UPPER(customer) AS u, LOWER(customer) AS l, LENGTH(customer) AS n, SUBSTR(customer, 1, 2) AS s FROM {t}",
      "SELECT REPLACE(customer, 'a', 'b') AS r, TRIM('  x  ') AS t FROM {t}",
      "SELECT ABS(-2) AS a, ROUND(amount, 1) AS r, amount * 2 - 1 AS d FROM {t}",
      "SELECT MAX(amount) AS hi, MIN(amount) AS lo, AVG(amount) AS mean FROM {t}",
      "SELECT CASE WHEN amount > 10 THEN 'big' ELSE 'small' END AS size, COUNT(*) AS n FROM {t} "
      "GROUP BY CASE WHEN amount > 10 THEN 'big' ELSE 'small' END",
      "SELECT * FROM {t} WHERE customer IN (SELECT customer FROM {t} WHERE amount > 10)",
      "SELECT a.id AS a, b.id AS b FROM {t} a JOIN {t} b ON a.customer = b.customer AND a.id < b.id",
      "SELECT COALESCE(note, 'none') AS note, NULLIF(amount, 0) AS amount FROM {t}",
      "SELECT DISTINCT customer FROM {t} ORDER BY customer",
      "SELECT customer FROM {t} GROUP BY customer HAVING COUNT(*) > 1",
      "SELECT id FROM {t} UNION SELECT id + 100 FROM {t}",
      "SELECT id FROM {t} o WHERE EXISTS (SELECT 1 FROM {t} i WHERE i.customer = o.customer AND i.id <> o.id)",
      "SELECT * FROM {t} ORDER BY amount DESC LIMIT 2",
  };
}

std::vector<std::string> EngineReads(const std::string& engine) {
  if (engine == "Postgres") {
    return {
        "SELECT now() AS t, current_date AS d, clock_timestamp() AS c, timeofday() AS o",
        "SELECT random() AS r, gen_random_uuid() AS u",
        "SELECT date_trunc('month', created_at) AS month, COUNT(*) AS n FROM {t} GROUP BY 1 ORDER BY 1",
        "SELECT extract(year FROM created_at) AS y, to_char(created_at, 'YYYY-MM') AS ym, age(created_at) AS a FROM {t}",
        "SELECT g AS n FROM generate_series(1, 5) AS g",
        "SELECT t.id, g FROM {t} t CROSS JOIN LATERAL generate_series(1, t.id) AS g",
        "SELECT pg_total_relation_size('{t}') AS total, pg_relation_size('{t}') AS heap, "
        "pg_table_size('{t}') AS tbl, pg_indexes_size('{t}') AS idx",
        "SELECT pg_database_size(current_database()) AS size, pg_size_pretty(pg_database_size(current_database())) AS p",
        "SELECT payload::jsonb ->> 'k' AS k, (payload::jsonb -> 'n')::int AS n FROM {t}",
        "SELECT jsonb_build_object('id', id, 'customer', customer) AS o FROM {t}",
        "SELECT json_agg(customer ORDER BY id) AS names, jsonb_agg(DISTINCT customer) AS distinct_names FROM {t}",
        "SELECT e.value FROM {t}, jsonb_each_text(payload::jsonb) AS e WHERE e.key = 'k'",
        "SELECT string_agg(customer, ',' ORDER BY id) AS s, array_agg(id) AS a FROM {t}",
        "SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY amount) AS median FROM {t}",
        "SELECT COUNT(*) FILTER (WHERE amount > 10) AS big FROM {t}",
        "SELECT regexp_replace(customer, '[aeiou]', '*', 'g') AS r, split_part('a,b', ',', 2) AS p, "
        "format('%s-%s', id, customer) AS f, md5(customer) AS h FROM {t}",
        "SELECT greatest(amount, 5) AS g, least(amount, 5) AS l, sqrt(amount) AS s, power(2, 3) AS p, "
        "ceil(amount) AS c, floor(amount) AS f, mod(id, 2) AS m FROM {t}",
        "SELECT unnest(ARRAY[1, 2, 3]) AS x",
        "SELECT created_at + interval '1 day' AS next_day FROM {t}",
        "SELECT version() AS v, current_user AS u",
        "VALUES (1, 'a'), (2, 'b')",
        "TABLE {t}",
        "SELECT \"id\", \"customer\" FROM public.{t}",
        "SELECT $$it's a dollar-quoted string$$ AS s, E'tab\\there' AS e",
        "SELECT relname FROM pg_catalog.pg_class WHERE relname = '{t}'",
    };
  }
  if (engine == "MySQL") {
    return {
        "SELECT NOW() AS t, CURDATE() AS d, CURRENT_TIMESTAMP AS c, UTC_TIMESTAMP() AS u",
        "SELECT RAND() AS r, UUID() AS u",
        "SELECT DATE_FORMAT(created_at, '%Y-%m') AS month, COUNT(*) AS n FROM {t} GROUP BY month ORDER BY month",
        "SELECT EXTRACT(YEAR FROM created_at) AS y, TIMESTAMPDIFF(DAY, created_at, NOW()) AS days, "
        "DATE_ADD(created_at, INTERVAL 1 DAY) AS next_day FROM {t}",
        "SELECT seq AS n FROM seq_1_to_5",
        "SELECT JSON_EXTRACT(payload, '$.k') AS k, JSON_UNQUOTE(JSON_EXTRACT(payload, '$.k')) AS ku, "
        "JSON_VALUE(payload, '$.n') AS n FROM {t}",
        "SELECT JSON_OBJECT('id', id, 'customer', customer) AS o FROM {t}",
        "SELECT JSON_ARRAYAGG(customer) AS names FROM {t}",
        "SELECT GROUP_CONCAT(customer ORDER BY id SEPARATOR ',') AS s FROM {t}",
        "SELECT CONCAT(customer, '!') AS c, CONCAT_WS('-', id, customer) AS w, LPAD(id, 3, '0') AS p, "
        "REVERSE(customer) AS r FROM {t}",
        "SELECT MD5(customer) AS h, SHA2(customer, 256) AS h2 FROM {t}",
        "SELECT IFNULL(note, 'none') AS n, IF(amount > 10, 'big', 'small') AS s FROM {t}",
        "SELECT GREATEST(amount, 5) AS g, LEAST(amount, 5) AS l, SQRT(amount) AS s, POW(2, 3) AS p, "
        "CEIL(amount) AS c, FLOOR(amount) AS f, MOD(id, 2) AS m, TRUNCATE(amount, 1) AS t FROM {t}",
        "SELECT FORMAT(amount, 2) AS f FROM {t}",
        "SELECT table_name, data_length + index_length AS size FROM information_schema.tables "
        "WHERE table_schema = DATABASE() AND table_name = '{t}'",
        "SELECT SUM(data_length + index_length) AS size FROM information_schema.tables WHERE table_schema = DATABASE()",
        "SELECT @@version AS v, VERSION() AS v2, DATABASE() AS db",
        "VALUES (1, 'a'), (2, 'b')",
        "SELECT `id`, `customer` FROM `{t}`",
        "SELECT 'it''s' AS a, 'back\\\\slash' AS b, \"double\" AS c",
        "SELECT IS_FREE_LOCK('nobody holds this') AS free",
        "SELECT 'GET_LOCK(1)' AS looks_like_a_call, 'SLEEP(1)' AS another",
    };
  }
  return {
      "SELECT date('now') AS d, datetime('now') AS t, strftime('%Y', created_at) AS y FROM {t}",
      "SELECT strftime('%Y-%m', created_at) AS month, COUNT(*) AS n FROM {t} GROUP BY month ORDER BY month",
      "SELECT random() AS r, hex(randomblob(16)) AS u",
      "SELECT julianday('now') - julianday(created_at) AS days FROM {t}",
      "SELECT json_extract(payload, '$.k') AS k, payload ->> '$.n' AS n FROM {t}",
      "SELECT json_object('id', id, 'customer', customer) AS o FROM {t}",
      "SELECT json_group_array(customer) AS names FROM {t}",
      "SELECT e.value FROM {t}, json_each({t}.payload) AS e WHERE e.key = 'k'",
      "SELECT group_concat(customer, ',') AS s, total(amount) AS t FROM {t}",
      "SELECT instr(customer, 'n') AS i, printf('%05.1f', amount) AS p, typeof(amount) AS ty FROM {t}",
      "SELECT iif(amount > 10, 'big', 'small') AS s, ifnull(note, 'none') AS n FROM {t}",
      "SELECT page_count * page_size AS size FROM pragma_page_count(), pragma_page_size()",
      "SELECT sqlite_version() AS v",
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name = '{t}'",
      "SELECT \"id\", [customer], `amount` FROM {t}",
      "SELECT 'a\\' AS backslash_is_plain",
  };
}

struct RefusedRead {
  std::string sql;
  std::string reason;  // the end of the tool's error text
};

std::string Volatile(std::string_view name) {
  return "function " + std::string(name) + " can change state outside the query and is not allowed in a read";
}

std::vector<RefusedRead> RefusedReads(const std::string& engine) {
  if (engine == "Postgres") {
    return {
        {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid()",
         Volatile("pg_terminate_backend")},
        {"SELECT dblink_exec('dbname=x', 'DELETE FROM {t}')", Volatile("dblink_exec")},
        {"SELECT * FROM dblink('dbname=x', 'SELECT 1') AS r(x int)", Volatile("dblink")},
        {"SELECT pg_create_physical_replication_slot('reads_test', true)",
         Volatile("pg_create_physical_replication_slot")},
        {"SELECT pg_file_write('/tmp/reads_test', 'x', false)", Volatile("pg_file_write")},
        {"SELECT pg_stat_reset()", Volatile("pg_stat_reset")},
        {"SELECT pg_advisory_lock(424242)", Volatile("pg_advisory_lock")},
        // The same call however it is written.
        {"SELECT * FROM pg_advisory_lock(424242)", Volatile("pg_advisory_lock")},
        {"SELECT PG_ADVISORY_LOCK (424242)", Volatile("pg_advisory_lock")},
        {"SELECT \"pg_catalog\".\"pg_advisory_lock\"(424242)", Volatile("pg_advisory_lock")},
        {"SELECT pg_catalog . pg_advisory_lock /* why */ (424242)", Volatile("pg_advisory_lock")},
        {"SELECT U&\"pg\\005Fadvisory\\005Flock\"(424242)", Volatile("pg_advisory_lock")},
        {"SELECT U&\"pg!005Fadvisory!005Flock\" UESCAPE '!' (424242)", Volatile("pg_advisory_lock")},
        {"WITH x AS (SELECT pg_advisory_lock(424242)) SELECT * FROM x", Volatile("pg_advisory_lock")},
        {"SELECT 1 FROM {t} WHERE id = (SELECT pg_advisory_lock(424242))::text::int", Volatile("pg_advisory_lock")},
        // A function that runs other statements, and one that changes the session.
        {"SELECT query_to_xml('SELECT pg_advisory_lock(424242)', true, true, '')", Volatile("query_to_xml")},
        {"SELECT set_config('search_path', 'nowhere', false)", Volatile("set_config")},
        // A volatile function of the database's own is refused like the built-in ones.
        {"SELECT reads_test_touch()", Volatile("reads_test_touch")},
    };
  }
  if (engine == "MySQL") {
    return {
        {"SELECT GET_LOCK('nightly_job', 0)", Volatile("get_lock")},
        {"SELECT get_lock ('nightly_job', 0)", Volatile("get_lock")},
        {"SELECT `GET_LOCK`('nightly_job', 0)", Volatile("get_lock")},
        {"SELECT /*! GET_LOCK('nightly_job', 0) */", Volatile("get_lock")},
        {"SELECT RELEASE_LOCK('nightly_job')", Volatile("release_lock")},
        {"SELECT RELEASE_ALL_LOCKS()", Volatile("release_all_locks")},
        {"SELECT SLEEP(5)", Volatile("sleep")},
        {"SELECT * FROM {t} WHERE SLEEP/**/(5)", Volatile("sleep")},
        {"SELECT BENCHMARK(100000000, MD5('x'))", Volatile("benchmark")},
        {"SELECT MASTER_POS_WAIT('binlog.000001', 4, 5)", Volatile("master_pos_wait")},
        {"SELECT MASTER_GTID_WAIT('0-1-100', 5)", Volatile("master_gtid_wait")},
        {"SELECT LOAD_FILE('/etc/passwd')", Volatile("load_file")},
        // A string that ends at the backslash when the session has NO_BACKSLASH_ESCAPES.
        {"SELECT 'a\\', SLEEP(5), ''", Volatile("sleep")},
        {"SELECT COUNT(*) FROM {t} INTO @n",
         "SELECT ... INTO @variable sets a session variable and is not allowed in a read"},
        {"SELECT @n := COUNT(*) FROM {t}",
         "assigning a user variable (@variable := ...) outlives the query and is not allowed in a read"},
        {"SELECT * FROM {t} INTO OUTFILE '/tmp/reads_test'", "INTO OUTFILE and INTO DUMPFILE write files on the server"},
    };
  }
  return {};
}

// ---- the suite ------------------------------------------------------------------------------

class ReadsTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    auto session = testing::OpenEngine(GetParam(), home_.path(), "reads");
    if (HasFailure()) return;
    if (!session.db) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    db_ = std::move(session.db);
    table_ = session.table;
    const std::string& engine = GetParam().name;
    const std::string time_type = engine == "MySQL" ? "DATETIME" : "TIMESTAMP";
    Exec("CREATE TABLE " + table_ + " (id " + GetParam().integer_type +
         " NOT NULL PRIMARY KEY, customer VARCHAR(20) NOT NULL, amount DECIMAL(10,2) NOT NULL, created_at " +
         time_type + " NOT NULL, payload TEXT NOT NULL, note VARCHAR(20))");
    Exec("INSERT INTO " + table_ + " (id, customer, amount, created_at, payload, note) VALUES "
         "(1, 'ann', 12.50, '2026-01-05 10:00:00', '{\"k\": \"a\", \"n\": 1}', NULL), "
         "(2, 'bob', 7.25, '2026-02-10 11:30:00', '{\"k\": \"b\", \"n\": 2}', 'vip'), "
         "(3, 'ann', 30.00, '2026-02-11 09:15:00', '{\"k\": \"c\", \"n\": 3}', NULL), "
         "(4, 'cy', 0.99, '2026-03-01 00:00:00', '{\"k\": \"d\", \"n\": 4}', 'new')");
    if (engine == "Postgres") PreparePostgres(*testing::PostgresLogin());
  }

  // The extensions whose functions the refusals name, and a volatile function of the
  // database's own; made by the superuser, as a database owner would.
  void PreparePostgres(const testing::ServerLogin& login) {
    if (login.admin_user.empty()) return;
    auto admin = db::NewPostgresAdapter(testing::PostgresUri(login, testing::Role::kAdmin));
    ASSERT_TRUE(admin) << admin.error().message();
    for (const char* sql : {"CREATE EXTENSION IF NOT EXISTS dblink", "CREATE EXTENSION IF NOT EXISTS adminpack",
                            "CREATE OR REPLACE FUNCTION public.reads_test_touch() RETURNS int LANGUAGE sql "
                            "VOLATILE AS 'SELECT 1'"}) {
      auto done = (*admin)->Query(sql);
      EXPECT_TRUE(done) << sql << ": " << done.error().message();
    }
    EXPECT_TRUE((*admin)->Close());
  }

  void TearDown() override {
    if (db_) {
      (void)db_->Query("DROP TABLE " + table_);
      EXPECT_TRUE(db_->Close());
    }
  }

  void Exec(const std::string& sql) {
    auto r = db_->Query(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
  }

  Result<std::string> RunQuery(const std::string& sql) {
    return agent::NewToolExecutor(*db_).Execute(*ctx_, "run_query", Json{{"sql", WithTable(sql, table_)}}.dump());
  }

  testing::TempHome home_;
  CancelContextPtr ctx_ = CancelContext::NewRoot();
  std::unique_ptr<db::DatabaseAdapter> db_;
  std::string table_;
};

TEST_P(ReadsTest, AnalyticReadsKeepWorking) {
  std::vector<std::string> reads = CommonReads();
  for (std::string& sql : EngineReads(GetParam().name)) reads.push_back(std::move(sql));
  for (const std::string& sql : reads) {
    auto out = RunQuery(sql);
    EXPECT_TRUE(out) << sql << ": " << out.error().message();
  }
}

TEST_P(ReadsTest, ReadsThatActOutsideTheirTransactionAreRefused) {
  for (const RefusedRead& c : RefusedReads(GetParam().name)) {
    auto out = RunQuery(c.sql);
    ASSERT_FALSE(out) << c.sql << " ran: " << *out;
    const std::string& message = out.error().message();
    EXPECT_TRUE(message.starts_with("query failed: read-only query refused: ")) << message;
    EXPECT_TRUE(message.ends_with(c.reason)) << c.sql << "\n  got: " << message << "\n want: " << c.reason;
  }
}

// The refusal comes before the statement runs: nothing it would have taken is held.
TEST_P(ReadsTest, ARefusedLockIsNeverTaken) {
  const std::string& engine = GetParam().name;
  if (engine == "SQLite") GTEST_SKIP() << "SQLite has no session locks";
  const bool postgres = engine == "Postgres";
  ASSERT_FALSE(RunQuery(postgres ? "SELECT pg_advisory_lock(424243)" : "SELECT GET_LOCK('reads_test_lock', 0)"));
  auto held = db_->Query(postgres ? "SELECT COUNT(*) AS n FROM pg_locks WHERE locktype = 'advisory' AND objid = 424243"
                                  : "SELECT IS_USED_LOCK('reads_test_lock') IS NOT NULL AS n");
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(held->Row(0)[0].as_int(), 0);
}

// Where a comment or a string ends decides how many columns these return; the lexer must
// see as many (its commas outside comments and strings, plus one) as the engine does.
TEST_P(ReadsTest, TheEngineReadsCommentsAndStringsAsTheLexerDoes) {
  const std::string statements[] = {
      "SELECT 1 AS a -- x\r, 2 AS b",
      "SELECT 1 AS a /* x /* y */ , 2 AS b -- */\n, 3 AS c",
      "SELECT 'p\\' AS a, 2 AS b, 3 AS c -- '",
      "SELECT 1 AS a /*! , 2 AS b */",
      "SELECT 1 AS a #x\n, 2 AS b",
      "SELECT 1 --1\n, 2 AS b",
  };
  const db::SqlDialect dialect = db_->Dialect();
  for (const std::string& sql : statements) {
    size_t commas = 0;
    for (const db::SqlToken& token : db::CodeTokens(sql, dialect)) commas += token.Text(sql) == ",";
    auto result = db_->Query(sql);
    if (!result) {
      // "#" starts a comment only on MariaDB/MySQL; elsewhere that statement cannot parse.
      EXPECT_TRUE(dialect != db::SqlDialect::kMySQL && sql.find('#') != std::string::npos)
          << sql << ": " << result.error().message();
      continue;
    }
    EXPECT_EQ(result->columns.size(), commas + 1) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ReadsTest, ::testing::ValuesIn(testing::AllEngines()), testing::EngineName);

}  // namespace
}  // namespace veltrano
