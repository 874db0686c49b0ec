#include "http/http_date.hpp"

#include <cstdio>
#include <ctime>

namespace pier::http {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The proleptic Gregorian date of a day count since 1970-01-01 (Hinnant's
// days-to-civil); plain arithmetic, where gmtime_r would take a lock and
// read the time zone.
CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

void appendTwoDigits(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

void appendHttpDate(std::string& out, std::int64_t unixSeconds) {
  static constexpr const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01 was a Thursday
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t dayNumber = unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
  auto secondOfDay = static_cast<unsigned>(unixSeconds - dayNumber * 86400);
  CivilDate date = civilFromDays(dayNumber);
  out += days[((dayNumber % 7) + 7) % 7];
  out += ", ";
  appendTwoDigits(out, date.day);
  out += ' ';
  out += months[date.month - 1];
  out += ' ';
  std::string year = std::to_string(date.year);
  if (year.size() < 4 && date.year >= 0) out.append(4 - year.size(), '0');
  out += year;
  out += ' ';
  appendTwoDigits(out, secondOfDay / 3600);
  out += ':';
  appendTwoDigits(out, secondOfDay / 60 % 60);
  out += ':';
  appendTwoDigits(out, secondOfDay % 60);
  out += " GMT";
}

std::string formatHttpDate(std::int64_t unixSeconds) {
  std::string out;
  appendHttpDate(out, unixSeconds);
  return out;
}

std::string_view currentHttpDate() {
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

}  // namespace pier::http
