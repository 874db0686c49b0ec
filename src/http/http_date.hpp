#pragma once
// HTTP dates in the preferred IMF-fixdate form: Sun, 06 Nov 1994 08:49:37 GMT.

#include <cstdint>
#include <string>
#include <string_view>

namespace pier::http {

// Appends the IMF-fixdate form of a Unix second (UTC).
void appendHttpDate(std::string& out, std::int64_t unixSeconds);
std::string formatHttpDate(std::int64_t unixSeconds);
// The current time in that form, formatted at most once per second per thread.
std::string_view currentHttpDate();

}  // namespace pier::http
