// The discovery-service module's memory check through the agent and the host on the default machine in
// the factory: the identification finds the module from the configuration, and its test compares the
// module's memory, read through the management processor, with a line's image file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_harness.h"
#include "sysman_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// The default machine's module: 69 bytes, of which the test compares the first 68 (address 68 holds 50h).
std::string moduleImage() {
  std::string bytes = "DSC1";
  for (int b = 0x10; b <= 0x4F; ++b) bytes += static_cast<char>(b);
  return bytes;
}

}  // namespace

TEST(DsInterfaceStation, TheModulesFirst68BytesAreComparedWithTheLinesImage) {
  // Factory mode is read by the component's host from the installation's own configuration.
  SysManSandbox sandbox("dsinterface", SysManSandbox::Factory{});
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* module =
      devices.selectFirst("diagOutput/category/device[@class='dsInterface']/test[@name='DiscoveryServiceInterfaceTest']");
  ASSERT_NE(module, nullptr) << devices.toString();
  const std::string device = module->getParent()->getAttribute("name");

  const std::string exact = moduleImage();
  ASSERT_EQ(exact.size(), 68u);
  std::string oneOff = exact;
  oneOff[20] ^= 0x01;
  const struct {
    const char* what;
    std::string image;
    int retries;
    const char* error;  // "": passed
    std::vector<std::string> texts;  // in the error's text
    std::size_t prompts;
  } cases[] = {
      {"the module's 68 bytes, whatever address 68 holds", exact, 0, "", {}, 0},
      {"one byte off", oneOff, 0, "Byte read from generic I2C device did not match the test byte",
       {"EEPROM Contents:\n 44 53 43 31 10 11 12 13 14 15 16 17 18 19 1a 1b\n 1c 1d 1e 1f 20",
        "Binary File Contents:\n 44 53 43 31 10 11 12 13 14 15 16 17 18 19 1a 1b\n 1c 1d 1e 1f 21"},
       0},
      {"67 bytes", exact.substr(0, 67), 0, "File open failed", {}, 0},
      {"69 bytes", exact + "\x50", 0, "File open failed", {}, 0},
      {"one byte off with a further try", oneOff, 1, "Byte read from generic I2C device did not match the test byte",
       {}, 1},
  };
  // A named file lies in the write directory (or the installation, /mnt, /media).
  const fs::path image = sandbox.writeDir() / "DSmaster.bin";
  for (const auto& c : cases) {
    agenttest::writeWholeFile(image, c.image);
    const OperatedRun ran = runOperated(
        sandbox,
        "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"" + device +
            "\" test=\"DiscoveryServiceInterfaceTest\" retries=\"" + std::to_string(c.retries) + "\" path=\"" +
            image.string() + "\"/></diagRun>",
        [](const std::string&, const std::vector<std::string>&) { return std::string("0"); });
    EXPECT_EQ(ran.state, *c.error ? "failed" : "passed") << c.what;
    EXPECT_EQ(ran.error, c.error) << c.what;
    for (const std::string& text : c.texts)
      EXPECT_NE(ran.errorText.find(text), std::string::npos) << c.what << ": " << text << "\n" << ran.errorText;
    const std::vector<std::string>& asked = ran.asked;
    ASSERT_EQ(asked.size(), c.prompts) << c.what;
    // In the factory each question first names the node the identification found.
    for (const std::string& question : asked)
      EXPECT_EQ(question, "Verify Node: 3\nVerify equipment is properly connected") << c.what;
  }
  sandbox.expectNothingLeft();
}
