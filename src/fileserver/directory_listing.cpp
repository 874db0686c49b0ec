#include "fileserver/directory_listing.hpp"

#include "fileserver/directory_entries.hpp"
#include "fileserver/give_way.hpp"
#include "fileserver/listing_page.hpp"
#include "log/log.hpp"

namespace pier::fileserver {

namespace {

// A directory of a hundred thousand entries takes tens of milliseconds to
// read, sort and lay out; the loop's other connections must not wait for
// all of it. The reading gives way after every batch the system hands over,
// the sort after each of its steps, and the page goes out in pieces of this
// size, giving way after each. A page no larger than one piece still leaves
// as one write, as a small one always has.
constexpr std::size_t pageBytesPerPiece = 65536;

// Every entry, or the failure that stopped the reading; the status waits
// until this is known, so that a failure half-way still gets its 500.
asio::awaitable<net::Error> readAllEntries(const OpenFile& directory, DirectoryEntries& entries) {
  for (;;) {
    EntriesRead read = readNextEntries(directory.descriptor(), directory.path(), entries);
    if (read.failure || read.finished) co_return read.failure;
    co_await giveWayToLoop();
  }
}

// The sort needs every name before the first line; the page then goes out
// as it is made. Once a write fails the rest would go nowhere, so it is not made.
asio::awaitable<void> sortAndSendPage(http::ReplyWriter& w, DirectoryEntries& entries) {
  while (!entries.sortStepByName()) co_await giveWayToLoop();
  ListingPage page(entries);
  std::string piece;  // the request's own: writeBody may wait while it is sent
  piece.reserve(pageBytesPerPiece + 4096);
  for (bool complete = false; !complete;) {
    piece.clear();
    complete = page.appendUpTo(piece, pageBytesPerPiece);
    auto [written, error] = co_await w.writeBody(piece);
    if (error) co_return;
    if (!complete) co_await giveWayToLoop();
  }
}

}  // namespace

asio::awaitable<void> listDirectory(http::ReplyWriter& w, http::Request& r, const OpenFile& directory) {
  DirectoryEntries entries;
  if (net::Error failure = co_await readAllEntries(directory, entries)) {
    LogFormat("http: error reading directory: %v", failure);
    co_await http::ErrorReply(w, "Error reading directory", 500);
    co_return;
  }
  w.replyHeader().set(http::FieldName::contentType, "text/html; charset=utf-8");
  // A client that went away is not an error here; the listing just ends.
  co_await sortAndSendPage(w, entries);
}

}  // namespace pier::fileserver
