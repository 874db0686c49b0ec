#pragma once
// The page of a directory listing, laid out a piece at a time so that a
// large one can go out while the rest is still being made.

#include <string>
#include <string_view>

#include "fileserver/directory_entries.hpp"

namespace pier::fileserver {

// The href of a listing line: the display name percent-encoded, with "./" in
// front when its first segment holds ":", so it never reads as a scheme.
void appendListingLinkTarget(std::string& out, std::string_view displayName);

// "<pre>\n", one link per entry in the entries' order, then "</pre>\n".
class ListingPage {
 public:
  explicit ListingPage(const DirectoryEntries& entries) : entries_(entries) {}

  // Appends whole lines of the page until out holds at least limit bytes or
  // the page is complete (its closing line comes with the last entry's, limit
  // or not); true once it is.
  bool appendUpTo(std::string& out, std::size_t limit);

 private:
  void appendLine(std::string& out, std::size_t index);

  const DirectoryEntries& entries_;
  bool begun_ = false;
  bool complete_ = false;
  std::size_t nextEntry_ = 0;
  std::string displayName_;
};

}  // namespace pier::fileserver
