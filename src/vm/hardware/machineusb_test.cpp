/*
 * Writes small machine descriptions into temporary directories and checks what vm::loadMachineUsb
 * keeps of their `usb` section and how it words what it drops. Each case puts machine.xml and its
 * descriptor files in place first, because the loader reads them from the directory given to
 * MachineDescription. It then compares the surviving controllers and devices with the
 * descriptionErrors list. The first test varies the descriptors file of one device, the second
 * varies ports and hub names.
 */
#include "vm/hardware/machineusb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// A descriptors file that cannot be read leaves its device out, named with the file and why; the
// controller and its other devices stay.
TEST(MachineUsb, ADeviceWhoseDescriptorsDoNotReadIsLeftOutNamed) {
  // A failing ASSERT returns from this lambda alone, so the later kinds still run. The device on
  // port 1 is the control: it must survive whatever happens to port 2, whose file is `name`.
  auto loadWith = [](const std::string& name, const std::function<void(const std::string& file)>& plant,
                     const std::string& why) {
    testsupport::TempDir dir("machineusb");
    // Eighteen bytes is the length of a USB device descriptor, and 0x12 is 18, the value its
    // leading length byte holds.
    testsupport::writeTextFile(dir.path + "/good.bin", std::string(18, '\x12'));
    testsupport::writeTextFile(dir.path + "/machine.xml",
                               "<machine><usb><controller bus='0' device='29' function='0' ports='2'>"
                               "<device port='1' descriptors='good.bin'/><device port='2' descriptors='" + name +
                                   "'/></controller></usb></machine>");
    // The planted file is bad.bin whatever `name` says, so the cases about the name itself pass a
    // plant that does nothing.
    plant(dir.path + "/bad.bin");
    auto usb = vm::loadMachineUsb(vm::MachineDescription(dir.path));
    ASSERT_TRUE(usb);
    ASSERT_EQ(usb->controllers.size(), 1u);
    ASSERT_EQ(usb->controllers[0].devices.size(), 1u);
    EXPECT_EQ(usb->controllers[0].devices[0].port, 1u);
    ASSERT_EQ(usb->descriptionErrors.size(), 1u);
    const std::string& text = usb->descriptionErrors[0];
    // Searching backwards from position 0 can match only at the start, so the text must open with
    // the port and the file name exactly as the description gives it.
    EXPECT_EQ(text.rfind("usb device at port 2 left out: its descriptors file \"" + name + "\" (", 0), 0u) << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
  };
  for (const auto& k : testsupport::unreadableKinds) {
    SCOPED_TRACE(k.name);
    loadWith("bad.bin", [&](const std::string& file) { testsupport::plantUnreadable(k.kind, file); }, k.why);
  }
  auto none = [](const std::string&) {};
  // 18 + 65536 makes 65554 bytes, which must be refused for size, with the limit stated in the
  // text.
  loadWith("bad.bin", [](const std::string& file) { testsupport::writeTextFile(file, std::string(18 + 65536, 'x')); },
           "bytes at most)");
  // With no file planted, the reason has to come from the name and not from a failed open.
  loadWith("../bad.bin", none, "leaves the description's directory");
  loadWith("", none, "no file is named");
}

}  // namespace

namespace {

// A port holds one device and a hub opens by its name: a second device on a port, and a hub or root hub
// named (in any letters' case) as one before it, would be walked in place of the other or never, so
// each is left out and named; the first stays.
TEST(MachineUsb, ADeviceOnATakenPortOrAHubNamedAsAnotherIsLeftOutNamed) {
  // A dropped hub takes its children along under one message: "usb#HUB" clashes with "USB#Hub",
  // and the device below it is not named separately. Inside a hub the port in the text is that
  // hub's own, so the second case names port 2 while `kept` lists root port 3.
  const struct {
    const char* name;
    const char* controllers;
    std::vector<std::uint32_t> kept;  // the first controller's devices' ports, in order
    std::vector<std::string> named;
  } cases[] = {
      {"two devices on one port",
       "<controller bus='0' device='29' function='0' ports='4' rootHub='R0'>"
       "<device port='1' descriptors='d.bin'/><device port='1' descriptors='d.bin'/>"
       "<device port='2' descriptors='d.bin'/></controller>",
       {1, 2},
       {"usb device at port 1 left out: another device is on that port"}},
      {"a hub and a device on one port of a hub",
       "<controller bus='0' device='29' function='0' ports='4' rootHub='R0'>"
       "<hub port='3' ports='2' descriptors='d.bin' name='H1'><device port='2' descriptors='d.bin'/>"
       "<hub port='2' ports='2' descriptors='d.bin' name='H2'/></hub></controller>",
       {3},
       {"usb hub at port 2 left out: another device is on that port"}},
      {"two hubs of one name",
       "<controller bus='0' device='29' function='0' ports='4' rootHub='R0'>"
       "<hub port='1' ports='2' descriptors='d.bin' name='USB#Hub'/>"
       "<hub port='2' ports='2' descriptors='d.bin' name='usb#HUB'><device port='1' descriptors='d.bin'/></hub>"
       "</controller>",
       {1},
       {"usb hub at port 2 left out: its name is another hub's"}},
      {"a hub named as its root hub",
       "<controller bus='0' device='29' function='0' ports='4' rootHub='R0'>"
       "<hub port='1' ports='2' descriptors='d.bin' name='r0'/><device port='2' descriptors='d.bin'/></controller>",
       {2},
       {"usb hub at port 1 left out: its name is another hub's"}},
      {"a root hub named as another controller's",
       "<controller bus='0' device='29' function='0' ports='4' rootHub='R0'><device port='1' descriptors='d.bin'/>"
       "</controller><controller bus='0' device='20' function='0' ports='4' rootHub='R0'/>",
       {1},
       {"usb controller 1 left out: its root hub's name is another hub's"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("machineusb");
    testsupport::writeTextFile(dir.path + "/d.bin", std::string(18, '\x12'));
    testsupport::writeTextFile(dir.path + "/machine.xml", std::string("<machine><usb>") + c.controllers + "</usb></machine>");
    auto usb = vm::loadMachineUsb(vm::MachineDescription(dir.path));
    ASSERT_TRUE(usb);
    // This holds for the last case too: it describes two controllers, and the second, index 1
    // counting from 0, is dropped.
    ASSERT_EQ(usb->controllers.size(), 1u);
    std::vector<std::uint32_t> ports;
    for (const platform::UsbDevice& d : usb->controllers[0].devices) ports.push_back(d.port);
    EXPECT_EQ(ports, c.kept);
    // Comparing the whole list also catches an extra message, not just an absent one.
    EXPECT_EQ(usb->descriptionErrors, c.named);
  }
}

}  // namespace
