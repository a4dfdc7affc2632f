#include "platform/machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(MachineFiles, NamesThatLeaveTheDescriptionAreRefused) {
  EXPECT_TRUE(fs::path(platform::machineDirectory()).is_absolute());
  EXPECT_EQ(platform::machineFilePath("machine.xml"), platform::machineDirectory() + "/machine.xml");
  EXPECT_EQ(platform::machineFilePath("blobs/disk0.img"), platform::machineDirectory() + "/blobs/disk0.img");
  for (const char* bad : {"", "/etc/passwd", "../machine.xml", "blobs/../../x", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(platform::machineFilePath(bad), "");
    std::string content;
    EXPECT_FALSE(platform::readMachineFile(bad, content));
  }
}

TEST(MachineState, ItemsAreCreatedUpdatedAndKeptApart) {
  std::string pattern = (fs::temp_directory_path() / "ostrel-state-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::string writeDir = pattern;
  std::string content;
  EXPECT_FALSE(platform::readMachineState(writeDir, "sel.xml", content));

  bool sawNew = false;
  EXPECT_TRUE(platform::updateMachineState(writeDir, "sel.xml", [&](std::string& text, bool exists) {
    sawNew = !exists && text.empty();
    text = "<sel/>";
    return true;
  }));
  EXPECT_TRUE(sawNew);
  // A change that declines leaves the item as it was.
  EXPECT_TRUE(platform::updateMachineState(writeDir, "sel.xml", [](std::string& text, bool exists) {
    EXPECT_TRUE(exists);
    EXPECT_EQ(text, "<sel/>");
    text = "discarded";
    return false;
  }));
  ASSERT_TRUE(platform::readMachineState(writeDir, "sel.xml", content));
  EXPECT_EQ(content, "<sel/>");
  EXPECT_TRUE(fs::exists(fs::path(platform::machineStateDirectory(writeDir)) / "sel.xml"));

  for (const char* bad : {"", "../escape", "a/b", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(platform::updateMachineState(writeDir, bad, [](std::string&, bool) { return true; }));
  }
  fs::remove_all(writeDir);
}
