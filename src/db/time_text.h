#pragma once

// Calendar arithmetic and the text forms of time values: RFC 3339 for JSON, the %v form for
// log lines and text conversions, and the date-time texts that SQLite databases commonly hold.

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

// Parses the date-time texts SQLite's own date functions write and read:
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD HH:MM:SS.fff",
// also with "T" between date and time, optionally followed by "Z" or a "+HH:MM"/"-HH:MM"
// offset. Text without a zone is read as UTC. Returns false for anything else.
bool ParseSqliteTime(std::string_view text, int64_t& unix_seconds, uint32_t& nanos);

// Scanning steps shared by the date-time parsers: exactly `width` decimal digits at pos, or
// the one character c at pos. Each advances pos only on success.
bool ReadFixedDigits(std::string_view text, size_t& pos, size_t width, int& out);
bool ExpectChar(std::string_view text, size_t& pos, char c);

}  // namespace veltrano::db
