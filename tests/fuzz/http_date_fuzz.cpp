// The date parser, both ways round. A text that parses gives a second that
// formats to a date reading back as the same second; and a second drawn from
// the input, written in each of the three accepted forms, reads back as
// itself (the obsolete form only inside its century window).

#include <cstdio>
#include <string>

#include "fuzz_support.hpp"
#include "http/http_date.hpp"

namespace {

using namespace pier;

// 0000-01-01 and 10000-01-01: four-digit years are all the forms can hold.
constexpr std::int64_t firstSecond = -62167219200;
constexpr std::int64_t endSecond = 253402300800;

constexpr const char* longDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string longDayName(std::string_view shortName) {
  for (const char* name : longDayNames)
    if (std::string_view(name).substr(0, 3) == shortName) return name;
  return "?";
}

// Sun, 06 Nov 1994 08:49:37 GMT
struct Fields {
  std::string_view day, date, month, year, time;
};
Fields fieldsOf(std::string_view preferred) {
  return {preferred.substr(0, 3), preferred.substr(5, 2), preferred.substr(8, 3), preferred.substr(12, 4),
          preferred.substr(17, 8)};
}

void checkAllForms(std::int64_t second) {
  std::string preferred = http::formatHttpDate(second);
  FUZZ_CHECK(preferred.size() == 29);
  FUZZ_CHECK(http::parseHttpDate(preferred) == second);
  Fields f = fieldsOf(preferred);

  std::string asctime = std::string(f.day) + " " + std::string(f.month) + " " +
                        (f.date[0] == '0' ? " " + std::string(f.date.substr(1)) : std::string(f.date)) + " " +
                        std::string(f.time) + " " + std::string(f.year);
  FUZZ_CHECK(http::parseHttpDate(asctime) == second);

  int year = std::stoi(std::string(f.year));
  std::string obsolete = longDayName(f.day) + ", " + std::string(f.date) + "-" + std::string(f.month) + "-" +
                         std::string(f.year.substr(2)) + " " + std::string(f.time) + " PST";
  bool inWindow = year >= 1969 && year <= 2068;
  auto read = http::parseHttpDate(obsolete);
  if (inWindow) {
    FUZZ_CHECK(read == second);
  } else {
    // The same two digits name the year of the other century.
    FUZZ_CHECK(read.has_value() || (f.month == "Feb" && f.date == "29"));
    if (read) FUZZ_CHECK(*read != second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  auto drawn = static_cast<std::int64_t>(choices.number(8));
  std::string_view text = choices.rest();

  auto seconds = http::parseHttpDate(text);
  if (seconds) {
    FUZZ_CHECK(*seconds >= firstSecond && *seconds < endSecond);
    std::string again = http::formatHttpDate(*seconds);
    FUZZ_CHECK(http::parseHttpDate(again) == seconds);
    // Whatever the form, the text carries the time of day as written.
    FUZZ_CHECK(text.find(std::string_view(again).substr(17, 8)) != std::string_view::npos);
    // Only the three forms, which never exceed this length.
    FUZZ_CHECK(text.size() >= 24 && text.size() <= 35);
  }

  std::int64_t span = endSecond - firstSecond;
  std::int64_t second = firstSecond + static_cast<std::int64_t>(static_cast<std::uint64_t>(drawn) % span);
  checkAllForms(second);
  return 0;
}
