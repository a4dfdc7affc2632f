/*
 * Drives the OEM requests against a simulated controller and checks both sides: the bytes that go
 * out, seen through a CountingDevice on the IMB driver, and what the callers get back. Faults
 * declared in the machine's XML change the completion code or cut the reply short, which reaches
 * the failure paths without a special controller. Machine state written by one request is read
 * back by later ones or straight from the write directory.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "platform/machine/machine.h"
#include "vm/ipmi/bmctestsupport.h"
#include "vm/ipmi/ipmi.h"

namespace {

// Runs during static initialisation, ahead of the tests, and leaves a value already set in the
// environment alone.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

using bmctest::BmcMachine;
using bmctest::CountingDevice;

class IpmiOem : public BmcMachine {};

// The first value contains zero bytes, so it can't be compared as a C string. The second name is
// exactly nine characters long and fills the name field without padding.
const char* const variables =
    "<variable name='JXHCPR' bytes='00 00 0A'/><variable name='ABCDEFGHI' text='nine'/>"
    "<variable name='LONGVALUE' text='0123456789'/>";

TEST_F(IpmiOem, VariableRequestCarriesAtMostNineNameBytesWithoutATerminator) {
  install("imb='yes'", variables);
  struct Case {
    std::string name;
    std::string field;  // the 9 name bytes sent
  };
  // The explicit length 9 keeps the padding zeros in the first expected field; a plain literal
  // would end after six characters.
  const Case cases[] = {
      {"JXHCPR", std::string("JXHCPR\0\0\0", 9)},
      {"ABCDEFGHI", "ABCDEFGHI"},
      {"ABCDEFGHIJKL", "ABCDEFGHI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that the count is 1 and request 0 belongs to the case at hand.
    CountingDevice imb(bmc::imbDeviceName, &platform::sim::openImbDriver);
    IpmiController controller;
    std::uint8_t value[16] = {};
    // The two halves differ, so a swapped byte order would show in data[1] and data[2].
    std::uint32_t length = 0x0110;
    controller.getEvThroughIpmiDriver(c.name, value, length);
    ASSERT_EQ(imb.count(), 1u);
    const std::vector<std::uint8_t>& message = imb.requests()[0];
    // 12 is the sub-command, two length bytes and nine name bytes.
    ASSERT_EQ(message.size(), bmc::imbMessageHeaderSize + 12);
    const std::uint8_t* data = message.data() + bmc::imbMessageHeaderSize;
    EXPECT_EQ(message[6], bmc::netFnOem);
    EXPECT_EQ(message[5], bmc::cmdEnvironmentVariable);
    EXPECT_EQ(data[0], 0x04);
    EXPECT_EQ(data[1], 0x10);
    EXPECT_EQ(data[2], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 3), 9), c.field);
  }
}

TEST_F(IpmiOem, VariableReadsCopyNoMoreThanAskedAndReceivedAndFailuresLeaveTheBuffer) {
  struct Case {
    const char* faults;
    std::string name;
    std::uint32_t asked;
    bool result;
    std::string value;  // the bytes stored, and so the length returned
  };
  // The third case asks with eleven characters and still gets "nine", since the name is cut to
  // ABCDEFGHI. In the last case the 6 reply bytes are 4 of header and 2 of value, which leaves
  // "01".
  const Case cases[] = {
      {"", "JXHCPR", 100, true, std::string("\0\0\x0A", 3)},
      {"", "LONGVALUE", 4, true, "0123"},
      {"", "ABCDEFGHIJK", 100, true, "nine"},
      {"", "MISSING", 100, false, ""},                                     // evStatus non-zero
      {"<fault netFn='0x36' command='0x02' code='0xC1'/>", "JXHCPR", 100, false, ""},  // completion code
      {"<fault netFn='0x36' command='0x02' length='3'/>", "JXHCPR", 100, false, ""},   // short header
      {"<fault netFn='0x36' command='0x02' length='6'/>", "LONGVALUE", 100, true, "01"},  // fewer bytes came
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.faults);
    install("imb='yes'", std::string(variables) + c.faults);
    IpmiController controller;
    std::uint8_t value[16];
    // A filler that occurs in none of the expected values makes untouched bytes recognisable.
    std::memset(value, 0xEE, sizeof value);
    std::uint32_t length = c.asked;
    EXPECT_EQ(controller.getEvThroughIpmiDriver(c.name, value, length), c.result);
    if (c.result) {
      EXPECT_EQ(length, c.value.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), c.value.size()), c.value);
    } else {
      // A failed read must not change the length, or a caller that tries again would ask for the
      // wrong amount.
      EXPECT_EQ(length, c.asked);
    }
    // The byte just past the expected value still holds the filler, so not one byte too many was
    // copied. For a failure the expected value is empty and this looks at the first byte.
    EXPECT_EQ(value[c.value.size()], 0xEE);
  }
}

TEST_F(IpmiOem, LedIsConfirmedOnlyWhenTheControllerReportsTheSetting) {
  struct Case {
    const char* section;
    std::uint8_t type, setting;
    bool result;
  };
  // The cases fail at different checks: the status comparison, the return code, the completion
  // code and the reply length.
  const Case cases[] = {
      {"<led type='1' state='0'/>", 1, 1, true},
      {"<led type='1' state='1' stuck='yes'/>", 1, 0, false},  // return code 0, status differs
      {"<led type='1' state='0'/>", 2, 1, false},              // no such LED: return code non-zero
      {"<led type='1' state='0'/><fault netFn='0x36' command='0x01' code='0xCC'/>", 1, 1, false},
      {"<led type='1' state='0'/><fault netFn='0x36' command='0x01' length='3'/>", 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    install("imb='yes'", c.section);
    IpmiController controller;
    bool result = false;
    std::string log = debugOf([&] { result = setLedThroughIpmiDriver(controller, c.type, c.setting); });
    EXPECT_EQ(result, c.result);
    // The success line has to appear exactly when the function returns true.
    EXPECT_EQ(log.find("UID setting is successful") != std::string::npos, c.result);
  }
  // The setting lasts: the next process finds the light on. The request is netFn 36h command 01h with the
  // five bytes type, 2, setting, 0, 0.
  install("imb='yes'", "<led type='1' state='0'/>");
  IpmiController controller;
  CountingDevice imb(bmc::imbDeviceName, &platform::sim::openImbDriver);
  ASSERT_TRUE(setLedThroughIpmiDriver(controller, 1, 1));
  // Setting the LED takes a single request; the status comes from its own reply, not from a second
  // query.
  ASSERT_EQ(imb.count(), 1u);
  const std::vector<std::uint8_t>& sent = imb.requests()[0];
  ASSERT_EQ(sent.size(), bmc::imbMessageHeaderSize + 5);
  EXPECT_EQ(sent[5], bmc::cmdLedControl);
  EXPECT_EQ(sent[6], bmc::netFnOem);
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin() + bmc::imbMessageHeaderSize, sent.end()),
            (std::vector<std::uint8_t>{1, 2, 1, 0, 0}));
  // The controller's UID LED is the one light the health driver switches too.
  std::string state;
  // Reads the stored state directly instead of asking the controller, which proves that the
  // setting left the process.
  ASSERT_TRUE(platform::readMachineState(writeDir_.path, "uid-light", state));
  EXPECT_EQ(state, "on\n");
}

TEST_F(IpmiOem, SpdBytesAreReadAndClearedOnlyWhenTheControllerAnswersThem) {
  // Two different marks in an otherwise zero image, so a read from the wrong address would show.
  std::string image(256, '\0');
  image[0x00] = '\x92';
  image[0x75] = '\x5A';
  std::ofstream(machine_.file("p1d3.spd"), std::ios::binary) << image;
  const std::string memory = "<memory><socket processor='1' dimm='3' spdFile='p1d3.spd'/></memory>";
  install("imb='yes'", "", true, memory);
  std::uint8_t value = 0;
  ASSERT_TRUE(IpmiReadSpdByte(1, 3, 0x75, value));
  EXPECT_EQ(value, 0x5A);
  ASSERT_TRUE(IpmiClearSpdByte(1, 3, 0x75));
  // The variable is set to something else first, so the 00h that follows must have come from the
  // controller.
  value = 0xEE;
  ASSERT_TRUE(IpmiReadSpdByte(1, 3, 0x75, value));
  EXPECT_EQ(value, 0x00);
  // The clear touched one byte only; the mark at 00h is still there.
  EXPECT_TRUE(IpmiReadSpdByte(1, 3, 0x00, value));
  EXPECT_EQ(value, 0x92);

  EXPECT_FALSE(IpmiReadSpdByte(1, 4, 0x00, value));  // no such DIMM: completion code CBh
  {
    // Above FFh the request would reach byte (address & FFh): nothing is sent.
    CountingDevice imb(bmc::imbDeviceName, &platform::sim::openImbDriver);
    // 175h & FFh is 75h and 100h & FFh is 00h, both real bytes of this DIMM, so a truncated
    // address would have succeeded on the wrong one.
    EXPECT_FALSE(IpmiReadSpdByte(1, 3, 0x175, value));
    EXPECT_FALSE(IpmiClearSpdByte(1, 3, 0x100));
    EXPECT_EQ(imb.count(), 0u);
  }
  // The same memory again, now with a controller that refuses the SPD command, to reach the
  // completion-code path of both functions.
  install("imb='yes'", "<fault netFn='0x36' command='0x07' code='0xC0'/>", true, memory);
  value = 0xEE;
  EXPECT_FALSE(IpmiReadSpdByte(1, 3, 0x00, value));  // sent once, no retries, and refused
  // A refused read leaves the caller's variable alone.
  EXPECT_EQ(value, 0xEE);
  EXPECT_FALSE(IpmiClearSpdByte(1, 3, 0x00));
}

}  // namespace
