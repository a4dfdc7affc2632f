// The component library through its C interface, loaded as the host loads it, on the default machine.
#include <gtest/gtest.h>

#include <string>

#include "common/xml/xmlobject.h"
#include "componentlibrary.h"
#include "tc/mouse/mousetestsupport.h"
#include "testsupport.h"

namespace {

TEST(PointerBench, TheDefaultMachinesMouseThroughTheExportedInterface) {
  testsupport::TempWriteDir writeDir("pointerbench");
  testsupport::LoadedComponent library(POINTERBENCH_PATH, "libpointerbench.so");
  ASSERT_TRUE(library.ok());
  const XmlObject catalog(library.run("<catalog/>"));
  const XmlObject* prototype = catalog.selectNode("device", "");
  // The pointer is dereferenced in the following checks, so a null has to end the test here.
  ASSERT_NE(prototype, nullptr);
  EXPECT_EQ(prototype->getAttribute("name", ""), "mouse");
  EXPECT_EQ(prototype->getAttribute("class", ""), "mouseDevice");
  EXPECT_EQ(prototype->getAttribute("category", ""), "Input Devices|Mouse");
  EXPECT_NE(prototype->selectNode("test[@name='pointerTest']", ""), nullptr);
  // Kept as text as well as parsed, so that a wrong device count prints the whole answer.
  const std::string text = library.run("<id/>");
  const XmlObject id(text);
  const auto devices = id.selectNodes("device", "");
  // The PS/2 mouse, then the USB receiver's mouse interface.
  ASSERT_EQ(devices.size(), 2u) << text;
  // The size assertion makes both indexes valid; the order matters, since a device's position is
  // checked together with its name.
  EXPECT_EQ(devices[1]->getAttribute("name", ""), "mouse1");
  EXPECT_EQ(devices[1]->getAttribute("description", ""), "USB Mouse");
  EXPECT_EQ(devices[0]->getAttribute("name", ""), "mouse0");
  EXPECT_EQ(devices[0]->getAttribute("caption", ""), "PS/2 Compatible Mouse");
  EXPECT_EQ(devices[0]->getAttribute("description", ""), "PS/2 Mouse");
  EXPECT_EQ(devices[0]->getValue("property[@name='irq']/@value", ""), "12");
  EXPECT_EQ(devices[0]->getValue("property[@name='SampleRate']/@value", ""), "100");
  // The catalog's prototype carries pointerTest, but the identified PS/2 mouse must list no test
  // at all, so the null pointer is the expected result here.
  EXPECT_EQ(devices[0]->selectNode("test", ""), nullptr) << "on the installed system";
}

}  // namespace
