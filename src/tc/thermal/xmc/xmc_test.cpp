#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/xmc/operations.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class RecordingTime : public TimeOperations {
 public:
  void sleep(std::uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
  std::shared_ptr<ElapsedTimer> createElapsedTimer() override { return std::make_shared<ElapsedTimer>(); }
  std::int64_t getCurrentPOSIX_Time() override { return 0; }
  std::string getCurrentTimeText() override { return ""; }
  std::uint32_t total() const { return std::accumulate(sleeps.begin(), sleeps.end(), 0u); }
  std::vector<std::uint32_t> sleeps;
};

// A reply made from the request it answers.
using Responder = std::function<Bytes(const Bytes& request)>;

// The channel as the commands see it: every packet sent is kept, every receive takes the next responder
// (the last one answers all further receives).
class ScriptedMessenger : public Xmc::ChannelInterfaceMessenger {
 public:
  explicit ScriptedMessenger(std::shared_ptr<TimeOperations> time)
      : ChannelInterfaceMessenger(std::make_shared<Xmc::ChannelInterfaceConnection>(time), time) {}
  void send(const ByteBuffer& packet, bool) override {
    sent.emplace_back(packet.begin(), packet.end());
    heldAtSend.push_back(lockHeld && *lockHeld);
  }
  void receive(ByteBuffer& packet, bool) override {
    ++receives;
    heldAtReceive.push_back(lockHeld && *lockHeld);
    Responder responder = replies.front();
    if (replies.size() > 1) replies.pop_front();
    const Bytes reply = responder(sent.back());
    std::copy_n(reply.begin(), std::min<std::size_t>(reply.size(), packet.size()), packet.begin());
  }
  std::deque<Responder> replies;
  std::vector<Bytes> sent;
  int receives = 0;
  // Whether the exchange lock was held at each send and receive, when a lock is watched.
  std::shared_ptr<bool> lockHeld;
  std::vector<bool> heldAtSend, heldAtReceive;
};

// The channel lock as a flag, and how often it was taken.
class WatchedLock : public InterprocessNamedMutex {
 public:
  struct Held : InterprocessScopedLock {
    explicit Held(std::shared_ptr<bool> flag) : flag(std::move(flag)) { *this->flag = true; }
    ~Held() override { *flag = false; }
    std::shared_ptr<bool> flag;
  };
  std::unique_ptr<InterprocessScopedLock> lock(std::uint32_t timeoutSeconds) override {
    EXPECT_FALSE(*held) << "locks of one mutex do not nest";
    ++taken;
    timeout = timeoutSeconds;
    return std::make_unique<Held>(held);
  }
  std::shared_ptr<bool> held = std::make_shared<bool>(false);
  int taken = 0;
  std::uint32_t timeout = 0;
};

// An I2C reply echoing the request's sequence (or not), with an error code and the data bytes.
Responder i2cReply(std::uint32_t errorCode, Bytes data = {}, bool echo = true) {
  return [=](const Bytes& request) {
    Bytes reply(dwek::i2c::packetSize, 0);
    dwek::putHeader(reply.data(), dwek::i2c::packetSize,
                    dwek::get16(request.data(), dwek::sequenceOffset) + (echo ? 0 : 1), dwek::i2c::command);
    dwek::put32(reply.data(), dwek::errorCodeOffset, errorCode);
    std::copy(data.begin(), data.end(), reply.begin() + dwek::i2c::dataOffset);
    return reply;
  };
}

Bytes writtenBytes(const Bytes& request) {
  const auto first = request.begin() + dwek::i2c::dataOffset;
  return Bytes(first, first + request[dwek::i2c::writeCountOffset]);
}

std::vector<std::uint64_t> keys(const std::vector<EventStatus>& events) {
  std::vector<std::uint64_t> result;
  for (const EventStatus& event : events) result.push_back(event.getKey());
  return result;
}

struct Fixture {
  std::shared_ptr<RecordingTime> time = std::make_shared<RecordingTime>();
  std::shared_ptr<ScriptedMessenger> messenger = std::make_shared<ScriptedMessenger>(time);
  std::shared_ptr<Xmc::CommandFactory> factory = std::make_shared<Xmc::CommandFactory>(time, messenger, 1234);
};

TEST(XmcI2C_TransactionTest, AttemptsWaitsAndEventsFollowTheReplies) {
  const struct {
    const char* name;
    std::vector<Responder> replies;
    std::size_t sends;
    std::vector<std::uint64_t> events;
    bool dataValid;
    std::uint32_t waited;
  } cases[] = {
      {"at once", {i2cReply(0, {0xAB})}, 1, {}, true, 300},
      {"third attempt", {i2cReply(7), i2cReply(7), i2cReply(0, {0xAB})}, 3, {}, true, 3 * 300 + 2 * 1000},
      // A supply's own success: its data stand, no event.
      {"100 throughout", {i2cReply(100, {0xAB})}, 4, {}, true, 4 * 1300},
      {"105 throughout", {i2cReply(105)}, 4, {Xmc::DWEK::i2cBusyEvent}, false, 4 * 1300},
      {"7 throughout", {i2cReply(7)}, 4, {Xmc::DWEK::i2cErrorEvent}, false, 4 * 1300},
      {"100 then 0", {i2cReply(100), i2cReply(0, {0xAB})}, 2, {}, true, 2 * 300 + 1000},
      {"never the sequence", {i2cReply(0, {}, false)}, 4, {Xmc::DWEK::i2cNoReplyEvent}, false, 4 * (300 + 3000 + 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.messenger->replies.assign(c.replies.begin(), c.replies.end());
    Bytes write{0x10, 0xF0};
    WrappingByteBuffer buffer(write.data(), write.size());
    auto command = f.factory->createI2C_TransactionRequestCommand(0x30, 3, 2, 1, buffer);
    const auto events = command->execute();
    EXPECT_EQ(f.messenger->sent.size(), c.sends);
    EXPECT_EQ(keys(events), c.events);
    EXPECT_EQ(f.time->total(), c.waited);
    if (c.dataValid) {
      EXPECT_EQ(command->getErrorCode() % 100, 0u);
      Bytes data;
      command->getI2C_Data(data);
      EXPECT_EQ(data, Bytes{0xAB});
    } else {
      EXPECT_THROW(command->getErrorCode(), err::SoftwareAssertionError);
    }
  }
}

TEST(XmcI2C_TransactionTest, UnexpectedErrorCodeTravelsInItsMessage) {
  Fixture f;
  f.messenger->replies = {i2cReply(7)};
  Bytes write{0x10, 0xF0};
  WrappingByteBuffer buffer(write.data(), write.size());
  const auto events = f.factory->createI2C_TransactionRequestCommand(0x30, 3, 2, 1, buffer)->execute();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].getMessages().size(), 1u);
  EXPECT_EQ(events[0].getMessages()[0].getKey(), Xmc::DWEK::i2cErrorMessage);
  EXPECT_EQ(events[0].getMessages()[0].getArguments().at(0).asUnsignedInt(), 7u);
}

TEST(XmcI2C_TransactionTest, RequestCarriesTheTransferAndAFreshSequenceEverySend) {
  Fixture f;
  f.messenger->replies = {i2cReply(0, {}, false)};
  Bytes write(40);
  std::iota(write.begin(), write.end(), 1);
  WrappingByteBuffer buffer(write.data(), write.size());
  f.factory->createI2C_TransactionRequestCommand(0x1A2, 5, 32, 40, buffer)->execute();
  ASSERT_EQ(f.messenger->sent.size(), 4u);
  EXPECT_EQ(f.messenger->receives, 16);
  const Bytes& request = f.messenger->sent[0];
  ASSERT_EQ(request.size(), dwek::i2c::packetSize);
  EXPECT_EQ(dwek::get16(request.data(), dwek::sizeOffset), 57);
  EXPECT_EQ(dwek::get16(request.data(), dwek::commandOffset), 0x72);
  // The guard is the processor's setting, never a text of the command's own.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.data() + 12)),
            platform::managementProcessorGuard(platform::ManagementProcessorGuard::Factory));
  EXPECT_EQ(dwek::get16(request.data(), dwek::i2c::addressOffset), 0x1A2);
  EXPECT_EQ(request[dwek::i2c::busOffset], 5);
  EXPECT_EQ(request[dwek::i2c::readCountOffset], 40);
  // Only the first 32 bytes fit the packet.
  EXPECT_EQ(writtenBytes(request), Bytes(write.begin(), write.begin() + 32));
  std::vector<std::uint16_t> sequences;
  for (const Bytes& sent : f.messenger->sent) sequences.push_back(dwek::get16(sent.data(), dwek::sequenceOffset));
  std::sort(sequences.begin(), sequences.end());
  EXPECT_EQ(std::unique(sequences.begin(), sequences.end()), sequences.end());
}

TEST(XmcI2C_TransactionTest, ReadDataIsCappedAtThePacketsArea) {
  Fixture f;
  Bytes reply(32);
  std::iota(reply.begin(), reply.end(), 100);
  f.messenger->replies = {i2cReply(0, reply)};
  Bytes write{0x01, 0xFF};
  WrappingByteBuffer buffer(write.data(), write.size());
  auto command = f.factory->createI2C_TransactionRequestCommand(0x30, 3, 2, 40, buffer);
  EXPECT_TRUE(command->execute().empty());
  Bytes data;
  command->getI2C_Data(data);
  EXPECT_EQ(data, reply);
}

TEST(XmcI2C_TransactionTest, WriteCountBeyondThePacketIsRefusedBeforeAnythingIsSent) {
  Fixture f;
  f.messenger->replies = {i2cReply(0)};
  Bytes write(33, 0x11);
  WrappingByteBuffer buffer(write.data(), write.size());
  EXPECT_THROW(f.factory->createI2C_TransactionRequestCommand(0x30, 3, 33, 0, buffer), err::SoftwareInvalidArgument);
  EXPECT_TRUE(f.messenger->sent.empty());
}

TEST(XmcI2C_TransactionTest, SequenceNumbersRepeatUnderAFixedFactorySeed) {
  const auto drawn = [](unsigned seed) {
    Fixture f;
    f.factory = std::make_shared<Xmc::CommandFactory>(f.time, f.messenger, seed);
    f.messenger->replies = {i2cReply(0)};
    Bytes write{0x01, 0xFF};
    WrappingByteBuffer buffer(write.data(), write.size());
    for (int i = 0; i < 3; ++i) f.factory->createI2C_TransactionRequestCommand(0x30, 3, 2, 1, buffer)->execute();
    std::vector<std::uint16_t> sequences;
    for (const Bytes& sent : f.messenger->sent) sequences.push_back(dwek::get16(sent.data(), dwek::sequenceOffset));
    return sequences;
  };
  const auto first = drawn(99);
  EXPECT_EQ(first, drawn(99));
  EXPECT_NE(first, drawn(100));
  // Commands of one factory draw on: no two of them start the same sequence.
  EXPECT_FALSE(first[0] == first[1] && first[1] == first[2]);
}

// The PCI functions of the board, filtered as the host's would be.
class ListedPci : public PCI_Operations {
 public:
  std::vector<PCI::PCI_Header> getPCI_Headers(Filter filter) const override {
    std::vector<PCI::PCI_Header> result;
    for (const auto& header : headers)
      if (filter(header)) result.push_back(header);
    return result;
  }
  Optional<std::uint16_t> getSystemSlotID(const PCI::PCI_Header&) override { return {}; }
  boost::shared_ptr<PCI::PCI_ExpressCapability> getPCI_ExpressCapabilities(const PCI::PCI_Header&) const override {
    return {};
  }
  std::string getPCI_LocationText(const PCI::PCI_Header&) override { return ""; }
  std::vector<PCI::PCI_Header> headers;
};

struct Facade : Fixture {
  boost::shared_ptr<ListedPci> pci = boost::make_shared<ListedPci>();
  Xmc::Xmc_Operations operations{factory, pci, time};
};

Responder statusReply(std::uint32_t errorCode, std::uint8_t console) {
  return [=](const Bytes&) {
    Bytes reply(dwek::version::statusReplySize, 0);
    dwek::put32(reply.data(), dwek::errorCodeOffset, errorCode);
    reply[dwek::version::statusOffset] = console;
    return reply;
  };
}

TEST(XmcOperationsTest, RemoteConsoleComesFromTheStatusQuery) {
  for (const std::uint8_t console : {std::uint8_t(0x80), std::uint8_t(0)}) {
    Facade f;
    f.messenger->replies = {statusReply(5, console)};
    bool inUse = console == 0;
    EXPECT_TRUE(f.operations.isRemoteConsoleInUse(inUse).empty());
    EXPECT_EQ(inUse, console != 0);
    ASSERT_EQ(f.messenger->sent.size(), 1u);
    EXPECT_EQ(f.messenger->sent[0].size(), 8u);
    EXPECT_EQ(dwek::get16(f.messenger->sent[0].data(), dwek::sequenceOffset), 1);
    EXPECT_EQ(dwek::get16(f.messenger->sent[0].data(), dwek::commandOffset), 2);
  }
}

TEST(XmcOperationsTest, GenerationComesFromTheStatusQuerysClassAndApplication) {
  const struct {
    std::uint8_t application, boardClass;
    Xmc::Xmc_Version version;
  } cases[] = {
      {0, 3, Xmc::Xmc1}, {1, 4, Xmc::Xmc2}, {2, 5, Xmc::Xmc3}, {2, 6, Xmc::Xmc3}, {0, 7, Xmc::XmcUnknown},
      {3, 0, Xmc::Xmc3}, {4, 9, Xmc::Xmc4}, {5, 3, Xmc::XmcUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.application) * 100 + c.boardClass);
    Facade f;
    f.messenger->replies = {[&](const Bytes&) {
      Bytes reply(dwek::version::statusReplySize, 0);
      reply[dwek::version::applicationOffset] = c.application;
      reply[dwek::version::boardClassOffset] = c.boardClass;
      return reply;
    }};
    Xmc::Xmc_Version version = Xmc::Xmc1;
    EXPECT_TRUE(f.operations.getXmc_Type(version).empty());
    EXPECT_EQ(version, c.version);
  }
  Facade failing;
  failing.messenger->replies = {[](const Bytes&) -> Bytes { throw err::DeviceDriverError("here", "gone", "kvnci.dll"); }};
  Xmc::Xmc_Version version = Xmc::Xmc4;
  EXPECT_TRUE(containsFailure(failing.operations.getXmc_Type(version)));
  EXPECT_EQ(version, Xmc::XmcUnknown);
}

TEST(XmcOperationsTest, EntryLevelModelIsFoundByEitherSubsystem) {
  const struct {
    std::uint16_t subsystem;
    bool present;
  } cases[] = {{0x31FA, true}, {0x0100, true}, {0x31FB, false}};
  for (const auto& c : cases) {
    Facade f;
    f.pci->headers = {PCI::PCI_Header(1, 0, 1, 0x102B, 0x0522, 0x103D, c.subsystem, 0, 3, 0, 0)};
    bool present = !c.present;
    EXPECT_TRUE(f.operations.isZQL(present).empty());
    EXPECT_EQ(present, c.present) << std::hex << c.subsystem;
  }
}

// One register operation against the bytes it writes and the value it makes of the bytes it reads.
struct RegisterCase {
  const char* name;
  std::function<std::vector<EventStatus>(Xmc::Xmc_Operations&, std::string& value)> call;
  Bytes reply;
  std::uint16_t address;
  std::uint8_t bus;
  Bytes written;
  std::uint8_t readCount;
  std::string value;
};

template <std::size_t N>
void expectRegisterCases(const RegisterCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Facade f;
    f.messenger->replies = {i2cReply(0, c.reply)};
    std::string value;
    EXPECT_TRUE(c.call(f.operations, value).empty());
    EXPECT_EQ(value, c.value);
    ASSERT_EQ(f.messenger->sent.size(), 1u);
    const Bytes& request = f.messenger->sent[0];
    EXPECT_EQ(dwek::get16(request.data(), dwek::i2c::addressOffset), c.address);
    EXPECT_EQ(request[dwek::i2c::busOffset], c.bus);
    EXPECT_EQ(request[dwek::i2c::readCountOffset], c.readCount);
    EXPECT_EQ(writtenBytes(request), c.written);
  }
}

TEST(XmcOperationsTest, RegisterOperationsWriteChecksummedRequestsAndDecodeTheReply) {
  std::uint8_t bus = 2, address = 0x58;
  const auto word = [](unsigned short w) { return std::to_string(w); };
  const RegisterCase cases[] = {
      {"average power count",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned short w = 0;
         auto r = o.getAveragePowerCount(w);
         v = word(w);
         return r;
       },
       {0x01, 0x2C, 0x5E}, 0x30, 3, {0x10, 0xF0}, 3, "300"},
      {"duty cycle high word",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned short w = 0;
         auto r = o.getAveragePowerCapDutyCycleMSW(w);
         v = word(w);
         return r;
       },
       {0x12, 0x34, 0}, 0x30, 3, {0x0E, 0xF2}, 3, "4660"},
      {"cap mode, low byte first",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned char reg = 0x3A;
         unsigned short w = 0;
         auto r = o.getQuenmoorPowerCAPMode(bus, address, reg, w);
         v = word(w);
         return r;
       },
       {0x34, 0x12, 0xBA}, 0x58, 2, {0x3A, 0xC6}, 3, "4660"},
      {"cap mode write",
       [&](Xmc::Xmc_Operations& o, std::string&) {
         unsigned char reg = 0x3A;
         return o.setQuenmoorPowerCAPMode(bus, address, reg, 0x1234);
       },
       {}, 0x58, 2, {0x3A, 0x34, 0x12, 0x80}, 0, ""},
      // The value goes with its register; the address checksum covers both.
      {"fan PWM write",
       [&](Xmc::Xmc_Operations& o, std::string&) {
         unsigned char reg = 0x20, pwm = 0x55;
         return o.setQuenmoorFanPWM(bus, address, reg, pwm);
       },
       {}, 0x58, 2, {0x20, 0x55, 0x33}, 0, ""},
      {"supply firmware, address checksum",
       [&](Xmc::Xmc_Operations& o, std::string& v) { return o.getPowerSupplyFirmwareVersion(bus, address, v); },
       {0x00, 0xAB}, 0x58, 2, {0x00, 0xA8}, 2, "10.11"},
      // The supply's FRU fields are read as the plain memory the FRU is: the offset alone is written, so
      // no check byte lands in the FRU's image.
      {"supply serial number",
       [&](Xmc::Xmc_Operations& o, std::string& v) { return o.getPowerSupplySerialNumber(bus, address, v); },
       {'5', 'A', 'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5', 'z'}, 0x58, 2, {0x5B}, 14,
       "5ABCDEF012345z"},
      {"supply serial number with a dash is left alone",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         v = "kept";
         return o.getPowerSupplySerialNumber(bus, address, v);
       },
       {'5', 'A', '-', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5', 'z'}, 0x58, 2, {0x5B}, 14, "kept"},
      {"supply spare part",
       [&](Xmc::Xmc_Operations& o, std::string& v) { return o.getPowerSupplySparePartNumber(bus, address, v); },
       {'6', '6', '0', '1', '8', '4', '-', '0', '0', '1'}, 0x58, 2, {0x12}, 10, "660184-001"},
      {"feature class",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned char c = 0;
         auto r = o.getPowerSupplyFeatureClass(bus, address, c);
         v = std::to_string(c);
         return r;
       },
       {0x07}, 0x58, 2, {0xBE}, 1, "7"},
      {"redundancy, bit 3",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         bool flag = false;
         auto r = o.isPowerSupplyRedundancySupported(bus, address, flag);
         v = std::to_string(flag);
         return r;
       },
       {0x08}, 0x58, 2, {0x86}, 1, "1"},
      {"supply type set by bit 7",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         bool flag = false;
         auto r = o.getPowerSupplyType(bus, address, flag);
         v = std::to_string(flag);
         return r;
       },
       {0x80}, 0x58, 2, {0xBF}, 1, "1"},
      {"supply type cleared with bit 7",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         bool flag = true;
         auto r = o.getPowerSupplyType(bus, address, flag);
         v = std::to_string(flag);
         return r;
       },
       {0x7F}, 0x58, 2, {0xBF}, 1, "0"},
      {"microcontroller firmware, second image",
       [&](Xmc::Xmc_Operations& o, std::string& v) { return o.getPsFirmwareVersion_uC(bus, address, v); },
       {0x02, 0, 1, 2, 0, 0, 5, 6, 0, 0, 0}, 0x58, 2, {0x00, 0x60, 0x61, 0x63, 0x65, 0x67, 0xB8}, 11, "6.5"},
      {"microcontroller firmware, first image",
       [&](Xmc::Xmc_Operations& o, std::string& v) { return o.getPsFirmwareVersion_uC(bus, address, v); },
       {0x00, 0, 1, 2, 0, 0, 5, 6, 0, 0, 0}, 0x58, 2, {0x00, 0x60, 0x61, 0x63, 0x65, 0x67, 0xB8}, 11, "2.1"},
      {"power micro version with pass",
       [&](Xmc::Xmc_Operations& o, std::string& v) { return o.getHostPWRMicroVersion(2, 0x58, 0x05, 20, v); },
       {0, 0x23, 0xC5}, 0x58, 2, {0x05, 0xFB}, 3, "2.3.5"},
      {"power micro version",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned char reg = 0x05;
         return o.getHostPWRMicroVersion(bus, address, reg, v);
       },
       {0, 0x23, 0xC5}, 0x58, 2, {0x05, 0xFB}, 3, "2.3"},
      {"power micro type",
       [&](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned char reg = 0x06;
         return o.getHostPWRMicroType(bus, address, reg, v);
       },
       {0, 20, 0}, 0x58, 2, {0x06, 0xFA}, 3, "Dovak"},
  };
  expectRegisterCases(cases);
}

TEST(XmcI2C_OperationsTest, GenericAccessesWriteTheirBytesAndDecodeTheRead) {
  const RegisterCase cases[] = {
      {"read short, high byte first",
       [](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned short w = 0;
         auto r = o.i2cReadShort(1, 0xA0, 0x30, w);
         v = std::to_string(w);
         return r;
       },
       {0x12, 0x34}, 0xA0, 1, {0x30, 0x30}, 2, "4660"},
      {"write short, low byte first",
       [](Xmc::Xmc_Operations& o, std::string&) { return o.i2cWriteShort(1, 0x40, 0x05, 0x1234); },
       {}, 0x40, 1, {0x05, 0x34, 0x12, 0x75}, 0, ""},
      // A sum already 0 modulo 256 gives the checksum 0.
      {"write short, zero checksum",
       [](Xmc::Xmc_Operations& o, std::string&) { return o.i2cWriteShort(1, 0x80, 0x80, 0x0000); },
       {}, 0x80, 1, {0x80, 0x00, 0x00, 0x00}, 0, ""},
      {"read byte",
       [](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned char b = 0;
         auto r = o.i2cReadByteNoChecksum(4, 0x1A4, 0x07, b);
         v = std::to_string(b);
         return r;
       },
       {0x99}, 0x1A4, 4, {0x07}, 1, "153"},
      {"read data",
       [](Xmc::Xmc_Operations& o, std::string& v) {
         std::vector<std::uint8_t> d{1, 2, 3, 4, 5};
         auto r = o.i2cReadDataNoChecksum(4, 0x50, 0x07, 3, d);
         v = std::string(d.begin(), d.end());
         return r;
       },
       {'a', 'b', 'c'}, 0x50, 4, {0x07}, 3, "abc"},
      {"write byte",
       [](Xmc::Xmc_Operations& o, std::string&) { return o.i2cWriteByteNoChecksum(4, 0x50, 0x07, 0xEE); },
       {}, 0x50, 4, {0x07, 0xEE}, 0, ""},
      {"access",
       [](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned char b = 0;
         auto r = o.i2cAccessNoChecksum(4, 0x50, {9, 8, 7}, b);
         v = std::to_string(b);
         return r;
       },
       {0x42}, 0x50, 4, {9, 8, 7}, 1, "66"},
      {"backplane application version",
       [](Xmc::Xmc_Operations& o, std::string& v) {
         unsigned char b = 9;
         auto r = o.getNVMe_BackplaneApplicationVersion(6, b);
         v = std::to_string(b);
         return r;
       },
       {0x21}, 0x80, 6, {0x00, 0x80}, 1, "33"},
      {"backplane type",
       [](Xmc::Xmc_Operations& o, std::string& v) { return o.getNVMe_BackplaneType(6, v); },
       {2}, 0x80, 6, {0x03, 0x7D}, 1, "NVMe Tarnel"},
      {"backplane type unknown",
       [](Xmc::Xmc_Operations& o, std::string& v) { return o.getNVMe_BackplaneType(6, v); },
       {4}, 0x80, 6, {0x03, 0x7D}, 1, "Invalid"},
  };
  expectRegisterCases(cases);
}

TEST(XmcI2C_OperationsTest, AccessOfMoreBytesThanAPacketCarriesIsRefusedUnsent) {
  for (const std::size_t length : {33u, 40u, 300u}) {
    Facade f;
    f.messenger->replies = {i2cReply(0, {0x42})};
    unsigned char value = 5;
    const auto events = f.operations.i2cAccessNoChecksum(4, 0x50, Bytes(length, 0x11), value);
    EXPECT_TRUE(containsFailure(events)) << length;
    EXPECT_TRUE(f.messenger->sent.empty()) << length;
    EXPECT_EQ(value, 5);
  }
}

// A supply microcontroller whose FRU byte at offset n is n, read in records of 16.
Responder fruRecord(std::uint8_t failingRecord = 0xFF) {
  return [=](const Bytes& request) {
    const std::uint8_t record = request[dwek::i2c::dataOffset + 1];
    Bytes data(17);
    for (unsigned i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(record * 16 + i);
    return i2cReply(record == failingRecord ? 7 : 0, data)(request);
  };
}

TEST(XmcI2C_OperationsTest, FruOfTheSupplyMicrocontrollerIsReadByRecords) {
  const struct {
    const char* name;
    std::uint8_t offset, count;
    std::size_t vectorSize;
    std::uint8_t failingRecord;
    std::vector<std::uint8_t> records;
    Bytes expected;
    bool failed;
  } cases[] = {
      {"inside two records", 91, 14, 14, 0xFF, {5, 6}, {91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104}, false},
      {"nothing to read", 16, 0, 0, 0xFF, {}, {}, false},
      {"short vector", 0, 20, 3, 0xFF, {0, 1}, {0, 1, 2}, false},
      // The failing record is tried four times, and the read ends there.
      {"second record fails", 14, 4, 4, 1, {0, 1, 1, 1, 1}, {14, 15, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Facade f;
    f.messenger->replies = {fruRecord(c.failingRecord)};
    Bytes data(c.vectorSize, 0);
    const auto events = f.operations.readFRU_uC(0x3C, 2, c.offset, c.count, data);
    EXPECT_EQ(containsFailure(events), c.failed);
    EXPECT_EQ(data, c.expected);
    std::vector<std::uint8_t> records;
    for (const Bytes& sent : f.messenger->sent) {
      const Bytes written = writtenBytes(sent);
      ASSERT_EQ(written.size(), 3u);
      EXPECT_EQ(written[0], 0x22);
      EXPECT_EQ(static_cast<std::uint8_t>(0x3C + written[0] + written[1] + written[2]), 0);
      EXPECT_EQ(sent[dwek::i2c::readCountOffset], 17);
      records.push_back(written[1]);
    }
    EXPECT_EQ(records, c.records);
  }
}

TEST(XmcI2C_OperationsTest, SupplyMicrocontrollerFieldsComeFromItsFru) {
  Facade f;
  // Serial number letters at 5Bh..68h, then the feature class at BEh.
  const std::string serial = "7ABCDEFGHIJKLM";
  f.messenger->replies = {[&](const Bytes& request) {
    const std::uint8_t record = request[dwek::i2c::dataOffset + 1];
    Bytes data(17, 0);
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned offset = record * 16 + i;
      if (offset >= 0x5B && offset < 0x5B + 14) data[i] = serial[offset - 0x5B];
      if (offset == 0xBE) data[i] = 0x44;
    }
    return i2cReply(0, data)(request);
  }};
  unsigned char bus = 2, address = 0x3C, featureClass = 0;
  std::string text;
  EXPECT_TRUE(f.operations.getPsSerialNumber_uC(bus, address, text).empty());
  EXPECT_EQ(text, serial);
  EXPECT_TRUE(f.operations.getPSFeatureClass_uC(bus, address, featureClass).empty());
  EXPECT_EQ(featureClass, 0x44);
}

TEST(XmcI2C_OperationsTest, BackplaneIdentificationKeepsEveryRegistersStatus) {
  const std::string stored = "BP-16 NVMe";
  const auto answer = [&](std::uint8_t failing) {
    return [=](const Bytes& request) {
      const std::uint8_t reg = request[dwek::i2c::dataOffset];
      const std::size_t index = reg - 0x10;
      const std::uint8_t c = index < stored.size() ? stored[index] : 0;
      return i2cReply(reg == failing ? 7 : 0, {c})(request);
    };
  };
  {
    Facade f;
    f.messenger->replies = {answer(0)};
    std::string id = "old";
    EXPECT_TRUE(f.operations.getNVMe_BackplaneIDString(6, id).empty());
    EXPECT_EQ(id, "BP16 NVMe");
    EXPECT_EQ(f.messenger->sent.size(), 16u);
  }
  {
    Facade f;
    f.messenger->replies = {answer(0x15)};
    std::string id;
    const auto events = f.operations.getNVMe_BackplaneIDString(6, id);
    EXPECT_EQ(id, "BP16NVMe");
    EXPECT_EQ(keys(events), std::vector<std::uint64_t>{Xmc::DWEK::i2cErrorEvent});
  }
}

// An I/O-bits reply with the processor's status and byte, the request's fields echoed.
Responder ioBitsReply(std::uint32_t status, std::uint8_t value) {
  return [=](const Bytes& request) {
    Bytes reply = request;
    dwek::put32(reply.data(), dwek::iobits::statusOffset, status);
    reply[dwek::iobits::valueOffset] = value;
    return reply;
  };
}

TEST(XmcIOBitsTest, OperationsSendTheirCodeAndTakeTheByteOnlyWhenTheProcessorAgrees) {
  const struct {
    const char* name;
    std::function<std::vector<EventStatus>(Xmc::Xmc_Operations&, unsigned char&)> call;
    std::uint32_t operation, index;
    std::uint8_t sentValue;
    std::uint32_t status;
    std::uint8_t expected;
    bool failed;
  } cases[] = {
      {"memory id", [](Xmc::Xmc_Operations& o, unsigned char& b) { return o.readMEMID_ByteAt(2, b); }, 1, 2, 0, 0, 0x5A, false},
      {"inputs", [](Xmc::Xmc_Operations& o, unsigned char& b) { return o.readGPI_ByteAt(6, b); }, 2, 6, 0, 0, 0x5A, false},
      {"outputs, index of four bits", [](Xmc::Xmc_Operations& o, unsigned char& b) { return o.readGPO_ByteAt(0x13, b); },
       10, 3, 0, 0, 0x5A, false},
      {"write", [](Xmc::Xmc_Operations& o, unsigned char&) { return o.writeGPO_ByteAt(1, 0x81); }, 4, 1, 0x81, 0, 0xEE,
       false},
      // The processor's refusal: the byte it sent along is no reading.
      {"refused read", [](Xmc::Xmc_Operations& o, unsigned char& b) { return o.readGPI_ByteAt(6, b); }, 2, 6, 0, 3, 0xEE,
       true},
      {"refused write", [](Xmc::Xmc_Operations& o, unsigned char&) { return o.writeGPO_ByteAt(1, 0x81); }, 4, 1, 0x81, 5,
       0xEE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Facade f;
    f.messenger->replies = {ioBitsReply(c.status, 0x5A)};
    unsigned char value = 0xEE;
    const auto events = c.call(f.operations, value);
    EXPECT_EQ(containsFailure(events), c.failed);
    EXPECT_EQ(value, c.expected);
    ASSERT_EQ(f.messenger->sent.size(), 1u);
    const Bytes& request = f.messenger->sent[0];
    ASSERT_EQ(request.size(), 28u);
    EXPECT_EQ(dwek::get16(request.data(), dwek::commandOffset), 0x88);
    EXPECT_EQ(dwek::get32(request.data(), dwek::iobits::operationOffset), c.operation);
    EXPECT_EQ(dwek::get32(request.data(), dwek::iobits::indexOffset), c.index);
    EXPECT_EQ(request[dwek::iobits::valueOffset], c.sentValue);
  }
}

TEST(XmcIOBitsTest, FanStatusWordIsBuiltFromTwoInputBytes) {
  Facade f;
  f.messenger->replies = {[](const Bytes& request) {
    return ioBitsReply(0, dwek::get32(request.data(), dwek::iobits::indexOffset) == 6 ? 0xA1 : 0x07)(request);
  }};
  unsigned short bits = 0xFFFF;
  EXPECT_TRUE(f.operations.getFanStatusBits(bits).empty());
  EXPECT_EQ(bits, 0xA107);

  Facade refused;
  refused.messenger->replies = {ioBitsReply(0, 0xA1), ioBitsReply(2, 0x07)};
  bits = 0x1234;
  EXPECT_TRUE(containsFailure(refused.operations.getFanStatusBits(bits)));
  EXPECT_EQ(bits, 0xA134);
}

// The channel library as the messenger sees it, each entry's status scripted.
class ScriptedConnection : public Xmc::ChannelInterfaceConnection {
 public:
  explicit ScriptedConnection(std::shared_ptr<TimeOperations> time) : ChannelInterfaceConnection(time) {}
  std::uint32_t initialize() override { return record("initialize", initializeStatus); }
  std::uint32_t create(void** handle, std::uint32_t) override {
    if (createStatus == 0) *handle = this;
    return record("create", createStatus);
  }
  std::uint32_t close(void*) override { return record("close", 0); }
  std::uint32_t send(void*, const void*, std::uint32_t length, std::uint32_t* status) override {
    lengths.push_back(length);
    *status = transferStatus;
    return record("send", length);
  }
  std::uint32_t receive(void*, void*, std::uint32_t, std::uint32_t* status, std::uint32_t) override {
    *status = transferStatus;
    return record("receive", 0);
  }
  std::uint32_t record(const std::string& call, std::uint32_t result) {
    calls.push_back(call);
    return result;
  }
  std::uint32_t initializeStatus = 0, createStatus = 0, transferStatus = 0;
  std::vector<std::string> calls;
  std::vector<std::uint32_t> lengths;
};

// A messenger's library, scripted, and one packet to send.
class XmcMessengerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingTime> time = std::make_shared<RecordingTime>();
  std::shared_ptr<ScriptedConnection> connection = std::make_shared<ScriptedConnection>(time);
  Bytes packet = Bytes(8, 1);
  WrappingByteBuffer buffer{packet.data(), packet.size()};
};

TEST_F(XmcMessengerTest, TheChannelOpensOnceAndLibraryFailuresBecomeDriverErrors) {
  {
    Xmc::ChannelInterfaceMessenger messenger(connection, time);
    messenger.send(buffer, true);
    messenger.send(buffer, true);
    messenger.receive(buffer, true);
    EXPECT_EQ(connection->lengths, (std::vector<std::uint32_t>{8, 8}));
  }
  EXPECT_EQ(connection->calls,
            (std::vector<std::string>{"initialize", "create", "send", "send", "receive", "close"}));

  const struct {
    const char* name;
    std::uint32_t initialize, create, transfer;
    std::string message;
  } failures[] = {
      {"initialize", 3, 0, 0, "Unable to initialize channel interface, status = 3"},
      {"create", 0, 4, 0, "Unable to create channel interface, status = 4"},
      {"send", 0, 0, 41, "Unable to send DWEK packet to channel interface, status = 41"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto failing = std::make_shared<ScriptedConnection>(time);
    failing->initializeStatus = c.initialize;
    failing->createStatus = c.create;
    failing->transferStatus = c.transfer;
    Xmc::ChannelInterfaceMessenger messenger(failing, time);
    try {
      messenger.send(buffer, true);
      ADD_FAILURE() << "no exception";
    } catch (const err::DeviceDriverError& e) {
      EXPECT_EQ(e.getMessage(), c.message);
      EXPECT_EQ(e.getDriverIdentifier(), "kvnci.dll");
      EXPECT_EQ(e.toStatusEntry().getKey(), 183u);
    }
  }
  EXPECT_THROW(Xmc::ChannelInterfaceMessenger(nullptr, time), err::SoftwareAssertionError);
}

// A receive that failed may still have its reply coming: the next send goes out on a new channel, the
// sends after it on that one.
TEST_F(XmcMessengerTest, AFailedReceiveMakesTheNextSendOpenANewChannel) {
  Xmc::ChannelInterfaceMessenger messenger(connection, time);
  messenger.send(buffer, true);
  connection->transferStatus = 21;
  EXPECT_THROW(messenger.receive(buffer, true), err::DeviceDriverError);
  connection->transferStatus = 0;
  connection->calls.clear();
  messenger.send(buffer, true);
  messenger.receive(buffer, true);
  messenger.send(buffer, true);
  EXPECT_EQ(connection->calls,
            (std::vector<std::string>{"close", "initialize", "create", "send", "receive", "send"}));
}

// One supply record of the block: six bytes, a skipped field, the spare part, the serial and the firmware.
Bytes supplyRecord(const std::string& sparePart, const std::string& serial, std::uint8_t major, std::uint8_t minor) {
  Bytes record(6, 0xEE);
  record.insert(record.end(), {2, 0xAA, 0xBB});
  record.push_back(static_cast<std::uint8_t>(sparePart.size()));
  record.insert(record.end(), sparePart.begin(), sparePart.end());
  record.push_back(static_cast<std::uint8_t>(serial.size()));
  record.insert(record.end(), serial.begin(), serial.end());
  record.insert(record.end(), {0, 0, major, minor, 0});
  return record;
}

// A block reply: the length byte and its unit flag, then the records from position 8.
Responder blockReply(std::uint32_t errorCode, std::uint8_t length, std::uint8_t unit, const Bytes& records) {
  return [=](const Bytes&) {
    Bytes reply(dwek::block::replySize, 0);
    dwek::put32(reply.data(), dwek::errorCodeOffset, errorCode);
    Bytes data(8, 0);
    data[1] = length;
    data[2] = unit;
    data.insert(data.end(), records.begin(), records.end());
    std::copy_n(data.begin(), std::min(data.size(), dwek::block::dataSize), reply.begin() + dwek::block::replyDataOffset);
    return reply;
  };
}

TEST(XmcBlockTest, SupplyBlockFillsTheCallersRecordsInOrder) {
  const Bytes first = supplyRecord("SP-1", "SER1", 2, 10);
  const Bytes second = supplyRecord("SP-22", "SER22", 1, 5);
  const Bytes empty(7, 0);
  Bytes three = first;
  three.insert(three.end(), second.begin(), second.end());
  three.insert(three.end(), first.begin(), first.end());
  Bytes emptyThenFull = empty;
  emptyThenFull.insert(emptyThenFull.end(), second.begin(), second.end());
  // A record cut by the block's length: its serial number would run past the end.
  Bytes cut = first;
  cut.insert(cut.end(), second.begin(), second.begin() + 14);

  const struct {
    const char* name;
    Responder reply;
    std::size_t elements;
    std::vector<std::string> serials;
    std::vector<std::string> firmware;
    bool failed;
  } cases[] = {
      {"length in units of four", blockReply(0, 0x20, 0x80, three), 2, {"SER1", "SER22"}, {"2.10", "1.5"}, false},
      {"vector bounds the records", blockReply(0, 0xFF, 0, three), 3, {"SER1", "SER22", "SER1"}, {"2.10", "1.5", "2.10"}, false},
      {"byte length too short for the second", blockReply(0, 0x20, 0, three), 3, {"SER1", "", ""}, {"2.10", "", ""}, false},
      {"empty record keeps its element", blockReply(0, 0x40, 0, emptyThenFull), 2, {"", "SER22"}, {"", "1.5"}, false},
      {"no length", blockReply(0, 0, 0x80, three), 1, {""}, {""}, false},
      {"cut record", blockReply(0, static_cast<std::uint8_t>(8 + cut.size()), 0, cut), 2, {"SER1", ""}, {"2.10", ""}, false},
      // A failed transfer's data are not the supplies'.
      {"error code", blockReply(9, 0x20, 0x80, three), 2, {"", ""}, {"", ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Facade f;
    f.messenger->replies = {c.reply};
    std::vector<thermalbench::PowerSupply> supplies(c.elements);
    const auto events = f.operations.getPowerSupplyBlock(4, 0xFF, supplies, 3, 0x1B0);
    EXPECT_EQ(containsFailure(events), c.failed);
    std::vector<std::string> serials, firmware;
    for (const auto& supply : supplies) {
      serials.push_back(supply.serialNumber);
      firmware.push_back(supply.firmwareVersion);
      if (!supply.serialNumber.empty()) {
        EXPECT_EQ(supply.accessMethod, "i2cBlock");
        EXPECT_EQ(supply.bus, 3);
        EXPECT_EQ(supply.address, 0xB0);
        EXPECT_EQ(supply.sparePartNumber, supply.serialNumber == "SER1" ? "SP-1" : "SP-22");
      } else {
        EXPECT_EQ(supply.bus, 255);
      }
    }
    EXPECT_EQ(serials, c.serials);
    EXPECT_EQ(firmware, c.firmware);
    ASSERT_EQ(f.messenger->sent.size(), 1u);
    const Bytes& request = f.messenger->sent[0];
    ASSERT_EQ(request.size(), 1056u);
    EXPECT_EQ(dwek::get16(request.data(), dwek::commandOffset), 0x123);
    EXPECT_EQ(dwek::get16(request.data(), dwek::block::addressOffset), 0x1B0);
    EXPECT_EQ(request[dwek::block::busOffset], 3);
    EXPECT_EQ(dwek::get32(request.data(), dwek::block::areaSizeOffset), 1024u);
    EXPECT_EQ(Bytes(request.begin() + 32, request.begin() + 40), (Bytes{4, 0, 0, 0, 0xFF, 0, 0, 0}));
  }
}

TEST(XmcBlockTest, BackupPowerInformationIsTheDataFromPositionTen) {
  Facade f;
  Bytes records(20);
  std::iota(records.begin(), records.end(), 1);
  f.messenger->replies = {blockReply(0, 7, 8, records)};
  std::vector<std::uint8_t> info{1, 2, 3};
  EXPECT_TRUE(f.operations.getZorbelInfo(2, 0x50, 6, info).empty());
  ASSERT_EQ(info.size(), 1014u);
  EXPECT_EQ(info[0], 3);
  EXPECT_EQ(Bytes(f.messenger->sent[0].begin() + 32, f.messenger->sent[0].begin() + 34), (Bytes{0x0D, 6}));

  Facade failed;
  failed.messenger->replies = {blockReply(2, 7, 8, records)};
  info = {1, 2, 3};
  EXPECT_TRUE(containsFailure(failed.operations.getZorbelInfo(2, 0x50, 6, info)));
  EXPECT_EQ(info, (Bytes{1, 2, 3}));
}

// A memory-module reply: the error code, the module present, the SPD from offset 102.
Responder moduleReply(std::uint32_t errorCode, const Bytes& spd) {
  return [=](const Bytes&) {
    Bytes reply(dwek::memoryModule::replySize, 0);
    dwek::put32(reply.data(), dwek::errorCodeOffset, errorCode);
    reply[dwek::memoryModule::presentOffset] = 1;
    std::copy(spd.begin(), spd.end(), reply.begin() + dwek::memoryModule::dataOffset);
    return reply;
  };
}

Bytes ddr3Image() {
  Bytes spd(256, 0);
  spd[2] = 0x0B;
  spd[3] = 0x02;
  spd[4] = 0x04;
  spd[119] = 0x0A;
  for (std::size_t i = 0; i < 4; ++i) spd[122 + i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::string part = "  M393B1K70 rev";
  std::copy(part.begin(), part.end(), spd.begin() + 128);
  spd[146] = 0x01;
  spd[147] = 0x20;
  return spd;
}

Bytes ddr4Image() {
  Bytes spd(512, 0);
  spd[2] = 0x0C;
  spd[3] = 0x01;
  spd[4] = 0x85;
  spd[320] = 0x80;
  spd[321] = 0x2C;
  spd[322] = 0x0A;
  spd[323] = 0x24;
  spd[324] = 0x17;
  const Bytes serial{0x12, 0x34, 0xAB, 0x0C};
  std::copy(serial.begin(), serial.end(), spd.begin() + 325);
  const std::string part = "SV-16G2400R";
  std::copy(part.begin(), part.end(), spd.begin() + 329);
  spd[349] = 0x31;
  spd[352] = 0x42;
  return spd;
}

TEST(XmcMemoryModuleTest, GettersFollowTheModulesLayout) {
  using Op = std::function<std::vector<EventStatus>(Xmc::Xmc_Operations&, std::string&)>;
  const Op serial = [](Xmc::Xmc_Operations& o, std::string& v) { return o.getDimmSerialNumber(7, v); };
  const Op unique = [](Xmc::Xmc_Operations& o, std::string& v) { return o.getDimmUniqueModuleIdentifier(7, v); };
  const Op moduleType = [](Xmc::Xmc_Operations& o, std::string& v) { return o.getDimmModuleType(7, v); };
  const Op typeText = [](Xmc::Xmc_Operations& o, std::string& v) { return o.getDimmDeviceTypeStr(7, v); };
  const Op typeCode = [](Xmc::Xmc_Operations& o, std::string& v) {
    unsigned char c = 99;
    auto r = o.getDimmDeviceType(7, c);
    v = std::to_string(c);
    return r;
  };
  const Op size = [](Xmc::Xmc_Operations& o, std::string& v) { return o.getDimmSize(7, v); };
  const Op location = [](Xmc::Xmc_Operations& o, std::string& v) { return o.getDimmManufacturingLocation(7, v); };
  const Op part = [](Xmc::Xmc_Operations& o, std::string& v) { return o.getDimmPartNumber(7, v); };
  const Op revision = [](Xmc::Xmc_Operations& o, std::string& v) { return o.getDimmRevisionCode(7, v); };
  const Op stepping = [](Xmc::Xmc_Operations& o, std::string& v) {
    unsigned char c = 99;
    auto r = o.getDimmDramStepping(7, c);
    v = std::to_string(c);
    return r;
  };
  const Op maker = [](Xmc::Xmc_Operations& o, std::string& v) {
    unsigned char a = 0, b = 0;
    auto r = o.getDimmManufacturerCode(7, a, b);
    v = Utility::toHexString(a) + Utility::toHexString(b);
    return r;
  };
  const Op date = [](Xmc::Xmc_Operations& o, std::string& v) {
    unsigned char year = 0, week = 0;
    auto r = o.getDimmManufacturingDate(7, year, week);
    v = Utility::toHexString(year) + "-" + Utility::toHexString(week);
    return r;
  };
  Bytes unknown = ddr4Image();
  unknown[2] = 0x0A;
  Bytes density = ddr4Image();
  density[4] = 0x08;
  const Bytes ddr3 = ddr3Image(), ddr4 = ddr4Image();
  const struct {
    const char* name;
    Bytes spd;
    Op call;
    std::string value;
    std::vector<std::uint64_t> warnings;
  } cases[] = {
      {"DDR4 serial", ddr4, serial, "1234AB0C", {}},
      {"DDR4 unique id", ddr4, unique, "802C0A24171234AB0C", {}},
      {"DDR4 module type", ddr4, moduleType, "RDIMM", {}},
      {"DDR4 type", ddr4, typeText, "DDR4", {}},
      {"DDR4 size", ddr4, size, "8 Gb", {}},
      {"density past the table", density, size, "Unknown", {}},
      {"DDR4 location", ddr4, location, "0A", {}},
      // The field's zero padding is no part of the number.
      {"DDR4 part", ddr4, part, "SV-16G2400R", {}},
      {"DDR4 revision", ddr4, revision, "31", {}},
      {"DDR4 stepping", ddr4, stepping, "66", {}},
      {"DDR4 maker", ddr4, maker, "802C", {}},
      {"DDR4 date", ddr4, date, "24-17", {}},
      {"DDR3 serial", ddr3, serial, "A0A1A2A3", {}},
      {"DDR3 code", ddr3, typeCode, "11", {}},
      {"DDR3 type", ddr3, typeText, "DDR3", {}},
      {"DDR3 size", ddr3, size, "4 Gb", {}},
      {"DDR3 module type", ddr3, moduleType, "UDIMM", {}},
      // The first word only, leading blanks skipped.
      {"DDR3 part", ddr3, part, "M393B1K70", {}},
      {"DDR3 revision, byte 147 first", ddr3, revision, "2001", {}},
      {"DDR3 has no stepping", ddr3, stepping, "99", {Xmc::DWEK::unknownMemoryTypeEvent}},
      {"unknown type", unknown, typeText, "Unknown", {Xmc::DWEK::unknownMemoryTypeEvent}},
      {"unknown code", unknown, typeCode, "0", {Xmc::DWEK::unknownMemoryTypeEvent}},
      {"unknown module type", unknown, moduleType, "Undefined", {Xmc::DWEK::unknownMemoryTypeEvent}},
      {"unknown serial", unknown, serial, "", {Xmc::DWEK::unknownMemoryTypeEvent}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Facade f;
    f.messenger->replies = {moduleReply(0, c.spd)};
    std::string value = "before";
    const auto events = c.call(f.operations, value);
    EXPECT_FALSE(containsFailure(events));
    std::vector<std::uint64_t> warnings;
    for (const EventStatus& e : events)
      if (e.getCategory() == warningCategory) warnings.push_back(e.getKey());
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(value, c.value);
    const Bytes& request = f.messenger->sent.at(0);
    ASSERT_EQ(request.size(), 284u);
    EXPECT_EQ(dwek::get32(request.data(), dwek::memoryModule::operationOffset), 1u);
    EXPECT_EQ(dwek::get32(request.data(), dwek::memoryModule::indexOffset), 7u);
  }
}

TEST(XmcMemoryModuleTest, WholeSpdAndFailedReadsAndWrites) {
  Facade f;
  f.messenger->replies = {moduleReply(0, ddr3Image())};
  Bytes spd;
  EXPECT_TRUE(f.operations.getDimmSpd(7, spd).empty());
  EXPECT_EQ(spd, ddr3Image());

  // The processor's error code is a failure, whatever bytes came with it.
  Facade failed;
  failed.messenger->replies = {moduleReply(6, ddr4Image())};
  std::string serial = "kept";
  EXPECT_TRUE(containsFailure(failed.operations.getDimmSerialNumber(7, serial)));
  EXPECT_EQ(serial, "kept");

  Facade writing;
  writing.messenger->replies = {moduleReply(0, ddr4Image())};
  EXPECT_FALSE(containsFailure(writing.operations.writeDimmSpd(2, 0x180, 3, {7, 8, 9})));
  const Bytes& request = writing.messenger->sent.at(0);
  EXPECT_EQ(dwek::get32(request.data(), dwek::memoryModule::operationOffset), 3u);
  EXPECT_EQ(dwek::get32(request.data(), dwek::memoryModule::addressOffset), 0x180u);
  EXPECT_EQ(dwek::get32(request.data(), dwek::memoryModule::countOffset), 3u);
  EXPECT_EQ(Bytes(request.begin() + 28, request.begin() + 32), (Bytes{7, 8, 9, 0}));

  // More than the request's data area: refused, nothing sent.
  Facade tooLong;
  tooLong.messenger->replies = {moduleReply(0, ddr4Image())};
  EXPECT_TRUE(containsFailure(tooLong.operations.writeDimmSpd(2, 0, 257, Bytes(257, 1))));
  EXPECT_TRUE(tooLong.messenger->sent.empty());
}

TEST(XmcChannelTest, EveryPacketExchangeHoldsTheChannelLock) {
  const struct {
    const char* name;
    std::function<std::vector<EventStatus>(Xmc::Xmc_Operations&)> call;
    Responder reply;
    int exchanges;
  } cases[] = {
      {"status", [](Xmc::Xmc_Operations& o) { bool b; return o.isRemoteConsoleInUse(b); }, statusReply(0, 0), 1},
      {"I/O bits", [](Xmc::Xmc_Operations& o) { unsigned char b; return o.readGPI_ByteAt(1, b); }, ioBitsReply(0, 1), 1},
      {"I2C, each attempt", [](Xmc::Xmc_Operations& o) { unsigned char b; return o.i2cReadByteNoChecksum(1, 0x50, 0, b); },
       i2cReply(7), 4},
      {"block", [](Xmc::Xmc_Operations& o) { std::vector<std::uint8_t> d; return o.getZorbelInfo(1, 0x50, 0, d); },
       blockReply(0, 0, 0, {}), 1},
      {"memory module", [](Xmc::Xmc_Operations& o) { Bytes d; return o.getDimmSpd(1, d); }, moduleReply(0, ddr4Image()), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Facade f;
    auto lock = std::make_shared<WatchedLock>();
    f.messenger->setExchangeLock(lock);
    f.messenger->lockHeld = lock->held;
    f.messenger->replies = {c.reply};
    c.call(f.operations);
    EXPECT_EQ(lock->taken, c.exchanges);
    EXPECT_EQ(lock->timeout, 300u);
    EXPECT_FALSE(*lock->held);
    ASSERT_FALSE(f.messenger->heldAtSend.empty());
    for (bool held : f.messenger->heldAtSend) EXPECT_TRUE(held);
    for (bool held : f.messenger->heldAtReceive) EXPECT_TRUE(held);
  }
}

TEST(XmcOperationsTest, FailedTransferWritesNothingAndReturnsTheCommandsEntries) {
  Facade f;
  f.messenger->replies = {i2cReply(105, {0x12, 0x34, 0})};
  unsigned short value = 77;
  const auto events = f.operations.getAveragePowerCount(value);
  EXPECT_EQ(keys(events), std::vector<std::uint64_t>{Xmc::DWEK::i2cBusyEvent});
  EXPECT_EQ(value, 77);
}

// A command factory whose transfers cannot even be made.
class ThrowingFactory : public Xmc::CommandFactory {
 public:
  ThrowingFactory(std::shared_ptr<TimeOperations> time, std::shared_ptr<Xmc::ChannelInterfaceMessenger> messenger,
                  std::function<void()> thrower)
      : CommandFactory(time, messenger, 1), thrower(thrower) {}
  std::shared_ptr<Xmc::DWEK::I2C_TransactionRequestCommand> createI2C_TransactionRequestCommand(
      std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t, const ByteBuffer&) override {
    thrower();
    return nullptr;
  }
  std::function<void()> thrower;
};

TEST(XmcOperationsTest, CaughtExceptionsBecomeTheirFailureEntries) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::uint64_t event;
    std::size_t messages;
    std::string infoLine;
  };
  const Case cases[] = {
      {"driver error", [] { throw err::DeviceDriverError("here", "no channel", "kvnci.dll"); }, 183, 1, ""},
      {"standard exception", [] { throw std::runtime_error("bad bytes"); }, err::caughtExceptionEvent, 1,
       "has caught an exception of type 'std::runtime_error' with message of: bad bytes"},
      {"no exception object", [] { throw 5; }, err::caughtExceptionEvent, 0, "has caught an unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto factory = std::make_shared<ThrowingFactory>(f.time, f.messenger, c.thrower);
    Xmc::Xmc_Operations operations(factory, boost::make_shared<ListedPci>(), f.time);
    std::ostringstream info;
    dbg::setDestination(dbg::infoTier, &info);
    unsigned short value = 9;
    const auto events = operations.getAveragePowerCount(value);
    dbg::setDestination(dbg::infoTier, nullptr);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].getKey(), c.event);
    EXPECT_EQ(events[0].getCategory(), failureCategory);
    EXPECT_EQ(events[0].getMessages().size(), c.messages);
    EXPECT_EQ(value, 9);
    EXPECT_NE(info.str().find(c.infoLine), std::string::npos) << info.str();
  }
  Fixture f;
  auto factory = std::make_shared<ThrowingFactory>(f.time, f.messenger, [] { throw std::runtime_error("bad bytes"); });
  Xmc::Xmc_Operations operations(factory, boost::make_shared<ListedPci>(), f.time);
  unsigned short value = 0;
  const auto events = operations.getAveragePowerCount(value);
  EXPECT_EQ(events.at(0).getMessages().at(0).getKey(), err::caughtExceptionMessage);
  EXPECT_EQ(events.at(0).getMessages().at(0).getArguments().at(0).asString(), "bad bytes");
  // A cancel is the test's end, not the operation's failure.
  auto canceling = std::make_shared<ThrowingFactory>(f.time, f.messenger, [] { throw Canceled(); });
  Xmc::Xmc_Operations canceled(canceling, boost::make_shared<ListedPci>(), f.time);
  EXPECT_THROW(canceled.getAveragePowerCount(value), Canceled);
}

TEST(XmcOperationsTest, TextConversions) {
  Facade f;
  const struct {
    Bytes data;
    bool accepted;
  } serials[] = {{Bytes(14, 'A'), true}, {Bytes(13, 'A'), false}, {{}, false}, {Bytes(15, '9'), true}};
  for (const auto& s : serials) {
    std::string text = "before";
    EXPECT_EQ(f.operations.extractSerialNumber(s.data, text), s.accepted) << s.data.size();
    EXPECT_EQ(text, s.accepted ? std::string(14, char(s.data[0])) : "before");
  }
  const struct {
    std::uint8_t type, pass;
    std::string version;
  } passes[] = {{19, 0xFF, "1.2.127"}, {23, 0x81, "1.2.1"}, {20, 0xFF, "1.2.63"}, {18, 0xFF, "1.2"}};
  for (const auto& p : passes) EXPECT_EQ(f.operations.getPassVersion(p.type, p.pass, "1.2"), p.version);
  const struct {
    std::uint8_t code;
    const char* name;
  } names[] = {{0, "Invalid"}, {3, "Tivra"}, {4, "Mondrel"}, {17, "Quenmoor 10"}, {23, "Quenmoor 15"}, {24, "Invalid"}};
  for (const auto& n : names) EXPECT_EQ(f.operations.getHostPWRMicroTypeName(n.code), n.name);
}

TEST(XmcOperationsTest, FacadesOfOneFactoryShareTheCommandFactory) {
  auto time = std::make_shared<RecordingTime>();
  auto commandFactory = std::make_shared<Xmc::CommandFactory>(time, std::make_shared<ScriptedMessenger>(time), 1);
  Xmc::Xmc_OperationsFactory factory(commandFactory, std::make_shared<PCI_OperationsFactory>(), time);
  const auto first = factory.create();
  const auto second = factory.create();
  EXPECT_NE(first, second);
  EXPECT_EQ(commandFactory.use_count(), 4);
}

}  // namespace
