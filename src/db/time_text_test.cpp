/*
 * Checks that ParseDateTime reads each engine's date-time texts into seconds since the epoch plus
 * nanoseconds, for the SQLite, PostgreSQL and MySQL forms. Expected instants are built with At, so
 * each case states its calendar date rather than a raw count. Every case is one table row naming a
 * form, a text and whether it must parse. A rejected text must leave both outputs exactly as the
 * caller set them.
 */
#include "db/time_text.h"

#include <gtest/gtest.h>

namespace veltrano::db {
namespace {

// Seconds since the epoch for a proleptic Gregorian date plus a second of the day. For example,
// At(2024, 10, 1, 33300) is midnight of that day plus 9 h 15 min.
int64_t At(int64_t year, unsigned month, unsigned day, int64_t second_of_day = 0) {
  return DaysFromCivil(year, month, day) * 86400 + second_of_day;
}

// Every engine's date-time texts through the one parser: what each form reads, what it leaves
// alone (the adapter then keeps the engine's text), and that no form reads a date that does
// not exist.
TEST(DateTimeText, FormsOfEachEngine) {
  // Pairs a form with a readable name so that a failing case's trace shows which engine's form it
  // used.
  struct Form {
    const char* name;
    // Held by reference to the engine's form constant. A Form only names the form; it keeps no
    // copy of it.
    const DateTimeForm& form;
  };
  const Form sqlite{"SQLite", kSqliteDateTime}, pg_date{"PostgreSQL date", kPostgresDate},
      pg_timestamp{"PostgreSQL timestamp", kPostgresTimestamp},
      pg_timestamptz{"PostgreSQL timestamptz", kPostgresTimestamptz}, mysql{"MySQL", kMySQLDateTime};
  struct Case {
    const Form& form;
    const char* text;
    bool ok;
    // Defaults of zero let a rejected case list only its form, text and false.
    int64_t seconds = 0;
    uint32_t nanos = 0;
  };
  // Midnight of the day most cases use. Times add their second of day, e.g. 09:15 adds 9*3600 +
  // 15*60 = 33300. An offset is subtracted to reach UTC: +05:30 takes away 19800, and +00:19:32
  // takes away 1172.
  const int64_t day = At(2024, 10, 1);
  // BC years map to astronomical years, so 44 BC is year -43 and 1 BC is year 0, which is a leap
  // year.
  const Case cases[] = {
      {sqlite, "2024-10-01", true, day},
      {sqlite, "2024-10-01 09:15", true, day + 33300},
      {sqlite, "2024-10-01 09:15:00", true, day + 33300},
      {sqlite, "2024-10-01T09:15:00", true, day + 33300},
      {sqlite, "2024-10-01 09:15:00.123", true, day + 33300, 123000000},
      {sqlite, "2024-10-01T09:15:00.123456789123Z", true, day + 33300, 123456789},
      {sqlite, "2024-10-01T09:15:00Z", true, day + 33300},
      {sqlite, "2024-10-01 10:15:00+01:00", true, day + 33300},
      {sqlite, "2024-10-01 08:15:00-01:00", true, day + 33300},
      {sqlite, "2024-02-29", true, At(2024, 2, 29)},
      {sqlite, "2023-02-29", false},
      {sqlite, "2024-04-31", false},
      {sqlite, "2024-13-01", false},
      {sqlite, "2024-10-01 24:00:00", false},
      {sqlite, "2024-10-01 09:15:60", false},
      {sqlite, "2024-10-01 09:15.5", false},
      {sqlite, "2024-10-01 09:15:00+24:00", false},
      {sqlite, "2024-10-01 09:15:00+01", false},
      {sqlite, "2024-10-01Z", false},
      {sqlite, "2024-10-01 09:15:00 ", false},
      {sqlite, "2024-10-01x", false},
      {sqlite, "2024-1-01", false},
      {sqlite, "12024-10-01", false},
      {sqlite, "yesterday", false},
      {sqlite, "", false},

      {pg_date, "2024-10-01", true, day},
      {pg_date, "12345-01-01", true, At(12345, 1, 1)},
      {pg_date, "0044-03-15 BC", true, At(-43, 3, 15)},
      {pg_date, "0001-02-29 BC", true, At(0, 2, 29)},  // 1 BC is a leap year
      {pg_date, "0002-02-29 BC", false},
      {pg_date, "2024-02-30", false},
      {pg_date, "2023-02-29", false},
      {pg_date, "2024-10-01 00:00:00", false},
      {pg_date, "12345678-01-01", false},
      {pg_date, "infinity", false},
      {pg_date, "-infinity", false},
      {pg_date, "10/01/2024", false},

      {pg_timestamp, "2024-10-01 09:15:00", true, day + 33300},
      {pg_timestamp, "2024-10-01 09:15:00.123456", true, day + 33300, 123456000},
      {pg_timestamp, "2024-10-01 09:15:00.123456789", true, day + 33300, 123456789},
      {pg_timestamp, "2024-10-01 09:15:00.1234567891", false},
      {pg_timestamp, "2024-12-31 23:59:60", true, At(2025, 1, 1)},
      {pg_timestamp, "0044-03-15 12:00:00 BC", true, At(-43, 3, 15, 43200)},
      {pg_timestamp, "2024-10-01", false},
      {pg_timestamp, "2024-10-01 09:15", false},
      {pg_timestamp, "2024-10-01T09:15:00", false},
      {pg_timestamp, "2024-10-01 09:15:00+02", false},
      {pg_timestamp, "2024-06-31 09:15:00", false},

      {pg_timestamptz, "2024-10-01 09:15:00+02", true, day + 33300 - 7200},
      {pg_timestamptz, "2024-10-01 09:15:00.5+05:30", true, day + 33300 - 19800, 500000000},
      {pg_timestamptz, "2024-10-01 09:15:00-03", true, day + 33300 + 10800},
      {pg_timestamptz, "1900-01-01 00:00:00+00:19:32", true, At(1900, 1, 1) - 1172},
      {pg_timestamptz, "0044-03-15 12:00:00+00 BC", true, At(-43, 3, 15, 43200)},
      {pg_timestamptz, "2024-10-01 09:15:00", false},
      {pg_timestamptz, "2024-10-01 09:15:00Z", false},
      {pg_timestamptz, "2024-10-01 09:15:00+2", false},
      {pg_timestamptz, "2023-02-29 09:15:00+02", false},

      {mysql, "2024-10-01", true, day},
      {mysql, "2024-10-01 09:15:00", true, day + 33300},
      {mysql, "2024-10-01 09:15:00.120000", true, day + 33300, 120000000},
      {mysql, "2024-10-01 09:15:00.5", true, day + 33300, 500000000},
      {mysql, "2024-10-01 09:15:00.1234567", false},
      {mysql, "2024-10-01 09:15:00.", false},
      {mysql, "2024-10-01 09:15", false},
      {mysql, "2024-10-01T09:15:00", false},
      {mysql, "2024-10-01 09:15:00Z", false},
      {mysql, "0000-01-01", true, At(0, 1, 1)},
      // Zero dates and the impossible dates a server keeps under ALLOW_INVALID_DATES are no
      // instant.
      {mysql, "0000-00-00", false},
      {mysql, "0000-00-00 00:00:00", false},
      {mysql, "2024-00-10", false},
      {mysql, "2024-02-31", false},
      {mysql, "2023-02-29 00:00:00", false},
      {mysql, "2024-02-29 00:00:00", true, At(2024, 2, 29)},
      {mysql, "2024-10-01 23:59:60", false},
  };
  // Each case runs independently; EXPECT rather than ASSERT lets every failing text be reported in
  // one run.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form.name) + " " + c.text);
    // Sentinel outputs that no accepted case in the table produces, so a failed parse that wrote
    // either output is caught below.
    int64_t seconds = -1;
    uint32_t nanos = 7;
    bool ok = ParseDateTime(c.text, c.form.form, seconds, nanos);
    EXPECT_EQ(ok, c.ok);
    // A parse that succeeded where it should have failed is already reported by the line above, so
    // its outputs are not compared.
    if (ok && c.ok) {
      EXPECT_EQ(seconds, c.seconds);
      EXPECT_EQ(nanos, c.nanos);
    } else if (!ok) {
      EXPECT_EQ(seconds, -1);
      EXPECT_EQ(nanos, 7u);
    }
  }
}

}  // namespace
}  // namespace veltrano::db
