// The integrated processor's remote-console user in its status word, with a scripted operator.
#include "tc/qrb/identity/remotelogintests.h"

#include <gtest/gtest.h>

#include "platform/mp/remote_console.h"
#include "tc/qrb/identity/identitytestsupport.h"

namespace {

using namespace identitytest;
using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbremotelogin");

TEST(ConfirmLogin, TheStatusWordsRemoteUserBitIsReadBeforeAndAfterTheOperatorActs) {
  InBinDirectory cwd;
  XmcDevice device;
  const struct {
    const char* what;
    const char* login;
    bool loggedIn;
    int looks;  // -1: the operator does nothing; else the looks after the prompt until the change
    const char* failure;
    std::size_t prompts;
  } cases[] = {
      {"logged in already", "", true, -1, "", 0},
      {"not logged in, as expected", "login='Not Logged In'", false, -1, "", 0},
      {"any other text expects a user", "login='nobody'", false, -1, "No remote user is logged into XMC", 1},
      {"the operator logs in at once", "login='Logged In'", false, 1, "", 1},
      {"the operator logs out at once", "login='Not Logged In'", true, 1, "", 1},
      {"still logged in after the wait", "login='Not Logged In'", true, -1, "A remote user is logged into XMC", 1},
  };
  for (const auto& c : cases) {
    Processor processor;
    identitytest::freshMachineState();
    platform::scriptRemoteConsole(c.loggedIn);
    Operator clicks({"0"}, [&] {
      if (c.looks >= 0) platform::scriptRemoteConsole(c.loggedIn, c.looks);
    });
    ConfirmLoginTest test(&device);
    std::string outcome;
    outcome = outcomeOf(test, c.login);
    expectOutcome(outcome, c.failure, c.what);
    EXPECT_EQ(clicks.questions.size(), c.prompts) << c.what;
    if (c.prompts) {
      const bool toLogIn = !c.loggedIn;
      EXPECT_EQ(clicks.questions[0].find(toLogIn ? "Log into XMC Remote Server" : "Exit XMC Remote Console"), 0u)
          << clicks.questions[0];
    }
  }
  platform::scriptRemoteConsole(false);
}

// Canceled at the log-in question, the empty answer reads as OK: the run ends there, neither waiting the
// 30 s (past the host's grace) nor judging the state, whether or not the user then logs in.
TEST(ConfirmLogin, ARunCanceledAtTheQuestionEndsThereUnjudged) {
  InBinDirectory cwd;
  XmcDevice device;
  for (const int looks : {-1, 1}) {
    SCOPED_TRACE(looks);
    Processor processor;
    identitytest::freshMachineState();
    platform::scriptRemoteConsole(false);
    ConfirmLoginTest test(&device);
    Operator clicks({"0"}, [&] {
      if (looks >= 0) platform::scriptRemoteConsole(true, looks);
      test.Cancel();
    });
    EXPECT_EQ(outcomeOf(test, "login='Logged In'"), "returned false");
    EXPECT_EQ(clicks.questions.size(), 1u);
    EXPECT_EQ(test.GetPercentComplete(), 0u) << "the wait began";
  }
  platform::scriptRemoteConsole(false);
}

TEST(ConfirmLogin, TheCatalogOffersTheTwoStates) {
  XmcDevice device;
  ConfirmLoginTest test(&device);
  XmlObject element(test.ToXml());
  const XmlObject* login = nullptr;
  for (const XmlObject* parameter : element.selectNodes("parameter", ""))
    if (parameter->getAttribute("name") == "login") login = parameter;
  ASSERT_NE(login, nullptr) << element.toString();
  EXPECT_EQ(login->getAttribute("defaultValue"), "Logged In");
  std::vector<std::string> items;
  for (const XmlObject& child : login->getChildren()) items.push_back(child.getAttribute("name"));
  EXPECT_EQ(items, (std::vector<std::string>{"Logged In", "Not Logged In"}));
}

}  // namespace
