// Non-ASCII texts of the machine description through the agent: each one reaches every component's
// identification once encoded, in UTF-8, whichever road it takes (a device property read by an "A"
// function and brought back with the ANSI conversion, a registry value, the PCI summary).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "job_harness.h"

namespace {

using namespace jobtest;

// Each attribute of the description equal to `from` becomes `to`, in the whole document.
void replaceTextsEverywhere(xml::XmlElement& element, const char* attribute, const std::string& from, const std::string& to) {
  if (element.getAttribute(attribute) == from) element.setAttribute(attribute, to);
  for (xml::XmlElement* child : element.childElements()) replaceTextsEverywhere(*child, attribute, from, to);
}

TEST(TextEncodings, NonAsciiTextsOfTheMachineReachEveryIdentificationOnceEncoded) {
  const std::string usbController = "Contr\xC3\xB4leur h\xC3\xB4te USB 2.0 am\xC3\xA9lior\xC3\xA9";
  const std::string bridge = "Pont h\xC3\xB4te \xE2\x84\xA2 \xE2\x82\xAC";
  const std::string storageDevice = "P\xC3\xA9riph\xC3\xA9rique de stockage USB";
  // Japanese has no place in the western code page: a reader of the "A" text sees question marks.
  const std::string adapter = "Carte r\xC3\xA9seau, port 1 \xE6\x97\xA5\xE6\x9C\xAC";
  const std::string adapterInAnsi = "Carte r\xC3\xA9seau, port 1 ??";

  JobSandbox sandbox("textencodings",
                     componentConfig("<tc name=\"libportbench.so\" load=\"1\"/><tc name=\"libinventorybench.so\" load=\"1\"/>"),
                     agenttest::BuiltAgent{});
  sandbox.useDefaultMachineEdited([&](xml::XmlDocument& description) {
    xml::XmlElement& root = *description.getRootElement();
    replaceTextsEverywhere(root, "description", "USB 2.0 Enhanced Host Controller", usbController);
    replaceTextsEverywhere(root, "description", "Host bridge", bridge);
    replaceTextsEverywhere(root, "description", "Quad-port 1GbE adapter, port 1", adapter);
    replaceTextsEverywhere(root, "driverDesc", "USB Mass Storage Device", storageDevice);
  });
  const std::string id = sandbox.start("<diagID language=\"en\"/>");
  ASSERT_EQ(sandbox.waitForEnd(id, std::chrono::seconds(180)).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  const std::string text = reply.toString();

  auto values = [&reply](const std::string& path, const char* attribute) {
    std::set<std::string> found;
    for (xml::XmlElement* e : reply.selectElements(path)) found.insert(e->getAttribute(attribute));
    return found;
  };
  const std::set<std::string> usbDevices = values("diagOutput/category/device", "description");
  EXPECT_EQ(usbDevices.count(usbController), 1u) << "the USB controller named by its device node\n" << text;
  EXPECT_EQ(usbDevices.count(storageDevice), 1u) << "a USB device named by its driver key's registry value\n" << text;
  const std::set<std::string> resourceDevices =
      values("diagOutput/category/structure[@name='osHWResources']/structure", "caption");
  EXPECT_EQ(resourceDevices.count(usbController), 1u) << "the resource summary's USB controller\n" << text;
  EXPECT_EQ(resourceDevices.count(adapterInAnsi), 1u) << "the resource summary's device the code page cannot spell\n"
                                                      << text;
  // The PCI summary reads the description itself.
  EXPECT_NE(text.find("description=\"" + bridge + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("description=\"" + adapter + "\""), std::string::npos) << text;
  // Nothing is encoded twice anywhere: "\xC3\x83" is what a UTF-8 lead byte becomes when read as 1252.
  EXPECT_EQ(text.find("\xC3\x83"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xC3\xA6\xE2\x80\x94"), std::string::npos) << text;
  sandbox.expectNothingLeft();
}

}  // namespace
