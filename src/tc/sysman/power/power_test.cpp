// The power slots on a simulated server of the tests' own: the health driver's two slots, and the
// supplies' FRU EEPROMs and microcontrollers behind the management processor's diagnosis channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/machine/device_requests.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/env.h"
#include "platform/process/command_runner.h"
#include "platform/process/library.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/sysman/i2c/i2ctestsupport.h"
#include "tc/sysman/power/powerpic.h"
#include "tc/sysman/power/powerslotdevice.h"
#include "tc/sysman/power/powersupplydiagnosis.h"
#include "tc/sysman/power/smbiospower.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "tc/sysman/sysmantestmachine.h"
#include "debugcapture.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/mp/channeltestsupport.h"
#include "vm/mp/tamselcontroller.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Description = platform::ManagementProcessorDescription;
using Chip = Description::I2cDevice;
using Kind = Chip::Kind;

char* ignoreReport(const char*) { return nullptr; }

// A supply's FRU image as the public layout has it: the header, a board area at 8 whose part number
// (the spare part number) starts at 12h, a product area at 80 whose serial number starts at 5Bh, and
// the feature class and type bytes at BEh and BFh.
Bytes supplyImage(const std::string& spare, const std::string& serial, std::uint8_t feature, std::uint8_t type) {
  Bytes image(256, 0xFF);
  std::fill(image.begin(), image.begin() + 184, 0);
  auto checksum = [&](std::size_t from, std::size_t to) {
    std::uint8_t sum = 0;
    for (std::size_t i = from; i < to; ++i) sum = static_cast<std::uint8_t>(sum + image[i]);
    image[to] = static_cast<std::uint8_t>(0 - sum);
  };
  const Bytes header = {0x01, 0x00, 0x00, 0x01, 0x0A, 0x17, 0x00};
  std::copy(header.begin(), header.end(), image.begin());
  checksum(0, 7);
  Bytes board = {0x01, 0x04, 0x00, 0x34, 0x12, 0xEE, 0xC0, 0xC0, 0xC0, static_cast<std::uint8_t>(0xC0 | spare.size())};
  board.insert(board.end(), spare.begin(), spare.end());
  board.push_back(0xC0);
  board.push_back(0xC1);
  std::copy(board.begin(), board.end(), image.begin() + 8);
  checksum(8, 39);
  Bytes product = {0x01, 0x04, 0x00, 0xC3, 'K', 'V', 'N', 0xC0, 0xC0, 0xC0, static_cast<std::uint8_t>(0xC0 | serial.size())};
  product.insert(product.end(), serial.begin(), serial.end());
  product.insert(product.end(), {0xC0, 0xC0, 0xC1});
  std::copy(product.begin(), product.end(), image.begin() + 80);
  checksum(80, 111);
  image[0xBE] = feature;
  image[0xBF] = type;
  return image;
}

Chip chip(Kind kind, std::uint8_t address, Bytes bytes = {}) {
  Chip c;
  c.kind = kind;
  c.bus = 3;
  c.address = address;
  c.bytes = std::move(bytes);
  return c;
}

// Slot 1 (index 0): a working AC supply; slot 2: a DC supply present with its failure bit set.
Description twoSupplies() {
  Description d;
  d.i2cDevices.push_back(chip(Kind::Register, 0xA0, supplyImage("754381-001", "5DLVA0A4B10001", 0x00, 0x80)));
  d.i2cDevices.push_back(chip(Kind::Register, 0xA2, supplyImage("754381-002", "5DLVA0A4B20002", 0x02, 0x00)));
  Chip first = chip(Kind::PowerSupply, 0xB0, {0x00, 0x50});
  first.picValues = {{0x00, 0x1300}, {0x02, 0x0001}};
  first.runtimeMinutes = 1440 * 3 + 60;
  d.i2cDevices.push_back(first);
  d.i2cDevices.push_back(chip(Kind::PowerSupply, 0xB2));
  return d;
}

const std::string slots =
    "<table code='151' bytes='02 00 00 00 02'/>"
    "<table code='156' param='1' bytes='01'/><table code='156' param='2' bytes='01'/>"
    "<table code='162' param='1' bytes='01 05 00 00 00 01 00 00 00 00 00 00 00'/>"
    "<table code='162' param='2' bytes='01 03 00 00 00 02 00 00 00 00 00 00 00'/>";

class Power : public i2ctest::Directory {
 protected:
  void SetUp() override {
    Directory::SetUp();
    // A known server (the health driver is used only then), named as the configuration entry is keyed.
    vm::detail::setSmbiosSourceForTests([](XmlObject& document) {
      document.parseXml("<smbios><structure type='1' name='sysInfo'><property name='productName' value='I2cBox'/>"
                        "<property name='serialNumber' value='SYS0A4B0001'/></structure><structure type='195'>"
                        "<property name='ServerSystemID' value='0A4B'/></structure></smbios>");
    });
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<sysconf><SYSTEM key='A4B'><APPARATUS name='TamselController' type='Tamsel' "
                               "pciid='103D:3306' method='SCAN CHAIN' register='D2'/></SYSTEM></sysconf>");
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetControllerChannelLibraryForTests();
    drivertest::useStandInPciSummary("");
    currentTestComponent = &component_;
    component_.SetCallback(&ignoreReport);
    install(twoSupplies());
  }
  void TearDown() override {
    currentTestComponent = nullptr;
    platform::setManagementProcessor(nullptr);
    vm::detail::resetControllerChannelLibraryForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
    Directory::TearDown();
  }
  void install(const Description& d) { platform::setManagementProcessor(std::make_shared<Description>(d)); }
  template <class Change>
  void installWith(Change change) {
    Description d = twoSupplies();
    change(d);
    install(d);
  }
  // The slot's device as discovery configures it.
  static PowerSlotDevice slotDevice(int index, const std::string& interfaceType = "i2cFRU") {
    PowerSlotDevice device("powerSlot", index);
    device.SetDiagnosisConfiguration(3, static_cast<std::uint8_t>(0xA0 + 2 * index), true, interfaceType);
    return device;
  }
  static std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const ZunError& e) {
      return e.caption;
    }
    return "none";
  }

  testsupport::TempWriteDir writeDir_{"powerwrite"};
  sysmantest::Machine machine_{sysmantest::machineWith(slots, "version='3.4.12'")};
  SysManTestComponent component_;
};

TEST(PowerSupplyFraming, TheChecksumMakesTheAddressAndTheRequestSumToZero) {
  EXPECT_EQ(powerSupplyChecksum(0xB0, {0x10}), 0x40);
  EXPECT_EQ(powerSupplyChecksum(0xB0, {0x56, 0x19, 0x00}), static_cast<std::uint8_t>(0 - 0xB0 - 0x56 - 0x19));
}

// A microcontroller read against its faults: bad replies and rejections are tried again up to five
// times; silence is the controller's own error.
TEST_F(Power, MicrocontrollerReadsRetryBadRepliesFiveTimes) {
  const struct {
    const char* what;
    std::uint32_t badReplies, rejections;  // attempts answered so
    bool silent;
    const char* outcome;
  } cases[] = {
      {"clean", 0, 0, false, "13 00"},
      {"four bad checksums, then good", 4, 0, false, "13 00"},
      {"five bad checksums", 5, 0, false, "Power supply communication error"},
      {"two rejections and two bad checksums", 2, 2, false, "13 00"},
      {"55 AA FE five times", 0, 5, false, "Power supply communication error"},
      {"silent", 0, 0, true, "No ACK From I2C Device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each attempt is the request and its resend after the controller's poll: two replies.
    installWith([&](Description& d) {
      d.i2cDevices[2].badCheckReads = 2 * c.badReplies;
      d.i2cDevices[2].rejections = 2 * c.rejections;
      d.i2cDevices[2].silent = c.silent;
    });
    PowerSlotDevice device = slotDevice(0);
    device.Initialize();
    EXPECT_EQ(device.GetMicrocontrollerAddress(), 0xB0);
    std::uint8_t data[2] = {};
    std::string outcome = failure([&] { device.ReadUC_Register(0x00, data); });
    if (outcome == "none") outcome = formatString("%02x %02x", data[1], data[0]);
    EXPECT_EQ(outcome, c.outcome);
    device.CloseDiagnosisChannel();
  }
}

// Records of the FRU data through the microcontroller: a read across two records takes the end of the
// first and the start of the second; a block write lands in the records.
TEST_F(Power, MicrocontrollerFruRecordsAndBlockWrites) {
  Bytes fru(256);
  for (std::size_t i = 0; i < fru.size(); ++i) fru[i] = static_cast<std::uint8_t>(i);
  installWith([&](Description& d) { d.i2cDevices[2].fru = fru; });
  PowerSlotDevice device = slotDevice(0, "i2c_uC");
  device.SetDiagnosisConfiguration(3, 0xB0, true, "i2c_uC");
  device.Initialize();
  Bytes four(4, 0);
  device.ReadUC_FruBytes(0x0E, 4, four);
  EXPECT_EQ(four, (Bytes{0x0E, 0x0F, 0x10, 0x11}));
  Bytes one(1, 0);
  device.ReadUC_FruBytes(0xBE, 1, one);
  EXPECT_EQ(one[0], 0xBE);
  Bytes written(20);
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(0xA0 + i);
  device.WriteUC_FruBytes(200, written);
  Bytes back(20, 0);
  device.ReadUC_FruBytes(200, 20, back);
  EXPECT_EQ(back, written);
  device.CloseDiagnosisChannel();
}

// Identification of a working AC supply, a failed one, and the catalog's prototype.
TEST_F(Power, IdentificationReportsStateTypeAndTheSupplysNumbers) {
  factory(true);
  PowerSlotDevice first = slotDevice(0);
  XmlObject element(first.Discover(false));
  EXPECT_EQ(element.getAttribute("caption"), "Power Supply 1");
  EXPECT_EQ(element.getAttribute("type"), "AC Power Supply");
  EXPECT_EQ(element.getAttribute("diagnosable"), "1");
  auto property = [](const XmlObject& e, const std::string& name) {
    const XmlObject* p = e.selectNode("property", "@name='" + name + "'");
    return p ? p->getAttribute("value") : std::string("(none)");
  };
  EXPECT_EQ(property(element, "Status"), "Working");
  EXPECT_EQ(property(element, "Present"), "Yes");
  EXPECT_EQ(property(element, "hwPath"), "1/1/P1");
  EXPECT_EQ(property(element, "Serial Number"), "5DLVA0A4B10001");
  EXPECT_EQ(property(element, "Firmware Version"), "1.3");
  EXPECT_EQ(property(element, "Spare Part Number"), "754381-001");
  EXPECT_EQ(first.GetDiagnoses().size(), 1u);
  EXPECT_NE(first.FindTest("PowerSupplyStatusTest"), nullptr);
  EXPECT_EQ(outcome(*first.FindTest("PowerSupplyStatusTest")), "passed");

  // Feature class 02h: not diagnosable; the failure bit: "Failed" and a failed status test.
  PowerSlotDevice second = slotDevice(1);
  XmlObject failed(second.Discover(false));
  EXPECT_EQ(failed.getAttribute("type"), "DC Power Supply");
  EXPECT_EQ(failed.getAttribute("potentiallyDiagnosable"), "1");
  EXPECT_EQ(property(failed, "Status"), "Failed");
  EXPECT_EQ(property(failed, "Serial Number"), "(none)");
  EXPECT_TRUE(second.GetDiagnoses().empty());
  EXPECT_EQ(outcome(*second.FindTest("PowerSupplyStatusTest")).rfind("Power supply not powered", 0), 0u);

  PowerSlotDevice prototype("powerSlot");
  XmlObject catalog(prototype.Discover(true));
  EXPECT_EQ(catalog.getAttribute("caption"), "Power Supply");
  EXPECT_TRUE(std::as_const(catalog).selectNodes("property").empty());
  EXPECT_EQ(catalog.getAttribute("type"), "");
  EXPECT_EQ(platform::sim::openChannels(), 0u);
}

// Each device keeps its own supply's image: after slot 2's image is read, slot 1 still reads its own.
TEST_F(Power, EachSlotReadsItsOwnSupplysImage) {
  installWith([](Description& d) { d.i2cDevices[1].bytes = supplyImage("754381-002", "5DLVA0A4B20002", 0x00, 0x80); });
  PowerSlotDevice first = slotDevice(0), second = slotDevice(1);
  first.Initialize();
  second.Initialize();
  first.SetSerialNumber();
  second.SetSerialNumber();
  Bytes serial(14, 0);
  first.ReadFruBytes(0x5B, 14, serial);
  EXPECT_EQ(std::string(serial.begin(), serial.end()), "5DLVA0A4B10001");
  EXPECT_EQ(second.GetSerialNumber(), "5DLVA0A4B20002");
  first.CloseDiagnosisChannel();
  second.CloseDiagnosisChannel();
}

// Damaged images: a wrong header checksum, or an area that runs past the image, fails verification; the
// image is given up after three tries and nothing is copied.
TEST_F(Power, ADamagedImageIsNeverReadFrom) {
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"header checksum", [](Bytes& image) { image[7] ^= 1; }},
      {"product area past the image", [](Bytes& image) {
         image[4] = 0x1F;  // the area at 248 with a length of 8 * 0x04
         image[7] = static_cast<std::uint8_t>(image[7] - (0x1F - 0x0A));
         image[249] = 0x04;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = supplyImage("754381-001", "5DLVA0A4B10001", 0x00, 0x80);
    c.damage(image);
    installWith([&](Description& d) { d.i2cDevices[0].bytes = image; });
    PowerSlotDevice device = slotDevice(0);
    device.Initialize();
    Bytes out(4, 0x77);
    device.ReadFruBytes(0x12, 4, out);
    EXPECT_EQ(out, Bytes(4, 0x77));
    EXPECT_EQ(device.GetFruReadTries(), 1);
    EXPECT_FALSE(device.IsDiagnosable());
    EXPECT_EQ(device.GetPowerSupplyType(), "DC Power Supply");
    device.CloseDiagnosisChannel();
  }
}

// The state file keeps the configuration and the serial number, not the controller of the run.
TEST_F(Power, TheDeviceKeepsItsConfigurationThroughTheState) {
  PowerSlotDevice device = slotDevice(1);
  device.AssignSerialNumber("FROMSMBIOS01");
  optstream out;
  out.writeObjectPointer(&device);
  iptstream in(out.buffer(), iptstream::memory);
  PowerSlotDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  std::unique_ptr<PowerSlotDevice> owned(back);
  const PowerSlotDevice& restored = *back;
  EXPECT_EQ(restored.GetName(), device.GetName());
  EXPECT_EQ(restored.GetSlotIndex(), 1);
  EXPECT_EQ(restored.GetInterface(), "i2cFRU");
  EXPECT_EQ(restored.GetSerialNumber(), "FROMSMBIOS01");
  EXPECT_EQ(restored.GetFruReadTries(), 3);
}

// A stored byte reader is dropped: one the record made goes, and a later record naming it is refused;
// one it names from earlier (here the device itself, a damaged file) stays with its holder.
TEST_F(Power, AStoredByteReaderIsDroppedWithoutFreeingWhatOthersHold) {
  PowerSlotDevice device = slotDevice(1);
  device.AssignSerialNumber("SN1");
  optstream written;
  written.writeObjectPointer(&device);
  const std::string bytes = written.buffer();
  // From the end: the serial number, the slot index, the controller's and the reader's records (null).
  const std::size_t reader = bytes.size() - (4 + 3) - 4 - 1 - 1;
  ASSERT_EQ(bytes.substr(reader, 2), std::string(2, '\0'));
  const auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  optstream node;
  node.writeObjectPointer(std::make_unique<XmlObject>("<reader/>").get());
  std::string madeReader = node.buffer();
  madeReader.replace(1, 4, le32(1));  // the record's index after the device's 0
  const struct {
    const char* name;
    std::string readerRecord, controllerRecord;
    const char* error;
  } cases[] = {
      {"a reader the record made", madeReader, std::string(1, '\0'), nullptr},
      {"a controller naming the dropped reader", madeReader, '\1' + le32(1), "Indexed object pointer NULL"},
      {"a reader naming the device itself", '\1' + le32(0), std::string(1, '\0'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = bytes.substr(0, reader) + c.readerRecord + c.controllerRecord + bytes.substr(reader + 2);
    iptstream in(damaged, iptstream::memory);
    PowerSlotDevice* back = nullptr;
    const std::string error = testsupport::messageOf([&] { in.readObjectPointer(back); });
    std::unique_ptr<PowerSlotDevice> owned(back);
    if (c.error) {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(back, nullptr);
      continue;
    }
    EXPECT_EQ(error, "no exception");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetSerialNumber(), "SN1");
    EXPECT_EQ(back->GetSlotIndex(), 1);
  }
}

// ---- the block read of every supply ----

Bytes blockReply(std::int32_t error, const std::vector<Bytes>& entries, std::size_t claimed = 0) {
  Bytes reply(1052, 0);
  dwek::put32(reply.data(), 8, static_cast<std::uint32_t>(error));
  Bytes block(8, 0);
  for (const Bytes& entry : entries) block.insert(block.end(), entry.begin(), entry.end());
  block[1] = static_cast<std::uint8_t>(claimed ? claimed : block.size() + 1);
  std::copy(block.begin(), block.end(), reply.begin() + 28);
  return reply;
}

Bytes entry(const std::string& spare, const std::string& serial, std::uint8_t major, std::uint8_t minor) {
  Bytes e(6, 0x11);
  e.push_back(2);
  e.push_back('P');
  e.push_back('S');
  e.push_back(static_cast<std::uint8_t>(spare.size()));
  e.insert(e.end(), spare.begin(), spare.end());
  e.push_back(static_cast<std::uint8_t>(serial.size()));
  e.insert(e.end(), serial.begin(), serial.end());
  e.insert(e.end(), {0x01, 0x20, major, minor, 0x00});
  return e;
}

TEST(PowerSupplyBlock, EntriesAreTakenOnlyWithinTheReplyAndTheSixSlots) {
  const Bytes empty(7, 0);
  std::vector<Bytes> seven(7, entry("111111-001", "SERIAL", 1, 2));
  seven[6] = entry("777777-007", "SEVENTH", 7, 7);
  Bytes cut = blockReply(0, {entry("111111-001", "SERIAL1", 1, 2)});
  const struct {
    const char* what;
    Bytes reply;
    int slot;
    const char* expected;
  } cases[] = {
      {"first of two", blockReply(0, {entry("111111-001", "SERIAL1", 1, 2), entry("222222-002", "SERIAL2", 3, 4)}), 0,
       "111111-001 SERIAL1 1.2"},
      {"second after an empty entry", blockReply(0, {empty, entry("222222-002", "SERIAL2", 3, 4)}), 1,
       "222222-002 SERIAL2 3.4"},
      {"the empty entry itself", blockReply(0, {empty, entry("222222-002", "SERIAL2", 3, 4)}), 0, "none"},
      {"a seventh entry is not taken", blockReply(0, seven), 6, "none"},
      {"a slot past the list", blockReply(0, {entry("111111-001", "SERIAL1", 1, 2)}), 3, "none"},
      {"texts past the claimed length", blockReply(0, {entry("111111-001", "SERIAL1", 1, 2)}, 20), 0, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PowerSupplyBlockEntry found;
    const bool ok = parsePowerSupplyBlock(c.reply.data(), c.reply.size(), c.slot, found);
    EXPECT_EQ(ok ? found.sparePartNumber + " " + found.serialNumber + " " + found.firmwareVersion : "none", c.expected);
  }
  // A reply that ends inside its own block is never read past its end.
  PowerSupplyBlockEntry found;
  EXPECT_FALSE(parsePowerSupplyBlock(cut.data(), 40, 0, found));
}

// The simulated processor's block of every supply: each slot gets its own supply's numbers, an empty
// slot none, and a command error its code in every field. A seventh entry is never taken for a slot,
// and a text that runs past the block's length costs its own slot only.
TEST_F(Power, TheBlockReadGivesEachSlotItsOwnSupplysNumbers) {
  const std::string unavailable = "Unavailable";
  const std::string error = "Unable to read the power supply information. Error code:5";
  const struct {
    const char* what;
    int slot;
    std::int32_t code;
    const char* fault;
    std::string spare, serial, firmware;
  } cases[] = {
      {"slot 1", 0, 0, "", "754381-001", "5DLVA0A4B10001", "1.3"},
      {"slot 2", 1, 0, "", "754381-002", "5DLVA0A4B20002", "0.0"},
      {"slot 3, empty", 2, 0, "", unavailable, unavailable, unavailable},
      {"an error code", 0, 5, "", error, error, error},
      {"seven entries: slot 1", 0, 0, "sevenEntries", "754381-001", "5DLVA0A4B10001", "1.3"},
      {"seven entries: slot 6 stays empty", 5, 0, "sevenEntries", unavailable, unavailable, unavailable},
      {"a text past the block: the slot before it", 0, 0, "textPastReply", "754381-001", "5DLVA0A4B10001", "1.3"},
      {"a text past the block: its own slot", 1, 0, "textPastReply", unavailable, unavailable, unavailable},
  };
  for (const auto& c : cases) {
    installWith([&](Description& d) {
      if (c.code) d.errorCodes[0x0123] = c.code;
      d.powerBlockFault = c.fault;
    });
    PowerSlotDevice device("powerSlot", c.slot);
    device.SetDiagnosisConfiguration(3, static_cast<std::uint8_t>(0xA0 + 2 * c.slot), false, "i2cBlock");
    device.Initialize();
    device.SetPowerSupplyDataFromQuenmoorBlock();
    EXPECT_EQ(device.GetSparePartNumber(), c.spare) << c.what;
    EXPECT_EQ(device.GetSerialNumber(), c.serial) << c.what;
    EXPECT_EQ(device.GetFirmwareVersion(), c.firmware) << c.what;
  }
  EXPECT_EQ(platform::sim::openChannels(), 0u);
}

// ---- the diagnosis ----

class PowerDiagnosis : public Power {
 protected:
  // The diagnosis of slot 1 through the framework; the result document.
  XmlObject diagnose(PowerSlotDevice& device) {
    device.Discover(false);
    EXPECT_EQ(device.GetDiagnoses().size(), 1u);
    XmlObject command("<runDiagnosis/>");
    return device.GetDiagnoses().front()->Run(command);
  }
  // The diagnosis keeps its files in the write directory.
  static std::string file(const std::string& name) {
    const std::string path = joinPath(resolveWriteDirectory(), name);
    return std::filesystem::exists(path) ? testsupport::readTextFile(path) : std::string("(missing)");
  }
  static Bytes fruBytes(const std::string& item, std::uint8_t from, std::size_t count) {
    TamselController controller;
    controller.PowerSupplyDiagnosisChannelOpen();
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i)
      bytes.push_back(controller.PowerSupplyDiagnosisReadRegister(3, 0xA0, static_cast<std::uint8_t>(from + i)));
    controller.PowerSupplyDiagnosisChannelClose();
    (void)item;
    return bytes;
  }
};

TEST_F(PowerDiagnosis, AGoodSupplyPassesWithItsDaysItsFileAndTheRecordInItsFru) {
  PowerSlotDevice device = slotDevice(0);
  const XmlObject result = diagnose(device);
  const std::string text = result.toString();
  EXPECT_EQ(result.getAttribute("currentState"), "passed") << text;
  const XmlObject* inner = result.selectNode("diagnosisResult");
  ASSERT_NE(inner, nullptr) << text;
  EXPECT_EQ(inner->getAttribute("caption"), "Power Supply Serial Number: 5DLVA0A4B10001");
  EXPECT_NE(text.find("Accumulated power-on time for this power supply: 3 days"), std::string::npos) << text;
  EXPECT_NE(text.find("boardbench.pspass.htm"), std::string::npos);
  const std::string info = file("psInfo.5DLVA0A4B10001.xml");
  EXPECT_NE(info.find("runtimeMinutes=\"4380\""), std::string::npos) << info;
  EXPECT_NE(info.find("sparePartNumber=\"754381-001\""), std::string::npos) << info;
  EXPECT_NE(info.find("decAddress=\"200-255\""), std::string::npos) << info;
  // No events: the event log is written without a record.
  EXPECT_EQ(file("psResults.xml").find("PS_INFO"), std::string::npos);
  const Bytes record = fruBytes("", 200, 55);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 3), (Bytes{0x01, 0x02, 0x31}));
  std::uint8_t header = 0, body = 0;
  for (std::size_t i = 0; i < 5; ++i) header = static_cast<std::uint8_t>(header + record[i]);
  for (std::size_t i = 3; i < 55; ++i) body = static_cast<std::uint8_t>(body + record[i]);
  body = static_cast<std::uint8_t>(body - record[4]);
  EXPECT_EQ(header, 0);
  EXPECT_EQ(body, 0);
  // The power-on minutes little-endian at 25.
  EXPECT_EQ(record[25] | record[26] << 8 | record[27] << 16, 4380);
  EXPECT_NE(info.find(formatString("%02X %02X %02X", record[25], record[26], record[27])), std::string::npos);
  EXPECT_EQ(platform::sim::openChannels(), 0u);
}

TEST_F(PowerDiagnosis, ASilentMicrocontrollerIsACommunicationErrorInTheEventLog) {
  PowerSlotDevice device = slotDevice(0);
  device.Discover(false);
  installWith([](Description& d) { d.i2cDevices[2].silent = true; });
  XmlObject command("<runDiagnosis/>");
  const XmlObject result = device.GetDiagnoses().front()->Run(command);
  EXPECT_EQ(result.getAttribute("currentState"), "failed") << result.toString();
  EXPECT_NE(result.toString().find("boardbench.psCommError.htm"), std::string::npos);
  const std::string log = file("psResults.xml");
  EXPECT_NE(log.find("<COMMUNICATION_ERROR_EVENT errorMessage=\"Power supply communication error\""), std::string::npos)
      << log;
  EXPECT_EQ(file("psInfo.5DLVA0A4B10001.xml"), "(missing)");
  EXPECT_EQ(platform::sim::openChannels(), 0u);
}

// An identification that a silent microcontroller ended with the channel open saves the device so; the
// process that restores it has opened no channel, so its diagnosis opens one and, the supply answering
// again, passes.
TEST_F(PowerDiagnosis, ARestoredSlotOpensItsOwnChannel) {
  installWith([](Description& d) { d.i2cDevices[2].silent = true; });
  PowerSlotDevice device = slotDevice(0);
  device.Discover(false);
  ASSERT_EQ(device.GetDiagnoses().size(), 1u);
  optstream out;
  out.writeObjectPointer(&device);
  device.CloseDiagnosisChannel();
  installWith([](Description&) {});
  iptstream in(out.buffer(), iptstream::memory);
  PowerSlotDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  std::unique_ptr<PowerSlotDevice> owned(back);
  ASSERT_EQ(back->GetDiagnoses().size(), 1u);
  back->Initialize();
  XmlObject command("<runDiagnosis/>");
  const XmlObject result = back->GetDiagnoses().front()->Run(command);
  EXPECT_EQ(result.getAttribute("currentState"), "passed") << result.toString();
  EXPECT_EQ(platform::sim::openChannels(), 0u);
}

// While another process holds the channel's lock (here a second lock object, which excludes as another
// process's would), neither the identification nor the diagnosis sends a packet or opens the channel:
// each waits for the lock before its first exchange and ends with the lock's time-out.
TEST_F(PowerDiagnosis, WhileTheChannelsLockIsHeldNothingReachesTheChannel) {
  PowerSlotDevice identified = slotDevice(0);
  identified.Discover(false);
  ASSERT_EQ(identified.GetDiagnoses().size(), 1u);
  testsupport::EnvVarGuard recording(platform::deviceRequestLogSetting);
  platform::setEnvironmentVariable(platform::deviceRequestLogSetting, "1");
  const std::string requests = joinPath(resolveWriteDirectory(), platform::deviceRequestLogName);
  const struct {
    const char* what;
    std::function<std::string()> run;  // the failure's text
  } cases[] = {
      {"identification",
       [&] {
         PowerSlotDevice fresh = slotDevice(0);
         try {
           return fresh.Discover(false);
         } catch (const std::exception& e) {
           return std::string(e.what());
         }
       }},
      {"diagnosis",
       [&] {
         XmlObject command("<runDiagnosis/>");
         return identified.GetDiagnoses().front()->Run(command).toString();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(requests);
    WindowsNamedSemaphore held(dwek::channelLockName, 1, true);
    const std::string failure = c.run();
    EXPECT_NE(failure.find("WaitForSingleObject failed: Specified timeout expired"), std::string::npos) << failure;
    EXPECT_EQ(platform::sim::openChannels(), 0u);
    const std::string sent = std::filesystem::exists(requests) ? testsupport::readTextFile(requests) : "";
    EXPECT_EQ(sent.find("management processor"), std::string::npos) << sent;
  }
}

// The event log or the identification's result there but unusable is named in the result and left as
// it is (never written through a link); the supply's verdict stands.
TEST_F(PowerDiagnosis, AnUnusableResultsFileIsNamedAndLeftAsItIs) {
  PowerSlotDevice device = slotDevice(0);
  namedfiletest::Places places;
  const std::string outside = testsupport::readTextFile(places.outsideFile());
  const auto said = [&] {
    const XmlObject result = diagnose(device);
    std::vector<std::string> warnings;
    for (const XmlObject* warning : result.selectNodes("diagnosisResult/warning"))
      warnings.push_back(warning->getAttribute("caption") + ": " + warning->getText());
    if (result.getAttribute("currentState") != "passed") return "not passed: " + result.toString();
    if (warnings.size() != 1) return std::to_string(warnings.size()) + " warnings";
    return warnings[0];
  };
  namedfiletest::expectEachCaseNamed(places, joinPath(resolveWriteDirectory(), "psResults.xml"), said,
                                     "Improper XML file", "0 warnings");
  namedfiletest::expectEachCaseNamed(places, "idResult.xml", said, "Improper XML file", "0 warnings");
  EXPECT_EQ(testsupport::readTextFile(places.outsideFile()), outside);
  // A damaged log is kept as it was, not replaced by one that lost its records.
  const std::string damaged = "<EVENT_LOG><PS_INFO device='old'/>";
  testsupport::writeTextFile(joinPath(resolveWriteDirectory(), "psResults.xml"), damaged);
  diagnose(device);
  EXPECT_EQ(file("psResults.xml"), damaged);
}

// The record's length kept in a damaged state file is not the record's: the run still writes its 55
// bytes at 200 and judges the registers, and the supply's FRU below 200 stays as it was.
TEST_F(PowerDiagnosis, ADamagedStoredRecordLengthWritesTheWholeRecordAndNothingElse) {
  installWith([](Description& d) { d.i2cDevices[2].picValues = {{0x00, 0x1300}, {0x04, 0x0002}, {0x06, 0}}; });
  for (const std::uint8_t stored : {std::uint8_t{5}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(stored));
    PowerSlotDevice device = slotDevice(0);
    device.Discover(false);
    ASSERT_EQ(device.GetDiagnoses().size(), 1u);
    optstream out;
    out.writeObjectPointer(&device);
    // The diagnosis's FRU size (256), the record's length, then its run time (0).
    std::string bytes = out.buffer();
    const std::string kept("\x00\x01\x00\x00\x37\x00\x00\x00\x00", 9);
    const std::size_t at = bytes.find(kept);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(kept, at + 1), std::string::npos);
    bytes[at + 4] = static_cast<char>(stored);
    iptstream in(bytes, iptstream::memory);
    PowerSlotDevice* back = nullptr;
    in.readObjectPointer(back);
    ASSERT_NE(back, nullptr);
    std::unique_ptr<PowerSlotDevice> owned(back);
    ASSERT_EQ(back->GetDiagnoses().size(), 1u);
    Diagnosis& diagnosis = *back->GetDiagnoses().front();
    const Bytes below = fruBytes("", 0, 200);
    XmlObject command("<runDiagnosis/>");
    const XmlObject result = diagnosis.Run(command);
    EXPECT_EQ(result.getAttribute("currentState"), "failed") << result.toString();
    EXPECT_NE(result.toString().find("A power supply over voltage condition has been detected"), std::string::npos)
        << result.toString();
    EXPECT_EQ(fruBytes("", 0, 200), below);
    const Bytes record = fruBytes("", 200, 55);
    EXPECT_EQ(record[25] | record[26] << 8 | record[27] << 16, 4380);
    EXPECT_EQ(record[30], 0x02);
    EXPECT_EQ(static_cast<PowerSupplyDiagnosis&>(diagnosis).GetExtendedRecord().size(), 55u);
  }
}

// The shutdown and warning registers of both interfaces: the state, the events (kind and bit) and the
// help pages the result names.
TEST_F(PowerDiagnosis, ShutdownAndWarningRegistersBecomeEventsStatesAndPages) {
  const struct {
    const char* what;
    const char* interfaceType;
    std::uint16_t shutdown, warning;
    const char* state;
    const char* events;
    const char* pages;
  } cases[] = {
      {"register: input loss only", "i2cFRU", 0x0010, 0, "passed", "S:w4", "boardbench.pspass.htm"},
      {"register: 03h is over voltage", "i2cFRU", 0x0003, 0, "failed", "S:e1", "boardbench.psOverVoltage.htm"},
      {"register: 40h alone", "i2cFRU", 0x0040, 0, "failed", "", ""},
      {"register: 41h is the fan", "i2cFRU", 0x0041, 0, "failed", "S:e6", "boardbench.psFanFailure.htm"},
      {"register: 01h", "i2cFRU", 0x0001, 0, "failed", "S:e0", "boardbench.psGeneralFailure.htm"},
      {"register: warnings", "i2cFRU", 0, 0x0011, "passed", "W:0 W:4", "boardbench.pspass.htm"},
      {"uC: code 0", "i2c_uC", 0x0020, 0, "unavailable", "S:e0", "boardbench.psGeneralFailure.htm"},
      {"uC: code 1f", "i2c_uC", 0x001F, 0, "unavailable", "S:e1f", "boardbench.psGeneralFailure.htm"},
      {"uC: code 11 is a warning kind", "i2c_uC", 0x000B, 0, "unavailable", "S:wb", ""},
      {"uC: high nibble", "i2c_uC", 0x1000, 0, "failed", "", ""},
      {"uC: fan warning and V12", "i2c_uC", 0, 0x0140, "passed", "W:8 W:6", "boardbench.pspass.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(joinPath(resolveWriteDirectory(), "psResults.xml"));
    const bool uc = std::string(c.interfaceType) == "i2c_uC";
    installWith([&](Description& d) {
      Chip& supply = d.i2cDevices[2];
      if (uc) {
        supply.fru = supplyImage("754381-001", "5DLVA0A4B10001", 0x00, 0x80);
        supply.picValues = {{0x60, 0x0002}, {0x67, 0x0103}, {0x02, c.shutdown}, {0x03, c.warning}};
      } else {
        supply.picValues = {{0x00, 0x1300}, {0x04, c.shutdown}, {0x06, c.warning}};
      }
    });
    PowerSlotDevice device = slotDevice(0, c.interfaceType);
    if (uc) device.SetDiagnosisConfiguration(3, 0xB0, true, "i2c_uC");
    const XmlObject result = diagnose(device);
    const XmlObject* inner = result.selectNode("diagnosisResult");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->getAttribute("currentState"), c.state) << result.toString();
    std::string pages;
    for (const XmlObject* page : inner->selectNodes("formattedTextFile"))
      pages += (pages.empty() ? "" : " ") + page->getAttribute("filename");
    EXPECT_EQ(pages, c.pages);
    XmlObject info(file("psInfo.5DLVA0A4B10001.xml"));
    const XmlObject* record = info.selectNode("PS_INFO");
    ASSERT_NE(record, nullptr);
    std::string events;
    for (const XmlObject& child : record->getChildren()) {
      const std::string kind = child.getName() == "SHUTDOWN_EVENT" ? "S:" : "W:";
      const std::string sort = kind == "W:" ? "" : child.getAttribute("errorMessage", "").empty() ? "w" : "e";
      events += (events.empty() ? "" : " ") + kind + sort + child.getAttribute("bitSet");
    }
    EXPECT_EQ(events, c.events);
    // Only a run with events adds its record to the event log.
    EXPECT_EQ(file("psResults.xml").find("<PS_INFO") != std::string::npos, std::string(c.events) != "");
  }
}

}  // namespace

// ---- the power usage of SMBIOS type 210 ----

namespace {

class FixedUsage : public Smbios210test {
 public:
  FixedUsage(Device* device, std::string text) : Smbios210test(device), text_(std::move(text)) {}
  std::string ReadPowerUsage() override { return text_; }

 private:
  std::string text_;
};

}  // namespace

TEST_F(Power, ThePowerUsagePassesOnlyInTheFactoryAndWithinItsInclusiveBounds) {
  const struct {
    const char* text;
    const char* parameters;
    const char* outcome;
  } cases[] = {
      {"00C8h", "<test/>", "passed"},
      {"0064h", "<test/>", "passed"},
      {"0258h", "<test/>", "passed"},
      {"0063h", "<test/>", "SMBIOS 210 temperature out of range"},
      {"0259h", "<test/>", "SMBIOS 210 temperature out of range"},
      {"0x12C", "<test upperthresholdOffset='300'/>", "passed"},
      {"0x12C", "<test upperthresholdOffset='299'/>", "SMBIOS 210 temperature out of range"},
      {"0000h", "<test lowerthresholdOffset='0' upperthresholdOffset='0'/>", "passed"},
      {"0001h", "<test lowerthresholdOffset='0' upperthresholdOffset='0'/>", "SMBIOS 210 temperature out of range"},
      {"???", "<test/>", "SMBIOS 210 temperature out of range"},
  };
  SmbiosPowerDevice device("SmbiosPowerDevice");
  for (bool inFactory : {true, false}) {
    factory(inFactory);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " " + c.parameters);
      FixedUsage test(&device, c.text);
      std::string result = sysmantest::outcomeOf(test, c.parameters);
      result = result.substr(0, result.find(" |"));
      EXPECT_EQ(result, inFactory ? c.outcome : "failed");
    }
  }
  // The catalog entry lists both boundaries with their defaults.
  XmlObject element(device.Discover(true));
  const std::string text = element.toString();
  for (const char* part : {"name=\"lowerthresholdOffset\"", "name=\"upperthresholdOffset\"", "\"100\"", "\"600\"",
                           "name=\"PowerUsageTest\""})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// ---- the power-management controller ----

TEST_F(Power, TheControllersVersionAndTypeComeFromTheScriptTheRegistersOrSmbios) {
  const struct {
    const char* what;
    std::uint8_t firmwareMajor;
    const char* expectedType;  // the configuration entry's "type"; null: no entry
    bool inFactory;
    const char* family;        // of the script's answer
    std::uint16_t version, type;  // the controller's registers
    const char* outcome;
  } cases[] = {
      {"script in the factory", 2, "Quenmoor 12", true, "13h", 0x2300, 0x1300, "1.4 Quenmoor 12"},
      {"script on-line: SMBIOS replaces it and has none", 2, "Quenmoor 12", false, "13h", 0x2300, 0x1300, "none"},
      {"script family without h", 2, nullptr, true, "1A", 0x2300, 0x1300, "1.4 Invalid"},
      {"registers in the factory, with the revision", 1, "Quenmoor 12", true, "", 0x2300, 0x1300, "2.3.5 Quenmoor 12"},
      {"registers on-line", 1, "Quenmoor 12", false, "", 0x2300, 0x1300, "2.3 Quenmoor 12"},
      {"registers: Quenmoor 3 expected and 8 found", 1, "Quenmoor 3", true, "", 0x1200, 0x0800, "1.2 Quenmoor 3"},
      {"registers: Quenmoor 3 expected and 9 found", 1, "Quenmoor 3", true, "", 0x1200, 0x0900, "none"},
      {"registers answer no version", 1, "", true, "", 0x0000, 0x1300, "none"},
      {"no entry and an old processor: SMBIOS", 1, nullptr, false, "", 0x2300, 0x1300, "none"},
  };
  PowerPicLogin login;
  login.secret = "zen<th&orb";
  setPowerPicLogin(login);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    factory(c.inFactory);
    std::string entry = c.expectedType ? std::string("<APPARATUS name='powerManagementPIC' desc='PIC' bus='5' device='44' "
                                                     "versionoffset='20' typeoffset='21' type='") +
                                             c.expectedType + "'/>"
                                       : "";
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<sysconf><SYSTEM key='A4B'><APPARATUS name='TamselController' type='Tamsel' "
                               "pciid='103D:3306' method='SCAN CHAIN' register='D2'/>" + entry + "</SYSTEM></sysconf>");
    installWith([&](Description& d) {
      d.firmwareMajor = c.firmwareMajor;
      d.accounts.push_back({"adminname", login.secret, 2, 1, false});
      d.firmwareVersions = {{"System ROM", "2.14", ""}, {"Power Management Controller Firmware", "1.4", c.family}};
      Chip pic = chip(Kind::PowerPic, 0x44);
      pic.bus = 5;
      pic.picValues = {{0x20, c.version}, {0x21, c.type}, {0x02, 0x0085}};
      d.i2cDevices.push_back(pic);
    });
    PowerSupplyPIC device("powerManagementPIC");
    bool available = false;
    const std::string log = testsupport::debugOutputOf([&] { available = device.IsPicAvailable(); });
    EXPECT_EQ(available ? device.GetFirmwareVersion() + " " + device.GetPicType() : "none", c.outcome) << log;
    // The login goes to the processor escaped, never to the debug output.
    EXPECT_EQ(log.find("zen<th"), std::string::npos);
    EXPECT_EQ(log.find("zen&lt;th"), std::string::npos);
    if (available) {
      XmlObject element(device.Discover(false));
      const XmlObject* firmware = element.selectNode("property", "@name='Firmware'");
      ASSERT_NE(firmware, nullptr);
      EXPECT_EQ(firmware->getAttribute("value"), device.GetFirmwareVersion());
      EXPECT_EQ(element.selectNode("property", "@name='Type'") != nullptr, c.inFactory);
    }
  }
  const std::string script = PowerSupplyPIC::FirmwareVersionsScript(login);
  EXPECT_NE(script.find("PASSWORD=\"zen&lt;th&amp;orb\""), std::string::npos) << script;
  setPowerPicLogin(PowerPicLogin());
}

// ---- the supplies' FRU images against an independent decoder ----

// ipmi-fru's checksum verdict on an image file: false when it calls any checksum invalid.
bool ipmiFruChecksumsHold(const std::string& file) {
  platform::CommandRequest request;
  request.argv = {"ipmi-fru", "--fru-file=" + file};
  request.stdoutPath = file + ".txt";
  request.stderrPath = file + ".err";
  platform::runCommand(request);
  const std::string out = testsupport::readTextFile(file + ".txt") + testsupport::readTextFile(file + ".err");
  return out.find("checksum invalid") == std::string::npos;
}

// The default machine's supply images, one with bytes 200-255 written as a diagnosis writes them, and
// damaged copies: the image verification and ipmi-fru agree but for the differences listed.
TEST_F(Power, TheSupplyImagesChecksumsAgreeWithIpmiFru) {
  if (std::system("command -v ipmi-fru >/dev/null 2>&1") != 0) GTEST_SKIP() << "ipmi-fru is not installed";
  auto image = [](const char* name) {
    const std::string path = std::string(OSTREL_BIN_DIR) + "/machine/fru/" + name;
    const std::string bytes = std::filesystem::exists(path) ? testsupport::readTextFile(path) : std::string();
    return Bytes(bytes.begin(), bytes.end());
  };
  auto diagnosed = [](Bytes b) {
    std::uint8_t sum = 0;
    for (int i = 200; i < 255; ++i) sum = static_cast<std::uint8_t>(sum + (b[i] = static_cast<std::uint8_t>(i)));
    b[255] = static_cast<std::uint8_t>(0 - sum);
    return b;
  };
  auto flip = [](Bytes b, std::size_t at) {
    b.at(at) ^= 0x01;
    return b;
  };
  const Bytes ps1 = image("ps1.bin"), ps2 = image("ps2.bin");
  ASSERT_EQ(ps1.size(), 256u) << "the default machine's supply images are built with it";
  ASSERT_EQ(ps2.size(), 256u);
  const std::size_t board = ps1[3] * 8u, product = ps1[4] * 8u, records = ps1[5] * 8u;
  ASSERT_TRUE(board && product && records && board + 1 < 256 && product + 1 < 256 && records + 3 < 256);
  struct Case {
    const char* what;
    Bytes bytes;
    // Where the two differ on purpose: the verification reads the four areas only, not the records.
    bool knownDifference;
  };
  const Case cases[] = {
      {"supply 1", ps1, false},
      {"supply 2", ps2, false},
      {"supply 1 after a diagnosis", diagnosed(ps1), false},
      {"the header's checksum", flip(ps1, 7), false},
      {"the board area's checksum", flip(ps1, board + ps1[board + 1] * 8u - 1), false},
      {"the product area's checksum", flip(ps1, product + ps1[product + 1] * 8u - 1), false},
      {"a record's data checksum", flip(ps1, records + 3), true},
  };
  for (const Case& c : cases) {
    const std::string file = dir_.file("supply.bin");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), 256);
    installWith([&](Description& d) { d.i2cDevices[0].bytes = c.bytes; });
    PowerSlotDevice device = slotDevice(0);
    device.Initialize();
    device.ReadFRUChecksum();
    const bool ours = device.VerifyFRUChecksums();
    device.CloseDiagnosisChannel();
    EXPECT_EQ(ours != ipmiFruChecksumsHold(file), c.knownDifference) << c.what << ": ours " << ours;
  }
}
