#include "fileserver/directory_listing.hpp"

#include "fileserver/directory_entries.hpp"
#include "log/log.hpp"

namespace pier::fileserver {

asio::awaitable<void> listDirectory(http::ReplyWriter& w, http::Request& r, const OpenFile& directory) {
  auto [entries, failure] = readDirectoryEntries(directory.descriptor(), directory.path());
  if (failure) {
    LogFormat("http: error reading directory: %v", failure);
    co_await http::ErrorReply(w, "Error reading directory", 500);
    co_return;
  }
  std::string body = listingBody(entries);
  w.replyHeader().set(http::FieldName::contentType, "text/html; charset=utf-8");
  // A client that went away is not an error here; the listing just ends.
  co_await w.writeBody(body);
}

}  // namespace pier::fileserver
