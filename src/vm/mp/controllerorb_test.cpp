#include "vm/mp/controllerorb.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "common/config/fileutils.h"

#include "platform/files/fs.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/sysconf.h"
#include "vm/ipmi/ipmi.h"
#include "vm/mp/asmcontroller.h"
#include "vm/mp/healthcontroller.h"
#include "vm/mp/ichcontroller.h"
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
    std::string mine, generic;
    const std::pair<const char*, const char*> types[] = {
        {"orbAsm", "ASM"},       {"orbAsmLower", "asm"},   {"orbAsmMixed", "AsM"}, {"orbTamsel", "Tamsel"},
        {"orbCsb", "csb"},       {"orbIch", "ICH"},        {"orbUlmaro", "Ulmaro"}, {"orbHealth", "health"},
        {"orbBmc", "iPMI"},      {"orbOther", "Unheard"}};
    for (auto [name, type] : types) mine += formatString("<APPARATUS name='%s' type='%s'/>", name, type);
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<SYSCONF><SYSTEM key='A4B'>" + mine +
                                   "<APPARATUS name='orbUntyped'/><APPARATUS name='orbShared' type='ICH'/></SYSTEM>"
                                   "<SYSTEM key='0000'><APPARATUS name='orbGeneric' type='Health'/>"
                                   "<APPARATUS name='orbGenericUntyped'/><APPARATUS name='orbGenericOther' type='Unheard'/>"
                                   "<APPARATUS name='orbShared' type='CSB'/></SYSTEM></SYSCONF>");
  }
  void TearDown() override {
    platform::changeDirectory(saved_);
    vm::detail::setSmbiosSourceForTests(nullptr);
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  std::string saved_;
  testsupport::TempDir dir_{"controllerorb"};
};

template <typename T>
bool is(Controller* c) {
  return dynamic_cast<T*>(c) != nullptr;
}

TEST_F(ControllerFactory, TheEntrysTypeInAnyCaseChoosesTheController) {
  ControllerORB& factory = ControllerORB::Instance();
  EXPECT_EQ(&factory, &ControllerORB::Instance());
  struct Case {
    const char* name;
    bool (*kind)(Controller*);
    const char* className;
  };
  const Case cases[] = {
      {"orbAsm", &is<ASMController>, "ASMController"},
      {"orbAsmLower", &is<ASMController>, "ASMController"},
      {"orbAsmMixed", &is<ASMController>, "ASMController"},
      {"orbTamsel", &is<TamselController>, "TamselController"},
      {"orbCsb", &is<CSBController>, "CSBController"},
      {"orbIch", &is<ICHController>, "ICHController"},
      {"orbUlmaro", &is<UlmaroController>, "UlmaroController"},
      {"orbHealth", &is<HealthController>, "HealthController"},
      {"orbBmc", &is<IpmiController>, "IpmiController"},
      // A type of no kind, no type, no entry: the management processor's controller.
      {"orbOther", &is<TamselController>, "TamselController"},
      {"orbUntyped", &is<TamselController>, "TamselController"},
      {"orbMissing", &is<TamselController>, "TamselController"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Controller* controller = factory.GetController(c.name);
    EXPECT_TRUE(c.kind(controller));
    EXPECT_STREQ(dynamic_cast<Persistent*>(controller)->GetClassName(), c.className);
    // One object per name.
    EXPECT_EQ(factory.GetController(c.name), controller);
  }
  EXPECT_NE(factory.GetController("orbMissing"), factory.GetController("orbOther"));
}

TEST_F(ControllerFactory, TheGenericEntryNeedsAKnownTypeAndSharesTheCache) {
  ControllerORB& factory = ControllerORB::Instance();
  EXPECT_TRUE(is<HealthController>(factory.GetDefaultController("orbGeneric")));
  auto error = [&](const char* name) {
    try {
      factory.GetDefaultController(name);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(error("orbGenericUntyped"), "controller type not specified");
  EXPECT_EQ(error("orbGenericOther"), "Invalid controller");
  EXPECT_EQ(error("orbNowhere"), "controller type not specified");
  // A failed creation leaves nothing cached: the name is tried again, and what is made then stays.
  Controller* made = factory.GetController("orbNowhere");
  EXPECT_TRUE(is<TamselController>(made));
  EXPECT_EQ(factory.GetDefaultController("orbNowhere"), made);
  // This machine's entry decided first, so the generic one is not read.
  Controller* shared = factory.GetController("orbShared");
  EXPECT_TRUE(is<ICHController>(shared));
  EXPECT_EQ(factory.GetDefaultController("orbShared"), shared);
}

}  // namespace
