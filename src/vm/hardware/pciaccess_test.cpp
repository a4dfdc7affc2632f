#include "vm/hardware/pciaccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/machine/machine_hardware.h"
#include "platform/process/child_process.h"
#include "platform/process/library.h"
#include "platform/sysman/health_driver_layout.h"
#include "debugcapture.h"
#include "ipmisensors.h"
#include "recordingdevice.h"
#include "testsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/pcicapability.h"
#include "vm/hardware/windowsosdevice.h"

namespace {

using testsupport::fieldAt;
using testsupport::RecordingDevice;

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char b[4];
  for (auto v : bytes) {
    std::snprintf(b, sizeof b, "%02x ", v);
    text += b;
  }
  return text;
}

// 64 bytes of a function's configuration space: identifiers, then the header type and the subsystem.
std::string config(std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor, std::uint16_t subsystem,
                   std::uint8_t headerType = 0) {
  std::vector<std::uint8_t> c(64, 0);
  c[0] = vendor & 0xFF, c[1] = vendor >> 8, c[2] = device & 0xFF, c[3] = device >> 8;
  c[14] = headerType;
  c[0x2C] = subVendor & 0xFF, c[0x2D] = subVendor >> 8, c[0x2E] = subsystem & 0xFF, c[0x2F] = subsystem >> 8;
  return hexBytes(c);
}

struct Entry {
  std::uint8_t bus, device, slot;
};

// A BIOS area with a "$PIR" table at `offset`, its size field `size` (0: the entries' own) and a sound
// checksum.
std::vector<std::uint8_t> romWithTable(std::size_t offset, const std::vector<Entry>& entries, std::uint16_t size = 0) {
  std::vector<std::uint8_t> rom(0x10000, 0);
  std::size_t length = 32 + 16 * entries.size();
  if (size == 0) size = static_cast<std::uint16_t>(length);
  std::memcpy(&rom[offset], "$PIR", 4);
  rom[offset + 5] = 1;
  rom[offset + 6] = size & 0xFF, rom[offset + 7] = size >> 8;
  for (std::size_t i = 0; i < entries.size() && offset + 32 + 16 * i + 16 <= rom.size(); ++i) {
    std::uint8_t* e = &rom[offset + 32 + 16 * i];
    e[0] = entries[i].bus, e[1] = static_cast<std::uint8_t>(entries[i].device << 3), e[14] = entries[i].slot;
  }
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length && offset + i < rom.size(); ++i) sum = static_cast<std::uint8_t>(sum + rom[offset + i]);
  rom[offset + 31] = static_cast<std::uint8_t>(-sum);
  return rom;
}

class Pci : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    setDebugOutputEnabled(false);
    reset();
    platform::setMachineHardware(nullptr);
  }
  static void reset() {
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    vm::detail::resetPciRoutingForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  // A machine of the test's own with the simulated kernel driver running.
  void machine(const std::string& sections, const std::vector<std::uint8_t>* rom = nullptr) {
    InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
    ASSERT_TRUE(IsPhysicalHardwareAvailable());
    std::filesystem::path dir = std::filesystem::path(writeDir_.path) / "machine";
    std::filesystem::create_directories(dir);
    std::string memory;
    if (rom) {
      testsupport::writeTextFile(dir / "rom.bin", std::string(rom->begin(), rom->end()));
      memory = "<physicalMemory><region address='0xF0000' file='rom.bin'/></physicalMemory>";
    }
    testsupport::writeTextFile(dir / "machine.xml", "<machine>" + memory + sections + "</machine>");
    platform::setMachineHardware(vm::loadMachineHardware(dir.string()));
  }
  testsupport::TempWriteDir writeDir_{"pcitest"};
};

TEST_F(Pci, WordAndByteReadsTakeTheirPartOfTheDword) {
  std::vector<std::uint8_t> bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  machine("<pci><function bus='1' device='2' function='3' config='" + hexBytes(bytes) + "'/></pci>");
  EXPECT_EQ(dvmGetPciConfigDWORD(1, 2, 3, 1), 0x07060504u);
  const std::pair<std::uint8_t, std::uint16_t> words[] = {{0, 0x0100}, {1, 0x0302}, {3, 0x0706}, {23, 0x2F2E}};
  for (auto [index, value] : words) EXPECT_EQ(dvmGetPciConfigWORD(1, 2, 3, index), value) << int(index);
  const std::pair<std::uint8_t, std::uint8_t> singles[] = {{0, 0x00}, {0x2E, 0x2E}, {0x2F, 0x2F}, {0x3D, 0x3D}};
  for (auto [offset, value] : singles) EXPECT_EQ(dvmGetPciConfigBYTE(1, 2, 3, offset), value) << int(offset);
  // A function that does not exist reads all-ones.
  EXPECT_EQ(dvmGetPciConfigDWORD(9, 0, 0, 0), 0xFFFFFFFFu);
}

TEST_F(Pci, WritesReachTheMachineStateAndReadBack) {
  machine("<pci><function bus='0' device='4' function='0' config='" + config(0x1234, 0x5678, 0, 0) + "'/></pci>");
  dvmSetPciConfigDWORD(0, 4, 0, 4, 0xF7000000);
  dvmSetPciConfigWORD(0, 4, 0, 2, 0x0147);
  dvmSetPciConfigBYTE(0, 4, 0, 0x3C, 0x0B);
  EXPECT_EQ(dvmGetPciConfigDWORD(0, 4, 0, 4), 0xF7000000u);
  EXPECT_EQ(dvmGetPciConfigWORD(0, 4, 0, 2), 0x0147);
  EXPECT_EQ(dvmGetPciConfigBYTE(0, 4, 0, 0x3C), 0x0B);
  EXPECT_NE(testsupport::readTextFile(std::filesystem::path(writeDir_.path) / "machine-state" / "pci-config")
                .find("0 4 0 3c 0b\n"),
            std::string::npos);
}

TEST_F(Pci, BlockTransfersHoldAtMost256Bytes) {
  RecordingDevice driver(dazedav::deviceName);
  std::vector<std::uint8_t> buffer(300, 0);
  std::string log = testsupport::debugOutputOf([&] {
    EXPECT_EQ(DiagDriverGetPciSpace(buffer.data(), 257, 0, 1, 2, 0), 1u);
    EXPECT_EQ(DiagDriverSetPciSpace(buffer.data(), 257, 0, 1, 2, 0), 1u);
  });
  EXPECT_NE(log.find("DiagDriverGetPciSpace trying to write too big a buffer\n"), std::string::npos);
  EXPECT_NE(log.find("DiagDriverSetPciSpace trying to write too big a buffer\n"), std::string::npos);
  EXPECT_TRUE(driver.requests().empty());
  buffer[0] = 0xAB;
  EXPECT_EQ(DiagDriverSetPciSpace(buffer.data(), 256, 7, 8, 1, 0), 0u);
  EXPECT_EQ(DiagDriverGetPciSpace(buffer.data(), 4, 7, 8, 1, 0x10), 0u);
  auto r = driver.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].code, dazedav::ioctlWritePciSpace);
  ASSERT_EQ(r[0].in.size(), 264u);
  EXPECT_EQ(fieldAt(r[0].in, 0, 4), 0x00010807u);
  EXPECT_EQ(fieldAt(r[0].in, 4, 2), 256u);
  EXPECT_EQ(r[0].in[8], 0xAB);
  EXPECT_EQ(r[1].code, dazedav::ioctlReadPciSpace);
  EXPECT_EQ(fieldAt(r[1].in, 0, 4), 0x10010807u);
  EXPECT_EQ(fieldAt(r[1].in, 4, 2), 4u);
}

TEST_F(Pci, WithoutTheDriverReadsAndWritesThrow) {
  EXPECT_THROW(dvmGetPciConfigDWORD(0, 0, 0, 0), std::domain_error);
  EXPECT_THROW(dvmGetPciConfigBYTE(0, 0, 0, 2), std::domain_error);
  int thrown = 0;
  try {
    dvmSetPciConfigBYTE(0, 0, 0, 4, 1);
  } catch (int value) {
    thrown = value;
  }
  EXPECT_EQ(thrown, -1);
  std::uint8_t data[4];
  EXPECT_EQ(DiagDriverGetPciSpace(data, 4, 0, 0, 0, 0), 1u);
}

TEST_F(Pci, TheRoutingTableGivesEachAnsweringFunctionItsSlot) {
  auto rom = romWithTable(0xA000, {{0, 31, 0}, {3, 0, 1}, {4, 0, 2}, {6, 0, 3}});
  machine("<pci>"
          "<function bus='0' device='31' function='0' config='" + config(0x1D8A, 0x2010, 0x103D, 0x22A0, 0x80) + "'/>"
          "<function bus='3' device='0' function='0' config='" + config(0x1E4B, 0x1650, 0x103D, 0x22BE, 0x80) + "'/>"
          "<function bus='3' device='0' function='3' config='" + config(0x1E4B, 0x1651, 0x103D, 0x22BF, 0x80) + "'/>"
          "<function bus='4' device='0' function='0' config='" + config(0x1C5F, 0x0323, 0x103D, 0x3245) + "'/>"
          "</pci>", &rom);
  ASSERT_TRUE(dvmLoadIrqRoutingTable());
  EXPECT_EQ(dvmGetIrqRoutingEntryCount(), 4u);
  std::uint8_t entry[16];
  ASSERT_TRUE(dvmGetIrqRoutingEntry(1, entry));
  EXPECT_EQ(entry[0], 3);
  EXPECT_EQ(entry[14], 1);
  EXPECT_FALSE(dvmGetIrqRoutingEntry(4, entry));
  std::uint8_t slot = 9;
  EXPECT_TRUE(dvmGetSlotFromRoutingTable(4, 0, 0, slot));
  EXPECT_EQ(slot, 2);
  EXPECT_FALSE(dvmGetSlotFromRoutingTable(4, 0, 1, slot));
  EXPECT_EQ(slot, 0);

  ASSERT_EQ(dvmGetDeviceSlotCount(), 4u);
  struct Expected {
    std::uint16_t vendor, device, subVendor, subsystem;
    std::uint8_t slot;
  } expected[] = {{0x1D8A, 0x2010, 0x103D, 0x22A0, 0},
                  {0x1E4B, 0x1650, 0x103D, 0x22BE, 1},
                  {0x1E4B, 0x1651, 0x103D, 0x22BF, 1},
                  {0x1C5F, 0x0323, 0x103D, 0x3245, 2}};
  for (std::uint32_t i = 0; i < 4; ++i) {
    DeviceSlotEntry e{};
    ASSERT_TRUE(dvmGetDeviceSlotEntry(i, e));
    // Copied out of the packed record before they are compared.
    std::uint16_t vendor = e.vendor, device = e.device, subVendor = e.subsystemVendor, subsystem = e.subsystem;
    EXPECT_EQ(vendor, expected[i].vendor) << i;
    EXPECT_EQ(device, expected[i].device) << i;
    EXPECT_EQ(subVendor, expected[i].subVendor) << i;
    EXPECT_EQ(subsystem, expected[i].subsystem) << i;
    EXPECT_EQ(e.slot, expected[i].slot) << i;
  }
  struct Find {
    std::uint16_t device, vendor, subsystem, subVendor;
    bool found;
    std::uint8_t slot;
  } finds[] = {{0, 0, 0, 0, true, 0},
               {0x1651, 0, 0, 0, true, 1},
               {0, 0x1C5F, 0x3245, 0x103D, true, 2},
               {0x1650, 0x1E4B, 0x22BF, 0, false, 0}};
  for (const Find& f : finds) {
    std::uint8_t found = 7;
    EXPECT_EQ(dvmFindDeviceSlot(f.device, f.vendor, f.subsystem, f.subVendor, found), f.found);
    EXPECT_EQ(found, f.slot);
  }
  for (int i = 0; i < 300; ++i) AddDeviceSlotEntry(1, 2, 3, 4, 5);
  EXPECT_EQ(dvmGetDeviceSlotCount(), maxDeviceSlotEntries);
}

TEST_F(Pci, WithoutATableOrARomTheSlotListIsEmpty) {
  std::vector<std::uint8_t> rom(0x10000, 0);
  machine("", &rom);
  std::string log = testsupport::debugOutputOf([] { EXPECT_EQ(dvmGetDeviceSlotCount(), 0u); });
  EXPECT_NE(log.find("ROMBuffer SearchForSignature ('$PIR') ... no signature found!\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
  EXPECT_TRUE(dvmLoadIrqRoutingTable());

  // Without the driver the ROM cannot be read: the warning, and no entries.
  reset();
  platform::setMachineHardware(nullptr);
  RecordingDevice refusing(dazedav::deviceName, [](std::uint32_t, const std::vector<std::uint8_t>&, std::uint8_t*,
                                                   std::uint32_t) { return 5; });
  log = testsupport::debugOutputOf([] { CreateDeviceSlotList(); });
  EXPECT_NE(log.find("ROMBuffer CopyPhysicalMemory failed.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING: <warning caption=\"IrtNotFound\">IRT signature ($PIR) not found in ROM segment"),
            std::string::npos)
      << log;
  EXPECT_FALSE(dvmLoadIrqRoutingTable());
  EXPECT_EQ(dvmGetIrqRoutingEntryCount(), 0u);
}

TEST_F(Pci, TheRomIsReadThroughTheHealthDriverWhenItIsThere) {
  auto rom = romWithTable(0xA000, {{3, 0, 1}, {4, 0, 2}});
  struct Case {
    const char* name;
    std::string sections;
    bool loaded;
  };
  const Case cases[] = {
      {"the health driver reads; the kernel driver's map is not needed",
       "<healthDriver/><kernelDriver refuse='0x220004'/>", true},
      {"the health driver's read fails: the kernel driver does not stand in", "<healthDriver refuse='0x72154'/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    machine(c.sections, &rom);
    EXPECT_EQ(dvmLoadIrqRoutingTable(), c.loaded);
    EXPECT_EQ(dvmGetIrqRoutingEntryCount(), c.loaded ? 2u : 0u);
  }
}

TEST_F(Pci, TheHealthDriverTellsTheSlotsItKnows) {
  machine("<healthDriver present='yes'/><pci>"
          "<function bus='3' device='0' function='0' slot='1' config='" + config(1, 2, 3, 4) + "'/>"
          "<function bus='5' device='0' function='0' config='" + config(1, 2, 3, 4) + "'/></pci>");
  EXPECT_EQ(dvmGetPciSlotFromHealthDriver(3, 0, 0), 1);
  EXPECT_EQ(dvmGetPciSlotFromHealthDriver(5, 0, 0), 0);
  EXPECT_EQ(dvmGetPciSlotFromHealthDriver(3, 0, 1), 0);

  reset();
  machine("<healthDriver present='yes' refuse='0x721F8'/>");
  EXPECT_EQ(dvmGetPciSlotFromHealthDriver(3, 0, 0), 255);
  reset();
  machine("<healthDriver present='no'/>");
  EXPECT_FALSE(IsHealthDriverPresent());
  EXPECT_EQ(dvmGetPciSlotFromHealthDriver(3, 0, 0), 0);
}

TEST_F(Pci, TheHealthSlotRequestCarriesBusDeviceAndFunction) {
  RecordingDevice health(healthdriver::deviceName, [](std::uint32_t, const std::vector<std::uint8_t>&,
                                                      std::uint8_t* out, std::uint32_t) {
    out[2] = 0xFF;
    return 0;
  });
  EXPECT_EQ(dvmGetPciSlotFromHealthDriver(0x12, 0x1F, 0x5), 0);
  auto r = health.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, healthdriver::ioctlPciSlot);
  ASSERT_EQ(r[0].in.size(), 4u);
  EXPECT_EQ(r[0].in[0], 0x12);
  EXPECT_EQ(r[0].in[1], 0xFD);
  EXPECT_EQ(r[0].in[3], 0);
}

const char* summaryWithGaps() {
  // The second child lacks its vendor: it must not borrow the first one's.
  return "<pciSummary>"
         "<structure name='pciDevice' description='first'><property name='vendorID' value='1234'/>"
         "<property name='deviceID' value='0001'/><property name='subVendorID' value='103D'/>"
         "<property name='subsystemID' value='0010'/></structure>"
         "<structure name='pciDevice' description='second'><property name='deviceID' value='0002'/></structure>"
         "<structure name='pciDevice' description='third'><property name='vendorID' value='zz'/>"
         "<property name='deviceID' value='0003'/></structure>"
         "<structure name='pciDevice'><property name='vendorID' value='1234'/>"
         "<property name='deviceID' value='0004'/></structure>"
         "</pciSummary>";
}

TEST_F(Pci, SummaryLookupsMatchOnlyChildrenThatCarryTheirIds) {
  platform::registerStandInModule("pci-summary-gaps.dll",
                                  {{"GetPCISummary", reinterpret_cast<void*>(&summaryWithGaps)}});
  vm::detail::resetHardwareSummaryLibraryForTests("pci-summary-gaps.dll");
  struct Case {
    std::uint16_t vendor, device;
    bool found;
    const char* description;
  } cases[] = {{0x1234, 0x0001, true, "first"},
               {0x1234, 0x0002, false, "kept"},
               {0x1234, 0x0003, false, "kept"},
               {0x1234, 0x0004, true, "kept"},  // no description attribute: unchanged
               {0x0000, 0x0002, false, "kept"}};
  for (const Case& c : cases) {
    std::string description = "kept";
    EXPECT_EQ(dvmGetPciDescriptionFromSummary(c.vendor, c.device, description), c.found) << c.device;
    EXPECT_EQ(description, c.description) << c.device;
  }
  std::string description = "kept";
  EXPECT_TRUE(dvmGetPciSubsystemDescriptionFromSummary(0x1234, 0x0001, 0x103D, 0x0010, description));
  EXPECT_EQ(description, "first");
  EXPECT_FALSE(dvmGetPciSubsystemDescriptionFromSummary(0x1234, 0x0004, 0, 0, description));
  std::string vendor;
  EXPECT_FALSE(dvmGetPciVendorNameFallback(0x1234, vendor));
}

TEST_F(Pci, WithTheDriverTheSummaryIsNotAsked) {
  machine("");
  vm::detail::resetHardwareSummaryLibraryForTests("no-summary-library-here.dll");
  std::string description = "kept";
  EXPECT_FALSE(dvmGetPciDescriptionFromSummary(0x1234, 1, description));
  EXPECT_FALSE(dvmGetPciSubsystemDescriptionFromSummary(0x1234, 1, 2, 3, description));
  EXPECT_EQ(description, "kept");
}

// Runs a program as an argument list and gives what it wrote, once it has ended (polled with a deadline).
std::string outputOf(const std::vector<std::string>& argv, const std::string& outputFile) {
  platform::ChildProcessOptions options;
  options.program = argv.front();
  options.arguments.assign(argv.begin() + 1, argv.end());
  options.outputPath = outputFile;
  std::string error;
  std::uint32_t pid = platform::spawnSuspended(options, error);
  if (pid == 0 || !platform::resumeChildProcess(pid)) return {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (platform::processExists(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return testsupport::readTextFile(outputFile);
}

bool toolMissing(const char* path) { return !std::filesystem::exists(path); }

// The routing entries as "bus:device slot", ours and the Debian decoder's reading of the same image (laid
// at F0000h of a memory image).
std::vector<std::string> ourRoutingEntries() {
  std::vector<std::string> ours;
  for (std::uint32_t i = 0; i < dvmGetIrqRoutingEntryCount(); ++i) {
    std::uint8_t e[16];
    if (!dvmGetIrqRoutingEntry(i, e)) return {"entry " + std::to_string(i) + " unreadable"};
    char text[32];
    std::snprintf(text, sizeof text, "%02x:%02x %u", e[0], e[1] >> 3, e[14]);
    ours.push_back(text);
  }
  return ours;
}

std::vector<std::string> biosdecodeRoutingEntries(const std::string& romText, const std::string& workDir,
                                                  const std::string& name = "default") {
  const std::string memory = workDir + "/" + name + ".mem";
  testsupport::writeTextFile(memory, std::string(0xF0000, '\0') + romText);
  std::string decoded = outputOf({"/usr/sbin/biosdecode", "--dev-mem", memory}, memory + ".out");
  std::regex line("Device: ([0-9a-f]{2}):([0-9a-f]{2}), (on-board|slot ([0-9]+))");
  std::vector<std::string> theirs;
  for (std::sregex_iterator it(decoded.begin(), decoded.end(), line), end; it != end; ++it)
    theirs.push_back((*it)[1].str() + ":" + (*it)[2].str() + " " + ((*it)[4].matched ? (*it)[4].str() : "0"));
  return theirs;
}

TEST_F(Pci, TheDefaultRoutingTableReadsAsTheDecoderReadsIt) {
  if (toolMissing("/usr/sbin/biosdecode")) GTEST_SKIP() << "biosdecode is not installed (scripts/setup)";
  std::string romText = testsupport::readTextFile(std::string(OSTREL_BIN_DIR) + "/machine/rom.bin");
  ASSERT_EQ(romText.size(), 0x10000u);
  std::vector<std::uint8_t> rom(romText.begin(), romText.end());
  machine("", &rom);
  ASSERT_TRUE(dvmLoadIrqRoutingTable());
  const std::vector<std::string> ours = ourRoutingEntries();
  EXPECT_EQ(ours, biosdecodeRoutingEntries(romText, writeDir_.path));
  EXPECT_GE(ours.size(), 4u);
}

// Damaged images (testdata/rom, built by the project's ROM tool): a header counts only when its table
// fits the image and sums to zero, and the search goes on past one that does not; where none counts the
// table is empty, as the decoder finds none.
TEST_F(Pci, DamagedRoutingTablesReadAsTheDecoderReadsThem) {
  if (toolMissing("/usr/sbin/biosdecode")) GTEST_SKIP() << "biosdecode is not installed (scripts/setup)";
  struct Case {
    const char* image;
    std::size_t entries;
  } cases[] = {
      {"badchecksum", 0}, {"decoy", 2}, {"sizepastimage", 0}, {"lastparagraph", 0}, {"sizebelowheader", 0}, {"lastfit", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    reset();
    std::string romText = testsupport::readTextFile(std::string(OSTREL_TEST_BIN_DIR) + "/rom/" + c.image + ".bin");
    ASSERT_EQ(romText.size(), 0x10000u);
    std::vector<std::uint8_t> rom(romText.begin(), romText.end());
    machine("", &rom);
    EXPECT_TRUE(dvmLoadIrqRoutingTable());
    const std::vector<std::string> ours = ourRoutingEntries();
    EXPECT_EQ(ours.size(), c.entries);
    EXPECT_EQ(ours, biosdecodeRoutingEntries(romText, writeDir_.path, c.image));
    std::uint8_t entry[16];
    EXPECT_FALSE(dvmGetIrqRoutingEntry(static_cast<std::uint32_t>(c.entries), entry));
  }
}

// Configuration space taken from a host's sysfs tree reads as the Debian lister reads the same tree.
TEST_F(Pci, HostConfigurationSpaceReadsAsTheListerReadsIt) {
  if (toolMissing("/usr/bin/lspci")) GTEST_SKIP() << "lspci is not installed (scripts/setup)";
  std::filesystem::path sysfs = std::filesystem::path(writeDir_.path) / "sys";
  const char* functions[] = {"0000:00:1f.2", "0000:03:00.0"};
  for (std::size_t n = 0; n < 2; ++n) {
    std::filesystem::path dir = sysfs / "bus/pci/devices" / functions[n];
    std::filesystem::create_directories(dir);
    std::string space(256, '\0');
    for (std::size_t i = 0; i < space.size(); ++i) space[i] = static_cast<char>((i * 7 + n * 13) & 0xFF);
    space[0] = 0x8A, space[1] = 0x1D, space[14] = 0;  // a plain function
    testsupport::writeTextFile(dir / "config", space);
    // The lister takes the identifiers from their own files too.
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x%02x\n", space[1] & 0xFF, space[0] & 0xFF);
    testsupport::writeTextFile(dir / "vendor", text);
    std::snprintf(text, sizeof text, "0x%02x%02x\n", space[3] & 0xFF, space[2] & 0xFF);
    testsupport::writeTextFile(dir / "device", text);
    std::snprintf(text, sizeof text, "0x%02x%02x%02x\n", space[11] & 0xFF, space[10] & 0xFF, space[9] & 0xFF);
    testsupport::writeTextFile(dir / "class", text);
  }
  machine("<pci source='host' sysfs='" + sysfs.string() + "'/>");
  std::string listed = outputOf({"/usr/bin/lspci", "-A", "linux-sysfs", "-O", "sysfs.path=" + (sysfs / "bus/pci").string(),
                                 "-xxx", "-n"},
                                writeDir_.file("out"));
  ASSERT_FALSE(listed.empty());
  std::istringstream in(listed);
  std::string text, currentName;
  std::map<std::string, std::vector<std::uint8_t>> theirs;
  while (std::getline(in, text)) {
    unsigned bus, device, function;
    if (std::sscanf(text.c_str(), "%x:%x.%x ", &bus, &device, &function) == 3 && text.find(": ") != 2) {
      currentName = text.substr(0, 7);
      continue;
    }
    unsigned offset = 0;
    if (currentName.empty() || std::sscanf(text.c_str(), "%x:", &offset) != 1) continue;
    std::istringstream bytes(text.substr(text.find(':') + 1));
    unsigned v;
    while (bytes >> std::hex >> v) theirs[currentName].push_back(static_cast<std::uint8_t>(v));
  }
  ASSERT_EQ(theirs.size(), 2u) << listed;
  const std::tuple<const char*, std::uint8_t, std::uint8_t, std::uint8_t> places[] = {{"00:1f.2", 0, 31, 2},
                                                                                        {"03:00.0", 3, 0, 0}};
  for (auto [name, bus, device, function] : places) {
    std::vector<std::uint8_t> ours(256);
    ASSERT_EQ(DiagDriverGetPciSpace(ours.data(), 256, bus, device, function, 0), 0u);
    EXPECT_EQ(ours, theirs[name]) << name;
  }
}

// The functions of the sysfs tree in testdata/pcisys (configuration spaces that are whole, cut short,
// empty, or hold an unknown capability, a list that loops, points past the bytes there are or has a
// pointer with its low bits set) as the
// driver's reads and the capability walk take them and as lspci reads the same tree: whether the function
// is listed, its ids and revision, where each capability is and the link width. Where the two differ by
// design is listed in testdata/lspci-differences.txt ("case|field|ours|lspci's"); a new difference fails,
// and so does a listed one that is gone.
TEST_F(Pci, DamagedAndEdgeConfigurationSpacesReadAsLspciReadsThem) {
  if (toolMissing("/usr/bin/lspci")) GTEST_SKIP() << "lspci is not installed (scripts/setup)";
  const std::string data = std::string(OSTREL_SOURCE_DIR) + "/src/vm/hardware/testdata";
  const std::string sysfs = data + "/pcisys";
  const std::map<std::string, std::string> cases = {
      {"00:01.0", "whole"},         {"00:02.0", "cut-short"},      {"00:03.0", "unknown-capability"},
      {"00:04.0", "looped-list"},   {"00:05.0", "past-the-file"},  {"00:06.0", "empty"},
      {"00:07.0", "express-past-the-space"}, {"00:08.0", "pointer-low-bits-set"}};
  machine("<pci source='host' sysfs='" + sysfs + "'/>");
  const std::pair<std::uint8_t, const char*> capabilities[] = {
      {0x01, "Power Management"}, {0x05, "MSI:"}, {0x10, "Express"}, {0x7E, "Capability ID 0x7e"}};
  std::map<std::string, std::map<std::string, std::string>> ours, theirs;
  for (const platform::PciFunctionInfo& f : platform::machineHardware()->pciFunctions()) {
    auto& fields = ours[formatString("%02x:%02x.%x", f.bus, f.device, f.function)];
    const PciConfigReads reads = DriverPciConfigReads(f.bus, f.device, f.function);
    fields["ids"] = formatString("%04x:%04x", reads.word(0), reads.word(1));
    fields["rev"] = formatString("%02x", reads.byte(8));
    for (auto [id, name] : capabilities) {
      const std::uint8_t at = FindPciCapability(reads, id);
      fields[formatString("cap %02x", id)] = at ? formatString("%02x", at) : "none";
    }
    const PciExpressLinkRegisters link = ReadPciExpressLink(reads);
    fields["width"] = link.found ? "x" + std::to_string(link.status >> 4 & 0x3F) : "none";
  }
  const std::string listed = outputOf(
      {"/usr/bin/lspci", "-A", "linux-sysfs", "-O", "sysfs.path=" + sysfs + "/bus/pci", "-nn", "-vv"}, writeDir_.file("lspci"));
  std::istringstream in(listed);
  std::map<std::string, std::string>* current = nullptr;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, std::regex(R"(^([0-9a-f]{2}:[0-9a-f]{2}\.[0-7]) .*\[([0-9a-f]{4}:[0-9a-f]{4})\](?: \(rev ([0-9a-f]{2})\))?)"))) {
      current = &theirs[m[1]];
      (*current)["ids"] = m[2];
      (*current)["rev"] = m[3].matched ? m[3].str() : "00";
      for (auto [id, name] : capabilities) (*current)[formatString("cap %02x", id)] = "none";
      (*current)["width"] = "none";
    } else if (current && std::regex_search(line, m, std::regex(R"(^\tCapabilities: \[([0-9a-f]{2})\] (.*))"))) {
      for (auto [id, name] : capabilities) {
        std::string& at = (*current)[formatString("cap %02x", id)];
        if (at == "none" && m[2].str().rfind(name, 0) == 0) at = m[1];
      }
    } else if (current && std::regex_search(line, m, std::regex(R"(^\t\tLnkSta:.*Width (x\d+))"))) {
      (*current)["width"] = m[1];
    }
  }
  ASSERT_EQ(theirs.size(), cases.size()) << listed;
  std::set<std::string> found;
  for (const auto& [address, name] : cases) {
    // A function only one side lists differs in that alone.
    if (ours.count(address) != theirs.count(address)) {
      found.insert(name + "|listed|" + (ours.count(address) ? "yes|no" : "no|yes"));
      continue;
    }
    if (!ours.count(address)) continue;
    std::set<std::string> fields;
    for (const auto& [field, value] : ours.at(address)) fields.insert(field);
    for (const auto& [field, value] : theirs.at(address)) fields.insert(field);
    auto value = [&address](const auto& side, const std::string& field) {
      return side.count(address) && side.at(address).count(field) ? side.at(address).at(field) : std::string("absent");
    };
    for (const std::string& field : fields)
      if (value(ours, field) != value(theirs, field))
        found.insert(name + "|" + field + "|" + value(ours, field) + "|" + value(theirs, field));
  }
  EXPECT_EQ(found, ipmisensors::listedDifferences(data + "/lspci-differences.txt")) << listed;
}

}  // namespace
