#pragma once
// A file's modification time as the file system reports it: whole seconds
// since the Unix epoch (floored, so the nanoseconds are never negative) and
// the fraction of the second.

#include <cstdint>

namespace pier::fileserver {

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  // A time of exactly 1970-01-01 00:00:00 UTC carries no information: files
  // with it get no Last-Modified and their date conditions are ignored.
  bool isUnixEpoch() const { return seconds == 0 && nanoseconds == 0; }
};

}  // namespace pier::fileserver
