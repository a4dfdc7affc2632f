// The agent's clearSpdErrors command on a machine whose modules are reached through the management
// processor, the management controller and the health driver: the reply, spdclearlog.xml and the SPD
// bytes the next process sees, on the build's own agent.
#include <gtest/gtest.h>

#include "agent_harness.h"

using agenttest::AgentSandbox;
using agenttest::readWholeFile;
using agenttest::writeWholeFile;

namespace {

namespace fs = std::filesystem;

// Replies are compared as whole strings, so this must match the agent's prolog byte for byte,
// final newline included.
const std::string replyHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!--Pellix Diagnostics Version 1.0.0 (x86_64)-->\n"
    "<!--Copyright (c) 2024 Pellix Systems. All rights reserved.-->\n";

// Every test starts from its own sandbox with four SPD images and a machine that has a bmc. The
// tests then vary spdinfo.xml, whose rows choose the modules and the source each is reached
// through, and compare the records in the reply with the bytes written.
class SpdClearCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.useBuiltAgent();
    fs::create_directories(sandbox.machineDir() / "spd");
    // The RDIMM images come from the programs' directory and the DDR3 ones from the tests'; all
    // four land in one spd directory, as the spdFile paths expect.
    for (const char* image : {"rdimm.bin", "rdimm-errors.bin"})
      fs::copy_file(fs::path(OSTREL_BIN_DIR) / "machine" / "spd" / image, sandbox.machineDir() / "spd" / image);
    for (const char* image : {"ddr3.bin", "ddr3-errors.bin"})
      fs::copy_file(fs::path(OSTREL_TEST_BIN_DIR) / "spd" / image, sandbox.machineDir() / "spd" / image);
    describe("<bmc imb='yes'/>\n");
  }
  // Modules 1/1 and 2/4 to 2/6 are sound, the others have logged errors.
  void describe(const std::string& controller) {
    std::string machine = agenttest::machineXml("Korvane", "Calvorin Aster", "0A4B");
    // Inserting before the last closing tag makes these elements children of the machine. The
    // controller text goes in verbatim, so it may hold several elements, such as a bmc and a pci.
    // Index, processor and dimm must agree with dimmIndex, Card and DIMM in the spdinfo.xml rows:
    // index 3 is module 2/2 in both.
    machine.insert(machine.rfind("</machine>"),
                   "<managementProcessor hardware='4'/>\n<healthDriver version='3.4.12'/>\n" + controller + "<memory>\n"
                   "<socket index='0' processor='1' dimm='1' handle='0x1100' spdFile='spd/rdimm.bin'/>\n"
                   "<socket index='1' processor='1' dimm='2' handle='0x1101' spdFile='spd/rdimm-errors.bin'/>\n"
                   "<socket index='2' processor='2' dimm='1' handle='0x1110' spdFile='spd/ddr3-errors.bin'/>\n"
                   "<socket index='3' processor='2' dimm='2' handle='0x1111' spdFile='spd/ddr3-errors.bin'/>\n"
                   "<socket index='4' processor='2' dimm='3' handle='0x1112' spdFile='spd/rdimm-errors.bin'/>\n"
                   "<socket index='5' processor='2' dimm='4' handle='0x1113' spdFile='spd/ddr3.bin'/>\n"
                   "<socket index='6' processor='2' dimm='5' handle='0x1114' spdFile='spd/ddr3.bin'/>\n"
                   "<socket index='7' processor='2' dimm='6' handle='0x1115' spdFile='spd/rdimm.bin'/>\n"
                   "</memory>\n");
    sandbox.setMachine(machine);
  }
  // A line holds processor, dimm, decimal byte offset and the value written: 1 2 436 0 is byte
  // 1B4h of module 1/2 set to 0.
  std::string spdBytes() {
    return readWholeFile(sandbox.writeDir() / "machine-state" / "dimm-spd");
  }
  AgentSandbox sandbox{"spdclear"};
};

// The message is inserted as it stands, so it must already be escaped for XML, as the apostrophe
// in outOfReach is. Status 1 goes with a cleared module, 5 with one out of reach and 2 with a
// failed read.
std::string record(int card, int dimm, int status, const char* message) {
  return "  <spdClearLogRecord Card=\"" + std::to_string(card) + "\" DIMM=\"" + std::to_string(dimm) + "\" status=\"" +
         std::to_string(status) + "\" statusMsg=\"" + message + "\"/>\n";
}
const char* const cleared = "DIMM SPD error clear operation is successful.";
const char* const outOfReach = "error log out of this source&apos;s reach";

TEST_F(SpdClearCommand, ClearsTheLoggedErrorsOfEverySourceOnceAndRecordsThem) {
  // The rows mix three sources: dwek for card 1, ipmi and health for card 2. dimmType 12 goes with
  // the rdimm images and 11 with the ddr3 ones, so a socket given another image needs its row
  // changed too.
  writeWholeFile(sandbox.writeDir() / "spdinfo.xml",
                 "<spdDIMMinfo>\n"
                 "<spdDIMMdata Card='1' DIMM='1' dimmIndex='0' sourceOfDiscovery='dwek' dimmType='12'/>\n"
                 "<spdDIMMdata Card='1' DIMM='2' dimmIndex='1' sourceOfDiscovery='dwek' dimmType='12'/>\n"
                 "<spdDIMMdata Card='2' DIMM='1' dimmIndex='2' sourceOfDiscovery='ipmi' dimmType='11'/>\n"
                 "<spdDIMMdata Card='2' DIMM='2' dimmIndex='3' sourceOfDiscovery='health' dimmType='11'/>\n"
                 "<spdDIMMdata Card='2' DIMM='3' dimmIndex='4' sourceOfDiscovery='ipmi' dimmType='12'/>\n"
                 "<spdDIMMdata Card='2' DIMM='4' dimmIndex='5' sourceOfDiscovery='ipmi' dimmType='11'/>\n"
                 "<spdDIMMdata Card='2' DIMM='5' dimmIndex='6' sourceOfDiscovery='health' dimmType='11'/>\n"
                 "<spdDIMMdata Card='2' DIMM='6' dimmIndex='7' sourceOfDiscovery='health' dimmType='12'/>\n"
                 "</spdDIMMinfo>\n");
  auto first = sandbox.run("<clearSpdErrors/>");
  // The exit code stays 0 although two modules cannot be cleared; that outcome shows only in their
  // records.
  EXPECT_EQ(first.exitCode, 0) << first.err;
  // Sound modules give no record on any source. The controller's and the driver's requests reach only
  // the first 256 bytes: a DDR4 module's logging bytes are beyond them, nothing is sent for them, and
  // the record says so.
  const std::string log = replyHeader + "<spdClearLog>\n" + record(1, 2, 1, cleared) + record(2, 1, 1, cleared) +
                          record(2, 2, 1, cleared) + record(2, 3, 5, outOfReach) + record(2, 6, 5, outOfReach) +
                          "</spdClearLog>\n";
  // Module 2/6 has a sound image and still gets status 5: its logging bytes, 436 to 439, lie past
  // byte 255, so its source cannot tell it from 2/3, which has errors.
  EXPECT_EQ(first.out, log);
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "spdclearlog.xml"), log);
  // Written 0, one line per byte: the four DDR4 bytes 1B4h-1B7h, and of each DDR3 module DAh, DCh and
  // DDh (DBh holds 04h, outside its mask 03h).
  EXPECT_EQ(spdBytes(),
            "1 2 436 0\n1 2 437 0\n1 2 438 0\n1 2 439 0\n2 1 218 0\n2 1 220 0\n2 1 221 0\n2 2 218 0\n2 2 220 0\n"
            "2 2 221 0\n");

  // A new process runs on the state the first one left. The three cleared modules now count as
  // sound and drop out, while 2/3 and 2/6 were never written and repeat their records.
  auto second = sandbox.run("<clearSpdErrors/>");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, replyHeader + "<spdClearLog>\n" + record(2, 3, 5, outOfReach) + record(2, 6, 5, outOfReach) +
                            "</spdClearLog>\n");
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "spdclearlog.xml"), second.out);
}

TEST_F(SpdClearCommand, TheControllerThroughTheHealthDriverClearsAsThroughItsOwnDriver) {
  // No IPMI driver; the management processor's IPMI function is one the health driver serves.
  describe("<bmc imb='no'/>\n<pci><function bus='1' device='0' function='2' config='3d 10 07 33 07 00 00 00 05 01 07 0c "
           "10 00 80 00 01 31 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 3d 10 81 33 "
           "00 00 00 00 00 00 00 00 00 00 00 00 0b 02 00 00'/></pci>\n");
  // With ipmi rows only, every module depends on the controller: 2/1 is DDR3 with errors, 2/3 is
  // DDR4 and out of reach, and 2/4 is sound DDR3.
  writeWholeFile(sandbox.writeDir() / "spdinfo.xml",
                 "<spdDIMMinfo>\n"
                 "<spdDIMMdata Card='2' DIMM='1' dimmIndex='2' sourceOfDiscovery='ipmi' dimmType='11'/>\n"
                 "<spdDIMMdata Card='2' DIMM='3' dimmIndex='4' sourceOfDiscovery='ipmi' dimmType='12'/>\n"
                 "<spdDIMMdata Card='2' DIMM='4' dimmIndex='5' sourceOfDiscovery='ipmi' dimmType='11'/>\n"
                 "</spdDIMMinfo>\n");
  auto result = sandbox.run("<clearSpdErrors/>");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, replyHeader + "<spdClearLog>\n" + record(2, 1, 1, cleared) + record(2, 3, 5, outOfReach) +
                            "</spdClearLog>\n");
  EXPECT_EQ(spdBytes(), "2 1 218 0\n2 1 220 0\n2 1 221 0\n");
  // Without that function the controller is out of reach, and nothing is cleared.
  describe("<bmc imb='no'/>\n");
  // The run before zeroed the logged bytes of 2/1. Dropping that state brings the image's errors
  // back, so a missing record could not be put down to an already cleared module.
  std::filesystem::remove_all(sandbox.writeDir() / "machine-state");
  result = sandbox.run("<clearSpdErrors/>");
  EXPECT_NE(result.out.find(record(2, 1, 2, "DIMM SPD Read Failed")), std::string::npos) << result.out;
}

TEST_F(SpdClearCommand, TheHealthSourceWithoutIpmiChecksItsClearThroughTheDriver) {
  describe("");
  // Module 2/2 has logged errors and 2/5 is sound, so one record and three written bytes are
  // expected from the two rows.
  writeWholeFile(sandbox.writeDir() / "spdinfo.xml",
                 "<spdDIMMinfo>\n"
                 "<spdDIMMdata Card='2' DIMM='2' dimmIndex='3' sourceOfDiscovery='health' dimmType='11'/>\n"
                 "<spdDIMMdata Card='2' DIMM='5' dimmIndex='6' sourceOfDiscovery='health' dimmType='11'/>\n"
                 "</spdDIMMinfo>\n");
  auto result = sandbox.run("<clearSpdErrors/>");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, replyHeader + "<spdClearLog>\n" + record(2, 2, 1, cleared) + "</spdClearLog>\n");
  EXPECT_EQ(spdBytes(), "2 2 218 0\n2 2 220 0\n2 2 221 0\n");
}

TEST_F(SpdClearCommand, WithoutModuleDataNothingIsAnswered) {
  for (const char* info : {"", "<spdDIMMinfo/>", "<spdDIMMinfo><other Card='1'/></spdDIMMinfo>"}) {
    SCOPED_TRACE(info);
    // Removing a missing file is no error, so the first pass is fine, and later passes do not
    // inherit the previous text.
    fs::remove(sandbox.writeDir() / "spdinfo.xml");
    if (*info) writeWholeFile(sandbox.writeDir() / "spdinfo.xml", info);
    auto result = sandbox.run("<clearSpdErrors/>");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // An empty reply has to mean that nothing happened: no log is left and no module byte was
    // written.
    EXPECT_FALSE(fs::exists(sandbox.writeDir() / "spdclearlog.xml"));
    EXPECT_FALSE(fs::exists(sandbox.writeDir() / "machine-state" / "dimm-spd"));
  }
}

}  // namespace
