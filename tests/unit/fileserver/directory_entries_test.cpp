#include "fileserver/directory_entries.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace pier::fileserver {
namespace {

struct LinkCase {
  const char* displayName;
  const char* target;
};

class ListingLinkTargetTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ListingLinkTargetTest, EncodesTheDisplayName) {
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

TEST(ListingBody, EmptyDirectory) {
  std::vector<DirectoryEntry> none;
  EXPECT_EQ(listingBody(none), "<pre>\n</pre>\n");
}

TEST(ListingBody, SortsByBytesAndEscapesText) {
  std::vector<DirectoryEntry> entries = {
      {"b.txt", false}, {"sub", true},       {"A.txt", false},          {"\xC3\xA9t\xC3\xA9", false},
      {"B", false},     {"<i>\"q\"", false}, {"my file&co.txt", false}, {".env", false}};
  EXPECT_EQ(listingBody(entries),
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

TEST(ReadDirectoryEntries, ReadsNamesAndOwnTypes) {
  char pattern[] = "/tmp/pier-dir-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
  std::ofstream(root + "/file") << "x";
  ASSERT_EQ(::symlink("sub", (root + "/link").c_str()), 0);

  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto [entries, error] = readDirectoryEntries(fd, root);
  EXPECT_FALSE(error) << error.message();
  std::string body = listingBody(entries);
  EXPECT_EQ(body, "<pre>\n<a href=\"file\">file</a>\n<a href=\"link\">link</a>\n<a href=\"sub/\">sub/</a>\n</pre>\n");
  // The caller's descriptor is still its own and still open.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  ::close(fd);
  std::system(("rm -rf " + root).c_str());
}

TEST(ReadDirectoryEntries, AFailureNamesTheDirectory) {
  char pattern[] = "/tmp/pier-file-XXXXXX";
  int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  auto [entries, error] = readDirectoryEntries(fd, "some/dir");
  EXPECT_TRUE(error);
  EXPECT_EQ(error.message(), "readdirent some/dir: not a directory");
  ::close(fd);
  ::unlink(pattern);
}

// Linux fails the read of a directory that was removed while open with
// ENOENT; that is a failure, not an empty directory.
TEST(ReadDirectoryEntries, ARemovedDirectoryIsAFailureNotAnEmptyListing) {
  char pattern[] = "/tmp/pier-dir-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  int fd = ::open(pattern, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::rmdir(pattern), 0);
  auto [entries, error] = readDirectoryEntries(fd, "race/d");
  EXPECT_TRUE(error);
  EXPECT_EQ(error.message(), "readdirent race/d: no such file or directory");
  ::close(fd);
}

}  // namespace
}  // namespace pier::fileserver
