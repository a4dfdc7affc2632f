// The memory identification's SPD collection on the default machine, through the agent: clearSpdErrors
// without spdinfo.xml runs the identification first, which reads every module, writes spdinfo.xml and
// dimmConfig.log, and the clear that follows finds the two modules with logged errors. The build's own
// agent runs, its components and data files where the build put them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "agent_harness.h"

using agenttest::AgentSandbox;
using agenttest::readWholeFile;

namespace {

namespace fs = std::filesystem;

std::size_t countOf(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(SpdCollection, AClearWithoutSpdInfoIdentifiesTheModulesFirst) {
  AgentSandbox sandbox("spdcollect");
  sandbox.useBuiltAgent();
  const std::map<std::string, std::string> defaultMachine = {
      {"OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string()}};
  auto first = sandbox.run("<clearSpdErrors/>", {}, defaultMachine);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::regex record("<spdClearLogRecord Card=\"([0-9]+)\" DIMM=\"([0-9]+)\" status=\"([0-9]+)\"");
  std::vector<std::string> records;
  for (std::sregex_iterator m(first.out.begin(), first.out.end(), record), end; m != end; ++m)
    records.push_back((*m)[1].str() + "/" + (*m)[2].str() + ":" + (*m)[3].str());
  EXPECT_EQ(records, (std::vector<std::string>{"1/3:1", "2/6:1"})) << first.out;

  const fs::path info = sandbox.writeDir() / "spdinfo.xml";
  const std::string text = readWholeFile(info);
  EXPECT_EQ(countOf(text, std::regex("<spdDIMMdata ")), 16u) << text;
  EXPECT_EQ(countOf(text, std::regex("sourceOfDiscovery=\"dwek\" dimmType=\"12\" spdPartNumber=\"SP-16G2400-R1\"")), 15u)
      << text;
  EXPECT_NE(text.find("<spdDIMMdata Card=\"2\" DIMM=\"8\" dimmIndex=\"16\" sourceOfDiscovery=\"dwek\" dimmType=\"12\" "
                      "spdPartNumber=\"SP-32G2400-R1\"/>"),
            std::string::npos)
      << text;
  struct stat status {};
  ASSERT_EQ(::stat(info.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::string config = readWholeFile(sandbox.writeDir() / "dimmConfig.log");
  EXPECT_EQ(countOf(config, std::regex("Proc [12],DIMM [1-8],0c_01_8[56]_00_03_09_07\n")), 16u) << config;
  for (const char* written : {"spdinfo.xml", "dimmConfig.log"})
    EXPECT_FALSE(fs::exists(sandbox.installationDir() / written)) << written << ": nothing is written beside the programs";

  // The errors are gone: a second clear finds none.
  auto second = sandbox.run("<clearSpdErrors/>", {}, defaultMachine);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(countOf(second.out, record), 0u) << second.out;
  EXPECT_NE(second.out.find("<spdClearLog/>"), std::string::npos) << second.out;
}

}  // namespace
