/*
 * Checks the I2C exchange first as plain bytes, without a controller, and then against simulated
 * devices on a machine that each test describes in XML. The fixture's exchange helper folds the
 * two levels of failure into one number, so a test can tell an undelivered request (-1) from a
 * device that did not acknowledge (0x83). Calling installFrom on the same machine path plays the
 * part of a later process.
 */
#include "vm/ipmi/ipmii2c.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "vm/ipmi/bmctestsupport.h"

namespace {

// Set while static objects are initialised, so it is in place before a test runs. The last
// argument of setenv, 0, keeps a value the environment already has.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

using Bytes = std::vector<std::uint8_t>;

TEST(IpmiI2cRequest, SelectorsLengthsAndCodeTexts) {
  struct {
    std::uint8_t channel, bus, selector;
  } selectors[] = {{0, 2, 0x05}, {1, 3, 0x17}, {0, 0, 0x01}, {2, 7, 0x2F}};
  // The last row fills the low half completely: 2 << 4 = 20h and 7 * 2 + 1 = 0Fh make 2Fh.
  for (const auto& c : selectors) EXPECT_EQ(ipmii2c::busSelector(c.channel, c.bus), c.selector);

  std::uint8_t data[ipmii2c::requestDataSize];
  const std::uint8_t offset[] = {0x1A};
  EXPECT_EQ(ipmii2c::buildRequestData(data, 0, 2, 0xA0, 10, offset, 1), 4);
  // The fifth byte lies past the returned length of 4 and shows that the rest of the buffer is
  // zeroed.
  EXPECT_EQ(Bytes(data, data + 5), (Bytes{0x05, 0xA0, 10, 0x1A, 0}));
  const std::uint8_t audible[] = {0x31, 0x01, 0x02, 0xCC};
  EXPECT_EQ(ipmii2c::buildRequestData(data, 1, 3, 0x40, 1, audible, 4), 7);
  EXPECT_EQ(Bytes(data, data + 7), (Bytes{0x17, 0x40, 1, 0x31, 0x01, 0x02, 0xCC}));
  // More than the 64-byte buffer holds after its header is refused, nothing built.
  const Bytes tooMany(ipmii2c::maxWriteCount + 1, 0x55);
  // 62 bytes after a header of 3 would need 65.
  EXPECT_EQ(ipmii2c::buildRequestData(data, 0, 1, 0xA0, 0, tooMany.data(), tooMany.size()), 0);
  // This byte held 0x31 from the request before, so the zero shows that a refusal clears the
  // buffer too.
  EXPECT_EQ(data[3], 0);

  struct {
    std::uint8_t code;
    const char* text;
  } codes[] = {{0x80, " Invalid Session Handle"}, {0x81, " Lost Arbitration"}, {0x82, " Bus Error"},
               {0x83, " NAK on write"},           {0x84, " unknown"},          {0xFF, " unknown"}};
  for (const auto& c : codes) EXPECT_STREQ(ipmii2c::completionCodeText(c.code), c.text);
}

class IpmiI2c : public bmctest::BmcMachine {
 protected:
  // One exchange; the completion code, or -1 when nothing was delivered.
  int exchange(std::uint8_t channel, std::uint8_t bus, std::uint8_t address, const Bytes& write, std::uint8_t count,
               Bytes& read) {
    IpmiReply reply;
    if (!ipmii2c::MasterWriteRead(channel, bus, address, write.data(), write.size(), count, reply)) return -1;
    // A non-zero code yields an empty vector, since the reply then holds no bytes to compare.
    // After -1 the vector keeps what it had.
    read.assign(reply.data, reply.data + (reply.completionCode ? 0 : count));
    return reply.completionCode;
  }
};

TEST_F(IpmiI2c, PrivateBusDevicesAnswerBehindTheirPointerAndKeepWhatIsWritten) {
  // Bus and address are the same for both devices, so the channel alone selects between them.
  install("imb='yes'",
          "<i2cDevice channel='0' bus='2' address='0xA0' bytes='10 11 12 13'/>"
          "<i2cDevice channel='1' bus='2' address='0xA0' bytes='20 21'/>");
  Bytes read;
  // The first byte written sets the pointer: 01h starts the read at the image's second byte, 11h.
  EXPECT_EQ(exchange(0, 2, 0xA0, {0x01}, 3, read), 0);
  EXPECT_EQ(read, (Bytes{0x11, 0x12, 0x13}));
  // The channel tells the two apart; past the image the memory reads FFh.
  EXPECT_EQ(exchange(1, 2, 0xA0, {0x00}, 3, read), 0);
  EXPECT_EQ(read, (Bytes{0x20, 0x21, 0xFF}));
  // The read form of the address reaches the same device.
  EXPECT_EQ(exchange(0, 2, 0xA1, {0x00}, 1, read), 0);
  EXPECT_EQ(read, (Bytes{0x10}));
  // The pointer 02h comes first, then AAh and BBh replace 12h and 13h. A read count of 0 makes
  // this a pure write.
  EXPECT_EQ(exchange(0, 2, 0xA0, {0x02, 0xAA, 0xBB}, 0, read), 0);
  // A later process sees the written bytes.
  installFrom(machine_.path);
  EXPECT_EQ(exchange(0, 2, 0xA0, {0x01}, 4, read), 0);
  EXPECT_EQ(read, (Bytes{0x11, 0xAA, 0xBB, 0xFF}));
  // Offset 2 of the other channel's device still reads FFh, so the write did not spill over to it.
  EXPECT_EQ(exchange(1, 2, 0xA0, {0x02}, 1, read), 0);
  EXPECT_EQ(read, (Bytes{0xFF}));
}

TEST_F(IpmiI2c, AbsentSilentAndFailingDevicesAreNotAcknowledged) {
  install("imb='yes'",
          "<i2cDevice channel='0' bus='1' address='0xB0' bytes='01' silent='1'/>"
          "<i2cDevice channel='0' bus='1' address='0xB2' bytes='01 02' failAfter='2'/>");
  Bytes read;
  // No device is declared at 0x50, and the answer is the same 0x83 that the silent device gives.
  EXPECT_EQ(exchange(0, 1, 0x50, {0x00}, 1, read), 0x83);
  EXPECT_EQ(exchange(0, 1, 0xB0, {0x00}, 1, read), 0x83);
  // failAfter='2' lets two exchanges through, this one and the next; the third is not
  // acknowledged.
  EXPECT_EQ(exchange(0, 1, 0xB2, {0x00}, 1, read), 0);
  EXPECT_EQ(exchange(0, 1, 0xB2, {0x01}, 1, read), 0);
  EXPECT_EQ(read, (Bytes{0x02}));
  EXPECT_EQ(exchange(0, 1, 0xB2, {0x00}, 1, read), 0x83);
  // A new process meets the fault afresh.
  installFrom(machine_.path);
  EXPECT_EQ(exchange(0, 1, 0xB2, {0x00}, 1, read), 0);
}

TEST_F(IpmiI2c, TheTraceAndACompletionCodeCheck) {
  install("imb='yes'", "<i2cDevice channel='0' bus='2' address='0xA0' bytes='5A'/>");
  Bytes read;
  const std::string log = debugOf([&] { EXPECT_EQ(exchange(0, 2, 0xA0, {0x00}, 1, read), 0); });
  // 05 is channel 0, bus 2; then come the address, the read count 01 and the pointer byte 00.
  EXPECT_NE(log.find("IPMI Send Request: 05 a0 01 00\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    comp code : 00 \n    data      : 5a\n"), std::string::npos) << log;
  IpmiReply reply;
  reply.completionCode = 0x82;
  const std::string check = debugOf([&] { EXPECT_FALSE(ipmii2c::CompletionCodeOk(reply)); });
  // The two blanks are expected: one ends the message's own text, the other begins the code's
  // text.
  EXPECT_NE(check.find(" Completion code error:  Bus Error\n"), std::string::npos) << check;
}

TEST_F(IpmiI2c, NoControllerIsAFailedExchange) {
  // With the controller switched off, delivery itself fails, which is the -1 case and not a
  // completion code.
  install("", "", false);
  Bytes read;
  const std::string log = debugOf([&] { EXPECT_EQ(exchange(0, 2, 0xA0, {0x00}, 1, read), -1); });
  EXPECT_NE(log.find("ipmi request failed\n"), std::string::npos) << log;
}

}  // namespace
