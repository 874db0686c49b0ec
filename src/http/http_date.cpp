#include "http/http_date.hpp"

#include <cstdio>
#include <ctime>

namespace pier::http {

void appendHttpDate(std::string& out, std::int64_t unixSeconds) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t seconds = static_cast<time_t>(unixSeconds);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                             utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                             utc.tm_sec);
  out.append(text, static_cast<std::size_t>(length));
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
