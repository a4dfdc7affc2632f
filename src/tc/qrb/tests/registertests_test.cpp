// The register-write test on the default processor, the initialise and reset tests on small boards of
// the test's own, and their catalog elements.
#include "tc/qrb/tests/registertests.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/qrb/board/qrbdevice.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"
#include "vm/mp/tamselinterface.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbregistertests");

XmlObject command(const std::string& attributes) { return XmlObject("<runTest " + attributes + "/>"); }

std::uint8_t xRegister(std::uint8_t index) {
  TamselInterface channel;
  return channel.InRegisterByte(index, 0);
}

// Each case on a register of its own, described with its first value.
TEST(XRegisterWrite, TheBitIsSetOrClearedAndReadBack) {
  InBinDirectory cwd;
  const struct {
    const char* what;
    std::uint8_t index, initial;
    const char* attributes;
    bool passes;
    std::uint8_t after;
  } cases[] = {
      {"the defaults: register 73, bit 7, value 1", 73, 0x12, "", true, 0x92},
      {"a bit cleared", 0x61, 0x0F, "xregisterIndex='97' bitIndex='0' bitValue='0'", true, 0x0E},
      {"a bit that already stands is written and passes", 0x62, 0x80, "xregisterIndex='98'", true, 0x80},
      {"a bit value of 2 writes the byte back and fails", 0x63, 0x80, "xregisterIndex='99' bitValue='2'", false, 0x80},
      {"the register's low 8 bits", 0x64, 0x00, "xregisterIndex='356'", true, 0x80},
      {"a leading plus and blanks", 0x65, 0x00, "xregisterIndex=' +101'", true, 0x80},
      {"a bit past 7 is refused unwritten", 0x66, 0x01, "xregisterIndex='102' bitIndex='8'", false, 0x01},
  };
  Processor processor([&](Description& d) {
    for (const auto& c : cases) d.registers[c.index] = c.initial;
  });
  TamselDevice device("xmcDevice");
  for (const auto& c : cases) {
    XRegisterWriteTest test(&device);
    expectOutcome(outcomeOf(test, c.attributes), c.passes ? "" : "xRegister Write Test Failed", c.what);
    EXPECT_EQ(xRegister(c.index), c.after) << c.what;
  }
  // Texts that are no whole numbers end the run with the number parser's error.
  for (const char* attributes : {"bitIndex=''", "bitIndex='7 '", "xregisterIndex='7x'"}) {
    XRegisterWriteTest test(&device);
    XmlObject run = command(attributes);
    EXPECT_THROW(test.DoRun(run), std::invalid_argument) << attributes;
  }
}

TEST(XRegisterWrite, WithoutTheIoBitsChannelNothingIsWritten) {
  InBinDirectory cwd;
  Processor processor([](Description& d) { d.registers[0x67] = 0x00; });
  TamselDevice device("xmcDevice");
  XRegisterWriteTest test(&device);
  XmlObject run = command("xregisterIndex='103'");
  InBinDirectory::useChannelLibrary(false);
  EXPECT_THROW(test.DoRun(run), ZunError);
  InBinDirectory::useChannelLibrary(true);
  EXPECT_EQ(xRegister(0x67), 0x00);
}

std::string loggedEvents(QRBDevice& device) {
  XmlObject element;
  element.setName("device");
  device.AddStatusPage(element, false);
  return rowValue(element, "TotalLogEvents");
}

const char* const twoEvents =
    "<status flags='0x0003'/><event time='2003-01-01T10:00:00' text='older'/>"
    "<event time='2004-05-06T07:08:00' text='Board reset'/>";

TEST(BoardInitialize, OnlyATrueClearlogEmptiesTheLogAndAFailedWriteOrLostReplyFails) {
  InBinDirectory cwd;
  const struct {
    const char* what;
    const char* fault;
    const char* attributes;
    bool passes;
    const char* failure;
    const char* eventsAfter;
  } cases[] = {
      {"no parameter", "", "", true, "", "2"},
      {"clearlog 0", "", "clearlog='0'", true, "", "2"},
      {"another word", "", "clearlog='yes'", true, "", "2"},
      {"clearlog 1", "", "clearlog='1'", true, "", "0"},
      {"true in capitals", "", "clearlog='TRUE'", true, "", "0"},
      {"the board refuses the settings", "<fault settingsStatus='5'/>", "clearlog='1'", false, "Log Error", "2"},
      {"no reply comes", "<fault noReply='1'/>", "clearlog='1'", false, "did not answer the status request", "(none)"},
      {"the request is refused", "<fault refuseRequests='1'/>", "clearlog='1'", false,
       "did not answer the status request", "(none)"},
  };
  for (const auto& c : cases) {
    Board board("", std::string(twoEvents) + c.fault);
    QRBDevice device("QRB", false);
    InitializeTest test(&device);
    expectOutcome(outcomeOf(test, c.attributes), c.passes ? "" : c.failure, c.what);
    EXPECT_EQ(loggedEvents(device), c.eventsAfter) << c.what;
  }
}

TEST(BoardReset, PassesExactlyWhenTheDriverTakesTheReset) {
  InBinDirectory cwd;
  {
    Board board("");
    QRBDevice device("QRB", false);
    ResetTest test(&device);
    XmlObject run = command("");
    EXPECT_TRUE(test.DoRun(run));
  }
  Board absent("present='no'");
  QRBDevice device("QRB", false);
  ResetTest test(&device);
  XmlObject run = command("");
  EXPECT_THROW(test.DoRun(run), ZunError);
}

TEST(RegisterTests, CatalogElementsListTheirParametersAfterTheFrameworksAndStreamAsTheirClass) {
  TamselDevice device("xmcDevice");
  XRegisterWriteTest write(&device);
  const XmlObject element(write.ToXml());
  EXPECT_EQ(element.getAttribute("caption"), "xRegister Write Test");
  EXPECT_EQ(element.getAttribute("interactive"), "1");
  EXPECT_EQ(element.getAttribute("singleThread"), "1");
  std::vector<std::string> names, defaults;
  for (const XmlObject& child : element.getChildren()) {
    names.push_back(child.getAttribute("name"));
    defaults.push_back(child.getAttribute("defaultValue"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"retries", "xregisterIndex", "bitIndex", "bitValue"}));
  EXPECT_EQ(defaults, (std::vector<std::string>{"1", "73", "7", "1"}));
  EXPECT_EQ(element.getChildren().back().getAttribute("description"), "Set the bit value to 0 or 1");
  const XmlObject bit(element.getChildren()[2]);
  EXPECT_EQ(bit.getAttribute("description"), "Specify the specific bit to be modified ");

  QRBDevice board("QRB", false);
  InitializeTest initialize(&board);
  const XmlObject clear(initialize.ToXml());
  ASSERT_EQ(clear.getChildren().size(), 2u);
  EXPECT_EQ(clear.getChildren()[1].getAttribute("type"), "bool");
  ResetTest reset(&board);
  EXPECT_EQ(reset.ToXml(), reset.Test::ToXml());

  for (::Test* test : std::initializer_list<::Test*>{&write, &initialize, &reset}) {
    std::unique_ptr<Persistent> made(findPersistentClass(test->GetClassName())());
    ASSERT_NE(made, nullptr) << test->GetClassName();
    EXPECT_STREQ(made->GetClassName(), test->GetClassName());
    std::unique_ptr<Persistent> copy(test->Clone());
    EXPECT_EQ(static_cast<::Test*>(copy.get())->GetCaption(), test->GetCaption());
  }
}

}  // namespace
