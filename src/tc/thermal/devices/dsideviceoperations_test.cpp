#include "tc/thermal/devices/dsideviceoperations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "tc/thermal/devices/devicetestsupport.h"
#include "tc/thermal/smbios/smbiostestsupport.h"

namespace {

using devicetest::ByteXmc;
using devicetest::GivenXmcFactory;
using devicetest::KeyedSmbios;
using devicetest::keys;
using devicetest::Sysconf;
using thermalbench::DSI_DeviceOperations;
using Bytes = std::vector<std::uint8_t>;

struct Dsi {
  // Members are built in declaration order, not in the order of this list, so xmc and smbios
  // already hold their default objects when operations takes them. Moving operations above them
  // would hand it pointers that are not yet constructed.
  explicit Dsi(const std::string& apparatus)
      : sysconf(apparatus), operations(boost::make_shared<GivenXmcFactory>(xmc), smbios, sysconf.reader()) {}
  Sysconf sysconf;
  std::shared_ptr<ByteXmc> xmc = std::make_shared<ByteXmc>();
  boost::shared_ptr<KeyedSmbios> smbios = boost::make_shared<KeyedSmbios>();
  DSI_DeviceOperations operations;
};

// A type-228 segment record: its segment number and its segment information byte.
std::string segmentRecord(unsigned segment, unsigned information) {
  char text[64];
  // Sixteen bytes as text: the length byte 0E covers the first fourteen and the last two zeros end
  // the empty string set. Segment 0x12 prints as "12" and 5 as "05". The trailing space lets
  // records be joined by plain concatenation.
  std::snprintf(text, sizeof text, "E4 0E 00 E4 %02X 00 E0 00 00 00 00 00 %02X 00 00 00 ", segment, information);
  return text;
}

boost::shared_ptr<SMBIOS_Table> table(const std::string& structures) {
  // The added bytes are an end-of-table structure (type 0x7F, length 4) with its two closing
  // zeros, so even an empty structures text gives a table that ends properly.
  return boost::make_shared<SMBIOS_Table>(thermaltest::bytes(structures + "7F 04 FF FE 00 00"), 2, 8);
}

TEST(DsiDeviceOperationsTest, SupportAndAddressAreTheConfiguredTexts) {
  const struct {
    const char* apparatus;
    const char* support;
    const char* address;
  } cases[] = {
      {"<APPARATUS name='discoveryServiceInterface' type='valid' i2cAddress='0x36'/>", "valid", "0x36"},
      // Discovery alone decides what a support text means.
      {"<APPARATUS name='discoveryServiceInterface' type='Valid'/>", "Valid", "0x34"},
      {"<APPARATUS name='discoveryServiceInterface' i2cAddress=''/>", "", "0x34"},
      {"", "", "0x34"},
  };
  for (const auto& c : cases) {
    Dsi dsi(c.apparatus);
    // Starting from "before" shows that a missing support text is written out as an empty string
    // and not merely left alone.
    std::string support = "before", address;
    EXPECT_TRUE(dsi.operations.getDSI_Support(support).empty()) << c.apparatus;
    EXPECT_EQ(support, c.support) << c.apparatus;
    EXPECT_TRUE(dsi.operations.getI2C_Address(address).empty()) << c.apparatus;
    EXPECT_EQ(address, c.address) << c.apparatus;
  }
}

// A record counts for the bus when its information byte is 4. With records (2, 4), (5, 4) and (7,
// 3) the last match is segment 5, giving "0x05"; a configured "12" comes back as it stands. Event
// 445 is expected when the table holds no type-228 record at all, but not when its records merely
// belong to other segments.
TEST(DsiDeviceOperationsTest, TheBusIsConfiguredOrTakenFromTheSegmentRecordsInHexadecimal) {
  const struct {
    const char* what;
    std::string apparatus;
    std::string structures;  // null table when "none"
    const char* bus;
    std::vector<std::uint64_t> events;
  } cases[] = {
      {"configured, the records not asked",
       "<APPARATUS name='discoveryServiceInterface' i2cBus='12'/>",
       segmentRecord(5, 4),
       "12",
       {}},
      {"the last record of the interface's segment wins",
       "",
       segmentRecord(2, 4) + segmentRecord(5, 4) + segmentRecord(7, 3),
       "0x05",
       {}},
      {"a segment past 9",
       "<APPARATUS name='discoveryServiceInterface' i2cBus=''/>",
       segmentRecord(0x12, 4),
       "0x12",
       {}},
      {"records of other segments only", "", segmentRecord(3, 1), "", {}},
      {"no segment records", "", "", "", {445}},
      {"no table", "", "none", "", {}},
  };
  for (const auto& c : cases) {
    Dsi dsi(c.apparatus);
    if (c.structures != "none") dsi.smbios->table = table(c.structures);
    std::string bus = "before";
    const auto events = dsi.operations.getI2C_Bus(bus);
    EXPECT_EQ(bus, c.bus) << c.what;
    EXPECT_EQ(keys(events), c.events) << c.what;
    if (!events.empty()) {
      // The 228 in the event text is the record type that was looked for, 0xE4 in the bytes of
      // segmentRecord.
      EXPECT_EQ(thermaltest::eventText(events[0]), "445/2 1939(228)");
    }
  }
}

TEST(DsiDeviceOperationsTest, AMissingConfigurationIsAnEventForEachQuestion) {
  Sysconf sysconf("");
  auto smbios = boost::make_shared<KeyedSmbios>();
  // This record would answer "0x05", so the empty bus expected below shows that the table was not
  // used.
  smbios->table = table(segmentRecord(5, 4));
  DSI_DeviceOperations dsi(boost::make_shared<GivenXmcFactory>(std::make_shared<ByteXmc>()), smbios, sysconf.missing());
  std::string support = "before", bus = "before", address;
  const auto supported = dsi.getDSI_Support(support);
  EXPECT_EQ(keys(supported), std::vector<std::uint64_t>{62});
  EXPECT_NE(devicetest::firstArgument(supported).find("File does not exist"), std::string::npos);
  // The three outputs differ on this failure: support keeps the caller's text, the bus is cleared
  // and the address still gets its default.
  EXPECT_EQ(support, "before");
  // No fallback to the records when the configuration cannot be read.
  EXPECT_EQ(keys(dsi.getI2C_Bus(bus)), std::vector<std::uint64_t>{62});
  EXPECT_EQ(bus, "");
  EXPECT_EQ(keys(dsi.getI2C_Address(address)), std::vector<std::uint64_t>{62});
  EXPECT_EQ(address, "0x34");
}

TEST(DsiDeviceOperationsTest, EachBridgeCommandIsOneTransactionWhoseStatusIsTheResult) {
  using Call = std::function<thermalbench::Status(DSI_DeviceOperations&, unsigned char bus)>;
  const struct {
    const char* what;
    Call call;
    Bytes written;
  } cases[] = {
      {"reset", [](DSI_DeviceOperations& d, unsigned char bus) { return d.oneWireReset(bus, 0x30); }, {0xB4}},
      {"skip ROM",
       [](DSI_DeviceOperations& d, unsigned char bus) { return d.oneWireSkipROM(bus, 0x30); },
       {0xA5, 0xCC}},
      {"read memory",
       [](DSI_DeviceOperations& d, unsigned char bus) { return d.oneWireReadMemory(bus, 0x30); },
       {0xA5, 0xF0}},
      {"target address",
       [](DSI_DeviceOperations& d, unsigned char bus) { return d.oneWireSetTargetAddress(bus, 0x30, 0x1F); },
       {0xA5, 0x1F}},
      {"read byte", [](DSI_DeviceOperations& d, unsigned char bus) { return d.oneWireReadByte(bus, 0x30); }, {0x96}},
      {"read pointer",
       [](DSI_DeviceOperations& d, unsigned char bus) {
         // The fetched byte is dropped here because this table compares only what was written; the
         // checks after the loop cover the byte itself.
         unsigned char byte = 0;
         return d.oneWireSetReadPointer(bus, 0x30, byte);
       },
       {0xE1, 0xE1}},
  };
  for (const auto& c : cases) {
    Dsi dsi("");
    // Bus 4 fails and bus 3 works, so one fixture shows both results of a command. The failing
    // call is recorded too, and exactly two transactions mean that nothing is retried or sent in
    // addition.
    dsi.xmc->failingBuses.insert(4);
    EXPECT_TRUE(c.call(dsi.operations, 3).empty()) << c.what;
    EXPECT_EQ(keys(c.call(dsi.operations, 4)), std::vector<std::uint64_t>{300}) << c.what;
    ASSERT_EQ(dsi.xmc->transactions.size(), 2u) << c.what;
    for (const auto& t : dsi.xmc->transactions) {
      EXPECT_EQ(t.address, 0x30) << c.what;
      EXPECT_EQ(t.bytes, c.written) << c.what;
    }
    EXPECT_EQ(dsi.xmc->transactions[0].bus, 3) << c.what;
  }
  // The read pointer hands the byte back only from a transaction that succeeded.
  Dsi dsi("");
  dsi.xmc->failingBuses.insert(4);
  dsi.xmc->i2cAnswers = {0x5A};
  // 0x11 is a marker that must survive the failed call on bus 4; the same variable then takes 0x5A
  // from the successful one on bus 3.
  unsigned char byte = 0x11;
  EXPECT_EQ(keys(dsi.operations.oneWireSetReadPointer(4, 0x30, byte)), std::vector<std::uint64_t>{300});
  EXPECT_EQ(byte, 0x11);
  EXPECT_TRUE(dsi.operations.oneWireSetReadPointer(3, 0x30, byte).empty());
  EXPECT_EQ(byte, 0x5A);
}

// The default machine's bridge answers the test's read sequence with the shipped reference image.
TEST(DsiDeviceOperationsTest, TheDefaultMachinesModuleReadsAsTheShippedImage) {
  // Declared first so that it is in place before the operations are made and is destroyed after
  // them.
  devicetest::SimulatedServer server;
  DSI_DeviceOperations dsi(boost::make_shared<Xmc::Xmc_OperationsFactory>(), boost::make_shared<KeyedSmbios>(),
                           boost::make_shared<SysConfFileReader>(
                               boost::make_shared<TextFileAccessor>(std::string(OSTREL_BIN_DIR) + "/sysconf.dat")));
  std::string support, bus, address;
  EXPECT_TRUE(dsi.getDSI_Support(support).empty());
  EXPECT_EQ(support, "valid");
  EXPECT_TRUE(dsi.getI2C_Bus(bus).empty());
  EXPECT_TRUE(dsi.getI2C_Address(address).empty());
  // Base 16 accepts a number with or without the 0x prefix, so the text answers can be used
  // directly as command arguments.
  const auto b = static_cast<unsigned char>(std::stoul(bus, nullptr, 16));
  const auto a = static_cast<unsigned char>(std::stoul(address, nullptr, 16));
  thermalbench::Status events = dsi.oneWireReset(b, a);
  // Both commands have the same signature and run in list order, after the reset and before the
  // address.
  for (auto step : {&DSI_DeviceOperations::oneWireSkipROM, &DSI_DeviceOperations::oneWireReadMemory}) {
    const auto more = (dsi.*step)(b, a);
    events.insert(events.end(), more.begin(), more.end());
  }
  // The target address goes out as two single bytes, both 0, so the read starts at the beginning
  // of the module.
  for (int half = 0; half < 2; ++half) {
    const auto more = dsi.oneWireSetTargetAddress(b, a, 0);
    events.insert(events.end(), more.begin(), more.end());
  }
  Bytes module;
  for (int i = 0; i < 68; ++i) {
    unsigned char byte = 0;
    // Each module byte takes two commands: the first makes the bridge read it and the second
    // fetches it. The two initialisers run from left to right, which keeps that order.
    const auto read = dsi.oneWireReadByte(b, a), fetched = dsi.oneWireSetReadPointer(b, a, byte);
    events.insert(events.end(), read.begin(), read.end());
    events.insert(events.end(), fetched.begin(), fetched.end());
    module.push_back(byte);
  }
  EXPECT_TRUE(events.empty());
  std::ifstream in(std::string(OSTREL_BIN_DIR) + "/test_components/DSmaster.bin", std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened gives an empty image, which this size check reports separately
  // from a content mismatch.
  EXPECT_EQ(image.size(), 68u);
  EXPECT_EQ(module, image);
}

}  // namespace
