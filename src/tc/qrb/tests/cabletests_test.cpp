// The cable and network tests on small boards of the test's own and on the default processor: the
// status bits, cable words, loopback results and NIC conditions each test decides by.
#include "tc/qrb/tests/cabletests.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/catalogparameters.h"
#include "tc/qrb/board/qrbdevice.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbcabletests");

struct Case {
  const char* what;
  const char* board;     // the qrb element's attributes
  const char* children;  // and children
  const char* test;
  const char* attributes;
  const char* failure;  // "" for a pass
};

TEST(BoardCables, EachTestDecidesByItsBitsAndALostLoopbackReplyFails) {
  InBinDirectory cwd;
  const Case cases[] = {
      {"keyboard connected", "", "<status flags='0x0020'/>", "KeyboardTest", "", ""},
      {"keyboard missing", "", "<status flags='0x0080'/>", "KeyboardTest", "", "Keyboard Error"},
      {"keyboard, no reply", "", "<status flags='0x00A0'/><fault noReply='1'/>", "KeyboardTest", "", "Keyboard Error"},
      {"mouse connected", "", "<status flags='0x0080'/>", "MouseTest", "", ""},
      {"mouse missing", "", "<status flags='0x0020'/>", "MouseTest", "", "Mouse Error"},
      {"no cable selected", "cables='0x00'", "", "PowerTest", "", ""},
      {"no cable selected, no reply", "cables='0x3F'", "<fault noReply='1'/>", "PowerTest", "", ""},
      {"the 30-wire cable there", "cables='0x20'", "", "PowerTest", "VirtualConsole30Cable='true'", ""},
      {"the 30-wire cable missing", "cables='0x1F'", "", "PowerTest", "VirtualConsole30Cable='true'",
       "Virtual Power Cable Error"},
      {"all six there", "cables='0x3F'", "", "PowerTest",
       "VirtualPowerCable='1' VirtualConsole16Cable='1' VirtualConsole30Cable='1' KeyboardMouseCable='1' "
       "EthernetCable='1' ExternalPowerCable='1'",
       ""},
      {"the Ethernet cable missing", "cables='0x3D'", "", "PowerTest", "EthernetCable='1' KeyboardMouseCable='1'",
       "Virtual Power Cable Error"},
      {"a word other than true selects nothing", "cables='0x00'", "", "PowerTest", "EthernetCable='yes'", ""},
      {"loopback error without mask bit 0", "", "<nicLoopback error='5' mask='0x02'/>", "NICTest", "", ""},
      {"mask bit 0 without an error", "", "<nicLoopback error='0' mask='0x01'/>", "NICTest", "", ""},
      {"loopback failed", "", "<nicLoopback error='5' mask='0x01'/>", "NICTest", "", "Nic Loopback Error"},
      {"loopback not answered", "", "<fault noReply='1'/>", "NICTest", "", "did not answer the loopback request"},
      {"board NIC in good condition", "", "<network condition='0x02'/>", "NetworkInterfaceStatusTest", "", ""},
      {"board NIC condition 3", "", "<network condition='0x03'/>", "NetworkInterfaceStatusTest", "",
       "XMC network interface failure"},
      {"board network settings not answered", "", "<network condition='0x02'/><fault noReply='1'/>",
       "NetworkInterfaceStatusTest", "", "Failed Retrieving XMC NIC Settings"},
  };
  for (const Case& c : cases) {
    Board board(c.board, c.children);
    QRBDevice device("QRB", false);
    std::unique_ptr<Persistent> made(findPersistentClass(c.test)());
    auto* test = dynamic_cast<::Test*>(made.get());
    ASSERT_NE(test, nullptr) << c.test;
    test->SetDevice(&device);
    expectOutcome(outcomeOf(*test, c.attributes), c.failure, c.what);
  }
}

// The management-processor tests read a catalog bool as "1" or "true" in any letter case, so the run's
// check takes "true" and "false" as well; any other word is refused, and so is "true" for the DNS name
// test's scan switch, which it reads as "1" alone.
TEST(BoardCables, ACatalogBoolTakesTheWordsTheTestReads) {
  InBinDirectory cwd;
  const struct {
    const char* test;
    const char* attributes;
    bool accepted;
  } cases[] = {
      {"PowerTest", "VirtualConsole30Cable='TRUE' EthernetCable='false' KeyboardMouseCable='True'", true},
      {"PowerTest", "EthernetCable='1' VirtualPowerCable='0'", true},
      {"PowerTest", "EthernetCable='yes'", false},
      {"PowerTest", "EthernetCable='true '", false},
      {"ConfirmDnsNameTest", "scan='1'", true},
      {"ConfirmDnsNameTest", "scan='true'", false},
  };
  for (const auto& c : cases) {
    QRBDevice device("QRB", false);
    std::unique_ptr<Persistent> made(findPersistentClass(c.test)());
    auto* test = dynamic_cast<::Test*>(made.get());
    ASSERT_NE(test, nullptr) << c.test;
    test->SetDevice(&device);
    const XmlObject command("<runTest " + std::string(c.attributes) + "/>");
    EXPECT_EQ(testParametersAcceptable(*test, command), c.accepted) << c.test << " " << c.attributes;
  }
}

TEST(ProcessorNetwork, OnlyConditionTwoPassesAndARefusedReadFails) {
  InBinDirectory cwd;
  const struct {
    const char* what;
    int condition;
    int error;
    const char* failure;
  } cases[] = {
      {"good condition", 2, 0, ""},
      {"condition 3", 3, 0, "XMC network interface failure"},
      {"condition 0", 0, 0, "XMC network interface failure"},
      {"the settings refused", 2, 7, "Failed Retrieving XMC NIC Settings"},
  };
  for (const auto& c : cases) {
    Processor processor([&](Description& d) {
      d.information.nicCondition = static_cast<std::uint8_t>(c.condition);
      if (c.error) d.errorCodes[0x32] = c.error;
    });
    TamselDevice device("xmcDevice");
    // Bound through the default entry's APPARATUS of the fourth generation.
    device.SetDescription("Integrated Tevron IV");
    NetworkInterfaceStatusTest test(&device);
    expectOutcome(outcomeOf(test, ""), c.failure, c.what);
  }
}

TEST(CableTests, ThePowerTestListsItsSixCablesAndTheOthersOnlyTheFrameworksElement) {
  QRBDevice board("QRB", false);
  PowerTest power(&board);
  const XmlObject element(power.ToXml());
  std::vector<std::string> names;
  for (const XmlObject& child : element.getChildren()) names.push_back(child.getAttribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"retries", "VirtualPowerCable", "VirtualConsole16Cable",
                                             "VirtualConsole30Cable", "KeyboardMouseCable", "EthernetCable",
                                             "ExternalPowerCable"}));
  EXPECT_EQ(element.getChildren()[1].getAttribute("caption"), "4-Wire Virtual Power Button Cable");
  EXPECT_EQ(element.getChildren()[1].getAttribute("type"), "bool");
  NICTest nic(&board);
  EXPECT_EQ(XmlObject(nic.ToXml()).getAttribute("interactive"), "1");
  NetworkInterfaceStatusTest status(&board);
  EXPECT_EQ(XmlObject(status.ToXml()).getAttribute("quick"), "1");
}

}  // namespace
