#include "db/time_text.h"

#include <ctime>

namespace veltrano::db {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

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

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Howard Hinnant's days-from-civil algorithm.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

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
  if (localtime_r(&t, &local) == nullptr) {
    if (abbreviation != nullptr) *abbreviation = "UTC";
    return 0;
  }
  if (abbreviation != nullptr) *abbreviation = local.tm_zone != nullptr ? local.tm_zone : "";
  return static_cast<int32_t>(local.tm_gmtoff);
}

void AppendRfc3339(std::string& out, int64_t unix_seconds, uint32_t nanos, TimeZoneKind zone) {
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

bool ParseSqliteTime(std::string_view text, int64_t& unix_seconds, uint32_t& nanos) {
  size_t pos = 0;
  int year, month, day;
  if (!ReadFixedDigits(text, pos, 4, year) || !ExpectChar(text, pos, '-') || !ReadFixedDigits(text, pos, 2, month) ||
      !ExpectChar(text, pos, '-') || !ReadFixedDigits(text, pos, 2, day)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  int hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0;
  int32_t offset = 0;
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    ++pos;
    if (!ReadFixedDigits(text, pos, 2, hour) || !ExpectChar(text, pos, ':') || !ReadFixedDigits(text, pos, 2, minute)) {
      return false;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadFixedDigits(text, pos, 2, second)) return false;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t start = pos;
        uint32_t scale = 100000000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          fraction += static_cast<uint32_t>(text[pos] - '0') * scale;  // digits past the ninth add 0
          scale /= 10;
          ++pos;
        }
        if (pos == start) return false;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
    if (pos < text.size()) {
      if (text[pos] == 'Z') {
        ++pos;
      } else if (text[pos] == '+' || text[pos] == '-') {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int offset_hours, offset_minutes;
        if (!ReadFixedDigits(text, pos, 2, offset_hours) || !ExpectChar(text, pos, ':') ||
            !ReadFixedDigits(text, pos, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
          return false;
        }
        offset = sign * (offset_hours * 3600 + offset_minutes * 60);
      }
    }
  }
  if (pos != text.size()) return false;
  unix_seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
                 hour * 3600 + minute * 60 + second - offset;
  nanos = fraction;
  return true;
}

bool ReadFixedDigits(std::string_view text, size_t& pos, size_t width, int& out) {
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
