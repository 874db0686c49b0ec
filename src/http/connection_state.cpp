#include "http/connection_state.hpp"

#include <array>
#include <cstring>

namespace pier::http {

ConnectionState::ConnectionState(std::unique_ptr<net::TcpConnection> connection)
    : connection_(std::move(connection)),
      reader_(std::make_unique<net::BufferedReader>(readBufferSize, connection_.get())) {}

asio::awaitable<net::Error> ConnectionState::writeOutput(std::string_view bytes) {
  if (writeError_) co_return writeError_;
  if (bytes.size() <= writeBufferSize - outputFill_) {
    std::memcpy(output_.get() + outputFill_, bytes.data(), bytes.size());
    outputFill_ += bytes.size();
    co_return net::Error();
  }
  std::array<asio::const_buffer, 2> both{asio::buffer(output_.get(), outputFill_), asio::buffer(bytes)};
  outputFill_ = 0;
  writeError_ = co_await connection_->write(std::span<const asio::const_buffer>(both));
  co_return writeError_;
}

asio::awaitable<net::Error> ConnectionState::flushOutput() {
  if (writeError_ || outputFill_ == 0) co_return writeError_;
  std::size_t fill = outputFill_;
  outputFill_ = 0;
  writeError_ = co_await connection_->write(asio::buffer(output_.get(), fill));
  co_return writeError_;
}

}  // namespace pier::http
