// The listing as a connection sends it: a small page as one reply with its
// length, a large one in pieces that make up exactly the page of the names
// sorted, and a directory that goes while its entries are being read
// answered with a 500 and no listing.

#include "fileserver/directory_listing.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fileserver/listing_page.hpp"
#include "http/chunk_decoder.hpp"
#include "http/escaping.hpp"
#include "support/loopback_server.hpp"
#include "support/temporary_directory.hpp"

namespace pier::fileserver {
namespace {

using pier::testing::HandlerBody;
using pier::testing::LoopbackServer;
using pier::testing::RawClient;
using pier::testing::ScriptedHandler;
using pier::testing::withoutDate;

using pier::testing::TemporaryDirectory;

// Lists the directory for one request, with before run on the loop first.
HandlerBody listing(const std::string& path, std::function<void()> before = {}) {
  return [path, before](http::ReplyWriter& w, http::Request& r) -> asio::awaitable<void> {
    if (before) before();
    OpenFile directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
    co_await listDirectory(w, r, directory);
  };
}

std::string serveOnce(HandlerBody body) {
  ScriptedHandler handler(std::move(body));
  LoopbackServer server(handler);
  RawClient client(server.port());
  client.send("GET /d/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  return withoutDate(client.readAll(std::chrono::milliseconds(10000)));
}

struct ChunkedBody {
  std::string bytes;
  std::size_t chunks = 0;
  bool complete = false;
};

ChunkedBody decodeChunks(std::string_view wire) {
  ChunkedBody body;
  http::ChunkDecoder decoder;
  for (;;) {
    http::ChunkDecoder::Step step = decoder.decode(wire, wire.size());
    wire.remove_prefix(step.consumed);
    if (step.status == http::ChunkDecoder::Status::data) {
      body.bytes += step.data;
      if (decoder.dataRemaining() == 0) ++body.chunks;
      continue;
    }
    body.complete = step.status == http::ChunkDecoder::Status::end;
    return body;
  }
}

// The page as a listing has always been made: every name sorted as a
// std::string, then one line each.
std::string expectedPage(std::vector<std::pair<std::string, bool>> named) {
  std::sort(named.begin(), named.end());
  std::string page = "<pre>\n";
  for (auto [name, isDirectory] : named) {
    if (isDirectory) name += '/';
    page += "<a href=\"";
    appendListingLinkTarget(page, name);
    page += "\">";
    http::appendHtmlEscaped(page, name);
    page += "</a>\n";
  }
  return page + "</pre>\n";
}

TEST(ListDirectory, ASmallPageIsOneReplyWithItsLength) {
  TemporaryDirectory root;
  root.add("b&c", false);
  root.add("a", true);
  EXPECT_EQ(serveOnce(listing(root.path)),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nDate: X\r\nContent-Length: 59\r\n"
            "Connection: close\r\n\r\n"
            "<pre>\n<a href=\"a/\">a/</a>\n<a href=\"b&c\">b&amp;c</a>\n</pre>\n");
}

TEST(ListDirectory, ALargePageGoesOutInPiecesByteForByte) {
  TemporaryDirectory root;
  std::vector<std::pair<std::string, bool>> named;
  const char* const shapes[] = {"f%05d",          "same-long-prefix-%05d", "x?y#%d", "a:%d",   "<i>\"%d\"",
                                "my file&%d.txt", "caf\xC3\xA9-%d",        "%d",     ".env%d", "Z%d"};
  for (int i = 0; i < 8000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, shapes[i % std::size(shapes)], i);
    named.emplace_back(name, i % 7 == 0);
  }
  named.emplace_back("*", false);
  for (const auto& [name, isDirectory] : named) root.add(name, isDirectory);

  const std::string reply = serveOnce(listing(root.path));
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nDate: X\r\nConnection: close\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(reply.substr(0, head.size()), head);
  ChunkedBody body = decodeChunks(std::string_view(reply).substr(head.size()));
  EXPECT_TRUE(body.complete);
  EXPECT_TRUE(body.bytes == expectedPage(named)) << "the page differs";
  // Sent as it was made, not in one piece after all the work.
  EXPECT_GT(body.chunks, 3u);
}

// The loop's other work runs between the batches of entries: here it
// removes the directory after the first, and the listing is a 500.
TEST(ListDirectory, ADirectoryRemovedWhileItIsReadGetsA500) {
  TemporaryDirectory root;
  const int count = 3000;
  for (int i = 0; i < count; ++i) root.add("entry-" + std::to_string(i), false);
  auto removeDirectory = [path = root.path, count]() -> asio::awaitable<void> {
    co_await asio::post(asio::use_awaitable);
    for (int i = 0; i < count; ++i) ::unlink((path + "/entry-" + std::to_string(i)).c_str());
    ::rmdir(path.c_str());
  };
  HandlerBody body = [&](http::ReplyWriter& w, http::Request& r) -> asio::awaitable<void> {
    OpenFile directory(::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), root.path);
    asio::co_spawn(co_await asio::this_coro::executor, removeDirectory(), asio::detached);
    co_await listDirectory(w, r, directory);
  };
  EXPECT_EQ(serveOnce(body),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nDate: X\r\nContent-Length: 24\r\nConnection: close\r\n\r\n"
            "Error reading directory\n");
}

}  // namespace
}  // namespace pier::fileserver
