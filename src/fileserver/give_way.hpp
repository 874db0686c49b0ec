#pragma once
// Letting the loop's other connections run in the middle of a long piece of
// a request's own work, such as reading a very large directory.

#include <asio.hpp>

namespace pier::fileserver {

// Resumes the calling coroutine after the work already queued on its loop.
// Posted to the coroutine's own executor, which is its connection's loop.
inline asio::awaitable<void> giveWayToLoop() { co_await asio::post(asio::use_awaitable); }

}  // namespace pier::fileserver
