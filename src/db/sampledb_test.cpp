/*
 * Tests CreateSampleDB and LocalDB::SeedSampleConnection against real SQLite files in a temporary
 * home. The Rows and One helpers read results back through a separate read-only connection, so
 * every check sees what reached the file, not state held by the code under test. The first tests
 * pin down several things about the sample: its contents, its rollback on a second fill, its error
 * texts and its file mode. SeedTest then drives seeding through a store opened in SetUp: an empty
 * store, a store that already has connections, a reseed over an old sample, and a closed store.
 */
#include "db/sampledb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "db/local.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;


// Rows of a query, each row's cells as SQLite's quote() text joined by "|".
std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
  // Checks here are EXPECTs, not ASSERTs, because gtest's ASSERT macros can only be used in
  // functions returning void; a bad open or statement is recorded as a failure and the test goes
  // on.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += "|";
      const unsigned char* text = sqlite3_column_text(stmt, i);
      // Each cell is read as SQLite's text conversion, so a REAL such as 52.99 appears as written
      // and a NULL cell as the word NULL; that is why order 6's row can be compared as one string.
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::string One(const std::string& path, const std::string& sql) {
  auto rows = Rows(path, sql);
  // A query with no rows gives a marker text rather than indexing an empty vector, so the mismatch
  // is reported instead of crashing the test.
  return rows.empty() ? "<no row>" : rows[0];
}

TEST(CreateSampleDB, FillsTheFiveTables) {
  testing::TempHome home;
  std::string path = home.path() + "/sample.db";
  testing::LogCapture log;
  ASSERT_TRUE(CreateSampleDB(path));
  // Exactly two messages; the success line appears only when the fill completes, as the failing
  // second fill below shows.
  EXPECT_THAT(testing::Messages(log), ElementsAre("[SampleDB] creating sample database at " + path,
                                         "[SampleDB] sample database created successfully"));

  EXPECT_EQ(One(path, "SELECT (SELECT count(*) FROM categories), (SELECT count(*) FROM customers), "
                      "(SELECT count(*) FROM products), (SELECT count(*) FROM orders), "
                      "(SELECT count(*) FROM order_items)"),
            "5|15|20|30|45");
  EXPECT_EQ(One(path, "PRAGMA journal_mode"), "wal");

  EXPECT_EQ(One(path, "SELECT id, name, description FROM categories WHERE id = 4"),
            "4|Home & Garden|Furniture, d\xc3\xa9" "cor, and gardening supplies");
  EXPECT_THAT(One(path, "SELECT * FROM products WHERE id = 15"),
              ::testing::StartsWith("15|3|Designing Data-Intensive Applications|The big ideas behind reliable systems|52.99|24|"));

  // Customers: made-up names with initials A..O in order, e-mails first.last at one domain.
  auto customers = Rows(path, "SELECT id, first_name, last_name, email, phone, city, country, created_at "
                              "FROM customers ORDER BY id");
  ASSERT_EQ(customers.size(), 15u);
  std::set<std::string> firsts, lasts;
  // Groups 2 and 3 are the names, 4 and 5 the e-mail's parts, 6 the phone's last two digits, 7 the
  // city, 8 a two-letter country code and 9 the creation time.
  std::regex row_form(R"((\d+)\|([A-Z][a-z]+)\|([A-Z][a-z]+)\|([a-z]+)\.([a-z]+)@example\.com\|555-01(\d\d)\|([^|]+)\|([A-Z]{2})\|(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d))");
  const char* cities[] = {"New York", "Los Angeles", "Chicago", "Houston", "Toronto", "Phoenix", "London", "San Diego",
                          "Dallas",   "San Jose",    "Austin",  "Sydney",  "Seattle", "Denver",  "Boston"};
  for (size_t i = 0; i < customers.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(customers[i], m, row_form)) << customers[i];
    // Initials follow id order: the third customer (i = 2) has a first name starting with 'C'.
    EXPECT_EQ(m[2].str()[0], static_cast<char>('A' + i)) << customers[i];
    std::string first = m[2], last = m[3];
    for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The e-mail parts must equal the lower-cased first and last names.
    EXPECT_EQ(m[4].str(), first);
    EXPECT_EQ(m[5].str(), last);
    // The phone's last two digits are the id: i = 2 expects 555-0103.
    EXPECT_EQ(std::stoi(m[6]), static_cast<int>(i + 1));
    EXPECT_EQ(m[7].str(), cities[i]);
    firsts.insert(m[2]);
    lasts.insert(m[3]);
  }
  // The sets catch a repeated name that the per-row checks would let through.
  EXPECT_EQ(firsts.size(), 15u);
  EXPECT_EQ(lasts.size(), 15u);
  EXPECT_EQ(One(path, "SELECT group_concat(country, ',') FROM (SELECT country FROM customers ORDER BY id)"),
            "US,US,US,US,CA,US,GB,US,US,US,US,AU,US,US,US");

  // Order 3 and its items, the one quantity of 2, and an order that has not shipped.
  EXPECT_EQ(One(path, "SELECT * FROM orders WHERE id = 3"), "3|3|shipped|204.97|2024-10-05 14:45:00|2024-10-07 11:00:00");
  // Order 3's items sum to 129.99 + 2 × 19.99 + 35.99 = 205.96 against a stored 204.97, which is
  // why 3 heads the mismatch list below.
  EXPECT_THAT(Rows(path, "SELECT product_id, quantity, unit_price FROM order_items WHERE order_id = 3 ORDER BY id"),
              ElementsAre("2|1|129.99", "6|2|19.99", "19|1|35.99"));
  EXPECT_EQ(One(path, "SELECT count(*) FROM order_items WHERE quantity <> 1"), "1");
  EXPECT_EQ(One(path, "SELECT * FROM orders WHERE id = 6"), "6|6|processing|159.98|2024-10-10 10:00:00|NULL");
  EXPECT_EQ(One(path, "SELECT * FROM orders WHERE id = 30"),
            "30|13|shipped|109.99|2024-11-06 15:45:00|2024-11-08 09:00:00");
  // Unshipped orders keep shipped_at NULL, as order 6 above shows.
  EXPECT_EQ(One(path, "SELECT count(*) FROM orders WHERE shipped_at IS NULL"), "8");

  // Every item is priced at its product's list price.
  EXPECT_EQ(One(path, "SELECT count(*) FROM order_items i JOIN products p ON p.id = i.product_id "
                      "WHERE i.unit_price <> p.price"),
            "0");
  // The nine orders whose fixed totals differ from their items.
  EXPECT_EQ(One(path, "SELECT group_concat(id, ',') FROM (SELECT o.id FROM orders o JOIN order_items i "
                      "ON i.order_id = o.id GROUP BY o.id HAVING abs(sum(i.quantity * i.unit_price) - "
                      "o.total_amount) > 0.001 ORDER BY o.id)"),
            "3,5,6,9,13,22,25,26,27");
  // Items within an order come in item-id order, not product order: order 22 lists products 9, 20,
  // 16.
  EXPECT_EQ(One(path, "SELECT group_concat(order_id || ':' || product_id, ' ') FROM (SELECT order_id, product_id "
                      "FROM order_items WHERE order_id IN (22, 27) ORDER BY id)"),
            "22:9 22:20 22:16 27:1 27:8");
}

// A second fill over a complete sample fails on the customers' unique e-mails, after the
// categories have already gone in within the same transaction.
TEST(CreateSampleDB, SecondFillFailsAndLeavesTheFileAsItWas) {
  testing::TempHome home;
  std::string path = home.path() + "/sample.db";
  ASSERT_TRUE(CreateSampleDB(path));
  auto before = files::ReadFile(path);
  ASSERT_TRUE(before);

  testing::LogCapture log;
  auto again = CreateSampleDB(path);
  ASSERT_FALSE(again);
  // The error names the step and the table, and the success message must not appear.
  EXPECT_EQ(again.error().message(), "insert data: customers: UNIQUE constraint failed: customers.email");
  EXPECT_THAT(testing::Messages(log), ElementsAre("[SampleDB] creating sample database at " + path));
  // The categories that went in before the failing statement were rolled back.
  EXPECT_EQ(One(path, "SELECT count(*) FROM categories"), "5");
  // Byte-for-byte equality and an absent or empty -wal file show that the rollback left no
  // committed change.
  EXPECT_EQ(*files::ReadFile(path), *before);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal") && std::filesystem::file_size(path + "-wal") > 0);
}

TEST(CreateSampleDB, OpenAndSetUpFailures) {
  testing::TempHome home;
  const std::string nowhere = home.path() + "/no/such/folder/sample.db";
  auto missing = CreateSampleDB(nowhere);
  ASSERT_FALSE(missing);
  // The open fails when the folder does not exist, before any table work.
  EXPECT_EQ(missing.error().message(), "open sample db: open " + nowhere + ": no such file or directory");

  std::string garbage = home.path() + "/garbage.db";
  ASSERT_TRUE(files::WriteFile(garbage, std::string(4096, 'x'), 0600));
  auto not_db = CreateSampleDB(garbage);
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error().message(), "set WAL: file is not a database");

  // A table of the same name but another shape: the schema step passes (IF NOT EXISTS) and
  // the first insert fails, with nothing kept.
  std::string clash = home.path() + "/clash.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(clash.c_str(), &db), SQLITE_OK);
    // A one-column categories table lets the IF NOT EXISTS schema pass while the category insert
    // cannot name its columns.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE categories (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto clashed = CreateSampleDB(clash);
  ASSERT_FALSE(clashed);
  EXPECT_EQ(clashed.error().message(), "insert data: categories: table categories has no column named name");
  // customers, made by the same schema step, is absent, so the schema and the inserts were undone
  // together.
  EXPECT_EQ(One(clash, "SELECT count(*) FROM sqlite_master WHERE name = 'customers'"), "0");
}

// The sample sits beside the store and is as private, whatever the folder's mode and the
// umask; SQLite gives the -wal and -shm files it makes later the main file's mode.
TEST(CreateSampleDB, FileIsTheOwnersAloneWhateverTheFolderAndUmask) {
  testing::TempHome home;
  ASSERT_TRUE(files::MkdirAll(home.data_dir(), 0755));
  // With umask 0 and a 0755 folder, nothing in the environment narrows the mode, so a 0600 result
  // can only come from the code under test.
  const mode_t old_umask = ::umask(0);
  const std::string path = home.data_dir() + "/sample.db";
  ASSERT_TRUE(CreateSampleDB(path));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // A write through a new connection makes SQLite create the -wal and -shm files, so their modes
  // can be checked too.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE categories SET name = name", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  sqlite3_close(db);
  ::umask(old_umask);
}

// home_ is declared before store_, so the temporary home exists before SetUp opens the store and
// is destroyed only after the store is.
class SeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = NewLocalDB();
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(opened).value();
  }
  std::string SamplePath() const { return home_.data_dir() + "/sample.db"; }

  testing::TempHome home_;
  std::unique_ptr<LocalDB> store_;
};

TEST_F(SeedTest, EmptyStoreGetsTheSampleAndItsConnection) {
  testing::LogCapture log;
  auto created = store_->SeedSampleConnection(DataDir());
  ASSERT_TRUE(created) << created.error().message();
  // The value is true when a sample was made, false when seeding was skipped.
  EXPECT_TRUE(*created);

  auto list = store_->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const Connection& c = (*list)[0];
  EXPECT_EQ(c.Name, "Sample Store (SQLite)");
  EXPECT_EQ(c.Type, "sqlite");
  EXPECT_EQ(c.Database, SamplePath());
  EXPECT_EQ(c.Metadata, R"({"envLabel":"dev"})");
  EXPECT_EQ(c.Metadata.size(), 18u);
  EXPECT_EQ(c.Host, "");
  EXPECT_EQ(c.Username, "");
  EXPECT_EQ(c.ConnectionString, "");
  EXPECT_EQ(c.Port, 0);
  EXPECT_FALSE(c.SSL);
  EXPECT_EQ(c.PasswordKey, "");
  EXPECT_EQ(One(SamplePath(), "SELECT count(*) FROM order_items"), "45");

  auto messages = testing::Messages(log);
  // At least six messages; the fifth, between the Create line and the final one, is left
  // unchecked.
  ASSERT_GE(messages.size(), 6u);
  EXPECT_EQ(messages[0], "[LocalDB] SeedSampleConnection: seeding sample DB at " + SamplePath());
  EXPECT_EQ(messages[1], "[SampleDB] creating sample database at " + SamplePath());
  EXPECT_EQ(messages[2], "[SampleDB] sample database created successfully");
  EXPECT_EQ(messages[3], "[LocalDB] Create: name=\"Sample Store (SQLite)\" type=\"sqlite\" host=\"\" db=\"" +
                             SamplePath() + "\"");
  EXPECT_EQ(messages[5], "[LocalDB] SeedSampleConnection: sample connection created");
}

// Any existing connection stops seeding before the sample file is created.
TEST_F(SeedTest, StoreWithConnectionsIsLeftAlone) {
  ConnectionInput in;
  in.Name = "mine";
  in.Type = "sqlite";
  ASSERT_TRUE(store_->Create(in, ""));
  testing::LogCapture log;
  auto created = store_->SeedSampleConnection(DataDir());
  ASSERT_TRUE(created);
  EXPECT_FALSE(*created);
  EXPECT_THAT(testing::Messages(log), ElementsAre("[LocalDB] SeedSampleConnection: connections exist, skipping seed"));
  EXPECT_FALSE(std::filesystem::exists(SamplePath()));
  EXPECT_EQ(store_->List()->size(), 1u);
}

// The old sample file stays after its connection is deleted. A later seed into the now-empty store
// therefore meets the unique-e-mail failure.
TEST_F(SeedTest, ReseedWithOldSampleInPlaceFailsAndKeepsStoreEmpty) {
  ASSERT_TRUE(*store_->SeedSampleConnection(DataDir()));
  ASSERT_TRUE(store_->Delete(store_->List()->at(0).ID));
  ASSERT_TRUE(store_->Close());
  auto before = files::ReadFile(SamplePath());
  ASSERT_TRUE(before);

  auto reopened = NewLocalDB();
  ASSERT_TRUE(reopened);
  auto created = (*reopened)->SeedSampleConnection(DataDir());
  ASSERT_FALSE(created);
  // The seed wraps the sample's error in its own prefix.
  EXPECT_EQ(created.error().message(),
            "create sample db: insert data: customers: UNIQUE constraint failed: customers.email");
  auto list = (*reopened)->List();
  ASSERT_TRUE(list);
  // No connection is saved when the sample cannot be made, and the old file keeps its bytes.
  EXPECT_THAT(*list, IsEmpty());
  EXPECT_EQ(*files::ReadFile(SamplePath()), *before);
  EXPECT_EQ(One(SamplePath(), "SELECT count(*) FROM categories"), "5");
}

// A closed store fails at the first step, counting connections, before any file work.
TEST_F(SeedTest, CountFailure) {
  ASSERT_TRUE(store_->Close());
  auto created = store_->SeedSampleConnection(DataDir());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "count connections: local store is closed");
}

}  // namespace
}  // namespace veltrano::db
