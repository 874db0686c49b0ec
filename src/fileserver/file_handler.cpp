#include "fileserver/file_handler.hpp"

#include "fileserver/content_delivery.hpp"
#include "fileserver/directory_listing.hpp"
#include "fileserver/open_file.hpp"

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

namespace {

// A directory's answer: its index page, with the directory's handle kept
// open beside the page's until the reply is done, or its listing (of the
// index itself when that is a directory too).
asio::awaitable<void> serveDirectory(http::ReplyWriter& w, http::Request& r, std::string_view rootDirectory,
                                     std::string path, OpenFile directory, FileTime modificationTime) {
  // The index page's path; its open cleans it, as it cleaned the directory's.
  std::string name = std::move(path);
  if (name.ends_with('/')) name.pop_back();
  name += "/index.html";
  OpenFile indexDirectory;
  const OpenFile* listed = &directory;
  auto [index, indexFailure] = openInRoot(rootDirectory, name);
  if (indexFailure == 0) {
    auto [indexStatus, indexStatusFailure] = index.status();
    if (indexStatusFailure == 0 && !indexStatus.isDirectory) {
      asio::awaitable<void> rest = deliverContent(w, r, std::move(indexStatus), std::move(index));
      if (rest.valid()) co_await std::move(rest);
      co_return;
    }
    if (indexStatusFailure == 0) {
      modificationTime = indexStatus.modificationTime;
      indexDirectory = std::move(index);
      listed = &indexDirectory;
    }
  }
  if (ifModifiedSinceCondition(r, modificationTime) == ConditionOutcome::fails) {
    sendNotModified(w);
    co_return;
  }
  setLastModifiedField(w, modificationTime);
  co_await listDirectory(w, r, *listed);
}

}  // namespace

// Not a coroutine: it picks the answer and hands back what is left of it to
// await, so a small file or a redirect costs no coroutine frame at all. What the
// returned awaitable uses it owns, or outlives it: the writer, the request
// and the root (the handler lives as long as the server).
asio::awaitable<void> FileHandler::ServeHTTP(http::ReplyWriter& w, http::Request& r) {
  std::string& path = r.url.path;
  if (!path.starts_with('/')) path.insert(0, 1, '/');

  // A page is never served under a name ending in /index.html: the client
  // is sent to its directory, whether or not the file exists.
  if (path.ends_with("/index.html")) {
    relativeRedirect(w, r, "./");
    return http::answeredWhole();
  }

  // The open cleans the path itself, as the one guard of the tree: the
  // router has sent every other path to its clean form already, so this is
  // mostly the path itself.
  auto [file, openFailure] = openInRoot(rootDirectory_, path);
  if (openFailure != 0) return replyToFailure(w, openFailure);
  auto [status, statusFailure] = file.status();
  if (statusFailure != 0) return replyToFailure(w, statusFailure);

  // Directories are addressed with a final "/", files without one, so that
  // relative links inside pages resolve correctly.
  if (status.isDirectory && !path.ends_with('/')) {
    std::string location(lastPathElement(path));
    location += '/';
    relativeRedirect(w, r, location);
    return http::answeredWhole();
  }
  if (!status.isDirectory && path.ends_with('/')) {
    std::string location = "../";
    location += lastPathElement(path);
    relativeRedirect(w, r, location);
    return http::answeredWhole();
  }
  if (status.isDirectory) {
    return serveDirectory(w, r, rootDirectory_, path, std::move(file), status.modificationTime);
  }
  return deliverContent(w, r, std::move(status), std::move(file));
}

}  // namespace pier::fileserver
