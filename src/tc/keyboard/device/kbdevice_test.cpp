#include "tc/keyboard/device/kbdevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/input/keyboard_class.h"
#include "platform/machine/machine.h"
#include "tc/keyboard/component/kbtestcomponent.h"
#include "tc/keyboard/device/keyboardtests.h"
#include "tc/keyboard/keyboardmachine.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/machineinput.h"

namespace {

using keyboardtest::KeyboardMachine;

platform::KeyboardDescription keyboard(const std::string& description) {
  platform::KeyboardDescription k;
  k.deviceId = "ACPI\\PNP0303\\0";
  k.description = description;
  return k;
}

struct Seen {
  std::string name, description;
  std::vector<std::string> properties, tests;
};

std::vector<Seen> devicesOf(const std::string& document) {
  std::vector<Seen> seen;
  const XmlObject root(document);
  for (const XmlObject* d : root.selectNodes("device", "")) {
    Seen s{d->getAttribute("name", ""), d->getAttribute("description", ""), {}, {}};
    for (const XmlObject* p : d->selectNodes("property", ""))
      s.properties.push_back(p->getAttribute("name", "") + "=" + p->getAttribute("value", ""));
    for (const XmlObject* t : d->selectNodes("test", "")) s.tests.push_back(t->getAttribute("name", ""));
    seen.push_back(std::move(s));
  }
  return seen;
}

using Texts = std::vector<std::string>;

TEST(KeyboardDevice, EachKeyboardIsDescribedByItsKind) {
  struct Case {
    const char* what;
    std::vector<std::string> descriptions;
    Texts names, kinds;
    std::vector<Texts> properties;
  };
  const Case cases[] = {
      {"two keyboards", {"Standard PS/2 Keyboard", "USB Human Interface Keyboard"}, {"kbDevice0", "kbDevice1"},
       {"PS/2 Keyboard", "USB Keyboard"},
       {{"Type=Standard PS/2 Keyboard", "Speed=31", "Delay=500 ms"},
        {"Type=USB Human Interface Keyboard", "Speed=31", "Delay=500 ms"}}},
      {"both PS/2 and USB", {"PS/2 over USB"}, {"kbDevice0"}, {"PS/2 Keyboard"},
       {{"Type=PS/2 over USB", "Speed=31", "Delay=500 ms"}}},
      {"an unknown kind, no description", {""}, {"kbDevice0"}, {"Unknown"}, {{"Speed=31", "Delay=500 ms"}}},
      {"no keyboard", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::InputDescription input;
    for (const auto& d : c.descriptions) input.keyboards.push_back(keyboard(d));
    KeyboardMachine machine(input);
    const auto seen = devicesOf(machine.component.ID());
    ASSERT_EQ(seen.size(), c.names.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].name, c.names[i]);
      EXPECT_EQ(seen[i].description, c.kinds[i]);
      EXPECT_EQ(seen[i].properties, c.properties[i]);
    }
  }
}

TEST(KeyboardDevice, RepeatSettingsAndTheirFailures) {
  struct Case {
    std::uint32_t speed, delay;
    bool speedReadable, delayReadable;
    Texts properties;
  };
  const Case cases[] = {
      {0, 0, true, true, {"Type=PS/2", "Speed=0", "Delay=250 ms"}},
      {17, 3, true, true, {"Type=PS/2", "Speed=17", "Delay=1000 ms"}},
      {17, 3, false, true, {"Type=PS/2", "Speed=30", "Delay=1000 ms"}},
      {17, 3, true, false, {"Type=PS/2", "Speed=17", "Delay=0 ms"}},
  };
  for (const Case& c : cases) {
    platform::InputDescription input;
    input.keyboards.push_back(keyboard("PS/2"));
    input.speed = c.speed;
    input.delay = c.delay;
    input.speedReadable = c.speedReadable;
    input.delayReadable = c.delayReadable;
    KeyboardMachine machine(input);
    const auto seen = devicesOf(machine.component.ID());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].properties, c.properties) << c.speed << " " << c.delay;
  }
}

TEST(KeyboardDevice, TestsOfferedByModeAndCatalog) {
  struct Case {
    const char* what;
    const char* config;
    bool offline;
    Texts catalog, id;
  };
  const Case cases[] = {
      {"on-line", "<diagConfig/>", false, {"ledTest", "keypressTest"}, {"ledTest"}},
      {"off-line", "<diagConfig/>", true, {"ledTest", "keypressTest"}, {"ledTest", "keypressTest"}},
      {"factory", "<diagConfig><factory/></diagConfig>", false, {"ledTest", "keypressTest", "keyboardFullTest"},
       {"ledTest", "keyboardFullTest"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::InputDescription input;
    input.keyboards.push_back(keyboard("PS/2"));
    KeyboardMachine machine(input, c.config, c.offline);
    const auto catalog = devicesOf(machine.component.Catalog());
    ASSERT_EQ(catalog.size(), 1u);
    EXPECT_EQ(catalog[0].tests, c.catalog);
    const auto id = devicesOf(machine.component.ID());
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(id[0].tests, c.id);
  }
}

TEST(KeyboardDevice, PortAndVendorPropertiesComeFromARestoredDevice) {
  KeyboardMachine machine({});
  kbDevice device("kbDevice");
  XmlObject plain("<device/>");
  device.DoID(plain, false);
  EXPECT_EQ(plain.selectNodes("property[@name='portAddress']", "").size(), 0u);
  EXPECT_EQ(plain.selectNodes("property[@name='IRQ']", "").size(), 0u);
  device.portAddress = "60h";
  device.irq = "1";
  device.vendorDeviceFlag = 1;
  device.vendor = "8086";
  device.device = "7000";
  device.type = "PS/2";
  device.speed = "31";
  device.delay = "250 ms";
  const auto seen = devicesOf("<r>" + device.Discover(false) + "</r>");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].properties, (Texts{"portAddress=60h", "IRQ=1", "Vendor=8086", "Device=7000", "Type=PS/2",
                                       "Speed=31", "Delay=250 ms"}));
  // The port and IRQ are technical details, the others plain properties.
  XmlObject element("<device/>");
  device.DoID(element, false);
  for (const XmlObject* property : element.selectNodes("property", "")) {
    const std::string name = property->getAttribute("name", "");
    SCOPED_TRACE(name);
    EXPECT_EQ(property->getAttribute("techDetail", ""), name == "portAddress" || name == "IRQ" ? "1" : "");
    EXPECT_EQ(property->getAttribute("logical", ""), "");
  }
}

TEST(KeyboardDevice, SavedAndRestoredMemberForMember) {
  KeyboardMachine machine({});
  kbDevice device("kbDevice");
  device.portAddress = "60h";
  device.irq = "1";
  device.vendor = "v";
  device.device = "d";
  device.type = "t";
  device.speed = "31";
  device.delay = "500 ms";
  device.spareText[0] = "a";
  device.spareText[1] = "b";
  device.spareText[2] = "c";
  device.vendorDeviceFlag = 1;
  device.spareValue = -7;
  device.spareFlag = true;
  device.devicePath = "\\\\.\\KeyboardClass0";
  device.spareValue2 = 0x12345678;
  optstream out;
  device.Serialize(out, true, 0);
  const std::string bytes = out.buffer();
  iptstream in(bytes, iptstream::memory);
  kbDevice restored;
  restored.Serialize(in, false, 0);
  EXPECT_EQ(in.remaining(), 0u);
  for (auto member : {&kbDevice::portAddress, &kbDevice::irq, &kbDevice::vendor, &kbDevice::device,
                      &kbDevice::type, &kbDevice::speed, &kbDevice::delay, &kbDevice::devicePath})
    EXPECT_EQ(restored.*member, device.*member);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(restored.spareText[i], device.spareText[i]);
  EXPECT_EQ(restored.vendorDeviceFlag, 1);
  EXPECT_EQ(restored.spareValue, -7);
  EXPECT_TRUE(restored.spareFlag);
  EXPECT_EQ(restored.spareValue2, 0x12345678);
  optstream again;
  restored.Serialize(again, true, 0);
  EXPECT_EQ(again.buffer(), bytes);
}

TEST(KeyboardDevice, RegisteredOnlyTestsWarnNotImplemented) {
  KeyboardMachine machine({});
  kbDevice device("kbDevice");
  kbCollapseTest collapse(&device);
  ProgrammableKeysTest programmable(&device);
  SingleKeyTest single(&device);
  for (::Test* test : std::initializer_list<::Test*>{&collapse, &programmable, &single}) {
    XmlObject command("<runTest/>");
    try {
      test->DoRun(command);
      ADD_FAILURE() << test->GetClassName() << " ran";
    } catch (const ZunWarning& warning) {
      EXPECT_EQ(warning.caption, "Not Implemented") << test->GetClassName();
      EXPECT_EQ(dynamic_cast<const ZunError*>(&warning), nullptr) << "a warning, not a failure";
    }
    EXPECT_TRUE(test->LocksDevice());
    EXPECT_TRUE(test->IsInteractive());
    // Run as the host runs it, the warning is the result's, not an internal error.
    const XmlObject result(test->Run(command));
    EXPECT_EQ(result.getAttribute("currentState", ""), "passed") << result.toString();
    const XmlObject* warning = result.selectNode("output/warning", "");
    ASSERT_NE(warning, nullptr) << result.toString();
    EXPECT_EQ(warning->getAttribute("caption", ""), "Not Implemented");
    EXPECT_EQ(result.selectNode("error", ""), nullptr) << result.toString();
  }
}

}  // namespace
