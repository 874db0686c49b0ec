#include "http/reply_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "http/connection_state.hpp"
#include "http/http_date.hpp"
#include "http/request_parser.hpp"
#include "log/log.hpp"

namespace pier::http {

namespace {

// Bodies left unread by a handler are skipped up to this size so that the
// connection can carry on; anything longer closes it.
constexpr std::int64_t maxSkippedBodyBytes = 262144;

const net::Error& hijackedError() {
  static const net::Error error = net::Error::other("http: connection has been hijacked");
  return error;
}
const net::Error& bodyNotAllowedError() {
  static const net::Error error = net::Error::other("http: request method or response status code does not allow body");
  return error;
}
const net::Error& contentLengthError() {
  static const net::Error error = net::Error::other("http: wrote more than the declared Content-Length");
  return error;
}

bool statusAllowsBody(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

bool parseLength(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0 && text[0] != '+' && text[0] != '-';
}

// A field value as it may go on the wire: line ends become spaces, outer
// white space goes.
void appendCleanValue(std::string& out, std::string_view value) {
  std::size_t first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return;
  std::size_t last = value.find_last_not_of(" \t\r\n");
  for (char c : value.substr(first, last - first + 1)) out += (c == '\r' || c == '\n') ? ' ' : c;
}

}  // namespace

ReplyWriter::ReplyWriter(ConnectionState& connection, Request& request)
    : connection_(connection), request_(request), header_(connection.replyHeader()) {
  header_.clear();
}

HeaderFields& ReplyWriter::replyHeader() {
  if (status_ == 0 && !takenOver_) return header_;
  connection_.scratchHeader().clear();
  return connection_.scratchHeader();
}

bool ReplyWriter::bodyAllowed() const { return statusAllowsBody(status_); }

void ReplyWriter::requestTooLarge() {
  closeAfterReply_ = true;
  bodyLimitHit_ = true;
  if (status_ == 0) header_.set("Connection", "close");
}

void ReplyWriter::writeStatus(int code) {
  if (takenOver_) {
    LogFormat("http: response.WriteHeader on hijacked connection");
    return;
  }
  if (status_ != 0) {
    LogFormat("http: superfluous response.WriteHeader call");
    return;
  }
  if (code < 100 || code > 999) throw std::invalid_argument("invalid WriteHeader code " + std::to_string(code));
  status_ = code;
  std::string_view length = header_.get("Content-Length");
  if (!length.empty()) {
    std::int64_t value = 0;
    if (parseLength(length, value)) {
      declaredLength_ = value;
    } else {
      LogFormat("http: invalid Content-Length of \"%s\"", length);
      header_.del("Content-Length");
    }
  }
}

asio::awaitable<std::pair<std::size_t, net::Error>> ReplyWriter::writeBody(std::string_view bytes) {
  if (takenOver_) {
    LogFormat("http: response.Write on hijacked connection");
    co_return std::pair{std::size_t{0}, hijackedError()};
  }
  if (status_ == 0) writeStatus(200);
  if (bytes.empty()) co_return std::pair{std::size_t{0}, net::Error()};
  if (!bodyAllowed()) co_return std::pair{std::size_t{0}, bodyNotAllowedError()};
  bytesWritten_ += static_cast<std::int64_t>(bytes.size());
  if (declaredLength_ != -1 && bytesWritten_ > declaredLength_) {
    co_return std::pair{std::size_t{0}, contentLengthError()};
  }
  const std::size_t total = bytes.size();
  char* buffer = connection_.replyBody();
  while (bytes.size() > replyBodyBufferSize - bodyBuffered_) {
    if (bodyBuffered_ == 0) {
      // A large write with an empty buffer goes straight through as one piece.
      net::Error error = co_await writeChunk(bytes);
      co_return std::pair{error ? std::size_t{0} : total, error};
    }
    std::size_t room = replyBodyBufferSize - bodyBuffered_;
    std::memcpy(buffer + bodyBuffered_, bytes.data(), room);
    bodyBuffered_ += room;
    bytes.remove_prefix(room);
    if (net::Error error = co_await flushBodyBuffer()) co_return std::pair{std::size_t{0}, error};
  }
  std::memcpy(buffer + bodyBuffered_, bytes.data(), bytes.size());
  bodyBuffered_ += bytes.size();
  co_return std::pair{total, connection_.writeError()};
}

asio::awaitable<net::Error> ReplyWriter::flushBodyBuffer() {
  if (bodyBuffered_ == 0) co_return connection_.writeError();
  std::size_t fill = bodyBuffered_;
  bodyBuffered_ = 0;
  co_return co_await writeChunk(std::string_view(connection_.replyBody(), fill));
}

asio::awaitable<net::Error> ReplyWriter::writeChunk(std::string_view bytes) {
  if (!headerSent_) co_await writeHeader(bytes.size());
  if (request_.method == "HEAD") co_return connection_.writeError();
  if (!chunking_) co_return co_await connection_.writeOutput(bytes);
  char size[24];
  auto end = std::to_chars(size, size + sizeof size - 2, bytes.size(), 16).ptr;
  *end++ = '\r';
  *end++ = '\n';
  if (net::Error error = co_await connection_.writeOutput(std::string_view(size, end - size))) co_return error;
  if (net::Error error = co_await connection_.writeOutput(bytes)) co_return error;
  co_return co_await connection_.writeOutput("\r\n");
}

asio::awaitable<std::pair<std::int64_t, net::Error>> ReplyWriter::writeFile(int fileDescriptor, std::int64_t offset,
                                                                            std::int64_t count) {
  if (takenOver_) co_return std::pair{std::int64_t{0}, hijackedError()};
  if (status_ == 0) writeStatus(200);
  if (count <= 0) co_return std::pair{std::int64_t{0}, net::Error()};
  if (!bodyAllowed()) co_return std::pair{std::int64_t{0}, bodyNotAllowedError()};
  if (declaredLength_ != -1 && bytesWritten_ + count > declaredLength_) {
    co_return std::pair{std::int64_t{0}, contentLengthError()};
  }
  if (request_.method == "HEAD") {
    bytesWritten_ += count;  // counted and dropped
    co_return std::pair{count, net::Error()};
  }
  if (static_cast<std::size_t>(count) <= replyBodyBufferSize - bodyBuffered_) {
    // A small body is read straight into the body buffer and leaves with the header.
    std::int64_t got = 0;
    while (got < count) {
      ssize_t n = ::pread(fileDescriptor, connection_.replyBody() + bodyBuffered_, count - got, offset + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) co_return std::pair{got, net::Error::other("read: " + net::osErrorText(errno), errno)};
      if (n == 0) break;  // the file is shorter than it was
      bodyBuffered_ += static_cast<std::size_t>(n);
      bytesWritten_ += n;
      got += n;
    }
    co_return std::pair{got, net::Error()};
  }
  if (declaredLength_ == -1) co_return co_await copyFileThroughBuffer(fileDescriptor, offset, count);
  if (net::Error error = co_await flushBodyBuffer()) co_return std::pair{std::int64_t{0}, error};
  if (!headerSent_) co_await writeHeader(0);
  if (net::Error error = co_await connection_.flushOutput()) co_return std::pair{std::int64_t{0}, error};
  auto [sent, error] = co_await connection_.connection().sendFile(fileDescriptor, offset, count);
  bytesWritten_ += sent;  // what did not go out leaves the reply short
  co_return std::pair{sent, error};
}

asio::awaitable<std::pair<std::int64_t, net::Error>> ReplyWriter::copyFileThroughBuffer(int fileDescriptor,
                                                                                        std::int64_t offset,
                                                                                        std::int64_t count) {
  constexpr std::size_t scratchSize = 16384;
  std::unique_ptr<char[]> scratch(new char[scratchSize]);
  std::int64_t copied = 0;
  while (copied < count) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count - copied, scratchSize));
    ssize_t got = ::pread(fileDescriptor, scratch.get(), want, offset + copied);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) co_return std::pair{copied, net::Error::other("read: " + net::osErrorText(errno), errno)};
    if (got == 0) break;  // the file is shorter than it was
    auto [written, error] = co_await writeBody(std::string_view(scratch.get(), static_cast<std::size_t>(got)));
    if (error) co_return std::pair{copied, error};
    copied += got;
  }
  co_return std::pair{copied, net::Error()};
}

void ReplyWriter::appendStatusAndFields(std::string& out, std::string_view contentLength,
                                        std::string_view connection, bool chunked, bool addDate) const {
  out += request_.atLeast11() ? "HTTP/1.1 " : "HTTP/1.0 ";
  std::string_view phrase = reasonPhrase(status_);
  char code[16];
  auto end = std::to_chars(code, code + sizeof code, status_).ptr;
  if (phrase.empty()) {
    char padded[64];
    int length = std::snprintf(padded, sizeof padded, "%03d status code %d", status_, status_);
    out.append(padded, static_cast<std::size_t>(length));
  } else {
    out.append(code, end);
    out += ' ';
    out += phrase;
  }
  out += "\r\n";

  // The handler's fields, sorted by name; equal names keep their order.
  std::array<const HeaderFields::Field*, 64> small;
  std::vector<const HeaderFields::Field*> large;
  const HeaderFields::Field** sorted = small.data();
  if (header_.size() > small.size()) {
    large.resize(header_.size());
    sorted = large.data();
  }
  std::size_t count = 0;
  for (const HeaderFields::Field& field : header_) sorted[count++] = &field;
  // An insertion sort: stable, and a handful of fields need no scratch memory.
  for (std::size_t i = 1; i < count; ++i) {
    const HeaderFields::Field* field = sorted[i];
    std::size_t j = i;
    for (; j > 0 && field->name < sorted[j - 1]->name; --j) sorted[j] = sorted[j - 1];
    sorted[j] = field;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!isToken(sorted[i]->name)) continue;
    out += sorted[i]->name;
    out += ": ";
    appendCleanValue(out, sorted[i]->value);
    out += "\r\n";
  }
  if (addDate) {
    out += "Date: ";
    out += currentHttpDate();
    out += "\r\n";
  }
  if (!contentLength.empty()) {
    out += "Content-Length: ";
    out += contentLength;
    out += "\r\n";
  }
  if (!connection.empty()) {
    out += "Connection: ";
    out += connection;
    out += "\r\n";
  }
  if (chunked) out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
}

asio::awaitable<bool> ReplyWriter::skipUnreadBody() {
  RequestBodyStream& body = connection_.body();
  if (request_.contentLength == 0 || closeAfterReply_ || body.sawEnd()) co_return false;
  if (body.failed()) {
    closeAfterReply_ = true;
    co_return false;
  }
  bool tooBig = body.declaredRemaining() >= maxSkippedBodyBytes;
  if (!tooBig) {
    switch (co_await body.discard(maxSkippedBodyBytes + 1)) {
      case RequestBodyStream::Discarded::reachedEnd:
        break;
      case RequestBodyStream::Discarded::limitReached:
        tooBig = true;
        break;
      case RequestBodyStream::Discarded::failed:
        closeAfterReply_ = true;
        break;
    }
  }
  if (tooBig) {
    closeAfterReply_ = true;
    bodyLimitHit_ = true;
    header_.del("Connection");
  }
  co_return tooBig;
}

asio::awaitable<void> ReplyWriter::writeHeader(std::size_t firstWriteLength) {
  headerSent_ = true;
  connection_.body().replyStarted();
  const bool head = request_.method == "HEAD";
  std::string_view transferEncoding = header_.get("Transfer-Encoding");
  const bool hasTransferEncoding = !transferEncoding.empty();
  char lengthText[24];
  std::string_view addedLength;
  std::string_view addedConnection;

  // 1. Automatic length for a reply finished within the body buffer.
  if (handlerDone_ && !hasTransferEncoding && bodyAllowed() && !header_.has("Content-Length") &&
      (!head || firstWriteLength > 0)) {
    declaredLength_ = static_cast<std::int64_t>(firstWriteLength);
    auto end = std::to_chars(lengthText, lengthText + sizeof lengthText, firstWriteLength).ptr;
    addedLength = std::string_view(lengthText, end - lengthText);
  }
  // 2. HTTP/1.0 keep-alive.
  const bool wants10KeepAlive = request_.versionMajor == 1 && request_.versionMinor == 0 &&
                                containsToken(request_.header.get("Connection"), "keep-alive");
  if (wants10KeepAlive) {
    bool sentLength = !header_.get("Content-Length").empty();
    if (sentLength && header_.get("Connection") == "keep-alive") closeAfterReply_ = false;
  }
  const bool hasLength = declaredLength_ != -1;
  if (wants10KeepAlive && (head || hasLength || !bodyAllowed())) {
    if (!header_.has("Connection")) addedConnection = "keep-alive";
  } else if (!request_.atLeast11() || request_.closeAfterRequest) {
    closeAfterReply_ = true;
  }
  // 3. The handler asked to close, or the request's framing was ambiguous.
  if (header_.get("Connection") == "close") closeAfterReply_ = true;
  if (request_.ambiguousFraming) {
    closeAfterReply_ = true;
    addedConnection = {};
  }
  // 4. An unanswered 100-continue leaves the body on the wire.
  if (connection_.body().expectedContinue() && !connection_.body().sawEnd()) closeAfterReply_ = true;
  // 5. A body the handler did not read.
  if (co_await skipUnreadBody()) addedConnection = "close";
  // 6. Statuses without a body.
  if (status_ == 304) {
    header_.del("Content-Type");
    header_.del("Content-Length");
    header_.del("Transfer-Encoding");
    addedLength = {};
  } else if ((status_ >= 100 && status_ <= 199) || status_ == 204) {
    header_.del("Content-Length");
    header_.del("Transfer-Encoding");
    addedLength = {};
  }
  // 8. Date.
  const bool addDate = !header_.has("Date");
  // 9. Framing.
  bool hasLengthNow = declaredLength_ != -1;
  if (hasLengthNow && hasTransferEncoding && transferEncoding != "identity") {
    LogFormat("http: WriteHeader called with both Transfer-Encoding of \"%s\" and a Content-Length of %d",
              transferEncoding, declaredLength_);
    header_.del("Content-Length");
    addedLength = {};
    hasLengthNow = false;
  }
  if (head || !bodyAllowed() || status_ == 204) {
    header_.del("Transfer-Encoding");
  } else if (hasLengthNow) {
    header_.del("Transfer-Encoding");
  } else if (request_.atLeast11()) {
    if (hasTransferEncoding && transferEncoding == "identity") {
      chunking_ = false;
      closeAfterReply_ = true;
      header_.del("Transfer-Encoding");
    } else {
      chunking_ = true;
      if (hasTransferEncoding) header_.del("Transfer-Encoding");
    }
  } else {
    closeAfterReply_ = true;
    header_.del("Transfer-Encoding");
  }
  if (chunking_) {
    header_.del("Content-Length");
    addedLength = {};
  }
  // 10. The Connection field of a reply that closes.
  const bool protocolSwitch = status_ == 101 && header_.has("Upgrade");
  if (closeAfterReply_ && !containsToken(header_.get("Connection"), "close") && !protocolSwitch) {
    header_.del("Connection");
    if (request_.atLeast11()) addedConnection = "close";
  }
  // 11. The bytes, in the connection's own workspace: a long head is still
  // being sent from there while other connections run.
  std::string& text = connection_.replyHeadText();
  text.clear();
  appendStatusAndFields(text, addedLength, addedConnection, chunking_, addDate);
  co_await connection_.writeOutput(text);
}

asio::awaitable<std::pair<ConnectionTakeOver, net::Error>> ReplyWriter::takeOverConnection() {
  if (takenOver_) co_return std::pair{ConnectionTakeOver{}, hijackedError()};
  if (status_ != 0 && !headerSent_) co_await writeHeader(0);
  if (net::Error error = co_await connection_.flushOutput()) {
    co_return std::pair{ConnectionTakeOver{}, error};
  }
  takenOver_ = true;
  ConnectionTakeOver takeOver;
  connection_.connection().clearDeadlines();
  // Bytes that have already reached the socket count as received.
  connection_.reader().fillAvailable();
  takeOver.connection = connection_.releaseConnection();
  takeOver.reader = connection_.releaseReader();
  takeOver.writeBuffer = connection_.releaseWriteBuffer();
  takeOver.writeBufferSize = writeBufferSize;
  co_return std::pair{std::move(takeOver), net::Error()};
}

asio::awaitable<void> ReplyWriter::finish() {
  handlerDone_ = true;
  if (status_ == 0) writeStatus(200);
  if (bodyBuffered_ > 0) co_await flushBodyBuffer();
  if (!headerSent_) co_await writeHeader(0);
  if (chunking_ && request_.method != "HEAD") co_await connection_.writeOutput("0\r\n\r\n");
  co_await connection_.flushOutput();
  // Closing the body: a declared body left this far unread is abandoned.
  RequestBodyStream& body = connection_.body();
  if (!body.sawEnd() && !closeAfterReply_ && body.declaredRemaining() > maxSkippedBodyBytes) bodyAbandoned_ = true;
}

bool ReplyWriter::keepConnection() const {
  if (closeAfterReply_ || takenOver_) return false;
  if (request_.method != "HEAD" && declaredLength_ != -1 && bodyAllowed() && declaredLength_ != bytesWritten_)
    return false;
  if (connection_.outputFailed()) return false;
  if (bodyAbandoned_) return false;
  if (!connection_.body().sawEnd() && connection_.body().hasBody()) return false;
  return true;
}

asio::awaitable<void> ErrorReply(ReplyWriter& w, std::string_view text, int code) {
  HeaderFields& header = w.replyHeader();
  header.set("Content-Type", "text/plain; charset=utf-8");
  header.set("X-Content-Type-Options", "nosniff");
  w.writeStatus(code);
  co_await w.writeBody(text);
  co_await w.writeBody("\n");
}

}  // namespace pier::http
