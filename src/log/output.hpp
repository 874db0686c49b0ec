#pragma once
// The one write of an entry to the log's destination (standard error unless
// a test points it elsewhere). It keeps writing until every byte is out:
// through short writes, interruptions, and a non-blocking destination that
// is full (which it waits on). Any other failure loses the rest of the
// entry, except a pipe whose reader has gone, which ends the process as a
// closed pipe always does.
//
// When the destination is a terminal the entry goes out escaped (see
// terminal_escape.hpp), so that what clients send cannot drive it; to a file
// or a pipe every byte goes out as it is.

#include <sys/uio.h>

#include <cstddef>
#include <string_view>

namespace pier::log {

// Writes the pieces in order as one entry. The pieces are changed.
void writeOut(iovec* pieces, std::size_t count);
void writeOut(std::string_view bytes);

}  // namespace pier::log
