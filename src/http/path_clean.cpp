/*
 * Cleans paths by their text, with a quick check that spares most callers of cleanRootedPath the
 * copy. cleanPath builds its result element by element, and a ".." cuts the result back to the
 * slash before.
 */
#include "http/path_clean.hpp"

#include <cstring>

namespace pier::http {

bool isCleanRootedPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // From slash to slash: what follows each may be neither empty (a doubled
  // slash), nor "." nor "..", up to the next slash or the end.
  const char* end = path.data() + path.size();
  for (const char* slash = path.data(); slash != nullptr;) {
    const char* segment = slash + 1;
    const auto left = static_cast<std::size_t>(end - segment);
    if (left > 0 && segment[0] == '/') return false;
    if (left > 0 && segment[0] == '.') {
      if (left == 1 || segment[1] == '/') return false;
      if (segment[1] == '.' && (left == 2 || segment[2] == '/')) return false;
    }
    // After a final slash nothing is left to search, so the loop ends and "/a/" passes.
    slash = static_cast<const char*>(std::memchr(segment, '/', left));
  }
  return true;
}

std::string_view cleanRootedPath(std::string_view path, std::string& storage) {
  if (isCleanRootedPath(path)) {
    // The root keeps its only slash.
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
  }
  std::string rooted(1, '/');
  rooted += path;
  storage = cleanPath(rooted);
  return storage;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out += '/';
  // dotdot: the length of out below which ".." may not backtrack
  std::size_t dotdot = out.size();
  std::size_t i = rooted ? 1 : 0;
  const std::size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
    } else if (path[i] == '.' && (i + 1 == n || path[i + 1] == '/')) {
      ++i;
    } else if (path[i] == '.' && path[i + 1] == '.' && (i + 2 == n || path[i + 2] == '/')) {
      i += 2;
      // For "/a/b/../c", out is "/a/b" here and is cut to "/a"; "/c" follows. In "/.." there is
      // nothing above dotdot, so the element is dropped.
      if (out.size() > dotdot) {
        std::size_t cut = out.size() - 1;
        while (cut > dotdot && out[cut] != '/') --cut;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // A kept ".." can't be removed by the next one: "../../a" stays as it is.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      while (i < n && path[i] != '/') out += path[i++];
    }
  }
  // Only a relative path gets here empty, as with "a/..".
  if (out.empty()) return ".";
  return out;
}

}  // namespace pier::http
