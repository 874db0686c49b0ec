#pragma once
// Streaming a multipart/byteranges body range by range through a fixed
// buffer, so any number and size of ranges take bounded memory.

#include <asio.hpp>

#include "fileserver/byte_ranges.hpp"
#include "http/reply_writer.hpp"

namespace pier::fileserver {

// Writes the whole body. A failed or short read ends it early; the reply is
// then shorter than its Content-Length and the connection is not reused.
asio::awaitable<void> writeMultipartBody(http::ReplyWriter& w, const MultipartBody& body, int fileDescriptor);

}  // namespace pier::fileserver
