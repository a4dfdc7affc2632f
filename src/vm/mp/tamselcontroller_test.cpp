#include "vm/mp/tamselcontroller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "common/config/fileutils.h"
#include "common/streams/persistent.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/mp/channeltestsupport.h"
#include "vm/mp/managementprocessor.h"
#include "testsupport.h"

namespace {

// Set during static initialization, so before a test body runs. The last argument 0 leaves a value
// already in the environment alone, which lets a run choose its own time scale; the comma
// expression only gives the variable something to hold.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("tamseltest");

using Bytes = std::vector<std::uint8_t>;
using Description = platform::ManagementProcessorDescription;
using Device = Description::I2cDevice;
using Kind = Device::Kind;
using dwek::get16;
using dwek::get32;

constexpr std::uint16_t ioBase = 0x3000;
constexpr std::uint8_t selectRegister = 0xD2;
// 0x3000 + 0xD2 = 0x30D2. The number has to agree in several places: BAR0 of the default PCI
// summary gives the base, register="D2" in scanChain() gives the offset, and the hardware and the
// processor's segments use the sum. Change one alone and bus selection no longer reaches the
// simulated segments.
constexpr std::uint16_t selectPort = ioBase + selectRegister;

// Ports of the machine: the select register is latched and starts at FFh.
class Hardware : public platform::MachineHardware {
 public:
  // Gives the value the port has before anything is written, so it is FFh on each call. Written
  // values are kept only because portLatched() says yes for this port; reads of other ports report
  // failure.
  bool readPort(std::uint32_t port, std::uint32_t, std::uint32_t& value) const override {
    if (port != selectPort) return false;
    value = 0xFF;
    return true;
  }
  bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
  bool readPciConfig(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t[256]) const override { return false; }
  bool healthDriverPresent() const override { return true; }
  bool portLatched(std::uint32_t port) const override { return port == selectPort; }
};

// The PCI summary the hardware-summary stand-in hands out.
std::string pciSummary;
// The pointer goes straight into the global string and is valid only until that string changes. A
// test therefore assigns `pciSummary` before it constructs the controller that reads it, and the
// free function has nothing to release.
const char* getPciSummary() { return pciSummary.c_str(); }
void freePciSummary() {}

// A null `port0` leaves the ioPortBaseAddress0 property out altogether instead of writing an empty
// one, so the fallback cases have to pass it explicitly.
std::string mpFunction(const char* vendor, const char* device, const char* function, const char* bar0,
                       const char* port0 = nullptr) {
  std::string text = std::string("<device><property name=\"vendorID\" value=\"") + vendor +
                     "\"/><property name=\"deviceID\" value=\"" + device + "\"/><property name=\"function\" value=\"" +
                     function + "\"/><property name=\"BAR0\" value=\"" + bar0 + "\"/>";
  if (port0) text += std::string("<property name=\"ioPortBaseAddress0\" value=\"") + port0 + "\"/>";
  return text + "</device>";
}
std::string summaryOf(const std::string& devices) { return "<PCI>" + devices + "</PCI>"; }

// What went over the channel.
struct Wire {
  // Holds copies of the packets, since a controller reuses its request buffer for the next
  // command. Global state: install() replaces the whole structure, and some tests clear just this
  // list halfway through.
  std::vector<Bytes> sent;
  int creates = 0;
  std::vector<std::uint32_t> createTicks;
} wire;
using channeltest::sim;

std::uint32_t recordCreate(void* r, void** handle, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                           std::uint32_t e, std::uint32_t* wait) {
  // The simulator is called first and the attempt is recorded whatever status comes back, so
  // failed creations count too. That is why a processor refusing channels shows seven creations
  // and no send. The tick is taken after the call returns.
  std::uint32_t status = sim<dwek::KvnCiCreateFn>("KvnCiCreate")(r, handle, a, b, c, d, e, wait);
  ++wire.creates;
  wire.createTicks.push_back(platform::tickCountMs());
  return status;
}
std::uint32_t recordSend(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status, void* r) {
  auto* bytes = static_cast<const std::uint8_t*>(packet);
  // Copied before the simulator sees the packet, and before its status is known: a send refused
  // with a full FIFO is counted like an accepted one. The retry tests rely on this, for example
  // six recorded sends for six refusals.
  wire.sent.emplace_back(bytes, bytes + length);
  return sim<dwek::KvnCiSendFn>("KvnCiSend")(handle, packet, length, status, r);
}

Device device(Kind kind, std::uint8_t bus, std::uint8_t address, Bytes bytes = {}) {
  Device d;
  d.kind = kind;
  d.bus = bus;
  d.address = address;
  d.bytes = std::move(bytes);
  return d;
}

Bytes counting(std::size_t n) {
  Bytes bytes(n);
  // XOR with a constant keeps the bytes of a 256-byte image all different, so a block read from
  // the wrong offset cannot match by chance. Byte 0 is 5Ah and byte 1 is 5Bh, which the stored
  // EEPROM packet test looks for as "5a5b".
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  return bytes;
}

// Engine 2: a register device at 50h, a 256-byte EEPROM at A0h and a 1-Wire bridge at 18h; engine 5:
// the power PIC at 40h and a power-supply microcontroller at B2h; segment 5 behind engine 0 (select
// value 10h in mask 30h): a register device at 60h; engine 3: a power-supply microcontroller at B0h.
Description defaultProcessor() {
  // Tests change devices by their position in this list: 0 is the register device at 50h, 1 the
  // EEPROM, 2 the PIC and 4 the power supply at B0h. Append new devices at the end, or those tests
  // will put their faults into the wrong device.
  Description d;
  d.i2cDevices.push_back(device(Kind::Register, 2, 0x50, {0x11, 0x22, 0x33, 0x44, 0x55}));
  Device eeprom = device(Kind::Eeprom, 2, 0xA0, counting(256));
  // Three probes go unanswered after a write. A byte write then takes six packets: the write,
  // three unanswered probes, the answered one and the read-back.
  eeprom.busyProbes = 3;
  d.i2cDevices.push_back(eeprom);
  Device pic = device(Kind::PowerPic, 5, 0x40);
  pic.picValues = {{0x10, 0x1234}, {0x11, 0x00FF}};
  d.i2cDevices.push_back(pic);
  Device segmented = device(Kind::Register, 0, 0x60, {0xC5});
  segmented.segment = 5;
  d.i2cDevices.push_back(segmented);
  d.i2cDevices.push_back(device(Kind::PowerSupply, 3, 0xB0, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x5C}));
  d.i2cDevices.push_back(device(Kind::PowerSupply, 5, 0xB2, {}));
  Device bridge = device(Kind::Register, 2, 0x18, {});
  bridge.bridge = true;
  d.i2cDevices.push_back(bridge);
  // Each entry gives segment, engine, port, mask and select value: segment 5 is reachable through
  // engine 0 while the port's bits in 30h read 10h. The values must match bus4="20" and bus5="10"
  // in scanChain(), or the controller selects a segment where the device is not found.
  d.i2cSegments = {{4, 0, selectPort, 0x30, 0x20}, {5, 0, selectPort, 0x30, 0x10}};
  return d;
}

// The description of the controller: buses 4 and 5 selected by 20h and 10h.
XmlObject scanChain() {
  // The two select values together cover 20h | 10h = 30h, so the keep mask of this controller is
  // the complement, CFh. The stream test expects exactly that value.
  return XmlObject(R"(<APPARATUS name="SystemI2C" type="Tamsel" pciid="103D:3306" method="SCAN CHAIN"
                     register="D2" bus4="20" bus5="10"/>)");
}

// Turns a call's outcome into one comparable string. A ZunError gives its caption, with " / " and
// the text when there is one; a std::domain_error gets the prefix "domain: ", so the tables also
// check which of the two types was thrown. Exceptions of other types pass through and fail the
// test.
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZunError& e) {
    return e.caption + (e.text.empty() ? "" : " / " + e.text);
  } catch (const std::domain_error& e) {
    return std::string("domain: ") + e.what();
  }
  return "no error";
}

class Tamsel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::srand(17);
    std::error_code ignored;
    std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
    vm::installMachineHardware();
    platform::setMachineHardware(std::make_shared<Hardware>());
    auto symbols = channeltest::simulated();
    symbols["KvnCiCreate"] = reinterpret_cast<void*>(&recordCreate);
    symbols["KvnCiSend"] = reinterpret_cast<void*>(&recordSend);
    platform::registerStandInModule(dwek::channelLibraryName, symbols);
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetControllerChannelLibraryForTests();
    platform::registerStandInModule(hardwareSummaryLibrary,
                                    {{"GetPCISummary", reinterpret_cast<void*>(&getPciSummary)},
                                     {"FreeLastPCISummaryResult", reinterpret_cast<void*>(&freePciSummary)}});
    platform::setModuleAbsent(hardwareSummaryLibrary, false);
    vm::detail::resetHardwareSummaryLibraryForTests();
    // BAR0 00003001h AND FFFCh gives 3000h, the value of `ioBase`. Controllers built from a
    // description find this base unless the test replaces the summary first.
    pciSummary = summaryOf(mpFunction("103D", "3306", "0", "00003001"));
    install(defaultProcessor());
  }
  // Runs after the test body's local controllers are destroyed, so a channel their destructors
  // close does not count as left open.
  void TearDown() override { EXPECT_EQ(platform::sim::openChannels(), 0u) << "a channel was left open"; }
  // The processor gets its own copy of the description, so changing `d` afterwards has no effect
  // on it. The log is cleared here as well: read `wire` before installing again, or the earlier
  // packets are gone.
  void install(const Description& d) {
    platform::setManagementProcessor(std::make_shared<Description>(d));
    wire = Wire();
  }
  template <typename Change>
  void installWith(Change change) {
    Description d = defaultProcessor();
    change(d);
    install(d);
  }
  // Reads the port through the machine layer, not through the controller, so it shows what a bus
  // selection really left behind. EXPECT is needed here because the ASSERT macros cannot be used
  // in a function that returns a value.
  static std::uint32_t selectRegisterValue() {
    std::uint32_t value = 0;
    EXPECT_TRUE(platform::readMachinePort(selectPort, 1, value));
    return value;
  }
};

// ---- the controller description ----

TEST_F(Tamsel, DescriptionsGiveSelectValuesKeepMaskMethodAndFlags) {
  // The keep mask is the complement of all select values ORed together: 0Ch | 30h = 3Ch gives C3h.
  // In "3f" the lower-case letter counts as 0, so the value is 30h and the mask CFh. The method is
  // 1 for scan chain, 2 for GPIO and 3 otherwise. A lone register digit fills the high half, so
  // "D" becomes D0h, while the bus attribute uses one digit, so "7x" becomes 7.
  struct Case {
    const char* what;
    const char* attributes;
    std::uint8_t keepMask, bus0, bus1, method, registerOffset, digit;
    bool notSlave, notIsolated;
    const char* pciId;
  } cases[] = {
      {"two buses", R"(bus0="0C" bus1="30" method="SCAN CHAIN")", 0xC3, 0x0C, 0x30, 1, 0, 0, false, false, "n/a"},
      {"a lower-case hex letter counts as 0", R"(bus0="3f")", 0xCF, 0x30, 0, 3, 0, 0, false, false, "n/a"},
      {"n/a leaves the bus unconfigured, N/A configures 0", R"(bus0="n/a" bus1="N/A")", 0xFF, 0, 0, 3, 0, 0, false,
       false, "n/a"},
      {"method words without regard to case", R"(method="scan chain")", 0xFF, 0, 0, 1, 0, 0, false, false, "n/a"},
      {"gpio", R"(method="gpio")", 0xFF, 0, 0, 2, 0, 0, false, false, "n/a"},
      {"NONE is none", R"(method="NONE")", 0xFF, 0, 0, 3, 0, 0, false, false, "n/a"},
      {"register, bus digit, flags, pciid",
       R"(register="D2" bus="7x" slave="No" isolate="NO" pciid="103D:3306")", 0xFF, 0, 0, 3, 0xD2, 7, true, true,
       "103D:3306"},
      {"a single register digit is the high one", R"(register="D" slave="yes")", 0xFF, 0, 0, 3, 0xD0, 0, false, false,
       "n/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TamselController controller(XmlObject(std::string("<APPARATUS ") + c.attributes + "/>"));
    EXPECT_EQ(controller.getKeepMask(), c.keepMask);
    EXPECT_EQ(controller.getBusSelectValue(0), c.bus0);
    EXPECT_EQ(controller.getBusSelectValue(1), c.bus1);
    EXPECT_EQ(controller.getSelectionMethod(), c.method);
    EXPECT_EQ(controller.getBusRegister(), c.registerOffset);
    EXPECT_EQ(controller.getBusDigit(), c.digit);
    EXPECT_EQ(controller.isNotSlave(), c.notSlave);
    EXPECT_EQ(controller.isNotIsolated(), c.notIsolated);
    EXPECT_EQ(controller.getPciId(), c.pciId);
  }
  EXPECT_EQ(platform::sim::openChannels(), 0u);
}

TEST_F(Tamsel, TheScanChainSelectsABusThroughTheSelectRegister) {
  // The mask here is C3h. Bus 1 gives (FFh AND C3h) OR 30h = F3h. Bus 9 lies beyond the eight
  // configured ones and adds no select bits, which leaves C3h.
  struct Case {
    const char* what;
    const char* method;
    int bus;
    std::uint32_t register_;
  } cases[] = {
      {"bus 1 keeps the bits outside the mask", "SCAN CHAIN", 1, 0xF3},
      {"bus 9 clears every configured bit", "SCAN CHAIN", 9, 0xC3},
      {"GPIO does not touch the register", "GPIO", 1, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // The latched port value lives in the saved machine state. Without removing it, the GPIO case
    // would start from the C3h left by the case before it instead of FFh.
    std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
    TamselController controller(XmlObject(std::string(R"(<APPARATUS register="D2" bus0="0C" bus1="30" method=")") +
                                          c.method + "\"/>"));
    ASSERT_EQ(controller.GetIOBase(), ioBase);
    controller.SetI2CBus(static_cast<std::uint8_t>(c.bus));
    EXPECT_EQ(selectRegisterValue(), c.register_);
  }
}

TEST_F(Tamsel, ALatchedPortOfTheMachineKeepsWhatIsWrittenAndOtherPortsDoNot) {
  testsupport::TempDir machine("tamselmachine");
  testsupport::writeTextFile(machine.file("machine.xml"), R"(<machine><ioPorts>
      <port address="0x30D2" value="0xFF" latched="1"/><port address="0x80" value="0x5A"/></ioPorts></machine>)");
  platform::setMachineHardware(vm::loadMachineHardware(machine.path));
  // Writes are one byte wide, so 1234h is kept as 34h. Port 80h is described but not latched and
  // goes on reading 5Ah; port 81h is not described, so the read reports false and the value stays
  // 0.
  struct Case {
    std::uint32_t port, written;
    bool described;
    std::uint32_t read;
  } cases[] = {{0x30D2, 0x1234, true, 0x34}, {0x80, 0x11, true, 0x5A}, {0x81, 0x11, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    platform::writeMachinePort(c.port, 1, c.written);
    std::uint32_t value = 0;
    EXPECT_EQ(platform::readMachinePort(c.port, 1, value), c.described);
    EXPECT_EQ(value, c.read);
  }
}

TEST_F(Tamsel, TheIoBaseComesFromTheFirstManagementProcessorFunctionOfTheSummary) {
  // E001h AND FFFCh drops the low bits and gives E000h. For the memory BAR F7E00000h the same AND
  // gives 0, which leads to the port property, where E001h with bit 0 cleared is again E000h. The
  // vendor "10xD" reads as 100Dh because the x counts as 0, so it does not match 103Dh. With two
  // matches the position in the document decides.
  struct Case {
    const char* what;
    std::string summary;
    std::uint16_t ioBase;
  } cases[] = {
      {"an I/O BAR", summaryOf(mpFunction("103D", "3306", "0", "0000E001")), 0xE000},
      {"a zero BAR falls back to the port", summaryOf(mpFunction("103D", "3306", "0", "00000000", "E001")), 0xE000},
      {"a memory BAR falls back to the port", summaryOf(mpFunction("103D", "3306", "0", "F7E00000", "E001")), 0xE000},
      {"the second generation", summaryOf(mpFunction("0E10", "B203", "0", "00002401")), 0x2400},
      {"the first of two in the document",
       summaryOf(mpFunction("0E10", "B203", "0", "00002401") + mpFunction("103D", "3306", "0", "00003001")), 0x2400},
      {"another function of the device does not count",
       summaryOf(mpFunction("103D", "3306", "2", "00004001") + mpFunction("103D", "3306", "0", "00003001")), 0x3000},
      {"a vendor that is not hexadecimal does not match", summaryOf(mpFunction("10xD", "3306", "0", "00003001")), 0},
      {"no management processor", summaryOf(mpFunction("8086", "1D10", "0", "00003001")), 0},
      {"the summary library's error text", "<error>Failed to load GetPCISummary function</error>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pciSummary = c.summary;
    TamselController controller{XmlObject("<APPARATUS/>")};
    EXPECT_EQ(controller.GetIOBase(), c.ioBase);
  }
}

// ---- streams, copies and the class registry ----

TEST_F(Tamsel, AStreamedControllerComesBackWithItsConfigurationAndBuffers) {
  TamselController original(scanChain());
  std::uint8_t block[16];
  // Fills the request and reply buffers with a real transaction, so the buffer comparisons at the
  // end cover more than freshly zeroed memory.
  original.ReadI2CBlock(2, 0xA0, 0x20, block);
  optstream out;
  original.Serialize(out, true, 0);

  PersistentFactory factory = findPersistentClass("TamselController");
  ASSERT_NE(factory, nullptr);
  std::unique_ptr<Persistent> created(factory());
  auto* copy = dynamic_cast<TamselController*>(created.get());
  ASSERT_NE(copy, nullptr);
  iptstream in(out.buffer(), iptstream::memory);
  copy->Serialize(in, false, 0);
  // Nothing may be left over: loading has to consume exactly what storing wrote. A field added on
  // one side only shows up here or as a failed read.
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(copy->GetIOBase(), ioBase);
  EXPECT_EQ(copy->getPciId(), "103D:3306");
  EXPECT_EQ(copy->getKeepMask(), 0xCF);
  EXPECT_EQ(copy->getBusSelectValue(5), 0x10);
  EXPECT_EQ(copy->getSelectionMethod(), 1);
  EXPECT_EQ(std::memcmp(copy->getRequestBuffer(), original.getRequestBuffer(), TamselController::packetAreaSize), 0);
  EXPECT_EQ(std::memcmp(copy->getReplyBuffer(), original.getReplyBuffer(), TamselController::packetAreaSize), 0);
}

TEST_F(Tamsel, ADamagedStreamIsRefusedWithoutWritingPastABuffer) {
  TamselController original(scanChain());
  optstream out;
  original.Serialize(out, true, 0);
  const std::string good = out.buffer();
  // The request buffer's count follows the spare word.
  std::string oversized = good;
  std::uint64_t count = 6145;
  // The spare word takes two bytes, so the eight-byte count starts at offset 2. 6145 is one more
  // than the 6144-byte buffer holds, the smallest count that has to be refused. The cut stream
  // keeps 2 + 8 + 100 bytes, so its count is intact and exactly 100 bytes of the buffer are left.
  std::memcpy(&oversized[2], &count, sizeof count);
  struct Case {
    const char* what;
    std::string bytes;
    const char* named;  // what the refusal says, when it is this class's own
  } cases[] = {
      {"a count above its buffer", oversized, "a stored buffer count of 6145 exceeds its 6144 bytes"},
      // The request buffer's count is whole, its bytes are not.
      {"a buffer cut short", good.substr(0, 2 + 8 + 100), "a stored buffer count of 6144 exceeds the 100 bytes left"},
      {"a stream cut short", good.substr(0, good.size() / 2), nullptr},
      {"nothing", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TamselController target;
    iptstream in(c.bytes, iptstream::memory);
    try {
      target.Serialize(in, false, 0);
      // Reached only when Serialize() returns normally. A refusal has to be a std::runtime_error;
      // its text is compared only where the table names one.
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& error) {
      if (c.named) {
        EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
      }
    }
  }
}

TEST_F(Tamsel, ACopyStartsWithoutChannelsAndAssignAndCloneKeepTheConfiguration) {
  auto original = std::make_unique<TamselController>(scanChain());
  // Opened before copying, so there is a live handle that a copy could wrongly share. If the copy
  // took it over, its destructor would close the original's channel, and both the open count and
  // the register read further down would fail.
  original->PowerSupplyDiagnosisChannelOpen();
  {
    TamselController copy(*original);
    EXPECT_EQ(copy.getDiagnosisChannelHandle(), nullptr);
    EXPECT_EQ(copy.GetIOBase(), ioBase);
  }
  // The copy's end closed nothing of the original's.
  EXPECT_EQ(platform::sim::openChannels(), 1u);
  EXPECT_EQ(original->PowerSupplyDiagnosisReadRegister(3, 0xB0, 8), 0x5C);

  std::unique_ptr<Persistent> clone(original->Clone());
  auto* cloned = dynamic_cast<TamselController*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->GetIOBase(), ioBase);
  EXPECT_EQ(cloned->getKeepMask(), original->getKeepMask());
  EXPECT_EQ(cloned->getDiagnosisChannelHandle(), nullptr);

  TamselController target;
  // Assigning an object of an unrelated persistent class is tolerated without an exception and
  // leaves the I/O base at 0; the real assignment after it then visibly changes the configuration.
  target.Assign(XmlObject("<other/>"));
  EXPECT_EQ(target.GetIOBase(), 0);
  target.Assign(*original);
  EXPECT_EQ(target.GetIOBase(), ioBase);
  EXPECT_EQ(target.getBusSelectValue(4), 0x20);
  EXPECT_EQ(std::string(target.GetClassName()), "TamselController");

  original.reset();
  EXPECT_EQ(platform::sim::openChannels(), 0u);
}

// ---- I2C transactions ----

TEST_F(Tamsel, BusesFourToSixAreSentAsEngineZeroAndThePicKeepsItsBus) {
  TamselController controller(scanChain());
  // Bus 5 is a segment, not an engine: the controller sets the select bits to 10h and sends engine
  // 0 in the packet. Buses 2 and 7 go out under their own numbers, and 7 fails only because no
  // device is there.
  EXPECT_EQ(controller.ReadI2CByte(5, 0x60, 0), 0xC5);
  EXPECT_EQ(wire.sent.back()[dwek::i2c::busOffset], 0);
  EXPECT_EQ(selectRegisterValue() & 0x30, 0x10u);
  EXPECT_EQ(controller.ReadI2CByte(2, 0x50, 3), 0x44);
  EXPECT_EQ(wire.sent.back()[dwek::i2c::busOffset], 2);
  EXPECT_EQ(failure([&] { controller.ReadI2CByte(7, 0x50, 0); }), "domain: Invalid Target in I2C DWEK Transaction");
  EXPECT_EQ(wire.sent.back()[dwek::i2c::busOffset], 7);
  // Bus 4 selects another segment: the device on segment 5 is out of reach.
  EXPECT_EQ(failure([&] { controller.ReadI2CByte(4, 0x60, 0); }), "domain: Invalid Target in I2C DWEK Transaction");
  // The PIC sits on engine 5 itself, not on segment 5 behind engine 0. Translating the bus here as
  // for byte reads would address the wrong engine.
  EXPECT_EQ(controller.ReadPicBytes(5, 0x40, 0x10, 2, 3), 0x1234);
  EXPECT_EQ(wire.sent.back()[dwek::i2c::busOffset], 5);
}

TEST_F(Tamsel, ThePicIsAskedWithTheCommandAndItsComplementAndBadCheckBytesAreResent) {
  // One send and up to fifteen resends make sixteen attempts. Fifteen bad check bytes therefore
  // still end in the value, and the sixteenth ends in the error.
  struct Case {
    const char* what;
    std::uint32_t badChecks;
    std::size_t sends;
    const char* outcome;
  } cases[] = {
      {"a good reply at once", 0, 1, "0x1234"},
      {"one bad check byte", 1, 2, "0x1234"},
      {"the fifteenth resend is good", 15, 16, "0x1234"},
      {"never a good reply", 16, 16, "domain: Unknown Error Returned from I2C DWEK Transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installWith([&](Description& d) { d.i2cDevices[2].badCheckReads = c.badChecks; });
    TamselController controller(scanChain());
    std::uint16_t value = 0;
    std::string outcome = failure([&] { value = controller.ReadPicBytes(5, 0x40, 0x10, 2, 3); });
    if (outcome == "no error") outcome = formatString("0x%04x", value);
    EXPECT_EQ(outcome, c.outcome);
    ASSERT_EQ(wire.sent.size(), c.sends);
    const Bytes& first = wire.sent.front();
    EXPECT_EQ(first[dwek::i2c::dataOffset], 0x10);
    // The second byte is the two's complement of the command, not its bitwise inverse: 10h + F0h =
    // 100h, so the two add up to 0 in eight bits. The inverse would be EFh.
    EXPECT_EQ(first[dwek::i2c::dataOffset + 1], 0xF0);
    EXPECT_EQ(first[dwek::i2c::writeCountOffset], 2);
    EXPECT_EQ(first[dwek::i2c::readCountOffset], 3);
  }
  std::uint8_t reply[64] = {};
  // The value stands low byte first, 34h then 12h for 1234h, followed by the check byte. The three
  // add up to 0 in eight bits: 34h + 12h + BAh = 100h. With 00h in place of BAh the sum is 46h and
  // the reply is rejected.
  reply[25] = 0x34, reply[26] = 0x12, reply[27] = 0xBA;
  TamselController controller;
  EXPECT_TRUE(controller.IsPicChecksumValid(reply));
  reply[27] = 0x00;
  EXPECT_FALSE(controller.IsPicChecksumValid(reply));
}

TEST_F(Tamsel, StatusesBecomeTextsAsDomainErrorsOrZunErrorsByOperation) {
  struct Case {
    std::uint32_t status;
    const char* text;
  } cases[] = {
      {1, "I2C DWEK Transaction timed out"},
      {2, "Invalid Tamsel Engine in I2C DWEK Transaction"},
      {3, "Invalid Target in I2C DWEK Transaction"},
      {4, "Invalid Read Count in I2C DWEK Transaction"},
      {5, "Invalid Write Count in I2C DWEK Transaction"},
      {6, "Bad Magic Signature in I2C DWEK Transaction"},
      {9, "Unknown Error Returned from I2C DWEK Transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // One status is used up by each of the first four calls below, so the fifth, the second
    // isEepromInstall(), finds the device answering normally. The sequence works only while none
    // of these operations resends after a bad status; an added retry would use up the list early.
    installWith([&](Description& d) { d.i2cDevices[0].statuses = {c.status, c.status, c.status, c.status}; });
    TamselController controller(scanChain());
    std::uint8_t block[16];
    std::uint8_t written = 0;
    EXPECT_EQ(failure([&] { controller.ReadI2CByte(2, 0x50, 0); }), std::string("domain: ") + c.text);
    EXPECT_EQ(failure([&] { controller.ReadI2CBlock(2, 0x50, 0, block); }), c.text);
    EXPECT_EQ(failure([&] { controller.WriteReadI2C(2, 0x50, block, &written, 1, 1); }), c.text);
    EXPECT_FALSE(controller.isEepromInstall(2, 0x50));
    EXPECT_TRUE(controller.isEepromInstall(2, 0x50));
  }
}

TEST_F(Tamsel, WritingAByteWaitsForTheDeviceAndReadsItBack) {
  // The send counts follow the steps of a write. A device that stays busy costs the write and 1000
  // probes, 1001 packets in all. The device at 18h takes the write and answers one probe, and the
  // third packet, the read-back, shows that the byte was not kept. Without a device the first
  // packet fails and no probe follows.
  struct Case {
    const char* what;
    std::uint8_t address;
    std::uint32_t busyProbes;
    std::size_t sends;
    const char* outcome;
  } cases[] = {
      {"an EEPROM busy for three probes", 0xA0, 3, 6, "no error"},
      {"an EEPROM that never answers again", 0xA0, 5000, 1001, "domain: Error Response Received from DWEK Command"},
      {"a device that does not keep the byte", 0x18, 0, 3, "domain: I2C write-byte failed"},
      {"no device", 0x70, 0, 1, "domain: Invalid Target in I2C DWEK Transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installWith([&](Description& d) { d.i2cDevices[1].busyProbes = c.busyProbes; });
    TamselController controller(scanChain());
    EXPECT_EQ(failure([&] { controller.WriteI2CByte(2, c.address, 0x07, 0x99); }), c.outcome);
    EXPECT_EQ(wire.sent.size(), c.sends);
    EXPECT_EQ(wire.sent.front()[dwek::i2c::writeCountOffset], 2);
    EXPECT_EQ(wire.sent.front()[dwek::i2c::dataOffset + 1], 0x99);
  }
  // What was written stays in the machine: another controller reads it.
  installWith([](Description& d) { d.i2cDevices[1].busyProbes = 0; });
  TamselController().WriteI2CByte(2, 0xA0, 0x08, 0x42);
  EXPECT_EQ(TamselController().ReadI2CByte(2, 0xA0, 0x08), 0x42);
}

TEST_F(Tamsel, BlocksHalvesAndWriteReadsMoveTheBytesAsked) {
  TamselController controller(scanChain());
  Bytes image = counting(256);
  std::uint8_t half[128];
  controller.ReadEepromHalf(2, 0xA0, true, half);
  EXPECT_EQ(Bytes(half, half + 128), Bytes(image.begin() + 128, image.end()));
  ASSERT_EQ(wire.sent.size(), 8u);
  // The upper half is fetched in eight reads of 16 bytes, at offsets 128, 144 and so on up to 240.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(wire.sent[i][dwek::i2c::dataOffset], 128 + 16 * i);

  std::uint8_t four[4] = {};
  // With a write count of 0 the byte pointer may be null. No offset is sent, and the device
  // answers from its first register.
  controller.WriteReadI2C(2, 0x50, four, nullptr, 4, 0);
  EXPECT_EQ(Bytes(four, four + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));

  // The first byte is the register offset and the others are data, so ABh lands in register 2 and
  // CDh in register 3. The reads that follow depend on both.
  const std::uint8_t bytes[3] = {0x02, 0xAB, 0xCD};
  controller.WriteI2CBlock(2, 0x50, 3, bytes);
  EXPECT_EQ(controller.ReadI2CByte(2, 0x50, 3), 0xCD);

  // The ASIC, byte select and masks are not the controller's: the packets are the same.
  wire.sent.clear();
  EXPECT_EQ(controller.ReadByte(1, 2, 0x50, 2, 3, 4, 5), 0xAB);
  EXPECT_EQ(controller.ReadByte(9, 2, 0x50, 2, 8, 7, 6), 0xAB);
  ASSERT_EQ(wire.sent.size(), 2u);
  Bytes a = wire.sent[0], b = wire.sent[1];
  // The sequence number may differ between two transactions, so it is cleared in both copies
  // before the remaining bytes are compared.
  a[dwek::sequenceOffset] = a[dwek::sequenceOffset + 1] = b[dwek::sequenceOffset] = b[dwek::sequenceOffset + 1] = 0;
  EXPECT_EQ(a, b);
  EXPECT_TRUE(controller.IsDevicePresent(0, 2, 0x50, 0, 0, 0, 0));
  EXPECT_FALSE(controller.IsDevicePresent(0, 2, 0x52, 0, 0, 0, 0));
}

TEST_F(Tamsel, CountsAboveTheDataAreaAreRefusedBeforeAnythingIsSent) {
  TamselController controller(scanChain());
  std::uint8_t area[64] = {};
  // The data area holds 32 bytes, so 33 is the first count refused. The write count is checked
  // before the read count: 33 written with 40 read reports the write count.
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* outcome;
  } cases[] = {
      {"write-read, write 33", [&] { controller.WriteReadI2C(2, 0x50, area, area, 1, 33); },
       "Invalid Write Count in I2C DWEK Transaction"},
      {"write-read, read 33", [&] { controller.WriteReadI2C(2, 0x50, area, area, 33, 1); },
       "Invalid Read Count in I2C DWEK Transaction"},
      {"block write of 33", [&] { controller.WriteI2CBlock(2, 0x50, 33, area); },
       "Invalid Write Count in I2C DWEK Transaction"},
      {"PIC read of 33", [&] { controller.ReadPicBytes(5, 0x40, 0x10, 2, 33); },
       "domain: Invalid Read Count in I2C DWEK Transaction"},
      {"diagnosis write 33", [&] { controller.PowerSupplyDiagnosisWriteRead(3, 0xB0, area, area, 1, 33); },
       "Invalid Write Count in I2C DWEK Transaction"},
      {"diagnosis write 33 and read 40", [&] { controller.PowerSupplyDiagnosisWriteRead(3, 0xB0, area, area, 40, 33); },
       "Invalid Write Count in I2C DWEK Transaction"},
      {"diagnosis read 40", [&] { controller.PowerSupplyDiagnosisWriteRead(3, 0xB0, area, area, 40, 1); },
       "Invalid Read Count in I2C DWEK Transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure(c.call), c.outcome);
  }
  EXPECT_TRUE(wire.sent.empty());
  // The counts are checked before a channel is opened, not merely before the send. The diagnosis
  // calls are refused in the same way although this test never opens their channel.
  EXPECT_EQ(wire.creates, 0);
}

TEST_F(Tamsel, TheEepromPacketAndRawPacketsPassThrough) {
  TamselController controller(scanChain());
  Bytes data = counting(128);
  controller.SendEepromPacket(data.data());
  ASSERT_EQ(wire.sent.size(), 1u);
  const Bytes& packet = wire.sent[0];
  // 16 bytes in front of the data and 128 bytes of data make 144.
  ASSERT_EQ(packet.size(), 144u);
  EXPECT_EQ(get16(packet.data(), dwek::commandOffset), 0x70);
  EXPECT_EQ(std::memcmp(packet.data() + 8, platform::managementProcessorGuard(platform::ManagementProcessorGuard::Factory).data(), 7), 0);
  EXPECT_EQ(Bytes(packet.begin() + 16, packet.end()), data);
  std::string stored;
  EXPECT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.eeprompacket", stored));
  EXPECT_EQ(stored.substr(0, 4), "5a5b");

  installWith([](Description& d) { d.errorCodes[0x70] = 6; });
  EXPECT_EQ(failure([&] { controller.SendEepromPacket(data.data()); }), "Bad Magic Signature in I2C DWEK Transaction");

  std::uint8_t request[dwek::i2c::packetSize] = {};
  dwek::putHeader(request, dwek::i2c::packetSize, 0, dwek::version::command);
  std::uint8_t reply[TamselController::channelBufferSize] = {};
  controller.SendRawPacket(request, reply);
  // The reply arrives in the caller's own area, and its command field is the one sent with the
  // reply bit set.
  EXPECT_EQ(get16(reply, dwek::commandOffset), dwek::version::command | dwek::replyBit);
  EXPECT_EQ(reply[dwek::version::applicationOffset], 4);
  // The controller's own packets are current again.
  controller.ClearRequest();
  EXPECT_EQ(request[dwek::commandOffset], dwek::version::command);

  // Eight bytes are enough because the refusal depends only on the size field, which claims 4097,
  // one more than the channel buffer holds.
  std::uint8_t oversized[8] = {};
  dwek::putHeader(oversized, 4097, 0, dwek::version::command);
  EXPECT_EQ(failure([&] { controller.SendRawPacket(oversized, reply); }), "DWEK Packet Send Failed Status / packet size 4097");
}

// ---- the command channel ----

TEST_F(Tamsel, SendCommandRetriesSendsReceivesAndMismatchesAsDescribed) {
  // A full or empty FIFO is retried on the same channel, and the sixth such status in a row is an
  // error. Another send or receive error re-creates the channel and sends the same packet again,
  // once; a second error re-creates it once more and then gives up, hence two sends and three
  // creations. Stale replies are skipped up to five times, after which the command goes out a
  // second time under a new sequence number.
  struct Case {
    const char* what;
    std::function<void(Description&)> fault;
    const char* outcome;
    std::size_t sends;
    int creates;
    bool sameSequence;
  } cases[] = {
      {"FIFO full once", [](Description& d) { d.sendStatuses = {20, 0}; }, "no error", 2, 1, true},
      {"FIFO full six times", [](Description& d) { d.sendStatuses = {20, 20, 20, 20, 20, 20}; },
       "DWEK Packet Send Failed Status / In send retries", 6, 1, true},
      {"another send error re-creates and resends", [](Description& d) { d.sendStatuses = {7}; }, "no error", 2, 2,
       true},
      {"another send error on both passes", [](Description& d) { d.sendStatuses = {7, 7}; },
       "DWEK Driver failed to create channel / In send create retries", 2, 3, true},
      {"FIFO empty five times", [](Description& d) { d.fifoEmpty = 5; }, "no error", 1, 1, true},
      {"FIFO empty six times", [](Description& d) { d.fifoEmpty = 6; },
       "DWEK Packet Receive Failed Status / In recv retries", 1, 1, true},
      {"another receive error re-creates and resends", [](Description& d) { d.receiveStatuses = {9}; }, "no error", 2,
       2, true},
      {"another receive error on both passes", [](Description& d) { d.receiveStatuses = {9, 9}; },
       "DWEK Driver failed to create channel / In recv create retries", 2, 3, true},
      {"five stale replies", [](Description& d) { d.wrongSequence = 5; }, "no error", 1, 1, true},
      {"six stale replies: a new sequence", [](Description& d) { d.wrongSequence = 6; }, "no error", 2, 1, false},
      {"eleven stale replies", [](Description& d) { d.wrongSequence = 11; }, "DWEK Command Failed / Sequence Mismatch",
       2, 1, false},
      {"the processor cannot create a channel", [](Description& d) { d.createFailures = 7; },
       "DWEK Driver failed to create channel / In TamselController::XmcInitialize", 0, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installWith(c.fault);
    TamselController controller(scanChain());
    std::string outcome = failure([&] { controller.ReadI2CByte(2, 0x50, 1); });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(wire.sent.size(), c.sends);
    EXPECT_EQ(wire.creates, c.creates);
    // Only two-packet cases can be compared. A resend after a channel fault keeps its sequence
    // number, while a resend after stale replies must not, or a late answer to the first packet
    // could pass for the new one.
    if (wire.sent.size() == 2) {
      EXPECT_EQ(get16(wire.sent[0].data(), dwek::sequenceOffset) == get16(wire.sent[1].data(), dwek::sequenceOffset),
                c.sameSequence);
    }
    // Closed on every path: nothing stays open, and the next transaction starts afresh.
    EXPECT_EQ(controller.getChannelHandle(), nullptr);
    EXPECT_EQ(platform::sim::openChannels(), 0u);
  }
  install(platform::ManagementProcessorDescription());
  platform::setModuleAbsent(dwek::channelLibraryName, true);
  // Marking the module absent is not enough, because a library loaded earlier stays in use until
  // it is forgotten.
  vm::detail::resetControllerChannelLibraryForTests();
  TamselController controller;
  EXPECT_EQ(failure([&] { controller.XmcInitialize(); }), "DWEK Command Failed");
  platform::setModuleAbsent(dwek::channelLibraryName, false);
}

TEST_F(Tamsel, XmcOpenWaitsFortySecondsBeforeEachOfThreeAttempts) {
  const char* const timeout = "XMC Restart Timeout reached / In TamselController::XmcOpen";
  // On the scaled clock a slow machine stretches the waits, so an attempt's outcome is judged by when it
  // came: the first attempt at least 40 s after the reset, each later one 40 s after the one before.
  for (std::uint32_t silentMs : {0u, 50000u, 90000u, 1000000000u}) {
    SCOPED_TRACE(silentMs);
    installWith([&](Description& d) { d.silentAfterResetMs = silentMs; });
    platform::sim::resetManagementProcessor();
    std::uint32_t start = platform::tickCountMs();
    TamselController controller;
    std::string outcome = failure([&] { controller.XmcOpen(); });
    // Has to be an ASSERT: the code below calls back() on this list, which is undefined when the
    // list is empty.
    ASSERT_GE(wire.createTicks.size(), 1u);
    ASSERT_LE(wire.createTicks.size(), 3u);
    std::uint32_t previous = start;
    for (std::uint32_t tick : wire.createTicks) {
      // The unsigned difference stays right even if the tick counter wraps around between two
      // attempts.
      EXPECT_GE(tick - previous, 40000u);
      previous = tick;
    }
    bool lastAwake = wire.createTicks.back() - start >= silentMs;
    EXPECT_EQ(outcome, lastAwake ? "no error" : timeout);
    if (wire.createTicks.size() < 3) {
      EXPECT_TRUE(lastAwake);
    }
    // Each attempt before the last must have come while the processor was still silent; otherwise
    // a successful attempt would have been repeated.
    for (std::size_t i = 0; i + 1 < wire.createTicks.size(); ++i) EXPECT_LT(wire.createTicks[i] - start, silentMs);
    if (silentMs == 0) {
      EXPECT_EQ(wire.creates, 1);
    }
    if (silentMs == 1000000000u) {
      EXPECT_EQ(outcome, timeout);
    }
    controller.Close();
  }
}

// A cancel ends the wait within its slice, in the first cycle as in a later one: no further attempt,
// no channel opened, no timeout.
TEST_F(Tamsel, XmcOpenEndsItsWaitAtACancel) {
  // The callback turns true once this many attempts were made, so 0 cancels at the first look and
  // 1 and 2 cancel in a later wait. 3 would not fit, since the third failed attempt ends in the
  // timeout. A cancel returns normally, so the caller cannot tell it from success by an exception.
  for (std::size_t attempts : {0u, 1u, 2u}) {
    SCOPED_TRACE(attempts);
    installWith([&](Description& d) { d.silentAfterResetMs = 1000000000u; });
    platform::sim::resetManagementProcessor();
    TamselController controller;
    int looks = 0;
    EXPECT_EQ(failure([&] {
                controller.XmcOpen([&] {
                  ++looks;
                  return wire.createTicks.size() >= attempts;
                });
              }),
              "no error");
    EXPECT_EQ(wire.createTicks.size(), attempts);
    // Looked at in every slice of the cycle it ended in, not only at its end.
    if (attempts > 0) {
      // Requires more than four looks per 40-second wait: over 5 for one attempt and over 9 for
      // two. A callback asked only once per cycle would fail here.
      EXPECT_GT(looks, 4 * static_cast<int>(attempts) + 1);
    }
    controller.Close();
  }
}

TEST_F(Tamsel, TheDefaultMachineAnswersTheDefaultControllerDescription) {
  install(*vm::loadManagementProcessor(vm::MachineDescription(OSTREL_SOURCE_DIR "/machines/default")));
  // Here bus 4 is selected by 10h and bus 5 by 20h, the reverse of scanChain(), because the values
  // have to fit the segments of the default machine.
  TamselController controller(XmlObject(R"(<APPARATUS name="SystemI2C" type="Tamsel" pciid="103D:3306"
      method="SCAN CHAIN" register="D2" bus0="00" bus1="00" bus2="00" bus3="00" bus4="10" bus5="20" bus6="30"
      bus7="00"/>)"));
  EXPECT_EQ(controller.ReadPicBytes(5, 0x42, 0x11, 2, 3), 0x00E5);
  EXPECT_EQ(controller.ReadI2CByte(6, 0x20, 1), 0x08);
  EXPECT_EQ(controller.ReadI2CByte(4, 0xAE, 0), 0x42);
  EXPECT_FALSE(controller.isEepromInstall(5, 0xAE));
  EXPECT_TRUE(controller.isEepromInstall(2, 0xA4));
  wire.sent.clear();
  // The board's FRU EEPROM: the PCA one beside it is write-protected.
  controller.WriteI2CByte(2, 0xA6, 0x40, 0x5A);
  // Written, then two probes unanswered, one answered, and the read-back.
  EXPECT_EQ(wire.sent.size(), 5u);
  controller.PowerSupplyDiagnosisChannelOpen();
  EXPECT_EQ(controller.PowerSupplyDiagnosisReadRegister(3, 0xB2, 9), 0x20);
  controller.PowerSupplyDiagnosisChannelClose();
}

// ---- the power-supply diagnosis channel ----

TEST_F(Tamsel, DiagnosisTransactionsRecoverByPollingAndResending) {
  // When recovery is needed, the controller polls the device and then sends the request again.
  // Status 100 costs three packets: request, poll, resend. A 105 answered by another 105 needs a
  // second poll, so four. Both failing cases stop after 31 packets, the first and thirty more; the
  // list of forty 3s is long enough not to run out before that.
  struct Case {
    const char* what;
    Kind kind;
    std::vector<std::uint32_t> statuses;
    bool silent;
    const char* outcome;
    std::size_t sends;
  } cases[] = {
      {"100 is success after one poll and resend", Kind::PowerSupply, {}, false, "0x5c", 3},
      {"a 105 then a 105 poll, then success", Kind::PowerSupply, {105, 105}, false, "0x5c", 4},
      {"status 0 needs no recovery", Kind::Register, {}, false, "0x5c", 1},
      {"never acknowledged", Kind::PowerSupply, {}, true, "No ACK From I2C Device", 31},
      {"status 3 after every cycle", Kind::PowerSupply, std::vector<std::uint32_t>(40, 3), false,
       "Invalid Target in I2C DWEK Transaction", 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installWith([&](Description& d) {
      d.i2cDevices[4].kind = c.kind;
      d.i2cDevices[4].statuses = c.statuses;
      d.i2cDevices[4].silent = c.silent;
    });
    TamselController controller;
    controller.PowerSupplyDiagnosisChannelOpen();
    std::uint8_t value = 0;
    std::string outcome = failure([&] { value = controller.PowerSupplyDiagnosisReadRegister(3, 0xB0, 0x08); });
    if (outcome == "no error") outcome = formatString("0x%02x", value);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(wire.sent.size(), c.sends);
    const Bytes& first = wire.sent.front();
    // The packet goes out at its full size although only one byte is written; the two count fields
    // tell how much of the data area is used.
    EXPECT_EQ(first.size(), 57u);
    EXPECT_EQ(first[dwek::i2c::busOffset], 3);
    EXPECT_EQ(first[dwek::i2c::writeCountOffset], 1);
    EXPECT_EQ(first[dwek::i2c::readCountOffset], 1);
    EXPECT_EQ(first[dwek::i2c::dataOffset], 0x08);
    controller.PowerSupplyDiagnosisChannelClose();
  }
}

TEST_F(Tamsel, ADiagnosisReplyWithoutTheReplyBitReopensTheChannelAndResendsAfterFifteenSeconds) {
  // Just the first reply lacks the bit. The controller then has to wait at least 15 s, open a
  // second channel and resend under a new sequence number. More packets may follow from the usual
  // polling, so the send count is only bounded from below.
  installWith([](Description& d) { d.withoutReplyBit = 1; });
  TamselController controller;
  controller.PowerSupplyDiagnosisChannelOpen();
  std::uint32_t start = platform::tickCountMs();
  controller.PowerSupplyDiagnosisWriteRegister(5, 0xB2, 0x02, 0x77);
  EXPECT_GE(platform::tickCountMs() - start, 15000u);
  EXPECT_EQ(wire.creates, 2);
  ASSERT_GE(wire.sent.size(), 2u);
  EXPECT_NE(get16(wire.sent[0].data(), dwek::sequenceOffset), get16(wire.sent[1].data(), dwek::sequenceOffset));
  // The bus goes out unchanged, the register and value as two bytes written.
  EXPECT_EQ(wire.sent[0][dwek::i2c::busOffset], 5);
  EXPECT_EQ(wire.sent[0][dwek::i2c::writeCountOffset], 2);
  EXPECT_EQ(wire.sent[0][dwek::i2c::dataOffset + 1], 0x77);
  // The destructor closes the channel left open.
}

TEST_F(Tamsel, TheDiagnosisChannelOpensClosesAndFailsWithItsStatus) {
  TamselController controller;
  // Closing a channel that was never opened must do nothing and throw nothing.
  controller.PowerSupplyDiagnosisChannelClose();
  controller.PowerSupplyDiagnosisChannelOpen();
  // Opening again does not leave the first channel open.
  controller.PowerSupplyDiagnosisChannelOpen();
  EXPECT_EQ(platform::sim::openChannels(), 1u);
  controller.PowerSupplyDiagnosisChannelClose();
  EXPECT_EQ(controller.getDiagnosisChannelHandle(), nullptr);

  installWith([](Description& d) { d.createFailures = 5; });
  EXPECT_EQ(failure([&] { controller.PowerSupplyDiagnosisChannelOpen(); }),
            "KVNCICREATE function status returned an error : 5");
  platform::setModuleAbsent(dwek::channelLibraryName, true);
  vm::detail::resetControllerChannelLibraryForTests();
  // A library that cannot be loaded is reported as a failed initialization with status 1, unlike a
  // failed creation, which carries the status the library returned.
  EXPECT_EQ(failure([&] { controller.PowerSupplyDiagnosisChannelOpen(); }),
            "KVNCIINIT function status returned an error : 1");
  platform::setModuleAbsent(dwek::channelLibraryName, false);
}

}  // namespace
