// The agent's clearSpdErrors command on a machine whose modules are reached through the management
// processor, the management controller and the health driver: the reply, spdclearlog.xml and the SPD
// bytes the next process sees.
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
    fs::copy_file(fs::path(OSTREL_TEST_BIN_DIR) / "spd" / "ddr3-errors.bin", sandbox.machineDir() / "spd" / "ddr3.bin");
    std::string machine = agenttest::machineXml("Korvane", "Calvorin Aster", "0A4B");
    machine.insert(machine.rfind("</machine>"),
                   "<managementProcessor hardware='4'/>\n<healthDriver version='3.4.12'/>\n<bmc imb='yes'/>\n<memory>\n"
                   "<socket index='0' processor='1' dimm='1' handle='0x1100' spdFile='spd/rdimm.bin'/>\n"
                   "<socket index='1' processor='1' dimm='2' handle='0x1101' spdFile='spd/rdimm-errors.bin'/>\n"
                   "<socket index='2' processor='2' dimm='1' handle='0x1110' spdFile='spd/ddr3.bin'/>\n"
                   "<socket index='3' processor='2' dimm='2' handle='0x1111' spdFile='spd/ddr3.bin'/>\n"
                   "<socket index='4' processor='2' dimm='3' handle='0x1112' spdFile='spd/rdimm-errors.bin'/>\n"
                   "</memory>\n");
    sandbox.setMachine(machine);
  }
  std::string spdBytes() {
    return readWholeFile(sandbox.writeDir() / "machine-state" / "dimm-spd");
  }
  AgentSandbox sandbox{"spdclear"};
};

TEST_F(SpdClearCommand, ClearsTheLoggedErrorsOfEverySourceOnceAndRecordsThem) {
  writeWholeFile(sandbox.agentDir() / "spdinfo.xml",
                 "<spdDIMMinfo>\n"
                 "<spdDIMMdata Card='1' DIMM='1' dimmIndex='0' sourceOfDiscovery='dwek' dimmType='12'/>\n"
                 "<spdDIMMdata Card='1' DIMM='2' dimmIndex='1' sourceOfDiscovery='dwek' dimmType='12'/>\n"
                 "<spdDIMMdata Card='2' DIMM='1' dimmIndex='2' sourceOfDiscovery='ipmi' dimmType='11'/>\n"
                 "<spdDIMMdata Card='2' DIMM='2' dimmIndex='3' sourceOfDiscovery='health' dimmType='11'/>\n"
                 "<spdDIMMdata Card='2' DIMM='3' dimmIndex='4' sourceOfDiscovery='ipmi' dimmType='12'/>\n"
                 "</spdDIMMinfo>\n");
  auto first = sandbox.run("<clearSpdErrors/>");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  auto record = [](int card, int dimm, int status, const char* message) {
    return "  <spdClearLogRecord Card=\"" + std::to_string(card) + "\" DIMM=\"" + std::to_string(dimm) +
           "\" status=\"" + std::to_string(status) + "\" statusMsg=\"" + message + "\"/>\n";
  };
  const char* const cleared = "DIMM SPD error clear operation is successful.";
  // The controller's request reaches only the first 256 bytes: the DDR4 module's logging bytes are
  // beyond it, and nothing is sent for them.
  const std::string log = replyHeader + "<spdClearLog>\n" + record(1, 2, 1, cleared) + record(2, 1, 1, cleared) +
                          record(2, 2, 1, cleared) +
                          record(2, 3, 4, "DIMM SPD error clear operation is failed.") + "</spdClearLog>\n";
  EXPECT_EQ(first.out, log);
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "spdclearlog.xml"), log);
  // Written 0: the four DDR4 bytes 1B4h-1B7h, and of each DDR3 module DAh, DCh and DDh (DBh holds 04h,
  // outside its mask 03h).
  EXPECT_EQ(spdBytes(),
            "1 2 436 0\n1 2 437 0\n1 2 438 0\n1 2 439 0\n2 1 218 0\n2 1 220 0\n2 1 221 0\n2 2 218 0\n2 2 220 0\n"
            "2 2 221 0\n");

  auto second = sandbox.run("<clearSpdErrors/>");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, replyHeader + "<spdClearLog>\n" + record(2, 3, 4, "DIMM SPD error clear operation is failed.") +
                            "</spdClearLog>\n");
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
