#include "fileserver/content_delivery.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "fileserver/byte_ranges.hpp"
#include "fileserver/content_type.hpp"
#include "fileserver/kept_files.hpp"
#include "fileserver/multipart_writer.hpp"
#include "fileserver/sniff.hpp"
#include "http/handler.hpp"
#include "http/http_date.hpp"
#include "net/file_read.hpp"

namespace pier::fileserver {

using http::FieldName;

namespace {

struct Sniffed {
  std::string_view contentType;
  bool seekable = true;
};

// The type the first 512 bytes show, read at explicit offsets so that the
// handle never has to be moved back; a read failure (EAGAIN included) simply
// ends what is read. A handle that cannot be read at an offset cannot seek
// either. A plain function, so that the 512 bytes live on the thread's
// stack for the call and not in the request's coroutine frame.
Sniffed sniffFile(int descriptor) {
  char bytes[sniffLength];
  net::FileRead read = net::readFileAt(descriptor, bytes, sniffLength, 0);
  return Sniffed{sniffContentType({bytes, read.count}), read.error != ESPIPE};
}

std::string_view extensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

void setDecimalField(http::HeaderFields& header, http::FieldName name, std::int64_t value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  header.set(name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The bytes of a small kept file that has settled, as its loop remembers
// them (read on its first request), so that a file asked for again and again
// is not read again; empty when the body is to be read.
std::string_view settledBytesOf(const OpenFile& file) {
  if (!file.isKept()) return {};
  const std::string* bytes = KeptFiles::ofThisThread().settledBytes(file.descriptor());
  return bytes != nullptr ? std::string_view(*bytes) : std::string_view();
}

std::string contentRangeText(const ByteRange& range, std::int64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last()) + "/" + std::to_string(size);
}

}  // namespace

void setLastModifiedField(http::ReplyWriter& w, FileTime modificationTime) {
  if (modificationTime.isUnixEpoch()) return;
  // The text of the time last formatted on this thread, kept with its
  // capacity: a file asked for again and again is formatted once, and no
  // request allocates. Only this plain call uses it; the field gets a copy.
  thread_local std::int64_t formattedSeconds = 0;
  thread_local std::string date;
  if (date.empty() || formattedSeconds != modificationTime.seconds) {
    date.clear();
    http::appendHttpDate(date, modificationTime.seconds);
    formattedSeconds = modificationTime.seconds;
  }
  w.replyHeader().set(FieldName::lastModified, date);
}

ConditionOutcome ifModifiedSinceCondition(const http::Request& r, FileTime modificationTime) {
  return ifModifiedSinceCondition(r.method, r.header.get(FieldName::ifModifiedSince), modificationTime);
}

void sendNotModified(http::ReplyWriter& w) {
  http::HeaderFields& header = w.replyHeader();
  header.del(FieldName::contentType);
  header.del(FieldName::contentLength);
  header.del(FieldName::contentEncoding);
  if (header.has(FieldName::etag)) header.del(FieldName::lastModified);
  w.writeStatus(304);
}

namespace {

// What is left of a reply once its decisions are made, each owning the file
// it still reads from.
asio::awaitable<void> sendMultipart(http::ReplyWriter& w, MultipartBody body, OpenFile file) {
  co_await writeMultipartBody(w, body, file.descriptor());
}

asio::awaitable<void> sendRestOfFile(http::ReplyWriter& w, http::ReplyWriter::StagedFile staged, OpenFile file) {
  co_await w.completeFile(staged);
}

asio::awaitable<void> sendSeekFailure(http::ReplyWriter& w, std::string text) {
  co_await http::ErrorReply(w, text, 416);
}

}  // namespace

// Not a coroutine: the decisions are plain calls, and a small body is read
// into the reply by one as well, so the common reply needs no frame at all.
// Only what must wait is handed back, owning what it uses.
asio::awaitable<void> deliverContent(http::ReplyWriter& w, http::Request& r, FileStatus opened, OpenFile file) {
  const FileTime modificationTime = opened.modificationTime;
  const std::int64_t size = opened.size;
  http::HeaderFields& header = w.replyHeader();
  setLastModifiedField(w, modificationTime);

  PreconditionResult conditions =
      evaluatePreconditions(conditionalFieldsOf(r), modificationTime, header.get(FieldName::etag));
  if (conditions.verdict == PreconditionVerdict::preconditionFailed) {
    w.writeStatus(412);
    return http::answeredWhole();
  }
  if (conditions.verdict == PreconditionVerdict::notModified) {
    sendNotModified(w);
    return http::answeredWhole();
  }

  std::string_view contentType = typeByExtension(extensionOf(opened.name));
  if (contentType.empty() && file.isKept()) contentType = KeptFiles::ofThisThread().sniffedType(file.descriptor());
  if (contentType.empty()) {
    Sniffed sniffed = sniffFile(file.descriptor());
    if (!sniffed.seekable) return http::ErrorReply(w, "seeker can't seek", 500);
    contentType = sniffed.contentType;
    if (file.isKept()) KeptFiles::ofThisThread().rememberSniffedType(file.descriptor(), contentType);
  }
  header.set(FieldName::contentType, contentType);

  ParsedRanges parsed = parseByteRanges(conditions.rangeText, size);
  if (parsed.failure == RangeFailure::invalid) return http::ErrorReply(w, invalidRangeText, 416);
  if (parsed.failure == RangeFailure::noOverlap && size != 0) {
    header.set(FieldName::contentRange, "bytes */" + std::to_string(size));
    return http::ErrorReply(w, noOverlapText, 416);
  }
  std::vector<ByteRange>& ranges = parsed.ranges;
  if (rangesExceedSize(ranges, size)) ranges.clear();

  int status = 200;
  std::int64_t offset = 0;
  std::int64_t bodyLength = size;
  std::optional<MultipartBody> multipart;
  if (ranges.size() == 1) {
    const ByteRange range = ranges.front();
    // Positioning is checked so that a handle that cannot seek is refused
    // here; the copy itself reads at explicit offsets.
    if (::lseek(file.descriptor(), range.first, SEEK_SET) < 0)
      return sendSeekFailure(w, "seek " + file.path() + ": " + net::lowerOsErrorText(errno));
    status = 206;
    offset = range.first;
    bodyLength = range.length;
    header.set(FieldName::contentRange, contentRangeText(range, size));
  } else if (ranges.size() > 1) {
    multipart = multipartBody(std::move(ranges), contentType, size);
    if (!multipart) return http::ErrorReply(w, "500 Internal Server Error", 500);
    status = 206;
    bodyLength = multipart->length();
    header.set(FieldName::contentType, "multipart/byteranges; boundary=" + multipart->boundary());
  }

  header.set(FieldName::acceptRanges, "bytes");
  if (!header.has(FieldName::contentEncoding)) setDecimalField(header, FieldName::contentLength, bodyLength);
  w.writeStatus(status);
  if (r.method == "HEAD") return http::answeredWhole();

  if (multipart) return sendMultipart(w, std::move(*multipart), std::move(file));
  const http::ReplyWriter::StagedFile staged = w.stageFile(file.descriptor(), offset, bodyLength, settledBytesOf(file));
  if (staged.rest) return sendRestOfFile(w, staged, std::move(file));
  return http::answeredWhole();
}

}  // namespace pier::fileserver
