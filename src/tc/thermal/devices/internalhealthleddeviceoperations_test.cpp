#include "tc/thermal/devices/internalhealthleddeviceoperations.h"

#include <gtest/gtest.h>

#include "platform/sysman/led_log.h"
#include "tc/thermal/devices/devicetestsupport.h"
#include "tc/thermal/err/exception.h"

namespace {

using devicetest::ByteXmc;
using devicetest::GivenXmcFactory;
using devicetest::KeyedSmbios;
using devicetest::keys;
using devicetest::Sysconf;
using thermalbench::InternalHealthLED_DeviceOperations;
using thermalbench::InternalHealthLED_DeviceRecord;

struct Led {
  explicit Led(const std::string& apparatus)
      : sysconf(apparatus),
        operations(boost::make_shared<GivenXmcFactory>(xmc), boost::make_shared<KeyedSmbios>(), sysconf.reader()) {}
  Sysconf sysconf;
  std::shared_ptr<ByteXmc> xmc = std::make_shared<ByteXmc>();
  InternalHealthLED_DeviceOperations operations;
};

std::string bits(const char* red, const char* redOn, const char* amber, const char* amberOn) {
  return std::string("<APPARATUS name='InternalHealthLED' desc='Internal health LED' ioPort='7' InternalRedLedBit='") +
         red + "' InternalRedLedBitOn='" + redOn + "' InternalAmberLedBit='" + amber + "' InternalAmberLedBitOn='" +
         amberOn + "'/>";
}

TEST(InternalHealthLedDeviceOperationsTest, EachStateSetsTheTwoElementsAndKeepsTheOtherBits) {
  const struct {
    const char* what;
    std::string apparatus;
    unsigned char read;
    unsigned char state;
    unsigned char written;
  } cases[] = {
      {"red, lit by a set bit", bits("2", "1", "3", "1"), 0xF0, 0, 0xF4},
      {"amber, lit by a set bit", bits("2", "1", "3", "1"), 0xF0, 1, 0xF8},
      {"neither, lit by a set bit", bits("2", "1", "3", "1"), 0xFC, 2, 0xF0},
      {"red, lit by a clear bit", bits("2", "0", "3", "0"), 0x00, 0, 0x08},
      {"amber, lit by a clear bit", bits("2", "0", "3", "0"), 0x00, 1, 0x04},
      {"neither, lit by a clear bit", bits("2", "0", "3", "0"), 0x00, 2, 0x0C},
      {"another state", bits("2", "1", "3", "1"), 0x5A, 3, 0x5A},
      // Bit numbers and on-values are taken modulo 8: an on-value of 8 lights by clearing.
      {"red on-value 8", bits("0xA", "8", "3", "1"), 0xFF, 0, 0xF3},
  };
  for (const auto& c : cases) {
    Led led(c.apparatus);
    led.xmc->outputs[7] = c.read;
    EXPECT_TRUE(led.operations.setState(c.state).empty()) << c.what;
    EXPECT_EQ(led.xmc->writes, (std::vector<ByteXmc::Write>{{7, c.written}})) << c.what;
  }
}

TEST(InternalHealthLedDeviceOperationsTest, AnOutputByteThatCannotBeReadIsNotWritten) {
  Led led(bits("0", "1", "1", "1"));
  led.xmc->failing.insert(7);
  for (unsigned char state : {0, 1, 2}) {
    const auto events = led.operations.setState(state);
    EXPECT_EQ(keys(events), std::vector<std::uint64_t>{300}) << unsigned(state);
  }
  EXPECT_TRUE(led.xmc->writes.empty());
}

TEST(InternalHealthLedDeviceOperationsTest, TheRecordIsMadeFromTheTextsDescribedOrNot) {
  const struct {
    const char* apparatus;
    const char* name;
    unsigned ioPort, red, redOn, amber, amberOn, isBlue, ioBase;
  } cases[] = {
      {"<APPARATUS name='InternalHealthLED' desc='Internal health LED' ioPort='7' ioBase='0' isBlue='1' "
       "InternalRedLedBit='0' InternalRedLedBitOn='1' InternalAmberLedBit='1' InternalAmberLedBitOn='1'/>",
       "Internal health LED", 7, 0x01, 1, 0x02, 1, 1, 0},
      {"<APPARATUS name='InternalHealthLED' ioPort='0x1FF' ioBase='0x12345' isBlue='0x101' InternalRedLedBit='0xF' "
       "InternalRedLedBitOn='0xB'/>",
       "Not available", 0xFF, 0x80, 3, 0x01, 0, 1, 0x2345},
      {"<APPARATUS name='InternalHealthLED' desc=''/>", "Not available", 0, 0x01, 0, 0x01, 0, 0, 0},
      {"", "Not available", 0, 0x01, 0, 0x01, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Led led(c.apparatus);
    InternalHealthLED_DeviceRecord r;
    EXPECT_TRUE(led.operations.getInternalHealthLED_DeviceRecord(r).empty()) << c.apparatus;
    EXPECT_TRUE(r.valid) << c.apparatus;
    EXPECT_EQ((std::vector<unsigned>{r.ioPort, r.internalRedLedMask, r.internalRedLedOn, r.internalAmberLedMask,
                                     r.internalAmberLedOn, r.isBlue, r.ioBase}),
              (std::vector<unsigned>{c.ioPort, c.red, c.redOn, c.amber, c.amberOn, c.isBlue, c.ioBase}))
        << c.apparatus;
    std::string name;
    EXPECT_TRUE(led.operations.getInternalHealthLED_Name(name).empty()) << c.apparatus;
    EXPECT_EQ(name, c.name);
  }
}

TEST(InternalHealthLedDeviceOperationsTest, AMissingConfigurationLeavesTheOutputsAndTheByte) {
  Sysconf sysconf("");
  auto xmc = std::make_shared<ByteXmc>();
  InternalHealthLED_DeviceOperations led(boost::make_shared<GivenXmcFactory>(xmc), boost::make_shared<KeyedSmbios>(),
                                         sysconf.missing());
  std::string name = "before";
  const auto named = led.getInternalHealthLED_Name(name);
  EXPECT_EQ(keys(named), std::vector<std::uint64_t>{62});
  EXPECT_NE(devicetest::firstArgument(named).find("File does not exist"), std::string::npos);
  EXPECT_EQ(name, "before");
  InternalHealthLED_DeviceRecord record;
  record.isBlue = 9;
  EXPECT_EQ(keys(led.getInternalHealthLED_DeviceRecord(record)), std::vector<std::uint64_t>{62});
  EXPECT_EQ(record.isBlue, 9);
  EXPECT_FALSE(record.valid);
  // With the default record both masks are empty: the byte goes back as read.
  xmc->outputs[0] = 0xA5;
  EXPECT_TRUE(led.setState(0).empty());
  EXPECT_EQ(xmc->writes, (std::vector<ByteXmc::Write>{{0, 0xA5}}));
}

TEST(InternalHealthLedDeviceOperationsTest, AnEmptySmbiosSideOrReaderIsRefused) {
  Sysconf sysconf("");
  auto xmc = boost::make_shared<GivenXmcFactory>(std::make_shared<ByteXmc>());
  const struct {
    boost::shared_ptr<SMBIOS_TableOperations> smbios;
    boost::shared_ptr<SysConfFileReader> reader;
    const char* argument;
  } cases[] = {{nullptr, sysconf.reader(), "smbiosTableOperationsPtr"},
               {boost::make_shared<KeyedSmbios>(), nullptr, "sysConfFileReaderPtr"},
               {nullptr, nullptr, "smbiosTableOperationsPtr"}};
  for (const auto& c : cases) {
    try {
      InternalHealthLED_DeviceOperations led(xmc, c.smbios, c.reader);
      ADD_FAILURE() << "made with " << c.argument << " empty";
    } catch (const err::SoftwareInvalidArgument& refused) {
      EXPECT_EQ(refused.getArgumentName(), c.argument);
      EXPECT_EQ(refused.getArgumentValue(), "NULL");
      EXPECT_EQ(refused.getMessage(), "NULL pointer");
    }
  }
}

// The shipped configuration on the default machine: red, amber, then neither, each change in the machine's
// LED log.
TEST(InternalHealthLedDeviceOperationsTest, OnTheDefaultMachineEachStateIsInTheLedLog) {
  devicetest::SimulatedServer server;
  InternalHealthLED_DeviceOperations led(
      boost::make_shared<Xmc::Xmc_OperationsFactory>(), boost::make_shared<KeyedSmbios>(),
      boost::make_shared<SysConfFileReader>(
          boost::make_shared<TextFileAccessor>(std::string(OSTREL_BIN_DIR) + "/sysconf.dat")));
  std::string name;
  EXPECT_TRUE(led.getInternalHealthLED_Name(name).empty());
  EXPECT_EQ(name, "Internal health LED");
  for (unsigned char state : {0, 1, 2}) EXPECT_TRUE(led.setState(state).empty()) << unsigned(state);
  // Red is bit 0 and amber bit 1 of byte 7, each lit by a set bit.
  EXPECT_EQ(platform::ledValues("mp-led 7"), (std::vector<std::uint32_t>{0x01, 0x02, 0x00}));
}

// A machine whose LED byte cannot be reached: the read's failure is the one event and the log stays empty.
TEST(InternalHealthLedDeviceOperationsTest, OnAMachineWhoseLedByteFailsNothingIsWritten) {
  testsupport::TempDir machine("thermalledfault");
  testsupport::writeTextFile(machine.file("machine.xml"),
                             "<machine name='ledfault'><managementProcessor>"
                             "<ioBits kind='led' index='7' value='0x00' failing='1'/>"
                             "</managementProcessor></machine>\n");
  devicetest::SimulatedServer server(machine.path);
  Led led(bits("0", "1", "1", "1"));
  InternalHealthLED_DeviceOperations simulated(boost::make_shared<Xmc::Xmc_OperationsFactory>(),
                                               boost::make_shared<KeyedSmbios>(), led.sysconf.reader());
  for (unsigned char state : {0, 1, 2}) EXPECT_EQ(simulated.setState(state).size(), 1u) << unsigned(state);
  EXPECT_TRUE(platform::ledChanges().empty());
}

}  // namespace
