/*
 * Fills a buffer with repeated pread calls, since one call may return fewer bytes than asked.
 */
#include "net/file_read.hpp"

#include <unistd.h>

#include <cerrno>

namespace pier::net {

FileRead readFileAt(int descriptor, char* buffer, std::size_t size, std::int64_t offset) {
  FileRead read;
  while (read.count < size) {
    // With 100 of 300 bytes read from offset 50, the next call asks for 200 at 150.
    ssize_t got = ::pread(descriptor, buffer + read.count, size - read.count,
                          static_cast<off_t>(offset + static_cast<std::int64_t>(read.count)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read.error = errno;
      break;
    }
    if (got == 0) break;
    read.count += static_cast<std::size_t>(got);
  }
  return read;
}

}  // namespace pier::net
