/*
 * Checks path cleaning against tables of inputs and exact results, and holds its three entry
 * points to one another: a path that isCleanRootedPath accepts must come back from cleanPath
 * unchanged but for a trailing slash, and cleanRootedPath must hand back its own input when
 * nothing has to change.
 */
#include "http/path_clean.hpp"

#include <gtest/gtest.h>

namespace pier::http {
namespace {

TEST(PathClean, LexicalRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "."},
               {"/", "/"},
               {"//a//b/", "/a/b"},
               {"/a/./b", "/a/b"},
               {"/a/../b", "/b"},
               {"/../../a", "/a"},
               {"a/../..", ".."},
               {"./", "."},
               {"/a/b/..", "/a"},
               {"/a/..b/c", "/a/..b/c"},
               {"docs/a.txt", "docs/a.txt"},
               {".//x", "x"}};
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(PathClean, CleanRootedPathsNeedNoCleaning) {
  for (const char* clean : {"/", "/a", "/a/b/", "/a/..b/c", "/.env", "/a/.../b"}) {
    EXPECT_TRUE(isCleanRootedPath(clean)) << clean;
    std::string expected(clean);
    // A trailing slash counts as clean, yet cleanPath drops it; the size check spares "/" itself.
    if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    EXPECT_EQ(cleanPath(clean), expected) << clean;
  }
  for (const char* unclean : {"", "a", "//a", "/a//b", "/./a", "/a/.", "/a/..", "/../a", "/a/../b"}) {
    EXPECT_FALSE(isCleanRootedPath(unclean)) << unclean;
  }
}

TEST(PathClean, CleanRootedPathCopiesOnlyWhenItMust) {
  std::string storage;
  const std::string clean = "/docs/a.txt";
  // Equal data pointers prove that the result still views the input; equal text would not.
  EXPECT_EQ(cleanRootedPath(clean, storage).data(), clean.data());
  EXPECT_EQ(cleanRootedPath("/docs/", storage), "/docs");
  EXPECT_EQ(cleanRootedPath("docs/../../a", storage), "/a");
  EXPECT_EQ(cleanRootedPath("", storage), "/");
}

}  // namespace
}  // namespace pier::http
