#include "fileserver/directory_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pier::fileserver {

namespace {

net::Error readFailure(std::string_view path, int errnoValue) {
  std::string text = "readdirent ";
  text += path;
  text += ": ";
  text += net::lowerOsErrorText(errnoValue);
  return net::Error::other(std::move(text), errnoValue);
}

// Compared as a number, this orders names by their first eight bytes as
// the bytes themselves would; a name holds no zero byte, so the padding of
// a shorter one sorts before any byte of a longer one.
std::uint64_t leadingBytesOf(std::string_view name) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value <<= 8;
    if (i < name.size()) value |= static_cast<unsigned char>(name[i]);
  }
  return value;
}

}  // namespace

void DirectoryEntries::add(std::string_view name, bool isDirectory) {
  records_.push_back({leadingBytesOf(name), names_.size(), name.size(), isDirectory});
  names_ += name;
}

std::string_view DirectoryEntries::name(std::size_t index) const {
  const Record& record = records_[index];
  return std::string_view(names_).substr(record.nameOffset, record.nameLength);
}

bool DirectoryEntries::NameOrder::operator()(const Record& a, const Record& b) const {
  if (a.leadingBytes != b.leadingBytes) return a.leadingBytes < b.leadingBytes;
  // The same first bytes: the rest decides (std::string_view compares as
  // unsigned bytes, its traits' compare being memcmp).
  std::size_t skipA = std::min<std::size_t>(a.nameLength, 8), skipB = std::min<std::size_t>(b.nameLength, 8);
  return names.substr(a.nameOffset + skipA, a.nameLength - skipA) <
         names.substr(b.nameOffset + skipB, b.nameLength - skipB);
}

bool DirectoryEntries::sortStepByName() { return sorting_.step(records_, NameOrder{names_}); }

EntriesRead readNextEntries(int directoryDescriptor, std::string_view path, DirectoryEntries& entries) {
  // Straight from the system call: the C library's readdir reports the
  // ENOENT of a directory removed while it is read as a normal end, and the
  // listing would then pass for an empty directory.
  alignas(dirent64) char batch[16384];
  ssize_t filled;
  do {
    filled = ::getdents64(directoryDescriptor, batch, sizeof batch);
  } while (filled < 0 && errno == EINTR);
  if (filled < 0) return {false, readFailure(path, errno)};
  if (filled == 0) return {true, net::Error()};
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
        return {false, readFailure(path, errno)};
      }
      isDirectory = S_ISDIR(info.st_mode);
    }
    entries.add(name, isDirectory);
  }
  return {false, net::Error()};
}

}  // namespace pier::fileserver
