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

}  // namespace
}  // namespace pier::http
