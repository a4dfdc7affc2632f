// The system-management component: the agent's catalog and identification jobs run it through the
// test-component host on the default machine, on the build's own agent; the factory cases keep an agent
// directory whose configuration names the factory.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "job_harness.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor.h"
#include "platform/os/env.h"
#include "platform/sysman/led_log.h"
#include "platform/sysman/machine_health.h"
#include "smbiostable.h"
#include "sysman_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// The catalog's names in the order of its table.
const std::vector<std::string> catalogOrder = {
    "MotherBoard", "LCD", "CMOS", "IpmiSel", "IML", "fanSlot", "temp", "tempsensor", "powerSlot",
    "PowerSupplyDevice", "POST", "uid", "InternalHealthLED", "ExternalHealthLED", "CommonHealthLED", "BMC",
    "analogsensor", "EEPROM", "dsInterface", "GenericI2C", "HVZNBoard", "TPMDevice", "Compliance", "fanSpeed",
    "SmbiosPowerDevice", "Quenmoor", "TamselTempDevice", "TamselAirDevice", "TamselEEPROMDevice", "TamselTempDevice"};

TEST(SysManComponent, TheCatalogGivesTheLandedRowsInTableOrderInEveryEnvironment) {
  struct Environment {
    const char* name;
    bool factory;
    SysManSandbox::Environment variables;
  };
  const Environment environments[] = {
      {"online", false, {}},
      {"factory", true, {}},
      {"diagscd", false, {{"OSTREL_CD", "1"}}},
      {"emberlin", false, {{"EMBERLIN", "1"}}},
  };
  for (const Environment& environment : environments) {
    const std::string name = std::string("sysmancat") + environment.name;
    std::unique_ptr<SysManSandbox> made =
        environment.factory ? std::make_unique<SysManSandbox>(name, SysManSandbox::Factory{}, "<trebuk/>")
                            : std::make_unique<SysManSandbox>(name, environment.variables);
    SysManSandbox& sandbox = *made;
    auto [status, reply] = sandbox.runJob("<diagCatalog language=\"en\"/>");
    xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libboardbench.so']");
    ASSERT_NE(catalog, nullptr) << environment.name << ": " << reply.toString();
    std::size_t next = 0;
    for (xml::XmlElement* device : catalog->selectElements("device")) {
      const std::string name = device->getAttribute("name");
      EXPECT_FALSE(!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) << name << " numbered";
      while (next < catalogOrder.size() && catalogOrder[next] != name) ++next;
      EXPECT_LT(next, catalogOrder.size()) << environment.name << ": " << name << " out of order";
    }
    sandbox.expectWellFormed(reply, std::string("catalog-") + environment.name + ".xml");
    EXPECT_NE(catalog->selectFirst("device[@name='LCD']"), nullptr) << environment.name;
    // The fan slot and temperature prototypes list their tests.
    EXPECT_NE(catalog->selectFirst("device[@name='fanSlot']/test[@name='FanStatusTest']"), nullptr) << environment.name;
    EXPECT_NE(catalog->selectFirst("device[@name='fanSlot']/test[@name='FanDetectTest']"), nullptr) << environment.name;
    EXPECT_NE(catalog->selectFirst("device[@name='temp']/test[@name='TemperatureCautionTest']"), nullptr)
        << environment.name;
    EXPECT_EQ(catalog->selectFirst("device[@name='fanSpeed']/test[@name='FanSpeedTest']") != nullptr,
              environment.factory)
        << environment.name;
    sandbox.expectNothingLeft();
  }
}

TEST(SysManComponent, TheIdentificationReportsTheHealthDriverAndTheSupplyModeAndKeepsTheState) {
  SysManSandbox sandbox("sysmanid");
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  bool answered = false;
  for (xml::XmlElement* host : hostStatuses(status))
    if (host->getAttribute("component") == "libboardbench.so") answered = host->getAttribute("state") == "completed";
  EXPECT_TRUE(answered) << status.toString();
  const std::string text = reply.toString();
  xml::XmlElement* available = reply.selectFirst("diagOutput/category/structure[@name='HealthDriverAvailable']");
  ASSERT_NE(available, nullptr) << text;
  EXPECT_EQ(available->getAttribute("class"), "Sysman");
  EXPECT_EQ(available->getAttribute("caption"), "Health Driver");
  EXPECT_EQ(available->getAttribute("value"), "Available");
  xml::XmlElement* mode = reply.selectFirst("diagOutput/category/structure[@name='RedundantPowerSupplyMode']");
  ASSERT_NE(mode, nullptr) << text;
  EXPECT_EQ(mode->getAttribute("class"), "redundantSupplyMode");
  EXPECT_EQ(mode->getAttribute("caption"), "Redundant Power Supply Mode");
  xml::XmlElement* setting = mode->selectFirst("property[@name='kedoSetting']");
  ASSERT_NE(setting, nullptr) << text;
  EXPECT_EQ(setting->getAttribute("caption"), "KEDO Setting");
  EXPECT_EQ(setting->getAttribute("value"), "High Efficiency Mode");
  sandbox.expectWellFormed(reply, "identification.xml");
  // The same document in the component's own file, and its state for the runs that follow.
  const fs::path file = sandbox.writeDir() / "sysmanid.xml";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "sysmanid.xml"));
  const std::string saved = agenttest::readWholeFile(file);
  for (const char* part : {"name=\"HealthDriverAvailable\"", "name=\"RedundantPowerSupplyMode\"",
                           "value=\"High Efficiency Mode\""})
    EXPECT_NE(saved.find(part), std::string::npos) << part << "\n" << saved;
  const fs::path state = sandbox.writeDir() / "libboardbench.so.dat";
  ASSERT_TRUE(fs::exists(state));
  EXPECT_NE(agenttest::readWholeFile(state).find("SysManTestComponent"), std::string::npos);
  // The default machine's two power supplies: working AC supplies that can be diagnosed, with the
  // numbers their FRU EEPROMs and microcontrollers give.
  const char* const serials[] = {"5DLVA0A4B10001", "5DLVA0A4B20002"};
  for (int slot = 0; slot < 2; ++slot) {
    const std::string name = "powerSlot" + std::to_string(slot);
    xml::XmlElement* device = reply.selectFirst("diagOutput/category/device[@name='" + name + "']");
    ASSERT_NE(device, nullptr) << name << "\n" << text;
    EXPECT_EQ(device->getAttribute("caption"), "Power Supply " + std::to_string(slot + 1));
    EXPECT_EQ(device->getAttribute("type"), "AC Power Supply");
    EXPECT_EQ(device->getAttribute("diagnosable"), "1");
    auto property = [&](const std::string& property) {
      xml::XmlElement* p = device->selectFirst("property[@name='" + property + "']");
      return p ? p->getAttribute("value") : std::string("(none)");
    };
    EXPECT_EQ(property("Status"), "Working");
    EXPECT_EQ(property("Present"), "Yes");
    EXPECT_EQ(property("Serial Number"), serials[slot]);
    EXPECT_EQ(property("Firmware Version"), "1.3");
    EXPECT_EQ(property("Spare Part Number"), "754381-001");
    EXPECT_NE(device->selectFirst("test[@name='PowerSupplyStatusTest']"), nullptr) << device->toString();
  }
  // The power-management controller, on-line by the SMBIOS firmware record, without its type.
  xml::XmlElement* pic = reply.selectFirst("diagOutput/category/device[@name='powerManagementPIC0']");
  ASSERT_NE(pic, nullptr) << text;
  xml::XmlElement* firmware = pic->selectFirst("property[@name='Firmware']");
  ASSERT_NE(firmware, nullptr) << pic->toString();
  EXPECT_EQ(firmware->getAttribute("value"), "1.4");
  EXPECT_EQ(pic->selectFirst("property[@name='Type']"), nullptr);
  // A later process restores that state and identifies again.
  auto [again, second] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_NE(second.selectFirst("diagOutput/category/structure[@name='RedundantPowerSupplyMode']"), nullptr)
      << second.toString();
  sandbox.expectNothingLeft();
}

// The first supply's status test and diagnosis through the agent: a passed test, and a diagnosis that
// reports the supply's power-on days and writes its information file and FRU record.
TEST(SysManComponent, TheDefaultMachinesSupplyPassesItsStatusTestAndItsDiagnosis) {
  SysManSandbox sandbox("sysmanpower");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlDocument test = sandbox.runTest("powerSlot0", "PowerSupplyStatusTest", "");
  EXPECT_NE(test.toString().find("currentState=\"passed\""), std::string::npos) << test.toString();
  auto [status, reply] = sandbox.runJob(
      "<diagRunDiagnosis language=\"en\"><runDiagnosis component=\"libboardbench.so\" device=\"powerSlot0\"/>"
      "</diagRunDiagnosis>");
  const std::string text = reply.toString();
  EXPECT_NE(text.find("Accumulated power-on time for this power supply: 365 days"), std::string::npos) << text;
  EXPECT_NE(text.find("Power Supply Serial Number: 5DLVA0A4B10001"), std::string::npos) << text;
  EXPECT_NE(text.find("currentState=\"passed\""), std::string::npos) << text;
  const fs::path info = sandbox.writeDir() / "psInfo.5DLVA0A4B10001.xml";
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "psInfo.5DLVA0A4B10001.xml"))
      << "nothing is written beside the programs";
  ASSERT_TRUE(fs::exists(info)) << text;
  EXPECT_NE(agenttest::readWholeFile(info).find("hexData=\"01 02 31 "), std::string::npos);
  sandbox.expectNothingLeft();
}

// Two identifications at once in one write directory, then two diagnoses of the supplies at once: every
// exchange with the supplies waits for the channel's lock, so neither process ever opens the channel
// while the other has it open.
TEST(SysManComponent, TwoIdentificationsOrDiagnosesAtOnceNeverOpenTheChannelSideBySide) {
  SysManSandbox sandbox("sysmanchannel");
  const struct {
    const char* what;
    std::vector<std::string> jobs;
  } rounds[] = {
      {"identifications", {"<diagID serialize=\"1\" language=\"en\"/>", "<diagID language=\"en\"/>"}},
      {"diagnoses",
       {"<diagRunDiagnosis language=\"en\"><runDiagnosis component=\"libboardbench.so\" device=\"powerSlot0\"/>"
        "</diagRunDiagnosis>",
        "<diagRunDiagnosis language=\"en\"><runDiagnosis component=\"libboardbench.so\" device=\"powerSlot1\"/>"
        "</diagRunDiagnosis>"}},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    const std::uint32_t before = platform::sim::channelOverlaps(sandbox.writeDir().string());
    std::vector<std::string> ids;
    for (const std::string& job : round.jobs) ids.push_back(sandbox.start(job));
    for (const std::string& id : ids) {
      EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
      const std::string result = sandbox.result(id).toString();
      EXPECT_EQ(result.find("currentState=\"failed\""), std::string::npos) << result;
      EXPECT_EQ(result.find("<error"), std::string::npos) << result;
    }
    EXPECT_EQ(platform::sim::channelOverlaps(sandbox.writeDir().string()), before);
  }
  sandbox.expectNothingLeft();
}

// In the factory the default machine's SMBIOS power usage (420 W) lies within the test's bounds.
TEST(SysManComponent, InTheFactoryTheDefaultMachinesPowerUsagePassesItsRange) {
  SysManSandbox sandbox("sysmanusage", SysManSandbox::Factory{});
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_NE(devices.selectFirst("diagOutput/category/device[@name='SmbiosPowerDevice0']"), nullptr) << devices.toString();
  // The power-management controller's type, from the processor's firmware list.
  xml::XmlElement* type = devices.selectFirst("diagOutput/category/device[@name='powerManagementPIC0']/property[@name='Type']");
  ASSERT_NE(type, nullptr) << devices.toString();
  EXPECT_EQ(type->getAttribute("value"), "Quenmoor 12");
  const std::string passed = sandbox.runTest("SmbiosPowerDevice0", "PowerUsageTest", "").toString();
  EXPECT_NE(passed.find("currentState=\"passed\""), std::string::npos) << passed;
  const std::string low =
      sandbox.runTest("SmbiosPowerDevice0", "PowerUsageTest", " upperthresholdOffset=\"419\"").toString();
  EXPECT_NE(low.find("SMBIOS 210 temperature out of range"), std::string::npos) << low;
  sandbox.expectNothingLeft();
}

// The shipped quenmoor3 machine's controller is a Quenmoor 3 however it is asked: the processor's firmware
// list, which the board component reads first, names it so too, so its type contradicts the Quenmoor 12
// the configuration expects and the component keeps no power monitoring device, rather than reporting
// a Quenmoor 12 where the power-and-cooling component tests a Quenmoor 3.
TEST(SysManComponent, InTheFactoryTheShippedQuenmoor3ControllerIsNoQuenmoor12) {
  SysManSandbox sandbox("sysmanquenmoor3", SysManSandbox::Factory{});
  sandbox.setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machines" / "quenmoor3").string());
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_NE(devices.selectFirst("diagOutput/category/device[@name='Quenmoor0']"), nullptr) << devices.toString();
  EXPECT_EQ(devices.selectFirst("diagOutput/category/device[@name='powerManagementPIC0']"), nullptr) << devices.toString();
  const std::string log = agenttest::readWholeFile(sandbox.writeDir() / "ostreltc.debug.log");
  EXPECT_NE(log.find("PowerSupplyPIC: the configuration expects \"Quenmoor 12\", the controller is \"Quenmoor 3\""),
            std::string::npos)
      << log;
  sandbox.expectNothingLeft();
}

// The default machine's SEL holds eleven events, two of them the analog "CPU 1" sensor's upper
// non-critical threshold (sensor-specific offset 7). A rule that names an analog sensor ("Yes") compares
// that offset: the right one excuses both events, another excuses none.
TEST(SysManComponent, TheSelVerifyTestExcusesAnAnalogSensorsEventsByTheirSensorSpecificOffset) {
  SysManSandbox sandbox("sysmanselanalog");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const struct {
    const char* offset;
    const char* remaining;
  } cases[] = {{"7", " 9 remaining SEL entries found"}, {"5", " 11 remaining SEL entries found"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const fs::path rules = sandbox.writeDir() / "selrules.xml";
    fs::remove(rules);
    agenttest::writeWholeFile(rules, std::string("<rules><SEL><property name=\"analogsensor\" value=\"Yes\"/>") +
                                         "<property name=\"sensortypecode\" value=\"1\"/>"
                                         "<property name=\"eventReadingCode\" value=\"1\"/>"
                                         "<property name=\"genericOffset\" value=\"7\"/>"
                                         "<property name=\"sensorSpecOffset\" value=\"" + c.offset + "\"/></SEL></rules>");
    const std::string ran =
        sandbox.runTest("IpmiSel0", "SelVerifyTest", " ignoreFile=\"" + rules.string() + "\"").toString();
    EXPECT_NE(ran.find("Unfiltered entry found in SEL"), std::string::npos) << ran;
    EXPECT_NE(ran.find(c.remaining), std::string::npos) << ran;
  }
  sandbox.expectNothingLeft();
}

// The default machine's health driver and management controller both have eight temperature sensors.
TEST(SysManComponent, InTheFactoryTheDefaultMachinesTemperatureSensorsArePairedWithoutError) {
  SysManSandbox sandbox("sysmanfactory", SysManSandbox::Factory{});
  sandbox.runJob("<diagID language=\"en\"/>");
  xml::XmlDocument saved;
  saved.loadFile((sandbox.writeDir() / "sysmanid.xml").string());
  EXPECT_TRUE(saved.selectElements("error").empty()) << saved.toString();
  EXPECT_NE(saved.selectFirst("structure[@name='HealthDriverAvailable']"), nullptr) << saved.toString();
  const std::string log = agenttest::readWholeFile(sandbox.writeDir() / "ostreltc.debug.log");
  std::size_t sensors = 0;
  for (std::size_t at = log.find("TempDevice found: Inserting TempDevice "); at != std::string::npos;
       at = log.find("TempDevice found: Inserting TempDevice ", at + 1))
    ++sensors;
  EXPECT_EQ(sensors, 8u) << log;
  EXPECT_EQ(log.find("Health/IPMI mismatch detected"), std::string::npos);
  sandbox.expectNothingLeft();
}

// The default machine's six fans and eight health sensors, then a copy of it with fan 4 failed and sensor
// 2 over its threshold.
TEST(SysManComponent, TheDefaultMachinesFansAndTemperatureSensorsAreDevicesWhoseTestsJudgeThem) {
  const fs::path defaultMachine = fs::path(OSTREL_BIN_DIR) / "machine";
  for (const bool faulty : {false, true}) {
    SCOPED_TRACE(faulty ? "faulty" : "default");
    SysManSandbox sandbox(faulty ? "sysmanfansfaulty" : "sysmanfans");
    if (faulty) {
      const fs::path dir = sandbox.root() / "machine-faulty";
      fs::copy(defaultMachine, dir, fs::copy_options::recursive | fs::copy_options::create_hard_links);
      fs::remove(dir / "machine.xml");
      std::string xml = agenttest::readWholeFile(defaultMachine / "machine.xml");
      for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
               {"<table code=\"356\" param=\"4\" bytes=\"01 05", "<table code=\"356\" param=\"4\" bytes=\"01 07"},
               {"<table code=\"254\" param=\"2\" bytes=\"01 01 26 01 52",
                "<table code=\"254\" param=\"2\" bytes=\"01 01 60 01 52"}}) {
        const std::size_t at = xml.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        xml.replace(at, from.size(), to);
      }
      agenttest::writeWholeFile(dir / "machine.xml", xml);
      sandbox.setEnvironment("OSTRELMACHINE", dir.string());
    }
    const char* expected = faulty ? "failed" : "passed";
    auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    for (int i = 0; i < 6; ++i) {
      xml::XmlElement* fan = reply.selectFirst("diagOutput/category/device[@name='fanSlot" + std::to_string(i) + "']");
      ASSERT_NE(fan, nullptr) << i << reply.toString();
      EXPECT_EQ(fan->getAttribute("class"), "fanSlot");
      EXPECT_EQ(fan->getAttribute("caption"), "Fan Slot " + std::to_string(i + 1));
      EXPECT_NE(fan->selectFirst("test[@name='FanStatusTest']"), nullptr);
    }
    for (int i = 1; i <= 8; ++i) {
      xml::XmlElement* temp = reply.selectFirst("diagOutput/category/device[@name='temp" + std::to_string(i) + "']");
      ASSERT_NE(temp, nullptr) << i << reply.toString();
      EXPECT_EQ(temp->getAttribute("class"), "temp");
      EXPECT_NE(temp->selectFirst("test[@name='TemperatureCautionTest']"), nullptr);
    }
    EXPECT_EQ(reply.selectFirst("diagOutput/category/device[@name='temp9']"), nullptr);
    xml::XmlElement* processor = reply.selectFirst("diagOutput/category/device[@name='temp4']");
    EXPECT_EQ(processor->getAttribute("description"), "CPU#1");
    sandbox.expectWellFormed(reply, "fans.xml");

    xml::XmlDocument fan = sandbox.runTest("fanSlot3", "FanStatusTest", "");
    xml::XmlElement* fanResult = fan.selectFirst("diagOutput/testResult");
    ASSERT_NE(fanResult, nullptr) << fan.toString();
    EXPECT_EQ(fanResult->getAttribute("currentState"), expected) << fan.toString();
    xml::XmlDocument temp = sandbox.runTest("temp2", "TemperatureCautionTest", "");
    xml::XmlElement* tempResult = temp.selectFirst("diagOutput/testResult");
    ASSERT_NE(tempResult, nullptr) << temp.toString();
    EXPECT_EQ(tempResult->getAttribute("currentState"), expected) << temp.toString();
    if (faulty) {
      EXPECT_NE(fan.toString().find("Fan problem exists"), std::string::npos) << fan.toString();
      EXPECT_NE(temp.toString().find("Temperature out of range"), std::string::npos) << temp.toString();
      EXPECT_NE(temp.toString().find("actual temperature: 96, maximum threshold: 82, threshold offset: 0, minmum threshold: 10"),
                std::string::npos)
          << temp.toString();
    }
    sandbox.expectNothingLeft();
  }
}

// In the factory, the default machine's fan-control microcontroller: its node id for the prompts, the
// audible test's override (the slots' speed afterwards) and the duty cycles within their limits.
TEST(SysManComponent, InTheFactoryTheFanControlMicrocontrollerIsIdentifiedAndTested) {
  SysManSandbox sandbox("sysmanquenmoor", SysManSandbox::Factory{});
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* quenmoor = reply.selectFirst("diagOutput/category/device[@name='Quenmoor0']");
  ASSERT_NE(quenmoor, nullptr) << reply.toString();
  EXPECT_EQ(quenmoor->getAttribute("class"), "Quenmoor");
  xml::XmlElement* node = quenmoor->selectFirst("property[@name='NodeID']");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->getAttribute("value"), "3");
  const fs::path saved = sandbox.writeDir() / "testDependentProperties.xml";
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "testDependentProperties.xml"))
      << "nothing is written beside the programs";
  EXPECT_NE(agenttest::readWholeFile(saved).find("value=\"3\""), std::string::npos);
  // The performance mode of the slots from I/O-bits byte 1 (03h): the first two run slow.
  xml::XmlElement* mode = reply.selectFirst("diagOutput/category/device[@name='fanSlot1']/property[@name='Fan Performance Mode']");
  ASSERT_NE(mode, nullptr) << reply.toString();
  EXPECT_EQ(mode->getAttribute("value"), "Low Speed");
  mode = reply.selectFirst("diagOutput/category/device[@name='fanSlot2']/property[@name='Fan Performance Mode']");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->getAttribute("value"), "High Speed");

  const struct {
    const char* test;
    const char* parameters;
    const char* state;
  } runs[] = {{"FanAudibleTest", " Delay=\"0\" Percentage=\"75\"", "passed"},
              {"FanDutyCycleTest", "", "passed"},
              {"FanDutyCycleTest", " maxRedundantDuty=\"60\"", "failed"}};
  for (const auto& r : runs) {
    xml::XmlDocument result = sandbox.runTest("Quenmoor0", r.test, r.parameters);
    xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
    ASSERT_NE(test, nullptr) << result.toString();
    EXPECT_EQ(test->getAttribute("currentState"), r.state) << r.test << r.parameters << result.toString();
  }
  // The override reached the microcontroller's register 60h: 75 percent, low byte first.
  std::string written;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "bmc-i2c", written));
  EXPECT_NE(written.find("0-2-5a-c0 4b"), std::string::npos) << written;
  // Every fan slot runs at the override now, where each ran at its own speed before.
  auto [again, overridden] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  for (int i = 0; i < 6; ++i) {
    const std::string path = "diagOutput/category/device[@name='fanSlot" + std::to_string(i) + "']/property[@name='Fan Speed']";
    xml::XmlElement* before = reply.selectFirst(path);
    xml::XmlElement* after = overridden.selectFirst(path);
    ASSERT_NE(before, nullptr) << i << reply.toString();
    ASSERT_NE(after, nullptr) << i << overridden.toString();
    EXPECT_EQ(before->getAttribute("value"), std::to_string(41 + i) + " % of max");
    EXPECT_EQ(after->getAttribute("value"), "75 % of max");
  }

  // The hardware monitor's fan speed: six fans, high speed on the captured configuration, then normal
  // speed writes it back; the Super I/O leaves its configuration mode each time.
  xml::XmlElement* speed = reply.selectFirst("diagOutput/category/device[@name='fanSpeed0']");
  ASSERT_NE(speed, nullptr) << reply.toString();
  EXPECT_EQ(speed->selectFirst("property[@name='available']")->getAttribute("value"), "6 ");
  for (const auto& [value, configuration] : {std::pair<std::string, std::string>{"high", "e2"}, {"normal", "62"}}) {
    xml::XmlDocument result = sandbox.runTest("fanSpeed0", "FanSpeedTest", " fanspeed=\"" + value + "\"");
    xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
    ASSERT_NE(test, nullptr) << result.toString();
    EXPECT_EQ(test->getAttribute("currentState"), "passed") << value << result.toString();
    std::string chip;
    ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "superio", chip));
    EXPECT_NE(chip.find("hwm-5c " + configuration), std::string::npos) << value << chip;
    EXPECT_NE(chip.find("hwm-40 01"), std::string::npos) << chip;
    EXPECT_NE(chip.find("mode run"), std::string::npos) << chip;
  }
  sandbox.expectNothingLeft();
}

// In the factory, the default machine's over-temperature circuitry: the health-driver chip, the ambient
// chip and the hardware monitor each pass OverTempTest with the fans watched and with the interrupts
// only; every limit is given back, the Super I/O left and the health LED green again.
TEST(SysManComponent, InTheFactoryTheOverTemperatureCircuitryReactsAndRecovers) {
  SysManSandbox sandbox("sysmanovertemp", SysManSandbox::Factory{}, "", {{"OSTRELTIMESCALE", "0.01"}});
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const char* const chips[] = {"TamselTempDevice0", "TamselTempDevice1", "TamselTempDevice2", "TamselTempDevice3"};
  for (const char* name : chips) {
    xml::XmlElement* chip = reply.selectFirst(std::string("diagOutput/category/device[@name='") + name + "']");
    ASSERT_NE(chip, nullptr) << name << reply.toString();
    EXPECT_EQ(chip->getAttribute("class"), "TamselTempDevice");
    EXPECT_EQ(chip->getAttribute("category"), "Asset Control");
    EXPECT_NE(chip->selectFirst("test[@name='OverTempTest']"), nullptr) << name;
  }
  for (const char* name : chips)
    for (const char* parameters : {" interruptsonly=\"0\"", " interruptsonly=\"1\" delayAfterOverheat=\"2\""}) {
      xml::XmlDocument result = sandbox.runTest(name, "OverTempTest", parameters);
      xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
      ASSERT_NE(test, nullptr) << result.toString();
      EXPECT_EQ(test->getAttribute("currentState"), "passed") << name << parameters << result.toString();
    }
  // Sensors 1 and 2 of the health driver are back at 42 and 82 degrees.
  std::string thresholds;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "health-thresholds", thresholds));
  EXPECT_EQ(thresholds.substr(thresholds.rfind("0 "), 5), "0 42\n") << thresholds;
  EXPECT_EQ(thresholds.substr(thresholds.rfind("1 "), 5), "1 82\n") << thresholds;
  std::string chip;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "superio", chip));
  for (const char* kept : {"hwm-4f 50", "hwm-51 50", "hwm-7f 81", "hwm-ea 3f", "hwm-ee 3f", "mode run"})
    EXPECT_NE(chip.find(kept), std::string::npos) << kept << " " << chip;
  std::string thermal;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "thermal", thermal));
  EXPECT_NE(thermal.find("led dark"), std::string::npos) << thermal;
  // The microcontroller's sensor 1 has its offset (31h) and the options byte (Ch) back; each run left one
  // overheat shutdown in the maintenance log.
  std::string microcontroller;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "managementprocessor.gustbell", microcontroller));
  for (const char* kept : {"\n31 0\n", "\nc 5\n"})
    EXPECT_NE(("\n" + microcontroller).find(kept), std::string::npos) << kept << microcontroller;
  std::string log;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "iml", log));
  std::size_t shutdowns = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.size() >= 58 && line.compare(16, 8, "0e000200") == 0 && line.compare(56, 2, "02") == 0) ++shutdowns;
  EXPECT_EQ(shutdowns, 2u) << log;
  sandbox.expectNothingLeft();
}

// In the factory, each over-temperature fault the description can name fails the chip's OverTempTest
// that must see it, with its own caption and text in the run's result and in errorlog.xml: fans that
// never speed up (health-driver chip and hardware monitor), an LED that stays lit (seen only when the
// test waits for it, interrupts only), and the fan and temperature microcontroller that logs no
// shutdown or answers for another service.
TEST(SysManComponent, InTheFactoryTheDescribedOverTemperatureFaultsFailTheirChipsTest) {
  const struct {
    const char* element;
    const char* fault;
    const char* chip;
    const char* parameters;
    const char* caption;
    const char* text;
  } cases[] = {
      {"overTemperature", "fansStuck", "TamselTempDevice0", " interruptsonly=\"0\"",
       "System failed to detect an over-temperature condition", "Health driver over-temperature circuitry, Sensor 1"},
      {"overTemperature", "fansStuck", "TamselTempDevice2", " interruptsonly=\"0\"",
       "System failed to detect an over-temperature condition", "Hardware monitor over-temperature circuitry, Sensor 1"},
      {"overTemperature", "ledStuck", "TamselTempDevice0", " interruptsonly=\"1\"",
       "System failed to recover from an over-temperature condition",
       "Health driver over-temperature circuitry, Health LED did not return to green"},
      {"managementProcessor/gustbell", "silent", "TamselTempDevice3", " interruptsonly=\"0\"",
       "System failed to detect an over-temperature condition",
       "Fan and temperature microcontroller over-temperature circuitry, System did not behave as expected when "
       "sensor 1 was set at temp caution trip point of 44"},
      {"managementProcessor/gustbell", "service", "TamselTempDevice3", " interruptsonly=\"0\"",
       "Gustbell communication error during over temperature test",
       "Fan and temperature microcontroller over-temperature circuitry, Could not start Xmc Gustbell monitoring "
       "service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.chip);
    SysManSandbox sandbox("sysmanovertempfault", SysManSandbox::Factory{}, "", {{"OSTRELTIMESCALE", "0.01"}});
    sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    sandbox.useDefaultMachineEdited([&](xml::XmlDocument& description) {
      xml::XmlElement* element = description.selectFirst(c.element);
      ASSERT_NE(element, nullptr) << c.element;
      element->setAttribute("fault", c.fault);
    });
    xml::XmlDocument result = sandbox.runTest(c.chip, "OverTempTest", c.parameters);
    xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
    ASSERT_NE(test, nullptr) << result.toString();
    EXPECT_EQ(test->getAttribute("currentState"), "failed") << result.toString();
    EXPECT_EQ(test->getValue("error/@caption"), c.caption) << result.toString();
    EXPECT_EQ(test->getValue("error"), c.text) << result.toString();
    xml::XmlDocument errors = sandbox.log("errorlog.xml");
    const std::vector<xml::XmlElement*> records = errors.selectElements("errorLogRecord");
    ASSERT_EQ(records.size(), 1u) << errors.toString();
    EXPECT_EQ(records[0]->getAttribute("device"), c.chip);
    EXPECT_EQ(records[0]->getAttribute("test"), "OverTempTest");
    EXPECT_EQ(records[0]->getValue("error/@caption"), c.caption) << errors.toString();
    EXPECT_EQ(records[0]->getValue("error"), c.text) << errors.toString();
  }
}

// In the factory, the default machine's fans locked at a PWM value through the management processor's
// APML fan records: records 101h and 103h in use (capped at 180 and 255), 102h excluded by its flags.
TEST(SysManComponent, InTheFactoryTheFanPwmTestLocksTheProcessorsFanRecords) {
  SysManSandbox sandbox("sysmanfanpwm", SysManSandbox::Factory{}, "", {{"OSTRELTIMESCALE", "0.01"}});
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* speed = reply.selectFirst("diagOutput/category/device[@name='fanSpeed0']/test[@name='FanPWMTest']");
  ASSERT_NE(speed, nullptr) << reply.toString();
  EXPECT_NE(speed->selectFirst("parameter[@name='fandelay']"), nullptr);
  xml::XmlDocument result = sandbox.runTest("fanSpeed0", "FanPWMTest", " fanspeed=\"200\" fandelay=\"100\"");
  xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
  ASSERT_NE(test, nullptr) << result.toString();
  EXPECT_EQ(test->getAttribute("currentState"), "passed") << result.toString();
  std::string patched;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "managementprocessor.apml", patched));
  for (const char* line : {"d3 b4", "c9 1", "1f3 c8", "1e9 1"})
    EXPECT_NE(patched.find(line), std::string::npos) << line << " " << patched;
  EXPECT_EQ(patched.find("173 "), std::string::npos) << patched;
  sandbox.expectNothingLeft();
}

// The UID light of the default machine (front and back buttons), switched as an operator would.
TEST(SysManComponent, TheUidTestsRunThroughTheAgentWithAnOperatorAtTheButtons) {
  SysManSandbox sandbox("sysmanuid");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_NE(devices.selectFirst("diagOutput/category/device[@name='uid0']"), nullptr) << devices.toString();
  const std::string state = sandbox.writeDir().string();
  auto lightOn = [&] {
    std::string content;
    return platform::readMachineState(state, "uid-light", content) && content.rfind("on", 0) == 0;
  };
  auto press = [&] {
    platform::updateMachineState(state, "uid-light", [&](std::string& content, bool) {
      content = content.rfind("on", 0) == 0 ? "off\n" : "on\n";
      return true;
    });
  };
  auto operatorWho = [&](bool wrong, bool cancel) -> Answerer {
    return [&, wrong, cancel](const std::string& text, const std::vector<std::string>&) -> std::string {
      if (cancel) return "";
      if (text.rfind("Press the ", 0) == 0) {
        press();
        return "0";
      }
      const bool on = lightOn();
      bool yes = text.find("BLUE") != std::string::npos ? on : !on;  // "... OFF?"
      if (wrong) yes = !yes;
      return yes ? "0" : "1";
    };
  };
  const std::string uidTest = "<runTest component=\"libboardbench.so\" device=\"uid0\" test=\"UIDTest\" retries=\"0\"/>";
  const struct {
    const char* name;
    bool wrong, cancel;
    const char* state;
    std::size_t questions;
  } cases[] = {{"right answers", false, false, "passed", 4},
               {"a wrong answer", true, false, "failed", 2},
               {"a cancel", false, true, "canceled", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = sandbox.start("<diagRun language=\"en\">" + uidTest + "</diagRun>");
    std::vector<std::string> asked;
    const xml::XmlDocument last = runWithOperator(sandbox, id, operatorWho(c.wrong, c.cancel), asked);
    xml::XmlDocument result = sandbox.result(id);
    EXPECT_EQ(asked.size(), c.questions);
    if (c.cancel) {
      // The run stops at the open prompt.
      EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
      EXPECT_EQ(result.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << result.toString();
      continue;
    }
    xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
    ASSERT_NE(test, nullptr) << result.toString();
    EXPECT_EQ(test->getAttribute("currentState"), c.state) << result.toString();
    if (c.wrong) {
      xml::XmlElement* error = test->selectFirst("error");
      ASSERT_NE(error, nullptr) << result.toString();
      EXPECT_EQ(error->getAttribute("caption"), "UID state unchanged");
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "Press the front UID button");
    // The operator's press lit it; the failed try puts it back as found.
    EXPECT_FALSE(lightOn());
  }
  // The blink test starts and stops blinking on the control bit (bit 2 of LED byte 6).
  for (const char* value : {"Blink ON", "Blink OFF"}) {
    const std::string id = sandbox.start(
        std::string("<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"uid0\" "
                    "test=\"UIDBlinkTest\" retries=\"0\" UIDState=\"") + value + "\"/></diagRun>");
    std::vector<std::string> asked;
    runWithOperator(sandbox, id, operatorWho(false, false), asked);
    xml::XmlDocument result = sandbox.result(id);
    xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
    ASSERT_NE(test, nullptr) << result.toString();
    EXPECT_EQ(test->getAttribute("currentState"), "passed") << value << result.toString();
    EXPECT_TRUE(asked.empty());
    std::string log;
    ASSERT_TRUE(platform::readMachineState(state, platform::ledLogItem, log));
    const std::string last = log.substr(log.rfind(" mp-led 6=") + 10);
    EXPECT_EQ(last.substr(0, last.find('\n')), std::string(value) == "Blink ON" ? "4" : "0") << log;
  }
  sandbox.expectNothingLeft();
}

// A host killed while the chassis UID test has the light on for its question left it on for good; the
// controller's next identification switches it off, as every end of a run leaves it. The default machine
// with a server id no table knows, where the controller offers the test.
TEST(SysManComponent, TheIdentificationSwitchesOffTheChassisUidLightAKilledHostLeftOn) {
  // Only the installation's own configuration lets the agent run on a machine its list does not name.
  JobSandbox sandbox("sysmanchassisuid",
                     "<diagConfig anySystem=\"1\"><tc name=\"libboardbench.so\" load=\"1\" debug=\"1\"/></diagConfig>\n",
                     JobSandbox::InstallationCopy{});
  const fs::path machine = sandbox.root() / "unknownid";
  fs::copy(fs::path(OSTREL_BIN_DIR) / "machine", machine, fs::copy_options::recursive);
  std::string table = agenttest::readWholeFile(machine / "smbios.xml");
  const std::size_t known = table.find(">KVSYS0A4B<");
  ASSERT_NE(known, std::string::npos);
  table.replace(known, 11, ">KVSYS0000<");
  const std::vector<std::uint8_t> dump = smbiostable::buildFromXml(table);
  agenttest::writeWholeFile(machine / "smbios.bin", std::string(dump.begin(), dump.end()));
  sandbox.setEnvironment("OSTRELMACHINE", machine.string());
  auto identify = [&] {
    const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
    sandbox.result(id);
  };
  identify();
  const std::string state = sandbox.writeDir().string();
  auto lightOn = [&] {
    std::string content;
    return platform::readMachineState(state, "uid-light", content) && content.rfind("on", 0) == 0;
  };
  // Which pass blinks is drawn: the operator answers the dark one and the host is killed at the lit one.
  bool killed = false;
  const std::string id = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"BMC0\" test=\"ChassisUidTest\" "
      "retries=\"0\"/></diagRun>");
  std::vector<std::string> asked;
  runWithOperator(sandbox, id, [&](const std::string&, const std::vector<std::string>& buttons) -> std::string {
    EXPECT_EQ(buttons, (std::vector<std::string>{"Blinking", "Off"}));
    if (!lightOn()) return "1";
    const std::string host = sandbox.status(id).getValue("processStatus/@processID");
    EXPECT_FALSE(host.empty());
    killed = !host.empty() && ::kill(std::stoi(host), SIGKILL) == 0;
    return noAnswer;
  }, asked);
  xml::XmlDocument result = sandbox.result(id);
  EXPECT_NE(result.selectFirst("diagOutput/testResult/error[@caption='Abnormal termination']"), nullptr)
      << result.toString();
  ASSERT_TRUE(killed) << "the light was never on at a question";
  EXPECT_TRUE(lightOn()) << "the killed run left it on";
  identify();
  EXPECT_FALSE(lightOn());
  EXPECT_FALSE(fs::exists(sandbox.writeDir() / "boardbench.chassisuid.BMC0"));
  sandbox.expectNothingLeft();
}

// The values last written to each LED place of the run's machine, from its LED log.
std::vector<std::uint32_t> ledWrites(const std::string& writeDir, const std::string& where) {
  std::vector<std::uint32_t> values;
  std::string log;
  if (!platform::readMachineState(writeDir, platform::ledLogItem, log)) return values;
  const std::string key = " " + where + "=";
  for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
    values.push_back(static_cast<std::uint32_t>(std::stoul(log.substr(at + key.size()), nullptr, 16)));
  return values;
}

// A host killed at a question of the UID test (after the operator's press lit the light), of the internal
// health LED test (showing a colour other than the one found) or of the panel LED test (its bit lit) left
// the light so until that test ran again; the device's next identification puts back what the run found.
// In the factory, where the panel is identified.
TEST(SysManComponent, TheIdentificationPutsBackTheLightsAKilledHostLeftChanged) {
  SysManSandbox sandbox("sysmanlightskilled", SysManSandbox::Factory{});
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string state = sandbox.writeDir().string();
  auto uidLight = [&] {
    std::string content;
    return platform::readMachineState(state, "uid-light", content) && content.rfind("on", 0) == 0 ? 1 : 0;
  };
  // The internal LED's byte (red bit 0, amber bit 1, lit by 1) as its last write left it, as a colour
  // index of the question's buttons (red, amber, blue); the machine starts it at 0.
  auto internalColour = [&] {
    const std::vector<std::uint32_t> writes = ledWrites(state, "mp-led 7");
    const std::uint32_t byte = writes.empty() ? 0 : writes.back();
    return byte & 0x01 ? 0 : byte & 0x02 ? 1 : 2;
  };
  // The panel's bit 2, lit by 1 (the machine starts its byte at 81h).
  auto panelBit = [&] {
    const std::vector<std::uint32_t> writes = ledWrites(state, "port 28B5");
    return (writes.empty() ? 0x81 : writes.back()) & 0x04 ? 1 : 0;
  };
  const struct {
    const char* device;
    const char* test;
    std::function<int()> light;
    const char* note;
    const char* unchanged;  // the answer while the light is as found ("" for the light's own index)
  } cases[] = {{"uid0", "UIDTest", uidLight, "boardbench.uid.uid0", ""},
               {"InternalHealthLED0", "internalhealthledtest", internalColour, "boardbench.healthled.internal", ""},
               {"HVZNBoard0", "hvznBoardLedTest", panelBit, "boardbench.panel.HVZNBoard0", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    const int found = c.light();
    const std::string id = sandbox.start(std::string("<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"") +
                                         c.device + "\" test=\"" + c.test + "\" retries=\"0\" pretestchoice=\"1\"/></diagRun>");
    bool killed = false;
    std::vector<std::string> asked;
    runWithOperator(sandbox, id, [&](const std::string& text, const std::vector<std::string>&) -> std::string {
      if (text.find("Press the ") != std::string::npos) {
        platform::updateMachineState(state, "uid-light", [](std::string& content, bool) {
          content = "on\n";
          return true;
        });
        return "0";
      }
      if (c.light() == found) return *c.unchanged ? c.unchanged : std::to_string(found);
      const std::string host = sandbox.status(id).getValue("processStatus/@processID");
      EXPECT_FALSE(host.empty());
      killed = !host.empty() && ::kill(std::stoi(host), SIGKILL) == 0;
      return noAnswer;
    }, asked);
    sandbox.result(id);
    ASSERT_TRUE(killed) << testing::PrintToString(asked);
    EXPECT_NE(c.light(), found) << "the killed run left it changed";
    sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(c.light(), found);
    EXPECT_FALSE(fs::exists(sandbox.writeDir() / c.note));
  }
  sandbox.expectNothingLeft();
}

// In the factory, the default machine's diagnostics panel and health LEDs, with an operator who answers
// from what the lights do.
TEST(SysManComponent, ThePanelAndHealthLedTestsRunThroughTheAgentAnsweredFromTheLights) {
  SysManSandbox sandbox("sysmanleds", SysManSandbox::Factory{}, "", {{"OSTRELTIMESCALE", "0.01"}});
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  for (const char* name : {"HVZNBoard0", "InternalHealthLED0", "ExternalHealthLED0", "CommonHealthLED0"})
    ASSERT_NE(devices.selectFirst(std::string("diagOutput/category/device[@name='") + name + "']"), nullptr)
        << name << devices.toString();
  const std::string state = sandbox.writeDir().string();
  auto last = [&](const std::string& where, std::uint32_t initial) {
    const std::vector<std::uint32_t> values = ledWrites(state, where);
    return values.empty() ? initial : values.back();
  };
  // Red bit 0 and amber bit 1 lit by 1 (internal, byte 7); red bit 2 and amber bit 3 lit by 0 (external).
  auto internalColour = [&] {
    const std::uint32_t v = last("mp-led 7", 0x00);
    return (v & 1) ? 0 : (v & 2) ? 1 : 2;
  };
  auto externalColour = [&] {
    const std::uint32_t v = last("mp-led 8", 0x0C);
    return !(v & 4) ? 0 : !(v & 8) ? 1 : 2;
  };
  std::vector<std::vector<std::string>> buttonsAsked;
  Answerer lights = [&](const std::string& text, const std::vector<std::string>& buttons) -> std::string {
    buttonsAsked.push_back(buttons);
    if (text.find("Internal Health Led?") != std::string::npos) return std::to_string(internalColour());
    if (text.find("External Health Led?") != std::string::npos) return std::to_string(externalColour());
    if (text.find("AMBER") != std::string::npos) return internalColour() == 1 ? "0" : externalColour() == 1 ? "1" : "2";
    // The panel: blinking shows as a byte that keeps changing; else the bit as it stands.
    const std::size_t before = ledWrites(state, "port 28B5").size();
    if (agenttest::eventually([&] { return ledWrites(state, "port 28B5").size() >= before + 2; },
                              std::chrono::milliseconds(2000)))
      return "2";
    return (last("port 28B5", 0x81) & 0x04) ? "0" : "1";
  };
  const struct {
    const char* device;
    const char* test;
    std::size_t questions;
  } runs[] = {{"HVZNBoard0", "hvznBoardLedTest", 3},
              {"InternalHealthLED0", "internalhealthledtest", 3},
              {"ExternalHealthLED0", "externalhealthledtest", 3},
              {"CommonHealthLED0", "commonhealthledtest", 2}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.test);
    buttonsAsked.clear();
    const std::string id = sandbox.start(std::string("<diagRun language=\"en\"><runTest component=\"libboardbench.so\" "
                                                     "device=\"") + r.device + "\" test=\"" + r.test +
                                         "\" retries=\"0\"/></diagRun>");
    std::vector<std::string> asked;
    runWithOperator(sandbox, id, lights, asked);
    xml::XmlDocument result = sandbox.result(id);
    xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
    ASSERT_NE(test, nullptr) << result.toString();
    EXPECT_EQ(test->getAttribute("currentState"), "passed") << result.toString();
    EXPECT_EQ(asked.size(), r.questions);
    if (std::string(r.test) == "internalhealthledtest") {
      ASSERT_FALSE(buttonsAsked.empty());
      EXPECT_EQ(buttonsAsked.front(), (std::vector<std::string>{"Red", "Amber", "Blue"})) << "isBlue 1";
    }
  }
  // The panel: the bit set and cleared over the saved 81h, which is written back at the end.
  const std::vector<std::uint32_t> panel = ledWrites(state, "port 28B5");
  ASSERT_GE(panel.size(), 4u);
  for (std::uint32_t value : panel) EXPECT_TRUE(value == 0x81 || value == 0x85) << value;
  EXPECT_EQ(panel.back(), 0x81u);
  // Both health LEDs end green.
  EXPECT_EQ(internalColour(), 2);
  EXPECT_EQ(externalColour(), 2);
  // Canceled at the first question whose colour is not the green found, the LED is green again.
  for (const char* test : {"internalhealthledtest", "externalhealthledtest"}) {
    SCOPED_TRACE(test);
    const bool internal = std::string(test) == "internalhealthledtest";
    const std::string id = sandbox.start(std::string("<diagRun language=\"en\"><runTest component=\"libboardbench.so\" "
                                                     "device=\"") + (internal ? "InternalHealthLED0" : "ExternalHealthLED0") +
                                         "\" test=\"" + test + "\" retries=\"0\"/></diagRun>");
    std::vector<std::string> asked;
    const xml::XmlDocument status = runWithOperator(
        sandbox, id,
        [&](const std::string&, const std::vector<std::string>&) -> std::string {
          const int colour = internal ? internalColour() : externalColour();
          return colour == 2 ? "2" : "";
        },
        asked);
    EXPECT_EQ(status.getAttribute("state"), "canceled") << status.toString();
    sandbox.result(id);
    EXPECT_EQ(internal ? internalColour() : externalColour(), 2);
  }
  sandbox.expectNothingLeft();
}

// The panel test holds its board for the run: a second job's panel test meanwhile is refused before it
// reads the byte. Let in, it would save the bit the first had lit and, ending after it, write that back.
TEST(SysManComponent, ThePanelLedTestHoldsItsBoardAgainstAnotherJobsPanelTest) {
  SysManSandbox sandbox("sysmanpanelhold", SysManSandbox::Factory{}, "", {{"OSTRELTIMESCALE", "0.01"}});
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string state = sandbox.writeDir().string();
  auto panel = [&] {
    const std::vector<std::uint32_t> values = ledWrites(state, "port 28B5");
    return values.empty() ? 0x81u : values.back();
  };
  const std::string job =
      "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"HVZNBoard0\" "
      "test=\"hvznBoardLedTest\" retries=\"0\"/></diagRun>";
  const std::string id = sandbox.start(job);
  bool lit = false;
  bool other = false;
  OperatedRun second;
  std::vector<std::string> asked;
  // The first run is answered from the lights until it asks with the bit lit; that question stays open.
  Answerer lights = [&](const std::string&, const std::vector<std::string>&) -> std::string {
    const std::size_t before = ledWrites(state, "port 28B5").size();
    if (agenttest::eventually([&] { return ledWrites(state, "port 28B5").size() >= before + 2; },
                              std::chrono::milliseconds(2000)))
      return "2";
    if (panel() & 0x04) {
      lit = true;
      return noAnswer;
    }
    return "1";
  };
  bool ended = false;
  const auto endFirst = [&] {
    if (ended) return;
    ended = true;
    sandbox.cancel(id);
    sandbox.waitForEnd(id);
  };
  const xml::XmlDocument last = runWithOperator(sandbox, id, lights, asked, [&] {
    if (other || !lit) return;
    other = true;
    second = runOperated(sandbox, job, [&](const std::string&, const std::vector<std::string>&) {
      endFirst();
      return std::string("0");
    });
    endFirst();
  });
  EXPECT_TRUE(other);
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  sandbox.result(id);
  EXPECT_EQ(second.state, "failed");
  EXPECT_EQ(second.error, "Device in use") << second.errorText;
  EXPECT_TRUE(second.asked.empty());
  EXPECT_EQ(panel(), 0x81u);
  sandbox.expectNothingLeft();
}

// In the factory, the default machine's two supplies through the hot-plug test, with an operator who
// does what each instruction says, and one who never unplugs the first supply.
TEST(SysManComponent, InTheFactoryTheHotPlugSuppliesAreTestedWithAnOperatorWhoActs) {
  SysManSandbox sandbox("sysmanhotplug", SysManSandbox::Factory{}, "", {{"OSTRELTIMESCALE", "0.01"}});
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* device = devices.selectFirst("diagOutput/category/device[@name='PowerSupplyDevice0']");
  ASSERT_NE(device, nullptr) << devices.toString();
  xml::XmlElement* available = device->selectFirst("property[@name='available']");
  ASSERT_NE(available, nullptr) << devices.toString();
  EXPECT_EQ(available->getAttribute("value"), "2 ");
  for (const char* test : {"PowerSupplyHotPlugTest", "PairPowerSupplyHotPlugTest"})
    EXPECT_NE(device->selectFirst(std::string("test[@name='") + test + "']"), nullptr) << test;
  // The operator's hands reach the supplies through the installation's machine state.
  const std::optional<std::string> previous = platform::getEnvironmentVariable("OSTRELWRITEDIR");
  platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
  const struct {
    bool unplugsFirst;
    const char* state;
    std::size_t questions;
  } runs[] = {{true, "passed", 8}, {false, "failed", 2}};
  for (const auto& r : runs) {
    Answerer hands = [&](const std::string& text, const std::vector<std::string>&) -> std::string {
      const int slot = text.back() - '0';
      // A factory prompt starts with the node it verifies.
      if (text.find("Please unplug") != std::string::npos && (r.unplugsFirst || slot != 1))
        platform::applyPowerSupplyAction(slot, platform::PowerSupplyAction::Unplug, 0);
      else if (text.find("Please remove") != std::string::npos)
        platform::applyPowerSupplyAction(slot, platform::PowerSupplyAction::Remove, 0);
      else if (text.find("Please install and plug in the power cord to power supply") != std::string::npos)
        platform::applyPowerSupplyAction(slot, platform::PowerSupplyAction::Insert, 0);
      return "0";
    };
    const std::string id = sandbox.start(
        "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"PowerSupplyDevice0\" "
        "test=\"PowerSupplyHotPlugTest\" retries=\"0\" timeOut=\"60\"/></diagRun>");
    std::vector<std::string> asked;
    runWithOperator(sandbox, id, hands, asked);
    const std::string result = sandbox.result(id).toString();
    EXPECT_NE(result.find("currentState=\"" + std::string(r.state) + "\""), std::string::npos) << result;
    EXPECT_EQ(asked.size(), r.questions) << result;
    if (!r.unplugsFirst) {
      EXPECT_NE(result.find("Did not unplug the power cord or bad power supply installed in slot"), std::string::npos)
          << result;
    }
  }
  if (previous) platform::setEnvironmentVariable("OSTRELWRITEDIR", *previous);
  else platform::unsetEnvironmentVariable("OSTRELWRITEDIR");
  sandbox.expectNothingLeft();
}

// The site's ignore file of a test, in the write directory (a file a test names lies there, beside the
// programs, or on removable media); the parameter that names it.
std::string ignoreFile(SysManSandbox& sandbox, const std::string& name, const std::string& content) {
  const fs::path file = sandbox.writeDir() / name;
  agenttest::writeWholeFile(file, content);
  return " ignoreFile=\"" + file.string() + "\"";
}

// The maintenance-log tests on the default machine's log, with the site's ignore files named by path.
TEST(SysManComponent, TheImlTestsJudgeTheDefaultLogByTheIgnoreFile) {
  SysManSandbox sandbox("sysmaniml");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* iml = devices.selectFirst("diagOutput/category/device[@name='IML0']");
  ASSERT_NE(iml, nullptr) << devices.toString();
  EXPECT_NE(iml->selectFirst("structure[@name='imlLog']"), nullptr) << "the serious entries at identification";
  const std::string all = ignoreFile(sandbox, "all.xml", "<rules><IgnoreIML><IML/></IgnoreIML></rules>");
  const std::string broken = ignoreFile(sandbox, "broken.xml", "<rules><IgnoreIML><IML></rules>");
  // A rule with a back-reference, a valid pattern: this one matches every message.
  const std::string backReference =
      ignoreFile(sandbox, "backreference.xml", "<rules><IgnoreIML><IML Message=\"(.?)\\1.*\"/></IgnoreIML></rules>");
  // Rules in the patterns' own syntax that match every message; and one it has but cannot be matched here.
  const std::string dotAll =
      ignoreFile(sandbox, "dotall.xml", "<rules><IgnoreIML><IML Message=\"(?s).*\"/></IgnoreIML></rules>");
  const std::string anchored =
      ignoreFile(sandbox, "anchored.xml", "<rules><IgnoreIML><IML Message=\"\\A.*\\z\"/></IgnoreIML></rules>");
  const std::string atomic =
      ignoreFile(sandbox, "atomic.xml", "<rules><IgnoreIML><IML Message=\"(?&gt;.*)\"/></IgnoreIML></rules>");
  const struct {
    const char* test;
    std::string parameters;
    const char* state;
    const char* caption;  // the error's, or its end
    const char* text = "";  // what the error's text holds
  } runs[] = {
      {"ImlVerifyTest", "", "failed", "unfiltered entry found in Integrated Maintenance Log"},
      {"ImlVerifyTest", all, "passed", ""},
      {"ImlVerifyTest", broken, "failed", "/write/broken.xml has malformed XML.\n"},
      {"ImlVerifyTest", backReference, "passed", ""},
      {"ImlVerifyTest", dotAll, "passed", ""},
      {"ImlVerifyTest", anchored, "passed", ""},
      {"ImlVerifyTest", atomic, "failed", "Pellix Diagnostics internal error",
       "ImlVerifyTest, Invalid '(?...)' zero-width assertion in regular expression"},
      {"ImlSystemPowerFaultTest", "", "passed", ""},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(r.test) + r.parameters);
    xml::XmlDocument result = sandbox.runTest("IML0", r.test, r.parameters);
    xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
    ASSERT_NE(test, nullptr) << result.toString();
    EXPECT_EQ(test->getAttribute("currentState"), r.state) << result.toString();
    xml::XmlElement* error = test->selectFirst("error");
    const std::string caption = error ? error->getAttribute("caption") : "";
    EXPECT_GE(caption.size(), std::string(r.caption).size());
    EXPECT_EQ(caption.substr(caption.size() - std::string(r.caption).size()), r.caption) << result.toString();
    EXPECT_NE((error ? error->getText() : "").find(r.text), std::string::npos) << result.toString();
  }
  // Every run kept the log it read, well-formed.
  const fs::path copy = sandbox.writeDir() / "iml.xml";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "iml.xml")) << "nothing is written beside the programs";
  EXPECT_EQ(std::system(("xmllint --noout " + copy.string()).c_str()), 0);
  EXPECT_NE(agenttest::readWholeFile(copy).find("System BIOS 2.14 started"), std::string::npos);
  sandbox.expectNothingLeft();
}

// The default machine's management controller and its event log, identified and tested through the agent.
TEST(SysManComponent, TheManagementControllerAndItsEventLogAreIdentifiedAndTested) {
  SysManSandbox sandbox("sysmanbmc");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* bmc = devices.selectFirst("diagOutput/category/device[@name='BMC0']");
  ASSERT_NE(bmc, nullptr) << devices.toString();
  auto value = [](xml::XmlElement* device, const std::string& name) {
    xml::XmlElement* p = device->selectFirst("property[@name='" + name + "']");
    return p ? p->getAttribute("value") : std::string("<none>");
  };
  EXPECT_EQ(bmc->getAttribute("class"), "BMC");
  EXPECT_EQ(value(bmc, "Name"), "IPMI Controller 20");
  EXPECT_EQ(value(bmc, "Description").rfind("BMC 20 - IPMI v2.0 - fw v3.05", 0), 0u) << value(bmc, "Description");
  EXPECT_NE(value(bmc, "Model"), "<none>");
  xml::XmlElement* sel = devices.selectFirst("diagOutput/category/device[@name='IpmiSel0']");
  ASSERT_NE(sel, nullptr) << devices.toString();
  EXPECT_EQ(value(sel, "RecordSize"), "16 Bytes");
  EXPECT_EQ(value(sel, "MaxRecord"), "1024");
  EXPECT_EQ(value(sel, "LastChange"), "Addition");
  EXPECT_NE(value(sel, "CurrentRecord"), "0");
  const std::string all = ignoreFile(sandbox, "all.xml", "<ignore><SEL/></ignore>");
  const std::string broken = ignoreFile(sandbox, "broken.xml", "<ignore><SEL></ignore>");
  const struct {
    const char* device;
    const char* test;
    std::string parameters;
    const char* state;
    const char* caption;
  } runs[] = {
      {"BMC0", "BmcSelfTest", "", "passed", ""},
      {"IpmiSel0", "SelVerifyTest", all, "passed", ""},
      // The default file, which the installation does not ship.
      {"IpmiSel0", "SelVerifyTest", "", "failed", "Ignore File Not Found"},
      {"IpmiSel0", "SelVerifyTest", broken, "failed", "Improper XML file"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(r.test) + r.parameters);
    xml::XmlDocument result = sandbox.runTest(r.device, r.test, r.parameters);
    xml::XmlElement* test = result.selectFirst("diagOutput/testResult");
    ASSERT_NE(test, nullptr) << result.toString();
    EXPECT_EQ(test->getAttribute("currentState"), r.state) << result.toString();
    xml::XmlElement* error = test->selectFirst("error");
    EXPECT_EQ(error ? error->getAttribute("caption") : "", r.caption) << result.toString();
  }
  sandbox.expectNothingLeft();
}

// The default machine's display module: the download through the kernel driver's ports, then the
// buttons its operator pushes 1.5 s later.
TEST(SysManComponent, TheDisplayModuleTestLoadsTheDefaultPanel) {
  SysManSandbox sandbox("sysmanlcd");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* lcd = devices.selectFirst("diagOutput/category/device[@name='LCD0']");
  ASSERT_NE(lcd, nullptr) << devices.toString();
  EXPECT_EQ(lcd->getAttribute("caption"), "IMD Module");
  auto [status, reply] = sandbox.runJob(
      "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"LCD0\" test=\"ModuleTest\" "
      "retries=\"0\"/></diagRun>");
  xml::XmlElement* test = reply.selectFirst("diagOutput/testResult");
  ASSERT_NE(test, nullptr) << reply.toString();
  EXPECT_EQ(test->getAttribute("currentState"), "passed") << reply.toString();
  std::string image;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "lcd-image", image));
  ASSERT_EQ(image.size(), 5127u);
  EXPECT_EQ(image.substr(0, 2), "\x55\xAA");
  sandbox.expectNothingLeft();
}

// The default machine's firmware: its TPM by SMBIOS status 1, and the compliance device's three tests
// passing against a configuration written for its SMBIOS and ACPI tables, each with its report. The
// installation ships no configuration, so it is the scrambled twin in the write directory, which the
// component keeps of one it read beside the programs.
TEST(SysManComponent, TheDefaultFirmwarePassesTheComplianceTestsWrittenForIt) {
  SysManSandbox sandbox("sysmancompliance");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* tpm = devices.selectFirst("diagOutput/category/device[@name='TPMDevice0']/property[@name='Status']");
  ASSERT_NE(tpm, nullptr) << devices.toString();
  EXPECT_EQ(tpm->getAttribute("value"), "Present/Enabled");
  xml::XmlElement* compliance = devices.selectFirst("diagOutput/category/device[@name='Compliance0']");
  ASSERT_NE(compliance, nullptr) << devices.toString();
  EXPECT_EQ(compliance->selectElements("test").size(), 3u);
  ASSERT_FALSE(fs::exists(sandbox.installationDir() / "complianceconfig.xml"));
  XmlObject config;
  config.parseText(agenttest::readWholeFile(fs::path(OSTREL_SOURCE_DIR) /
                                            "tests/e2e/fixtures/compliance/complianceconfig.xml")
                       .c_str(),
                   nullptr, false);
  const fs::path twin = sandbox.writeDir() / "complianceconfig.dat";
  ASSERT_TRUE(config.saveToFile(twin.string(), true));
  const std::string scrambled = agenttest::readWholeFile(twin);
  for (const char* test : {"ComplianceSMBIOSTest", "ComplianceACPITest", "ComplianceIPMITest"}) {
    auto [status, reply] = sandbox.runJob(std::string("<diagRun language=\"en\"><runTest component=\"libboardbench.so\" "
                                                      "device=\"Compliance0\" test=\"") +
                                          test + "\" retries=\"0\"/></diagRun>");
    xml::XmlElement* result = reply.selectFirst("diagOutput/testResult");
    ASSERT_NE(result, nullptr) << reply.toString();
    EXPECT_EQ(result->getAttribute("currentState"), "passed") << test << reply.toString();
  }
  EXPECT_NE(agenttest::readWholeFile(sandbox.writeDir() / "smbios.log")
                .find("Total Records matched: 13 Total Record Mismatched: 0"),
            std::string::npos);
  EXPECT_NE(agenttest::readWholeFile(sandbox.writeDir() / "acpi.log").find("  - All ACPI system states were found."),
            std::string::npos);
  const std::string ipmi = agenttest::readWholeFile(sandbox.writeDir() / "ipmi.log");
  EXPECT_NE(ipmi.find("  RDSP found in upper memory."), std::string::npos) << ipmi;
  EXPECT_NE(ipmi.find(" Number of Tests passed: 3  Number of Tests failed: 0 "), std::string::npos) << ipmi;
  EXPECT_EQ(agenttest::readWholeFile(twin), scrambled) << "read, not rewritten";
  for (const char* name : {"smbios.log", "acpi.log", "ipmi.log", "complianceconfig.dat"})
    EXPECT_FALSE(fs::exists(sandbox.installationDir() / name)) << name << ": nothing is written beside the programs";
  sandbox.expectNothingLeft();
}

}  // namespace

// The default machine's board EEPROMs and the backplane PIC in the factory: the PCA EEPROM's fields and
// tests, the FRU EEPROM with its serial-number programming alone, whose result ipmi-fru reads back.
TEST(SysManComponent, InTheFactoryTheBoardEepromsAreIdentifiedAndTheFruOneIsProgrammed) {
  SysManSandbox sandbox("sysmaneeprom", SysManSandbox::Factory{});
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  auto testsOf = [&](const std::string& name) {
    std::vector<std::string> names;
    xml::XmlElement* device = devices.selectFirst("diagOutput/category/device[@name='" + name + "']");
    EXPECT_NE(device, nullptr) << name << devices.toString();
    if (device)
      for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
    return names;
  };
  EXPECT_EQ(testsOf("EEPROM0"), (std::vector<std::string>{"CheckSumTest", "PcaRevisionTest", "AutoRevVersionTest",
                                                         "SerialNumberNonZeroTest", "FbtTrackingTest", "EepromWriteByte",
                                                         "EepromReadByte", "NvramDump", "PcaSerialNumberTest"}));
  EXPECT_EQ(testsOf("EEPROM1"), (std::vector<std::string>{"FRUSerialNumberProgramming"}));
  EXPECT_EQ(testsOf("GenericI2C0"), (std::vector<std::string>{"GenericI2CReadByte", "GenericI2CWriteByte"}));
  xml::XmlElement* serial =
      devices.selectFirst("diagOutput/category/device[@name='EEPROM0']/property[@name='ChassisSerialNumber']");
  ASSERT_NE(serial, nullptr) << devices.toString();
  EXPECT_EQ(serial->getAttribute("value"), "CZJ1234567AB");

  // The content tests pass on the PCA image; the FRU EEPROM takes sn.txt's serial number and SKU prefix.
  agenttest::writeWholeFile(sandbox.agentDir() / "sn.txt", "CZJ9876543ZZ\nQ4321B\n");
  const std::string id = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"EEPROM0\" test=\"CheckSumTest\" "
      "retries=\"0\"/><runTest component=\"libboardbench.so\" device=\"EEPROM1\" "
      "test=\"FRUSerialNumberProgramming\" retries=\"0\"/></diagRun>");
  xml::XmlDocument status = sandbox.waitForEnd(id);
  xml::XmlDocument result = sandbox.result(id);
  std::vector<std::string> states;
  for (xml::XmlElement* test : result.selectElements("diagOutput/testResult"))
    states.push_back(test->getAttribute("currentState"));
  EXPECT_EQ(states, (std::vector<std::string>{"passed", "passed"})) << result.toString();

  // The EEPROM's bytes: the description's image under what the run wrote (keys: bus 2 << 24, address A6h << 8).
  std::string image = agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "machine" / "fru" / "sysboard.bin");
  image.resize(256, '\xFF');
  std::string written;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "managementprocessor.i2c", written));
  std::istringstream lines(written);
  for (std::string key, value; lines >> key >> value;) {
    const unsigned long position = std::stoul(key, nullptr, 16);
    if ((position & ~0xFFul) == 0x0200A600) image[position & 0xFF] = static_cast<char>(std::stoul(value, nullptr, 16));
  }
  const fs::path file = sandbox.root() / "scratch" / "eeprom1.bin";
  agenttest::writeWholeFile(file, image);
  const std::string fru = dmidecode::runTool({"ipmi-fru", "--fru-file=" + file.string()});
  EXPECT_NE(fru.find("FRU Board Serial Number: CZJ9876543ZZ"), std::string::npos) << fru;
  EXPECT_NE(fru.find("FRU Product Part/Model Number: Q4321B-B21"), std::string::npos) << fru;
  EXPECT_EQ(fru.find("checksum invalid"), std::string::npos) << fru;
  sandbox.expectNothingLeft();
}

// The drive backplane's PIC in the factory: a byte written reads back through the verifying read, and,
// the device having no write-protect line, no port is driven around the write.
TEST(SysManComponent, InTheFactoryTheGenericI2cDeviceTakesAByteAndReadsItBack) {
  SysManSandbox sandbox("sysmangenerici2c", SysManSandbox::Factory{});
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  auto outcome = [&](const std::string& test, const std::string& parameters) {
    xml::XmlDocument result = sandbox.runTest("GenericI2C0", test, parameters);
    const std::string state = result.getValue("diagOutput/testResult/@currentState");
    return state == "passed" ? state : state + " " + result.toString();
  };
  EXPECT_EQ(outcome("GenericI2CReadByte", " offset=\"3\" flag=\"1\" verifybyte=\"0\" mask=\"F0\""), "passed");
  EXPECT_EQ(outcome("GenericI2CWriteByte", " offset=\"3\" byte=\"1A5\""), "passed");
  EXPECT_EQ(outcome("GenericI2CReadByte", " offset=\"3\" flag=\"1\" verifybyte=\"A5\""), "passed");
  const std::string other = outcome("GenericI2CReadByte", " offset=\"3\" flag=\"1\" verifybyte=\"A4\"");
  EXPECT_NE(other.find("did not match the test byte"), std::string::npos) << other;
  // The PIC's byte is in the machine state (keys: segment 6 << 24, address 20h << 8); no I/O-bits port was written.
  std::string written;
  ASSERT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "managementprocessor.i2c", written));
  EXPECT_NE(written.find("6002003 a5"), std::string::npos) << written;
  std::istringstream lines(written);
  for (std::string key, value; lines >> key >> value;) EXPECT_NE(key.substr(0, 2), "70") << written;
  sandbox.expectNothingLeft();
}
