#include "http/reply_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "http/connection_state.hpp"
#include "http/http_date.hpp"
#include "http/reply_head.hpp"
#include "http/token_list.hpp"
#include "log/log.hpp"
#include "net/file_read.hpp"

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

net::Error fileReadError(int errnoValue) {
  return net::Error::other("read: " + net::osErrorText(errnoValue), errnoValue);
}

bool parseLength(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0 && text[0] != '+' && text[0] != '-';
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

bool ReplyWriter::bufferBodyBuffer() {
  if (bodyBuffered_ == 0) return true;
  if (!bufferChunk(std::string_view(connection_.replyBody(), bodyBuffered_))) return false;
  bodyBuffered_ = 0;
  return true;
}

bool ReplyWriter::bufferChunk(std::string_view bytes) {
  if (!headerSent_ && !bufferHeader(bytes.size())) return false;
  if (request_.method == "HEAD") return true;
  return !chunking_ && connection_.bufferOutput(bytes);
}

asio::awaitable<net::Error> ReplyWriter::writeChunk(std::string_view bytes) {
  if (!headerSent_ && !bufferHeader(bytes.size())) co_await writeHeader(bytes.size());
  if (request_.method == "HEAD") co_return connection_.writeError();
  if (!chunking_) {
    if (connection_.bufferOutput(bytes)) co_return net::Error();
    co_return co_await connection_.writeOutput(bytes);
  }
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
    net::FileRead read = net::readFileAt(fileDescriptor, connection_.replyBody() + bodyBuffered_,
                                         static_cast<std::size_t>(count), offset);
    bodyBuffered_ += read.count;
    bytesWritten_ += static_cast<std::int64_t>(read.count);
    const auto got = static_cast<std::int64_t>(read.count);
    co_return std::pair{got, read.error != 0 ? fileReadError(read.error) : net::Error()};
  }
  if (declaredLength_ == -1) co_return co_await copyFileThroughBuffer(fileDescriptor, offset, count);
  if (!bufferBodyBuffer()) {
    if (net::Error error = co_await flushBodyBuffer()) co_return std::pair{std::int64_t{0}, error};
  }
  if (!headerSent_ && !bufferHeader(0)) co_await writeHeader(0);
  if (net::Error error = co_await connection_.flushOutput()) co_return std::pair{std::int64_t{0}, error};
  auto [sent, error] = co_await connection_.sendFile(fileDescriptor, offset, count);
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
    net::FileRead read = net::readFileAt(fileDescriptor, scratch.get(), want, offset + copied);
    if (read.count > 0) {
      auto [written, error] = co_await writeBody(std::string_view(scratch.get(), read.count));
      if (error) co_return std::pair{copied, error};
      copied += static_cast<std::int64_t>(read.count);
    }
    if (read.error != 0) co_return std::pair{copied, fileReadError(read.error)};
    if (read.count < want) break;  // the file is shorter than it was
  }
  co_return std::pair{copied, net::Error()};
}

ReplyFacts ReplyWriter::replyFacts(std::size_t firstWriteLength) {
  RequestBodyStream& body = connection_.body();
  ReplyFacts facts;
  facts.status = status_;
  facts.headRequest = request_.method == "HEAD";
  facts.atLeast11 = request_.atLeast11();
  facts.http10KeepAlive = request_.versionMajor == 1 && request_.versionMinor == 0 &&
                          containsToken(request_.header.get("Connection"), "keep-alive");
  facts.closeAfterRequest = request_.closeAfterRequest;
  facts.ambiguousFraming = request_.ambiguousFraming;
  facts.unansweredContinue = body.expectedContinue() && !body.sawEnd();
  facts.closeRequested = closeAfterReply_;
  facts.handlerDone = handlerDone_;
  facts.firstWriteLength = firstWriteLength;
  facts.declaredLength = declaredLength_;
  return facts;
}

asio::awaitable<UnreadBody> ReplyWriter::skipUnreadBody() {
  RequestBodyStream& body = connection_.body();
  if (request_.contentLength == 0 || body.sawEnd()) co_return UnreadBody::none;
  if (body.failed()) co_return UnreadBody::unreadable;
  if (body.declaredRemaining() >= maxSkippedBodyBytes) co_return UnreadBody::tooLarge;
  switch (co_await body.discard(maxSkippedBodyBytes + 1)) {
    case RequestBodyStream::Discarded::reachedEnd:
      co_return UnreadBody::none;
    case RequestBodyStream::Discarded::limitReached:
      co_return UnreadBody::tooLarge;
    case RequestBodyStream::Discarded::failed:
      break;
  }
  co_return UnreadBody::unreadable;
}

bool ReplyWriter::bodyLeftUnread() const {
  return request_.contentLength != 0 && !connection_.body().sawEnd();
}

std::string& ReplyWriter::composeHead(const Framing& framing) {
  // The head goes into the connection's own workspace: a long one is still
  // being sent from there while other connections run.
  std::string& text = connection_.replyHeadText();
  text.clear();
  appendReplyHead(text, ReplyHead{request_.atLeast11(), status_, &header_, &framing,
                                  framing.addDate ? currentHttpDate() : std::string_view()});
  return text;
}

void ReplyWriter::adoptFraming(const Framing& framing) {
  if (framing.lengthAndEncodingConflict) {
    LogFormat("http: WriteHeader called with both Transfer-Encoding of \"%s\" and a Content-Length of %d",
              header_.get("Transfer-Encoding"), framing.declaredLength);
  }
  declaredLength_ = framing.declaredLength;
  chunking_ = framing.chunked;
  closeAfterReply_ = framing.closeAfterReply;
}

bool ReplyWriter::bufferHeader(std::size_t firstWriteLength) {
  const Framing framing = decideFraming(replyFacts(firstWriteLength), header_);
  if (!framing.closesBeforeUnreadBody && bodyLeftUnread()) return false;
  const std::string& text = composeHead(framing);
  if (!connection_.outputHasRoom(text.size())) return false;
  headerSent_ = true;
  connection_.body().replyStarted();
  adoptFraming(framing);
  connection_.bufferOutput(text);
  return true;
}

asio::awaitable<void> ReplyWriter::writeHeader(std::size_t firstWriteLength) {
  headerSent_ = true;
  connection_.body().replyStarted();
  ReplyFacts facts = replyFacts(firstWriteLength);
  Framing framing = decideFraming(facts, header_);
  if (!framing.closesBeforeUnreadBody && bodyLeftUnread()) {
    facts.unreadBody = co_await skipUnreadBody();
    if (facts.unreadBody != UnreadBody::none) framing = decideFraming(facts, header_);
  }
  if (facts.unreadBody == UnreadBody::tooLarge) bodyLimitHit_ = true;
  adoptFraming(framing);
  const std::string& text = composeHead(framing);
  if (!connection_.bufferOutput(text)) co_await connection_.writeOutput(text);
}

asio::awaitable<std::pair<ConnectionTakeOver, net::Error>> ReplyWriter::takeOverConnection() {
  if (takenOver_) co_return std::pair{ConnectionTakeOver{}, hijackedError()};
  if (status_ != 0 && !headerSent_ && !bufferHeader(0)) co_await writeHeader(0);
  if (net::Error error = co_await connection_.flushOutput()) {
    co_return std::pair{ConnectionTakeOver{}, error};
  }
  takenOver_ = true;
  co_return std::pair{connection_.takeOver(), net::Error()};
}

asio::awaitable<void> ReplyWriter::finish() {
  handlerDone_ = true;
  if (status_ == 0) writeStatus(200);
  // Plain calls first: what fits the output buffer needs no coroutine of
  // its own, and the common reply then awaits nothing but the one write.
  if (!bufferBodyBuffer()) co_await flushBodyBuffer();
  if (!headerSent_ && !bufferHeader(0)) co_await writeHeader(0);
  if (chunking_ && request_.method != "HEAD" && !connection_.bufferOutput("0\r\n\r\n")) {
    co_await connection_.writeOutput("0\r\n\r\n");
  }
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
