#pragma once
// HTTP dates, both ways. Written in the preferred form only; read in three
// forms, tried in this order:
//   Sun, 06 Nov 1994 08:49:37 GMT    the preferred form (IMF-fixdate)
//   Sunday, 06-Nov-94 08:49:37 GMT   the obsolete form; 69..99 are 1969..1999,
//                                    00..68 are 2000..2068; any zone
//                                    abbreviation is read as GMT
//   Sun Nov  6 08:49:37 1994         the asctime form, day padded with a space

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pier::http {

// Appends the IMF-fixdate form of a Unix second (UTC).
void appendHttpDate(std::string& out, std::int64_t unixSeconds);
std::string formatHttpDate(std::int64_t unixSeconds);
// The current time in that form, formatted at most once per second per thread.
std::string_view currentHttpDate();

// Seconds since the Unix epoch, or nothing when the text is none of the forms.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace pier::http
