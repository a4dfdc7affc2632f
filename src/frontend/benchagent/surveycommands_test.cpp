#include "frontend/benchagent/surveycommands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The write directory is read once per process, so it is fixed before any test asks for it.
const testsupport::ProcessWriteDir commandsWriteDir("surveycommands");

TEST(SurveyFileToRemove, OnlySurveyFilesOfTheWriteDirectory) {
  const fs::path write = platform::realPath(getWriteDirectory());
  const fs::path other = fs::path(write).parent_path() / ("other-" + write.filename().string());
  fs::create_directories(other);
  fs::create_directories(write / "sub");
  std::error_code ignored;
  fs::create_directory_symlink(other, write / "link", ignored);
  const std::string dated = "survey2024-01-01-00-00-00.xml";
  const std::string inWrite = (write / dated).string();

  const std::pair<std::string, std::string> cases[] = {
      {dated, inWrite},
      {inWrite, inWrite},
      {(write / "sub" / ".." / dated).string(), inWrite},
      {(write / "surveybase.xml").string(), (write / "surveybase.xml").string()},
      {"survey.lastsession.xml", (write / "survey.lastsession.xml").string()},
      {(write / "diagconfig.xml").string(), ""},
      {(write / "surveylog.xml").string(), ""},
      {"../" + dated, ""},
      {(other / dated).string(), ""},
      {(write / ".." / dated).string(), ""},
      {(write / "link" / dated).string(), ""},
      {(write / "sub" / dated).string(), ""},
      {(write / "nowhere" / dated).string(), ""},
      {"", ""},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(surveyFileToRemove(entry), expected) << entry;
  fs::remove_all(other);
}

}  // namespace
