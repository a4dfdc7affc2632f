// The script commands and the operations that run them, over a transport that answers what each case
// says; the transport itself with the configuration tool replaced by a runner that writes what the case
// says; and the pass-through packets over a scripted channel.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <numeric>
#include <sstream>
#include <sys/stat.h>

#include <boost/make_shared.hpp>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/command_runner.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/xmc/operations.h"
#include "tc/thermal/xmc/qrbcl.h"
#include "tc/thermal/xmc/qrbcltransport.h"
#include "tc/thermal/xmc/xmctestsupport.h"
#include "tc/thermal/xml/xmlparser.h"
#include "testsupport.h"

namespace {

using Xmc::QRBCL::QRBCL_Transport;

// The answer document as the transport hands it on: the tool's body inside the QRBCL root.
boost::shared_ptr<XML_Element> document(const std::string& body) {
  return XML_ParserStub().parseString("<QRBCL VERSION=\"2.22\">\n" + body + "</QRBCL>");
}

const std::string ok = "<RESPONSE STATUS=\"0x0000\" MESSAGE='No error'/>\n";

// Answers each script with the next body (the last one answers all further scripts) and keeps the
// scripts it was given, as the processor would read them.
class AnsweringTransport : public QRBCL_Transport {
 public:
  AnsweringTransport() : QRBCL_Transport(nullptr, nullptr, "/nonexistent/tulcfg") {}
  boost::shared_ptr<XML_Element> execute(boost::shared_ptr<XML_Element> script) override {
    std::ostringstream text;
    script->write(text);
    scripts.push_back(text.str());
    if (thrown) std::rethrow_exception(thrown);
    const std::string body = bodies.front();
    if (bodies.size() > 1) bodies.pop_front();
    return document(body);
  }
  std::deque<std::string> bodies{ok};
  std::vector<std::string> scripts;
  std::exception_ptr thrown;
};

class CountingTime : public TimeOperations {
 public:
  void sleep(std::uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
  std::shared_ptr<ElapsedTimer> createElapsedTimer() override { return std::make_shared<ElapsedTimer>(); }
  std::int64_t getCurrentPOSIX_Time() override { return 0; }
  std::string getCurrentTimeText() override { return ""; }
  std::vector<std::uint32_t> sleeps;
};

using xmctest::NoPci;

struct Fixture {
  explicit Fixture(Xmc::QRBCL::ScriptLogins logins = {})
      : factory(std::make_shared<Xmc::CommandFactory>(time, nullptr, 1, transport, logins)),
        operations(factory, boost::make_shared<NoPci>(), time) {}
  std::shared_ptr<CountingTime> time = std::make_shared<CountingTime>();
  std::shared_ptr<AnsweringTransport> transport = std::make_shared<AnsweringTransport>();
  std::shared_ptr<Xmc::CommandFactory> factory;
  Xmc::Xmc_Operations operations;
};

std::vector<std::uint64_t> keys(const std::vector<EventStatus>& events) {
  std::vector<std::uint64_t> result;
  for (const EventStatus& event : events) result.push_back(event.getKey());
  return result;
}

// Each event's messages as "key:argument,argument".
std::vector<std::string> messages(const std::vector<EventStatus>& events) {
  std::vector<std::string> result;
  for (const EventStatus& event : events)
    for (const UserMessage& message : event.getMessages()) {
      std::string text = std::to_string(message.getKey()) + ":";
      for (const UserMessageArgument& argument : message.getArguments()) text += argument.asString() + ",";
      result.push_back(text);
    }
  return result;
}

TEST(QrbclScriptTest, StatusTestJudgesTheFirstResponseAndCommentExactly) {
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> messages;
  } cases[] = {
      {"neither element", "", {}},
      {"success", ok, {}},
      {"later responses are not read", ok + "<RESPONSE STATUS=\"0x0005\"/>\n", {}},
      {"comment 0x0067", ok + "<COMMENT STATUS=\"0x0067\" MESSAGE='Power capping information is not available.'/>\n",
       {"1127:GET_POWER_CAP,", "1125:Power capping information is not available.,0x0067,"}},
      {"no message", "<RESPONSE STATUS=\"0x0004\"/>\n", {"1127:GET_POWER_CAP,", "1125:No error message,0x0004,"}},
      {"both, response first", "<COMMENT STATUS=\"0x0002\" MESSAGE='c'/><RESPONSE STATUS=\"0x0001\" MESSAGE='r'/>\n",
       {"1127:GET_POWER_CAP,", "1125:r,0x0001,", "1127:GET_POWER_CAP,", "1125:c,0x0002,"}},
      {"trailing blank", "<RESPONSE STATUS=\"0x0000 \"/>\n", {"1127:GET_POWER_CAP,", "1125:No error message,0x0000 ,"}},
      {"capital X", "<RESPONSE STATUS=\"0X0000\"/>\n", {"1127:GET_POWER_CAP,", "1125:No error message,0X0000,"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = Xmc::QRBCL::checkResponseStatus(document(c.body), "GET_POWER_CAP");
    EXPECT_EQ(messages(events), c.messages);
    for (const EventStatus& event : events) EXPECT_EQ(event.getKey(), 238u);
  }
}

TEST(QrbclScriptTest, PowerCapsConvertAsTheirScriptsRead) {
  constexpr std::uint32_t invalid = 0xDEADBEEF;  // the accessor refused: the data is not valid
  const struct {
    const char* name;
    bool minimum;  // the least cap's script, else the cap's
    std::string value;
    std::vector<std::uint64_t> events;
    std::uint32_t cap;
  } cases[] = {
      {"off", false, "OFF", {251}, 0},
      {"off quoted and blank", false, " \"OFF\" ", {251}, 0},
      {"off in lower case", false, "off", {238}, invalid},
      {"quoted number", false, "\"300\"", {}, 300},
      {"negative keeps its pattern", false, "-1", {}, 0xFFFFFFFF},
      {"too large for the signed reading", false, "4294967295", {238}, invalid},
      {"not a number", false, "lots", {238}, invalid},
      {"least cap quoted", true, "\"270\"", {}, 270},
      {"least cap minus one wraps", true, "-1", {}, 0xFFFFFFFF},
      {"least cap empty", true, "", {238}, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringTransport transport;
    const char* element = c.minimum ? "GET_MIN_POWER_CAP" : "GET_POWER_CAP";
    const char* child = c.minimum ? "MIN_POWER_CAP" : "POWER_CAP";
    transport.bodies = {ok + "<" + element + "><" + child + ">" + c.value + "</" + child + "></" + element + ">\n"};
    std::uint32_t cap = invalid;
    std::vector<EventStatus> events;
    if (c.minimum) {
      Xmc::QRBCL::GetMinPowerCapCommand command(transport, {});
      events = command.execute();
      if (!containsFailure(events)) cap = command.getMinPowerCapValue();
      else EXPECT_THROW(command.getMinPowerCapValue(), err::SoftwareAssertionError);
    } else {
      Xmc::QRBCL::GetPowerCapCommand command(transport, {});
      events = command.execute();
      if (!containsFailure(events)) cap = command.getPowerCapValue();
      else EXPECT_THROW(command.getPowerCapValue(), err::SoftwareAssertionError);
    }
    EXPECT_EQ(keys(events), c.events);
    EXPECT_EQ(cap, c.cap);
  }
}

TEST(QrbclScriptTest, ReadingsStopAtTheFirstValueThatFails) {
  const auto reading = [](const char* name, const char* value) {
    return std::string("<") + name + " VALUE=\"" + value + "\"/>";
  };
  const struct {
    const char* name;
    std::string readings;
    std::vector<std::string> messages;
    std::int32_t present, maximum, minimum;
  } cases[] = {
      {"all three", reading("PRESENT_POWER_READING", "312") + reading("MAXIMUM_POWER_READING", "455") +
                        reading("MINIMUM_POWER_READING", "-5"),
       {}, 312, 455, -5},
      {"no present reading", reading("MAXIMUM_POWER_READING", "455"),
       {"1127:GET_POWER_READINGS/PRESENT_POWER_READING/@VALUE,"}, 0, 0, 0},
      {"maximum not a number", reading("PRESENT_POWER_READING", "312") + reading("MAXIMUM_POWER_READING", "4x") +
                                   reading("MINIMUM_POWER_READING", "7"),
       {"1128:4x,"}, 312, 0, 0},
      {"quotes are no part of a reading", reading("PRESENT_POWER_READING", "&quot;312&quot;"), {"1128:\"312\","}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringTransport transport;
    transport.bodies = {ok + "<GET_POWER_READINGS>" + c.readings + "</GET_POWER_READINGS>\n"};
    Xmc::QRBCL::GetPowerReadingsCommand command(transport, {});
    EXPECT_EQ(messages(command.execute()), c.messages);
    EXPECT_EQ(command.getPresentPowerReading(), c.present);
    EXPECT_EQ(command.getMaximumPowerReading(), c.maximum);
    EXPECT_EQ(command.getMinimumPowerReading(), c.minimum);
  }
}

TEST(QrbclScriptTest, IdlePowerSaverAndVersionAnswers) {
  {
    AnsweringTransport transport;
    transport.bodies = {ok + "<GET_PWREG_CAPABILITIES><IDLEMAXPWR>\"250\"</IDLEMAXPWR></GET_PWREG_CAPABILITIES>"};
    Xmc::QRBCL::GetPowerRegulatorCapabilitiesCommand command(transport, {});
    EXPECT_EQ(messages(command.execute()), std::vector<std::string>{"1128:\"250\","});
    EXPECT_THROW(command.getIdleMaxPowerValue(), err::SoftwareAssertionError);
  }
  const struct {
    const char* text;
    Xmc::ProcessorPowerRegulatorSetting setting;
  } savers[] = {{"MAX", Xmc::PowerRegulatorMax}, {" \"MIN\"", Xmc::PowerRegulatorMin},
                {"auto", Xmc::PowerRegulatorOff}, {"AUTO", Xmc::PowerRegulatorAuto}};
  for (const auto& c : savers) {
    SCOPED_TRACE(c.text);
    AnsweringTransport transport;
    transport.bodies = {ok + "<GET_HOST_POWER_SAVER HOST_POWER_SAVER='" + c.text + "'/>"};
    Xmc::QRBCL::GetHostPowerSaverCommand command(transport, {});
    EXPECT_TRUE(command.execute().empty());
    EXPECT_EQ(command.getProcessorPowerRegulatorSetting(), c.setting);
  }
  {
    AnsweringTransport transport;
    transport.bodies = {ok + "<GET_HOST_POWER_SAVER/>"};
    Xmc::QRBCL::GetHostPowerSaverCommand command(transport, {});
    EXPECT_EQ(keys(command.execute()), std::vector<std::uint64_t>{238});
    EXPECT_THROW(command.getProcessorPowerRegulatorSetting(), err::SoftwareAssertionError);
  }
  const struct {
    std::string body;
    std::string version;
  } versions[] = {{"", ""}, {"<GET_HOST_PWR_MICRO_VER/>", ""},
                  {"<GET_HOST_PWR_MICRO_VER><PWR_MICRO VERSION=' 1.4 '/></GET_HOST_PWR_MICRO_VER>", "1.4"}};
  for (const auto& c : versions) {
    SCOPED_TRACE(c.body);
    AnsweringTransport transport;
    transport.bodies = {ok + c.body};
    Xmc::QRBCL::GetHostPWRMicroVerCommand command(transport, {});
    EXPECT_TRUE(command.execute().empty());
    std::string version = "before";
    EXPECT_EQ(command.getVersion(version), !c.version.empty());
    EXPECT_EQ(version, c.version);
  }
}

TEST(QrbclScriptTest, ScriptsCarryTheirModeLoginAndValue) {
  Xmc::QRBCL::ScriptLogins logins;
  logins.read = {"reader", "r&d<secret>"};
  logins.write = {"writer", "it's"};
  Fixture f(logins);
  unsigned int value = 0;
  Xmc::ProcessorPowerRegulatorSetting setting{};
  f.operations.getPowerCap(value);
  f.operations.setPowerCap(420);
  f.operations.getProcessorPowerRegulatorSetting(setting);
  f.factory->createSetHostPowerSaverCommand(Xmc::PowerRegulatorMax)->execute();
  std::vector<thermalbench::PowerSupply> supplies;
  f.operations.getPowerSupplyDeviceRecords(supplies);
  const struct {
    const char* mode;
    const char* user;
    const char* secret;
    const char* command;
    const char* attribute;
    const char* value;
  } expected[] = {
      {"read", "reader", "r&d<secret>", "GET_POWER_CAP", "", ""},
      {"write", "writer", "it's", "SET_POWER_CAP", "POWER_CAP", "420"},
      {"read", "reader", "r&d<secret>", "GET_HOST_POWER_SAVER_STATUS", "", ""},
      {"write", "writer", "it's", "SET_HOST_POWER_SAVER", "HOST_POWER_SAVER", "4"},
      {"read", "reader", "r&d<secret>", "GET_EMBEDDED_HEALTH", "", ""},
  };
  ASSERT_EQ(f.transport->scripts.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].command);
    const auto root = XML_ParserStub().parseString(f.transport->scripts[i]);
    EXPECT_EQ(root->getName(), "QRBCL");
    EXPECT_EQ(findAttributeValue(root->getAttributes(), "VERSION"), "2.0");
    ASSERT_EQ(root->getChildren().size(), 1u);
    const auto login = root->getChildren()[0];
    EXPECT_EQ(findAttributeValue(login->getAttributes(), "USER_LOGIN"), expected[i].user);
    EXPECT_EQ(findAttributeValue(login->getAttributes(), "PASSWORD"), expected[i].secret);
    ASSERT_EQ(login->getChildren().size(), 1u);
    const auto info = login->getChildren()[0];
    EXPECT_EQ(findAttributeValue(info->getAttributes(), "MODE"), expected[i].mode);
    ASSERT_EQ(info->getChildren().size(), 1u);
    const auto command = info->getChildren()[0];
    EXPECT_EQ(command->getName(), expected[i].command);
    EXPECT_EQ(command->getChildren().size(), 0u);
    if (*expected[i].attribute) {
      EXPECT_EQ(findAttributeValue(command->getAttributes(), expected[i].attribute), expected[i].value);
    }
  }
}

// ---- embedded health ----

std::string fan(const std::string& label, const std::string& status) {
  return "<FAN><LABEL VALUE='" + label + "'/><ZONE VALUE='System'/><STATUS VALUE='" + status +
         "'/><SPEED VALUE='41'/></FAN>";
}

std::string supply(const std::string& label, const std::string& present, const std::string& status) {
  return "<SUPPLY><LABEL VALUE='" + label + "'/><PRESENT VALUE='" + present + "'/><STATUS VALUE='" + status +
         "'/><CAPACITY VALUE='800 Watts'/></SUPPLY>";
}

std::string summary(const std::string& mode) {
  return "<POWER_SUPPLY_SUMMARY><HIGH_EFFICIENCY_MODE VALUE='" + mode + "'/></POWER_SUPPLY_SUMMARY>";
}

std::string health(const std::string& fans, const std::string& supplies) {
  return ok + "<GET_EMBEDDED_HEALTH_DATA><FANS>" + fans + "</FANS><POWER_SUPPLIES>" + supplies +
         "</POWER_SUPPLIES></GET_EMBEDDED_HEALTH_DATA>\n";
}

TEST(QrbclEmbeddedHealthTest, SuppliesTakeTheirPresenceAndTheLastSummarysMode) {
  AnsweringTransport transport;
  transport.bodies = {health("", supply("&quot;PS 1&quot;", "yes", "Ok") + summary("Balanced") +
                                     supply("PS 2", " YES and more", "Good") + supply("PS 3", "Y", "Failed") +
                                     supply("PS 4", "", "") + summary(""))};
  Xmc::QRBCL::GetEmbeddedHealthCommand command(transport, {});
  EXPECT_TRUE(command.execute().empty());
  EXPECT_FALSE(command.isFanElementsDetected());
  EXPECT_TRUE(command.isSupplyElementsDetected());
  std::vector<thermalbench::PowerSupply> supplies;
  ASSERT_TRUE(command.getPowerSupplies(supplies));
  const struct {
    const char* label;
    bool present;
  } expected[] = {{"PS 1", true}, {"PS 2", true}, {"PS 3", false}, {"PS 4", false}};
  ASSERT_EQ(supplies.size(), std::size(expected));
  for (std::size_t i = 0; i < supplies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(supplies[i].label, expected[i].label);
    EXPECT_EQ(supplies[i].present, expected[i].present);
    // The last summary decides, an empty one too.
    EXPECT_EQ(supplies[i].highEfficiencyMode, "");
    EXPECT_EQ(supplies[i].capacity, "800 Watts");
    EXPECT_EQ(supplies[i].bus, 255);
  }
  thermalbench::PowerSupply found;
  EXPECT_TRUE(command.getPowerSupply("PS 1", found));
  EXPECT_EQ(found.status, "Ok");
  EXPECT_FALSE(command.getPowerSupply("PS 9", found));
  Xmc::Fan none{"kept", "", "", ""};
  EXPECT_FALSE(command.getFan("Fan 1", none));
  EXPECT_EQ(none.label, "kept");
  EXPECT_FALSE(command.isFanStatusOK(1));
}

TEST(QrbclEmbeddedHealthTest, TheFirstFanOfEitherLabelDecidesItsStatus) {
  AnsweringTransport transport;
  transport.bodies = {health(fan("Fan Block 2", "Failed") + fan("Fan 2", "Ok") + fan("Fan 3", "OK") +
                                 fan("Fan 4", "Ok, redundant") + fan("Fan 4", "Failed"),
                             "")};
  Xmc::QRBCL::GetEmbeddedHealthCommand command(transport, {});
  std::vector<thermalbench::PowerSupply> untouched(1);
  EXPECT_THROW(command.getPowerSupplies(untouched), err::SoftwareAssertionError);
  EXPECT_TRUE(command.execute().empty());
  EXPECT_FALSE(command.getPowerSupplies(untouched));
  EXPECT_EQ(untouched.size(), 1u);
  const std::pair<unsigned char, bool> statuses[] = {{2, false}, {3, false}, {4, true}, {5, false}};
  for (const auto& [number, good] : statuses) EXPECT_EQ(command.isFanStatusOK(number), good) << unsigned(number);
  Xmc::Fan found;
  ASSERT_TRUE(command.getFan("Fan 4", found));
  EXPECT_EQ(found.status, "Ok, redundant");
  EXPECT_EQ(found.zone, "System");
}

TEST(QrbclEmbeddedHealthTest, SupplyOperationsJudgeTheReportsStatus) {
  const std::string report = health(fan("Fan 1", "Ok"), supply("Power Supply 1", "Yes", "Good, In Use") +
                                                            supply("Power Supply 2", "Yes", "Ok") +
                                                            supply("Power Supply 3", "Yes", "Failed"));
  const struct {
    const char* label;
    bool good;
    std::vector<std::uint64_t> events;
  } cases[] = {{"Power Supply 1", true, {}},
               {"Power Supply 2", true, {}},
               {"Power Supply 3", false, {}},
               {"Power Supply 4", false, {202}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    f.transport->bodies = {report};
    bool good = !c.good;
    EXPECT_EQ(keys(f.operations.getPowerSupplyDeviceStatus(c.label, good)), c.events);
    EXPECT_EQ(good, c.good);
  }
  Fixture f;
  f.transport->bodies = {report, health(fan("Fan 1", "Ok"), "")};
  std::vector<thermalbench::PowerSupply> records;
  EXPECT_TRUE(f.operations.getPowerSupplyDeviceRecords(records).empty());
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(keys(f.operations.getPowerSupplyDeviceRecords(records)), std::vector<std::uint64_t>{307});
  EXPECT_EQ(records.size(), 3u);
  bool fanOk = false;
  EXPECT_TRUE(f.operations.getFanStatus("Fan 1", fanOk).empty());
  EXPECT_TRUE(fanOk);
}

// ---- operations ----

TEST(QrbclOperationsTest, TheLeastCapFallsBackOnTheIdleMaximum) {
  const std::string failed = "<RESPONSE STATUS=\"0x0004\" MESSAGE='no'/>\n";
  const std::string least = ok + "<GET_MIN_POWER_CAP><MIN_POWER_CAP>270</MIN_POWER_CAP></GET_MIN_POWER_CAP>";
  const std::string idle = ok + "<GET_PWREG_CAPABILITIES><IDLEMAXPWR>250</IDLEMAXPWR></GET_PWREG_CAPABILITIES>";
  const struct {
    const char* name;
    std::deque<std::string> bodies;
    unsigned int cap;
    std::vector<std::string> messages;
  } cases[] = {
      {"least cap", {least}, 270, {}},
      {"idle maximum", {failed, idle}, 250, {}},
      {"neither", {failed, failed}, 7,
       {"1127:GET_MIN_POWER_CAP,", "1125:no,0x0004,", "1127:GET_PWREG_CAPABILITIES,", "1125:no,0x0004,"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.transport->bodies = c.bodies;
    unsigned int cap = 7;
    EXPECT_EQ(messages(f.operations.getMinPowerCap(cap)), c.messages);
    EXPECT_EQ(cap, c.cap);
  }
}

TEST(QrbclOperationsTest, AnOffCapIsZeroWithItsInformationAndAFailedTransportIsAnEvent) {
  Fixture f;
  f.transport->bodies = {ok + "<GET_POWER_CAP><POWER_CAP>OFF</POWER_CAP></GET_POWER_CAP>"};
  unsigned int cap = 9;
  const auto events = f.operations.getPowerCap(cap);
  ASSERT_EQ(keys(events), std::vector<std::uint64_t>{251});
  EXPECT_EQ(events[0].getCategory(), informationCategory);
  EXPECT_EQ(cap, 0u);

  f.transport->thrown = std::make_exception_ptr(err::FileOpenError("where", "gone", "QRBCL_Transport.out.xml", err::READ));
  cap = 9;
  EXPECT_EQ(keys(f.operations.getPowerCap(cap)), keys({err::FileOpenError("w", "m", "f", err::READ).toStatusEvent()}));
  EXPECT_EQ(cap, 9u);
}

TEST(QrbclOperationsTest, TheRegulatorSettingIsRetriedUntilItTakes) {
  const auto saver = [](const char* text) { return ok + "<GET_HOST_POWER_SAVER HOST_POWER_SAVER='" + text + "'/>"; };
  const struct {
    const char* name;
    std::deque<std::string> bodies;  // the set's answer, then the read-back's, in turn
    std::size_t pauses;
    std::vector<std::uint64_t> events;
  } cases[] = {
      {"at once", {ok, saver("MAX")}, 0, {}},
      {"third time", {ok, saver("AUTO"), ok, saver("AUTO"), ok, saver("MAX")}, 2, {}},
      {"never", {ok, saver("AUTO")}, 20, {304}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.transport->bodies = c.bodies;
    EXPECT_EQ(keys(f.operations.setProcessorPowerRegulatorSetting(Xmc::PowerRegulatorMax)), c.events);
    EXPECT_EQ(f.time->sleeps, std::vector<std::uint32_t>(c.pauses, 2000));
    EXPECT_EQ(f.transport->scripts.size(), 2 * (c.pauses ? std::min<std::size_t>(c.pauses + 1, 20) : 1));
  }
}

TEST(QrbclOperationsTest, AnEmptyMicrocontrollerVersionIsNotFound) {
  Fixture f;
  f.transport->bodies = {ok, ok + "<GET_HOST_PWR_MICRO_VER><PWR_MICRO VERSION='2.1'/></GET_HOST_PWR_MICRO_VER>"};
  std::string version = "kept";
  EXPECT_EQ(keys(f.operations.getHostPWRMicroVersion(version)), std::vector<std::uint64_t>{202});
  EXPECT_EQ(version, "kept");
  EXPECT_TRUE(f.operations.getHostPWRMicroVersion(version).empty());
  EXPECT_EQ(version, "2.1");
}

TEST(QrbclOperationsTest, TheSettingFoundIsPutBackWhenTheSpanEnds) {
  const auto saver = [](const char* text) { return ok + "<GET_HOST_POWER_SAVER HOST_POWER_SAVER='" + text + "'/>"; };
  const std::string failed = "<RESPONSE STATUS=\"0x0004\" MESSAGE='no'/>\n";
  // The values the set scripts carried, in order.
  const auto written = [](const AnsweringTransport& transport) {
    std::vector<std::string> values;
    for (const std::string& script : transport.scripts) {
      const std::size_t at = script.find("HOST_POWER_SAVER=\"");
      if (at != std::string::npos) values.push_back(script.substr(at + 18, 1));
    }
    return values;
  };
  const struct {
    const char* name;
    bool withSetting;
    std::deque<std::string> bodies;
    std::vector<std::string> writes;
    bool failed;
  } cases[] = {
      {"a new setting", true, {saver("MIN"), ok}, {"4", "2"}, false},
      {"the same setting is only put back", true, {saver("MAX"), ok}, {"4"}, false},
      {"only remembered", false, {saver("AUTO"), ok}, {"3"}, false},
      {"nothing read, nothing written", true, {failed}, {}, true},
      // A restore that fails is tried once more.
      {"the restore tried again", false, {saver("OFF"), failed, ok}, {"1", "1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.transport->bodies = c.bodies;
    {
      auto span = c.withSetting ? f.operations.createProcessorPowerRegulatorSettingSetAndRestore(Xmc::PowerRegulatorMax)
                                : f.operations.createProcessorPowerRegulatorSettingSetAndRestore();
      EXPECT_EQ(containsFailure(span->getEventStatus()), c.failed && c.writes.empty());
    }
    EXPECT_EQ(written(*f.transport), c.writes);
  }
  EXPECT_THROW(Xmc::ProcessorPowerRegulatorSettingSetAndRestore(nullptr), err::SoftwareAssertionError);
}

}  // namespace
