#include "common/config/configfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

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
