#pragma once
// Descriptors of small files kept open between requests, a few per event
// loop, so that a file served again costs one stat of its path instead of
// an open, an fstat and a close.
//
// Changes to the served tree must still be seen at once, so a kept
// descriptor stands for a path only while the file the path names now (a
// stat of the path, links followed, as the open follows them) has the
// device, inode, size, modification time and change time it had when the
// descriptor was opened. A replaced file has another inode, a removed one
// fails the stat, a permission change moves the change time: each of them
// ends the keeping, and the path is opened afresh.
//
// What was read from a kept file (its sniffed type, the bytes of a small
// one) is remembered with it once the file has settled: when its last change
// lay a while back when its identity was last confirmed. File times are
// often only as fine as the kernel's clock tick, so two changes within one
// tick can leave the same identity; a change after a file has settled comes
// a tick or more after its last one, and gives it a later change time.
//
// Requests on the loop may share a kept descriptor, since every read of a
// file is positioned (pread, sendfile with an offset); each use is counted,
// and a descriptor is closed only once no request uses it, so no pending
// read or send ever finds its descriptor closed or reused.

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pier::fileserver {

// What must all be unchanged for a kept descriptor to stand for its path.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& info);
  bool operator==(const FileIdentity& other) const;
};

class KeptFiles {
 public:
  // Few, so that what is kept stays small beside the descriptors clients need.
  static constexpr std::size_t capacity = 8;
  // Only small files: their open and close are a large part of their cost,
  // and a kept file that is then removed holds little disk space.
  static constexpr std::int64_t largestKeptSize = 64 * 1024;
  // Bytes are remembered only of files that small, the bodies that leave
  // with their reply's head; for them the read is a tenth of a request.
  static constexpr std::int64_t largestRememberedSize = 2048;
  // How long ago a file's last change must lie for it to have settled: far
  // more than any clock tick file times are counted in.
  static constexpr std::int64_t settleSeconds = 1;

  // Whether a file of that identity had settled at now (the wall clock).
  static bool hasSettled(const FileIdentity& identity, const timespec& now);

  KeptFiles() = default;
  ~KeptFiles();
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;

  // The set of the calling thread, that is of its event loop.
  static KeptFiles& ofThisThread();

  // The kept descriptor of path when its file still is the one the path
  // names, counted as in use until given back, with the path's stat in
  // now; -1 when there is none. Only a path with a kept descriptor is
  // examined (one stat); a kept descriptor that no longer stands for its
  // path (the stat fails, finds no regular file or another file) is given up.
  int take(const std::string& path, struct stat& now);
  // Offers a descriptor just opened for path (opened is its fstat): true
  // when it is kept from now on, and counted as in use; false when the
  // caller goes on owning it (a large file, or no room).
  bool keep(std::string_view path, int descriptor, const struct stat& opened);
  // Ends one use of a kept descriptor.
  void giveBack(int descriptor);
  // The content type sniffed from a kept descriptor's first bytes, empty
  // until remembered: while the descriptor is kept and its file has settled,
  // its identity proves the bytes unchanged, so they are sniffed once. The
  // type is one of the sniffer's own texts, which live as long as the
  // process. A file that has not settled yet is not remembered.
  std::string_view sniffedType(int descriptor) const;
  void rememberSniffedType(int descriptor, std::string_view type);
  // The bytes of a small kept file that has settled: read on the first call,
  // then remembered as long as the descriptor stands for its path. Null for
  // a file that is larger, has not settled, or could not be read whole.
  // The bytes stay this loop's: callers copy them, and no pending operation
  // may point at them.
  const std::string* settledBytes(int descriptor);
  // Closes every kept descriptor no request uses, and gives up the others
  // as soon as their requests end: descriptors have run short.
  void giveUpIdle();

  // Descriptors kept at present, in use or not (for tests).
  std::size_t count() const;

 private:
  struct Entry {
    std::string path;
    int descriptor = -1;
    FileIdentity identity;
    bool settled = false;  // once learnt, true for as long as the identity holds
    std::string_view sniffedType;
    bool bytesRemembered = false;
    std::string bytes;  // keeps its capacity when the slot is reused
    unsigned users = 0;
    bool stale = false;  // no longer stands for path; closed when its last user leaves
    std::uint64_t lastUse = 0;
  };
  Entry* find(std::string_view path);
  // The entry of a descriptor that a request uses, or null.
  const Entry* inUse(int descriptor) const;
  Entry* inUse(int descriptor);
  static void learnWhetherSettled(Entry& entry);
  void forget(std::string_view path);
  void drop(Entry& entry);
  static void close(Entry& entry);

  std::array<Entry, capacity> entries_;
  std::uint64_t uses_ = 0;
};

}  // namespace pier::fileserver
