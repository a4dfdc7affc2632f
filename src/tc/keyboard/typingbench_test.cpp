// The component library through its C interface, loaded as the host loads it, on the default machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "componentlibrary.h"
#include "tc/keyboard/keyboardtestsupport.h"
#include "testsupport.h"

namespace {

TEST(TypingBench, TheDefaultMachinesKeyboardThroughTheExportedInterface) {
  testsupport::TempWriteDir writeDir("typingbench");
  testsupport::LoadedComponent library(TYPINGBENCH_PATH, "libtypingbench.so");
  ASSERT_TRUE(library.ok());
  auto run = [&](const char* command) { return library.run(command); };
  // Name, class, caption, description, category, then the properties and tests.
  auto devices = [](const std::string& reply) {
    std::vector<std::string> seen;
    const XmlObject root(reply);
    for (const XmlObject* d : root.selectNodes("device", "")) {
      std::string s = d->getAttribute("name", "") + "|" + d->getAttribute("class", "") + "|" +
                      d->getAttribute("caption", "") + "|" + d->getAttribute("description", "") + "|" +
                      d->getAttribute("category", "");
      for (const XmlObject* p : d->selectNodes("property", ""))
        s += " " + p->getAttribute("name", "") + "=" + p->getAttribute("value", "");
      for (const XmlObject* t : d->selectNodes("test", "")) s += " test:" + t->getAttribute("name", "");
      seen.push_back(s);
    }
    return seen;
  };
  const std::string catalog = run("<catalog/>");
  // The catalog's prototype was never enumerated: its speed and delay are empty.
  EXPECT_EQ(devices(catalog), (std::vector<std::string>{"kbDevice|kbDevice|Keyboard|Keyboard|Input Devices|Keyboard "
                                                        "Speed= Delay= test:ledTest test:keypressTest"}))
      << catalog;
  const std::string id = run("<id/>");
  // The PS/2 keyboard, then the USB tree's boot keyboard and its receiver's keyboard interface.
  EXPECT_EQ(devices(id), (std::vector<std::string>{"kbDevice0|kbDevice|Keyboard|PS/2 Keyboard|Input Devices|"
                                                   "Keyboard Type=Standard PS/2 Keyboard Speed=31 Delay=500 ms "
                                                   "test:ledTest",
                                                   "kbDevice1|kbDevice|Keyboard|USB Keyboard|Input Devices|"
                                                   "Keyboard Type=USB Keyboard Speed=31 Delay=500 ms test:ledTest",
                                                   "kbDevice2|kbDevice|Keyboard|USB Keyboard|Input Devices|"
                                                   "Keyboard Type=USB Keyboard Speed=31 Delay=500 ms test:ledTest"}))
      << id;
}

}  // namespace
