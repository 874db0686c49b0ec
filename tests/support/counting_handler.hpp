#pragma once
// A handler that answers every request with an empty 204 and counts them,
// for the tests of how connections reach the service (accepting, the
// loop's connection coroutines), which care only that each was served.

#include <asio.hpp>

#include "http/handler.hpp"

namespace pier::testing {

struct CountingHandler : http::RequestHandler {
  asio::awaitable<void> ServeHTTP(http::ReplyWriter& w, http::Request&) override {
    ++served;
    w.writeStatus(204);
    co_return;
  }
  int served = 0;
};

}  // namespace pier::testing
