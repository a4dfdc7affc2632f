#include "vm/ipmi/machinebmc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// An element of the controller's description that does not read is named to the identifications
// that show the controller, not only in the debug output: a fault, an event or a device meant to be
// there would be missing without a word. The good ones beside it are kept.
TEST(MachineBmcDescription, AnElementThatDoesNotReadIsNamedAndTheGoodOnesAreKept) {
  const struct {
    std::string elements;
    std::vector<std::string> errors;  // after "machine.xml: bmc"
  } cases[] = {
      {"<fault netFn='0x0A' command='0x43' code='0xC0' replies='5'/><event bytes='" + std::string(32, '0') +
           "'/><led type='1' state='0'/><variable name='A' text='x'/>",
       {}},
      {"<fault netFn='0x0A' code='0xC0'/><fault netFn='0x0A' code='C0' replies='5'/>",
       {" fault 2: an attribute does not read; it is left out"}},
      {"<event bytes='00 11'/><event bytes='" + std::string(32, '1') + "' afterSelTime='0'/>",
       {" event 1: it has no 16 record bytes or an attribute does not read; it is left out",
        " event 2: it has no 16 record bytes or an attribute does not read; it is left out"}},
      {"<led type='one'/><variable bytes='00'/><fru device='1' bytes='0G'/>",
       {" variable 1: it has no name or its bytes do not read; it is left out",
        " led 1: it has no type and state that read; it is left out", " fru 1: an attribute does not read; it is left out"}},
      {"<i2cDevice channel='0' bus='8' address='0xA0' bytes='00'/>",
       {" i2cDevice 1: it has no channel (0-15), bus (0-7) and address that read, or its image, failAfter or bytes "
        "do not read; it is left out"}},
      {"<ipmbController address='0x73'/><lan channel='1' source='bootp'/>",
       {" lan 1: an attribute does not read; it is left out",
        " ipmbController 1: its address (an even byte) or its FRU image does not read; it is left out"}},
      {"<sel erasePolls='two' lastNext='0x10000' added='5'/>",
       {" sel 1: its erasePolls and lastNext do not read; the defaults stand for them"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    testsupport::TempDir dir("machinebmc");
    std::ofstream(dir.file("machine.xml")) << std::string("<machine><bmc>") + c.elements + "</bmc></machine>";
    const auto bmc = vm::loadMachineBmc(dir.path);
    ASSERT_TRUE(bmc);
    std::vector<std::string> expected;
    for (const std::string& error : c.errors) expected.push_back("machine.xml: bmc" + error);
    EXPECT_EQ(bmc->descriptionErrors, expected);
  }
  testsupport::TempDir dir("machinebmc");
  std::ofstream(dir.file("machine.xml"))
      << "<machine><bmc><fault netFn='0x0A' command='0x43' code='0xC0'/><fault code='x'/><fault code='0xC3'/>"
         "<sel erasePolls='x' lastNext='0x10' added='7'/></bmc></machine>";
  const auto bmc = vm::loadMachineBmc(dir.path);
  ASSERT_EQ(bmc->faults.size(), 2u);
  EXPECT_EQ(bmc->faults[0].completionCode, 0xC0);
  EXPECT_EQ(bmc->faults[1].completionCode, 0xC3);
  EXPECT_EQ(bmc->lastNextRecordId, 0x10);
  EXPECT_EQ(bmc->selAdded, 7u);
}

}  // namespace
