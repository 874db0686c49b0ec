/*
 * Sends each range as a part head followed by the file's bytes, then the closing text. One framing
 * string and one buffer serve all parts, so each write is awaited before either is filled again. A
 * write error or a short read ends the coroutine before the closing text.
 */
#include "fileserver/multipart_writer.hpp"

#include <algorithm>
#include <memory>

#include "net/file_read.hpp"

namespace pier::fileserver {

namespace {

constexpr std::size_t copyBufferSize = 32 * 1024;

// Room for the largest part, up to copyBufferSize; left uninitialised, as
// every byte used is read from the file first.
std::size_t copyBufferFor(const MultipartBody& body) {
  // Starting at 1 keeps the buffer from being empty when there is no range with bytes in it.
  std::int64_t largest = 1;
  for (const ByteRange& range : body.ranges()) largest = std::max(largest, range.length);
  return static_cast<std::size_t>(std::min<std::int64_t>(largest, copyBufferSize));
}

}  // namespace

asio::awaitable<void> writeMultipartBody(http::ReplyWriter& w, const MultipartBody& body, int fileDescriptor) {
  const std::size_t bufferSize = copyBufferFor(body);
  auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
  std::string framing;
  for (std::size_t i = 0; i < body.ranges().size(); ++i) {
    framing.clear();
    body.appendPartHead(framing, i);
    if (auto [written, error] = co_await w.writeBody(framing); error) co_return;

    const ByteRange& range = body.ranges()[i];
    std::int64_t offset = range.first;
    std::int64_t remaining = range.length;
    while (remaining > 0) {
      // A range of 70000 bytes goes out in pieces of 32768, 32768 and 4464.
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, bufferSize));
      net::FileRead read = net::readFileAt(fileDescriptor, buffer.get(), want, offset);
      if (read.count > 0) {
        // Bytes of a short read are still sent before the check below ends the body.
        if (auto [written, error] = co_await w.writeBody({buffer.get(), read.count}); error) co_return;
      }
      if (read.count < want) co_return;  // read failure, or the file shrank
      offset += static_cast<std::int64_t>(read.count);
      remaining -= static_cast<std::int64_t>(read.count);
    }
  }
  framing.clear();
  body.appendClosing(framing);
  co_await w.writeBody(framing);
}

}  // namespace pier::fileserver
