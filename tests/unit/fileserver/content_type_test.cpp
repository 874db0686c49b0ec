#include "fileserver/content_type.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <string>

namespace pier::fileserver {
namespace {

// Small table files in a scratch directory, removed afterwards.
class MimeTableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pier-mime-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + directory_).c_str()); }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = directory_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string missing() const { return directory_ + "/missing"; }

  static MimeTypeTable load(const std::vector<std::string>& globs, const std::vector<std::string>& mimeTypes) {
    std::vector<std::string_view> globViews(globs.begin(), globs.end());
    std::vector<std::string_view> mimeTypesViews(mimeTypes.begin(), mimeTypes.end());
    return MimeTypeTable::load(globViews, mimeTypesViews);
  }

  std::string directory_;
};

TEST_F(MimeTableFiles, BuiltInRowsAloneWithoutSystemTables) {
  MimeTypeTable table = load({missing()}, {missing()});
  EXPECT_EQ(table.lookup(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(table.lookup(".JPG"), "image/jpeg");
  EXPECT_EQ(table.lookup(".txt"), "");
  EXPECT_EQ(table.lookup(""), "");
  EXPECT_EQ(table.lookup("."), "");
}

TEST_F(MimeTableFiles, GlobFileRules) {
  std::string glob = write("globs2",
                           "# comment line\n"
                           "80:text/x-other-html:*.html\n"  // built-in rows win
                           "50:text/plain:*.txt\r\n"        // charset added, CR dropped
                           "40:text/x-later:*.txt\n"        // first line for an extension wins
                           "50:text/x-foo:*.[ch]\n"         // glob characters
                           "50:text/x-q:*.a?\n"
                           "50:image/x-icon:*.ico:cs\n"         // flags field
                           "50:application/x-bad type:*.bad\n"  // not a media type
                           ":text/x-noweight:*.nw\n"
                           "#50:text/x-hidden:*.hid\n"
                           "50:text/x-short:*.\n"
                           "50:text/x-noglob:README\n"
                           "50:Text/X-Upper:*.up\n"  // no "text/" prefix: kept as written
                           "50:text/X-Mixed; charset=latin1:*.mx\n"
                           "50:video/MP4:*.MP4\n");
  std::string types = write("mime.types", "text/x-ignored txt\n");
  MimeTypeTable table = load({missing(), glob, missing()}, {types});
  EXPECT_EQ(table.lookup(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(table.lookup(".txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.lookup(".c"), "");
  EXPECT_EQ(table.lookup(".[ch]"), "");
  EXPECT_EQ(table.lookup(".ico"), "image/x-icon");
  EXPECT_EQ(table.lookup(".bad"), "");
  EXPECT_EQ(table.lookup(".nw"), "");
  EXPECT_EQ(table.lookup(".hid"), "");
  EXPECT_EQ(table.lookup(".up"), "Text/X-Upper");
  EXPECT_EQ(table.lookup(".mx"), "text/X-Mixed; charset=latin1");
  EXPECT_EQ(table.lookup(".MP4"), "video/MP4");
  EXPECT_EQ(table.lookup(".mp4"), "video/MP4");  // through the lower-case table
  EXPECT_EQ(table.lookup(".Mp4"), "video/MP4");
}

TEST_F(MimeTableFiles, AnEmptyGlobFileStillEndsTheSearch) {
  std::string glob = write("globs2", "");
  std::string types = write("mime.types", "text/x-custom html\n");
  MimeTypeTable table = load({glob}, {types});
  EXPECT_EQ(table.lookup(".html"), "text/html; charset=utf-8");
}

TEST_F(MimeTableFiles, MimeTypesFilesReplaceEarlierEntries) {
  std::string first = write("first.types",
                            "# type exts\n"
                            "text/x-custom html htm # trailing comment ext\n"
                            "application/x-one one two\n"
                            "\n"
                            "application/x-lonely\n"
                            "image/x-icon\tico   cur\n");
  std::string second = write("second.types", "application/x-two two\n#application/x-three three\n");
  MimeTypeTable table = load({missing()}, {first, missing(), second});
  EXPECT_EQ(table.lookup(".html"), "text/x-custom; charset=utf-8");
  EXPECT_EQ(table.lookup(".htm"), "text/x-custom; charset=utf-8");
  EXPECT_EQ(table.lookup(".comment"), "");
  EXPECT_EQ(table.lookup(".ext"), "");
  EXPECT_EQ(table.lookup(".one"), "application/x-one");
  EXPECT_EQ(table.lookup(".two"), "application/x-two");  // the last file wins
  EXPECT_EQ(table.lookup(".three"), "");
  EXPECT_EQ(table.lookup(".cur"), "image/x-icon");
  EXPECT_EQ(table.lookup(".CSS"), "text/css; charset=utf-8");
}

TEST(LowerCaseExtension, LowersAsciiAndUnicodeLetters) {
  EXPECT_EQ(lowerCaseExtension(".JPG"), ".jpg");
  EXPECT_EQ(lowerCaseExtension(".\xC3\x89T\xC3\x89"), ".\xC3\xA9t\xC3\xA9");  // .ÉTÉ
  EXPECT_EQ(lowerCaseExtension(".\xCE\xA3"), ".\xCF\x83");                    // Greek capital sigma
  EXPECT_EQ(lowerCaseExtension(".A\xFF\xC3"), ".a\xFF\xC3");                  // invalid bytes kept
}

TEST(TypeByExtension, UsesTheProcessTable) {
  EXPECT_EQ(typeByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(typeByExtension(".Html"), "text/html; charset=utf-8");
  EXPECT_EQ(typeByExtension(""), "");
}

TEST(TypeByExtension, EachQuestionGetsItsOwnAnswerInAnyOrder) {
  // Asked again and again, in turns and with names too long to remember.
  const std::string longName = "." + std::string(40, 'x');
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(typeByExtension(".css"), "text/css; charset=utf-8");
    EXPECT_EQ(typeByExtension(".css"), "text/css; charset=utf-8");
    EXPECT_EQ(typeByExtension(".png"), "image/png");
    EXPECT_EQ(typeByExtension(""), "");
    EXPECT_EQ(typeByExtension(".cs"), typeByExtension(".cs"));
    EXPECT_NE(typeByExtension(".cs"), "text/css; charset=utf-8");
    EXPECT_EQ(typeByExtension(longName), "");
    EXPECT_EQ(typeByExtension(".js"), "text/javascript; charset=utf-8");
  }
}

}  // namespace
}  // namespace pier::fileserver
