// The reference limit for small HTTP replies: a server that does nothing but
// the unavoidable work. Every request head gets the same in-memory reply with
// a 1024-byte body; one that asks for "Connection: close" gets the reply and
// then the close. No parsing, no file system, no log: what a real server does
// beyond this is its overhead.
//
//   epoll_reference [port]   (default 9004)

#include <cstdlib>
#include <string>
#include <string_view>

#include "epoll_loop.hpp"

namespace {

std::string makeReply(bool closing) {
  std::string body(1024, 'x');
  return std::string("HTTP/1.1 200 OK\r\nServer: reference\r\nContent-Type: text/plain\r\nContent-Length: 1024\r\n") +
         (closing ? "Connection: close\r\n" : "") + "\r\n" + body;
}

const std::string reply = makeReply(false);
const std::string closingReply = makeReply(true);

void respond(std::string_view, bool closing, std::string& out) { out += closing ? closingReply : reply; }

}  // namespace

int main(int argc, char** argv) { reference::run(argc > 1 ? std::atoi(argv[1]) : 9004, respond); }
