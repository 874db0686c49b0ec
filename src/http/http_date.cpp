/*
 * Turns Unix seconds into HTTP date text and back with integer arithmetic. Writing splits the
 * seconds into a day number and a second of the day, and civilFromDays makes the date. Reading
 * gives each of the three parsers a fresh Cursor over the whole text; it fills a CivilTime, which
 * toUnixSeconds checks before daysFromCivil counts its days. The only lasting state is the
 * per-thread text that currentHttpDate keeps.
 */
#include "http/http_date.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

namespace pier::http {

namespace {

constexpr std::array<std::string_view, 7> shortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> longDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                          "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int unixEpochWeekday = 4;  // 1970-01-01 was a Thursday

// Days since 1970-01-01 and proleptic Gregorian dates, both ways (Hinnant's
// civil-from-days and days-from-civil): plain arithmetic, where gmtime_r
// would take a lock and read the time zone.
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

CivilDate civilFromDays(std::int64_t days) {
  // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0 becomes
  // 719468: era 4, day 135080 of it, year 369, day of year 306, which comes out as 1970-01-01.
  days += 719468;
  // Division rounds towards zero, so a negative count is lowered first to land in the era below:
  // -1 gives era -1, not 0.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month 0 is March; 10 and 11 are January and February of the next calendar year, hence the
  // (month <= 2) added to the year below.
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

std::int64_t daysFromCivil(int year, int month, int day) {
  // January and February count with the year that began the March before, as in civilFromDays.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = year - static_cast<int>(era * 400);
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilTime {
  int year = 0, month = 0, day = 0;  // month 1..12
  int hour = 0, minute = 0, second = 0;
};

// A forward-only reader over the date text; every step either consumes what
// it expects or fails without consuming.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool atEnd() const { return rest_.empty(); }

  bool literal(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  template <std::size_t N>
  bool name(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  // Takes exactly count digits, no sign or blank; value is written only when all of them are
  // there.
  bool digits(int count, int& value) {
    if (rest_.size() < static_cast<std::size_t>(count)) return false;
    int result = 0;
    for (int i = 0; i < count; ++i) {
      char c = rest_[i];
      if (c < '0' || c > '9') return false;
      result = result * 10 + (c - '0');
    }
    rest_.remove_prefix(count);
    value = result;
    return true;
  }

  // HH:MM:SS
  bool timeOfDay(CivilTime& t) {
    return digits(2, t.hour) && literal(":") && digits(2, t.minute) && literal(":") && digits(2, t.second);
  }

  bool zoneAbbreviation() {
    std::size_t length = 0;
    while (length < rest_.size() && rest_[length] >= 'A' && rest_[length] <= 'Z') ++length;
    if (length < 3 || length > 5) return false;
    rest_.remove_prefix(length);
    return true;
  }

 private:
  std::string_view rest_;
};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

bool isValid(const CivilTime& t) {
  // The month is tested before daysInMonth uses it as an index. The time needs no lower bounds,
  // since digits() yields no negative number; a second of 60 is refused.
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysInMonth(t.year, t.month) && t.hour < 24 &&
         t.minute < 60 && t.second < 60;
}

std::optional<std::int64_t> toUnixSeconds(const CivilTime& t) {
  if (!isValid(t)) return std::nullopt;
  return daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<std::int64_t> parsePreferred(std::string_view text) {
  Cursor c(text);
  CivilTime t;
  int ignored = 0;
  // The weekday must be a known name but is not compared with the date. In the obsolete form Sun
  // matches the start of Sunday, and the comma then fails.
  if (c.name(shortDayNames, ignored) && c.literal(", ") && c.digits(2, t.day) && c.literal(" ") &&
      c.name(monthNames, t.month) && c.literal(" ") && c.digits(4, t.year) && c.literal(" ") && c.timeOfDay(t) &&
      c.literal(" GMT") && c.atEnd()) {
    t.month += 1;
    return toUnixSeconds(t);
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseObsolete(std::string_view text) {
  Cursor c(text);
  CivilTime t;
  int ignored = 0;
  if (c.name(longDayNames, ignored) && c.literal(", ") && c.digits(2, t.day) && c.literal("-") &&
      c.name(monthNames, t.month) && c.literal("-") && c.digits(2, t.year) && c.literal(" ") && c.timeOfDay(t) &&
      c.literal(" ") && c.zoneAbbreviation() && c.atEnd()) {
    t.month += 1;
    // The century goes in before the conversion, which counts days from the full year.
    t.year += t.year >= 69 ? 1900 : 2000;
    return toUnixSeconds(t);
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseAsctime(std::string_view text) {
  Cursor c(text);
  CivilTime t;
  int ignored = 0;
  if (!(c.name(shortDayNames, ignored) && c.literal(" ") && c.name(monthNames, t.month) && c.literal(" "))) {
    return std::nullopt;
  }
  // One space is consumed already, so a second one means a padded, single-digit day: "Nov  6"
  // reads one digit, "Nov 16" two.
  bool dayRead = c.literal(" ") ? c.digits(1, t.day) : c.digits(2, t.day);
  if (dayRead && c.literal(" ") && c.timeOfDay(t) && c.literal(" ") && c.digits(4, t.year) && c.atEnd()) {
    t.month += 1;
    return toUnixSeconds(t);
  }
  return std::nullopt;
}

}  // namespace

void appendHttpDate(std::string& out, std::int64_t unixSeconds) {
  // Rounds down for times before 1970, which keeps secondOfDay in 0 to 86399: -1 is day -1, second
  // 86399, so 23:59:59 on 31 December 1969.
  std::int64_t dayNumber = unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
  auto secondOfDay = static_cast<unsigned>(unixSeconds - dayNumber * 86400);
  CivilDate date = civilFromDays(dayNumber);
  // Written into one small array and appended once: this runs for every
  // file reply's Last-Modified.
  char text[64];
  char* at = text;
  auto put = [&at](std::string_view piece) { at = std::copy(piece.begin(), piece.end(), at); };
  auto putTwoDigits = [&at](unsigned value) {
    *at++ = static_cast<char>('0' + value / 10);
    *at++ = static_cast<char>('0' + value % 10);
  };
  // The remainder of a negative day number can be negative; adding 7 and reducing again keeps the
  // index in 0 to 6. Day -5 gives -1, then 6, Sat.
  put(shortDayNames[static_cast<std::size_t>((((dayNumber + unixEpochWeekday) % 7) + 7) % 7)]);
  put(", ");
  putTwoDigits(date.day);
  *at++ = ' ';
  put(monthNames[date.month - 1]);
  *at++ = ' ';
  // Four digits with leading zeros, so 800 is written 0800; years outside this range go out at
  // their own length, with a sign when negative.
  if (date.year >= 0 && date.year <= 9999) {
    putTwoDigits(static_cast<unsigned>(date.year / 100));
    putTwoDigits(static_cast<unsigned>(date.year % 100));
  } else {
    at = std::to_chars(at, text + sizeof text, date.year).ptr;
  }
  *at++ = ' ';
  putTwoDigits(secondOfDay / 3600);
  *at++ = ':';
  putTwoDigits(secondOfDay / 60 % 60);
  *at++ = ':';
  putTwoDigits(secondOfDay % 60);
  put(" GMT");
  out.append(text, static_cast<std::size_t>(at - text));
}

std::string formatHttpDate(std::int64_t unixSeconds) {
  std::string out;
  appendHttpDate(out, unixSeconds);
  return out;
}

std::string_view currentHttpDate() {
  // The returned view points into this thread's string: it must not be kept across a later call,
  // which may rewrite the text, nor beyond the thread's life.
  thread_local std::int64_t cachedSecond = -1;
  thread_local std::string cached;
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != cachedSecond) {
    cachedSecond = now.tv_sec;
    cached.clear();
    appendHttpDate(cached, now.tv_sec);
  }
  return cached;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // Tests whether there is a result, not its value, so the epoch itself, 0 seconds, is returned as
  // a date.
  if (auto seconds = parsePreferred(text)) return seconds;
  if (auto seconds = parseObsolete(text)) return seconds;
  return parseAsctime(text);
}

}  // namespace pier::http
