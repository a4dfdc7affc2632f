// The agent's clearSpdErrors command on a machine whose modules are reached through the management
// processor: the reply, spdclearlog.xml and the SPD bytes the next process sees.
#include <gtest/gtest.h>

#include "agent_harness.h"

using agenttest::AgentSandbox;
using agenttest::readWholeFile;
using agenttest::writeWholeFile;

namespace {

namespace fs = std::filesystem;

const std::string replyHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!--Pellix Diagnostics Version 1.0.0 (x86_64)-->\n"
    "<!--Copyright (c) 2024 Pellix Systems. All rights reserved.-->\n";

class SpdClearCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"kvnci.dll", "dranex_dl.dll"}) sandbox.linkFromBin(file);
    fs::create_directories(sandbox.machineDir() / "spd");
    for (const char* image : {"rdimm.bin", "rdimm-errors.bin"})
      fs::copy_file(fs::path(OSTREL_BIN_DIR) / "machine" / "spd" / image, sandbox.machineDir() / "spd" / image);
    std::string machine = agenttest::machineXml("Korvane", "Calvorin Aster", "0A4B");
    machine.insert(machine.rfind("</machine>"),
                   "<managementProcessor hardware='4'/>\n<memory>\n"
                   "<socket index='0' processor='1' dimm='1' handle='0x1100' spdFile='spd/rdimm.bin'/>\n"
                   "<socket index='1' processor='1' dimm='2' handle='0x1101' spdFile='spd/rdimm-errors.bin'/>\n"
                   "<socket index='2' processor='2' dimm='1' handle='0x1102' spdFile='spd/rdimm-errors.bin'/>\n"
                   "</memory>\n");
    sandbox.setMachine(machine);
  }
  std::string spdBytes() {
    return readWholeFile(sandbox.writeDir() / "machine-state" / "dimm-spd");
  }
  AgentSandbox sandbox{"spdclear"};
};

TEST_F(SpdClearCommand, ClearsTheLoggedErrorsOnceAndRecordsThem) {
  writeWholeFile(sandbox.agentDir() / "spdinfo.xml",
                 "<spdDIMMinfo>\n"
                 "<spdDIMMdata Card='1' DIMM='1' dimmIndex='0' sourceOfDiscovery='dwek' dimmType='12'/>\n"
                 "<spdDIMMdata Card='1' DIMM='2' dimmIndex='1' sourceOfDiscovery='dwek' dimmType='12'/>\n"
                 "<spdDIMMdata Card='2' DIMM='1' dimmIndex='2' sourceOfDiscovery='dwek' dimmType='12'/>\n"
                 "</spdDIMMinfo>\n");
  auto first = sandbox.run("<clearSpdErrors/>");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  const std::string cleared =
      replyHeader +
      "<spdClearLog>\n"
      "  <spdClearLogRecord Card=\"1\" DIMM=\"2\" status=\"1\" statusMsg=\"DIMM SPD error clear operation is successful.\"/>\n"
      "  <spdClearLogRecord Card=\"2\" DIMM=\"1\" status=\"1\" statusMsg=\"DIMM SPD error clear operation is successful.\"/>\n"
      "</spdClearLog>\n";
  EXPECT_EQ(first.out, cleared);
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "spdclearlog.xml"), cleared);
  // All four logging bytes of both modules held errors, and each was written 0 once.
  EXPECT_EQ(spdBytes(), "1 2 436 0\n1 2 437 0\n1 2 438 0\n1 2 439 0\n2 1 436 0\n2 1 437 0\n2 1 438 0\n2 1 439 0\n");

  auto second = sandbox.run("<clearSpdErrors/>");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, replyHeader + "<spdClearLog/>\n");
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "spdclearlog.xml"), second.out);
}

TEST_F(SpdClearCommand, WithoutModuleDataNothingIsAnswered) {
  for (const char* info : {"", "<spdDIMMinfo/>", "<spdDIMMinfo><other Card='1'/></spdDIMMinfo>"}) {
    SCOPED_TRACE(info);
    fs::remove(sandbox.agentDir() / "spdinfo.xml");
    if (*info) writeWholeFile(sandbox.agentDir() / "spdinfo.xml", info);
    auto result = sandbox.run("<clearSpdErrors/>");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(sandbox.writeDir() / "spdclearlog.xml"));
    EXPECT_FALSE(fs::exists(sandbox.writeDir() / "machine-state" / "dimm-spd"));
  }
}

}  // namespace
