// A directory's entries as read and sorted, and the listing page laid out
// from them in pieces.

#include "fileserver/directory_entries.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <utility>
#include <vector>

#include "fileserver/listing_page.hpp"
#include "support/temporary_directory.hpp"

namespace pier::fileserver {
namespace {

struct LinkCase {
  const char* displayName;
  const char* target;
};

class ListingLinkTargetTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ListingLinkTargetTest, EncodesTheDisplayName) {
  // The string starts out non-empty so that the test also proves the target is appended, with what
  // was already in out left in place.
  std::string out = "prefix";
  appendListingLinkTarget(out, GetParam().displayName);
  EXPECT_EQ(out, std::string("prefix") + GetParam().target) << GetParam().displayName;
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingLinkTargetTest,
                         ::testing::Values(LinkCase{"a.txt", "a.txt"}, LinkCase{"sub/", "sub/"},
                                           LinkCase{"my file&co.txt", "my%20file&co.txt"}, LinkCase{"a:b", "./a:b"},
                                           LinkCase{"a:b/", "./a:b/"}, LinkCase{"x?y#z", "x%3Fy%23z"},
                                           LinkCase{"<i>\"q\"", "%3Ci%3E%22q%22"}, LinkCase{"*", "*"},
                                           LinkCase{"*/", "%2A/"}, LinkCase{"caf\xC3\xA9", "caf%C3%A9"},
                                           LinkCase{"100%", "100%25"}, LinkCase{"a\nb", "a%0Ab"},
                                           LinkCase{"-_.~$&+,;=@'!()[]", "-_.~$&+,;=@%27%21%28%29%5B%5D"}));

// Adds the names in the order given, unsorted. Directory names are passed without their slash; the
// page puts it on, so "sub" with true is listed as "sub/".
DirectoryEntries entriesOf(const std::vector<std::pair<std::string, bool>>& named) {
  DirectoryEntries entries;
  for (const auto& [name, isDirectory] : named) entries.add(name, isDirectory);
  return entries;
}

// The page of the entries sorted, laid out in pieces of at least limit bytes.
std::vector<std::string> pagePieces(DirectoryEntries& entries, std::size_t limit) {
  // Each call does a share of the sorting and returns true once the order is complete, so the body
  // has nothing to do. The page is built only afterwards, since it is laid out from the sorted
  // entries.
  while (!entries.sortStepByName()) {
  }
  ListingPage page(entries);
  // There is always one string ready to be filled. appendUpTo returns false while lines remain,
  // which adds an empty string for the next call, and true when the page is complete, so the last
  // piece is the one that holds the closing line.
  std::vector<std::string> pieces(1);
  while (!page.appendUpTo(pieces.back(), limit)) pieces.emplace_back();
  return pieces;
}

std::string wholePage(DirectoryEntries& entries) {
  // No page reaches this limit, so the first piece is the whole page.
  return pagePieces(entries, std::numeric_limits<std::size_t>::max()).at(0);
}

TEST(ListingPage, EmptyDirectory) {
  DirectoryEntries none;
  EXPECT_EQ(wholePage(none), "<pre>\n</pre>\n");
}

TEST(ListingPage, SortsByBytesAndEscapesText) {
  // The order is that of the raw bytes, without regard to case or language: "." (0x2E), "<"
  // (0x3C), "A" (0x41), "B", "b" (0x62), "m", "s", then 0xC3. The names also show the two
  // encodings side by side: in "my file&co.txt" the space is escaped only in the link and the
  // ampersand only in the text.
  DirectoryEntries entries = entriesOf({{"b.txt", false},
                                        {"sub", true},
                                        {"A.txt", false},
                                        {"\xC3\xA9t\xC3\xA9", false},
                                        {"B", false},
                                        {"<i>\"q\"", false},
                                        {"my file&co.txt", false},
                                        {".env", false}});
  EXPECT_EQ(wholePage(entries),
            "<pre>\n"
            "<a href=\".env\">.env</a>\n"
            "<a href=\"%3Ci%3E%22q%22\">&lt;i&gt;&#34;q&#34;</a>\n"
            "<a href=\"A.txt\">A.txt</a>\n"
            "<a href=\"B\">B</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"my%20file&co.txt\">my file&amp;co.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"%C3%A9t%C3%A9\">\xC3\xA9t\xC3\xA9</a>\n"
            "</pre>\n");
}

// The first eight bytes decide most comparisons: names that differ only
// around and after them, and bytes of 128 and up, keep the order of bytes.
TEST(ListingPage, OrdersNamesAroundTheirFirstEightBytes) {
  // "abcdefg" ends within the first eight bytes and must come before "abcdefgg", while "abcdefghh"
  // and "abcdefghi" are equal up to the ninth byte and need the rest of the name. The names with
  // 0xFF would move to the front of their group if bytes were compared as signed values.
  DirectoryEntries entries = entriesOf({{"abcdefgh\xFF", false},
                                        {"abcdefghi", false},
                                        {"abcdefgh", true},
                                        {"abcdefg", false},
                                        {"abcdefgg", false},
                                        {"\xFF", false},
                                        {"abcdefghia", false},
                                        {"abcdefghh", false},
                                        {"z", false}});
  EXPECT_EQ(wholePage(entries),
            "<pre>\n"
            "<a href=\"abcdefg\">abcdefg</a>\n"
            "<a href=\"abcdefgg\">abcdefgg</a>\n"
            "<a href=\"abcdefgh/\">abcdefgh/</a>\n"
            "<a href=\"abcdefghh\">abcdefghh</a>\n"
            "<a href=\"abcdefghi\">abcdefghi</a>\n"
            "<a href=\"abcdefghia\">abcdefghia</a>\n"
            "<a href=\"abcdefgh%FF\">abcdefgh\xFF</a>\n"
            "<a href=\"z\">z</a>\n"
            "<a href=\"%FF\">\xFF</a>\n"
            "</pre>\n");
}

TEST(ListingPage, PiecesEndAtLineEndsAndMakeUpThePage) {
  std::vector<std::pair<std::string, bool>> named;
  // 7919 and 300 have no common factor, so each number from 0 to 299 comes up exactly once, in
  // scattered order: 0, 119, 238, 57 and so on. Names stay unique, and the sort has real work to
  // do. Every fifth entry is a directory.
  for (int i = 0; i < 300; ++i) named.emplace_back("entry " + std::to_string(i * 7919 % 300), i % 5 == 0);
  DirectoryEntries reference = entriesOf(named);
  const std::string whole = wholePage(reference);
  for (std::size_t limit : {std::size_t{1}, std::size_t{100}, std::size_t{4096}}) {
    // Sorting changes the entries it is given, so each limit starts again from unsorted ones.
    DirectoryEntries entries = entriesOf(named);
    std::vector<std::string> pieces = pagePieces(entries, limit);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // This has to stop the test, because back() on an empty string is undefined.
      ASSERT_FALSE(pieces[i].empty()) << limit;
      EXPECT_EQ(pieces[i].back(), '\n') << limit;
      // Only the last piece may fall short of the limit, as it takes whatever is left.
      if (i + 1 < pieces.size()) {
        EXPECT_GE(pieces[i].size(), limit);
      }
      // No more than one line past the limit (the closing one aside).
      EXPECT_LT(pieces[i].size(), limit + 64 + 7) << limit;
      joined += pieces[i];
    }
    EXPECT_EQ(joined, whole) << limit;
    // The longest line, for a directory such as "entry 299/", is 38 bytes and the closing line is
    // 7, so the allowance of 64 + 7 is ample. If every piece is shorter than limit + 71, there
    // must be more of them than the page size divided by that. A page that ignored the limit and
    // came out whole would fail here.
    EXPECT_GT(pieces.size(), whole.size() / (limit + 64 + 7)) << limit;
  }
}

using pier::testing::TemporaryDirectory;

// Every entry, or the first failure.
net::Error readAll(int fd, std::string_view path, DirectoryEntries& entries) {
  for (;;) {
    // One call reads one batch and adds it to entries, so what earlier calls read stays there even
    // when a later one fails. At the regular end failure is unset, and the caller gets an error
    // that tests false.
    EntriesRead read = readNextEntries(fd, path, entries);
    if (read.failure || read.finished) return read.failure;
  }
}

TEST(ReadNextEntries, ReadsNamesAndOwnTypes) {
  TemporaryDirectory root;
  ASSERT_EQ(::mkdir((root.path + "/sub").c_str(), 0755), 0);
  std::ofstream(root.path + "/file") << "x";
  // The link points to a directory but is listed as "link" without a slash: an entry counts by its
  // own type, not by that of its target.
  ASSERT_EQ(::symlink("sub", (root.path + "/link").c_str()), 0);

  int fd = ::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DirectoryEntries entries;
  net::Error error = readAll(fd, root.path, entries);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(wholePage(entries),
            "<pre>\n<a href=\"file\">file</a>\n<a href=\"link\">link</a>\n<a href=\"sub/\">sub/</a>\n</pre>\n");
  // The caller's descriptor is still its own and still open.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  ::close(fd);
}

TEST(ReadNextEntries, AFailureNamesTheDirectory) {
  // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
  char pattern[] = "/tmp/pier-file-XXXXXX";
  int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  DirectoryEntries entries;
  // The descriptor is a regular file, which cannot be read as a directory. The path names nothing
  // that was opened; it only supplies the words of the message.
  EntriesRead read = readNextEntries(fd, "some/dir", entries);
  EXPECT_TRUE(read.failure);
  EXPECT_EQ(read.failure.message(), "readdirent some/dir: not a directory");
  ::close(fd);
  ::unlink(pattern);
}

// Linux fails the read of a directory that was removed while open with
// ENOENT; that is a failure, not an empty directory.
TEST(ReadNextEntries, ARemovedDirectoryIsAFailureNotAnEmptyListing) {
  TemporaryDirectory root;
  int fd = ::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An open descriptor does not stop rmdir. It goes on referring to the removed directory, which
  // is what the read below runs into.
  ASSERT_EQ(::rmdir(root.path.c_str()), 0);
  DirectoryEntries entries;
  EntriesRead read = readNextEntries(fd, "race/d", entries);
  EXPECT_TRUE(read.failure);
  EXPECT_EQ(read.failure.message(), "readdirent race/d: no such file or directory");
  ::close(fd);
}

// Also when the directory goes after some of its entries have been read.
TEST(ReadNextEntries, ADirectoryRemovedHalfWayIsAFailure) {
  TemporaryDirectory root;
  // There must be more entries than one batch can hold, or the directory could not be removed
  // between two reads. The assertions after the first read make sure of that: some entries have
  // arrived, but not all.
  const int count = 3000;
  for (int i = 0; i < count; ++i) std::ofstream(root.path + "/entry-" + std::to_string(i));
  int fd = ::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DirectoryEntries entries;
  EntriesRead first = readNextEntries(fd, "race/d", entries);
  ASSERT_FALSE(first.failure);
  ASSERT_FALSE(first.finished);
  ASSERT_GT(entries.size(), 0u);
  ASSERT_LT(entries.size(), static_cast<std::size_t>(count));
  // rmdir refuses a directory that still has entries, so the files have to go first.
  for (int i = 0; i < count; ++i) ::unlink((root.path + "/entry-" + std::to_string(i)).c_str());
  ASSERT_EQ(::rmdir(root.path.c_str()), 0);
  net::Error error = readAll(fd, "race/d", entries);
  EXPECT_EQ(error.message(), "readdirent race/d: no such file or directory");
  ::close(fd);
}

}  // namespace
}  // namespace pier::fileserver
