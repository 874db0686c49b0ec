#include "fileserver/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileserver/kept_files.hpp"
#include "http/path_clean.hpp"

namespace pier::fileserver {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
    kept_ = other.kept_;
    known_ = other.known_;
  }
  return *this;
}

void OpenFile::close() {
  if (descriptor_ >= 0) {
    if (kept_) {
      KeptFiles::ofThisThread().giveBack(descriptor_);
    } else {
      ::close(descriptor_);
    }
  }
  descriptor_ = -1;
  kept_ = false;
}

OpenFile::Known OpenFile::knownFrom(const struct stat& info) {
  return {true, S_ISDIR(info.st_mode), info.st_size, {info.st_mtim.tv_sec, info.st_mtim.tv_nsec}};
}

void OpenFile::setInfo(const struct stat& info) { known_ = knownFrom(info); }

namespace {

// Non-blocking so that a named pipe or a device in the tree can never hold
// up the event loop; regular files and directories ignore the flag.
int openReadOnly(const std::string& fileSystemPath) {
  return ::open(fileSystemPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

std::string_view lastElement(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A failure other than "missing" or "denied" may still mean the path runs
// through a regular file (ENOTDIR, or ENXIO and the like on the last
// element): walk the path and report such a path as missing.
int classifyOpenFailure(const std::string& fileSystemPath, int openErrno) {
  if (openErrno == ENOENT || openErrno == EACCES || openErrno == EPERM) return openErrno;
  std::string prefix;
  prefix.reserve(fileSystemPath.size());
  std::size_t start = 0;
  while (start <= fileSystemPath.size()) {
    std::size_t end = fileSystemPath.find('/', start);
    if (end == std::string::npos) end = fileSystemPath.size();
    if (end > start) {
      prefix.assign(fileSystemPath, 0, end);
      struct stat info {};
      if (::stat(prefix.c_str(), &info) != 0) return openErrno;
      if (!S_ISDIR(info.st_mode)) return ENOENT;
    }
    start = end + 1;
  }
  return openErrno;
}

}  // namespace

std::pair<FileStatus, int> OpenFile::status() const {
  FileStatus status;
  Known known = known_;
  if (!known.valid) {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) return {std::move(status), errno};
    known = knownFrom(info);
  }
  status.name = lastElement(path_);
  status.isDirectory = known.isDirectory;
  status.size = known.size;
  status.modificationTime = known.modificationTime;
  return {std::move(status), 0};
}

std::pair<OpenFile, int> openInRoot(std::string_view rootDirectory, std::string_view name) {
  // The name cleaned as a rooted path, so that no ".." can climb out of the
  // root; a name that is clean already (the router sends every other one to
  // its clean form) is only checked and taken as it is.
  std::string cleaned;
  const std::string_view relative = http::cleanRootedPath(name, cleaned);
  if (relative.find('\0') != std::string::npos) return {OpenFile(), EINVAL};

  std::string fileSystemPath;
  if (rootDirectory.empty() || rootDirectory == "." || rootDirectory == "./") {
    // The working directory: the path is the relative name itself.
    fileSystemPath = relative == "/" ? std::string(1, '.') : std::string(relative.substr(1));
  } else {
    std::string joined(rootDirectory);
    joined += relative;  // relative begins with "/"
    fileSystemPath = http::cleanPath(joined);
  }

  // A small file served before may still be open: a stat of its path
  // decides whether that descriptor still stands for it.
  KeptFiles& kept = KeptFiles::ofThisThread();
  struct stat now {};
  if (int descriptor = kept.take(fileSystemPath, now); descriptor >= 0) {
    OpenFile file(descriptor, std::move(fileSystemPath));
    file.markKept();
    file.setInfo(now);
    return {std::move(file), 0};
  }

  int descriptor = openReadOnly(fileSystemPath);
  if (descriptor < 0 && (errno == EMFILE || errno == ENFILE)) {
    // Descriptors ran short: the kept ones are the first to go.
    kept.giveUpIdle();
    descriptor = openReadOnly(fileSystemPath);
  }
  if (descriptor < 0) return {OpenFile(), classifyOpenFailure(fileSystemPath, errno)};
  OpenFile file(descriptor, std::move(fileSystemPath));
  struct stat opened {};
  if (::fstat(descriptor, &opened) == 0) {
    file.setInfo(opened);
    if (kept.keep(file.path(), descriptor, opened)) file.markKept();
  }
  return {std::move(file), 0};
}

FailureReply failureReplyFor(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
      return {404, "404 page not found"};
    case EACCES:
    case EPERM:
      return {403, "403 Forbidden"};
    default:
      return {500, "500 Internal Server Error"};
  }
}

}  // namespace pier::fileserver
