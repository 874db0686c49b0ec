#pragma once
// The reply for a directory without an index page: its listing.

#include <asio.hpp>

#include "fileserver/open_file.hpp"
#include "http/reply_writer.hpp"
#include "http/request.hpp"

namespace pier::fileserver {

asio::awaitable<void> listDirectory(http::ReplyWriter& w, http::Request& r, const OpenFile& directory);

}  // namespace pier::fileserver
