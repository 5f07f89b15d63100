/*
 * Formats instants as text and reads engine date-time texts back into instants, with all calendar
 * work done on days counted from 1970-01-01 in the proleptic Gregorian calendar. On output, an
 * instant is shifted by the zone offset and split by AppendDateTime into a day, through
 * CivilFromDays, and a second of that day. On input, ParseDateTime reads the date and then, as the
 * DateTimeForm allows, the time through ReadTime and the zone through ReadZone. It checks the
 * fields with IsValidDateTime and converts them back through DaysFromCivil. ReadFixedDigits and
 * ExpectChar are the scanning steps, and each one moves pos only when it matches.
 */
#include "db/time_text.h"

#include <ctime>

namespace veltrano::db {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Writes the sign first and then zeros up to width, so the padding counts digits only: year 5 at
// width 4 gives "0005" and -5 gives "-0005".
void AppendDigits(std::string& out, int64_t value, int width) {
  char buffer[24];
  int n = 0;
  uint64_t v = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
  do {
    buffer[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) out.push_back('-');
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buffer[--n]);
}

// ".5", ".123456789"; nothing for whole seconds.
void AppendFraction(std::string& out, uint32_t nanos) {
  // nanos is taken as nine digits, so it must be below one billion; trailing zeros are dropped, so
  // 500000000 gives ".5".
  if (nanos == 0) return;
  char digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  int last = 8;
  while (digits[last] == '0') --last;
  out.push_back('.');
  out.append(digits, static_cast<size_t>(last + 1));
}

// Floor division, so that instants before 1970 fall on the right day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// FloorDiv keeps second_of_day in 0..86399 for instants before 1970: -1 gives day -1 and second
// 86399, so the text is 1969-12-31 23:59:59.
void AppendDateTime(std::string& out, int64_t local_seconds, char separator) {
  int64_t days = FloorDiv(local_seconds, kSecondsPerDay);
  int64_t second_of_day = local_seconds - days * kSecondsPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  AppendDigits(out, year, 4);
  out.push_back('-');
  AppendDigits(out, month, 2);
  out.push_back('-');
  AppendDigits(out, day, 2);
  out.push_back(separator);
  AppendDigits(out, second_of_day / 3600, 2);
  out.push_back(':');
  AppendDigits(out, second_of_day / 60 % 60, 2);
  out.push_back(':');
  AppendDigits(out, second_of_day % 60, 2);
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Howard Hinnant's days-from-civil algorithm.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Counts years from March, so that a leap day is the last day of its year. An era is 400 years
  // of 146097 days. 719468 is the day count from 0000-03-01 to 1970-01-01: 1970-01-01 becomes year
  // 1969, era 4, yoe 369 and doy 306, which gives doe 135080 and a result of 0.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: it moves the count to 0000-03-01, splits it into eras and years,
// and then turns the March-based month back into January-based.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

int32_t LocalOffsetSeconds(int64_t unix_seconds, std::string* abbreviation) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  // When the conversion fails, the zone is treated as UTC with offset 0. tm_gmtoff and tm_zone are
  // fields of the platform's struct tm.
  if (localtime_r(&t, &local) == nullptr) {
    if (abbreviation != nullptr) *abbreviation = "UTC";
    return 0;
  }
  if (abbreviation != nullptr) *abbreviation = local.tm_zone != nullptr ? local.tm_zone : "";
  return static_cast<int32_t>(local.tm_gmtoff);
}

void AppendRfc3339(std::string& out, int64_t unix_seconds, uint32_t nanos, TimeZoneKind zone) {
  // The offset is added before formatting, so the digits show local wall time; an offset of 19800
  // is written as "+05:30", and any seconds in the offset are not written.
  int32_t offset = zone == TimeZoneKind::kLocal ? LocalOffsetSeconds(unix_seconds) : 0;
  AppendDateTime(out, unix_seconds + offset, 'T');
  AppendFraction(out, nanos);
  if (offset == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset < 0 ? '-' : '+');
  int32_t magnitude = offset < 0 ? -offset : offset;
  AppendDigits(out, magnitude / 3600, 2);
  out.push_back(':');
  AppendDigits(out, magnitude / 60 % 60, 2);
}

std::string TimeText(int64_t unix_seconds, uint32_t nanos, TimeZoneKind zone) {
  std::string abbreviation = "UTC";
  // The abbreviation stays "UTC" for a UTC instant. The offset always appears as four digits with
  // no colon: -18000 gives "-0500" and 0 gives "+0000".
  int32_t offset = zone == TimeZoneKind::kLocal ? LocalOffsetSeconds(unix_seconds, &abbreviation) : 0;
  std::string out;
  AppendDateTime(out, unix_seconds + offset, ' ');
  AppendFraction(out, nanos);
  out.push_back(' ');
  out.push_back(offset < 0 ? '-' : '+');
  int32_t magnitude = offset < 0 ? -offset : offset;
  AppendDigits(out, magnitude / 3600, 2);
  AppendDigits(out, magnitude / 60 % 60, 2);
  out.push_back(' ');
  out += abbreviation;
  return out;
}

namespace {

// "HH:MM:SS", or "HH:MM" where the form lets seconds go, then a fraction after the seconds.
bool ReadTime(std::string_view text, size_t& pos, const DateTimeForm& form, int& hour, int& minute, int& second,
              uint32_t& fraction) {
  if (!ReadFixedDigits(text, pos, 2, hour) || !ExpectChar(text, pos, ':') || !ReadFixedDigits(text, pos, 2, minute)) {
    return false;
  }
  // Without a second colon the text is read as "HH:MM" only where the form allows it, and in that
  // case no fraction is read.
  if (!ExpectChar(text, pos, ':')) return form.seconds_optional;
  if (!ReadFixedDigits(text, pos, 2, second)) return false;
  if (!ExpectChar(text, pos, '.')) return true;
  const size_t start = pos;
  uint32_t scale = 100000000;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Stopping at max_fraction_digits leaves the extra digits unread, so ParseDateTime then fails
    // on pos != size. Each digit adds value times scale, so ".5" gives 500000000 ns.
    if (pos - start == form.max_fraction_digits && !form.ignore_extra_fraction_digits) break;
    fraction += static_cast<uint32_t>(text[pos] - '0') * scale;  // digits past the ninth add 0
    scale /= 10;
    ++pos;
  }
  // A "." with no digits after it fails.
  return pos != start;
}

// The zone after the time, as a signed offset from UTC in seconds.
bool ReadZone(std::string_view text, size_t& pos, const DateTimeForm& form, int32_t& offset) {
  // kNone reads nothing here, so any zone text is left over and fails ParseDateTime's end check; a
  // missing sign passes only for kOptional.
  if (form.zone == DateTimeForm::Zone::kNone) return true;
  if (form.zone == DateTimeForm::Zone::kOptional && ExpectChar(text, pos, 'Z')) return true;
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return form.zone == DateTimeForm::Zone::kOptional;
  const int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  int hours = 0, minutes = 0, seconds = 0;
  if (form.zone == DateTimeForm::Zone::kOptional) {
    // "+HH:MM" within a day, as SQLite writes it.
    if (!ReadFixedDigits(text, pos, 2, hours) || !ExpectChar(text, pos, ':') ||
        !ReadFixedDigits(text, pos, 2, minutes) || hours > 23 || minutes > 59) {
      return false;
    }
  } else {
    // "+HH", "+HH:MM" or "+HH:MM:SS", as PostgreSQL prints an offset.
    if (!ReadFixedDigits(text, pos, 2, hours)) return false;
    if (ExpectChar(text, pos, ':')) {
      if (!ReadFixedDigits(text, pos, 2, minutes)) return false;
      if (ExpectChar(text, pos, ':') && !ReadFixedDigits(text, pos, 2, seconds)) return false;
    }
  }
  // "+05:30" gives 19800 and "-02" gives -7200; ParseDateTime subtracts the offset to reach UTC.
  offset = sign * (hours * 3600 + minutes * 60 + seconds);
  return true;
}

}  // namespace

// The month range is tested before DaysInMonth, and && stops early, so kDays is never indexed out
// of range.
bool IsValidDateTime(int64_t year, int month, int day, int hour, int minute, int second, int max_second) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 &&
         minute >= 0 && minute <= 59 && second >= 0 && second <= max_second;
}

bool ParseDateTime(std::string_view text, const DateTimeForm& form, int64_t& unix_seconds, uint32_t& nanos) {
  size_t pos = 0;
  int64_t year = 0;
  // pos counts the year digits read, so the check pos < 4 below requires at least four of them.
  while (pos < text.size() && pos < form.max_year_digits && text[pos] >= '0' && text[pos] <= '9') {
    year = year * 10 + (text[pos] - '0');
    ++pos;
  }
  int month = 0, day = 0;
  if (pos < 4 || !ExpectChar(text, pos, '-') || !ReadFixedDigits(text, pos, 2, month) || !ExpectChar(text, pos, '-') ||
      !ReadFixedDigits(text, pos, 2, day)) {
    return false;
  }
  int hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0;
  int32_t offset = 0;
  // kRequired always expects a separator, kOptional only when ' ' or 'T' comes next, and kNone
  // never reads a time, so a time after a date-only form fails the end check.
  const bool time_follows = form.time == DateTimeForm::Time::kRequired ||
                            (form.time == DateTimeForm::Time::kOptional && pos < text.size() &&
                             (text[pos] == ' ' || (form.t_separator && text[pos] == 'T')));
  if (time_follows) {
    if (!ExpectChar(text, pos, ' ') && !(form.t_separator && ExpectChar(text, pos, 'T'))) return false;
    if (!ReadTime(text, pos, form, hour, minute, second, fraction) || !ReadZone(text, pos, form, offset)) return false;
  }
  if (form.bc_suffix && text.substr(pos) == " BC") {
    // "0044-03-15 BC" gives year -43.
    year = 1 - year;  // 1 BC is year 0 of the proleptic Gregorian calendar
    pos = text.size();
  }
  if (pos != text.size() || !IsValidDateTime(year, month, day, hour, minute, second, form.max_second)) return false;
  unix_seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
                 hour * 3600 + minute * 60 + second - offset;
  nanos = fraction;
  return true;
}

bool ReadFixedDigits(std::string_view text, size_t& pos, size_t width, int& out) {
  // The bounds are checked before any digit is read, and pos and out are left alone on failure.
  if (pos + width > text.size()) return false;
  int value = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  out = value;
  return true;
}

bool ExpectChar(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace veltrano::db
