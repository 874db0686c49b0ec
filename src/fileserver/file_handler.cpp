#include "fileserver/file_handler.hpp"

#include "fileserver/content_delivery.hpp"
#include "fileserver/directory_listing.hpp"
#include "fileserver/open_file.hpp"
#include "http/path_clean.hpp"

namespace pier::fileserver {

namespace {

// The last element of a slash-separated path: "." when empty, "/" when it is
// nothing but slashes.
std::string_view lastPathElement(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

asio::awaitable<void> replyToFailure(http::ReplyWriter& w, int errnoValue) {
  FailureReply reply = failureReplyFor(errnoValue);
  co_await http::ErrorReply(w, reply.text, reply.status);
}

}  // namespace

FileHandler::FileHandler(std::string rootDirectory) : rootDirectory_(std::move(rootDirectory)) {}

void relativeRedirect(http::ReplyWriter& w, const http::Request& r, std::string_view location) {
  std::string target(location);
  if (!r.url.rawQuery.empty()) {
    target += '?';
    target += r.url.rawQuery;
  }
  w.replyHeader().set(http::FieldName::location, target);
  w.writeStatus(301);
}

asio::awaitable<void> FileHandler::ServeHTTP(http::ReplyWriter& w, http::Request& r) {
  std::string& path = r.url.path;
  if (!path.starts_with('/')) path.insert(0, 1, '/');
  // The name to open: the cleaned path. The router has sent every other
  // path to its clean form already, so this is mostly the path itself.
  std::string cleaned;
  const std::string_view name = http::cleanRootedPath(path, cleaned);

  // A page is never served under a name ending in /index.html: the client
  // is sent to its directory, whether or not the file exists.
  if (path.ends_with("/index.html")) {
    relativeRedirect(w, r, "./");
    co_return;
  }

  auto [file, openFailure] = openInRoot(rootDirectory_, name);
  if (openFailure != 0) {
    co_await replyToFailure(w, openFailure);
    co_return;
  }
  auto [status, statusFailure] = file.status();
  if (statusFailure != 0) {
    co_await replyToFailure(w, statusFailure);
    co_return;
  }

  // Directories are addressed with a final "/", files without one, so that
  // relative links inside pages resolve correctly.
  if (status.isDirectory && !path.ends_with('/')) {
    std::string location(lastPathElement(path));
    location += '/';
    relativeRedirect(w, r, location);
    co_return;
  }
  if (!status.isDirectory && path.ends_with('/')) {
    std::string location = "../";
    location += lastPathElement(path);
    relativeRedirect(w, r, location);
    co_return;
  }

  // The directory's handle stays open beside its index page's until return.
  OpenFile indexPage;
  const OpenFile* inPlace = &file;
  if (status.isDirectory) {
    std::string indexName(name);
    if (indexName.ends_with('/')) indexName.pop_back();
    indexName += "/index.html";
    auto [index, indexFailure] = openInRoot(rootDirectory_, indexName);
    if (indexFailure == 0) {
      auto [indexStatus, indexStatusFailure] = index.status();
      if (indexStatusFailure == 0) {
        indexPage = std::move(index);
        status = std::move(indexStatus);
        inPlace = &indexPage;
      }
    }
  }

  if (status.isDirectory) {
    if (ifModifiedSinceCondition(r, status.modificationTime) == ConditionOutcome::fails) {
      sendNotModified(w);
      co_return;
    }
    setLastModifiedField(w, status.modificationTime);
    co_await listDirectory(w, r, *inPlace);
    co_return;
  }
  co_await deliverContent(w, r, status.name, status.modificationTime, status.size, *inPlace);
}

}  // namespace pier::fileserver
