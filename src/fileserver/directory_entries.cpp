#include "fileserver/directory_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "http/escaping.hpp"

namespace pier::fileserver {

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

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
  // The stream takes ownership of its descriptor, so it gets a duplicate;
  // the caller's handle stays open and is closed by its owner.
  int duplicate = ::fcntl(directoryDescriptor, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return {std::move(entries), readFailure(path, errno)};
  std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(duplicate));
  if (!directory) {
    int failure = errno;
    ::close(duplicate);
    return {std::move(entries), readFailure(path, failure)};
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return {std::move(entries), readFailure(path, errno)};
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(directory.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was read
        return {std::move(entries), readFailure(path, errno)};
      }
      isDirectory = S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(name), isDirectory});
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
