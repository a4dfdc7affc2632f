#include "vm/mp/tamselinterface.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/mp/remote_console.h"
#include "platform/mp/management_processor.h"
#include "platform/process/library.h"
#include "platform/windows/service_manager.h"
#include "vm/hardware/driver.h"
#include "vm/mp/channeltestsupport.h"
#include "vm/mp/managementprocessor.h"
#include "testsupport.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
// Locks and machine state of every test of the program go here (the lock directory is fixed per process).
testsupport::ProcessWriteDir writeDir("mptest");

using Bytes = std::vector<std::uint8_t>;
using Description = platform::ManagementProcessorDescription;
using dwek::get16;
using dwek::get32;

// What went over the channel: every packet sent, the creates and closes, and a hook that edits replies.
struct Wire {
  std::vector<Bytes> sent;
  int creates = 0;
  int closes = 0;
  std::function<void(std::uint8_t* reply, std::uint32_t length)> tamper;
  const Bytes& last() const { return sent.back(); }
} wire;

using channeltest::sim;


std::uint32_t recordCreate(void* r, void** handle, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                           std::uint32_t e, std::uint32_t* wait) {
  ++wire.creates;
  return sim<dwek::KvnCiCreateFn>("KvnCiCreate")(r, handle, a, b, c, d, e, wait);
}
std::uint32_t recordClose(void* handle) {
  ++wire.closes;
  return sim<dwek::KvnCiCloseFn>("KvnCiClose")(handle);
}
std::uint32_t recordSend(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status, void* r) {
  auto* bytes = static_cast<const std::uint8_t*>(packet);
  wire.sent.emplace_back(bytes, bytes + length);
  return sim<dwek::KvnCiSendFn>("KvnCiSend")(handle, packet, length, status, r);
}
std::uint32_t recordRecv(void* handle, void* buffer, std::uint32_t capacity, std::uint32_t* status,
                         std::uint32_t* wait) {
  std::uint32_t n = sim<dwek::KvnCiRecvFn>("KvnCiRecv")(handle, buffer, capacity, status, wait);
  if (*status == 0 && wire.tamper) wire.tamper(static_cast<std::uint8_t*>(buffer), n);
  return n;
}

// A platform-definition table: the header block (type 1), the given records, the last record.
struct ApmlRecord {
  std::uint8_t type, units;
  std::uint16_t id;
};
Bytes apmlTable(const std::vector<ApmlRecord>& records) {
  Bytes table(112, 0);
  table[0] = 1;
  table[1] = 7;
  table[66] = 2;
  table[67] = 1;
  std::vector<ApmlRecord> all = records;
  all.push_back({255, 1, 0xFFFF});
  for (const auto& r : all) {
    std::size_t at = table.size();
    table.resize(at + std::max<std::size_t>(r.units, 1) * 16, 0);
    table[at] = r.type;
    table[at + 1] = r.units;
    dwek::put16(table.data(), at + 2, r.id);
    for (std::size_t i = 4; i < 16; ++i) table[at + i] = static_cast<std::uint8_t>(i);
  }
  dwek::put32(table.data(), 72, static_cast<std::uint32_t>(all.size() + 1));
  dwek::put32(table.data(), 76, static_cast<std::uint32_t>(table.size()));
  return table;
}

constexpr std::uint8_t fanType = 3;  // fan PWM device

Description defaultProcessor() {
  Description d;
  d.accounts = {{"Administrator", "factory-secret-7", 1, 0x1F, true}, {"operator", "op-secret-2", 2, 0x03, false}};
  d.ioBits = {{0x00, 0x5A}, {0x07, 0x81}};
  d.ports = {{0x03, 0x11}, {0x05, 0x22}};
  d.registers = {{0x13, 0x33}, {0x40, 0x44}};
  d.statusPorts = {{0x02, 0x55}};
  d.ioBitsFailing = {0x40};
  d.apmlTable = apmlTable({{fanType, 8, 0x10}, {0x05, 2, 0x20}, {fanType, 8, 0x11}, {fanType, 8, 0x12}});
  d.apmlEntriesPerReply = 2;
  auto device = [](std::uint8_t bus, std::uint8_t address, bool bridge, Bytes bytes) {
    Description::I2cDevice i2c;
    i2c.bus = bus;
    i2c.address = address;
    i2c.bridge = bridge;
    i2c.bytes = std::move(bytes);
    return i2c;
  };
  // The identity EEPROM at engine 2, A0h: the manufacturing packet reads and writes its lower half.
  Bytes identity;
  for (int i = 0; i < 256; ++i) identity.push_back(static_cast<std::uint8_t>(i * 3));
  Description::I2cDevice eeprom = device(2, 0xA0, false, identity);
  eeprom.kind = Description::I2cDevice::Kind::Eeprom;
  d.i2cDevices = {device(2, 0x50, false, {0xA0, 0xA1, 0xA2, 0xA3}), device(3, 0x18, true, {'D', 'S', '-', 'I', 'D'}),
                  eeprom};
  d.assetTag = "ASSET-0001";
  return d;
}

class Mp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::srand(16);
    std::error_code ignored;
    // The state of the write directory in use: another test of the program may have named its own.
    std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
    auto symbols = channeltest::simulated();
    symbols["KvnCiCreate"] = reinterpret_cast<void*>(&recordCreate);
    symbols["KvnCiClose"] = reinterpret_cast<void*>(&recordClose);
    symbols["KvnCiSend"] = reinterpret_cast<void*>(&recordSend);
    symbols["KvnCiRecv"] = reinterpret_cast<void*>(&recordRecv);
    platform::registerStandInModule(dwek::channelLibraryName, symbols);
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetChannelLibraryForTests();
    install(defaultProcessor());
    TamselInterface::setSmbiosSource(nullptr);
  }
  void TearDown() override {
    setDebugOutputEnabled(false);
    TamselInterface::setSmbiosSource(nullptr);
  }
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
  static std::string caption(const std::function<void()>& call) {
    try {
      call();
    } catch (const ZunError& e) {
      return e.caption;
    }
    return "no error";
  }
};

// ---- the channel ----

TEST_F(Mp, RepliesAreAcceptedByEchoOrByThePlainCommandAndRetriedOtherwise) {
  struct Case {
    const char* what;
    std::uint32_t wrongSequence, withoutReplyBit, fifoEmpty;
    std::uint32_t status;
    std::size_t receives;
  } cases[] = {
      {"echoed", 0, 0, 0, 0, 1},
      {"the plain command with another sequence", 0, 1, 0, 0, 1},
      {"ten stale replies, then the right one", 10, 0, 0, 0, 11},
      {"eleven stale replies", 11, 0, 0, dwek::statusReplyMismatch, 11},
      {"FIFO empty ten times", 0, 0, 10, 0, 1},
      {"FIFO empty eleven times", 0, 0, 11, dwek::statusFifoEmpty, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installWith([&](Description& d) {
      d.wrongSequence = c.wrongSequence;
      d.withoutReplyBit = c.withoutReplyBit;
      d.fifoEmpty = c.fifoEmpty;
    });
    std::size_t receives = 0;
    wire.tamper = [&](std::uint8_t*, std::uint32_t) { ++receives; };
    TamselInterface mp(1);
    std::uint8_t request[8] = {}, reply[100] = {};
    dwek::putHeader(request, 8, 0x1234, dwek::version::command);
    EXPECT_EQ(mp.PavoTransaction(PacketExchange::FirmwareVersion, reply, request), c.status);
    if (c.status == 0) {
      EXPECT_EQ(mp.getReceiveBuffer()[dwek::version::applicationOffset], 4);
      EXPECT_EQ(receives, c.receives);
    }
    // Whatever the outcome, no channel stays open.
    EXPECT_EQ(mp.getHandle(), nullptr);
    EXPECT_EQ(wire.creates, wire.closes);
  }
}

TEST_F(Mp, SendFailuresAreRetriedWithReCreatedChannelsAtMostTenTimes) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> sendStatuses;
    std::uint32_t createFailures;
    std::uint32_t status;
    std::size_t sends;
    int creates;
  } cases[] = {
      {"FIFO full is returned at once", {20}, 0, 20, 1, 1},
      {"two failed sends, then one goes", {7, 7}, 0, 0, 3, 3},
      {"every send fails", std::vector<std::uint32_t>(20, 7), 0, 7, 11, 11},
      {"the re-creation fails every time", {7}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool createsFail = c.sends == 0;
    installWith([&](Description& d) { d.sendStatuses = c.sendStatuses; });
    TamselInterface mp(1);
    std::uint8_t request[8] = {}, reply[100] = {};
    dwek::putHeader(request, 8, 1, dwek::version::command);
    if (createsFail) {
      // The open goes through, then every re-creation fails.
      ASSERT_EQ(mp.OpenChannel(), 0u);
      installWith([&](Description& d) {
        d.sendStatuses = c.sendStatuses;
        d.createFailures = 100;
      });
      EXPECT_EQ(mp.SendPacket(PacketExchange::FirmwareVersion, reply, request), 5u);
      EXPECT_EQ(wire.creates, 10);
      EXPECT_EQ(wire.sent.size(), 1u);
      mp.CloseChannel();
      continue;
    }
    EXPECT_EQ(mp.PavoTransaction(PacketExchange::FirmwareVersion, reply, request), c.status);
    EXPECT_EQ(wire.sent.size(), c.sends);
    EXPECT_EQ(wire.creates, c.creates);
    EXPECT_EQ(wire.creates, wire.closes);
    for (const Bytes& packet : wire.sent) EXPECT_EQ(packet.size(), 8u);
  }
}

TEST_F(Mp, WithoutTheLibraryConstructionSucceedsAndEveryTransactionFailsWithOne) {
  platform::setModuleAbsent(dwek::channelLibraryName, true);
  vm::detail::resetChannelLibraryForTests();
  TamselInterface mp;
  EXPECT_FALSE(mp.isIoBitsUsable());
  EXPECT_EQ(mp.getHardwareVersion(), 0u);
  EXPECT_EQ(mp.getFirmwareMajor(), 0u);
  EXPECT_EQ(mp.getFirmwareMinor(), 0u);
  std::uint8_t request[57] = {}, reply[57] = {};
  EXPECT_EQ(mp.PavoTransaction(PacketExchange::I2c, reply, request), 1u);
  std::uint8_t header[112] = {}, gust[4122] = {};
  EXPECT_EQ(mp.sendGustbellCommand(header, gust), 1u);
  EXPECT_EQ(caption([&] { mp.ReadIoBitsByte(0); }), "DWEK Packet Send Failed Status");
  EXPECT_TRUE(wire.sent.empty());
}

TEST_F(Mp, TheIoBitsFlagFollowsHardwareAndFirmware) {
  struct Case {
    std::uint32_t hardware;
    std::uint8_t major, minor;
    bool usable;
  } cases[] = {{2, 1, 29, false}, {2, 1, 30, true}, {2, 2, 0, true}, {3, 0, 1, true}, {1, 9, 99, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hardware << " " << int(c.major) << "." << int(c.minor));
    installWith([&](Description& d) {
      d.hardwareVersion = c.hardware;
      d.firmwareMajor = c.major;
      d.firmwareMinor = c.minor;
    });
    TamselInterface mp;
    EXPECT_EQ(mp.isIoBitsUsable(), c.usable);
    EXPECT_EQ(mp.getHardwareVersion(), c.hardware);
    EXPECT_EQ(mp.getFirmwareMinor(), c.minor);
    EXPECT_EQ(wire.creates, wire.closes);
  }
}

TEST_F(Mp, AFailingProbeCreateIsRetriedAndFiveFailuresMeanNoDriver) {
  installWith([](Description& d) { d.createFailures = 4; });
  EXPECT_TRUE(TamselInterface(1).checkxmcdriver());
  installWith([](Description& d) { d.createFailures = 5; });
  EXPECT_FALSE(TamselInterface(1).checkxmcdriver());
  EXPECT_EQ(wire.creates, 5);
}

// ---- service commands ----

TEST_F(Mp, FeatureChecksFollowGenerationApplicationAndFirmware) {
  struct Case {
    std::uint32_t hardware;
    std::uint8_t application, major, minor;
    bool fw126, fw128, xmc4App, xmc4V2, apml;
  } cases[] = {
      {3, 3, 1, 25, false, false, false, false, false}, {3, 3, 1, 26, true, false, false, false, false},
      {3, 3, 1, 28, true, true, false, false, false},   {4, 4, 1, 0, true, true, true, false, false},
      {4, 4, 2, 10, true, true, true, true, true},      {4, 3, 1, 26, true, false, false, false, false},
      {2, 2, 1, 40, false, false, false, false, false}, {3, 4, 2, 0, true, true, false, false, false},
      {4, 5, 1, 0, false, false, false, false, true},   {3, 5, 2, 0, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hardware << "/" << int(c.application) << " " << int(c.major) << "."
                                    << int(c.minor));
    installWith([&](Description& d) {
      d.hardwareVersion = c.hardware;
      d.application = c.application;
      d.firmwareMajor = c.major;
      d.firmwareMinor = c.minor;
    });
    TamselInterface mp(1);
    EXPECT_EQ(mp.isXmc3Firmware126OrXmc4(), c.fw126);
    EXPECT_EQ(mp.isXmc3Firmware128OrXmc4(), c.fw128);
    EXPECT_EQ(mp.isXmc4Application(), c.xmc4App);
    EXPECT_EQ(mp.isXmc4FirmwareV2(), c.xmc4V2);
    EXPECT_EQ(dvmIsAPMLSupported(), c.apml);
  }
  installWith([](Description& d) { d.errorCodes[dwek::version::command] = 3; });
  TamselInterface mp(1);
  EXPECT_FALSE(mp.isXmc4Application());
  EXPECT_FALSE(dvmIsAPMLSupported()) << "an unanswered version query";
  EXPECT_EQ(testsupport::messageOf([&] {
              std::uint32_t a, b, h, r;
              std::uint8_t x, y;
              mp.getXMC_Version(a, b, x, y, h, r);
            }),
            "TamselInterface::getXMC_Version - Error code received in return packet");
}

TEST_F(Mp, FirmwareStatusIsTheStatusByteOfAVersionQueryWithSequenceZero) {
  for (std::uint8_t status : {1, 0, 2}) {
    installWith([&](Description& d) { d.firmwareStatus = status; });
    EXPECT_EQ(TamselInterface(1).checkXmcFirmwareStatus(), status == 1);
    EXPECT_EQ(get16(wire.last().data(), 2), 0);
    EXPECT_EQ(get16(wire.last().data(), 4), 0x02);
  }
}

TEST_F(Mp, TheRemoteConsoleIsActiveWhileItsUserIsLoggedInWhateverTheFirmwareStatus) {
  struct Case {
    bool loggedIn;
    std::uint8_t firmwareStatus;
    std::uint32_t error;
    bool active;
  };
  for (const Case& c : {Case{true, 1, 0, true}, Case{true, 0, 0, true}, Case{false, 1, 0, false},
                        Case{true, 1, 3, false}}) {
    installWith([&](Description& d) {
      d.firmwareStatus = c.firmwareStatus;
      if (c.error) d.errorCodes[dwek::version::command] = c.error;
    });
    platform::scriptRemoteConsole(c.loggedIn);
    EXPECT_EQ(TamselInterface(1).IsRemoteConsoleActive(), c.active)
        << c.loggedIn << " " << int(c.firmwareStatus) << " " << c.error;
    EXPECT_EQ(get16(wire.last().data(), 4), 0x02);
  }
  platform::scriptRemoteConsole(false);
}

TEST_F(Mp, LoopbackSendsGuardModeAndCountAndJudgesTheReply) {
  TamselInterface mp(1);
  std::uint8_t result[32] = {};
  ASSERT_EQ(mp.TestNetworkLoopback(result, 42, 100), result);
  const Bytes& q = wire.last();
  ASSERT_EQ(q.size(), 24u);
  EXPECT_EQ(get16(q.data(), 0), 24);
  EXPECT_EQ(get16(q.data(), 2), 0);
  EXPECT_EQ(get16(q.data(), 4), 0x77);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data() + 8)),
            platform::managementProcessorGuard(platform::ManagementProcessorGuard::Factory));
  EXPECT_EQ(get32(q.data(), 16), 42u);
  EXPECT_EQ(get32(q.data(), 20), 100u);
  EXPECT_EQ(get16(result, 4), 0x8077);
  EXPECT_EQ(get32(result, 12), 1u);
  EXPECT_EQ(get32(result, 16), 100u);
  EXPECT_EQ(caption([&] { mp.TestNetworkLoopback(result, 42, 1); }), "Xmc Loopback test already running");
  EXPECT_EQ(caption([&] { mp.TestNetworkLoopback(result, 9, 1); }),
            "Xmc Bad loopback mode in Loopback test request");
  // The test runs on in the processor, whichever process asks next: a new interface polls it, and
  // stops it.
  TamselInterface next(2);
  next.TestNetworkLoopback(result, dwek::loopback::modePoll, 0);
  EXPECT_EQ(get32(result, 12), 1u);
  EXPECT_EQ(get32(result, 16), 100u);
  next.TestNetworkLoopback(result, dwek::loopback::modeStop, 0);
  EXPECT_EQ(get32(result, 12), 0u);

  struct Case {
    std::int32_t error;
    const char* message;
  } errors[] = {{1, "Xmc Bad magic in Loopback test request"}, {-7, "Unknown Xmc error"}};
  for (const Case& c : errors) {
    installWith([&](Description& d) { d.errorCodes[dwek::loopback::command] = c.error; });
    EXPECT_EQ(caption([&] { TamselInterface(1).TestNetworkLoopback(result, 42, 1); }), c.message);
  }

  // Fewer packets back than sent while the test runs: a fault from the third generation on.
  for (std::uint32_t hardware : {2u, 3u}) {
    installWith([&](Description& d) {
      d.hardwareVersion = hardware;
      d.loopbackReceived = 90;
    });
    TamselInterface probed;
    EXPECT_EQ(caption([&] { probed.TestNetworkLoopback(result, 42, 100); }),
              hardware >= 3 ? "Bad or discarded packets found" : "no error");
    caption([&] { probed.TestNetworkLoopback(result, dwek::loopback::modeStop, 0); });
  }
}

TEST_F(Mp, LoginCopiesAtMost24CharactersOfEachText) {
  TamselInterface mp(1);
  EXPECT_TRUE(mp.LoginLogoutWithPassword(0, "Administrator", "factory-secret-7"));
  EXPECT_FALSE(mp.LoginLogoutWithPassword(0, "Administrator", "wrong"));
  std::string longName(30, 'n');
  mp.LoginLogoutWithPassword(0, longName, "c");
  const Bytes& q = wire.last();
  ASSERT_EQ(q.size(), 268u);
  EXPECT_EQ(get32(q.data(), 8), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data() + 12)), std::string(24, 'n'));
  for (std::size_t i = 12 + 24; i < 140; ++i) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(q[140], 'c');
  EXPECT_TRUE(mp.LoginLogoutWithPassword(1, "Administrator", ""));
  EXPECT_EQ(get32(wire.last().data(), 8), 1u);
}

TEST_F(Mp, UsersResetKeepsOnlyTheFactoryAccounts) {
  TamselInterface mp(1);
  EXPECT_TRUE(mp.LoginLogoutWithPassword(0, "operator", "op-secret-2"));
  EXPECT_TRUE(mp.ResetFactoryDefaultsUsers());
  const Bytes& q = wire.last();
  ASSERT_EQ(q.size(), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data() + 8)),
            platform::managementProcessorGuard(platform::ManagementProcessorGuard::Users));
  EXPECT_FALSE(mp.LoginLogoutWithPassword(0, "operator", "op-secret-2"));
  EXPECT_TRUE(mp.LoginLogoutWithPassword(0, "Administrator", "factory-secret-7"));
}

TEST_F(Mp, EepromReadsAppendAndWritesPersist) {
  TamselInterface mp(1);
  Bytes bytes;
  ASSERT_TRUE(mp.ReadXmcEeprom(bytes));
  ASSERT_TRUE(mp.ReadXmcEeprom(bytes));
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes[5], 15);
  EXPECT_EQ(bytes[128 + 5], 15);
  EXPECT_EQ(get32(wire.last().data(), 16), 1u);

  Bytes image(130, 0xC3);
  image[0] = 0x01;
  ASSERT_TRUE(mp.WriteXmcEeprom(image));
  const Bytes& q = wire.last();
  ASSERT_EQ(q.size(), 148u);
  EXPECT_EQ(get32(q.data(), 16), 2u);
  EXPECT_EQ(q[20], 0x01);
  EXPECT_EQ(q[147], 0xC3);
  Bytes reread;
  ASSERT_TRUE(TamselInterface(2).ReadXmcEeprom(reread));
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 128), reread);

  // A short image is refused before anything is sent.
  std::size_t sent = wire.sent.size();
  EXPECT_FALSE(mp.WriteXmcEeprom(Bytes(127, 0)));
  EXPECT_EQ(wire.sent.size(), sent);

  installWith([](Description& d) { d.errorCodes[dwek::eeprom::command] = 2; });
  Bytes none;
  EXPECT_FALSE(TamselInterface(1).ReadXmcEeprom(none));
  EXPECT_TRUE(none.empty());
}

TEST_F(Mp, CliSettingsAreSentAsFourBytesAndKept) {
  TamselInterface mp(1);
  EXPECT_TRUE(mp.SetCLI_Configuration(1, 2, 3, 4));
  EXPECT_EQ(Bytes(wire.last().begin() + 8, wire.last().end()), (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::string kept;
  ASSERT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.cli", kept));
  EXPECT_EQ(kept, "01020304\n");
  // A serial speed code past 115200 baud (4) is refused, and the settings stay.
  EXPECT_FALSE(mp.SetCLI_Configuration(0, 0, 7, 0));
  platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.cli", kept);
  EXPECT_EQ(kept, "01020304\n");
  installWith([](Description& d) { d.errorCodes[dwek::cli::command] = 9; });
  EXPECT_FALSE(TamselInterface(1).SetCLI_Configuration(0, 0, 7, 0));
}

TEST_F(Mp, WrongGuardsAreRefusedByTheProcessor) {
  std::string factory = platform::managementProcessorGuard(platform::ManagementProcessorGuard::Factory);
  std::string manufacturing = platform::managementProcessorGuard(platform::ManagementProcessorGuard::Manufacturing);
  std::string users = platform::managementProcessorGuard(platform::ManagementProcessorGuard::Users);
  auto* send = sim<dwek::KvnCiSendFn>("KvnCiSend");
  auto* recv = sim<dwek::KvnCiRecvFn>("KvnCiRecv");
  auto* create = sim<dwek::KvnCiCreateFn>("KvnCiCreate");
  auto* close = sim<dwek::KvnCiCloseFn>("KvnCiClose");
  struct Case {
    std::uint16_t command, size;
    std::size_t guardOffset;
    std::string guard;
    std::uint32_t refused;
  } cases[] = {{0x77, 24, 8, factory, 1},
               {0x72, 57, 12, factory, 1},
               {0x70, 148, 8, manufacturing, 1},
               // 17h tells an unknown word by its own status.
               {0x17, 16, 8, users, dwek::usersReset::statusInvalidWord}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    void* handle = nullptr;
    std::uint32_t wait = 0, status = 0;
    ASSERT_EQ(create(nullptr, &handle, 3, 4096, 3, 4096, 0, &wait), 0u);
    Bytes q(c.size, 0), r(200, 0);
    dwek::putHeader(q.data(), c.size, 5, c.command);
    q[c.guardOffset] = 'Z';
    send(handle, q.data(), c.size, &status, nullptr);
    recv(handle, r.data(), 200, &status, &wait);
    EXPECT_EQ(get32(r.data(), 8), c.refused);
    std::memcpy(q.data() + c.guardOffset, c.guard.c_str(), 8);
    send(handle, q.data(), c.size, &status, nullptr);
    recv(handle, r.data(), 200, &status, &wait);
    EXPECT_NE(get32(r.data(), 8), c.refused);
    EXPECT_EQ(get16(r.data(), 2), 5);
    EXPECT_EQ(get16(r.data(), 4), c.command | 0x8000);
    close(handle);
  }
  EXPECT_THROW(platform::setManagementProcessorGuard(platform::ManagementProcessorGuard::Users, "short"),
               std::invalid_argument);
}

TEST_F(Mp, DebugOutputNeverShowsAGuardOrACredential) {
  setDebugOutputEnabled(true);
  ::testing::internal::CaptureStderr();
  {
    TamselInterface mp;
    std::uint8_t result[32];
    mp.TestNetworkLoopback(result, 42, 3);
    mp.LoginLogoutWithPassword(0, "Administrator", "factory-secret-7");
    mp.ResetFactoryDefaultsUsers();
    Bytes bytes;
    mp.ReadXmcEeprom(bytes);
    std::uint8_t value = 0;
    mp.ReadI2cByte(0x50, 2, 0, value);
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ResetFactoryDefaultsUsers"), std::string::npos);
  for (auto guard : {platform::ManagementProcessorGuard::Factory, platform::ManagementProcessorGuard::Manufacturing,
                     platform::ManagementProcessorGuard::Users})
    EXPECT_EQ(log.find(platform::managementProcessorGuard(guard)), std::string::npos);
  EXPECT_EQ(log.find("factory-secret-7"), std::string::npos);
}

// ---- I/O bits and ports ----

TEST_F(Mp, AccessorsSendTheirOperationAndIndexThroughTheChannel) {
  TamselInterface mp;
  ASSERT_TRUE(mp.isIoBitsUsable());
  struct Case {
    const char* what;
    std::function<int(TamselInterface&)> call;
    std::uint32_t operation, index;
    int result;
  } cases[] = {
      {"ReadIoBitsByte", [](TamselInterface& m) { return m.ReadIoBitsByte(7); }, 1, 7, 0x81},
      {"InPortByte", [](TamselInterface& m) { return m.InPortByte(0x13, 0x600); }, 2, 3, 0x11},
      {"InRegisterByte", [](TamselInterface& m) { return m.InRegisterByte(0x13, 0x600); }, 3, 0x13, 0x33},
      {"InStatusPortByte", [](TamselInterface& m) { return m.InStatusPortByte(0x22, 0x600); }, 10, 2, 0x55},
      {"OutPortByte", [](TamselInterface& m) { m.OutPortByte(0x15, 0x600, 0x9C); return m.InPortByte(5, 0); }, 4, 5, 0x9C},
      {"OutRegisterByte", [](TamselInterface& m) { m.OutRegisterByte(0x13, 0x600, 0x77); return m.InRegisterByte(0x13, 0); },
       5, 0x13, 0x77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wire.sent.clear();
    EXPECT_EQ(c.call(mp), c.result);
    const Bytes& q = wire.sent.front();
    ASSERT_EQ(q.size(), 28u);
    EXPECT_EQ(get16(q.data(), 2), 0);
    EXPECT_EQ(get16(q.data(), 4), 0x88);
    EXPECT_EQ(get32(q.data(), 8), c.operation);
    EXPECT_EQ(get32(q.data(), 12), c.index);
    if (c.operation == 4 || c.operation == 5) {
      EXPECT_EQ(q[27], c.result);
    }
  }
  EXPECT_EQ(caption([&] { mp.ReadIOBitsAccessByte(6, 0); }), "IO bits access : bad operation code");
  EXPECT_EQ(caption([&] { mp.ReadIoBitsByte(0x99); }), "IO bits access : bad index");
  EXPECT_EQ(caption([&] { mp.InRegisterByte(0x40, 0); }), "IO bits access : failed operation. Try again");
  installWith([](Description& d) { d.errorCodes[dwek::iobits::command] = 9; });
  EXPECT_EQ(caption([&] { mp.ReadIoBitsByte(0); }), "IO bits access : unknown error");
}

// Port requests that reach the kernel driver, recorded by a device put in its place.
struct PortRecorder : platform::Device {
  static std::vector<std::pair<std::uint32_t, std::uint64_t>>& seen() {
    static std::vector<std::pair<std::uint32_t, std::uint64_t>> s;
    return s;
  }
  int control(std::uint32_t code, const void* in, std::uint32_t, void* out, std::uint32_t,
              std::uint32_t* returned) override {
    dazedav::IoPortRequest request;
    std::memcpy(&request, in, sizeof request);
    seen().push_back({code, request.port});
    request.value = 0xE7;
    std::memcpy(out, &request, sizeof request);
    if (returned) *returned = sizeof request;
    return 0;
  }
};

TEST_F(Mp, WithoutTheIoBitsCommandTheAccessorsUseThePortsAtBasePlusOffset) {
  installWith([](Description& d) { d.hardwareVersion = 1; });
  platform::registerDevice(dazedav::deviceName, [](int&) { return std::make_unique<PortRecorder>(); });
  vm::detail::resetPhysicalHardwareForTests();
  TamselInterface mp;
  ASSERT_FALSE(mp.isIoBitsUsable());
  wire.sent.clear();
  PortRecorder::seen().clear();
  EXPECT_EQ(mp.InPortByte(0x13, 0x600), 0xE7);
  EXPECT_EQ(mp.InRegisterByte(0x20, 0x600), 0xE7);
  EXPECT_EQ(mp.InStatusPortByte(0x02, 0x600), 0xE7);
  mp.OutPortByte(0x14, 0x600, 1);
  mp.OutRegisterByte(0x21, 0x600, 2);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> expected = {
      {dazedav::ioctlReadIoPort, 0x613}, {dazedav::ioctlReadIoPort, 0x620}, {dazedav::ioctlReadIoPort, 0x602},
      {dazedav::ioctlWriteIoPort, 0x614}, {dazedav::ioctlWriteIoPort, 0x621}};
  EXPECT_EQ(PortRecorder::seen(), expected);
  EXPECT_TRUE(wire.sent.empty());
  platform::registerDevice(dazedav::deviceName, nullptr);
  vm::detail::resetPhysicalHardwareForTests();
}

// ---- I2C ----

TEST_F(Mp, I2cRequestsCarryGuardAddressBusAndCounts) {
  TamselInterface mp(1);
  EXPECT_TRUE(mp.isDsEepromInstall(2, 0x50));
  const Bytes& probe = wire.last();
  ASSERT_EQ(probe.size(), 57u);
  EXPECT_EQ(get16(probe.data(), 4), 0x72);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(probe.data() + 12)),
            platform::managementProcessorGuard(platform::ManagementProcessorGuard::Factory));
  EXPECT_EQ(get16(probe.data(), 20), 0x0050);
  EXPECT_EQ(probe[22], 2);
  EXPECT_EQ(probe[23], 0);
  EXPECT_EQ(probe[24], 0);
  EXPECT_FALSE(mp.isDsEepromInstall(2, 0x51));

  std::uint8_t value = 0;
  ASSERT_TRUE(mp.ReadI2cByte(0x50, 2, 2, value));  // address first, bus second
  EXPECT_EQ(value, 0xA2);
  EXPECT_EQ(get16(wire.last().data(), 20), 0x50);
  EXPECT_EQ(wire.last()[22], 2);
  EXPECT_EQ(wire.last()[23], 1);
  EXPECT_EQ(wire.last()[24], 1);
  EXPECT_EQ(wire.last()[25], 2);

  ASSERT_TRUE(mp.WriteReadI2c(2, 0x150, {0x01, 0x5E}, value));  // only the low 8 bits of the address
  EXPECT_EQ(get16(wire.last().data(), 2), 0);
  EXPECT_EQ(get16(wire.last().data(), 20), 0x50);
  EXPECT_EQ(wire.last()[23], 2);
  EXPECT_EQ(wire.last()[26], 0x5E);
  ASSERT_TRUE(mp.ReadI2cByte(0x50, 2, 1, value));
  EXPECT_EQ(value, 0x5E);

  // A list longer than the request's 32 bytes is refused, nothing sent.
  std::size_t sent = wire.sent.size();
  EXPECT_FALSE(mp.WriteReadI2c(2, 0x50, Bytes(33, 1), value));
  EXPECT_EQ(wire.sent.size(), sent);
  EXPECT_TRUE(mp.WriteReadI2c(2, 0x50, Bytes(32, 1), value));
}

TEST_F(Mp, TenThousandBytesWrittenLeaveOneLinePerByteOfTheDevice) {
  TamselInterface mp(1);
  std::uint8_t value = 0;
  for (std::size_t done = 0; done < 10000; done += 31) {
    Bytes bytes{static_cast<std::uint8_t>(done)};
    for (std::size_t i = 0; i < 31 && done + i < 10000; ++i) bytes.push_back(static_cast<std::uint8_t>(done + i + 1));
    ASSERT_TRUE(mp.WriteReadI2c(2, 0x50, bytes, value));
  }
  std::string kept;
  ASSERT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.i2c", kept));
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 256) << kept.size();
  // The last write of each position stands: the transaction from 9951 wrote 9952 at 9951 % 256.
  ASSERT_TRUE(mp.ReadI2cByte(0x50, 2, static_cast<std::uint8_t>(9951), value));
  EXPECT_EQ(value, static_cast<std::uint8_t>(9952));
}

TEST_F(Mp, AReplyWithTwoBytesReadFailsAndLeavesTheOutputAlone) {
  wire.tamper = [](std::uint8_t* reply, std::uint32_t) { reply[24] = 2; };
  TamselInterface mp(1);
  std::uint8_t value = 0x42;
  EXPECT_FALSE(mp.ReadI2cByte(0x50, 2, 0, value));
  EXPECT_FALSE(mp.WriteReadI2c(2, 0x50, {0}, value));
  EXPECT_EQ(value, 0x42);
  EXPECT_EQ(TamselInterface(1).DsReadDataRegister(3, 0x18), 0);
}

TEST_F(Mp, TheBridgeReadsTheDiscoveryEepromByteByByte) {
  TamselInterface mp(1);
  mp.DsBridgeReset(3, 0x18);
  EXPECT_EQ(Bytes(wire.last().begin() + 23, wire.last().begin() + 26), (Bytes{1, 1, 0xB4}));
  mp.DsSkipRom(3, 0x18);
  EXPECT_EQ(Bytes(wire.last().begin() + 23, wire.last().begin() + 27), (Bytes{2, 1, 0xA5, 0xCC}));
  mp.DsReadMemoryCommand(3, 0x18);
  EXPECT_EQ(Bytes(wire.last().begin() + 25, wire.last().begin() + 27), (Bytes{0xA5, 0xF0}));
  mp.DsWriteByte(3, 0x18, 0x01);
  mp.DsWriteByte(3, 0x18, 0x00);
  EXPECT_EQ(Bytes(wire.last().begin() + 25, wire.last().begin() + 27), (Bytes{0xA5, 0x00}));
  std::string read;
  for (int i = 0; i < 4; ++i) {
    mp.DsReadByte(3, 0x18);
    EXPECT_EQ(wire.last()[25], 0x96);
    read += static_cast<char>(mp.DsReadDataRegister(3, 0x18));
    EXPECT_EQ(Bytes(wire.last().begin() + 25, wire.last().begin() + 27), (Bytes{0xE1, 0xE1}));
  }
  EXPECT_EQ(read, "S-ID");
}

// ---- APML tables ----

TEST_F(Mp, TheTableWalkCollectsTheIdsOfOneType) {
  TamselInterface mp(1);
  std::vector<std::uint16_t> ids = {99};
  ASSERT_TRUE(mp.GetAPMLDeviceRecordIDByType(fanType, ids));
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{0x10, 0x11, 0x12}));
  // The header read, then one 32-byte read per record (header block, four records, the last one).
  ASSERT_EQ(wire.sent.size(), 7u);
  EXPECT_EQ(get32(wire.sent[0].data(), 16), 112u);
  EXPECT_EQ(get32(wire.sent[2].data(), 16), 32u);
  EXPECT_EQ(get32(wire.sent[2].data(), 20), 112u);
  EXPECT_EQ(get32(wire.sent[3].data(), 20), 112u + 128u);
  for (const Bytes& q : wire.sent) {
    ASSERT_EQ(q.size(), 4032u);
    EXPECT_EQ(get16(q.data(), 4), 0x200);
    EXPECT_EQ(get16(q.data(), 12), 8);
  }
  ASSERT_TRUE(mp.GetAPMLDeviceRecordIDByType(255, ids));
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{0xFFFF}));

  installWith([](Description& d) { d.apmlTable = apmlTable({}); d.apmlTable[0] = 255; });
  ASSERT_TRUE(TamselInterface(1).GetAPMLDeviceRecordIDByType(255, ids));
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(wire.sent.size(), 2u);
}

TEST_F(Mp, TheWalkSurvivesFiveFailedReadsInARowButNotSix) {
  for (int failures : {5, 6}) {
    SCOPED_TRACE(failures);
    install(defaultProcessor());
    int exchange = 0;
    // Exchange 4 reads the record after the first fan; it and the next ones fail.
    wire.tamper = [&](std::uint8_t* reply, std::uint32_t) {
      ++exchange;
      if (exchange >= 4 && exchange < 4 + failures) dwek::put32(reply, 8, 6);
    };
    std::vector<std::uint16_t> ids;
    EXPECT_EQ(TamselInterface(1).GetAPMLDeviceRecordIDByType(fanType, ids), failures == 5);
    EXPECT_EQ(ids, failures == 5 ? (std::vector<std::uint16_t>{0x10, 0x11, 0x12}) : std::vector<std::uint16_t>{0x10});
  }
}

TEST_F(Mp, BrokenTablesEndTheWalkWithTheIdsFound) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"a record of length 0", [](Bytes& t) { t[112 + 128 + 1] = 0; }},
      {"no last record within the size", [](Bytes& t) { t.resize(t.size() - 16); dwek::put32(t.data(), 76, static_cast<std::uint32_t>(t.size())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installWith([&](Description& d) { c.damage(d.apmlTable); });
    std::vector<std::uint16_t> ids;
    EXPECT_FALSE(TamselInterface(1).GetAPMLDeviceRecordIDByType(fanType, ids));
    EXPECT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), 0x10);
    EXPECT_LT(wire.sent.size(), 40u);
  }
}

TEST_F(Mp, TheDeviceListIsFollowedUntilItEnds) {
  TamselInterface mp(1);
  std::vector<std::uint16_t> ids = {7};
  ASSERT_TRUE(mp.GetAPMLDeviceRecordIDByTypeAlt(fanType, ids));
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{0x10, 0x11, 0x12}));
  // Two entries per reply over six records: start indexes 0, 2, 4.
  ASSERT_EQ(wire.sent.size(), 3u);
  EXPECT_EQ(get16(wire.sent[1].data(), 28), 2);
  EXPECT_EQ(get16(wire.sent[2].data(), 28), 4);
  EXPECT_EQ(get16(wire.sent[2].data(), 12), 7);

  // A description asking for more entries per reply than a reply holds gets what fits.
  installWith([](Description& d) {
    std::vector<ApmlRecord> many;
    for (std::uint16_t i = 0; i < 300; ++i) many.push_back({fanType, 1, static_cast<std::uint16_t>(0x100 + i)});
    d.apmlTable = apmlTable(many);
    d.apmlEntriesPerReply = 100000;
  });
  ASSERT_TRUE(TamselInterface(1).GetAPMLDeviceRecordIDByTypeAlt(fanType, ids));
  ASSERT_EQ(ids.size(), 300u);
  EXPECT_EQ(ids.back(), 0x100 + 299);
  EXPECT_GT(wire.sent.size(), 2u);

  installWith([](Description& d) { d.apmlRepeatingIndex = true; });
  EXPECT_FALSE(TamselInterface(1).GetAPMLDeviceRecordIDByTypeAlt(fanType, ids));
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{0x10}));

  install(defaultProcessor());
  wire.tamper = [](std::uint8_t* reply, std::uint32_t) {
    dwek::put16(reply, 28, 0xFFFF);
    dwek::put16(reply, 30, 0);
  };
  EXPECT_TRUE(TamselInterface(1).GetAPMLDeviceRecordIDByTypeAlt(fanType, ids));
  EXPECT_TRUE(ids.empty());
}

TEST_F(Mp, PatchesSendOneEntryAndChangeTheRecord) {
  TamselInterface mp(1);
  std::uint8_t record[128] = {};
  ASSERT_TRUE(mp.GetFanPWMDevicePlatDef(0x11, record));
  EXPECT_EQ(record[0], fanType);
  EXPECT_EQ(get16(record, 2), 0x11);
  EXPECT_EQ(record[0x0C], 0x0C);

  struct Case {
    std::function<bool()> patch;
    Bytes entry;
    std::uint8_t after;
  } cases[] = {
      {[&] { return mp.PatchFanPWMPlatDefByte(0x11, 0x0C, 0xA5); }, {0x11, 0, 0x0C, 0x10, 0xA5, 0}, 0xA5},
      {[&] { return mp.PatchFanPWMPlatDefBit(0x11, 0x0C, 3, true); }, {0x11, 0, 0x0C, 0x00, 0xFF, 0x08}, 0xAD},
      {[&] { return mp.PatchFanPWMPlatDefBit(0x11, 0x0C, 0, false); }, {0x11, 0, 0x0C, 0x00, 0xFE, 0x00}, 0xAC},
      {[&] { return mp.PatchFanPWMPlatDefBit(0x11, 0x0C, 3, false); }, {0x11, 0, 0x0C, 0x00, 0xF7, 0x00}, 0xA4},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.patch());
    const Bytes& q = wire.last();
    EXPECT_EQ(get16(q.data(), 12), 5);
    EXPECT_EQ(get32(q.data(), 16), 6u);
    EXPECT_EQ(get16(q.data(), 30), 1);
    EXPECT_EQ(Bytes(q.begin() + 32, q.begin() + 38), c.entry);
    ASSERT_TRUE(TamselInterface(2).GetFanPWMDevicePlatDef(0x11, record));
    EXPECT_EQ(record[0x0C], c.after);
  }
  mp.PatchFanPWMPlatDefByte(0x10, 0x12, 1);
  EXPECT_EQ(get16(wire.last().data(), 34), 0x1012);
  EXPECT_FALSE(mp.PatchFanPWMPlatDefByte(0x77, 0, 1));
  EXPECT_FALSE(mp.GetFanPWMDevicePlatDef(0x77, record));
}

// ---- asset tag ----

XmlObject smbiosWith(const std::string& properties) {
  return XmlObject("<structure name='SMBIOS'><structure type='1' name='sysInfo0100'/><structure type='219' "
                   "name='CalvorinROMFeatureSupport2190D00'>" +
                   properties + "</structure></structure>");
}

TEST_F(Mp, TheAssetTagIsSentOnlyWhenTheBiosAnnouncesZaduAndUefiBoot) {
  struct Case {
    const char* properties;
    bool sends;
  } cases[] = {
      {"<property name='oVam' value='Supported'/><property name='UEFIBootOnly' value='Supported'/>", true},
      {"<property name='oVam' value='Supported'/><property name='bothUEFILegacyBoot' value='Supported'/>", true},
      {"<property name='oVam' value='Supported'/>", false},
      {"<property name='oVam' value='Not Supported'/><property name='UEFIBootOnly' value='Supported'/>", false},
      {"<property name='UEFIBootOnly' value='Supported'/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    install(defaultProcessor());
    std::string properties = c.properties;
    TamselInterface::setSmbiosSource([properties] { return smbiosWith(properties); });
    std::string tag;
    EXPECT_EQ(TamselInterface(1).ReadAssetTagThrough_zADU(&tag), c.sends);
    EXPECT_EQ(wire.sent.size(), c.sends ? 1u : 0u);
    EXPECT_EQ(tag, c.sends ? "ASSET-0001" : "");
  }
}

class AssetTag : public Mp {
 protected:
  void SetUp() override {
    Mp::SetUp();
    TamselInterface::setSmbiosSource([] {
      return smbiosWith("<property name='oVam' value='Supported'/><property name='UEFIBootOnly' value='Supported'/>");
    });
  }
};

TEST_F(AssetTag, WriteReadAndLockGoThroughTheBios) {
  TamselInterface mp(1);
  std::string tag35(35, 'T');
  ASSERT_TRUE(mp.WriteAssetTagThrough_zADU(tag35));
  const Bytes& q = wire.last();
  ASSERT_EQ(q.size(), 84u);
  EXPECT_EQ(get16(q.data(), 4), 0x110);
  EXPECT_EQ(Bytes(q.begin() + 8, q.begin() + 12), (Bytes{0x52, 0x43, 0x69, 0x24}));
  std::uint32_t words[] = {0, 1, 0, 4, 9, 0, 1, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(get32(q.data(), 12 + 4 * i), words[i]) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data() + 48)), tag35);
  std::string read;
  ASSERT_TRUE(TamselInterface(2).ReadAssetTagThrough_zADU(&read));
  EXPECT_EQ(read, tag35);
  EXPECT_EQ(get32(wire.last().data(), 28), 8u);

  // Too long for its field: refused, nothing sent.
  std::size_t sent = wire.sent.size();
  EXPECT_FALSE(mp.WriteAssetTagThrough_zADU(std::string(36, 'X')));
  EXPECT_EQ(wire.sent.size(), sent);

  ASSERT_TRUE(mp.LockAssetTagThrough_zADU(1));
  EXPECT_EQ(wire.last().size(), 52u);
  EXPECT_EQ(get32(wire.last().data(), 28), 7u);
  EXPECT_EQ(get32(wire.last().data(), 48), 1u);
  // A locked tag is not written: the function reports no success.
  EXPECT_FALSE(mp.WriteAssetTagThrough_zADU("NEW"));
  ASSERT_TRUE(mp.ReadAssetTagThrough_zADU(&read));
  EXPECT_EQ(read, tag35);
}

TEST_F(AssetTag, ErrorCodesAndFlagsDecideTheResult) {
  struct Case {
    std::int32_t error;
    const char* line;
  } cases[] = {{-4, "BIOS does NOT support zADU\n"}, {-3, "SMI Not Initialized\n"}, {-2, "Invalid Data Structure\n"},
               {-1, "BIOS Interface Timeout\n"},     {-5, "Unknow Error: fffffffb\n"}};
  setDebugOutputEnabled(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    installWith([&](Description& d) { d.errorCodes[dwek::bios::command] = c.error; });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(TamselInterface(1).ReadAssetTagThrough_zADU());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.line), std::string::npos);
  }
  install(defaultProcessor());
  wire.tamper = [](std::uint8_t* reply, std::uint32_t) { dwek::put32(reply, 48, 0); };
  EXPECT_FALSE(TamselInterface(1).ReadAssetTagThrough_zADU());
  // A tag field without its NUL: read within its 36 bytes.
  wire.tamper = [](std::uint8_t* reply, std::uint32_t length) {
    ASSERT_EQ(length, 88u);
    std::memset(reply + 52, 'Q', 36);
  };
  std::string tag;
  EXPECT_TRUE(TamselInterface(1).ReadAssetTagThrough_zADU(&tag));
  EXPECT_EQ(tag, std::string(36, 'Q'));
}

// ---- the description ----

TEST(ManagementProcessorSection, IsReadFromTheMachineDescription) {
  testsupport::TempDir dir("mpmachine");
  testsupport::writeTextFile(dir.file("eeprom.bin"), std::string(128, '\x5A'));
  testsupport::writeTextFile(dir.file("machine.xml"), R"(<machine>
  <managementProcessor hardware="3" application="3" firmware="1.28" status="1" eepromFile="eeprom.bin"
                       apml="01 07 00 00" assetTag="TAG-7" zadu="0">
    <account user="Administrator" credential="x" type="1" privileges="0x1f" factory="1"/>
    <ioBits kind="port" index="3" value="0x11"/>
    <ioBits kind="register" index="0x40" value="0x44" failing="1"/>
    <i2cDevice bus="3" address="0x18" bridge="1" bytes="44 53"/>
    <error command="0x110" code="-5"/>
    <fault createFailures="2" sendStatuses="7 7 20" fifoEmpty="3" wrongSequence="11" repeatingIndex="1"/>
  </managementProcessor>
</machine>)");
  auto d = vm::loadManagementProcessor(vm::MachineDescription(dir.path));
  EXPECT_TRUE(d->libraryPresent);
  EXPECT_EQ(d->hardwareVersion, 3u);
  EXPECT_EQ(d->firmwareMajor, 1);
  EXPECT_EQ(d->firmwareMinor, 28);
  EXPECT_EQ(d->apmlTable, (Bytes{1, 7, 0, 0}));
  EXPECT_EQ(d->assetTag, "TAG-7");
  EXPECT_FALSE(d->zadu);
  ASSERT_EQ(d->accounts.size(), 1u);
  EXPECT_TRUE(d->accounts[0].factory);
  EXPECT_EQ(d->accounts[0].privileges, 0x1Fu);
  EXPECT_EQ(d->ports.at(3), 0x11);
  EXPECT_EQ(d->ioBitsFailing, std::vector<std::uint32_t>{0x40});
  // The identity EEPROM comes first: a 256-byte EEPROM at engine 2, A0h, padded with FFh.
  ASSERT_EQ(d->i2cDevices.size(), 2u);
  EXPECT_EQ(d->i2cDevices[0].bus, 2);
  EXPECT_EQ(d->i2cDevices[0].address, 0xA0);
  EXPECT_EQ(d->i2cDevices[0].kind, Description::I2cDevice::Kind::Eeprom);
  Bytes identity(128, 0x5A);
  identity.resize(256, 0xFF);
  EXPECT_EQ(d->i2cDevices[0].bytes, identity);
  EXPECT_TRUE(d->i2cDevices[1].bridge);
  EXPECT_EQ(d->i2cDevices[1].bytes, (Bytes{0x44, 0x53}));
  EXPECT_EQ(d->errorCodes.at(0x110), -5);
  EXPECT_EQ(d->createFailures, 2u);
  EXPECT_EQ(d->sendStatuses, (std::vector<std::uint32_t>{7, 7, 20}));
  EXPECT_EQ(d->wrongSequence, 11u);
  EXPECT_TRUE(d->apmlRepeatingIndex);

  testsupport::writeTextFile(dir.file("machine.xml"), "<machine><managementProcessor library='absent'/></machine>");
  EXPECT_FALSE(vm::loadManagementProcessor(vm::MachineDescription(dir.path))->libraryPresent);
  testsupport::writeTextFile(dir.file("machine.xml"), "<machine/>");
  EXPECT_FALSE(vm::loadManagementProcessor(vm::MachineDescription(dir.path))->libraryPresent);
}

// A blob the section names that cannot be read gives its device no bytes and is named with its element,
// so a supply whose FRU image is missing is no supply without identity.
TEST(ManagementProcessorSection, ABlobThatCannotBeReadIsNamed) {
  testsupport::TempDir dir("mpmachine");
  testsupport::writeTextFile(dir.file("ps1.bin"), std::string(256, '\x01'));
  testsupport::writeTextFile(dir.file("machine.xml"), R"(<machine>
  <managementProcessor apmlFile="gone.apml">
    <i2cDevice bus="3" address="0xA0" file="ps1.bin"/>
    <i2cDevice bus="3" address="0xA2" file="ps2.bin"/>
  </managementProcessor>
</machine>)");
  const auto d = vm::loadManagementProcessor(vm::MachineDescription(dir.path));
  ASSERT_EQ(d->i2cDevices.size(), 2u);
  EXPECT_EQ(d->i2cDevices[0].bytes, Bytes(256, 0x01));
  EXPECT_EQ(d->i2cDevices[1].bytes, Bytes{});
  EXPECT_TRUE(d->apmlTable.empty());
  const std::string blob = " the blob " + dir.path;
  EXPECT_EQ(d->descriptionErrors,
            (std::vector<std::string>{
                "gone.apml: the management processor's managementProcessor:" + blob +
                    "/gone.apml cannot be read: No such file or directory; it answers none",
                "ps2.bin: the management processor's i2cDevice bus 3 address 0xA2:" + blob +
                    "/ps2.bin cannot be read: No such file or directory; it answers none"}));
}

// Hexadecimal bytes that do not read are named as a blob that cannot be read is, and an ioBits entry
// whose index or value does not read is none, and named: taken as 0 it would overwrite index 0.
TEST(ManagementProcessorSection, BytesAndIoBitsThatDoNotReadAreNotTakenForOthers) {
  testsupport::TempDir dir("mpmachine");
  testsupport::writeTextFile(dir.file("machine.xml"), R"(<machine>
  <managementProcessor eeprom="0x01 0x02" apml="01 07 0">
    <i2cDevice bus="3" address="0x30" bytes="44 53 4G"/>
    <i2cDevice bus="3" address="0x32" bytes="44 53"/>
    <i2cDevice bus="3x" address="0x34" bytes="01"/>
    <i2cDevice bus="3" address="0x136" bytes="02"/>
    <ioBits kind="bits" index="0" value="0x5A"/>
    <ioBits kind="bits" index="O" value="0x99"/>
    <ioBits kind="register" index="73x" value="0x12"/>
    <ioBits kind="register" index="0x49" value="0x1FF"/>
    <ioBits kind="port" index="3"/>
    <ioBits kind="port" index="4" value="-1"/>
    <ioBits kind="status" index="99999999999" value="1"/>
    <ioBits kind="status" index="0x2" value="0x80"/>
  </managementProcessor>
</machine>)");
  const auto d = vm::loadManagementProcessor(vm::MachineDescription(dir.path));
  ASSERT_EQ(d->i2cDevices.size(), 2u);  // no identity EEPROM
  EXPECT_EQ(d->i2cDevices[0].bytes, Bytes{});
  EXPECT_EQ(d->i2cDevices[1].bytes, (Bytes{0x44, 0x53}));
  EXPECT_TRUE(d->apmlTable.empty());
  const std::string reading = " does not read as hexadecimal bytes; it answers none";
  const std::string numberReading = " does not read as a number up to 255; it answers nothing";
  const std::string ioBitsReading = ": its index or value does not read; it is left out";
  EXPECT_EQ(d->descriptionErrors,
            (std::vector<std::string>{
                "the management processor's managementProcessor: its attribute eeprom" + reading,
                "the management processor's managementProcessor: its attribute apml" + reading,
                "the management processor's ioBits 2" + ioBitsReading, "the management processor's ioBits 3" + ioBitsReading,
                "the management processor's ioBits 4" + ioBitsReading, "the management processor's ioBits 5" + ioBitsReading,
                "the management processor's ioBits 6" + ioBitsReading, "the management processor's ioBits 7" + ioBitsReading,
                "the management processor's i2cDevice bus 3 address 0x30: its attribute bytes" + reading,
                "the management processor's i2cDevice bus 3x address 0x34: its attribute bus" + numberReading,
                "the management processor's i2cDevice bus 3 address 0x136: its attribute address" + numberReading}));
  EXPECT_EQ(d->ioBits, (std::map<std::uint32_t, std::uint8_t>{{0, 0x5A}}));
  EXPECT_TRUE(d->registers.empty());
  EXPECT_TRUE(d->ports.empty());
  EXPECT_EQ(d->statusPorts, (std::map<std::uint32_t, std::uint8_t>{{2, 0x80}}));
}

// A fault word that is none and an error reply whose command or code does not read are named: the
// ioBits byte or the error meant to be injected would be missing, or an error put on command 0.
TEST(ManagementProcessorSection, AKindOrAnErrorThatDoesNotReadIsNamed) {
  testsupport::TempDir dir("mpmachine");
  testsupport::writeTextFile(dir.file("machine.xml"), R"(<machine>
  <managementProcessor>
    <ioBits kind="Register" index="73" value="0x12"/>
    <ioBits kind="register" index="74" value="0x13"/>
    <i2cDevice bus="3" address="0x30" kind="tempsensor" bytes="01"/>
    <error command="0x17" code="5"/>
    <error command="0x1G" code="6"/>
    <error command="0x32" code="seven"/>
    <error command="0x50"/>
  </managementProcessor>
</machine>)");
  const auto d = vm::loadManagementProcessor(vm::MachineDescription(dir.path));
  EXPECT_EQ(d->registers, (std::map<std::uint32_t, std::uint8_t>{{74, 0x13}}));
  EXPECT_EQ(d->errorCodes.size(), 1u);
  EXPECT_EQ(d->errorCodes.count(0), 0u);
  const std::string error = ": its command or code does not read; it is left out";
  EXPECT_EQ(d->descriptionErrors,
            (std::vector<std::string>{
                "the management processor's ioBits 1: its kind \"Register\" is none of bits, port, register, status "
                "and led; it is left out",
                "the management processor's i2cDevice bus 3 address 0x30: its kind \"tempsensor\" is no device kind; it "
                "answers as a register device",
                "the management processor's error 2" + error, "the management processor's error 3" + error,
                "the management processor's error 4" + error}));
}

// A plain number, firmware version, address, writeProtect, PIC value or power reading that does not read is
// named and left as if absent: kept silently, a processor meant to answer another version or a wired
// write protection passed for the default one.
TEST(ManagementProcessorSection, AValueThatDoesNotReadIsNamedAndLeftAsIfAbsent) {
  using Description = platform::ManagementProcessorDescription;
  const struct {
    const char* attributes;  // of the section
    const char* children;
    const char* error;
    std::function<bool(const Description&)> left;  // the value stays as if the attribute were absent
  } cases[] = {
      {"hardware='4x'", "", "the management processor's managementProcessor: its hardware=\"4x\" does not read; it is "
       "left as if absent", [](const Description& d) { return d.hardwareVersion == 4; }},
      {"firmware='2'", "", "the management processor's managementProcessor: its firmware=\"2\" does not read; it is "
       "left as if absent", [](const Description& d) { return d.firmwareMajor == 2; }},
      {"firmware='2.256'", "", "the management processor's managementProcessor: its firmware=\"2.256\" does not read; "
       "it is left as if absent", [](const Description& d) { return d.firmwareMajor == 2; }},
      {"", "<status flags='0x1G'/>", "the management processor's status: its flags=\"0x1G\" does not read; it is left "
       "as if absent", [](const Description& d) { return d.information.flags == Description().information.flags; }},
      {"", "<network mac='02:1a:4b:0c:0d'/>", "the management processor's network: its mac=\"02:1a:4b:0c:0d\" does "
       "not read; it is left as if absent", [](const Description& d) { return d.information.mac[0] == 0; }},
      {"", "<i2cDevice bus='3' address='0x30' bytes='01' writeProtect='1 2'/>", "the management processor's i2cDevice "
       "bus 3 address 0x30: its writeProtect=\"1 2\" does not read; it is left as if absent",
       [](const Description& d) { return d.i2cDevices.size() == 1 && !d.i2cDevices[0].protectWired; }},
      {"", "<i2cDevice bus='3' address='0x30' bytes='01' values='1=2 3=x'/>", "the management processor's i2cDevice "
       "bus 3 address 0x30: its values=\"3=x\" does not read; it is left as if absent",
       [](const Description& d) {
         return d.i2cDevices.size() == 1 && d.i2cDevices[0].picValues == std::map<std::uint8_t, std::uint16_t>{{1, 2}};
       }},
      {"", "<i2cDevice bus='3' address='0x30' bytes='01' lengthByte='256'/>", "the management processor's i2cDevice "
       "bus 3 address 0x30: its lengthByte=\"256\" does not read; it is left as if absent",
       [](const Description& d) { return d.i2cDevices.size() == 1 && d.i2cDevices[0].picLengthByte == -1; }},
      {"", "<i2cDevice bus='3' address='0x30' bytes='01' busyProbes='-1'/>", "the management processor's i2cDevice "
       "bus 3 address 0x30: its busyProbes=\"-1\" does not read; it is left as if absent",
       [](const Description& d) { return d.i2cDevices.size() == 1 && d.i2cDevices[0].busyProbes == 0; }},
      {"", "<power present='12W'/>", "the management processor's power: its present=\"12W\" does not read; it is left "
       "as if absent", [](const Description& d) { return d.power.presentReading == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testsupport::TempDir dir("mpmachine");
    testsupport::writeTextFile(dir.file("machine.xml"), std::string("<machine><managementProcessor ") + c.attributes +
                                                            ">" + c.children + "</managementProcessor></machine>");
    const auto d = vm::loadManagementProcessor(vm::MachineDescription(dir.path));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->descriptionErrors, std::vector<std::string>{c.error});
    EXPECT_TRUE(c.left(*d));
  }
}

// A second device at an address of a bus is named and left out, not hidden behind the first: the
// identity EEPROM's place, an engine's address and a segment's, while the same address on another
// engine or segment, or on the segment's engine, is a device of its own.
TEST(ManagementProcessorSection, ASecondDeviceAtAnAddressIsNamedAndLeftOut) {
  testsupport::TempDir dir("mpmachine");
  testsupport::writeTextFile(dir.file("machine.xml"), R"(<machine>
  <managementProcessor eeprom="01 02">
    <i2cDevice bus="2" address="0xA0" bytes="0A"/>
    <i2cDevice bus="2" address="0xA4" kind="eeprom" bytes="0A 03 00"/>
    <i2cDevice bus="2" address="0xA4" bytes="0B"/>
    <i2cDevice bus="3" address="0xA4" bytes="0C"/>
    <i2cDevice segment="4" address="0xA4" bytes="0D"/>
    <i2cDevice segment="4" bus="1" address="0xA4" bytes="0E"/>
    <i2cDevice segment="5" address="0xA4" bytes="0F"/>
  </managementProcessor>
</machine>)");
  const auto d = vm::loadManagementProcessor(vm::MachineDescription(dir.path));
  std::vector<Bytes> answering;
  for (const auto& device : d->i2cDevices) answering.push_back(device.bytes);
  Bytes identity{1, 2};
  identity.resize(256, 0xFF);
  EXPECT_EQ(answering, (std::vector<Bytes>{identity, {0x0A, 0x03, 0x00}, {0x0C}, {0x0D}, {0x0F}}));
  const std::string lead = "the management processor's i2cDevice bus ";
  const std::string tail = " (one listed before it, or the identity EEPROM at engine 2, A0h); it is left out";
  EXPECT_EQ(d->descriptionErrors,
            (std::vector<std::string>{lead + "2 address 0xA0: another device answers at A0h of engine 2" + tail,
                                      lead + "2 address 0xA4: another device answers at A4h of engine 2" + tail,
                                      lead + "1 address 0xA4: another device answers at A4h of segment 4" + tail}));
}

}  // namespace

namespace {

TEST_F(Mp, TheDefaultMachinesProcessorAnswersItsTables) {
  auto d = vm::loadManagementProcessor(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine"));
  ASSERT_TRUE(d->libraryPresent);
  install(*d);
  TamselInterface mp;
  EXPECT_TRUE(mp.isIoBitsUsable());
  EXPECT_EQ(mp.getHardwareVersion(), 4u);
  EXPECT_EQ(mp.getFirmwareMajor(), 2u);
  EXPECT_EQ(mp.getFirmwareMinor(), 10u);
  EXPECT_TRUE(mp.isXmc4FirmwareV2());
  std::vector<std::uint16_t> walked, listed;
  ASSERT_TRUE(mp.GetAPMLDeviceRecordIDByType(fanType, walked));
  ASSERT_TRUE(mp.GetAPMLDeviceRecordIDByTypeAlt(fanType, listed));
  EXPECT_EQ(walked, (std::vector<std::uint16_t>{0x0101, 0x0102, 0x0103}));
  EXPECT_EQ(listed, walked);
  Bytes eeprom;
  ASSERT_TRUE(mp.ReadXmcEeprom(eeprom));
  EXPECT_EQ(std::string(eeprom.begin() + 4, eeprom.begin() + 15), "CLV0A4B2601");
  // The discovery EEPROM behind the bridge starts with its signature.
  mp.DsBridgeReset(3, 0x30);
  mp.DsSkipRom(3, 0x30);
  mp.DsReadMemoryCommand(3, 0x30);
  mp.DsWriteByte(3, 0x30, 0);
  mp.DsWriteByte(3, 0x30, 0);
  std::string signature;
  for (int i = 0; i < 4; ++i) {
    mp.DsReadByte(3, 0x30);
    signature += static_cast<char>(mp.DsReadDataRegister(3, 0x30));
  }
  EXPECT_EQ(signature, "DSC1");
}

}  // namespace
