#pragma once
// Reading a directory's entries and laying out the listing page.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/error.hpp"

namespace pier::fileserver {

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;  // the entry's own type: a link to a directory is not one
};

// Every entry of the open directory, in the order the file system gives
// them. path names the directory in the error text.
std::pair<std::vector<DirectoryEntry>, net::Error> readDirectoryEntries(int directoryDescriptor, std::string_view path);

// The href of a listing line: the display name percent-encoded, with "./" in
// front when its first segment holds ":", so it never reads as a scheme.
void appendListingLinkTarget(std::string& out, std::string_view displayName);

// The page: entries sorted by the bytes of their names, one link per line
// between "<pre>\n" and "</pre>\n". Sorts entries in place.
std::string listingBody(std::vector<DirectoryEntry>& entries);

}  // namespace pier::fileserver
