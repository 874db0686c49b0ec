/*
 * Appends the listing's HTML in resumable steps: begun_, nextEntry_ and complete_ hold the place
 * between calls of appendUpTo, so it is called again until it returns true, and a further call
 * adds nothing.
 */
#include "fileserver/listing_page.hpp"

#include "http/escaping.hpp"

namespace pier::fileserver {

void appendListingLinkTarget(std::string& out, std::string_view displayName) {
  if (displayName == "*") {
    out += '*';
    return;
  }
  const std::size_t start = out.size();
  http::appendPathEscaped(out, displayName);
  std::string_view encoded = std::string_view(out).substr(start);
  std::string_view firstSegment = encoded.substr(0, encoded.find('/'));
  // An encoded name "a:b/" becomes "./a:b/", while "a/b:c" stays as it is. The insert may move
  // out's storage, so the views into it must not be used afterwards.
  if (firstSegment.find(':') != std::string_view::npos) out.insert(start, "./");
}

bool ListingPage::appendUpTo(std::string& out, std::size_t limit) {
  if (!begun_) {
    out += "<pre>\n";
    begun_ = true;
  }
  while (nextEntry_ < entries_.size() && out.size() < limit) appendLine(out, nextEntry_++);
  if (nextEntry_ == entries_.size() && !complete_) {
    out += "</pre>\n";
    complete_ = true;
  }
  return complete_;
}

void ListingPage::appendLine(std::string& out, std::size_t index) {
  displayName_ = entries_.name(index);
  if (entries_.isDirectory(index)) displayName_ += '/';
  out += "<a href=\"";
  appendListingLinkTarget(out, displayName_);
  out += "\">";
  http::appendHtmlEscaped(out, displayName_);
  out += "</a>\n";
}

}  // namespace pier::fileserver
