// The video component on the default machine: the agent's catalog job lists its two device kinds, and
// identification its display controller as the simulated adapter describes it, with the factory's
// firmware text and link width, and puts back only the whole notes a killed run left. The build's own
// agent runs; the factory case alone needs an installation whose configuration names the factory, so it
// runs in a copy of the installation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const char* const videoEntry = "<tc name=\"libdisplaybench.so\" load=\"1\"/>";

class VideoSandbox : public JobSandbox {
 public:
  explicit VideoSandbox(const std::string& name) : JobSandbox(name, componentConfig(videoEntry), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  // Factory mode is read from the installation's own configuration by the component's host: a copy of
  // the installation whose configuration names the factory.
  struct Factory {};
  VideoSandbox(const std::string& name, Factory)
      : JobSandbox(name, componentConfig(std::string("<factory/>") + videoEntry), InstallationCopy{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id, std::chrono::seconds(240)).getAttribute("state"), "completed");
    return result(id);
  }
  std::string property(xml::XmlDocument& id, const std::string& name) {
    return id.getValue("diagOutput/category/device[@name='Video0']/property[@name='" + name + "']/@value");
  }
};

TEST(VideoComponent, TheCatalogListsTheTwoKindsAndIdentificationTheDefaultController) {
  VideoSandbox sandbox("videoid");
  xml::XmlDocument catalog = sandbox.runJob("<diagCatalog language=\"en\"/>");
  std::vector<std::string> kinds;
  if (xml::XmlElement* result = catalog.selectFirst("diagOutput/catResult[@component='libdisplaybench.so']"))
    for (xml::XmlElement* device : result->selectElements("device")) kinds.push_back(device->getAttribute("name"));
  EXPECT_EQ(kinds, (std::vector<std::string>{"Video", "ProcessingDevice"})) << catalog.toString();
  // The pattern tests' switches show their captions, not their short keys.
  std::vector<std::string> analyze;
  for (xml::XmlElement* parameter :
       catalog.selectElements("diagOutput/catResult[@component='libdisplaybench.so']/device/test[@name='DLineTest']/parameter"))
    if (parameter->getAttribute("name").rfind("Analyze", 0) == 0) analyze.push_back(parameter->getAttribute("caption"));
  EXPECT_EQ(analyze, (std::vector<std::string>{"Analyze Enable", "Analyze Always", "Analyze Fault", "Analyze On Calibrate"}))
      << catalog.toString();

  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* video = id.selectFirst("diagOutput/category/device[@name='Video0']");
  ASSERT_NE(video, nullptr) << id.toString();
  EXPECT_EQ(video->getAttribute("caption"), "Graphics Controller 1");
  EXPECT_EQ(video->getAttribute("class"), "Graphics");
  EXPECT_EQ(sandbox.property(id, "Memory"), "16MB");
  EXPECT_EQ(sandbox.property(id, "Vendor"), "Pellix Graphics");
  EXPECT_EQ(sandbox.property(id, "RevisionId"), "01h");
  EXPECT_EQ(sandbox.property(id, "BusInfo"), "Bus 5, Device 0, Function 0");
  EXPECT_EQ(sandbox.property(id, "vendorID"), "1B7F");
  EXPECT_FALSE(sandbox.property(id, "ProductName").empty());
  EXPECT_EQ(sandbox.property(id, "Firmware"), "");
  EXPECT_EQ(id.selectFirst("diagOutput/category/device[@name='ProcessingDevice0']"), nullptr);
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libdisplaybench.so.dat"));
}

TEST(VideoComponent, AFactoryIdentificationAddsTheBiosTextAndTheLinkWidth) {
  VideoSandbox sandbox("videofactory", VideoSandbox::Factory{});
  xml::XmlDocument id = sandbox.runJob("<diagID language=\"en\"/>");
  ASSERT_NE(id.selectFirst("diagOutput/category/device[@name='Video0']"), nullptr) << id.toString();
  EXPECT_EQ(sandbox.property(id, "Firmware"), "Pellix Graphics BIOS 2.14.0");
  // The default function's link runs x1 at 2.5 GT/s.
  EXPECT_EQ(sandbox.property(id, "PCIExpressSpeed"), "PCIExpressSpeed=1");
  EXPECT_EQ(sandbox.property(id, "AGPSpeed"), "");
}

// The desktop mode and the display time-out a killed run left noted are put back by the next
// identification only when the notes are whole: one cut short names a mode or a time-out the run never
// found, and is neither written to the display nor to the power policy.
TEST(VideoComponent, TheIdentificationPutsBackOnlyWholeNotesOfAKilledRun) {
  const struct {
    const char *mode, *timeout;
    bool putBack;
  } cases[] = {{"800 600 32\n", "0 300\n", true}, {"800 600 3", "0 3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    VideoSandbox sandbox(c.putBack ? "videonotes" : "videocutnotes");
    agenttest::writeWholeFile(sandbox.writeDir() / "displaybench.desktopmode", c.mode);
    agenttest::writeWholeFile(sandbox.writeDir() / "displaybench.videotimeout", c.timeout);
    xml::XmlDocument id = sandbox.runJob("<diagID language=\"en\"/>");
    ASSERT_NE(id.selectFirst("diagOutput/category/device[@name='Video0']"), nullptr) << id.toString();
    const fs::path state = sandbox.writeDir() / "machine-state";
    if (c.putBack) {
      EXPECT_NE(agenttest::readWholeFile(state / "video").find("mode 0 800x600x32@60"), std::string::npos);
      // 300 seconds, little-endian, in the AC policy's record.
      EXPECT_NE(agenttest::readWholeFile(state / "power-policy").find("2c010000"), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(state / "video"));
      EXPECT_FALSE(fs::exists(state / "power-policy"));
    }
    // The desktop mode's note goes once settled, whole or not; the time-out's cut note is left unread.
    EXPECT_FALSE(fs::exists(sandbox.writeDir() / "displaybench.desktopmode"));
    EXPECT_EQ(fs::exists(sandbox.writeDir() / "displaybench.videotimeout"), !c.putBack);
  }
}

}  // namespace
