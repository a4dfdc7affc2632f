/*
 * Drives the component's discovery, catalog, state and copying against simulated hardware, and
 * checks the XML answers and the debug log that come out. Each fixture test runs in a temporary
 * current directory where it writes the configuration files first; a simulated machine supplies
 * the health driver's tables and a replaced library function supplies the sensor summary. Much of
 * what is exercised is kept per process, such as the class filter, the diagnosis flag and the read
 * configuration, so the fixture resets it before and after each test. A small device class of the
 * tests' own stands for a found device wherever numbering, failure, storage or copying matters.
 */
#include "tc/sysman/sysmantestcomponent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "debugcapture.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "tc/sysman/discovery/componentconfig.h"
#include "answertimes.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/health/healthsimmachine.h"
#include "vm/ipmi/ipmi.h"

namespace {

// A device of the test's own, so the component has something to keep, copy and identify.
class ProbeDevice : public SysManDevice<ProbeDevice, Device> {
 public:
  static constexpr const char* className = "SysManProbeDevice";
  static constexpr const char* deviceClass = "probe";
  ProbeDevice() = default;
  // The name is given without a number, because AddDevice puts one on: two devices added as
  // "probe" become probe0 and probe1.
  explicit ProbeDevice(const std::string& name, bool fails = false) : SysManDevice(name, true), fails_(fails) {}
  ProbeDevice(const ProbeDevice& other) = default;
  void DoID(XmlObject& element, bool) override {
    // Thrown before any property is written; the text comes back in the error element behind the
    // device's name, as "probe1: bus hung".
    if (fails_) throw std::runtime_error("bus hung");
    addProperty(element, "probe", "Probe", "1");
  }

 private:
  bool fails_ = false;
};
// Lets a state stream create this class again by itself; the storage test restores devices of this
// kind and depends on it.
ZUN_REGISTER_PERSISTENT(ProbeDevice);

// The process's own machine, read once on first use: a server with nothing the tests do not describe.
struct ProcessMachine {
  // The directory member is declared below but is initialised before this body runs, so its path
  // can be used here.
  ProcessMachine() {
    testsupport::writeTextFile(dir.file("machine.xml"), "<machine/>");
    platform::setEnvironmentVariable("OSTRELMACHINE", dir.path);
  }
  testsupport::TempDir dir{"sysmanmachine"};
};
// Built during static initialisation, so the environment variable is set before the first test can
// cause the machine to be read. The object, and with it the directory, lasts until the process
// ends.
const ProcessMachine processMachine;

// Shared by the fixture and the library function below. The function reads it at the moment of the
// call, so a test may change the summary at any point before the step that asks for it.
std::string& summaryText() {
  static std::string text = "<ipmiSummary/>";
  return text;
}
// The returned pointer leads into the static string and holds only until the text is next
// assigned.
extern "C" const char* summaryOfTest() { return summaryText().c_str(); }
// The static string owns the summary, so the release call has nothing to free.
extern "C" void freeNothing() {}

// The identification writes its copy where the programs write.
const testsupport::ProcessWriteDir sysmanWriteDir("sysmanid");

// Collects each text the component sends to its callback, in order; cleared for each test, and
// read by the test of a failing device.
std::vector<std::string> callbackTexts;
char* recordCallback(const char* text) {
  callbackTexts.push_back(text);
  return nullptr;
}

// A current directory of the test's own (diagconfig.xml, sysconf.xml), the component as
// the process's current one, a fresh process's filters and a sensor summary the test decides.
class SysMan : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the directory is changed, since TearDown has to go back to it.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    // The write directory is shared by the tests of the process, so a copy left by an earlier test
    // would make a later check for the file pass without an identification having run.
    std::filesystem::remove(savedId());
    // Takes the place of the hardware summary library under its own name, with both entry points,
    // so the sensor summary is the test's text and no real library is needed.
    platform::registerStandInModule(hardwareSummaryLibrary,
                                    {{"GetIPMISummary", reinterpret_cast<void*>(&summaryOfTest)},
                                     {"FreeLastIPMISummaryResult", reinterpret_cast<void*>(&freeNothing)}});
    summaryText() = "<ipmiSummary/>";
    // Done after the directory change and the module registration, so whatever is read again from
    // here on comes from this test's surroundings.
    resetProcess();
    currentTestComponent = &component_;
    component_.SetCallback(&recordCallback);
    callbackTexts.clear();
  }
  void TearDown() override {
    // The component is a member of the fixture and is destroyed after TearDown, so the global
    // pointer is cleared while it is still valid.
    currentTestComponent = nullptr;
    // Leaves the temporary directory before the fixture's destructor reaches the object that owns
    // it.
    std::filesystem::current_path(previous_);
    resetProcess();
  }
  // Runs on both sides of a test: before it, so nothing is inherited, and after it, so neither its
  // configuration nor a diagnosis flag it set reaches the next one.
  static void resetProcess() {
    sysman::detail::resetClassFilterForTests();
    sysman::detail::resetPowerSupplyDiagnosisForTests();
    vm::detail::resetDiagConfigForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
    vm::detail::resetIpmiForTests();
  }
  // The component opens its configuration by bare file name, which finds these files because SetUp
  // made this directory the current one.
  void write(const std::string& name, const std::string& text) { testsupport::writeTextFile(dir_.file(name), text); }
  // The identification's copy, in the write directory.
  static std::string savedId() { return joinPath(GetWriteDirectory(), "sysmanid.xml"); }
  // This machine's entry (key A4B) of the system configuration.
  void sysconf(const std::string& apparatus) {
    // The entry with key 0000 comes first on purpose: the apparatus is found only if the entry is
    // chosen by key and not by position.
    write("sysconf.xml", "<sysconf><SYSTEM key='0000'/><SYSTEM key='A4B'>" + apparatus + "</SYSTEM></sysconf>");
  }
  // ID with the debug output it writes.
  std::string identify(std::string& log) {
    std::string result;
    // The capture returns the log, so the answer has to leave the lambda through the captured
    // variable.
    log = testsupport::debugOutputOf([&] { result = component_.ID(); });
    return result;
  }

  testsupport::TempDir dir_{"sysmanid"};
  std::filesystem::path previous_;
  SysManTestComponent component_;
};

// A health driver with no fans, `temps` temperature sensors and three power slots of which the middle one
// is empty.
std::string healthMachine(int temps = 0) {
  std::string tables = "<table code='351' bytes='00 00 00 00'/>";
  // The count is written as two hexadecimal digits, so 2 sensors give the bytes "02 00 00"; it
  // must agree with the number of sensor tables the loop below adds.
  tables += formatString("<table code='251' bytes='%02X 00 00'/>", temps);
  for (int i = 1; i <= temps; ++i)
    tables += formatString("<table code='254' param='%d' bytes='01 01 18 01 2A 00 00'/>"
                           "<table code='256' param='%d' bytes='01 01 00 00 00 %02X 00 00 01 00 00 00 00'/>",
                           i, i, i);
  tables += "<table code='151' bytes='03 00 00 00 03'/>";
  // The slots differ only in their number and in the second byte of table 162, which is 00 for the
  // second slot and 05 for the others. That byte makes the presence list true, false, true, so the
  // slots found have the indexes 0 and 2.
  for (int i = 1; i <= 3; ++i)
    tables += formatString("<table code='159' param='%d' bytes='00 05 00'/><table code='156' param='%d' bytes='01'/>"
                           "<table code='162' param='%d' bytes='01 %s 00 00 00 %02X 00 00 00 00 00 00 00'/>",
                           i, i, i, i == 2 ? "00" : "05", i);
  return "<machine><healthDriver version='3.4.12'>" + tables + "</healthDriver></machine>";
}

TEST_F(SysMan, DiagnosisOnlyKeepsThePowerSlotsNumberedFromZeroAndNoStructure) {
  // The value '1' is what selects the short run; the next test writes 'yes' in the same place and
  // gets the full discovery.
  write("diagconfig.xml", "<diagConfig><tc name='libboardbench.so' load='1' diagnosisOnly='1'/></diagConfig>");
  {
    // The inner block ends this machine's life before the one without a health driver is set up
    // further down.
    healthtest::Machine machine(healthMachine());
    std::string log;
    // Only the two present slots, as powerSlot0 (slot index 0) and powerSlot1 (slot index 2).
    const XmlObject result(identify(log));
    std::vector<std::string> names;
    for (const XmlObject& child : result.getChildren()) names.push_back(child.getAttribute("name"));
    // The device number counts the slots found, not the positions: index 2 is the second one
    // present and becomes powerSlot1.
    EXPECT_EQ(names, (std::vector<std::string>{"powerSlot0", "powerSlot1"})) << log;
    // The caption keeps the position instead, counted from 1, so index 2 reads "Power Supply 3"
    // although the device is powerSlot1.
    EXPECT_EQ(std::as_const(result).selectNode("device", "@name='powerSlot1'")->getAttribute("caption"), "Power Supply 3");
    EXPECT_NE(log.find("powerSlot found: Inserting powerSlot 0\n"), std::string::npos);
    EXPECT_NE(log.find("powerSlot found: Inserting powerSlot 2\n"), std::string::npos);
    EXPECT_EQ(log.find("skipped MotherBoardDevice"), std::string::npos) << log;
  }
  healthtest::Machine noHealth("<machine></machine>");
  std::string log;
  const XmlObject empty(identify(log));
  // Without a health driver the short run still answers with a well-formed, empty result element,
  // and not with an empty string.
  EXPECT_EQ(empty.getName(), "idResult");
  EXPECT_EQ(empty.childCount(), 0u);
  EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
}

TEST_F(SysMan, AFullRunOnTheHealthDriverGivesItsStructureAndTheSameFile) {
  write("diagconfig.xml", "<diagConfig><tc name='libboardbench.so' load='1' diagnosisOnly='yes'/></diagConfig>");
  // Three apparatus entries are present and the external health LED is left out, so the same run
  // shows both the found and the missing branch in its log.
  sysconf("<APPARATUS name='LCD'/><APPARATUS name='UID' desc='UID light'/><APPARATUS name='InternalHealthLED'/>");
  healthtest::Machine machine(healthMachine(2));
  std::string log;
  const std::string result = identify(log);
  XmlObject idResult(result);
  const XmlObject* available = idResult.selectNode("structure", "@name='HealthDriverAvailable'");
  ASSERT_NE(available, nullptr) << result;
  EXPECT_EQ(available->getAttribute("class"), "Sysman");
  EXPECT_EQ(available->getAttribute("caption"), "Health Driver");
  EXPECT_EQ(available->getAttribute("description"), " - ");
  EXPECT_EQ(available->getAttribute("value"), "Available");
  EXPECT_EQ(testsupport::readTextFile(savedId()).find(available->toString()) != std::string::npos, true);
  // The copy belongs in the write directory; the current directory only holds the configuration
  // and must stay without one.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("sysmanid.xml")));
  XmlObject saved;
  ASSERT_TRUE(saved.loadFromFile(savedId()));
  // Loading the copy and writing it out again gives the returned text exactly, so file and answer
  // do not drift apart.
  EXPECT_EQ(saved.toString(), result);
  // No step skips a device of its own.
  std::vector<std::string> skipped;
  // Gathers what follows each "skipped " up to the end of its line; the 8 is the length of that
  // word with its space. Searching on from at + 1 moves past the match just handled.
  for (std::size_t at = log.find("skipped "); at != std::string::npos; at = log.find("skipped ", at + 1))
    skipped.push_back(log.substr(at + 8, log.find('\n', at) - at - 8));
  EXPECT_TRUE(skipped.empty()) << log;
  // On-line, each present health sensor is a temperature device numbered from 1.
  for (const char* name : {"temp1", "temp2"}) {
    const XmlObject* temp = idResult.selectNode("device", formatString("@name='%s'", name));
    ASSERT_NE(temp, nullptr) << name << result;
    EXPECT_EQ(temp->getAttribute("class"), "temp");
  }
  EXPECT_EQ(idResult.selectNode("device", "@name='temp3'"), nullptr);
  const XmlObject* lcd = idResult.selectNode("device", "@name='LCD0'");
  ASSERT_NE(lcd, nullptr) << result;
  EXPECT_EQ(lcd->getAttribute("class"), "LCD");
  EXPECT_EQ(lcd->getAttribute("caption"), "IMD Module");
  EXPECT_EQ(lcd->getAttribute("description"), "IMD Module");
  EXPECT_NE(log.find("UID light='UID'"), std::string::npos);
  EXPECT_NE(log.find("No External Health LED entry in sysconf\n"), std::string::npos);
}

TEST_F(SysMan, DisabledClassesSwitchTheirStepsOff) {
  // Each class is switched off by its own word. IMLDevice is in the list as the counterexample:
  // the step does not ask for it, so IML0 is still expected at the end.
  write("diagconfig.xml",
        "<diagConfig><tc name='libboardbench.so'><device class='fanSlot' enabled='0'/><device class='temp' enabled='0'/>"
        "<device class='powerSlot' enabled='0'/><device class='powerManagementPIC' enabled='0'/>"
        "<device class='TPMDevice' enabled='0'/><device class='IMLDevice' enabled='0'/></tc></diagConfig>");
  healthtest::Machine machine(healthMachine(2));
  std::string log;
  const std::string identified = identify(log);
  for (const char* line : {"######## FanSlot device discovery is not enabled in diagconfig\n",
                           "######## Temperature device discovery is not enabled in diagconfig\n",
                           "########  Power slot devices discovery is not enabled in diagconfig\n",
                           "########  Power management devices discovery is not enabled in diagconfig\n",
                           "########### Trusted platform discovery is not enabled in diagconfig\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  for (const char* device : {"PowerSlotDevice", "PowerSupplyPIC"})
    EXPECT_EQ(log.find(std::string("skipped ") + device), std::string::npos) << device;
  EXPECT_EQ(identified.find("class=\"temp\""), std::string::npos) << identified;
  EXPECT_EQ(identified.find("TPMDevice"), std::string::npos) << identified;
  EXPECT_NE(identified.find("name=\"IML0\""), std::string::npos) << "no class word switches the IML step off";
}

TEST_F(SysMan, InTheFactoryFourIpmiAgainstFiveHealthTemperaturesIsTheMismatchError) {
  write("diagconfig.xml", "<diagConfig><factory/><tc name='libboardbench.so'/></diagConfig>");
  std::string sensors;
  for (int i = 1; i <= 4; ++i)
    sensors += formatString("<property sensortypecode='1' sensornumber='%d' entityid='3' reading='30'/>", i);
  summaryText() = "<ipmiSummary>" + sensors + "</ipmiSummary>";
  // The error table has to be in the current directory before it is loaded by name; the caption
  // checked below comes from it.
  std::filesystem::copy_file(std::filesystem::path(OSTREL_BIN_DIR) / "boardbench.err.xml", dir_.file("boardbench.err.xml"));
  initLocalization("en");
  loadErrorTable("boardbench");
  healthtest::Machine machine(healthMachine(5));
  std::string log;
  XmlObject idResult(identify(log));
  // Switched off before the first assertion, because a failing ASSERT leaves the test at once and
  // translation would stay active for the tests that follow.
  translator_testing::deactivateLocalization();
  std::vector<const XmlObject*> errors = std::as_const(idResult).selectNodes("error");
  ASSERT_EQ(errors.size(), 1u) << idResult.toString();
  EXPECT_EQ(errors[0]->getAttribute("caption"), "IPMI/Health drivers Temperature Sensor count mismatch");
  EXPECT_EQ(errors[0]->getAttribute("errorCode"), "000000");
  // Both counts are in the text: 4 properties with type code 1 in the summary, against the 5
  // sensors of the simulated driver.
  EXPECT_EQ(errors[0]->getText(), "IPMI sensor count:4,Health driver sensor count:5");
  // A mismatch costs the whole temperature step: no sensor becomes a device, not even those both
  // sides could agree on.
  EXPECT_EQ(idResult.selectNode("device", "@name='temp1'"), nullptr) << idResult.toString();
  EXPECT_NE(log.find("Health/IPMI mismatch detected: IPMI sensor count:4,Health driver sensor count:5\n"),
            std::string::npos);
  // The factory's own steps ran.
  EXPECT_NE(idResult.toString().find("name=\"POST0\""), std::string::npos) << idResult.toString();
}

TEST_F(SysMan, EqualCountsPairTheSensorsAndMalformedSummariesCostOnlyTheirStep) {
  healthtest::Machine machine("<machine></machine>");
  // Two sensors here meet a presence list of two positions, one of them absent. The counts are
  // equal because the length of the list is compared, not the number of present sensors.
  const XmlObject five("<ipmiSummary><property sensortypecode='1'/><property sensortypecode='1'/></ipmiSummary>");
  std::string log = testsupport::debugOutputOf(
      [&] { EXPECT_FALSE(component_.CheckTemperatureCounts(five, {true, false}).has_value()); });
  EXPECT_NE(log.find("TempDevice found: Inserting TempDevice 0\n"), std::string::npos);
  EXPECT_NE(component_.FindDevice("temp1"), nullptr);
  EXPECT_EQ(component_.FindDevice("temp2"), nullptr) << "an absent sensor has no device";

  // A fan sensor without an instance: the fan slots are left out, the rest of the step goes on.
  summaryText() = "<ipmiSummary><property sensortypecode='4' entityid='29' reading='3000'/>"
                  "<property sensortypecode='1' sensornumber='3' reading='20'/></ipmiSummary>";
  write("diagconfig.xml", "<diagConfig><factory/></diagConfig>");
  log = testsupport::debugOutputOf([&] { component_.IpmiSensorDiscovery(); });
  EXPECT_NE(log.find("SysManTestComponent::IpmiFanSlotDiscovery line "), std::string::npos) << log;
  EXPECT_NE(log.find("exception: parsedouble string size 0\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("skipped IpmiFanSlotDevice"), std::string::npos) << log;
  EXPECT_NE(log.find("Adding Composite System Fans Sensor to device list\n"), std::string::npos) << log;
  EXPECT_NE(component_.FindDevice("tempsensor0"), nullptr) << "the temperature sensor, numbered from 0";

  // A malformed number in the panel's entry: no panel, and the discovery completes.
  sysconf("<APPARATUS name='panel' type='HVZN' DataOffset='B5h'/>");
  // The variable receives the debug log, not the answer; that the run got to its end is shown by
  // the saved copy, which SetUp had removed.
  const std::string result = testsupport::debugOutputOf([&] { component_.ID(); });
  EXPECT_NE(result.find("exception: parselong invalid argument B5h\n"), std::string::npos) << result;
  EXPECT_TRUE(std::filesystem::exists(savedId()));
}

TEST_F(SysMan, PowerSlotsTakeTheirAccessFromTheSystemEntryAndTheFlagStaysSet) {
  // One row of input and the findings expected from it; the four expected lists run in parallel,
  // with one element for each present slot.
  struct Case {
    const char* what;
    std::string apparatus;
    std::vector<bool> present;
    std::vector<int> indexes, buses, addresses;
    std::vector<bool> diagnosis;
  };
  // A bus and address of 0xFF mean that no access was found. The configured values are read as
  // hexadecimal: device 'A0' gives 0xA0 and bus '1F' gives 0x1F. In the second row slot 1 has no
  // access of its own, yet its diagnosis is true, because slot 0 set the process-wide flag just
  // before it.
  const Case cases[] = {
      {"slots 0 and 2, nothing configured", "", {true, false, true}, {0, 2}, {0xFF, 0xFF}, {0xFF, 0xFF}, {false, false}},
      {"the first configured, the second not",
       "<APPARATUS name='PowerSupplyDiagnosis' enable='1'/><APPARATUS name='powerSlot0' bus='2' device='A0'/>",
       {true, true}, {0, 1}, {0x02, 0xFF}, {0xA0, 0xFF}, {true, true}},
      {"block access never enables diagnosis",
       "<APPARATUS name='PowerSupplyAccessType' value='i2cBlock' bus='1F' device='58'/>", {true}, {0}, {0x1F}, {0x58},
       {false}},
  };
  for (const Case& c : cases) {
    // The flag is never cleared by discovery, so without this the second row would turn the
    // expected false of the third into true.
    sysman::detail::resetPowerSupplyDiagnosisForTests();
    component_.systemConfiguration = XmlObject("<SYSTEM>" + c.apparatus + "</SYSTEM>");
    std::vector<PowerSlotFinding> slots;
    const std::string log = testsupport::debugOutputOf([&] { slots = component_.PowerSlotDiscovery(c.present); });
    std::vector<int> indexes, buses, addresses;
    std::vector<bool> diagnosis;
    for (const PowerSlotFinding& slot : slots) {
      indexes.push_back(slot.index);
      buses.push_back(slot.bus);
      addresses.push_back(slot.address);
      diagnosis.push_back(slot.diagnosisEnabled);
    }
    EXPECT_EQ(indexes, c.indexes) << c.what;
    EXPECT_EQ(buses, c.buses) << c.what;
    EXPECT_EQ(addresses, c.addresses) << c.what;
    EXPECT_EQ(diagnosis, c.diagnosis) << c.what;
  }
  // Set once, it holds for the slots and runs that follow.
  component_.systemConfiguration = XmlObject("<SYSTEM/>");
  // The last row ran after a reset and block access left the flag alone, so it is still false
  // here. The configured slot that follows sets it, and the same empty entry then reports true.
  EXPECT_TRUE(component_.PowerSlotDiscovery({true}).front().diagnosisEnabled == false);
  component_.systemConfiguration = XmlObject(
      "<SYSTEM><APPARATUS name='PowerSupplyDiagnosis' enable='1'/><APPARATUS name='powerSlot0' bus='2' device='A0'/></SYSTEM>");
  component_.PowerSlotDiscovery({true});
  component_.systemConfiguration = XmlObject("<SYSTEM/>");
  EXPECT_TRUE(component_.PowerSlotDiscovery({true}).front().diagnosisEnabled);
}

TEST_F(SysMan, SmbiosSuppliesAreCollectedFromTheLastDocument) {
  // With no document there is nothing to collect; the lists hold pointers to nodes of the
  // document, so it has to be in place before they are filled.
  EXPECT_FALSE(component_.CollectSmbiosPowerSupplies());
  // The type 230 structure names its supply by handle: PowerSupplyHandle 0x2700 is the handle of
  // the type 39 structure. The serial number comes from the latter, bus and address from the
  // former.
  component_.smbiosXml = XmlObject(
      "<smbios><structure type='39' handle='0x2700'><property name='DeviceName' value='Power Supply 1'/>"
      "<property name='SerialNumber' value='PS0001'/></structure><structure type='230' handle='0xE600'>"
      "<property name='PowerSupplyHandle' value='0x2700'/><property name='FRUI2CBus' value='3'/>"
      "<property name='FRUI2CAddress' value='176'/></structure></smbios>");
  EXPECT_TRUE(component_.CollectSmbiosPowerSupplies());
  const std::vector<PowerSlotFinding> slots = component_.PowerSlotDiscovery({true});
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].bus, 3);
  // The SMBIOS value is read as decimal, 176 or 0xB0, unlike the hexadecimal bus and device of the
  // system configuration.
  EXPECT_EQ(slots[0].address, 176);
  EXPECT_EQ(slots[0].serialNumber, "PS0001");
  // No PowerSupplyDiagnosis entry is configured here; a bus and an address from SMBIOS are enough
  // to set the flag.
  EXPECT_TRUE(slots[0].diagnosisEnabled);
}

TEST_F(SysMan, TheCatalogSkipsNoRowAndKeepsTableOrderInEachEnvironment) {
  // The expected names below hold only without IPMI, so the test stops here if that premise fails.
  ASSERT_FALSE(IsIpmiAvailable()) << "the rows of a server without IPMI";
  const std::vector<std::string> common = {};
  struct Case {
    std::string config;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"<diagConfig/>", common},
      {"<diagConfig><factory/></diagConfig>", common},
      {"<diagConfig><factory/><trebuk/></diagConfig>",
       common},
  };
  component_.AddDevice(new ProbeDevice("probe"));
  for (const Case& c : cases) {
    write("diagconfig.xml", c.config);
    // Dropped after each rewrite, so that the catalog is built from the file just written and not
    // from the previous case's settings.
    vm::detail::resetDiagConfigForTests();
    std::string result;
    const std::string log = testsupport::debugOutputOf([&] { result = component_.ExecuteXMLCommand("<catalog/>"); });
    std::vector<std::string> rows;
    for (std::size_t at = log.find("SysManTestComponent::Catalog(): skipped "); at != std::string::npos;
         at = log.find("SysManTestComponent::Catalog(): skipped ", at + 1)) {
      // Steps over the searched prefix, so only the name of the skipped row is kept, up to the
      // line's end.
      const std::size_t start = at + std::string("SysManTestComponent::Catalog(): skipped ").size();
      rows.push_back(log.substr(start, log.find('\n', start) - start));
    }
    EXPECT_EQ(rows, c.rows) << c.config;
    EXPECT_EQ(XmlObject(result).getName(), "catResult") << result;
    // The landed rows, unnumbered, in table order.
    std::vector<std::string> landed;
    const XmlObject catalog(result);
    for (const XmlObject* device : catalog.selectNodes("device"))
      landed.push_back(device->getAttribute("name"));
    // The rows common to all cases come first, and the factory and trebuk rows are appended in
    // table order. TamselTempDevice is last in both factory cases, but with trebuk two more rows
    // follow it.
    std::vector<std::string> expected{"MotherBoard", "LCD", "CMOS", "IpmiSel", "IML", "fanSlot", "temp", "tempsensor", "powerSlot", "PowerSupplyDevice", "POST", "uid",
                                      "InternalHealthLED", "ExternalHealthLED", "CommonHealthLED", "EEPROM", "dsInterface", "GenericI2C",
                                      "HVZNBoard", "TPMDevice", "Compliance"};
    if (c.config.find("factory") != std::string::npos)
      expected.insert(expected.end(), {"fanSpeed", "SmbiosPowerDevice", "Quenmoor"});
    if (c.config.find("trebuk") != std::string::npos)
      expected.insert(expected.end(), {"TamselTempDevice", "TamselAirDevice", "TamselEEPROMDevice"});
    else if (c.config.find("factory") != std::string::npos)
      expected.push_back("TamselTempDevice");
    EXPECT_EQ(landed, expected) << result;
    // The EEPROM's PCA tests, the board serial number's only in the factory.
    const XmlObject* eeprom = catalog.selectNode("device", "@name='EEPROM'");
    ASSERT_NE(eeprom, nullptr);
    // Eight tests in the plain configuration and nine in both factory ones; the extra one is the
    // board serial number's.
    EXPECT_EQ(eeprom->selectNodes("test").size(), c.config == "<diagConfig/>" ? 8u : 9u) << result;
  }
  EXPECT_NE(component_.FindDevice("probe0"), nullptr) << "the catalog leaves the devices alone";
}

// A component whose catalog has one landed row, built as the rows of the landed classes are.
class OneRowComponent : public SysManTestComponent {
 public:
  // Reached through ExecuteXMLCommand like the real catalog, so the command's own handling of the
  // answer is part of what is checked.
  std::string Catalog() override {
    XmlObject catResult;
    catResult.setName("catResult");
    ProbeDevice prototype("probe");
    AppendPrototype(catResult, prototype, "Probe Device");
    return catResult.toString();
  }
};

TEST_F(SysMan, ALandedRowIsItsPrototypeUnnumberedWithItsCaption) {
  OneRowComponent component;
  component.SetCallback(&recordCallback);
  currentTestComponent = &component;
  component.AddDevice(new ProbeDevice("probe"));
  const XmlObject catalog(component.ExecuteXMLCommand("<catalog/>"));
  // Put back before the first assertion: a failing ASSERT would destroy the local component while
  // the global pointer still led to it.
  currentTestComponent = &component_;
  ASSERT_EQ(catalog.childCount(), 1u) << catalog.toString();
  const XmlObject& row = catalog.getChildren()[0];
  // The component already holds probe0, yet the row keeps the plain name, because a prototype is
  // never added to the device set.
  EXPECT_EQ(row.getAttribute("name"), "probe") << "the catalog's names are not made unique";
  EXPECT_EQ(row.getAttribute("class"), "probe");
  EXPECT_EQ(row.getAttribute("caption"), "Probe Device");
  EXPECT_EQ(row.getValue("property[@name='probe']/@value"), "1");
}

TEST_F(SysMan, TwoIdentificationsWithACatalogBetweenGiveTheSameAnswer) {
  sysconf("<APPARATUS name='LCD'/>");
  healthtest::Machine machine(healthMachine(1));
  const std::string first = component_.ExecuteXMLCommand("<id/>");
  component_.AddDevice(new ProbeDevice("probe"));
  component_.ExecuteXMLCommand("<catalog/>");
  EXPECT_NE(component_.FindDevice("probe0"), nullptr);
  // Error elements carry the time at which they were made, which differs between two runs, so
  // those times are taken out of both answers before they are compared.
  EXPECT_EQ(testsupport::withoutErrorTimes(component_.ExecuteXMLCommand("<id/>")), testsupport::withoutErrorTimes(first));
  EXPECT_EQ(component_.FindDevice("probe0"), nullptr) << "every ID starts from no devices";
}

TEST_F(SysMan, ADeviceWhoseIdentificationThrowsLeavesItsErrorAndTheOthersAreFound) {
  component_.AddDevice(new ProbeDevice("probe"));
  // The failing device stands between two good ones, which shows that the loop goes on after the
  // exception and that the error takes the device's own place in the order.
  component_.AddDevice(new ProbeDevice("probe", true));
  component_.AddDevice(new ProbeDevice("probe"));
  XmlObject idResult;
  idResult.setName("idResult");
  component_.DiscoverDevices(idResult);
  ASSERT_EQ(idResult.childCount(), 3u) << idResult.toString();
  std::vector<std::string> kinds;
  for (const XmlObject& child : idResult.getChildren()) kinds.push_back(child.getName());
  EXPECT_EQ(kinds, (std::vector<std::string>{"device", "error", "device"})) << idResult.toString();
  const XmlObject& error = idResult.getChildren()[1];
  EXPECT_EQ(error.getText(), "probe1: bus hung");
  // The failure is also reported through the callback while the command runs, so one of the
  // recorded texts must hold both the word Error and the message.
  bool errorEvent = false;
  for (const std::string& text : callbackTexts)
    errorEvent = errorEvent || (text.find("Error") != std::string::npos && text.find("probe1: bus hung") != std::string::npos);
  EXPECT_TRUE(errorEvent);
}

// Writes through a pointer to the component, which is the form that restored() reads back.
std::string stored(const SysManTestComponent& component) {
  optstream out;
  out.writeObjectPointer(&component);
  return out.buffer();
}

// The stream creates the object and the caller owns it from here on.
std::unique_ptr<SysManTestComponent> restored(const std::string& bytes) {
  iptstream in(bytes, iptstream::memory);
  SysManTestComponent* component = nullptr;
  in.readPersistentPointer(component);
  return std::unique_ptr<SysManTestComponent>(component);
}

TEST_F(SysMan, TheStateKeepsTheDevicesAndTheFlagByteAndRefusesAnyDamage) {
  component_.AddDevice(new ProbeDevice("probe"));
  component_.AddDevice(new ProbeDevice("probe"));
  component_.reservedFlag = 0xA5;
  // Holds both structure types that collection looks for, so the false answer of the restored
  // component can only mean that the document was not stored.
  component_.smbiosXml = XmlObject("<smbios><structure type='39'/><structure type='230'/></smbios>");
  const std::string bytes = stored(component_);
  auto copy = restored(bytes);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->reservedFlag, 0xA5);
  EXPECT_NE(copy->FindDevice("probe1"), nullptr);
  EXPECT_FALSE(copy->CollectSmbiosPowerSupplies()) << "the documents wait for the next ID";
  // Storing the restored component again gives the same bytes, which covers whatever the single
  // checks above do not name.
  EXPECT_EQ(stored(*copy), bytes);
  // Tries every proper prefix, from the empty string to one byte short of the whole; each must
  // throw, so a cut state file is never taken for a shorter valid one.
  for (std::size_t length = 0; length < bytes.size(); ++length)
    EXPECT_ANY_THROW(restored(bytes.substr(0, length))) << "cut at " << length;
}

TEST_F(SysMan, ACopyHasTheDevicesOnlyAndAssignTakesOnlyAComponent) {
  component_.AddDevice(new ProbeDevice("probe"));
  component_.reservedFlag = 7;
  component_.systemConfiguration = XmlObject("<SYSTEM key='0A4B'/>");
  // The clone is a new object that the caller must delete, hence the owning pointer.
  std::unique_ptr<Persistent> clone(component_.Clone());
  auto* copy = dynamic_cast<SysManTestComponent*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->FindDevice("probe0"), nullptr);
  // The same name but another address: the copy has devices of its own and does not share them
  // with the original.
  EXPECT_NE(copy->FindDevice("probe0"), component_.FindDevice("probe0"));
  EXPECT_EQ(copy->reservedFlag, 0);
  EXPECT_TRUE(copy->systemConfiguration.isEmpty());
  SearchDevice other("probe0");
  // An object of another class is left without effect, and so is assignment from itself; the flag
  // and the configuration checked next are those set at the start.
  component_.Assign(other);
  component_.Assign(component_);
  EXPECT_EQ(component_.reservedFlag, 7);
  EXPECT_FALSE(component_.systemConfiguration.isEmpty());
  SysManTestComponent empty;
  // Assigning a real component replaces the device set, so an empty source leaves no devices
  // behind.
  component_.Assign(empty);
  EXPECT_TRUE(component_.GetDevices().empty());
  component_.SetCallback(&recordCallback);
}

}  // namespace
