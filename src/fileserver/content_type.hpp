#pragma once
// Media types by file-name extension: a built-in table merged with the
// system's MIME tables, read once at the first lookup and only read after.

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pier::fileserver {

class MimeTypeTable {
 public:
  // The built-in rows, then the first glob file that opens (which ends the
  // search), or, only when none opens, every mime.types file that opens.
  static MimeTypeTable load(std::span<const std::string_view> globFiles,
                            std::span<const std::string_view> mimeTypesFiles);

  // The type for an extension such as ".html": the exact table first, then
  // the lower-case table; "" when neither knows it.
  std::string_view lookup(std::string_view extension) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  void enter(std::string_view extension, std::string_view type);
  void readGlobFile(std::FILE* file);
  void readMimeTypesFile(std::FILE* file);

  Map exact_;
  Map lowerCase_;
};

// The process-wide table from the fixed system paths.
std::string_view typeByExtension(std::string_view extension);

// Lower case as extensions are compared: A-Z to a-z, and by the Unicode
// rules when the text holds bytes of 128 or above.
std::string lowerCaseExtension(std::string_view extension);

}  // namespace pier::fileserver
