#pragma once

// Calendar arithmetic and the text forms of time values: RFC 3339 for JSON, the %v form for
// log lines and text conversions, and the date-time texts the engines hand over.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/value.h"

namespace veltrano::db {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

// The offset from UTC, in seconds, of the computer's local time zone at that instant, and
// the zone's abbreviation.
int32_t LocalOffsetSeconds(int64_t unix_seconds, std::string* abbreviation = nullptr);

// "2024-10-01T09:15:00Z", "2024-10-01T09:15:00.5+01:00": fractional seconds only as far as
// they are non-zero; a local time carries the local offset ("Z" when it is zero).
void AppendRfc3339(std::string& out, int64_t unix_seconds, uint32_t nanos, TimeZoneKind zone);

// "2024-10-01 09:15:00 +0000 UTC": the %v form.
std::string TimeText(int64_t unix_seconds, uint32_t nanos, TimeZoneKind zone);

// The date-time text forms the engines hand over, read by one parser. Every form is a date
// "YYYY-MM-DD", optionally followed by a time "HH:MM:SS" with a fraction and a zone offset;
// the rules say which parts an engine's form has and how far each may go. A date that does
// not exist (2023-02-29) or a time out of range is never read, whatever the form.
struct DateTimeForm {
  enum class Time { kNone, kOptional, kRequired };
  enum class Zone { kNone, kOptional, kRequired };

  size_t max_year_digits = 4;   // at least four are always required
  Time time = Time::kOptional;
  bool t_separator = false;     // "T" between date and time, besides " "
  bool seconds_optional = false;  // "HH:MM" alone
  int max_second = 59;
  // Fraction digits beyond max_fraction_digits fail the text, unless extra ones are
  // ignored (past the ninth they add nothing).
  size_t max_fraction_digits = 9;
  bool ignore_extra_fraction_digits = false;
  // Optional: "Z" or "+HH:MM"/"-HH:MM" within a day. Required: "+HH", "+HH:MM" or
  // "+HH:MM:SS", as PostgreSQL prints an offset.
  Zone zone = Zone::kNone;
  bool bc_suffix = false;  // " BC" after everything, for years before year 1
};

// SQLite's own date functions: "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" and
// "YYYY-MM-DD HH:MM:SS.fff", also with "T" between date and time, optionally followed by "Z"
// or a "+HH:MM"/"-HH:MM" offset.
inline constexpr DateTimeForm kSqliteDateTime{.time = DateTimeForm::Time::kOptional,
                                              .t_separator = true,
                                              .seconds_optional = true,
                                              .ignore_extra_fraction_digits = true,
                                              .zone = DateTimeForm::Zone::kOptional};
// PostgreSQL's ISO output of date, timestamp and timestamptz: "2024-10-01",
// "2024-10-01 09:15:00.123456", "2024-10-01 09:15:00+02", "+05:30", also with more than four
// year digits and a " BC" suffix.
inline constexpr DateTimeForm kPostgresDate{
    .max_year_digits = 7, .time = DateTimeForm::Time::kNone, .max_second = 60, .bc_suffix = true};
inline constexpr DateTimeForm kPostgresTimestamp{
    .max_year_digits = 7, .time = DateTimeForm::Time::kRequired, .max_second = 60, .bc_suffix = true};
inline constexpr DateTimeForm kPostgresTimestamptz{.max_year_digits = 7,
                                                   .time = DateTimeForm::Time::kRequired,
                                                   .max_second = 60,
                                                   .zone = DateTimeForm::Zone::kRequired,
                                                   .bc_suffix = true};
// MariaDB/MySQL text results of DATE, DATETIME and TIMESTAMP: "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD HH:MM:SS.ffffff".
inline constexpr DateTimeForm kMySQLDateTime{.time = DateTimeForm::Time::kOptional, .max_fraction_digits = 6};

// Reads text in the given form as an instant; text without a zone is read as UTC. Returns
// false, leaving the outputs alone, for anything else.
bool ParseDateTime(std::string_view text, const DateTimeForm& form, int64_t& unix_seconds, uint32_t& nanos);

// Whether the calendar fields name a real date and time of day (a leap second where
// max_second allows it).
bool IsValidDateTime(int64_t year, int month, int day, int hour, int minute, int second, int max_second = 59);

// Scanning steps shared by the parsers of text forms: exactly `width` decimal digits at pos,
// or the one character c at pos. Each advances pos only on success.
bool ReadFixedDigits(std::string_view text, size_t& pos, size_t width, int& out);
bool ExpectChar(std::string_view text, size_t& pos, char c);

}  // namespace veltrano::db
