// The self-diagnostics tests: the board's and the processor's POST items by result and mask, and the
// processor function's BIST completion codes.
#include "tc/qrb/tests/selftests.h"

#include <gtest/gtest.h>

#include "common/xml/xmlobject.h"
#include "tc/qrb/board/qrbdevice.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"
#include "vm/hardware/pciaccess.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbselftests");

TEST(BoardSelfTest, TheFirstItemInTheBoardsOrderWithItsBitInBothFieldsFails) {
  InBinDirectory cwd;
  const struct {
    const char* what;
    const char* children;
    const char* failure;
  } cases[] = {
      {"clean", "<status postResult='0x0' postMask='0xFFFF'/>", ""},
      {"a result bit outside the mask", "<status postResult='0x0002' postMask='0xFFFD'/>", ""},
      {"a mask bit without its result", "<status postResult='0x0000' postMask='0x0002'/>", ""},
      {"memory before keyboard", "<status postResult='0x0022' postMask='0xFFFF'/>", ">Memory Test Error<"},
      {"keyboard is examined last", "<status postResult='0x1820' postMask='0x0020'/>", ">Keyboard Error<"},
      {"mouse before keyboard", "<status postResult='0x1020' postMask='0xFFFF'/>", ">Mouse Error<"},
      {"NVRAM data", "<status postResult='0x0100' postMask='0x0100'/>", ">NVRAM Data Error<"},
      {"no reply", "<status postResult='0x0' postMask='0x0'/><fault noReply='1'/>",
       "did not answer the status request"},
  };
  for (const auto& c : cases) {
    Board board("", c.children);
    QRBDevice device("QRB", false);
    SelfTest test(&device);
    const std::string outcome = outcomeOf(test, "");
    expectOutcome(outcome, c.failure, c.what);
    if (*c.failure) {
      EXPECT_NE(outcome.find("NAVDU Self-diagnostics Failed"), std::string::npos) << c.what;
    }
  }
}

// Each item's text after a line feed (&#10; in the error document).
TEST(ProcessorDiagTest, EveryItemWithItsBitInBothFieldsIsNamed) {
  InBinDirectory cwd;
  const struct {
    const char* what;
    std::uint32_t result, mask;
    std::int32_t statusRefusal;  // the processor's error code for the status request; 0: answered
    const char* failure;
  } cases[] = {
      {"clean", 0, 0xFFFFFFFF, 0, ""},
      {"the board's keyboard bit names nothing here", 0x20, 0xFFFFFFFF, 0, ""},
      {"memory and UART", 0x12, 0xFFFFFFFF, 0, ">&#10;Memory Test Error&#10;UART Error<"},
      {"masked out", 0x12, 0x10, 0, ">&#10;UART Error<"},
      {"bit 31", 0x80000000, 0x80000000, 0, ">&#10;A self test error has been reported<"},
      {"the host's ROM and the CPLDs", 0x11100000, 0xFFFFFFFF, 0, ">&#10;Host ROM is old for XMC&#10;CPLD 1 is out of rev&#10;CPLD 5 is out of rev<"},
      // A refused reply holds no POST bits: its zeros are no clean self-diagnosis.
      {"a refused status request, clean bits", 0, 0xFFFFFFFF, 5, ">status: 5<"},
      {"a refused status request, failed bits", 0x12, 0xFFFFFFFF, 5, ">status: 5<"},
  };
  for (const auto& c : cases) {
    Processor processor([&](Description& d) {
      d.information.postResult = c.result;
      d.information.postMask = c.mask;
      if (c.statusRefusal) d.errorCodes = {{2, c.statusRefusal}};
    });
    TamselDevice device("xmcDevice");
    device.SetDescription("Integrated Tevron IV");
    DiagTest test(&device);
    const std::string outcome = outcomeOf(test, "");
    expectOutcome(outcome, c.failure, c.what);
    if (*c.failure) {
      EXPECT_NE(outcome.find("XMC Self-diagnostics Failed"), std::string::npos) << c.what;
    }
  }
}

TEST(ProcessorBistTest, TheCompletionCodeOfTheBistRegisterDecides) {
  InBinDirectory cwd;
  TamselDevice device("xmcDevice");
  XmlObject element;
  element.setName("device");
  // The processor's function at 1:0.0 of the default machine.
  const XmlObject function(PciSummary::function(1, "103D:3306/103D:3381"));
  device.AddBistTest(&function, element);
  ASSERT_EQ(device.GetPciBus(), 1);
  const std::uint8_t kept = dvmGetPciConfigBYTE(1, 0, 0, 15);
  const struct {
    std::uint8_t bist;
    const char* failure;
  } cases[] = {
      {0x00, ""}, {0x80, ""}, {0x8A, ">BootBlock Error<"}, {0x01, ">Memory Test Error<"},
      {0x0C, ">Rack Infrastructure Error<"}, {0x0F, "caption=\"XMC BIST Failed\""},
  };
  for (const auto& c : cases) {
    dvmSetPciConfigBYTE(1, 0, 0, 15, c.bist);
    BISTTest test(&device);
    const std::string outcome = outcomeOf(test, "");
    expectOutcome(outcome, c.failure, std::to_string(c.bist));
    // Codes past 12 name nothing.
    if (c.bist == 0x0F) {
      EXPECT_EQ(outcome.find("Error<"), std::string::npos) << outcome;
    }
  }
  dvmSetPciConfigBYTE(1, 0, 0, 15, kept);
}

}  // namespace
