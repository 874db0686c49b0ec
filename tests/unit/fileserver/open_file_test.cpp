#include "fileserver/open_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace pier::fileserver {
namespace {

TEST(FailureReplyFor, MapsErrnoToStatus) {
  struct Case {
    int errnoValue;
    int status;
    std::string_view text;
  } cases[] = {{ENOENT, 404, "404 page not found"},
               {EACCES, 403, "403 Forbidden"},
               {EPERM, 403, "403 Forbidden"},
               {ENOTDIR, 500, "500 Internal Server Error"},
               {ENAMETOOLONG, 500, "500 Internal Server Error"},
               {ELOOP, 500, "500 Internal Server Error"},
               {EIO, 500, "500 Internal Server Error"},
               {EINVAL, 500, "500 Internal Server Error"}};
  for (const Case& c : cases) {
    FailureReply reply = failureReplyFor(c.errnoValue);
    EXPECT_EQ(reply.status, c.status) << c.errnoValue;
    EXPECT_EQ(reply.text, c.text) << c.errnoValue;
  }
}

// root/ holds a.txt (3 bytes), docs/, docs/b.txt, fifo; outside.txt is beside root.
class OpenInRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pier-open-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ + "/root";
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/docs").c_str(), 0755), 0);
    std::ofstream(root_ + "/a.txt") << "abc";
    std::ofstream(root_ + "/docs/b.txt") << "b";
    std::ofstream(base_ + "/outside.txt") << "secret";
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
  }
  void TearDown() override { std::system(("rm -rf " + base_).c_str()); }

  std::string base_, root_;
};

TEST_F(OpenInRootTest, OpensFilesAndDirectoriesWithTheirStatus) {
  auto [file, failure] = openInRoot(root_, "/docs/b.txt");
  ASSERT_EQ(failure, 0);
  EXPECT_EQ(file.path(), root_ + "/docs/b.txt");
  auto [status, statusFailure] = file.status();
  ASSERT_EQ(statusFailure, 0);
  EXPECT_EQ(status.name, "b.txt");
  EXPECT_FALSE(status.isDirectory);
  EXPECT_EQ(status.size, 1);

  auto [directory, directoryFailure] = openInRoot(root_, "/");
  ASSERT_EQ(directoryFailure, 0);
  EXPECT_TRUE(directory.status().first.isDirectory);
}

TEST_F(OpenInRootTest, RelativeRootsAreJoinedAndCleaned) {
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  auto [root, rootFailure] = openInRoot("./", "/");
  ASSERT_EQ(rootFailure, 0);
  EXPECT_EQ(root.path(), ".");
  EXPECT_EQ(root.status().first.name, ".");
  auto [file, fileFailure] = openInRoot("", "/docs/b.txt");
  ASSERT_EQ(fileFailure, 0);
  EXPECT_EQ(file.path(), "docs/b.txt");
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(OpenInRootTest, NeverLeavesTheRoot) {
  for (const char* name : {"../outside.txt", "/../outside.txt", "/docs/../../outside.txt", "..", "/..//../"}) {
    auto [file, failure] = openInRoot(root_, name);
    if (failure == 0) {
      EXPECT_EQ(file.path().rfind(root_, 0), 0u) << name << " opened " << file.path();
    } else {
      EXPECT_EQ(failure, ENOENT) << name;
    }
  }
}

TEST_F(OpenInRootTest, ClassifiesFailures) {
  EXPECT_EQ(openInRoot(root_, "/nothing").second, ENOENT);
  EXPECT_EQ(openInRoot(root_, "/a.txt/b").second, ENOENT);  // through a file
  EXPECT_EQ(openInRoot(root_, "/a.txt/b/c").second, ENOENT);
  EXPECT_EQ(openInRoot(root_, std::string("/a\0b", 4)).second, EINVAL);
  EXPECT_EQ(openInRoot(root_, "/" + std::string(300, 'x')).second, ENAMETOOLONG);
  EXPECT_EQ(failureReplyFor(openInRoot(root_, "/" + std::string(300, 'x')).second).status, 500);
}

TEST_F(OpenInRootTest, ANamedPipeOpensWithoutWaitingForAWriter) {
  auto [fifo, failure] = openInRoot(root_, "/fifo");
  ASSERT_EQ(failure, 0);
  EXPECT_FALSE(fifo.status().first.isDirectory);
}

TEST_F(OpenInRootTest, HandlesCloseTheirDescriptor) {
  int descriptor = -1;
  {
    auto [file, failure] = openInRoot(root_, "/a.txt");
    ASSERT_EQ(failure, 0);
    descriptor = file.descriptor();
    EXPECT_GE(::fcntl(descriptor, F_GETFD), 0);
    OpenFile moved = std::move(file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(moved.descriptor(), descriptor);
  }
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace pier::fileserver
