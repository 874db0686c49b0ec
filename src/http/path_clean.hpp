#pragma once
// Lexical clean-up of slash-separated paths: runs of "/" become one, "."
// elements go, ".." removes the element before it (and is dropped at the
// root), a final "/" goes, and an empty result is "." ("/" when rooted).
// Looks at the text only, never at the file system.

#include <string>
#include <string_view>

namespace pier::http {

std::string cleanPath(std::string_view path);

// True for a rooted path that cleaning leaves as it is but for a final "/":
// no empty, "." or ".." element. Most request paths are; checking that is
// cheaper than cleaning them again.
bool isCleanRootedPath(std::string_view path);

// path cleaned as a rooted path ("/" put in front when it has none), without
// a final "/": the path itself when it is clean already, else the cleaned
// copy, which is kept in storage.
std::string_view cleanRootedPath(std::string_view path, std::string& storage);

}  // namespace pier::http
