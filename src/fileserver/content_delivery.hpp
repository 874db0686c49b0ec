#pragma once
// Answering a request with a file's content: preconditions, Last-Modified,
// the content type, byte ranges and the copy itself.

#include <asio.hpp>

#include <cstdint>
#include <string_view>

#include "fileserver/file_time.hpp"
#include "fileserver/open_file.hpp"
#include "fileserver/preconditions.hpp"
#include "http/reply_writer.hpp"
#include "http/request.hpp"

namespace pier::fileserver {

// opened is what the file said when it was opened (of its name only the
// extension is used), so a file that grows meanwhile is sent up to that
// size. What is handed back is what is left to await (empty when the reply
// was given whole), owning the file when it still reads from it.
asio::awaitable<void> deliverContent(http::ReplyWriter& w, http::Request& r, FileStatus opened, OpenFile file);

// Sets Last-Modified to the time's whole second; leaves it out for the epoch.
void setLastModifiedField(http::ReplyWriter& w, FileTime modificationTime);

ConditionOutcome ifModifiedSinceCondition(const http::Request& r, FileTime modificationTime);

// 304 without the fields that describe a body.
void sendNotModified(http::ReplyWriter& w);

}  // namespace pier::fileserver
