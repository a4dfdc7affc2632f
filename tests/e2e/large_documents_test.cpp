// Documents as large as a big server makes them: the files the system wrote itself are read back up to
// the limit sized to the machine, files from outside keep 16 MB, and a FIFO or a link in place of a
// result is never read at any size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "agent_harness.h"
#include "platform/fs.h"

namespace {

using agenttest::AgentSandbox;
namespace fs = std::filesystem;

constexpr const char* plantedId = "999999990";

// The file record a job leaves when nobody fetched its result in time, its result padded to `bytes`.
std::string recordText(std::size_t bytes) {
  const std::string head = std::string("<processInfo processID=\"") + plantedId +
                           "\">\n  <processStatus state=\"completed\"/>\n  <processResult><diagOutput pad=\"";
  const std::string tail = "\"/></processResult>\n</processInfo>\n";
  return head + std::string(bytes - head.size() - tail.size(), 'p') + tail;
}

fs::path plantedRecord(AgentSandbox& sandbox) {
  fs::create_directories(sandbox.writeDir() / "processinfo");
  return sandbox.writeDir() / "processinfo" / (std::string("benchagent.") + plantedId + ".xml");
}

TEST(LargeDocuments, OwnFilesHaveTheMachinesLimitOutsideFilesKeep16MB) {
  AgentSandbox sandbox("largelimits");
  const std::size_t size = platform::maxDocumentBytes + 1000;
  const std::string fetch = std::string("<getProcessResult processID=\"") + plantedId + "\"/>";

  // Above 16 MB, a result the system wrote is read under the default limit...
  agenttest::writeWholeFile(plantedRecord(sandbox), recordText(size));
  auto read = sandbox.run(fetch);
  EXPECT_EQ(read.exitCode, 0) << read.out.substr(0, 300) << read.err;
  EXPECT_NE(read.out.find(std::string(size - 200, 'p')), std::string::npos) << read.out.substr(0, 300);

  // ... and refused above the setting, the refusal naming the file, its size, the limit and the setting.
  agenttest::writeWholeFile(plantedRecord(sandbox), recordText(size));
  auto refused = sandbox.run(fetch, {}, {{platform::ownFileLimitSetting, "16"}});
  EXPECT_EQ(refused.exitCode, 1) << refused.out.substr(0, 300);
  for (const std::string& told : {plantedRecord(sandbox).string(), std::to_string(size) + " bytes",
                                  std::string("limit of 16777216 bytes"), std::string(platform::ownFileLimitSetting)})
    EXPECT_NE(refused.out.find(told), std::string::npos) << told << "\n" << refused.out.substr(0, 600);
  EXPECT_LT(refused.out.size(), 2000u);

  // A link or a FIFO under the result's name is refused at any size, and nothing waits on the FIFO.
  const fs::path elsewhere = sandbox.writeDir().parent_path() / "elsewhere.xml";
  agenttest::writeWholeFile(elsewhere, recordText(1000));
  fs::remove(plantedRecord(sandbox));
  fs::create_symlink(elsewhere, plantedRecord(sandbox));
  auto linked = sandbox.run(fetch);
  EXPECT_EQ(linked.exitCode, 1) << linked.out;
  EXPECT_NE(linked.out.find("a link, which is not followed"), std::string::npos) << linked.out;
  EXPECT_EQ(linked.out.find("ppppp"), std::string::npos) << linked.out;
  fs::remove(plantedRecord(sandbox));
  ASSERT_EQ(::mkfifo(plantedRecord(sandbox).c_str(), 0600), 0);
  auto fifo = sandbox.run(fetch);
  EXPECT_NE(fifo.exitCode, -1) << "killed at the deadline: it waited on the FIFO";
  EXPECT_EQ(fifo.out.find("ppppp"), std::string::npos) << fifo.out;
  EXPECT_EQ(fifo.out.find("<diagOutput"), std::string::npos) << fifo.out;
  fs::remove(plantedRecord(sandbox));

  // A machine description from outside above 16 MB: refused, naming the file and the fixed limit.
  sandbox.setMachine(agenttest::machineXml("Korvane", "Calvorin Aster", "0A4B") + std::string(size, ' '));
  auto outside = sandbox.run("<getTestLog/>");
  EXPECT_EQ(outside.exitCode, 1) << outside.out.substr(0, 300);
  for (const std::string& told : {(sandbox.machineDir() / "machine.xml").string(), std::string("limit of 16777216 bytes")})
    EXPECT_NE(outside.out.find(told), std::string::npos) << told << "\n" << outside.out.substr(0, 600);
}

}  // namespace
