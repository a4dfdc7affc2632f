#include "vm/mp/controllerorb.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/fs.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/sysconf.h"
#include "vm/ipmi/ipmi.h"
#include "vm/mp/tamselcontroller.h"

namespace {

// This machine's entry names three controllers; the factory is the process's, so each case's names are
// its own.
class ControllerFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::currentDirectory();
    ASSERT_TRUE(platform::changeDirectory(dir_.path));
    drivertest::useStandInPciSummary("");
    vm::detail::setSmbiosSourceForTests([](XmlObject& document) {
      document.parseXml("<smbios><structure type='195' name='ServerSystemID'><property name='ServerSystemID' "
                        "value='XYZ00A4B'/></structure></smbios>");
    });
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<SYSCONF><SYSTEM key='A4B'><APPARATUS name='orbBmc' type='iPMI'/>"
                               "<APPARATUS name='orbChip' type='ASM'/><APPARATUS name='orbOther' type='Unheard'/>"
                               "</SYSTEM></SYSCONF>");
  }
  void TearDown() override {
    platform::changeDirectory(saved_);
    vm::detail::setSmbiosSourceForTests(nullptr);
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  std::string saved_;
  testsupport::TempDir dir_{"controllerorb"};
};

TEST_F(ControllerFactory, OneSharedControllerPerEntryMadeByItsType) {
  ControllerORB& factory = ControllerORB::Instance();
  EXPECT_EQ(&factory, &ControllerORB::Instance());
  Controller* bmc = factory.GetController("orbBmc");
  EXPECT_NE(dynamic_cast<IpmiController*>(bmc), nullptr);
  EXPECT_EQ(factory.GetController("orbBmc"), bmc);
  // No entry, or a type of no kind: the management processor's controller.
  for (const char* name : {"orbMissing", "orbOther"})
    EXPECT_NE(dynamic_cast<TamselController*>(factory.GetController(name)), nullptr) << name;
  EXPECT_NE(factory.GetController("orbMissing"), factory.GetController("orbOther"));
  // A chip controller this layer does not build is refused each time, never cached as another kind.
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_THROW(factory.GetController("orbChip"), std::runtime_error);
}

}  // namespace
