#include "common/config/configfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/files/fs.h"
#include "testsupport.h"

namespace {

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The cached bytes never outlive the file's version: an edit in place, a replacement and a removal are
// all seen by the next reader.
TEST(ConfigFile, ReadersSeeEveryNewVersionOfTheFile) {
  testsupport::TempDir dir("configfile");
  const std::string path = dir.file("diagconfig.xml");
  std::string text;
  EXPECT_FALSE(readConfigFile(path, text));
  write(path, "<diagConfig a=\"1\"/>");
  ASSERT_TRUE(readConfigFile(path, text));
  EXPECT_EQ(text, "<diagConfig a=\"1\"/>");
  write(path, "<diagConfig a=\"22\"/>");
  ASSERT_TRUE(readConfigFile(path, text));
  EXPECT_EQ(text, "<diagConfig a=\"22\"/>");
  write(dir.file("other.xml"), "<diagConfig a=\"3\"/>");
  ASSERT_EQ(std::rename(dir.file("other.xml").c_str(), path.c_str()), 0);
  ASSERT_TRUE(readConfigFile(path, text));
  EXPECT_EQ(text, "<diagConfig a=\"3\"/>");
  std::remove(path.c_str());
  EXPECT_FALSE(readConfigFile(path, text));
}

// Only a name with no entry at all is a missing file (the defaults apply); anything else that cannot
// be read is refused naming the file and why, for the reader and the document loader alike.
TEST(ConfigFile, OnlyAMissingNameIsMissingEverythingElseUnreadableIsRefused) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir("configfile");
  const std::string path = dir.file("diagconfig.xml");
  write(dir.file("real.xml"), "<diagConfig anySystem=\"1\"/>");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string why;  // empty: missing, not refused
  };
  const Case cases[] = {
      {"missing", [] {}, ""},
      {"a link", [&] { fs::create_symlink(dir.file("real.xml"), path); }, "a link, which is not followed"},
      {"a dangling link", [&] { fs::create_symlink(dir.file("none.xml"), path); }, "a link, which is not followed"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a directory", [&] { fs::create_directory(path); }, "a directory"},
      {"larger than 16 MB",
       [&] {
         write(path, "<diagConfig/>");
         fs::resize_file(path, platform::maxDocumentBytes + 1);
       },
       std::to_string(platform::maxDocumentBytes + 1) + " bytes, larger than its size limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path);
    c.make();
    std::string text;
    xml::XmlDocument config;
    if (c.why.empty()) {
      EXPECT_FALSE(readConfigFile(path, text));
      EXPECT_FALSE(loadConfigDocument(config, path));
      continue;
    }
    for (const std::function<void()>& read : std::vector<std::function<void()>>{
             [&] { readConfigFile(path, text); }, [&] { loadConfigDocument(config, path); }}) {
      try {
        read();
        ADD_FAILURE() << "read as a configuration file";
      } catch (const std::runtime_error& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(path + " cannot be read: " + c.why), std::string::npos) << what;
      }
    }
  }
  // A file once read and cached is refused as soon as a link takes its place.
  fs::remove_all(path);
  fs::copy_file(dir.file("real.xml"), path);
  std::string text;
  ASSERT_TRUE(readConfigFile(path, text));
  fs::rename(path, dir.file("kept.xml"));
  fs::create_symlink(dir.file("kept.xml"), path);
  EXPECT_THROW(readConfigFile(path, text), std::runtime_error);
}

TEST(ConfigFile, DocumentsLoadAsPlainDocumentsNamedByThePath) {
  testsupport::TempDir dir("configfile");
  const std::string path = dir.file("diagconfig.xml");
  xml::XmlDocument config;
  EXPECT_FALSE(loadConfigDocument(config, path));
  write(path, "<diagConfig anySystem=\"1\"><frontend debug=\"1\"/></diagConfig>");
  ASSERT_TRUE(loadConfigDocument(config, path));
  EXPECT_EQ(config.getValue("frontend/@debug"), "1");
  write(path, "<diagConfig><a></b></diagConfig>");
  try {
    loadConfigDocument(config, path);
    ADD_FAILURE() << "a malformed file loaded";
  } catch (const xml::XmlParsingError& error) {
    EXPECT_EQ(error.fileName, path);
  }
}

}  // namespace
