/*
 * Checks what opening a request path beneath a root yields, and how small files are served again
 * from descriptors that a thread keeps open. openInRoot returns a handle together with an errno
 * value, 0 for success, and failureReplyFor turns such a value into a status and text. Each
 * fixture test gets its own tree under /tmp. The kept descriptors belong to the thread and outlive
 * the handles, so the tests that count or compare them empty that store before and after. Handles
 * on a kept file share its descriptor, while other handles own theirs and close it.
 */
#include "fileserver/open_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fileserver/kept_files.hpp"

namespace pier::fileserver {
namespace {

TEST(FailureReplyFor, MapsErrnoToStatus) {
  // Among these values only a missing file and a refused permission have a status of their own;
  // the others fall to 500. ENOTDIR is one of those, which is why openInRoot has to report a path
  // that leads through a file as ENOENT.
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
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    char pattern[] = "/tmp/pier-open-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ + "/root";
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/docs").c_str(), 0755), 0);
    std::ofstream(root_ + "/a.txt") << "abc";
    std::ofstream(root_ + "/docs/b.txt") << "b";
    // Lies one level above the root, where a name with ".." would arrive if it could climb out.
    std::ofstream(base_ + "/outside.txt") << "secret";
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
  }
  // Removes base_ and not just root_, so that outside.txt goes too.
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
  // The working directory belongs to the whole process, so the test moves it back to "/" at the
  // end, before TearDown deletes the directory it points to.
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  auto [root, rootFailure] = openInRoot("./", "/");
  ASSERT_EQ(rootFailure, 0);
  // "./" joined with "/" is cleaned to ".", and an empty root stands for the working directory:
  // "/docs/b.txt" becomes "docs/b.txt", not the absolute path.
  EXPECT_EQ(root.path(), ".");
  EXPECT_EQ(root.status().first.name, ".");
  auto [file, fileFailure] = openInRoot("", "/docs/b.txt");
  ASSERT_EQ(fileFailure, 0);
  EXPECT_EQ(file.path(), "docs/b.txt");
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(OpenInRootTest, NeverLeavesTheRoot) {
  // Both outcomes are allowed, because a name may be cleaned to something inside the root or to
  // something that is not there. What counts is that a file that did open has a path beginning
  // with root_; rfind with position 0 tests just that prefix.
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
  // The system itself reports ENOTDIR here, which would be answered with a 500. As ENOENT it
  // becomes a 404, like any other missing path.
  EXPECT_EQ(openInRoot(root_, "/a.txt/b").second, ENOENT);  // through a file
  EXPECT_EQ(openInRoot(root_, "/a.txt/b/c").second, ENOENT);
  // The explicit length of 4 keeps the zero byte and the "b" after it; without it the string would
  // end at "/a" and the case would test nothing.
  EXPECT_EQ(openInRoot(root_, std::string("/a\0b", 4)).second, EINVAL);
  // A single name of 300 bytes is over the 255 that common Linux file systems allow.
  EXPECT_EQ(openInRoot(root_, "/" + std::string(300, 'x')).second, ENAMETOOLONG);
  EXPECT_EQ(failureReplyFor(openInRoot(root_, "/" + std::string(300, 'x')).second).status, 500);
}

TEST_F(OpenInRootTest, ANamedPipeOpensWithoutWaitingForAWriter) {
  // A plain open of a pipe for reading blocks until someone opens it for writing. Nobody does
  // here, so a blocking open would show as a test that hangs.
  auto [fifo, failure] = openInRoot(root_, "/fifo");
  ASSERT_EQ(failure, 0);
  EXPECT_FALSE(fifo.status().first.isDirectory);
}

TEST_F(OpenInRootTest, HandlesCloseTheirDescriptor) {
  // Large enough that it is not one of the small files a loop keeps open.
  std::ofstream(root_ + "/large.bin") << std::string(KeptFiles::largestKeptSize + 1, 'x');
  int descriptor = -1;
  {
    auto [file, failure] = openInRoot(root_, "/large.bin");
    ASSERT_EQ(failure, 0);
    descriptor = file.descriptor();
    EXPECT_GE(::fcntl(descriptor, F_GETFD), 0);
    // The move hands the descriptor over and leaves file empty, so when both go out of scope it is
    // closed once, by moved.
    OpenFile moved = std::move(file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(moved.descriptor(), descriptor);
  }
  // Nothing may open a descriptor between the end of the scope and this check, as the freed number
  // could be given out again and look open.
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// A small file served again comes from the loop's kept descriptor, and only
// while its path still names the very file that descriptor has open: every
// change between two opens is seen by the second.
class KeptFilesTest : public OpenInRootTest {
 protected:
  void SetUp() override {
    OpenInRootTest::SetUp();
    // Descriptors kept by an earlier test on this thread would otherwise take up places and change
    // the counts.
    KeptFiles::ofThisThread().giveUpIdle();
    path_ = root_ + "/a.txt";
  }
  void TearDown() override {
    KeptFiles::ofThisThread().giveUpIdle();
    OpenInRootTest::TearDown();
  }
  // Opens /a.txt, gives its descriptor and content, and closes the handle.
  std::pair<int, std::string> serve() {
    auto [file, failure] = openInRoot(root_, "/a.txt");
    // A failure comes back as a negative errno value, which no descriptor can be mistaken for.
    if (failure != 0) return {-failure, ""};
    char bytes[64];
    // Reading at a fixed offset leaves the file position alone, which matters because handles on a
    // kept file share one descriptor. On a directory the read fails with -1, which is turned into
    // empty content below.
    ssize_t got = ::pread(file.descriptor(), bytes, sizeof bytes, 0);
    auto [status, statusFailure] = file.status();
    EXPECT_EQ(statusFailure, 0);
    if (!status.isDirectory) {
      EXPECT_EQ(status.size, got);
    }
    // The handle closes on return, so the caller gets a bare number. It still refers to an open
    // file only if the descriptor was kept.
    return {file.descriptor(), std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0)))};
  }
  static bool isOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) >= 0; }
  std::string path_;
};

TEST_F(KeptFilesTest, AFileServedAgainUsesTheKeptDescriptor) {
  auto [first, content] = serve();
  ASSERT_GE(first, 0);
  EXPECT_EQ(content, "abc");
  EXPECT_TRUE(isOpen(first));
  auto [second, again] = serve();
  EXPECT_EQ(second, first);
  EXPECT_EQ(again, "abc");
  EXPECT_EQ(KeptFiles::ofThisThread().count(), 1u);
}

TEST_F(KeptFilesTest, EveryChangeToThePathIsSeenAtOnce) {
  struct Case {
    const char* change;
    std::function<void(const std::string& root, const std::string& path)> apply;
    int descriptorOrFailure;  // -errno, or 0 for a fresh descriptor
    std::string content;
  } cases[] = {
      {"replaced",
       [](auto& root, auto& path) {
         // Renaming puts another file at the path, while the old one lives on through the kept
         // descriptor with its content and size unchanged. Only a fresh look at the path can tell.
         std::ofstream(root + "/new") << "new";
         ::rename((root + "/new").c_str(), path.c_str());
       },
       0, "new"},
      {"truncated", [](auto&, auto& path) { ::truncate(path.c_str(), 1); }, 0, "a"},
      {"grown", [](auto&, auto& path) { std::ofstream(path, std::ios::app) << "defg"; }, 0, "abcdefg"},
      {"chmod 000", [](auto&, auto& path) { ::chmod(path.c_str(), 0); }, 0, "abc"},  // root may still read it
      {"removed", [](auto&, auto& path) { ::unlink(path.c_str()); }, -ENOENT, ""},
      {"a symlink pointed elsewhere",
       [](auto& root, auto& path) {
         std::ofstream(root + "/other") << "other";
         ::unlink(path.c_str());
         ::symlink((root + "/other").c_str(), path.c_str());
       },
       0, "other"},
      {"a directory in its place",
       [](auto&, auto& path) {
         ::unlink(path.c_str());
         ::mkdir(path.c_str(), 0755);
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ::unlink((root_ + "/other").c_str());
    ::rmdir(path_.c_str());
    ::unlink(path_.c_str());
    // Whatever the last case left at the path is gone by now: rmdir takes only a directory and
    // unlink only the other kinds, so the call that does not fit simply fails.
    std::ofstream(path_) << "abc";
    auto [kept, content] = serve();
    ASSERT_GE(kept, 0);
    c.apply(root_, path_);
    auto [after, changed] = serve();
    // The numbers alone prove nothing, since a closed descriptor's number may be given to the next
    // file opened. The old one counts as left open only if it is still valid and the second serve
    // got a different one.
    EXPECT_FALSE(isOpen(kept) && after != kept) << "the stale descriptor stays open";
    if (c.descriptorOrFailure < 0) {
      EXPECT_EQ(after, c.descriptorOrFailure);
    } else {
      EXPECT_GE(after, 0);
      EXPECT_EQ(changed, c.content);
    }
    if (std::string_view(c.change) == "chmod 000") ::chmod(path_.c_str(), 0644);
  }
}

TEST(KeptFilesSettling, AFileHasSettledOnceItsLastChangeLiesASettleTimeBack) {
  FileIdentity identity;
  // The nanoseconds count only when the seconds are exactly the settle time apart. Comparing the
  // two fields separately would get the fourth case wrong, where 0 is less than 500 although
  // almost a second more has passed. In the last case the change lies 501 nanoseconds ahead of the
  // clock.
  identity.changed = {1000, 500};
  struct Case {
    timespec now;
    bool settled;
  } cases[] = {
      {{1000, 500}, false},                              // the very moment of the change
      {{1000 + KeptFiles::settleSeconds, 499}, false},   // a nanosecond short
      {{1000 + KeptFiles::settleSeconds, 500}, true},    // exactly the settle time
      {{1000 + KeptFiles::settleSeconds + 1, 0}, true},  // later, fewer nanoseconds
      {{999, 999'999'999}, false},                       // a change time ahead of the clock
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeptFiles::hasSettled(identity, c.now), c.settled) << c.now.tv_sec << "." << c.now.tv_nsec;
  }
}

// A type sniffed from a kept file, or its bytes, are remembered only once the
// file has settled, and only as long as its descriptor stands for its path.
TEST_F(KeptFilesTest, WhatIsReadFromAFileIsRememberedOnlyOnceItHasSettled) {
  KeptFiles& kept = KeptFiles::ofThisThread();
  // One byte too large for its content to be remembered, yet still small enough for its descriptor
  // to be kept.
  std::ofstream(root_ + "/large.bin") << std::string(KeptFiles::largestRememberedSize + 1, 'x');
  auto remembered = [&](const char* name) {
    auto [file, failure] = openInRoot(root_, name);
    EXPECT_TRUE(file.isKept()) << name;
    // The files hold plain text, so "image/png" can only come back if this call stored it.
    kept.rememberSniffedType(file.descriptor(), "image/png");
    const std::string* bytes = kept.settledBytes(file.descriptor());
    return std::pair{std::string(kept.sniffedType(file.descriptor())), bytes ? *bytes : std::string("(none)")};
  };
  using Remembered = std::pair<std::string, std::string>;
  // Just written: two changes within one tick of the file clock could leave
  // the same identity, so nothing read from it yet is trusted.
  EXPECT_EQ(remembered("/a.txt"), (Remembered{"", "(none)"}));
  // Asking twice shows that the first attempt to store a type left nothing behind.
  EXPECT_EQ(remembered("/a.txt"), (Remembered{"", "(none)"}));

  std::this_thread::sleep_for(std::chrono::seconds(KeptFiles::settleSeconds) + std::chrono::milliseconds(50));
  EXPECT_EQ(remembered("/a.txt"), (Remembered{"image/png", "abc"}));
  {
    auto [file, failure] = openInRoot(root_, "/a.txt");
    EXPECT_EQ(kept.sniffedType(file.descriptor()), "image/png");  // kept without asking again
  }
  EXPECT_EQ(remembered("/large.bin"), (Remembered{"image/png", "(none)"}));  // too large to keep its bytes

  // Changed in place after settling: another change time, read afresh.
  std::ofstream(path_, std::ios::in | std::ios::out) << "xyz";
  auto [file, failure] = openInRoot(root_, "/a.txt");
  // "xyz" is as long as "abc" and was written into the same file without truncating it, so neither
  // size nor inode gives the change away.
  EXPECT_EQ(kept.sniffedType(file.descriptor()), "");
  EXPECT_EQ(kept.settledBytes(file.descriptor()), nullptr);
}

TEST_F(KeptFilesTest, ADescriptorInUseIsClosedOnlyWhenItsLastUserLeaves) {
  auto [first, failure] = openInRoot(root_, "/a.txt");
  ASSERT_EQ(failure, 0);
  ASSERT_TRUE(first.isKept());
  {
    auto [second, secondFailure] = openInRoot(root_, "/a.txt");  // a second request shares it
    EXPECT_EQ(second.descriptor(), first.descriptor());
  }
  std::ofstream(path_, std::ios::app) << "more";  // the kept one is stale now, but still in use
  auto [fresh, freshFailure] = openInRoot(root_, "/a.txt");
  ASSERT_EQ(freshFailure, 0);
  // The first handle still holds the old descriptor, so the new one cannot have the same number.
  EXPECT_NE(fresh.descriptor(), first.descriptor());
  EXPECT_TRUE(isOpen(first.descriptor()));
  const int stale = first.descriptor();
  // Assigning an empty handle lets go of the last use of the stale descriptor, which is the moment
  // it has to be closed. Its number was saved above because first no longer has it.
  first = OpenFile();
  EXPECT_FALSE(isOpen(stale));
}

TEST_F(KeptFilesTest, FewAreKeptAndIdleOnesGoFirstWhenDescriptorsRunShort) {
  // Holding every handle keeps every descriptor in use, so none is idle and could make room for
  // the last two files.
  std::vector<OpenFile> inUse;
  for (std::size_t i = 0; i < KeptFiles::capacity + 2; ++i) {
    std::string name = "/f" + std::to_string(i);
    std::ofstream(root_ + name) << name;
    auto [file, failure] = openInRoot(root_, name);
    ASSERT_EQ(failure, 0);
    EXPECT_EQ(file.isKept(), i < KeptFiles::capacity) << name;
    inUse.push_back(std::move(file));
  }
  // Beyond the capacity nothing is kept: those handles close their own.
  const int owned = inUse.back().descriptor();
  inUse.pop_back();
  EXPECT_FALSE(isOpen(owned));
  // The handles are gone but the kept descriptors stay open, now idle, so the count is still the
  // full capacity. Only giveUpIdle closes them.
  inUse.clear();
  EXPECT_EQ(KeptFiles::ofThisThread().count(), KeptFiles::capacity);
  KeptFiles::ofThisThread().giveUpIdle();
  EXPECT_EQ(KeptFiles::ofThisThread().count(), 0u);
}

}  // namespace
}  // namespace pier::fileserver
