// The components' string tables as an installation may carry them: a translated format is used where it
// takes the arguments its English text takes, and never makes the component crash where it does not.
#include <gtest/gtest.h>

#include <string>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

TEST(LocalizedTexts, ATranslatedFormatIsUsedOnlyWhereItTakesTheArgumentsOfItsEnglishText) {
  struct Case {
    const char *language, *translation, *description;
  };
  const Case cases[] = {
      {"de", "(Adresse %Xh)", "(Adresse 3F8h)"},
      // Reading the address as texts, or writing through it, would crash the host: the English text.
      {"de", "(Adresse %s%s%s%s%s%s%s%s)", "(Address 3F8h)"},
      {"de", "(Adresse %X%nh)", "(Address 3F8h)"},
      {"en", "(Adresse %s)", "(Address 3F8h)"},
      {"de", "(Adresse %Xh %d)", "(Address 3F8h)"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.translation);
    JobSandbox sandbox("localizedformat" + std::to_string(run++),
                       componentConfig("<tc name=\"libuartbench.so\" load=\"1\"/>"), JobSandbox::InstallationCopy{});
    // A file of its own in the copy: the shipped one is a link to the build's.
    const fs::path table = sandbox.agentDir() / (std::string("uartbench.") + c.language + ".xml");
    fs::remove(table);
    agenttest::writeWholeFile(table, std::string("<strings><string><key>(Address %Xh)</key><value>") +
                                         c.translation + "</value></string></strings>\n");
    const std::string id = sandbox.start(std::string("<diagID language=\"") + c.language + "\"/>");
    EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
    xml::XmlDocument reply = sandbox.result(id);
    EXPECT_EQ(reply.getValue("diagOutput/category/device[@name='commPort0']/@description"), c.description)
        << reply.toString();
    sandbox.expectNothingLeft();
  }
}

}  // namespace
