#pragma once
// Opening files under the served root. A request's handles are OpenFile
// values: each closes its descriptor, or gives back the kept descriptor it
// uses, when it goes out of scope, so every return path of a handler (a
// client that went away included) releases them.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fileserver/file_time.hpp"

namespace pier::fileserver {

// What an open file says about itself (symbolic links followed).
struct FileStatus {
  std::string name;  // last element of the opened path; "." for the root
  bool isDirectory = false;
  std::int64_t size = 0;
  FileTime modificationTime;
};

class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
  OpenFile(OpenFile&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)),
        path_(std::move(other.path_)),
        kept_(other.kept_),
        known_(other.known_) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  bool isOpen() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  // The file-system path it was opened with, relative to the working directory.
  const std::string& path() const { return path_; }

  // The status, or 0 replaced by the errno of the failure.
  std::pair<FileStatus, int> status() const;

  // The file's stat is known already: status() need not ask again.
  void setInfo(const struct stat& info);
  // The descriptor is one of the loop's kept ones: given back, not closed.
  void markKept() { kept_ = true; }
  bool isKept() const { return kept_; }

 private:
  void close();

  int descriptor_ = -1;
  std::string path_;
  bool kept_ = false;
  // What the stat said, when it was asked already: only what status()
  // gives, so that a request's handles stay small in its coroutine frame.
  struct Known {
    bool valid = false;
    bool isDirectory = false;
    std::int64_t size = 0;
    FileTime modificationTime;
  } known_;
  static Known knownFrom(const struct stat& info);
};

// Opens the cleaned URL path under root. The path is rooted and cleaned once
// more, so no spelling of ".." can leave the tree. Failure is an errno value:
// ENOENT also stands for a path that runs through something that is not a
// directory, and EINVAL for a name holding a zero byte.
std::pair<OpenFile, int> openInRoot(std::string_view rootDirectory, std::string_view name);

// How an open or status failure is answered.
struct FailureReply {
  int status;
  std::string_view text;
};
FailureReply failureReplyFor(int errnoValue);

}  // namespace pier::fileserver
