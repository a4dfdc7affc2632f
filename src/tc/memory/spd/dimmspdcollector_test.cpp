#include "tc/memory/spd/dimmspdcollector.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/memory/machine_memory.h"
#include "platform/mp/management_processor.h"
#include "platform/process/library.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/tests/spdlogtestsupport.h"
#include "debugcapture.h"
#include "testsupport.h"
#include "vm/memory/dimmspd.h"
#include "vm/memory/machinememory.h"
#include "vm/memory/spdclear.h"
#include "vm/mp/managementprocessor.h"
#include "vm/mp/tamselinterface.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("dimmspdcollectortest");

using Image = std::vector<std::uint8_t>;

Image fixture(const std::string& name) {
  std::ifstream file(std::string(OSTREL_TEST_BIN_DIR) + "/rambench-spd/" + name + ".bin", std::ios::binary);
  return Image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

const Image ddr4 = fixture("ddr4-2400-rdimm");
const Image ddr3 = fixture("ddr3-800-udimm");

std::string machine(const std::string& more, std::size_t modules = 2) {
  std::string devices = ramtest::array16();
  for (std::size_t k = 0; k < modules; ++k)
    devices += ramtest::device17(static_cast<unsigned>(0x1100 + k), formatString("PROC 1 DIMM %zu", k + 1).c_str(),
                                 k % 2 ? 8192 : 16384);
  return ramtest::machineWith(devices, more);
}

// A machine of modules on bus 2 at A0h, A2h ... (by default a DDR4 one and a DDR3 one), reached by the
// paths the description offers; the component's records name them.
struct SpdRig {
  explicit SpdRig(const std::string& more, std::uint32_t processorHardware = 3,
                  const std::vector<Image>& images = {ddr4, ddr3})
      : rig(machine(more, images.size()), "") {
    // The program's write directory holds the collection's files: none from an earlier test.
    for (const char* name : {spdInfoFileName, dimmConfigLogName, dimmExcludeLogName})
      std::filesystem::remove(memoryFilePath(name));
    spdlogtest::simulateProcessor(processorHardware);
    for (std::size_t k = 0; k < images.size(); ++k)
      socket(static_cast<std::uint32_t>(k), static_cast<std::uint8_t>(k + 1), static_cast<std::uint16_t>(0x1100 + k),
             images[k], static_cast<std::uint8_t>(0xA0 + 2 * k));
    install();
    // The locations of the maker's DIMM mapping, as the identification chooses when IPMI is its only path.
    rig.device.useIpmiLocator = false;
    for (std::size_t k = 0; k < images.size(); ++k) {
      MemDevice* record = rig.component.GetRecord(k);
      EXPECT_NE(record, nullptr);
      if (!record) continue;
      record->boardNumber = 1;
      record->dimmNumber = static_cast<std::int32_t>(k + 1);
      record->i2cBus = 2;
      record->i2cAddress = static_cast<std::uint8_t>(0xA0 + 2 * k);
    }
  }
  ~SpdRig() { rambench::detail::resetDwekSpdForTests(); }
  void socket(std::uint32_t index, std::uint8_t dimm, std::uint16_t handle, const Image& spd, std::uint8_t address) {
    platform::DimmSocket s;
    s.index = index, s.card = 1, s.dimm = dimm, s.handle = handle, s.spd = spd, s.i2cBus = 2, s.i2cAddress = address;
    memory.sockets.push_back(s);
  }
  void install() { platform::setMachineMemory(std::make_shared<platform::MachineMemory>(memory)); }
  // Reads the record's module; the image part of the SPD record, empty when the read failed or the image
  // was not valid.
  Image read(std::size_t k, std::string& source) {
    std::vector<std::uint8_t> record(spdrecord::size, 0);
    MemDevice* device = rig.component.GetRecord(k);
    if (!rig.device.ReadDimmSpd(0, device->dimmNumber, record.data(), *device, source)) return {};
    if (spdrecord::get(record.data(), spdrecord::validOffset) == 0) return {};
    const std::uint8_t* image = record.data() + spdrecord::imageOffset;
    return Image(image, image + (image[2] == 12 ? 512 : 256));
  }
  // Collects into `element`: the text of the error the collection ends with, empty for none.
  std::string collect(XmlObject& element) {
    try {
      rig.device.CollectDimmSpdInfo(element);
    } catch (const ZunError& raised) {
      EXPECT_EQ(raised.caption, spdNotDecodedCaption);
      return raised.text;
    }
    return "";
  }
  // The modules spdinfo.xml lists.
  std::vector<XmlObject*> listed() {
    EXPECT_TRUE(info.loadFromFile(memoryFilePath(spdInfoFileName)));
    return info.findChildren("spdDIMMdata");
  }
  ramtest::Rig rig;
  platform::MachineMemory memory;
  XmlObject info;
};

const char* const healthMachine = "<healthDriver version='3.4.12'/>";
const char* const tamselMachine = "<healthDriver version='3.4.12' failTables='1706'/>";
const char* const ipmiMachine = "<bmc imb='yes'/>";

TEST(DimmSpdPaths, EveryPathGivesTheStoresImagesWhole) {
  struct Case {
    const char* what;
    const char* more;
    std::uint32_t processor;
    const char* source;
  } cases[] = {
      {"the management processor's memory-module request", healthMachine, 4, "dwek"},
      {"the health driver", healthMachine, 3, "health"},
      {"I2C through the management processor when the driver fails", tamselMachine, 3, "health"},
      {"IPMI Master Write-Read", ipmiMachine, 3, "ipmi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpdRig spd(c.more, c.processor);
    std::string source = "health";
    Image got;
    std::string log = testsupport::debugOutputOf([&] { got = spd.read(0, source); });
    EXPECT_EQ(got, ddr4) << log;
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(spd.read(1, source), ddr3);
  }
}

TEST(DimmSpdPaths, BusFaultsFailTheRead) {
  struct Case {
    const char* what;
    const char* more;
    std::function<void(platform::DimmSocket&)> fault;
    std::uint8_t recordAddress;
  } cases[] = {
      {"a silent module on I2C", tamselMachine, [](platform::DimmSocket& s) { s.i2cSilent = true; }, 0xA0},
      {"a silent module on IPMI", ipmiMachine, [](platform::DimmSocket& s) { s.i2cSilent = true; }, 0xA0},
      {"failure in the upper page on I2C", tamselMachine, [](platform::DimmSocket& s) { s.i2cFailAfter = 20; }, 0xA0},
      {"failure part-way on IPMI", ipmiMachine, [](platform::DimmSocket& s) { s.i2cFailAfter = 5; }, 0xA0},
      // Address 0 is the general call: nothing is read there.
      {"no location on I2C", tamselMachine, [](platform::DimmSocket& s) { s.i2cAddress = 0; }, 0},
      {"no location on IPMI", ipmiMachine, [](platform::DimmSocket& s) { s.i2cAddress = 0; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpdRig spd(c.more);
    c.fault(spd.memory.sockets[0]);
    spd.install();
    spd.rig.component.GetRecord(0)->i2cAddress = c.recordAddress;
    std::string source;
    EXPECT_TRUE(spd.read(0, source).empty());
    // The other module on the bus still reads, from page 0.
    EXPECT_EQ(spd.read(1, source), ddr3);
  }
}

// The default machine's modules over the management processor's I2C, where the health driver's read falls
// back: each location answers with its own module's image, never with another device of its bus.
TEST(DimmSpdPaths, TheDefaultMachinesModulesReadOverI2cAsTheirOwnImages) {
  SpdRig spd(tamselMachine);
  const std::string machine = std::string(OSTREL_BIN_DIR) + "/machine";
  const auto memory = vm::loadMachineMemory(machine);
  platform::setMachineMemory(memory);
  platform::setManagementProcessor(vm::loadManagementProcessor(vm::MachineDescription(machine)));
  std::size_t read = 0;
  for (const platform::DimmSocket& socket : memory->sockets) {
    if (!socket.present) continue;
    SCOPED_TRACE(formatString("processor %u DIMM %u, bus %u at %02Xh", unsigned{socket.card}, unsigned{socket.dimm},
                              unsigned{socket.i2cBus}, unsigned{socket.i2cAddress}));
    MemDevice device;
    device.boardNumber = socket.card, device.dimmNumber = socket.dimm;
    device.i2cBus = socket.i2cBus, device.i2cAddress = socket.i2cAddress;
    std::vector<std::uint8_t> record(spdrecord::size, 0);
    ASSERT_TRUE(spd.rig.device.ReadDimmSpdThroughTamsel(record.data(), device));
    EXPECT_EQ(spdrecord::get(record.data(), spdrecord::validOffset), 1u);
    const std::uint8_t* image = record.data() + spdrecord::imageOffset;
    EXPECT_EQ(Image(image, image + socket.spd.size()), socket.spd);
    ++read;
  }
  EXPECT_EQ(read, 16u);
}

TEST(DimmSpdPaths, AnIpmiCompletionCodeOrShortReplyIsNotAnImage) {
  for (const char* fault : {"<fault netFn='6' command='0x52' code='0xC3'/>", "<fault netFn='6' command='0x52' length='10'/>"}) {
    SCOPED_TRACE(fault);
    SpdRig spd(std::string("<bmc imb='yes'>") + fault + "</bmc>");
    std::string source;
    EXPECT_TRUE(spd.read(1, source).empty());
  }
}

// The memory controller hub's SMBus host at BAR 4 (I/O E00h) of function 0:1.1, on the modules' bus.
std::string mcpHost(const char* fault) {
  std::string config = "86 80 00 00";
  for (int i = 4; i < 0x20; ++i) config += " 00";
  config += " 01 0e 00 00";
  return "<pci><function bus='0' device='1' function='1' smbusHost='1' smbusBus='2' " + std::string(fault) +
         " config='" + config + "'/></pci>";
}

TEST(DimmSpdCollection, TheSmbusWalkReadsBothPagesAndSkipsAddressesOutsideA0ToAF) {
  SpdRig spd(mcpHost(""));
  spd.rig.device.mcpSmbusIoBase = 0xE00;
  spd.rig.component.GetRecord(0)->mcpSpdAddress = 0xA0;
  spd.rig.component.GetRecord(1)->mcpSpdAddress = 0xA2;
  XmlObject element;
  spd.rig.device.CollectMcpDimmSpdInfo(element);
  ASSERT_EQ(element.childCount(), 4u);
  const XmlObject& first = element.getChildren()[0];
  EXPECT_EQ(first.getAttribute("name"), "serialPresenceDetect_0_0");
  EXPECT_EQ(first.getValue("property[@name='spdMemoryType']/@value"), "DDR4");
  // The serial number lies in the upper page (325-328).
  EXPECT_EQ(first.getValue("property[@name='spdDimmManufacturerSerialNo']/@value"),
            formatString("%02x%02x%02x%02x", unsigned{ddr4[325]}, unsigned{ddr4[326]}, unsigned{ddr4[327]}, unsigned{ddr4[328]}));
  EXPECT_EQ(element.getChildren()[2].getAttribute("name"), "serialPresenceDetect_0_1");
  EXPECT_EQ(element.getChildren()[2].getValue("property[@name='spdChecksum']/@value"), "OK");
  EXPECT_FALSE(std::filesystem::exists(memoryFilePath(spdInfoFileName)));

  for (std::uint8_t outside : {0x9F, 0xB0}) {
    spd.rig.component.GetRecord(0)->mcpSpdAddress = outside;
    spd.rig.component.GetRecord(1)->mcpSpdAddress = outside;
    XmlObject none;
    spd.rig.device.CollectMcpDimmSpdInfo(none);
    EXPECT_EQ(none.childCount(), 0u);
  }
}

TEST(DimmSpdCollection, AnSmbusHostThatNeverCompletesReadsNoModule) {
  SpdRig spd(mcpHost("smbusEndless='1'"));
  spd.rig.device.mcpSmbusIoBase = 0xE00;
  spd.rig.component.GetRecord(0)->mcpSpdAddress = 0xA0;
  XmlObject element;
  const std::string log = testsupport::debugOutputOf([&] { spd.rig.device.CollectMcpDimmSpdInfo(element); });
  EXPECT_EQ(element.childCount(), 0u);
  EXPECT_NE(log.find("ValidSPD=0"), std::string::npos) << log;
}

TEST(DimmSpdCollection, TheWalkWritesTheInventoryAndItsFiles) {
  SpdRig spd(healthMachine);
  XmlObject element;
  element.setName("device");
  spd.rig.device.CollectDimmSpdInfo(element);
  ASSERT_EQ(element.childCount(), 4u);
  EXPECT_EQ(element.getChildren()[0].getAttribute("name"), "serialPresenceDetect_1_1");
  EXPECT_EQ(element.getChildren()[1].getAttribute("name"), "serialPresenceDetectRaw_1_1");
  EXPECT_EQ(element.getChildren()[1].childCount(), 32u);
  EXPECT_EQ(element.getChildren()[3].childCount(), 16u);
  EXPECT_TRUE(spd.rig.device.ddr4);
  XmlObject info;
  ASSERT_TRUE(info.loadFromFile(memoryFilePath(spdInfoFileName)));
  const std::vector<XmlObject*> data = info.findChildren("spdDIMMdata");
  ASSERT_EQ(data.size(), 2u);
  // The DDR4 module's log is beyond the driver's 8-bit addresses; the management processor answers for
  // its handle, so its clear goes there.
  EXPECT_EQ(data[0]->getAttribute("sourceOfDiscovery"), "dwek");
  EXPECT_EQ(data[0]->getAttribute("dimmIndex"), "0");
  EXPECT_EQ(data[0]->getAttribute("dimmType"), "12");
  EXPECT_EQ(data[1]->getAttribute("sourceOfDiscovery"), "health");
  EXPECT_EQ(data[1]->getAttribute("dimmType"), "11");
  struct stat status {};
  ASSERT_EQ(::stat(memoryFilePath(spdInfoFileName).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::readTextFile(memoryFilePath(dimmConfigLogName)),
            "Card 1,DIMM 1,0c_01_85_00_03_09_07\nCard 1,DIMM 2,0b_02_04_02_09_14_11\n");
  EXPECT_FALSE(std::filesystem::exists(memoryFilePath(dimmExcludeLogName)));

  // A listed DDR3 family goes to the exclude log.
  testsupport::writeTextFile("MemoryVendorExcludeParts.xml",
                             formatString("<excludeDimmVendor><excludeDimmInfo excludeDimmVendorName='Listed' "
                                          "excludeDimmJdec117ID='%X' excludeDimmJdec118ID='%X'/></excludeDimmVendor>",
                                          unsigned{ddr3[117]}, unsigned{ddr3[118]}));
  XmlObject third;
  spd.rig.device.CollectDimmSpdInfo(third);
  EXPECT_EQ(third.childCount(), 4u);
  EXPECT_EQ(testsupport::readTextFile(memoryFilePath(dimmExcludeLogName)),
            formatString("Card 1,DIMM 2,Listed,%02x,%02x,00\n\n", unsigned{ddr3[117]}, unsigned{ddr3[118]}));
  std::filesystem::remove("MemoryVendorExcludeParts.xml");
  // A later walk that excludes nothing leaves no log of the earlier one's modules.
  XmlObject fourth;
  spd.rig.device.CollectDimmSpdInfo(fourth);
  EXPECT_EQ(fourth.childCount(), 4u);
  EXPECT_FALSE(std::filesystem::exists(memoryFilePath(dimmExcludeLogName)));
}

// Whether a lock request on the file of this inode waits in the kernel's lock table.
bool lockWaitedOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string suffix = ":" + std::to_string(static_cast<unsigned long long>(inode));
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string field;
    while (fields >> field)
      if (field.size() > suffix.size() && field.compare(field.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
  }
  return false;
}

// A walk stopped midway (here, waiting for another walk's lock; a killed job likewise) leaves the last
// dimmConfig.log whole, not emptied before its own lines were found.
TEST(DimmSpdCollection, AWalkInProgressLeavesTheLastConfigLogWhole) {
  SpdRig spd(healthMachine);
  const std::string path = memoryFilePath(dimmConfigLogName);
  testsupport::writeTextFile(path, "the last walk's lines\n");
  const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct stat status {};
  ASSERT_EQ(::fstat(held, &status), 0);
  std::thread walk([&] {
    XmlObject element;
    spd.rig.device.CollectDimmSpdInfo(element);
  });
  while (!lockWaitedOn(status.st_ino)) std::this_thread::yield();
  EXPECT_EQ(testsupport::readTextFile(path), "the last walk's lines\n");
  ::flock(held, LOCK_UN);
  ::close(held);
  walk.join();
  EXPECT_EQ(testsupport::readTextFile(path), "Card 1,DIMM 1,0c_01_85_00_03_09_07\nCard 1,DIMM 2,0b_02_04_02_09_14_11\n");
}

// A number of a list file that does not parse fails the modules whose lookup reaches it: the others are
// listed in the inventory, spdinfo.xml and dimmConfig.log, and the collection ends with an error naming
// the file and each failed module.
TEST(DimmSpdCollection, ADamagedListFileFailsTheModulesItConcerns) {
  const std::string ddr4Line = "Card 1,DIMM 1,0c_01_85_00_03_09_07\n", ddr3Line = "Card 1,DIMM 2,0b_02_04_02_09_14_11\n";
  // The DDR4 maker's record comes first, so only the DDR3 module's scan reaches the damaged one.
  ASSERT_FALSE((ddr4[320] & 0x0F) == (ddr3[117] & 0x0F) && ddr4[321] == ddr3[118]);
  const std::string vendors = formatString(
      "<jdecDimmVendorDatabase><jdecVendorRecord jdecID117Table2='%X' jdecID118Table1='%X' jdecVendorName='First'/>"
      "<jdecVendorRecord jdecID117Table2='0' jdecID118Table1='zz' jdecVendorName='Damaged'/></jdecDimmVendorDatabase>",
      unsigned{ddr4[320] & 0x0Fu}, unsigned{ddr4[321]});
  struct Case {
    const char* what;
    const char* file;
    std::string content;
    std::string error;
    std::string config;
  } cases[] = {
      {"a check byte that is no number", "MemorySpareParts.xml",
       "<SparePartDimmDeviceList><spd><checkByte offset='x' value='1'/></spd></SparePartDimmDeviceList>",
       "Card 1 DIMM 1: MemorySpareParts.xml: parselong invalid argument x; "
       "Card 1 DIMM 2: MemorySpareParts.xml: parselong invalid argument x",
       ""},
      {"a vendor ID that is not hexadecimal", "MemoryVendorNameDatabase.xml", vendors,
       "Card 1 DIMM 2: MemoryVendorNameDatabase.xml: parselong invalid argument zz", ddr4Line},
      // DDR4 modules are never compared with the exclude list.
      {"an exclude ID that is not hexadecimal", "MemoryVendorExcludeParts.xml",
       "<excludeDimmVendor><excludeDimmInfo excludeDimmVendorName='Listed' excludeDimmJdec117ID='q1' "
       "excludeDimmJdec118ID='01'/></excludeDimmVendor>",
       "Card 1 DIMM 2: MemoryVendorExcludeParts.xml: parselong invalid argument q1", ddr4Line},
  };
  SpdRig spd(healthMachine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::writeTextFile(c.file, c.content);
    XmlObject element;
    EXPECT_EQ(spd.collect(element), c.error);
    const std::size_t listed = c.config.empty() ? 0 : 1;
    EXPECT_EQ(element.childCount(), 2 * listed);
    const std::vector<XmlObject*> data = spd.listed();
    ASSERT_EQ(data.size(), listed);
    if (listed) {
      EXPECT_EQ(data[0]->getAttribute("DIMM"), "1");
    }
    EXPECT_EQ(testsupport::readTextFile(memoryFilePath(dimmConfigLogName)), c.config);
    std::filesystem::remove(c.file);
  }
  // Mended, every module is listed again.
  XmlObject element;
  spd.rig.device.CollectDimmSpdInfo(element);
  EXPECT_EQ(element.childCount(), 4u);
  EXPECT_EQ(testsupport::readTextFile(memoryFilePath(dimmConfigLogName)), ddr4Line + ddr3Line);
}

// The four roads to a module's SPD, for the cases that hold on each.
const struct SpdPath {
  const char* what;
  const char* more;
  std::uint32_t processor;
} paths[] = {
    {"memory-module request", healthMachine, 4},
    {"health driver", healthMachine, 3},
    {"I2C", tamselMachine, 3},
    {"IPMI", ipmiMachine, 3},
};

// The DDR4 and DDR3 modules on either side of the middle socket are listed in the inventory, spdinfo.xml
// and dimmConfig.log, and the middle one in none.
void expectOnlyTheNeighboursListed(SpdRig& spd, XmlObject& element) {
  ASSERT_EQ(element.childCount(), 4u);
  EXPECT_EQ(element.getChildren()[0].getAttribute("name"), "serialPresenceDetect_1_1");
  EXPECT_EQ(element.getChildren()[2].getAttribute("name"), "serialPresenceDetect_1_3");
  const std::vector<XmlObject*> data = spd.listed();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]->getAttribute("DIMM"), "1");
  EXPECT_EQ(data[1]->getAttribute("DIMM"), "3");
  EXPECT_EQ(testsupport::readTextFile(memoryFilePath(dimmConfigLogName)),
            "Card 1,DIMM 1,0c_01_85_00_03_09_07\nCard 1,DIMM 3,0b_02_04_02_09_14_11\n");
}

// A module whose SPD does not read, or a DDR4 module that gives only its lower page, is a fault of its
// own socket on every path: the collection names it in its error, and the modules after it are listed
// in the inventory, spdinfo.xml and dimmConfig.log.
// The middle socket is loaded from a machine description whose image file is damaged.
TEST(DimmSpdCollection, ADamagedSpdImageFailsOnlyItsOwnSocket) {
  const Image lowerPageOnly(ddr4.begin(), ddr4.begin() + 256);
  Image longer = ddr4;
  longer.resize(1024, 0);
  const char* const notRead = "Card 1 DIMM 2: SPD read failed";
  struct Fault {
    const char* what;
    Image image;
    const char* error;
  } faults[] = {
      {"300 bytes", Image(ddr4.begin(), ddr4.begin() + 300), notRead},
      {"1024 bytes", longer, notRead},
      {"a DDR4 image of 256 bytes", lowerPageOnly, "Card 1 DIMM 2: the DDR4 SPD's upper page (bytes 256-511) is missing"},
  };
  // The socket as the description's loader makes it of the image file.
  auto described = [](const Image& image) {
    testsupport::TempDir dir("damagedspd");
    std::ofstream(dir.file("spd.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    testsupport::writeTextFile(dir.file("machine.xml"), "<machine><memory><socket spdFile='spd.bin'/></memory></machine>");
    const auto memory = vm::loadMachineMemory(dir.path);
    EXPECT_EQ(memory->sockets.size(), 1u);
    return memory->sockets.empty() ? platform::DimmSocket() : memory->sockets[0];
  };
  for (const Fault& fault : faults)
    for (const SpdPath& path : paths) {
      SCOPED_TRACE(std::string(fault.what) + " through " + path.what);
      SpdRig spd(path.more, path.processor, {ddr4, fault.image, ddr3});
      const platform::DimmSocket loaded = described(fault.image);
      spd.memory.sockets[1].spd = loaded.spd;
      spd.memory.sockets[1].spdDamaged = loaded.spdDamaged;
      spd.install();
      XmlObject element;
      EXPECT_EQ(spd.collect(element), fault.error);
      expectOnlyTheNeighboursListed(spd, element);
    }
}

// A module whose EEPROM holds no known memory type (blank, all FFh; or byte 2 of 7) is no valid image,
// whichever path read it, the health driver's record marked valid included: it is not listed, and the
// modules beside it are.
TEST(DimmSpdCollection, AnImageOfNoKnownMemoryTypeIsListedOnNoPath) {
  Image oldType = ddr3;
  oldType[2] = 7;
  struct Fault {
    const char* what;
    Image image;
  } faults[] = {{"all FFh", Image(512, 0xFF)}, {"memory type 7", oldType}};
  for (const Fault& fault : faults)
    for (const SpdPath& path : paths) {
      SCOPED_TRACE(std::string(fault.what) + " through " + path.what);
      SpdRig spd(path.more, path.processor, {ddr4, fault.image, ddr3});
      std::string source;
      EXPECT_TRUE(spd.read(1, source).empty());
      XmlObject element;
      spd.collect(element);
      expectOnlyTheNeighboursListed(spd, element);
    }
}

// The driver reports processor-based memory (resident-memory bit, two processors): lines name the
// processor and the DIMM's own name, and the driver path's source text is "ipmi".
TEST(DimmSpdCollection, ProcessorBasedMemoryLabelsByProcessorAndDimmName) {
  SpdRig spd("<healthDriver version='3.4.12'><table code='1711' bytes='00 00 00 00 00 01'/>"
             "<table code='1700' bytes='02 00 00 00 02 00 00 00'/></healthDriver>");
  spd.rig.component.GetRecord(0)->dimmName = "DIMM 1A ";
  spd.rig.component.GetRecord(1)->dimmName = "";
  XmlObject element;
  spd.rig.device.CollectDimmSpdInfo(element);
  EXPECT_EQ(testsupport::readTextFile(memoryFilePath(dimmConfigLogName)),
            "Proc 1,DIMM 1A,0c_01_85_00_03_09_07\nProc 1,DIMM 2,0b_02_04_02_09_14_11\n");
  XmlObject info;
  ASSERT_TRUE(info.loadFromFile(memoryFilePath(spdInfoFileName)));
  const std::vector<XmlObject*> data = info.findChildren("spdDIMMdata");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[1]->getAttribute("sourceOfDiscovery"), "ipmi");
}

TEST(DimmSpdSysconf, TheIpmiCollectionAndItsLocationsComeFromTheSystemsEntry) {
  struct Case {
    const char* apparatus;
    bool ipmi;
  } cases[] = {
      {"<APPARATUS name='IPMISPD' enable='1' version='2.0'/>", true},
      {"<APPARATUS name='IPMISPD' enable='1' version='3'/>", false},
      {"<APPARATUS name='IPMISPD' enable='0' version='2'/>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apparatus);
    ramtest::Rig rig(machine(""), c.apparatus);
    EXPECT_EQ(rig.device.SysConfUseIPMIForDimmSPDCollection(), c.ipmi);
  }
  // DIMM0 names the first device; DIMM1 the second, whose size is 0; after the gap at DIMM2 nothing is read.
  ramtest::Rig rig(machine(""),
                   "<APPARATUS name='IPMISPD' enable='1' version='2'/>"
                   "<APPARATUS name='DIMM0' type='1' locatorID='PROC 1 DIMM 1' channel='1' bus='3' address='A4'/>"
                   "<APPARATUS name='DIMM1' type='1' locatorID='PROC 1 DIMM 2' channel='0' bus='2' address='A6'/>"
                   "<APPARATUS name='DIMM3' type='1' locatorID='PROC 1 DIMM 1' channel='2' bus='2' address='A8'/>");
  MemDevice* first = rig.component.GetRecord(0);
  MemDevice* second = rig.component.GetRecord(1);
  ASSERT_TRUE(first && second);
  first->deviceLocator = "PROC 1 DIMM 1", first->size = 16 << 20;
  second->deviceLocator = "PROC 1 DIMM 2", second->size = 0;
  EXPECT_TRUE(rig.device.GetDimmIPMIDeviceLocatorInfo());
  EXPECT_EQ(std::vector<int>({first->sysconfChannel, first->sysconfBus, first->sysconfAddress, first->sysconfLocationFound}),
            std::vector<int>({1, 3, 0xA4, 1}));
  EXPECT_EQ(std::vector<int>({second->sysconfChannel, second->sysconfBus, second->sysconfAddress, second->sysconfLocationFound}),
            std::vector<int>({0, 2, 0xA6, 0}));
}

}  // namespace

// The spare-part and exclude lists, there but unusable, are read as none and named for the identification.
TEST(DimmSpdCollection, AnUnusableListIsReadAsNoneAndNamed) {
  namedfiletest::Places places;
  takeUnusableFileNotes();
  TotalMemoryDevice device("memory");
  const struct {
    const char* file;
    XmlObject (TotalMemoryDevice::*load)() const;
  } lists[] = {{"MemorySpareParts.xml", &TotalMemoryDevice::LoadSparePartsXml},
               {"MemoryVendorExcludeParts.xml", &TotalMemoryDevice::LoadVendorExcludePartsXml}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.file);
    namedfiletest::expectEachCaseNamed(
        places, list.file,
        [&] {
          const XmlObject document = (device.*list.load)();
          const std::vector<ZunError> notes = takeUnusableFileNotes();
          if (notes.size() != 1 || !document.getName().empty())
            return std::string(document.getName().empty() ? "none" : "loaded") + ", " + std::to_string(notes.size()) +
                   " notes";
          return notes[0].caption + ": " + notes[0].text;
        },
        identificationFileCaption, "none, 0 notes");
  }
}
