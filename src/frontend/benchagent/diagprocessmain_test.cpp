#include "frontend/benchagent/diagprocessmain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/process/process.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"

namespace {

TEST(CancelProcessCommand, TheTimeOutIsReadInDecimalAndTheLongestPastThirtyTwoBits) {
  const unsigned int longest = 4294967295u;
  const struct {
    const char* timeout;  // null: no attribute
    unsigned int seconds;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"0", 0},
      {"5", 5},
      {"5 s", 5},
      {" 5", 0},
      {"+5", 0},
      {"-5", 0},
      {"4294967295", longest},
      {"4294967296", longest},
      {"4294967297", longest},
      {"18446744073709551617", longest},
      {"99999999999999999999999999", longest},
  };
  for (const auto& c : cases) {
    xml::XmlElement command("cancelProcess");
    command.setAttribute("processID", "42");
    if (c.timeout) command.setAttribute("timeout", c.timeout);
    EXPECT_EQ(readCancelTimeout(command), c.seconds) << (c.timeout ? c.timeout : "(none)");
  }
}

// The start-up's check in a directory of the test's own as the agent's, which holds no list: a check
// that is not passed refuses the machine for the missing list.
class StartUpCheck : public ::testing::Test {
 protected:
  StartUpCheck() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(agent_.path); }
  ~StartUpCheck() override {
    std::filesystem::current_path(previous_);
    vm::detail::resetDiagConfigForTests();
  }
  // What the check did with this configuration in place: "passed", or what it threw.
  std::string checkWith(const std::function<void()>& place) {
    std::filesystem::remove_all("diagconfig.xml");
    place();
    vm::detail::resetDiagConfigForTests();
    try {
      checkSupportedSystem();
      return "passed";
    } catch (...) {
      return describeCurrentException();
    }
  }
  static std::function<void()> file(const std::string& text) {
    return [text] { testsupport::writeTextFile("diagconfig.xml", text); };
  }

  testsupport::TempDir agent_{"startupcheck"};
  std::filesystem::path previous_;
};

const std::string refusedForTheList =
    "Pellix Diagnostics is not supported on this product. File not found: supportedsystems.dat";

// anySystem="1" and a factory installation pass the check without the list; any other configuration
// (none at all among them) is held to it.
TEST_F(StartUpCheck, AnySystemAndFactoryModeSkipTheList) {
  const struct {
    const char* config;  // null: no file
    bool passes;
  } cases[] = {
      {"<diagConfig anySystem=\"1\"/>", true},
      {"<diagConfig><factory/></diagConfig>", true},
      {"<diagConfig anySystem=\"1\"><factory/></diagConfig>", true},
      {"<diagConfig anySystem=\"0\"/>", false},
      {"<diagConfig anySystem=\"yes\"/>", false},
      {"<diagConfig><frontend debug=\"1\"/></diagConfig>", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "no configuration");
    EXPECT_EQ(checkWith(c.config ? file(c.config) : [] {}), c.passes ? "passed" : refusedForTheList);
  }
}

// The configuration the check reads for itself is judged by its own reader: what that accepts passes,
// what it refuses is refused with that reader's error naming the file, never another reader's; a file
// that is not a regular one is refused without waiting on it.
TEST_F(StartUpCheck, TheConfigurationIsJudgedByItsOwnReader) {
  const std::string path = agent_.file("diagconfig.xml");
  const struct {
    const char* what;
    std::function<void()> place;
    std::string parseError;  // the start of the printed parsing error; empty: none
    std::string refusal;     // a part of the refusal; empty with no parsing error: the check passes
  } cases[] = {
      {"a CDATA section", file("<diagConfig anySystem=\"1\"><![CDATA[note]]></diagConfig>"), "", ""},
      {"a tag name that begins with a digit", file("<diagConfig anySystem=\"1\"><1a/></diagConfig>"),
       "XML parsing error: Illegal first character in element tagname or attribute name", ""},
      {"a close tag of another element", file("<diagConfig anySystem=\"1\"><a/></b></diagConfig>"),
       "XML parsing error: Wrong element tagname in close tag", ""},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("diagconfig.xml", 0600), 0); }, "",
       path + " cannot be read: not a regular file"},
      {"a link to a factory configuration",
       [&] {
         testsupport::writeTextFile(agent_.file("planted.xml"), "<diagConfig anySystem=\"1\"><factory/></diagConfig>");
         std::filesystem::create_symlink(agent_.file("planted.xml"), "diagconfig.xml");
       },
       "", path + " cannot be read: a link, which is not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string said = checkWith(c.place);
    if (!c.parseError.empty()) {
      EXPECT_EQ(said.rfind(c.parseError, 0), 0u) << said;
      EXPECT_NE(said.find("diagconfig.xml"), std::string::npos) << said;
    } else if (!c.refusal.empty()) {
      EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "passed");
    }
  }
}

// The text as a regular expression that matches it alone.
std::string literally(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string("\\.^$|()[]{}*+?").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The statically linked program answers the status queries and the version itself and hands every other
// run to its twin beside it; with no twin there (this test program has none) only those runs fail,
// each with an error reply naming the twin.
TEST(AgentFrontProgram, WithoutItsTwinOnlyTheRunsItHandsOverFail) {
  testsupport::TempWriteDir write("frontwrite");
  testsupport::TempDir scratch("frontscratch");
  const std::string twin = platform::currentExecutableFile() + platform::libraryLoadingTwinSuffix;
  const struct {
    const char* input;
    std::vector<std::string> arguments;
    const char* reply;  // null: handed over
  } cases[] = {
      {"", {"-diagversion"}, "<diagVersion>1.0.0 (x86_64)</diagVersion>\n"},
      {"<getProcessStatus/>", {}, "<processStatus/>\n"},
      {"\"<getProcessStatus/>\"\n", {}, "<processStatus/>\n"},
      {"<getTestLog/>", {}, nullptr},
      {"<getProcessStatus", {}, nullptr},
      {"", {"-runprimary"}, nullptr},
      {"<getProcessStatus/>", {"debug"}, nullptr},
      {"", {"-diagversion", "extra"}, nullptr},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + (c.arguments.empty() ? "" : c.arguments[0]));
    const std::string input = scratch.file("in" + std::to_string(++number));
    const std::string output = scratch.file("out" + std::to_string(number));
    testsupport::writeTextFile(input, c.input);
    std::vector<std::string> texts{"benchagent"};
    texts.insert(texts.end(), c.arguments.begin(), c.arguments.end());
    const auto run = [&] {
      // A factory installation, so that the program's check does not ask for a list beside this one.
      dvmLoadDiagConfig();
      XmlObject factory;
      factory.setName("factory");
      dvmDiagConfig().addChild(factory);
      std::vector<char*> argv;
      for (std::string& text : texts) argv.push_back(text.data());
      argv.push_back(nullptr);
      const int in = ::open(input.c_str(), O_RDONLY);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) std::_Exit(99);
      const int code = diagProcessFrontMain(static_cast<int>(texts.size()), argv.data());
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(code);
    };
    if (c.reply) {
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
      EXPECT_EQ(testsupport::readTextFile(output), c.reply);
    } else {
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), literally(twin + " cannot be run: "));
      const std::string reply = testsupport::readTextFile(output);
      EXPECT_EQ(reply.rfind("<error>" + twin + " cannot be run: ", 0), 0u) << reply;
    }
  }
}

}  // namespace
