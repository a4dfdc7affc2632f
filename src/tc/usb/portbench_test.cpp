// The component library through its C interface, loaded as the host loads it, on the default machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "componentlibrary.h"
#include "platform/process/library.h"
#include "tc/usb/usbtestsupport.h"
#include "testsupport.h"

namespace {

struct Library {
  testsupport::TempWriteDir writeDir{"portbench"};
  platform::LibraryHandle handle = platform::openLibrary(PORTBENCH_PATH);
  const char* (*execute)(const char*) = nullptr;
  void (*release)() = nullptr;
  Library() {
    auto initialize = testsupport::librarySymbol<void (*)(const char*)>(handle, "Initialize");
    auto setCallback = testsupport::librarySymbol<const char* (*)(char* (*)(const char*))>(handle, "SetCallback");
    auto releaseCallback = testsupport::librarySymbol<void (*)()>(handle, "FreeLastSetCallbackResult");
    execute = testsupport::librarySymbol<const char* (*)(const char*)>(handle, "ExecuteXMLCommand");
    release = testsupport::librarySymbol<void (*)()>(handle, "FreeLastExecuteXMLCommandResult");
    initialize("<init component=\"libportbench.so\"/>");
    setCallback(&testsupport::silentHost);
    releaseCallback();
  }
  ~Library() { testsupport::librarySymbol<void (*)(const char*)>(handle, "Uninitialize")(nullptr); }
  std::string run(const char* command) {
    std::string reply = execute(command);
    release();
    return reply;
  }
};

std::vector<std::string> rows(const std::string& reply) {
  std::vector<std::string> all;
  const XmlObject root(reply);
  for (const XmlObject* device : root.selectNodes("device", "")) {
    std::string row = device->getAttribute("name") + "|" + device->getAttribute("caption") + "|" +
                      device->getAttribute("description");
    for (const XmlObject* property : device->selectNodes("property", ""))
      row += " " + property->getAttribute("name") + "=" + property->getAttribute("value");
    for (const XmlObject* test : device->selectNodes("test", "")) row += " [" + test->getAttribute("name") + "]";
    all.push_back(row);
  }
  return all;
}

// Both controllers through their interfaces (the extensible one's function comes first on the bus),
// the ports the enhanced one's walk found, then both again by their legacy names.
TEST(PortBench, TheDefaultMachinesControllersAndPortsThroughTheExportedInterface) {
  Library library;
  ASSERT_NE(library.handle, nullptr);
  EXPECT_EQ(rows(library.run("<id/>")),
            (std::vector<std::string>{
                "usbDevice0|USB 3.0 Controller 1|USB xHCI Root Hub HubNumber=1 PortTotal=4 TypeInfo=3.00 "
                "SpeedInfo=5000 MBit/s [rootHubTest] [descTest]",
                "usbDevice1|USB Device 2|USB EHCI Root Hub HubNumber=2 PortTotal=4 TypeInfo=2.00 SpeedInfo=480 MBit/s "
                "[rootHubTest] [descTest]",
                "usbDevice2|USB Device 3|USB Mass Storage Device TypeInfo=2.00 SpeedInfo=480 MBit/s portNum=2",
                "usbDevice3|USBDevice OnPort 2|USB Hub TypeInfo=2.00 SpeedInfo=480 MBit/s portNum=3",
                "usbDevice4|USB Device 5|USB Keyboard TypeInfo=1.10 SpeedInfo=1.5 Mbit/s portNum=4",
                "usbDevice5|USB Device 6|USB Keyboard & Mouse TypeInfo=2.00 SpeedInfo=12  Mbit/s portNum=5",
                "usbDevice6|USB Device 7|USB 2.0 Enhanced Host Controller HubNumber=3 PortTotal=4 TypeInfo=2.00 "
                "SpeedInfo=480 MBit/s [rootHubTest] [descTest]",
                "usbDevice7|USB Device 8|USB 3.0 xHCI Host Controller HubNumber=4 PortTotal=4 TypeInfo=3.00 "
                "SpeedInfo=5000 MBit/s [rootHubTest] [descTest]"}));
  // The catalog's prototype is paired with no controller: it reads as the first hub entry still empty,
  // hub 1 without ports, type or speed, and lists what a controller offers.
  EXPECT_EQ(rows(library.run("<catalog/>")),
            (std::vector<std::string>{"usbDevice|USB Device|USB Device HubNumber=1 PortTotal=0 [rootHubTest] [descTest]"}));
}

}  // namespace
