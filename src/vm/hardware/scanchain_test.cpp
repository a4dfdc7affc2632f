/*
 * Drives the scan chain from three sides: the raw PCI and port registers, the PCI document of
 * eight bytes, and the decoded maintenance switches. The register tests build a simulated machine
 * from an XML description plus a separate PCI summary; the summary decides whether the function is
 * found, the description what its register answers. The switch tests replace the management
 * processor, its channel library, the SMBIOS data and sysconf.xml instead. Those replacements
 * outlive a single call, so the fixture sets them up before each test, and a test that changes the
 * module's presence puts it back itself.
 */
#include "vm/hardware/scanchain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "vm/hardware/sysconf.h"
#include "vm/mp/channeltestsupport.h"
#include "vm/mp/tamselinterface.h"
#include "testsupport.h"
#include "vm/ipmi/bmctestsupport.h"

#include "common/config/fileutils.h"
#include "vm/hardware/drivermachine.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/portio.h"
#include "vm/health/healthsimmachine.h"

namespace {

// Yields one entry of vendor 0E10 at function 0. Entries are joined by plain concatenation, so a
// test also chooses the order in which the summary lists them.
std::string summaryEntry(const char* device, int bus, int dev) {
  return drivertest::pciSummaryEntry("0E10", device, bus, dev, 0);
}

// A machine whose functions 0:3.0 and 0:4.0 carry scan chains, and a scan-chain port at 5B8h; the PCI
// summary lists what the test says.
struct ScanChainMachine : drivertest::DriverMachine {
  // The config bytes are little-endian: 10 0E 03 B2 is vendor 0E10, device B203, and F0 A0 is
  // device A0F0. The summary is passed separately and need not agree with them, which lets a test
  // hide a function or list it under another id.
  explicit ScanChainMachine(const std::string& summary)
      : drivertest::DriverMachine(
            "<machine><pci><function bus='0' device='3' config='10 0E 03 B2' scanChain='5A 81 C3'/>"
            "<function bus='0' device='4' config='10 0E F0 A0' scanChain='07'/></pci>"
            "<ioPorts><port address='0x5B8' scanChain='01 02'/><port address='0x5C0' scanChain='zz'/></ioPorts>"
            "</machine>",
            summary) {}
};

// The high byte of each word is the index and the low byte the chain's byte: 0x0181 is index 1,
// byte 81h. Each call resets first, so its count alone decides the answer. The direct read names
// the register as word 5Ch, which is byte offset B8h (2 * 5Ch), and so continues the same index.
TEST(ScanChain, EachReadAfterAResetGivesTheNextByteWithItsIndex) {
  ScanChainMachine machine(summaryEntry("B203", 0, 3));
  ScanChainPciDevice record;
  ASSERT_EQ(record.reg, 0xB8);
  EXPECT_EQ(record.device, 3);
  // With count 0 nothing is read, so the answer is 0 and not the first byte, 5Ah.
  EXPECT_EQ(ReadScanChainWord(record, 0), 0);
  EXPECT_EQ(ReadScanChainWord(record, 1), 0x005A);
  EXPECT_EQ(ReadScanChainWord(record, 2), 0x0181);
  EXPECT_EQ(ReadScanChainWord(record, 3), 0x02C3);
  // Past the last byte the index goes on and the byte reads 0.
  EXPECT_EQ(ReadScanChainWord(record, 5), 0x0400);
  // Without a reset the index goes on from where it was.
  EXPECT_EQ(dvmGetPciConfigWORD(0, 3, 0, 0x5C), 0x0500);
  // The direct read above left the index past 5; ReadWord resets it, so two reads end at index 1
  // again.
  ScanChainSwitchPort port;
  EXPECT_TRUE(port.IsFound());
  EXPECT_EQ(port.ReadWord(2), 0x0181);
}

TEST(ScanChain, TheFunctionIsLookedUpByItsIdentitiesInOrder) {
  struct Case {
    std::string summary;
    bool found;
    int device;
    // Kept apart from `found` because the switch port tries two identities and the plain lookup
    // three: a machine with just A0F0 has a record but no switch port.
    bool switchFound;
  };
  // The first two cases list A0F0 first and still expect device 3, so the order of identities
  // outranks the order of the summary. The second lists 0:3.0 as 00D7 although its configuration
  // space says B203: the summary's id is the one that counts. B204 is close to a known id but must
  // not match.
  const Case cases[] = {
      {summaryEntry("A0F0", 0, 4) + summaryEntry("B203", 0, 3), true, 3, true},
      {summaryEntry("A0F0", 0, 4) + summaryEntry("00D7", 0, 3), true, 3, true},
      {summaryEntry("A0F0", 0, 4), true, 4, false},
      {summaryEntry("B204", 0, 3), false, 0, false},
      {"", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    ScanChainMachine machine(c.summary);
    ScanChainPciDevice record;
    EXPECT_EQ(record.reg, c.found ? 0xB8 : 0xFF);
    if (c.found) {
      EXPECT_EQ(record.device, c.device);
    }
    ScanChainSwitchPort port;
    EXPECT_EQ(port.IsFound(), c.switchFound);
    if (!c.switchFound) {
      EXPECT_EQ(port.ReadWord(2), 0);
    }
  }
}

TEST(ScanChain, APortRegisterResetsOnZeroAndCountsItsReads) {
  // The empty summary shows that the port register works without any PCI function being listed.
  ScanChainMachine machine("");
  IoportOutWord(0x5B8, 0);
  EXPECT_EQ(IoportInWord(0x5B8), 0x0001);
  EXPECT_EQ(IoportInWord(0x5B8), 0x0102);
  EXPECT_EQ(IoportInWord(0x5B8), 0x0200);
  // Only a write of 0 resets the index.
  IoportOutWord(0x5B8, 7);
  // The write of 7 neither restarts the index nor sets it: the previous read gave index 2, this
  // one gives 3.
  EXPECT_EQ(IoportInWord(0x5B8), 0x0300);
  IoportOutWord(0x5B8, 0);
  EXPECT_EQ(IoportInWord(0x5B8), 0x0001);
  // An unreadable chain describes no port at all.
  EXPECT_EQ(IoportInWord(0x5C0), 0xFFFF);
}


// ---- the documents ----

// A machine whose 0:3.0 answers index 0 to every read.
struct StuckChainMachine : drivertest::DriverMachine {
  // The byte sticks along with the index: the log expected below shows 5a, the chain's first byte,
  // for a request for byte 1.
  StuckChainMachine()
      : drivertest::DriverMachine("<machine><pci><function bus='0' device='3' config='10 0E 03 B2' scanChain='5A 81' "
                                  "scanChainIndex='stuck'/></pci></machine>",
                                  summaryEntry("B203", 0, 3)) {}
};

TEST(ScanChain, TheEightBytesThroughPciAreOneDocument) {
  testsupport::TempDir dir("scanchainxml");
  bmctest::CurrentDirectory here(dir.path);
  {
    // Each machine lives in its own block, so the first is gone before the one with the empty
    // summary is built.
    ScanChainMachine machine(summaryEntry("B203", 0, 3));
    const XmlObject document(GetScanChainXml());
    EXPECT_EQ(document.getAttribute("name"), "scanChain");
    EXPECT_EQ(document.getAttribute("caption"), "Scan Chain Byte");
    EXPECT_EQ(document.getAttribute("techDetail"), "1");
    // The chain describes three bytes, yet eight are reported: past its end the index still
    // advances and the bytes read 0.
    ASSERT_EQ(document.childCount(), 8u);
    const XmlObject& second = document.getChildren()[1];
    EXPECT_EQ(second.getAttribute("name"), "scanChain1");
    EXPECT_EQ(second.getAttribute("caption"), "Scan Chain Byte 1");
    // The byte's value appears here just through its bits; the byte element itself has no value
    // attribute.
    EXPECT_EQ(second.findAttribute("value"), nullptr);
    // 81h: bits 0 and 7.
    std::string bits;
    for (const XmlObject& bit : second.getChildren()) bits += bit.getAttribute("value");
    EXPECT_EQ(bits, "10000001");
    // 81h reads the same from either end, so this caption is what fixes the order: bit 0 first,
    // bit 7 last.
    EXPECT_EQ(second.getChildren()[7].getAttribute("caption"), "Bit 7");
    // A size below 0 stands for no file: all indexes matched, so nothing was logged.
    EXPECT_LT(platform::regularFileSize(platform::joinPath(platform::currentWriteDirectory(), "scanchaindebug.txt")), 0);
  }
  {
    ScanChainMachine machine("");
    const XmlObject document(GetScanChainXml());
    EXPECT_EQ(document.getAttribute("caption"), "Scan Chain DNE");
    EXPECT_EQ(document.childCount(), 0u);
  }
}

TEST(ScanChain, AnIndexStuckAtZeroIsReadThreeTimesAndLoggedTwice) {
  // The log goes to the write directory, never to the current one.
  testsupport::TempDir dir("scanchainstuck");
  bmctest::CurrentDirectory here(dir.path);
  StuckChainMachine machine;
  const XmlObject document(GetScanChainXml());
  ASSERT_EQ(document.childCount(), 8u);
  // Every byte is reported under the index the hardware gave: 0.
  for (const XmlObject& byte : document.getChildren()) EXPECT_EQ(byte.getAttribute("name"), "scanChain0");
  EXPECT_FALSE(std::filesystem::exists(dir.file("scanchaindebug.txt")));
  const std::string log =
      testsupport::readTextFile(platform::joinPath(platform::currentWriteDirectory(), "scanchaindebug.txt"));
  // Byte 0 is right; bytes 1 to 7 each add the two lines.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 14);
  // The first line already concerns byte 1, since byte 0 gets the index it asked for and adds
  // none.
  EXPECT_EQ(log.substr(0, log.find('\n') + 1),
            "scanchain: index returned (0) not equal to index requested (1) value = 5a\n");
  EXPECT_NE(log.find("scanchain: retry index returned (0) not equal to index requested (1) value = 5a\n"),
            std::string::npos);
}

// The maintenance switches of the machine A4B: bytes behind the management processor's I/O bits
// (operation 1 index 2: 85h; operation 2 index 3: 0Ch), a port bit, and the configuration's captions.
class SwitchData : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::currentDirectory();
    ASSERT_TRUE(platform::changeDirectory(dir_.path));
    platform::registerStandInModule(dwek::channelLibraryName, channeltest::simulated());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    // Follows the two module changes, so that the next use looks the library up under the new
    // settings.
    vm::detail::resetChannelLibraryForTests();
    TamselInterface::setSmbiosSource(nullptr);
    // The configuration key 'a4b' used below has to match the end of this identifier, whatever the
    // case of its letters.
    vm::detail::setSmbiosSourceForTests([](XmlObject& document) {
      document.parseXml("<smbios><structure type='195' name='ServerSystemID'><property name='ServerSystemID' "
                        "value='XYZ00A4B'/></structure></smbios>");
    });
    install(3);
  }
  void TearDown() override {
    // Leaves the temporary directory before dir_ is destroyed, which happens after TearDown
    // returns.
    platform::changeDirectory(saved_);
    vm::detail::setSmbiosSourceForTests(nullptr);
    platform::setManagementProcessor(nullptr);
  }
  static void install(std::uint32_t hardwareVersion) {
    platform::ManagementProcessorDescription d;
    d.hardwareVersion = hardwareVersion;
    // 85h has bits 0, 2 and 7 set, 0Ch on the next line bits 2 and 3; the expected texts below
    // follow from these.
    d.ioBits = {{0x02, 0x85}};
    d.ports = {{0x03, 0x0C}};
    platform::setManagementProcessor(std::make_shared<platform::ManagementProcessorDescription>(d));
  }
  // Replaces the whole file, with the bytes placed under this machine's key; a test for another
  // key writes the file itself.
  void writeSysconf(const std::string& bytes) {
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<SYSCONF><SYSTEM key='a4b'><ScanChain>" + bytes + "</ScanChain></SYSTEM></SYSCONF>");
  }
  std::string saved_;
  testsupport::TempDir dir_{"switchdata"};
};

TEST_F(SwitchData, EachDescribedByteIsReadAndItsBitsNamed) {
  writeSysconf(
      "<Byte number='2' Class='Board CPLD' Operation=''>"
      "<Bit number='0' PropertyName='Password' PropertyValue0='Enabled' PropertyValue1='Disabled'/>"
      "<Bit number='5:3' PropertyName='Range' PropertyValue0='zero'/>"
      "<Bit number='3:5' PropertyName='Range reversed' PropertyValue0='zero'/>"
      "<Bit number='7' PropertyName='Absent value'/>"
      "<Bit number='9' PropertyName='No such bit' PropertyValue='none'/>"
      "<Bit number='1' method='GPI' IOport='0x3003' bitshift='2' PropertyName='Port bit'/>"
      "</Byte>"
      "<Byte number='3' Class='Switches' Operation='GPI'><Bit number='2' PropertyName='Two' PropertyValue1='on'/></Byte>"
      "<Byte number='2' Class='Never read' Operation='gpo'/>");
  const XmlObject result(dvmGetScanChainSwitchData());
  EXPECT_EQ(result.getAttribute("name"), "scanChainData");
  EXPECT_EQ(result.getAttribute("caption"), "Maintenance Switch Data");
  EXPECT_EQ(result.getAttribute("techDetail"), "1");
  // The lower-case operation stops the document before its byte.
  ASSERT_EQ(result.childCount(), 2u);
  const XmlObject& first = result.getChildren()[0];
  EXPECT_EQ(first.getAttribute("name"), "scanChain2");
  EXPECT_EQ(first.getAttribute("caption"), "Board CPLD");
  // Bit 0 of 85h is 1 and picks PropertyValue1; bits 5 to 3 are all 0 and pick PropertyValue0. Bit
  // 7 is 1 but has no PropertyValue1, so its text is empty. Bit 1 is 0 in 85h, so its ON comes
  // from the port: 0Ch shifted right by 2 ends in 1.
  const std::pair<const char*, const char*> values[] = {
      {"bit0", "Disabled"}, {"bit5:3", "zero"}, {"bit3:5", "zero"}, {"bit7", ""},
      // A bit the byte document lacks reads as no value: the attribute "PropertyValue" itself.
      {"bit9", "none"}, {"bit1", "ON"},
      // Hardware version 3 and a CPLD byte: bit 7 of 85h is not shown.
      {"scanChainByteValue", "0x05"}};
  for (auto [name, value] : values) {
    // The name keeps the number as the configuration spells it, so 5:3 and 3:5 remain two
    // properties.
    const XmlObject* property = first.selectNode("property[@name='" + std::string(name) + "']");
    ASSERT_NE(property, nullptr) << name;
    EXPECT_EQ(property->getAttribute("value"), value) << name;
  }
  EXPECT_EQ(first.selectNode("property[@name='bit0']")->getAttribute("caption"), "Password");
  const XmlObject& second = result.getChildren()[1];
  EXPECT_EQ(second.selectNode("property[@name='bit2']")->getAttribute("value"), "on");
  EXPECT_EQ(second.selectNode("property[@name='scanChainByteValue']")->getAttribute("value"), "0x0C");
}

TEST_F(SwitchData, RangesReadTheirHighestBitFirstInEitherOrder) {
  writeSysconf("<Byte number='2' Class='A'><Bit number='2:0' PropertyName='Low' PropertyValue5='five'/>"
               "<Bit number='0:2' PropertyName='Low again' PropertyValue5='five'/></Byte>");
  // Bits 2, 1 and 0 of 85h are 1, 0 and 1, so both spellings give 5 and pick PropertyValue5.
  const XmlObject result(dvmGetScanChainSwitchData());
  ASSERT_EQ(result.childCount(), 1u);
  EXPECT_EQ(result.getChildren()[0].selectNode("property[@name='bit2:0']")->getAttribute("value"), "five");
  EXPECT_EQ(result.getChildren()[0].selectNode("property[@name='bit0:2']")->getAttribute("value"), "five");
}

// Bits past the byte's eight read as absent: above them leading zeros, below them a doubling each. A
// range that reaches far past the byte ends at once with that value.
TEST_F(SwitchData, ARangeReachingPastTheByteEndsWithTheValueOfItsBits) {
  // Byte 2 reads 85h: bits 2-0 are 5, bit 0 is 1.
  writeSysconf("<Byte number='2' Class='A'>"
               "<Bit number='2:2147483647' PropertyName='Wide' PropertyValue33='w'/>"
               "<Bit number='-2:0' PropertyName='Below' PropertyValue4='four'/>"
               "<Bit number='-2147483648:0' PropertyName='Far below' PropertyValue0='zero'/>"
               "<Bit number='-5:-1' PropertyName='Outside' PropertyValue0='none'/>"
               "</Byte>");
  const XmlObject result(dvmGetScanChainSwitchData());
  ASSERT_EQ(result.childCount(), 1u);
  const XmlObject& byte = result.getChildren()[0];
  // From the top down to bit 2, 85h gives 100001 binary, which is 33. For -2:0, bit 0 gives 1 and
  // the two absent bits double it to 4. The far-below range does not come out as 0, or it would
  // pick 'zero'. The range -5:-1 touches no real bit and is 0.
  const std::pair<const char*, const char*> values[] = {
      {"bit2:2147483647", "w"}, {"bit-2:0", "four"}, {"bit-2147483648:0", ""}, {"bit-5:-1", "none"}};
  for (auto [name, value] : values) {
    const XmlObject* property = byte.selectNode("property[@name='" + std::string(name) + "']");
    ASSERT_NE(property, nullptr) << name;
    EXPECT_EQ(property->getAttribute("value"), value) << name;
  }
}

TEST_F(SwitchData, OlderHardwareShowsTheCpldByteWholeAndAnUnknownMachineNoBytes) {
  // Replaces the version 3 processor from SetUp; with version 2 bit 7 stays, so 85h is shown and
  // not 05h.
  install(2);
  writeSysconf("<Byte number='2' Class='CPLD'/>");
  XmlObject result(dvmGetScanChainSwitchData());
  ASSERT_EQ(result.childCount(), 1u);
  EXPECT_EQ(result.getChildren()[0].selectNode("property[@name='scanChainByteValue']")->getAttribute("value"), "0x85");
  testsupport::writeTextFile(dir_.file("sysconf.xml"), "<SYSCONF><SYSTEM key='beef'/></SYSCONF>");
  // A machine without an entry still gets the named root element, unlike the empty text when the
  // processor cannot be reached.
  result = XmlObject(dvmGetScanChainSwitchData());
  EXPECT_EQ(result.getAttribute("name"), "scanChainData");
  EXPECT_EQ(result.childCount(), 0u);
  // Without the processor's driver: the empty text.
  platform::setModuleAbsent(dwek::channelLibraryName, true);
  vm::detail::resetChannelLibraryForTests();
  // A failed EXPECT lets the test go on, so the two lines that bring the module back still run.
  EXPECT_EQ(dvmGetScanChainSwitchData(), "");
  platform::setModuleAbsent(dwek::channelLibraryName, false);
  vm::detail::resetChannelLibraryForTests();
}

}  // namespace
