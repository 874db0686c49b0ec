#pragma once
// A directory of a test's own under /tmp, removed with everything in it when
// the test ends, with entries added by name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace pier::testing {

struct TemporaryDirectory {
  TemporaryDirectory() {
    char pattern[] = "/tmp/pier-test-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    path = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // An empty file, or a directory.
  void add(const std::string& name, bool isDirectory) {
    const std::string entry = path + "/" + name;
    if (isDirectory) {
      ASSERT_EQ(::mkdir(entry.c_str(), 0755), 0) << name;
    } else {
      int fd = ::open(entry.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << name;
      ::close(fd);
    }
  }

  std::string path;
};

}  // namespace pier::testing
