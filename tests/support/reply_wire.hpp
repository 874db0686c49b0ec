#pragma once
// A stand-in for the connection under a ReplySerializer, for tests and fuzz
// targets: a request, its body's progress and the buffers, a flush that
// appends what is queued to a string, and the reply writer's loops around
// the serializer (flush when asked, settle an unread body as skipping would).

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "http/reply_serializer.hpp"

namespace pier::testing {

using namespace pier::http;

struct RequestShape {
  RequestShape(const char* method = "GET", int minor = 1, const char* connection = "", std::int64_t unreadBody = 0)
      : method(method), minor(minor), connection(connection), unreadBody(unreadBody) {}
  const char* method;
  int minor;
  std::string_view connection;  // the request's Connection field
  std::int64_t unreadBody;      // a declared body the handler does not read
};

struct ReplyWire {
  Request request;
  BodyProgress bodyProgress;
  HeaderFields fields;
  char headRoomAndBodyBuffer[replyHeadRoom + replyBodyBufferSize];
  char writeBuffer[4096];
  std::string headText;
  OutputQueue output;
  std::string wire;
  int flushes = 0;
  std::size_t piecesSent = 0;  // in all flushes, the file ranges left out
  bool fileMarkers = true;     // a sent file range shows as <file offset+count>, else as its 'f' bytes
  // Made after the request is known, as the reply writer is.
  std::optional<ReplySerializer> made;

  explicit ReplyWire(const RequestShape& shape = {}) {
    request.method = shape.method;
    request.versionMinor = shape.minor;
    if (!shape.connection.empty()) request.header.set("Connection", shape.connection);
    request.closeAfterRequest = shape.connection == "close";
    if (shape.unreadBody > 0) {
      request.contentLength = shape.unreadBody;
      bodyProgress = BodyProgress{BodyProgress::Mode::length, shape.unreadBody, false, false, false};
    }
    output.attach(writeBuffer, sizeof writeBuffer);
    made.emplace(
        ReplySerializer::Parts{request, bodyProgress, fields, headRoomAndBodyBuffer + replyHeadRoom, headText, output});
  }
  ReplySerializer& serializer() { return *made; }

  void flush() {
    if (output.empty()) return;
    ++flushes;
    piecesSent += output.pieces().size();
    for (const asio::const_buffer& piece : output.pieces()) {
      wire.append(static_cast<const char*>(piece.data()), piece.size());
    }
    if (output.file().count != 0) {
      const FileRange& file = output.file();
      if (fileMarkers) {
        wire += "<file " + std::to_string(file.offset) + "+" + std::to_string(file.count) + ">";
      } else {
        wire.append(static_cast<std::size_t>(file.count), 'f');
      }
    }
    output.clear();
  }
  // What the reply writer does for a wait.
  void serve(ReplyWait wait) {
    if (wait == ReplyWait::flush) flush();
    if (wait == ReplyWait::settleUnreadBody) {
      std::optional<UnreadBody> known = serializer().unreadBodyWithoutReading();
      if (!known) bodyProgress.sawEnd = true;  // read and dropped to its end
      serializer().settleUnreadBody(known.value_or(UnreadBody::none));
    }
  }

  net::Error body(std::string_view bytes) {
    serializer().ensureStatus();
    if (net::Error refused = serializer().admitBody(bytes.size())) return refused;
    while (!bytes.empty()) {
      ReplyProgress step = serializer().addBody(bytes);
      bytes.remove_prefix(step.taken);
      serve(step.wait);
    }
    return net::Error();
  }
  // A file range of 'f' bytes: small ones are read into the body buffer.
  void file(std::int64_t offset, std::int64_t count) {
    serializer().ensureStatus();
    if (serializer().fitsBodyBuffer(count)) {
      std::span<char> room = serializer().bodyRoom(static_cast<std::size_t>(count));
      std::fill(room.begin(), room.end(), 'f');
      serializer().commitBody(room.size());
      return;
    }
    for (ReplyProgress step; step.taken == 0;) {
      step = serializer().addFile(FileRange{3, offset, count});
      serve(step.wait);
    }
    serializer().countFileBytes(count);
  }
  void finish() {
    for (ReplyWait wait; (wait = serializer().finishReply()) != ReplyWait::none;) serve(wait);
    flush();
  }
};

}  // namespace pier::testing
