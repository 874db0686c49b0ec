#pragma once
// Reading a file at explicit offsets, so that the handle's position never
// matters and a retry after an interrupted call reads the same bytes.
//
// Not networking, but a platform call, and net/ is the project's platform
// layer: the one module below both the reply writer (http), which copies a
// file that sendfile cannot send, and the file server, which reads for
// sniffing and for multipart bodies. The file server sits above http, so
// this could live in no module of either.

#include <cstddef>
#include <cstdint>

namespace pier::net {

struct FileRead {
  std::size_t count = 0;  // bytes read
  int error = 0;          // errno of the read that failed, 0 when none did
};

// Reads until size bytes are in buffer, the file ends (count < size, no
// error) or a read fails (the bytes before it are kept).
FileRead readFileAt(int descriptor, char* buffer, std::size_t size, std::int64_t offset);

}  // namespace pier::net
