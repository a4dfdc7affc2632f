/*
 * Checks which file names and paths namedSurveyFile accepts, by running tables of entries against
 * the path expected back, where an empty string means refused. The first test needs no survey on
 * disk, since the names it accepts are recognised by spelling alone; the second writes real files,
 * because there the content decides. Both share one write directory per process, so the second
 * removes what it put there.
 */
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
  // A sibling of the write directory, so the same file name exists as a path on both sides and
  // only the folder can tell them apart.
  const fs::path other = fs::path(write).parent_path() / ("other-" + write.filename().string());
  fs::create_directories(other);
  fs::create_directories(write / "sub");
  std::error_code ignored;
  fs::create_directory_symlink(other, write / "link", ignored);
  const std::string dated = "survey2024-01-01-00-00-00.xml";
  const std::string inWrite = (write / dated).string();

  // With "sub/../" the folder resolves back to the write directory, so the plain path is returned;
  // "sub" has to exist for that. "../" plus a name contains a slash, so it is taken from the
  // working directory and not joined to the write directory.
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
  for (const auto& [entry, expected] : cases) EXPECT_EQ(namedSurveyFile(entry), expected) << entry;
  fs::remove_all(other);
}

// A survey kept under a name of its capture's choosing, or under the serial number, is told by what it
// holds; a file of any other name is not, nor one of the agent's own files, nor a link to a survey.
TEST(SurveyFileToRemove, ASurveyKeptUnderAnotherNameByWhatItHolds) {
  const fs::path write = platform::realPath(getWriteDirectory());
  const std::string saved =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--Pellix Diagnostics Version 1-->\n"
      "<diagOutput type=\"idResult\" timeStamp=\"5\"><category name=\"overview\"/></diagOutput>\n";
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything reads it.
  auto put = [&](const std::string& name, const std::string& text) { std::ofstream(write / name) << text; };
  put("before.xml", saved);
  put("CLV0A4B2601.xml", saved);
  // Same content as the accepted files, so only its name can cause the refusal.
  put("testlog.xml", saved);
  put("other.xml", "<diagOutput type=\"testLog\"/>\n");
  put("notes.txt", "before.xml\n");
  const fs::path outside = write.parent_path() / ("outside-" + write.filename().string() + ".xml");
  std::ofstream(outside) << saved;
  std::error_code ignored;
  // Should the link not be created, "linked.xml" is simply absent and still expected to be
  // refused.
  fs::create_symlink(outside, write / "linked.xml", ignored);

  const std::pair<std::string, std::string> cases[] = {
      {"before.xml", (write / "before.xml").string()},
      {(write / "before.xml").string(), (write / "before.xml").string()},
      {"CLV0A4B2601.xml", (write / "CLV0A4B2601.xml").string()},
      {"testlog.xml", ""},
      {"other.xml", ""},
      {"notes.txt", ""},
      {"linked.xml", ""},
      {"missing.xml", ""},
      {outside.string(), ""},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(namedSurveyFile(entry), expected) << entry;
  // Removing "linked.xml" deletes the link and not its target, which is why the outside file is
  // removed separately.
  for (const char* name : {"before.xml", "CLV0A4B2601.xml", "testlog.xml", "other.xml", "notes.txt", "linked.xml"})
    fs::remove(write / name);
  fs::remove(outside);
}

}  // namespace
