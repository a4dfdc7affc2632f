#include "vm/hardware/unprobeddevices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "common/text/translator.h"
#include "debugcapture.h"
#include "platform/files/fs.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/healthsimmachine.h"
#include "vm/ipmi/ipmi.h"
#include "vm/memory/dimmspdtestsupport.h"
#include "vm/smbios/smbiosxml.h"
#include "testsupport.h"
#include "wordcatalog.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("unprobedtest");

std::string pciText = "<pciSummary/>";
const char* pciSummaryOfTest() { return pciText.c_str(); }

// A model whose database entry is the given apparatus list (key A4B), in the current directory.
class Unprobed : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::currentDirectory();
    ASSERT_TRUE(platform::changeDirectory(dir_.path));
    vm::detail::setSmbiosSourceForTests([](XmlObject& document) {
      document.parseXml("<smbios><structure type='195' name='ServerSystemID'>"
                        "<property name='ServerSystemID' value='XYZ00A4B'/></structure></smbios>");
    });
  }
  void TearDown() override {
    platform::changeDirectory(saved_);
    vm::detail::setSmbiosSourceForTests(nullptr);
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  void entry(const std::string& apparatus) {
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<SYSCONF><SYSTEM key='A4B'>" + apparatus + "</SYSTEM><SYSTEM key='0000'/></SYSCONF>");
  }
  std::string saved_;
  testsupport::TempDir dir_{"unprobedtest"};
};

TEST_F(Unprobed, FeatureSwitchesTakeTheirEnableByteOrTheirDefault) {
  struct Case {
    const char* apparatus;
    std::uint8_t fruParsing, loadPreRequisite;
  } cases[] = {
      {"", 0, 1},
      {"<APPARATUS name='FRUPARSING' enable='1'/><APPARATUS name='LoadPreRequisite' enable='0'/>", 1, 0},
      {"<APPARATUS name='FRUPARSING' enable='257'/><APPARATUS name='LoadPreRequisite' enable='256'/>", 1, 0},
      {"<APPARATUS name='FRUPARSING'/><APPARATUS name='LoadPreRequisite' enable=''/>", 0, 1},
      {"<APPARATUS name='FRUPARSING' enable='on'/><APPARATUS name='LoadPreRequisite' enable='7x'/>", 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apparatus);
    entry(c.apparatus);
    EXPECT_EQ(dvmIsFruParsingEnabled(), c.fruParsing);
    EXPECT_EQ(dvmIsLoadPreRequisiteEnabled(), c.loadPreRequisite);
  }
  // No database at all: the defaults.
  std::filesystem::remove(dir_.file("sysconf.xml"));
  EXPECT_EQ(dvmIsFruParsingEnabled(), 0);
  EXPECT_EQ(dvmIsLoadPreRequisiteEnabled(), 1);
}

TEST_F(Unprobed, MezzanineCardsNeedFruParsingAndTheirSlot) {
  const std::string cards =
      "<APPARATUS name='M1' type='MEZZ' slotNumber='2' bus='1F' device='0xA2' config='01'/>"
      "<APPARATUS type='MEZZ' slotNumber='2' bus='4'/>"
      "<APPARATUS name='M3' type='MEZZ' slotNumber='3' bus='1G' device='A0'/>";
  entry(cards);
  std::vector<MezzanineDevice> devices;
  EXPECT_FALSE(IsMezzanineSlotInSysconf(2));
  EXPECT_FALSE(GetMezzanineDevices(2, devices));
  EXPECT_TRUE(devices.empty());

  entry("<APPARATUS name='FRUPARSING' enable='1'/>" + cards);
  struct Case {
    std::uint32_t slot;
    bool found;
  } slots[] = {{2, true}, {258, true}, {3, true}, {1, false}};
  for (const Case& c : slots) EXPECT_EQ(IsMezzanineSlotInSysconf(c.slot), c.found) << c.slot;

  devices = {{9, 9, 9, "kept"}};
  ASSERT_TRUE(GetMezzanineDevices(258, devices));
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].name, "kept");
  EXPECT_EQ(devices[1].name, "M1");
  EXPECT_EQ(devices[1].bus, 0x1F);
  EXPECT_EQ(devices[1].device, 0xA2);
  EXPECT_EQ(devices[1].config, 0x01);
  EXPECT_EQ(devices[2].name, "");
  EXPECT_EQ(devices[2].bus, 4);
  EXPECT_EQ(devices[2].device, 0);
  EXPECT_FALSE(GetMezzanineDevices(1, devices));
  EXPECT_THROW(GetMezzanineDevices(3, devices), std::invalid_argument);
}

TEST_F(Unprobed, TheUidLightIsAnyApparatusDescribedSoInAnyCase) {
  struct Case {
    const char* apparatus;
    bool found;
  } cases[] = {
      {"<APPARATUS name='A' desc='Fan'/><APPARATUS name='B' type='LED' desc='uid LIGHT'/>", true},
      {"<APPARATUS name='UIDLight' desc='UID light'/>", true},
      {"<APPARATUS name='UIDLight' desc='UID light 2'/><APPARATUS name='UID light'/>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apparatus);
    entry(c.apparatus);
    bool found = !c.found;
    const std::string log = testsupport::debugOutputOf([&] { found = dvmDoesUIDDeviceExist(); });
    EXPECT_EQ(found, c.found);
    EXPECT_NE(log.find(c.found ? "line 261,  Found UID Light entry in sysconf" : "line 256,  No UID Light entry"),
              std::string::npos)
        << log;
  }
}

TEST_F(Unprobed, TheUsbSwitchIsTheExactTextOne) {
  struct Case {
    const char* config;
    bool forced;
  } cases[] = {
      {"<diagConfig><tc name='libportbench.so' useProcFs='1'/></diagConfig>", true},
      {"<diagConfig><tc name='x'/><tc name='LIBPORTBENCH.SO' useProcFs='1'/></diagConfig>", true},
      {"<diagConfig><tc name='libportbench.so' useProcFs='true'/></diagConfig>", false},
      {"<diagConfig><tc name='libportbench.so' useProcFs=' 1'/></diagConfig>", false},
      {"<diagConfig><tc name='libportbench.so'/></diagConfig>", false},
      {"<diagConfig><tc name='libserialbench.so' useProcFs='1'/></diagConfig>", false},
  };
  EXPECT_FALSE(dvmUseUsbProcFs());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    testsupport::writeTextFile(dir_.file("diagconfig.xml"), c.config);
    EXPECT_EQ(dvmUseUsbProcFs(), c.forced);
  }
}

TEST_F(Unprobed, NewerKernelsAreThreeFiveAndAbove) {
  struct Case {
    const char* version;
    bool newer;
  } cases[] = {{"3.5", true},   {"3.10.0-1160", true}, {"4.0", true},  {"6.1.0", true}, {"3.4.113", false},
               {"2.6.32", false}, {"3..7", true},      {"3", false},   {"", false},     {".5", false}};
  for (const Case& c : cases) EXPECT_EQ(dvmIsNewerKernelVersion(c.version), c.newer) << c.version;
  EXPECT_EQ(dvmGetKernelVersion(), "");
  EXPECT_NE(testsupport::debugOutputOf([] { EXPECT_FALSE(dvmIsNewerKernel()); }).find("Could not get the kernel version"),
            std::string::npos);
}

TEST_F(Unprobed, SlotNumbersComeFromTheFunctionsSummary) {
  auto function = [](int bus, int device, int function, const char* slot) {
    return "<structure name='pciDevice'><property name='bus' value='" + std::to_string(bus) +
           "'/><property name='device' value='" + std::to_string(device) + "'/><property name='function' value='" +
           std::to_string(function) + "'/><property name='slotNumber' value='" + slot + "'/></structure>";
  };
  pciText = "<pciSummary>" + function(0, 31, 0, "") + function(4, 0, 0, "3") + function(4, 0, 1, "12 (riser)") +
            function(10, 2, 0, "x") + "</pciSummary>";
  platform::registerStandInModule("unprobed-summary.dll",
                                  {{"GetPCISummary", reinterpret_cast<void*>(&pciSummaryOfTest)}});
  vm::detail::resetHardwareSummaryLibraryForTests("unprobed-summary.dll");
  struct Case {
    std::uint32_t bus, device, function, slot;
  } cases[] = {{4, 0, 0, 3}, {4, 0, 1, 12}, {0x104, 0, 0, 3}, {0, 31, 0, 0}, {10, 2, 0, 0}, {5, 0, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(dvmGetSlotNumber(c.bus, c.device, c.function), c.slot) << c.bus << ":" << c.device << "." << c.function;
}

TEST_F(Unprobed, TheManagementProcessorsIoBaseIsFoundThroughItsFunction) {
  platform::registerStandInModule("iobase-summary.dll",
                                  {{"GetPCISummary", reinterpret_cast<void*>(&pciSummaryOfTest)}});
  vm::detail::resetHardwareSummaryLibraryForTests("iobase-summary.dll");
  struct Case {
    std::string summary;
    bool found;
    std::uint16_t base;
  } cases[] = {
      {"<PCI><device><property name='vendorID' value='103D'/><property name='deviceID' value='3306'/>"
       "<property name='function' value='0'/><property name='BAR0' value='0000E001'/></device></PCI>",
       true, 0xE000},
      {"<PCI><device><property name='vendorID' value='8086'/><property name='deviceID' value='1D10'/>"
       "<property name='function' value='0'/><property name='BAR0' value='00003001'/></device></PCI>",
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    pciText = c.summary;
    std::uint16_t base = 1;
    EXPECT_EQ(dvmGetTamselIOBaseAddress(base), c.found);
    EXPECT_EQ(base, c.base);
  }
}

using Versions = dimmspdtest::SimulatedDimms;

TEST_F(Versions, TheManagementProcessorsVersionsComeFromItsChannel) {
  struct Case {
    std::uint32_t hardware;
    bool channel;
    std::uint32_t major, minor, version;
    bool twoOrLater;
  } cases[] = {{4, true, 2, 10, 4, true}, {2, true, 2, 10, 2, true}, {1, true, 2, 10, 1, false}, {4, false, 0, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hardware);
    processor(c.hardware);
    platform::setModuleAbsent(dwek::channelLibraryName, !c.channel);
    vm::detail::resetChannelLibraryForTests();
    std::uint32_t major = 99, minor = 99;
    dvmGetXmcFirmwareVersion(major, minor);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(dvmGetXmcHardwareVersion(), c.version);
    EXPECT_EQ(dvmIsXmcHardwareVersion2OrLater(), c.twoOrLater);
  }
  platform::setModuleAbsent(dwek::channelLibraryName, false);
}

// The health driver answering the SDR extension requests of the records the test describes.
class SdrExtensions : public ::testing::Test {
 protected:
  void extension(std::uint8_t recordId, const std::map<std::size_t, std::uint8_t>& bytes) {
    machine.describe([&](platform::HealthDriverDescription& d) {
      std::vector<std::uint8_t> reply(64, 0);
      for (const auto& [at, value] : bytes) reply[at] = value;
      d.sdrExtensions[recordId] = reply;
    });
  }
  healthtest::Machine machine{"<machine><healthDriver version='3.4.12'/></machine>"};
};

TEST_F(SdrExtensions, StatesOfSuppliesAndLedsAndTheRecordsBytes) {
  extension(3, {{11, 0x5A}, {12, 0x7F}, {42, 0x01}, {47, 0x01}});
  extension(4, {{12, 0x80}, {42, 0x05}, {47, 0x00}});
  extension(9, {{42, 0xFB}, {47, 0xFF}});
  struct Case {
    std::uint16_t recordId;
    std::uint8_t kind;
    bool state;
  } cases[] = {
      {3, 3, true},  {0x103, 3, true}, {4, 3, false}, {9, 3, true}, {4, 5, true}, {4, 7, true},
      {9, 6, false}, {3, 4, false},    {4, 4, false}, {4, 0, false}, {4, 8, false}, {5, 3, false}, {5, 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dvmGetSdrExtensionStatus(c.recordId, c.kind), c.state) << c.recordId << " kind " << int(c.kind);

  std::uint8_t first = 1, second = 1;
  EXPECT_TRUE(dvmGetSdrExtensionBytes(3, first, second));
  EXPECT_EQ(first, 0x5A);
  EXPECT_EQ(second, 0x00);
  EXPECT_TRUE(dvmGetSdrExtensionBytes(4, first, second));
  EXPECT_EQ(first, 0x00);
  EXPECT_EQ(second, 0x80);
  first = second = 1;
  EXPECT_FALSE(dvmGetSdrExtensionBytes(5, first, second));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

std::string ipmiText;
const char* ipmiSummaryOfTest() { return ipmiText.c_str(); }

TEST_F(SdrExtensions, AnIpmiDeviceIsFoundByItsExactName) {
  extension(4, {{0, 0x11}, {63, 0x3F}});
  ipmiText = "<ipmiSummary><property value='Fan 1' recordId='4'/><property value='Fan 2' recordId='x'/>"
             "<group><property value='Power Supply 1' recordId='4'/></group>"
             "<property value='Fan 3' recordId='9'/></ipmiSummary>";
  platform::registerStandInModule("sdr-summary.dll", {{"GetIPMISummary", reinterpret_cast<void*>(&ipmiSummaryOfTest)}});
  vm::detail::resetHardwareSummaryLibraryForTests("sdr-summary.dll");
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{"Fan 1", true}, {"fan 1", false}, {"Fan 2", false}, {"Power Supply 1", false}, {"Fan 3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(dvmGetIpmiDeviceSdrExtension(c.name, buffer), c.found);
    EXPECT_EQ(buffer[0], c.found ? 0x11 : 0xEE);
    EXPECT_EQ(buffer[63], c.found ? 0x3F : 0xEE);
  }
  vm::detail::resetHardwareSummaryLibraryForTests();
}

TEST_F(SdrExtensions, TheIpmiUidLightIsNotAskedForWhenTheDatabaseHasOne) {
  extension(7, {{42, 0x04}});
  // No PCI function offers IPMI, and there is no IPMI driver.
  pciText = "<pciSummary/>";
  platform::registerStandInModule("uid-summary.dll", {{"GetPCISummary", reinterpret_cast<void*>(&pciSummaryOfTest)}});
  vm::detail::resetHardwareSummaryLibraryForTests("uid-summary.dll");
  // What an earlier test found of IPMI is not this machine's.
  vm::detail::resetIpmiForTests();
  testsupport::TempDir dir("ipmiuid");
  // Back in the first directory however the test ends: the temporary one goes with it.
  struct Back {
    std::string saved = platform::currentDirectory();
    ~Back() { platform::changeDirectory(saved); }
  } back;
  ASSERT_TRUE(platform::changeDirectory(dir.path));
  testsupport::writeTextFile(dir.file("sysconf.xml"), std::string("<SYSCONF><SYSTEM key='") +
                                                          dvmGetMachineOrProductId() +
                                                          "'><APPARATUS name='U' desc='UID Light'/></SYSTEM></SYSCONF>");
  EXPECT_FALSE(dvmDoesIpmiUidExist(7));
  EXPECT_EQ(machine.counts.of(healthdriver::ioctlSdrExtension), 0);
  // Without the database's light it is the LED's state, but only where IPMI is reached: here it is not.
  testsupport::writeTextFile(dir.file("sysconf.xml"), "<SYSCONF/>");
  ASSERT_FALSE(IsIpmiAvailable());
  EXPECT_FALSE(dvmDoesIpmiUidExist(7));
  EXPECT_EQ(machine.counts.of(healthdriver::ioctlSdrExtension), 0);
  EXPECT_TRUE(dvmGetSdrExtensionStatus(7, 5));
  vm::detail::resetHardwareSummaryLibraryForTests();
  vm::detail::resetIpmiForTests();
}

// The BIOS information structure's first extension byte: bit 0 is ACPI support. The bit reads "Yes" in
// the run's language: a catalog that translates it changes the text, not the answer.
TEST(AcpiSupport, IsTheBiosCharacteristicsExactYes) {
  const testsupport::WordCatalog french("sdl", "fr", {{"Yes", "Oui"}, {"No", "Non"}});
  ASSERT_TRUE(french.entered);
  const struct {
    const char* language;
    const char* extension;
    const char* text;
  } cases[] = {{"", "0x01", "Yes"}, {"", "0x02", "No"}, {"fr", "0x01", "Oui"}, {"fr", "0x02", "Non"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + ", language " + c.language);
    translator_testing::deactivateLocalization();
    if (*c.language) french.load();
    const std::string table = std::string("<smbiosTable version=\"2.8\"><structure type=\"0\" handle=\"0x0000\" "
                                          "length=\"0x18\"><dword offset=\"0x0A\" value=\"0x00000080\"/>"
                                          "<byte offset=\"0x12\" value=\"") +
                              c.extension + "\"/></structure><structure type=\"127\" handle=\"0x7F00\"/></smbiosTable>";
    std::string hex;
    for (std::uint8_t byte : smbiostable::buildFromXml(table)) hex += formatString("%02X", byte);
    healthtest::Machine machine("<machine><smbios bytes=\"" + hex + "\"/></machine>");
    EXPECT_EQ(GetSmbiosXml().getValue("structure[@type='0']/structure[@name='bioscharacteristics']/"
                                      "property[@name='acpi_support']/@value"),
              c.text);
    EXPECT_EQ(dvmIsAcpiSupported(), std::string(c.extension) == "0x01");
  }
}

}  // namespace
