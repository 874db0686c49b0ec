#pragma once
// A directory's entries, read a batch at a time and sorted by name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fileserver/stepwise_sort.hpp"
#include "net/error.hpp"

namespace pier::fileserver {

// The names live in one block of bytes and each entry is a small record
// that begins with its name's first bytes, so that a directory of a hundred
// thousand entries costs a few allocations and sorts fast.
class DirectoryEntries {
 public:
  void add(std::string_view name, bool isDirectory);
  // Sorts a share of the entries into ascending order of the names' bytes (a
  // name before a longer one it begins), a few milliseconds' work at most;
  // true once all are in order. The caller lets other work run in between,
  // and adds no entries once it has begun.
  bool sortStepByName();

  std::size_t size() const { return records_.size(); }
  std::string_view name(std::size_t index) const;
  // The entry's own type: a link to a directory is not one.
  bool isDirectory(std::size_t index) const { return records_[index].isDirectory; }

 private:
  struct Record {
    std::uint64_t leadingBytes;  // the name's first eight bytes, big-endian, zero-padded
    std::uint64_t nameOffset : 47;
    std::uint64_t nameLength : 16;  // a directory entry's length field is 16 bits
    std::uint64_t isDirectory : 1;
  };
  struct NameOrder {
    std::string_view names;
    bool operator()(const Record& a, const Record& b) const;
  };

  std::string names_;
  std::vector<Record> records_;
  StepwiseSort<Record> sorting_;
};

struct EntriesRead {
  bool finished = false;  // the directory has no more entries
  net::Error failure;
};

// Adds the next batch of the open directory's entries (what one system call
// gives: a few hundred at most), in the order the file system gives them,
// without "." and "..". path names the directory in the error text.
EntriesRead readNextEntries(int directoryDescriptor, std::string_view path, DirectoryEntries& entries);

}  // namespace pier::fileserver
