// Shared set-up of the survey report tests: fixture identification results, a private current directory
// with its own configuration, and a command runner that answers the version queries without running
// anything.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/xml/xmldocument.h"
#include "frontend/benchagent/surveyreport.h"
#include "platform/os/env.h"
#include "platform/process/command_runner.h"
#include "testsupport.h"

namespace surveytest {

using testsupport::makeTempDir;

// The write directory is read once per process, so the first survey test fixes it before anything
// asks for it. Other tests of the program never see it.
inline void useProcessWriteDir() { static const testsupport::ProcessWriteDir dir("surveywrite"); }

inline xml::XmlDocument loadFixture(const std::string& name) {
  xml::XmlDocument document;
  document.loadFile(std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/fixtures/survey/" + name, false, true);
  return document;
}

inline void writeText(const std::string& path, const std::string& text) { testsupport::writeTextFile(path, text); }

// The `name` attributes of the elements the path selects, in order.
inline std::vector<std::string> names(xml::XmlElement& element, const std::string& path) {
  std::vector<std::string> result;
  for (xml::XmlElement* found : element.selectElements(path)) result.push_back(found->getAttribute("name"));
  return result;
}

// The fixture's PCI summary as the hardware-summary library writes it: an element of that name, with no
// attributes, straight in the inventory's result (the fixture's own form is a named structure).
inline void useLibraryPciSummary(xml::XmlElement& input) {
  xml::XmlElement summary(*input.selectFirst("idResult/structure[@name='busInfo']/structure[@name='pciSummary']"));
  summary.setName("pciSummary");
  summary.removeAttribute("name");
  summary.removeAttribute("caption");
  input.selectFirst("idResult[@#component='inventorybench']")->appendChild(summary);
  input.removeElements("idResult/structure[@name='busInfo']");
}

class SurveyTest : public ::testing::Test {
 public:
  static xml::XmlElement property(const std::string& name, const std::string& value) {
    xml::XmlElement element("property");
    element.setAttribute("name", name);
    element.setAttribute("value", value);
    return element;
  }

 protected:
  void SetUp() override {
    useProcessWriteDir();
    previousDir_ = std::filesystem::current_path();
    dir_ = makeTempDir("surveytest");
    std::filesystem::current_path(dir_);
    platform::unsetEnvironmentVariable("EMBERLIN");
    platform::unsetEnvironmentVariable("OSTREL_CD");
    writeText("diagconfig.xml", "<diagConfig><tc name='libnicbench.so' load='1'/></diagConfig>");
    previousRunner_ = platform::setCommandRunner([this](const platform::CommandRequest& request) {
      commands_.push_back(request);
      const std::string program = std::filesystem::path(request.argv.at(0)).filename().string();
      auto answer = answers_.find(program);
      // Like the shell: the redirection target exists even when the program does not start.
      writeText(request.stdoutPath, answer == answers_.end() ? std::string() : answer->second);
      return answer == answers_.end() ? 127 : 0;
    });
  }
  void TearDown() override {
    platform::setCommandRunner(previousRunner_);
    platform::unsetEnvironmentVariable("EMBERLIN");
    platform::unsetEnvironmentVariable("OSTREL_CD");
    std::filesystem::current_path(previousDir_);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path previousDir_;
  std::string dir_;
  platform::CommandRunner previousRunner_;
  std::vector<platform::CommandRequest> commands_;
  // Program file name to what it writes on standard output; a program not listed does not start.
  std::map<std::string, std::string> answers_;
};

}  // namespace surveytest
