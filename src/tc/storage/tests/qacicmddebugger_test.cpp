#include "tc/storage/tests/qacicmddebugger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "debugcapture.h"
#include "tc/storage/arrays/qacidevice.h"
#include "tc/storage/arrays/qacifixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using qacitest::Bytes;
using qacitest::Reply;
using qacitest::Request;

// A controller answering the vendor reads with counting bytes; `refused` (a CDB byte 8 or 6 value)
// ends with command status 4.
struct Controller {
  qacitest::QaciPort port;
  std::unique_ptr<QaciDevice> device;
  std::size_t identified = 0;
  std::uint8_t refused = 0;
  Controller() {
    port.answer = [this](const Request& r, std::uint8_t* data, Reply& reply) {
      if (r.cdb.size() != 10) return;
      if (refused && (r.cdb[8] == refused || r.cdb[6] == refused)) reply.commandStatus = 4;
      if (r.cdb[6] == 0x42 && r.cdb[8] != 0xD1)
        for (std::size_t i = 0; i < r.data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
    };
    device = std::make_unique<QaciDevice>(qacitest::port, "QACI0");
    identified = port.requests().size();
  }
  std::vector<Request> sent() const {
    auto all = port.requests();
    return std::vector<Request>(all.begin() + static_cast<std::ptrdiff_t>(identified), all.end());
  }
};

struct Outcome : storagetest::RunOutcome {
  std::string debug;
};

Outcome run(Controller& c, const std::string& option) {
  auto* test = new QaciCmdDebugger(c.device.get());
  c.device->AddTest(test);
  XmlObject command("<runTest retries='0'/>");
  if (!option.empty()) command.setAttribute("commandOptions", option.c_str());
  Outcome o;
  o.debug = testsupport::debugOutputOf([&] { static_cast<storagetest::RunOutcome&>(o) = storagetest::runOutcome(*test, command); });
  return o;
}

TEST(QaciCmdDebugger, EachVendorOptionSendsItsCommandAndPrintsTheReply) {
  struct Case {
    const char* option;
    Bytes cdb;
    std::size_t length;
    std::uint32_t direction;
    const char* printed;
  } cases[] = {
      {"readSiliconRev", {0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xDC, 0}, 24, arraychannel::qaciDataIn,
       "Silicon rev 13121110 17161514 1b1a1918 1f1e1d1c 23222120 27262524\n"},
      {"readExpSiliconRev", {0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xE1, 0}, 24, arraychannel::qaciDataIn,
       "Expander silicon rev 13121110 17161514 1b1a1918 1f1e1d1c 23222120 27262524\n"},
      {"readExpWWID", {0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xDA, 0}, 256, arraychannel::qaciDataIn,
       "After read expander WWID\nExpander WWID = 1011121314151617"},
      {"readPICLineInterruptCondition", {0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xE3, 0}, 1, arraychannel::qaciDataIn,
       "PIC Line interrupt condition 10\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    Controller c;
    const Outcome o = run(c, k.option);
    EXPECT_EQ(o.state, "passed");
    const auto sent = c.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb, k.cdb);
    EXPECT_EQ(sent[0].data.size(), std::max<std::size_t>(k.length, 4));
    EXPECT_EQ(sent[0].direction, k.direction);
    EXPECT_NE(o.debug.find(k.printed), std::string::npos) << o.debug;
  }
}

TEST(QaciCmdDebugger, ThePhyScriptSendsItsNineLinesEndingWithExit) {
  Controller c;
  EXPECT_EQ(run(c, "enablePHY").state, "passed");
  const auto sent = c.sent();
  ASSERT_EQ(sent.size(), 9u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].cdb, (Bytes{0x27, 0, 0x01, 0, 0x01, 0, 0x69, 0x02, 0, 0}));
    EXPECT_EQ(sent[i].direction, arraychannel::qaciDataOut);
    ASSERT_EQ(sent[i].data.size(), 512u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[i].data.data()), QaciCmdDebugger::phyScript[i]);
  }
  // Behind the last line's zero the longer line before it is left as it was.
  const std::string before = QaciCmdDebugger::phyScript[7];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[8].data[5])), before.substr(5));
}

TEST(QaciCmdDebugger, AFailedCommandFailsTheRunWithItsText) {
  struct Case {
    const char* option;
    std::uint8_t refused;
    std::size_t sends;
  } cases[] = {{"readSiliconRev", 0xDC, 1},
               {"readExpSiliconRev", 0xE1, 1},
               {"readExpWWID", 0xDA, 1},
               {"readPICLineInterruptCondition", 0xE3, 1},
               {"enablePHY", 0x69, 9}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    Controller c;
    c.refused = k.refused;
    const Outcome o = run(c, k.option);
    EXPECT_EQ(o.state, "failed");
    EXPECT_EQ(o.caption, "QACI driver reported problem");
    EXPECT_NE(o.text.find("Invalid Command"), std::string::npos) << o.text;
    EXPECT_NE(o.debug.find("Caught an ZunError "), std::string::npos);
    EXPECT_EQ(c.sent().size(), k.sends);
  }
}

TEST(QaciCmdDebugger, NoOptionSendsNothingAndTheEnclosureOptionsWaitForTheirServices) {
  for (const char* option : {"", "readEverything"}) {
    Controller c;
    EXPECT_EQ(run(c, option).state, "failed") << option;
    EXPECT_TRUE(c.sent().empty());
  }
  for (const char* option : {"intSESDevInquiry", "intBPLEDBlinking", "extBPLEDBlinking", "sesSSDTest"}) {
    Controller c;
    const Outcome o = run(c, option);
    EXPECT_EQ(o.state, "failed") << option;
    EXPECT_EQ(o.caption, "Enclosure services are not available");
    EXPECT_NE(o.debug.find("enclosure services options are not in this build"), std::string::npos);
  }
}

TEST(QaciCmdDebugger, ItsEntryListsTheNineOptionsInOrder) {
  Controller c;
  auto* test = new QaciCmdDebugger(c.device.get());
  c.device->AddTest(test);
  XmlObject entry(test->ToXml());
  EXPECT_EQ(entry.getAttribute("name"), "cmdDebugger");
  EXPECT_EQ(entry.getAttribute("caption"), "Qaci Command Debugger");
  const XmlObject* parameter = entry.selectNode("parameter[@name='commandOptions']");
  ASSERT_NE(parameter, nullptr);
  std::vector<std::string> names;
  for (const XmlObject* item : parameter->selectNodes("TextItem")) names.push_back(item->getAttribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"readSiliconRev", "readExpSiliconRev", "readExpWWID", "intSESDevInquiry",
                                             "intBPLEDBlinking", "extBPLEDBlinking", "readPICLineInterruptCondition",
                                             "enablePHY", "sesSSDTest"}));
  EXPECT_EQ(parameter->selectNode("TextItem[@name='intSESDevInquiry']")->getAttribute("caption"),
            "Do Internal SES device inquiry ");
}

}  // namespace
