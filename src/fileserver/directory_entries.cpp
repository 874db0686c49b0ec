#include "fileserver/directory_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "http/escaping.hpp"

namespace pier::fileserver {

namespace {

net::Error readFailure(std::string_view path, int errnoValue) {
  std::string text = "readdirent ";
  text += path;
  text += ": ";
  text += net::lowerOsErrorText(errnoValue);
  return net::Error::other(std::move(text), errnoValue);
}

}  // namespace

std::pair<std::vector<DirectoryEntry>, net::Error> readDirectoryEntries(int directoryDescriptor,
                                                                        std::string_view path) {
  std::vector<DirectoryEntry> entries;
  // Straight from the system call: the C library's readdir reports the
  // ENOENT of a directory removed while it is read as a normal end, and the
  // listing would then pass for an empty directory.
  alignas(dirent64) char batch[16384];
  for (;;) {
    ssize_t filled = ::getdents64(directoryDescriptor, batch, sizeof batch);
    if (filled < 0 && errno == EINTR) continue;
    if (filled < 0) return {std::move(entries), readFailure(path, errno)};
    if (filled == 0) break;
    for (ssize_t offset = 0; offset < filled;) {
      const auto* entry = reinterpret_cast<const dirent64*>(batch + offset);
      offset += entry->d_reclen;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool isDirectory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(directoryDescriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // removed since it was read
          return {std::move(entries), readFailure(path, errno)};
        }
        isDirectory = S_ISDIR(info.st_mode);
      }
      entries.push_back({std::string(name), isDirectory});
    }
  }
  return {std::move(entries), net::Error()};
}

void appendListingLinkTarget(std::string& out, std::string_view displayName) {
  if (displayName == "*") {
    out += '*';
    return;
  }
  const std::size_t start = out.size();
  http::appendPathEscaped(out, displayName);
  std::string_view encoded = std::string_view(out).substr(start);
  std::string_view firstSegment = encoded.substr(0, encoded.find('/'));
  if (firstSegment.find(':') != std::string_view::npos) out.insert(start, "./");
}

std::string listingBody(std::vector<DirectoryEntry>& entries) {
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  std::string body = "<pre>\n";
  std::string displayName;
  for (const DirectoryEntry& entry : entries) {
    displayName = entry.name;
    if (entry.isDirectory) displayName += '/';
    body += "<a href=\"";
    appendListingLinkTarget(body, displayName);
    body += "\">";
    http::appendHtmlEscaped(body, displayName);
    body += "</a>\n";
  }
  body += "</pre>\n";
  return body;
}

}  // namespace pier::fileserver
