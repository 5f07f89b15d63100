/*
 * Builds a small demo store database as an SQLite file and, on a first start, saves a connection
 * to it. CreateSampleDB makes the file private, opens it and switches it to WAL. It then creates
 * five tables and fills them inside one transaction, rolling back on any failure. The handle is
 * closed by CloseOnExit on every return after the open succeeds. LocalDB::SeedSampleConnection
 * counts the saved connections under the store's mutex. Only when there are none does it build the
 * file in the data directory and save a connection pointing at it, returning true when it seeded
 * and false when it skipped.
 */
#include "db/sampledb.h"

#include <sqlite3.h>

#include "base/files.h"
#include "base/log.h"
#include "db/local.h"
#include "db/sqlite_exec.h"
#include "db/sqlite_open.h"

namespace veltrano::db {
namespace {

// The file is placed inside the data_dir given to SeedSampleConnection.
constexpr const char* kSampleFile = "sample.db";
// The name under which the seeded connection is saved.
constexpr const char* kSampleName = "Sample Store (SQLite)";
// Stored as the connection's Metadata exactly as written.
constexpr const char* kSampleMetadata = R"({"envLabel":"dev"})";

// IF NOT EXISTS lets this script run on a file whose tables already exist. AUTOINCREMENT ids start
// at 1 and follow insertion order, which the fixed foreign key values in the inserts below rely
// on; for example, products with category_id 1 belong to the first category inserted.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS categories (
	id INTEGER PRIMARY KEY AUTOINCREMENT,
	name TEXT NOT NULL,
	description TEXT
);
CREATE TABLE IF NOT EXISTS customers (
	id INTEGER PRIMARY KEY AUTOINCREMENT,
	first_name TEXT NOT NULL,
	last_name TEXT NOT NULL,
	email TEXT NOT NULL UNIQUE,
	phone TEXT,
	city TEXT,
	country TEXT NOT NULL DEFAULT 'US',
	created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS products (
	id INTEGER PRIMARY KEY AUTOINCREMENT,
	category_id INTEGER REFERENCES categories(id),
	name TEXT NOT NULL,
	description TEXT,
	price REAL NOT NULL,
	stock_quantity INTEGER NOT NULL DEFAULT 0,
	created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS orders (
	id INTEGER PRIMARY KEY AUTOINCREMENT,
	customer_id INTEGER NOT NULL REFERENCES customers(id),
	status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','processing','shipped','delivered','cancelled')),
	total_amount REAL NOT NULL,
	created_at TEXT NOT NULL DEFAULT (datetime('now')),
	shipped_at TEXT
);
CREATE TABLE IF NOT EXISTS order_items (
	id INTEGER PRIMARY KEY AUTOINCREMENT,
	order_id INTEGER NOT NULL REFERENCES orders(id),
	product_id INTEGER NOT NULL REFERENCES products(id),
	quantity INTEGER NOT NULL CHECK (quantity > 0),
	unit_price REAL NOT NULL
);
)sql";

// The rows. Customers' names are made up; the orders' totals are fixed data and on purpose
// do not always equal the sum of their items.

constexpr const char* kInsertCategories = R"sql(INSERT INTO categories (name, description) VALUES
	('Electronics', 'Gadgets, devices, and accessories'),
	('Clothing', 'Apparel for men, women, and children'),
	('Books', 'Novels, textbooks, and reference guides'),
	('Home & Garden', 'Furniture, décor, and gardening supplies'),
	('Sports', 'Equipment and apparel for all sports');)sql";

// These rows take ids 1 to 15 in this order, and orders.customer_id refers to them by those
// numbers. Each email must be distinct because of the UNIQUE constraint, or the insert and the
// whole fill fail.
constexpr const char* kInsertCustomers = R"sql(INSERT INTO customers (first_name, last_name, email, phone, city, country) VALUES
	('Amelia', 'Hartley', 'amelia.hartley@example.com', '555-0101', 'New York', 'US'),
	('Benjamin', 'Okafor', 'benjamin.okafor@example.com', '555-0102', 'Los Angeles', 'US'),
	('Chloe', 'Whitfield', 'chloe.whitfield@example.com', '555-0103', 'Chicago', 'US'),
	('Daniel', 'Moreau', 'daniel.moreau@example.com', '555-0104', 'Houston', 'US'),
	('Emma', 'Lindqvist', 'emma.lindqvist@example.com', '555-0105', 'Toronto', 'CA'),
	('Felix', 'Navarro', 'felix.navarro@example.com', '555-0106', 'Phoenix', 'US'),
	('Grace', 'Thornton', 'grace.thornton@example.com', '555-0107', 'London', 'GB'),
	('Henry', 'Castellano', 'henry.castellano@example.com', '555-0108', 'San Diego', 'US'),
	('Isla', 'Brennan', 'isla.brennan@example.com', '555-0109', 'Dallas', 'US'),
	('Jacob', 'Yamada', 'jacob.yamada@example.com', '555-0110', 'San Jose', 'US'),
	('Katherine', 'Fairbanks', 'katherine.fairbanks@example.com', '555-0111', 'Austin', 'US'),
	('Liam', 'Delacroix', 'liam.delacroix@example.com', '555-0112', 'Sydney', 'AU'),
	('Mia', 'Sorensen', 'mia.sorensen@example.com', '555-0113', 'Seattle', 'US'),
	('Noah', 'Pemberton', 'noah.pemberton@example.com', '555-0114', 'Denver', 'US'),
	('Olivia', 'Ashworth', 'olivia.ashworth@example.com', '555-0115', 'Boston', 'US');)sql";

// category_id values 1 to 5 point to the categories in the order they were inserted. These
// products take ids 1 to 20.
constexpr const char* kInsertProducts = R"sql(INSERT INTO products (category_id, name, description, price, stock_quantity) VALUES
	(1, 'Wireless Headphones', 'Over-ear noise-cancelling headphones', 89.99, 42),
	(1, 'Mechanical Keyboard', 'TKL mechanical keyboard with RGB backlighting', 129.99, 28),
	(1, 'USB-C Hub', '7-in-1 USB-C multiport adapter', 49.99, 75),
	(1, 'Webcam 1080p', 'Full HD webcam with built-in microphone', 59.99, 33),
	(1, 'Portable SSD 1TB', 'USB 3.2 external solid-state drive', 109.99, 19),
	(2, 'Classic White Tee', '100% cotton unisex t-shirt', 19.99, 200),
	(2, 'Slim-Fit Jeans', 'Stretch denim slim-fit jeans', 49.99, 88),
	(2, 'Running Jacket', 'Lightweight windproof running jacket', 74.99, 41),
	(2, 'Wool Beanie', 'Soft merino wool winter beanie', 24.99, 130),
	(2, 'Canvas Sneakers', 'Low-top canvas sneakers, all colors', 39.99, 62),
	(3, 'Clean Code', 'A handbook of agile software craftsmanship', 34.99, 55),
	(3, 'Atomic Habits', 'Tiny changes, remarkable results', 27.99, 73),
	(3, 'The Pragmatic Programmer', 'Your journey to mastery, 20th anniversary', 44.99, 30),
	(3, 'Sapiens', 'A brief history of humankind', 22.99, 91),
	(3, 'Designing Data-Intensive Applications', 'The big ideas behind reliable systems', 52.99, 24),
	(4, 'Ceramic Plant Pot', 'Minimalist ceramic pot, 6-inch diameter', 18.99, 110),
	(4, 'LED Desk Lamp', 'Adjustable color temperature desk lamp', 42.99, 47),
	(4, 'Bamboo Cutting Board', 'Extra-large bamboo kitchen cutting board', 29.99, 66),
	(5, 'Yoga Mat', 'Non-slip 6mm thick yoga and fitness mat', 35.99, 58),
	(5, 'Resistance Bands Set', 'Set of 5 resistance bands with carry bag', 22.99, 84);)sql";

// created_at is given explicitly, so the datetime('now') default is not used. Each status must
// pass the CHECK list. The pending and processing rows have a NULL shipped_at.
constexpr const char* kInsertOrders = R"sql(INSERT INTO orders (customer_id, status, total_amount, created_at, shipped_at) VALUES
	(1, 'delivered', 139.98, '2024-10-01 09:15:00', '2024-10-03 14:00:00'),
	(2, 'delivered', 49.99, '2024-10-02 11:30:00', '2024-10-04 09:00:00'),
	(3, 'shipped', 204.97, '2024-10-05 14:45:00', '2024-10-07 11:00:00'),
	(4, 'delivered', 27.99, '2024-10-06 08:00:00', '2024-10-08 10:00:00'),
	(5, 'delivered', 84.98, '2024-10-08 16:20:00', '2024-10-10 13:00:00'),
	(6, 'processing', 159.98, '2024-10-10 10:00:00', NULL),
	(7, 'pending', 35.99, '2024-10-11 13:15:00', NULL),
	(8, 'delivered', 89.99, '2024-10-12 09:45:00', '2024-10-14 15:00:00'),
	(9, 'shipped', 174.97, '2024-10-14 11:00:00', '2024-10-16 10:00:00'),
	(10, 'delivered', 52.99, '2024-10-15 14:30:00', '2024-10-17 12:00:00'),
	(11, 'cancelled', 49.99, '2024-10-16 08:15:00', NULL),
	(12, 'delivered', 129.99, '2024-10-17 10:30:00', '2024-10-19 14:00:00'),
	(13, 'processing', 77.98, '2024-10-18 15:45:00', NULL),
	(14, 'shipped', 64.98, '2024-10-19 09:00:00', '2024-10-21 11:00:00'),
	(15, 'delivered', 109.99, '2024-10-20 13:30:00', '2024-10-22 09:00:00'),
	(1, 'delivered', 74.99, '2024-10-22 11:00:00', '2024-10-24 14:00:00'),
	(3, 'shipped', 44.99, '2024-10-23 14:15:00', '2024-10-25 10:00:00'),
	(5, 'pending', 59.99, '2024-10-24 09:30:00', NULL),
	(7, 'delivered', 42.99, '2024-10-25 16:00:00', '2024-10-27 13:00:00'),
	(9, 'processing', 89.99, '2024-10-26 10:45:00', NULL),
	(2, 'delivered', 19.99, '2024-10-27 08:30:00', '2024-10-29 15:00:00'),
	(4, 'shipped', 58.98, '2024-10-28 12:00:00', '2024-10-30 09:00:00'),
	(6, 'delivered', 35.99, '2024-10-29 15:30:00', '2024-10-31 12:00:00'),
	(8, 'pending', 22.99, '2024-10-30 09:15:00', NULL),
	(10, 'delivered', 64.98, '2024-11-01 11:00:00', '2024-11-03 14:00:00'),
	(12, 'shipped', 47.98, '2024-11-02 14:30:00', '2024-11-04 10:00:00'),
	(14, 'delivered', 159.98, '2024-11-03 09:45:00', '2024-11-05 13:00:00'),
	(1, 'processing', 52.99, '2024-11-04 13:00:00', NULL),
	(11, 'delivered', 29.99, '2024-11-05 10:15:00', '2024-11-07 11:00:00'),
	(13, 'shipped', 109.99, '2024-11-06 15:45:00', '2024-11-08 09:00:00');)sql";

constexpr const char* kInsertOrderItems = R"sql(INSERT INTO order_items (order_id, product_id, quantity, unit_price) VALUES
	(1, 1, 1, 89.99),
	(1, 3, 1, 49.99),
	(2, 7, 1, 49.99),
	(3, 2, 1, 129.99),
	(3, 6, 2, 19.99),
	(3, 19, 1, 35.99),
	(4, 12, 1, 27.99),
	(5, 9, 1, 24.99),
	(5, 10, 1, 39.99),
	(5, 20, 1, 22.99),
	(6, 1, 1, 89.99),
	(6, 4, 1, 59.99),
	(7, 19, 1, 35.99),
	(8, 1, 1, 89.99),
	(9, 2, 1, 129.99),
	(9, 6, 1, 19.99),
	(9, 11, 1, 34.99),
	(10, 15, 1, 52.99),
	(11, 7, 1, 49.99),
	(12, 2, 1, 129.99),
	(13, 8, 1, 74.99),
	(13, 20, 1, 22.99),
	(14, 9, 1, 24.99),
	(14, 10, 1, 39.99),
	(15, 5, 1, 109.99),
	(16, 8, 1, 74.99),
	(17, 13, 1, 44.99),
	(18, 4, 1, 59.99),
	(19, 17, 1, 42.99),
	(20, 1, 1, 89.99),
	(21, 6, 1, 19.99),
	(22, 9, 1, 24.99),
	(22, 20, 1, 22.99),
	(22, 16, 1, 18.99),
	(23, 19, 1, 35.99),
	(24, 20, 1, 22.99),
	(25, 10, 1, 39.99),
	(25, 11, 1, 34.99),
	(26, 9, 1, 24.99),
	(26, 10, 1, 39.99),
	(27, 1, 1, 89.99),
	(27, 8, 1, 74.99),
	(28, 15, 1, 52.99),
	(29, 18, 1, 29.99),
	(30, 5, 1, 109.99);)sql";

// The table name is used only to label an insert's error.
struct TableInsert {
  const char* table;
  const char* sql;
};
// Parents come before children, so every id a row refers to has already been taken when that row
// is inserted.
constexpr TableInsert kInserts[] = {
    {"categories", kInsertCategories}, {"customers", kInsertCustomers}, {"products", kInsertProducts},
    {"orders", kInsertOrders},         {"order_items", kInsertOrderItems},
};

// Closes the handle on every path out of CreateSampleDB.
struct CloseOnExit {
  sqlite3* db;
  // Declared right after a successful open, so every return below it, including the successful
  // one, closes the handle.
  ~CloseOnExit() { sqlite3_close_v2(db); }
};

// Schema and rows inside one transaction; the caller rolls back when this fails.
Status Fill(sqlite3* db) {
  // The schema runs first, then each insert in kInserts order, stopping at the first failure. A
  // failing orders insert, for example, is reported as "insert data" wrapped around "orders".
  if (auto status = ExecSql(db, kSchema); !status) return Wrap("create schema", status.error());
  for (const auto& insert : kInserts) {
    if (auto status = ExecSql(db, insert.sql); !status) {
      return Wrap("insert data", Wrap(insert.table, status.error()));
    }
  }
  return Ok();
}

}  // namespace

Status CreateSampleDB(const std::string& path) {
  log::Printf("[SampleDB] creating sample database at {}", path);

  // Like the store beside it, the sample is the owner's alone whatever the folder's mode.
  if (auto status = files::MakePrivate(path, files::MissingFile::kCreate); !status) {
    return Wrap("open sample db", status.error());
  }
  // The flags open the file read-write and create it if it is absent.
  auto opened = OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened) return Wrap("open sample db", opened.error());
  sqlite3* db = *opened;
  CloseOnExit closer{db};

  // WAL is set before the transaction begins; if this fails, nothing has been created yet.
  if (auto status = ExecSql(db, "PRAGMA journal_mode=WAL"); !status) return Wrap("set WAL", status.error());

  // One transaction, so a fill that fails half-way leaves no partial copy behind.
  if (auto status = ExecSql(db, "BEGIN IMMEDIATE"); !status) return Wrap("begin transaction", status.error());
  // Fill's error is returned as it stands, since it already names the failing step.
  if (auto status = Fill(db); !status) {
    static_cast<void>(ExecSql(db, "ROLLBACK"));  // the fill's error is the one worth reporting
    return status;
  }
  // A failed COMMIT also triggers a rollback attempt, and its error is reported with the commit
  // prefix.
  if (auto status = ExecSql(db, "COMMIT"); !status) {
    static_cast<void>(ExecSql(db, "ROLLBACK"));
    return Wrap("commit transaction", status.error());
  }

  log::Print("[SampleDB] sample database created successfully");
  return Ok();
}

// Returns true when the sample was created and saved, false when connections already exist, and an
// error when counting, building or saving fails.
Result<bool> LocalDB::SeedSampleConnection(const std::string& data_dir) {
  int64_t count = 0;
  {
    // The lock covers only the handle and the count statement; the block ends before the file is
    // built and the connection is saved.
    std::lock_guard lock(mutex_);
    auto db = handle();
    if (!db) return Wrap("count connections", db.error());
    sqlite3_stmt* stmt = nullptr;
    // A failed prepare or a failed step both leave rc different from SQLITE_ROW. The message is
    // read from the handle before finalizing; stmt may still be null here, and finalizing null
    // does nothing.
    int rc = sqlite3_prepare_v2(*db, "SELECT COUNT(*) FROM user_connections", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) {
      Error error(sqlite3_errmsg(*db));
      sqlite3_finalize(stmt);
      return Wrap("count connections", error);
    }
    count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  // Any saved connection at all, not only an earlier sample, stops the seeding, so the sample is
  // added only to an empty store.
  if (count > 0) {
    log::Print("[LocalDB] SeedSampleConnection: connections exist, skipping seed");
    return false;
  }

  std::string path = files::Join(data_dir, kSampleFile);
  log::Printf("[LocalDB] SeedSampleConnection: seeding sample DB at {}", path);
  // Errors from building the file stop the seeding before any connection is saved.
  if (auto status = CreateSampleDB(path); !status) return Wrap("create sample db", status.error());

  // The connection's Database is the sample file's full path, the form an sqlite connection uses
  // to reach its file.
  ConnectionInput input;
  input.Name = kSampleName;
  input.Type = "sqlite";
  input.Database = path;
  input.Metadata = kSampleMetadata;
  // The sample has no password: its key stays empty and no encryption is made.
  if (auto created = Create(input, ""); !created) return Wrap("insert sample connection", created.error());

  log::Print("[LocalDB] SeedSampleConnection: sample connection created");
  return true;
}

}  // namespace veltrano::db
