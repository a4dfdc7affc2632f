#include "vm/hardware/machineusb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testsupport.h"

namespace {

// A descriptors file that cannot be read leaves its device out, named with the file and why; the
// controller and its other devices stay.
TEST(MachineUsb, ADeviceWhoseDescriptorsDoNotReadIsLeftOutNamed) {
  auto loadWith = [](const std::string& name, const std::function<void(const std::string& file)>& plant,
                     const std::string& why) {
    testsupport::TempDir dir("machineusb");
    testsupport::writeTextFile(dir.path + "/good.bin", std::string(18, '\x12'));
    testsupport::writeTextFile(dir.path + "/machine.xml",
                               "<machine><usb><controller bus='0' device='29' function='0' ports='2'>"
                               "<device port='1' descriptors='good.bin'/><device port='2' descriptors='" + name +
                                   "'/></controller></usb></machine>");
    plant(dir.path + "/bad.bin");
    auto usb = vm::loadMachineUsb(vm::MachineDescription(dir.path));
    ASSERT_TRUE(usb);
    ASSERT_EQ(usb->controllers.size(), 1u);
    ASSERT_EQ(usb->controllers[0].devices.size(), 1u);
    EXPECT_EQ(usb->controllers[0].devices[0].port, 1u);
    ASSERT_EQ(usb->descriptionErrors.size(), 1u);
    const std::string& text = usb->descriptionErrors[0];
    EXPECT_EQ(text.rfind("usb device at port 2 left out: its descriptors file \"" + name + "\" (", 0), 0u) << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
  };
  for (const auto& k : testsupport::unreadableKinds) {
    SCOPED_TRACE(k.name);
    loadWith("bad.bin", [&](const std::string& file) { testsupport::plantUnreadable(k.kind, file); }, k.why);
  }
  auto none = [](const std::string&) {};
  loadWith("bad.bin", [](const std::string& file) { testsupport::writeTextFile(file, std::string(18 + 65536, 'x')); },
           "bytes at most)");
  loadWith("../bad.bin", none, "leaves the description's directory");
  loadWith("", none, "no file is named");
}

}  // namespace
