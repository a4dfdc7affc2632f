// The mouse component in a private installation: the agent's catalog and identification jobs run it
// through the test-component host on the default machine.
#include <gtest/gtest.h>

#include <string>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class MouseSandbox : public JobSandbox {
 public:
  explicit MouseSandbox(const std::string& name)
      : JobSandbox(name, configWith("<tc name=\"libpointerbench.so\" load=\"1\"/>")) {
    linkFromBin("libpointerbench.so");
    for (const char* file : {"pointerbench.en.xml", "sysconf.dat"}) linkFromBin(file);
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    return result(id);
  }
};

TEST(MouseComponent, TheCatalogOffersThePointerTestAndIdentificationFindsThePs2Mouse) {
  MouseSandbox sandbox("mouse");
  xml::XmlDocument catalog = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* prototype =
      catalog.selectFirst("diagOutput/catResult[@component='libpointerbench.so']/device[@name='mouse']");
  ASSERT_NE(prototype, nullptr) << catalog.toString();
  EXPECT_NE(prototype->selectFirst("test[@name='pointerTest']"), nullptr) << catalog.toString();
  xml::XmlDocument reply = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* mouse = reply.selectFirst("diagOutput/category/device[@class='mouseDevice']");
  ASSERT_NE(mouse, nullptr) << reply.toString();
  EXPECT_EQ(mouse->getAttribute("name"), "mouse0");
  EXPECT_EQ(mouse->getAttribute("description"), "PS/2 Mouse");
  xml::XmlElement* irq = mouse->selectFirst("property[@name='irq']");
  ASSERT_NE(irq, nullptr) << reply.toString();
  EXPECT_EQ(irq->getAttribute("value"), "12");
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libpointerbench.so.dat"));
  sandbox.expectNothingLeft();
}

}  // namespace
