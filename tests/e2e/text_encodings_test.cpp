// Non-ASCII texts of the machine description through the agent: each one reaches every component's
// identification once encoded, in UTF-8, whichever road it takes (a device property read by an "A"
// function and brought back with the ANSI conversion, a registry value, the PCI summary).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "job_harness.h"

namespace {

using namespace jobtest;

// Each attribute of the description equal to `from` becomes `to`, in the whole document; the elements
// changed.
std::vector<xml::XmlElement*> replaceTextsEverywhere(xml::XmlElement& element, const char* attribute,
                                                     const std::string& from, const std::string& to) {
  std::vector<xml::XmlElement*> changed;
  if (element.getAttribute(attribute) == from) element.setAttribute(attribute, to), changed.push_back(&element);
  for (xml::XmlElement* child : element.childElements())
    for (xml::XmlElement* e : replaceTextsEverywhere(*child, attribute, from, to)) changed.push_back(e);
  return changed;
}

TEST(TextEncodings, NonAsciiTextsOfTheMachineReachEveryIdentificationOnceEncoded) {
  const std::string usbController = "Contr\xC3\xB4leur h\xC3\xB4te USB 2.0 am\xC3\xA9lior\xC3\xA9";
  const std::string bridge = "Pont h\xC3\xB4te \xE2\x84\xA2 \xE2\x82\xAC";
  const std::string storageDevice = "P\xC3\xA9riph\xC3\xA9rique de stockage USB";
  // Japanese has no place in the western code page: a reader of the "A" text sees question marks.
  const std::string adapter = "Carte r\xC3\xA9seau, port 1 \xE6\x97\xA5\xE6\x9C\xAC";
  const std::string adapterInAnsi = "Carte r\xC3\xA9seau, port 1 ??";
  // A board the network component has no name for, so it shows the device's own description.
  const std::string unnamedAdapter = "Carte r\xC3\xA9seau, port 2";

  JobSandbox sandbox("textencodings",
                     componentConfig("<tc name=\"libportbench.so\" load=\"1\"/><tc name=\"libinventorybench.so\" load=\"1\"/>"
                                     "<tc name=\"libnicbench.so\" load=\"1\"/>"),
                     agenttest::BuiltAgent{});
  sandbox.useDefaultMachineEdited([&](xml::XmlDocument& description) {
    xml::XmlElement& root = *description.getRootElement();
    replaceTextsEverywhere(root, "description", "USB 2.0 Enhanced Host Controller", usbController);
    replaceTextsEverywhere(root, "description", "Host bridge", bridge);
    replaceTextsEverywhere(root, "description", "Quad-port 1GbE adapter, port 1", adapter);
    replaceTextsEverywhere(root, "driverDesc", "USB Mass Storage Device", storageDevice);
    const auto unnamed = replaceTextsEverywhere(root, "description", "Quad-port 1GbE adapter, port 2", unnamedAdapter);
    ASSERT_EQ(unnamed.size(), 1u);
    std::string config = unnamed[0]->getAttribute("config");
    const std::size_t subsystem = config.find("3d 10 be 22");
    ASSERT_NE(subsystem, std::string::npos) << config;
    unnamed[0]->setAttribute("config", config.replace(subsystem, 11, "3d 10 ee 7e"));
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
  const std::set<std::string> devices = values("diagOutput/category/device", "description");
  EXPECT_EQ(devices.count(usbController), 1u) << "the USB controller named by its device node\n" << text;
  EXPECT_EQ(devices.count(storageDevice), 1u) << "a USB device named by its driver key's registry value\n" << text;
  EXPECT_EQ(devices.count(unnamedAdapter), 1u) << "a network adapter named by its device property\n" << text;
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

// Two descriptions at the edges: one holding a character the western code page keeps in one of the
// bytes it leaves unassigned, which arrives whole; one longer than the resource summary's 255 bytes for
// a name, which that summary cuts at a whole character, never in the middle of one.
TEST(TextEncodings, TextsAtTheEdgesArriveWholeOrCutAtAWholeCharacter) {
  const std::string control = "Contr\xC3\xB4leur \xC2\x90 USB";
  std::string longName = "Carte r\xC3\xA9seau ";
  for (int i = 0; i < 600; ++i) longName += "\xC3\xA9";
  JobSandbox sandbox("textedges",
                     componentConfig("<tc name=\"libportbench.so\" load=\"1\"/><tc name=\"libinventorybench.so\" load=\"1\"/>"),
                     agenttest::BuiltAgent{});
  sandbox.useDefaultMachineEdited([&](xml::XmlDocument& description) {
    xml::XmlElement& root = *description.getRootElement();
    ASSERT_FALSE(replaceTextsEverywhere(root, "description", "USB 2.0 Enhanced Host Controller", control).empty());
    ASSERT_FALSE(replaceTextsEverywhere(root, "description", "Quad-port 1GbE adapter, port 1", longName).empty());
  });
  const std::string id = sandbox.start("<diagID language=\"en\"/>");
  ASSERT_EQ(sandbox.waitForEnd(id, std::chrono::seconds(180)).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  auto values = [&reply](const std::string& path, const char* attribute) {
    std::set<std::string> found;
    for (xml::XmlElement* e : reply.selectElements(path)) found.insert(e->getAttribute(attribute));
    return found;
  };
  EXPECT_EQ(values("diagOutput/category/device", "description").count(control), 1u) << reply.toString();
  // "Carte r\xC3\xA9seau " and 120 more: 254 bytes, the 121st would take the 255th and 256th.
  EXPECT_EQ(values("diagOutput/category/structure[@name='osHWResources']/structure", "caption").count(longName.substr(0, 254)),
            1u)
      << reply.toString();
  sandbox.expectNothingLeft();
}

}  // namespace
