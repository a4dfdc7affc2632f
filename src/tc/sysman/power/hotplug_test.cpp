// The hot-plug supplies and their tests on a simulated server of the tests' own, with an operator who
// does to each supply what the prompt says, at once, after some polls of the test, or never.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "platform/sysman/machine_health.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/i2c/i2ctestsupport.h"
#include "tc/sysman/power/hotplugsupplies.h"
#include "tc/sysman/power/hotplugtests.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "tc/sysman/sysmantestmachine.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/mp/channeltestsupport.h"

namespace {

using Description = platform::ManagementProcessorDescription;
using Chip = Description::I2cDevice;
using Action = platform::PowerSupplyAction;

// What the operator does after each instruction: the polls before the change shows (-1: never).
struct Delays {
  // The order matters, as the cases fill it by position: {59, 0, 0} delays only the unplug. Zero
  // shows the change at the first poll.
  int unplug = 0, remove = 0, insert = 0;
};

// The operator: every question is kept; an instruction for a slot (or two) is carried out on them.
class Hands {
 public:
  // The callback holds this object's address, so a Hands must stay where it was built. It acts
  // first and then returns 0, the first button, so the change is already under way when the test
  // begins to poll.
  Hands(TestComponent& component, std::map<int, Delays> delays = {})
      : delays_(std::move(delays)),
        operator_(component, [this](const operatorfixture::Question& q) {
          act(q.text);
          return 0;
        }) {}
  // The number of questions shows how far a run got, which is why most cases compare it along with
  // the outcome.
  std::vector<operatorfixture::Question> questions() const { return operator_.asked(); }
  std::vector<std::string> texts() const {
    std::vector<std::string> all;
    for (const auto& q : questions()) all.push_back(q.text);
    return all;
  }

 private:
  void act(const std::string& text) {
    // An instruction is known by how its text starts, and the entry links it to the action and to
    // its delay. If the wording in the tests changes, nothing matches, the supply stays as it is,
    // and the run ends as if the operator had not acted.
    const struct {
      const char* start;
      Action action;
      int Delays::*delay;
    } steps[] = {{"Please unplug", Action::Unplug, &Delays::unplug},
                 {"Please remove", Action::Remove, &Delays::remove},
                 {"Please install and plug in the power cord to power supply", Action::Insert, &Delays::insert}};
    for (const auto& step : steps) {
      // Texts with none of these starts, such as the LED check, are only answered.
      if (text.rfind(step.start, 0) != 0) continue;
      // The slot numbers at the end: " 1" or " 1 and 2".
      std::vector<int> slots;
      // For "slot  1 and 2", the five characters of "slot " are skipped and " 1 and 2" remains.
      // The words are then 1, "and" and 2, and the digit check drops the middle one.
      const std::size_t at = text.find("slot ");
      std::istringstream rest(text.substr(at + 5));
      std::string word;
      while (rest >> word)
        if (std::isdigit(static_cast<unsigned char>(word[0]))) slots.push_back(std::stoi(word));
      // A slot without an entry gets one of zeros from the map, so its change shows at once.
      for (int slot : slots) platform::applyPowerSupplyAction(slot, step.action, delays_[slot].*step.delay);
    }
  }
  std::map<int, Delays> delays_;
  // Declared after delays_, so the delays exist before the callback can be used.
  operatorfixture::Operator operator_;
};

// Slot states (Device State bytes) and hot-plug flags of the health driver.
std::string healthSlots(const std::vector<int>& states) {
  // The number of slots goes into the first and the last byte of this table. The tables that
  // follow are numbered from 1, so states[0] belongs to slot 1, as in the prompts.
  std::string tables = formatString("<table code='151' bytes='%02X 00 00 00 %02X'/>", static_cast<unsigned>(states.size()),
                                    static_cast<unsigned>(states.size()));
  for (std::size_t i = 0; i < states.size(); ++i)
    tables += formatString("<table code='159' param='%zu' bytes='00 05 00'/><table code='156' param='%zu' bytes='01'/>"
                           "<table code='162' param='%zu' bytes='01 %02X 00 00 00 %02zX 00 00 00 00 00 00 00'/>",
                           i + 1, i + 1, i + 1, states[i], i + 1);
  return tables;
}

// A FRU EEPROM at engine 3 whose type byte (BFh) is the given one.
Chip fru(std::uint8_t address, std::uint8_t type) {
  // Every byte is zero except the type. The cases use 80h for an AC supply and 00h for a DC one.
  Chip c;
  c.kind = Chip::Kind::Register;
  c.bus = 3;
  c.address = address;
  c.bytes.assign(256, 0);
  c.bytes[0xBF] = type;
  return c;
}

// Slot names count from 0 and prompts from 1: powerSlot0 at A0h is slot 1. The three addresses are
// those of the EEPROMs that SetUp makes, and the offset named for powerSlot1 is where fru() puts
// the type.
const std::string slotEntries = "<APPARATUS name='PowerSupplyDiagnosis' enable='1'/>"
                                "<APPARATUS name='powerSlot0' bus='3' device='A0'/>"
                                "<APPARATUS name='powerSlot1' bus='3' device='A2' psTypeOffset='BF'/>"
                                "<APPARATUS name='powerSlot2' bus='3' device='A4'/>";

// Each test gets its own directories, configuration and simulated machine. A test calls slots()
// before it makes its device, as SetUp prepares the EEPROMs and the configuration but builds no
// machine.
class HotPlug : public i2ctest::Directory {
 protected:
  void SetUp() override {
    Directory::SetUp();
    identity("0A4B");
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetControllerChannelLibraryForTests();
    drivertest::useStandInPciSummary("");
    // Points at a member of this fixture, so TearDown clears it before the component goes.
    currentTestComponent = &component_;
    // Three AC supplies by default; they take effect when slots() installs them.
    for (std::uint8_t a : {0xA0, 0xA2, 0xA4}) chips_.i2cDevices.push_back(fru(a, 0x80));
    configure(slotEntries);
    // Takes the place of the pause between polls: a wait of 60 polls costs no time, and polls_
    // counts how often the test paused.
    sysman::detail::setHotPlugPollPauseForTests([this] { ++polls_; });
  }
  void TearDown() override {
    // The hook refers to this fixture and must not outlive it.
    sysman::detail::setHotPlugPollPauseForTests(nullptr);
    currentTestComponent = nullptr;
    platform::setManagementProcessor(nullptr);
    vm::detail::resetControllerChannelLibraryForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
    Directory::TearDown();
  }
  static void identity(const std::string& systemId) {
    // The id is captured by value because the source is called after this function has returned.
    vm::detail::setSmbiosSourceForTests([systemId](XmlObject& document) {
      document.parseXml("<smbios><structure type='1' name='sysInfo'><property name='productName' value='I2cBox'/>"
                        "</structure><structure type='195'><property name='ServerSystemID' value='" + systemId +
                        "'/></structure></smbios>");
    });
  }
  // The supplies' FRU EEPROMs behind the management processor, kept over each new machine.
  void install(const Description& d) {
    // Remembered so that the next slots() call installs the same chips for its new machine.
    chips_ = d;
    platform::setManagementProcessor(std::make_shared<Description>(d));
  }
  void configure(const std::string& entries) {
    // Writes the whole file anew, so entries from an earlier case do not stay behind. The
    // controller entry is common to all; the caller adds only the supply entries.
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<sysconf><SYSTEM key='A4B'><APPARATUS name='TamselController' type='Tamsel' "
                               "pciid='103D:3306' method='SCAN CHAIN' register='D2'/>" + entries +
                               "</SYSTEM></sysconf>");
  }
  // A fresh machine of these slot states; what the operator did before is forgotten.
  void slots(const std::vector<int>& states) {
    // The old machine goes first, then its saved state, and only then is the new one built. With
    // the state left in place, a supply unplugged in one case would still be unplugged in the
    // next.
    machine_.reset();
    std::filesystem::remove_all(writeDir_.path + "/machine-state");
    machine_ = std::make_unique<sysmantest::Machine>(sysmantest::machineWith(healthSlots(states), "version='3.4.12'"));
    install(chips_);
    // Makes the poll count that of the current case alone.
    polls_ = 0;
  }
  static std::string outcome(::Test& test, const std::string& parameters = "<test/>") {
    // Gives "passed", "failed" for a canceled run, or the error's parts with a bar after each,
    // which is the form the cases compare.
    return sysmantest::outcomeOf(test, parameters);
  }

  testsupport::TempWriteDir writeDir_{"hotplugwrite"};
  std::unique_ptr<sysmantest::Machine> machine_;
  Description chips_;
  SysManTestComponent component_;
  int polls_ = 0;
};

// The two spaces before the number belong to the message. The management controller's test is
// expected to give the same text.
const std::string unplugOne = "Did not unplug the power cord or bad power supply installed in slot  | 1|";

TEST_F(HotPlug, TheHealthDriverDeviceCountsWorkingSuppliesAndMakesItsTestsWhereTheyCanRun) {
  struct Case {
    const char* what;
    std::vector<int> states;
    bool factoryRun, catalog;
    const char* available;
    std::size_t tests;
  };
  // Only state 05h counts as working; 03h and 00h do not. A real discovery offers the two tests
  // only in a factory run with two working supplies, while the catalog lists both even with none
  // working.
  const Case cases[] = {
      {"two working, factory", {0x05, 0x05}, true, false, "2 ", 2},
      {"one working, one failed, one empty, factory", {0x05, 0x03, 0x00}, true, false, "1 ", 0},
      {"two working, on-line", {0x05, 0x05}, false, false, "2 ", 0},
      {"the catalog, none working", {0x00, 0x03}, false, true, "0 ", 2},
  };
  for (const Case& c : cases) {
    slots(c.states);
    // Set before Discover, since the factory setting decides whether tests are offered.
    factory(c.factoryRun);
    DummyPowerSupplyDevice device("PowerSupplyDevice");
    const XmlObject element(device.Discover(c.catalog));
    EXPECT_EQ(element.getValue("property[@name='available']/@value"), c.available) << c.what;
    EXPECT_EQ(element.getAttribute("caption"), "Hot-Plug Power Supply") << c.what;
    const std::vector<const XmlObject*> tests = element.selectNodes("test");
    // Stops here on a wrong count, so the indexing below cannot run past the list.
    ASSERT_EQ(tests.size(), c.tests) << c.what << element.toString();
    if (c.tests) {
      EXPECT_EQ(tests[0]->getAttribute("name"), "PowerSupplyHotPlugTest") << c.what;
      EXPECT_EQ(tests[1]->getAttribute("name"), "PairPowerSupplyHotPlugTest") << c.what;
    }
  }
  // A fresh machine, because the last case left one without a working supply. Slots are asked for
  // by their number from 1, so 2 is the last one.
  slots({0x05, 0x05});
  DummyPowerSupplyDevice device("PowerSupplyDevice");
  EXPECT_EQ(device.GetPowerSlotCount(), 2);
  EXPECT_TRUE(device.IsHotPlugCapable(2));
}

TEST_F(HotPlug, EachSupplyIsUnpluggedRemovedAndInsertedAsTheOperatorIsTold) {
  struct Case {
    const char* what;
    std::vector<int> states;
    std::map<int, Delays> delays;
    std::string parameters;
    std::string outcome;
    std::size_t questions;
  };
  const std::string sixty = "<test timeOut='60'/>";
  // A slot takes four questions, the LED check and three instructions, hence 8 for two slots. Slot
  // 2 never removed stops at 4 + 3 = 7, and slot 1 never inserted at 4. A time-out of 60 allows 60
  // polls: a change held back for 59 shows at the last one, and one held back for 60 comes too
  // late. Without a time-out nothing is polled, so even an immediate unplug goes unseen.
  const Case cases[] = {
      {"two supplies at once", {0x05, 0x05}, {}, sixty, "passed", 8},
      {"the unplug seen at the 60th poll", {0x05, 0x05}, {{1, {59, 0, 0}}}, sixty, "passed", 8},
      {"the unplug seen only at the 61st", {0x05, 0x05}, {{1, {60, 0, 0}}}, sixty, unplugOne, 2},
      {"a supply never removed",
       {0x05, 0x05},
       {{2, {0, -1, 0}}},
       sixty,
       "Did not remove AC power supply or bad power supply installed in slot  | 2|",
       7},
      {"a supply never inserted again",
       {0x05, 0x05},
       {{1, {0, 0, -1}}},
       sixty,
       "Did not insert nor plug in %s power supply or bad power supply into slot  | 1|",
       4},
      {"no time-out: no poll", {0x05, 0x05}, {}, "<test/>", unplugOne, 2},
      {"one working supply and no time-out",
       {0x05, 0x03},
       {},
       "<test/>",
       "No hot-plug power supplies available for testing |No hot-plug power supplies available for testing|",
       1},
      {"no working supply",
       {0x00, 0x03},
       {},
       sixty,
       "No power supplies available for testing |No power supplies available for testing|",
       0},
  };
  for (const Case& c : cases) {
    // The machine must stand before the device and the test are made, and each case needs a new
    // operator with its own delays.
    slots(c.states);
    Hands hands(component_, c.delays);
    DummyPowerSupplyDevice device("PowerSupplyDevice");
    PowerSupplyHotPlugTest test(&device);
    EXPECT_EQ(outcome(test, c.parameters), c.outcome) << c.what;
    EXPECT_EQ(hands.questions().size(), c.questions) << c.what;
  }
  // The dialogue of one slot, in order.
  slots({0x05, 0x05});
  Hands hands(component_);
  DummyPowerSupplyDevice device("PowerSupplyDevice");
  PowerSupplyHotPlugTest test(&device);
  ASSERT_EQ(outcome(test, sixty), "passed");
  const std::vector<std::string> texts = hands.texts();
  // Guards the indexing below. The fifth text, which opens slot 2, is not compared.
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[0], "Please check all the powersupply LEDs are green. Wait till the System Health LED is Green and "
                      "then Click OK.");
  EXPECT_EQ(texts[1], "Please unplug power cord from AC power supply installed in slot  1");
  EXPECT_EQ(texts[2], "Please remove AC power supply installed in slot  1");
  EXPECT_EQ(texts[3], "Please install and plug in the power cord to power supply into slot  1");
  EXPECT_EQ(texts[5], "Please unplug power cord from AC power supply installed in slot  2");
  // Two slots with three changes each, every one found by a single poll, make 6.
  EXPECT_EQ(polls_, 6) << "each change seen at the first poll";
}

// A canceled question's empty answer reads as OK: the run must end there, not poll a minute for a supply
// nobody touches and then blame its slot. A cancel between polls ends the wait at the next one.
TEST_F(HotPlug, ACancelAtAnInstructionOrDuringItsWaitEndsTheRunWithNoSlotBlamed) {
  const std::string sixty = "<test timeOut='60'/>";
  // The health LED check, then the unplug instruction.
  for (std::size_t at : {0u, 1u}) {
    // Names the question at which the cancel came when a check below fails.
    SCOPED_TRACE(at);
    slots({0x05, 0x05});
    DummyPowerSupplyDevice device("PowerSupplyDevice");
    PowerSupplyHotPlugTest test(&device);
    // The callback refers to the operator being built here, which works because it is called only
    // once the test asks something.
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) {
      // The list already holds the question being answered: for at = 0 its size is 1 at the LED
      // check, so the cancel arrives with that answer.
      if (answers.asked().size() == at + 1) test.Cancel();
      return 0;
    });
    EXPECT_EQ(outcome(test, sixty), "failed");
    EXPECT_EQ(answers.asked().size(), at + 1);
    // A cancel at the unplug instruction must end the run before its wait begins, so no pause is
    // counted.
    EXPECT_EQ(polls_, 0);
  }
  slots({0x05, 0x05});
  DummyPowerSupplyDevice device("PowerSupplyDevice");
  PowerSupplyHotPlugTest test(&device);
  // Answers without touching any supply, so the wait would last all 60 polls if the cancel did not
  // end it.
  operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
  // Replaces the counting hook of SetUp, so it has to count as well.
  sysman::detail::setHotPlugPollPauseForTests([&] {
    // Cancels during the third pause. The count staying at 3 proves that the test did not pause
    // again.
    if (++polls_ == 3) test.Cancel();
  });
  EXPECT_EQ(outcome(test, sixty), "failed");
  EXPECT_EQ(polls_, 3);
  EXPECT_EQ(answers.asked().size(), 2u) << "the health LED and the unplug instruction";
}

TEST_F(HotPlug, OnlyTheSlotsWhoseTypeByteSaysACAreTested) {
  struct Case {
    const char* what;
    std::string entries;
    std::vector<std::uint8_t> types;
    std::size_t questions;
    std::string outcome;
  };
  // Four questions mean that only slot 1 was tested. In the last two cases one type is given and
  // so only the EEPROM at A0h exists: a slot read as a FRU is then passed over, while the other
  // access type turns the missing answer into an error before any question.
  const Case cases[] = {
      {"the second a DC supply", slotEntries, {0x80, 0x00}, 4, "passed"},
      {"diagnosis enabled without slot entries", "<APPARATUS name='PowerSupplyDiagnosis' enable='1'/>",
       {0x80, 0x80}, 0, "passed"},
      {"an empty second slot read as a FRU: skipped", slotEntries, {0x80}, 4, "passed"},
      {"an empty second slot read as a microcontroller: the run ends before any slot",
       slotEntries + "<APPARATUS name='PowerSupplyAccessType' value='i2c_uC'/>", {0x80}, 0, "Power supply communication error ||"},
  };
  for (const Case& c : cases) {
    slots({0x05, 0x05});
    Description d;
    // Addresses follow the slot entries: index 0 gives A0h and index 1 gives A2h.
    for (std::size_t i = 0; i < c.types.size(); ++i)
      d.i2cDevices.push_back(fru(static_cast<std::uint8_t>(0xA0 + 2 * i), c.types[i]));
    // Must come after slots(), which installs the chips of the case before; this replaces them.
    install(d);
    // Each case may bring other entries, so they are written before the device is made.
    configure(c.entries);
    Hands hands(component_);
    DummyPowerSupplyDevice device("PowerSupplyDevice");
    PowerSupplyHotPlugTest test(&device);
    EXPECT_EQ(outcome(test, "<test timeOut='60'/>"), c.outcome) << c.what;
    EXPECT_EQ(hands.questions().size(), c.questions) << c.what;
  }
}

TEST_F(HotPlug, PairsAreTestedTwoAtATimeAndAnOddLastSupplyAlone) {
  struct Case {
    const char* what;
    std::string machineId;
    std::vector<int> states;
    std::map<int, Delays> delays;
    std::string outcome;
    std::vector<std::string> firstTexts;
    std::size_t questions;
  };
  // Ends in a space and the cases add " 1", which gives the two spaces of the real prompt.
  const std::string unplug = "Please unplug power cord from AC power supply installed in slot ";
  // A pair takes four questions: one unplug, one removal and an insertion for each slot. Three
  // supplies make 4 + 3 = 7 in pairs and 3 x 3 = 9 one by one. There is no LED check here. In the
  // last case slot 2 stays powered, and the error names it alone although the prompt named both.
  const Case cases[] = {
      {"three supplies in pairs", "0A4B", {0x05, 0x05, 0x05}, {}, "passed",
       {unplug + " 1 and 2", "Please remove AC power supply installed in slot  1 and 2",
        "Please install and plug in the power cord to power supply into slot  1",
        "Please install and plug in the power cord to power supply into slot  2", unplug + " 3"},
       7},
      {"machine 0777: one by one", "0777", {0x05, 0x05, 0x05}, {}, "passed", {unplug + " 1"}, 9},
      {"two supplies: one by one", "0A4B", {0x05, 0x05}, {}, "passed", {unplug + " 1"}, 6},
      {"only the second of the pair keeps working", "0A4B", {0x05, 0x05, 0x05}, {{2, {-1, 0, 0}}},
       "Did not unplug the power cord or bad power supply installed in slot  | 2|", {unplug + " 1 and 2"}, 1},
  };
  for (const Case& c : cases) {
    // The machine id must be set first, as it decides between pairs and single supplies.
    identity(c.machineId);
    slots(c.states);
    Hands hands(component_, c.delays);
    DummyPowerSupplyDevice device("PowerSupplyDevice");
    PairPowerSupplyHotPlugTest test(&device);
    // The count is there as soon as the test is made, before any run.
    EXPECT_EQ(test.GetInitialSupplyCount(), c.states.size()) << c.what;
    // Run without a time-out parameter, which the single test needs before it polls; the pair test
    // finds its changes without one.
    EXPECT_EQ(outcome(test), c.outcome) << c.what;
    const std::vector<std::string> texts = hands.texts();
    // firstTexts holds only the beginning of the dialogue; the size check at the end covers the
    // rest.
    ASSERT_GE(texts.size(), c.firstTexts.size()) << c.what;
    for (std::size_t i = 0; i < c.firstTexts.size(); ++i) EXPECT_EQ(texts[i], c.firstTexts[i]) << c.what;
    EXPECT_EQ(texts.size(), c.questions) << c.what;
  }
}

TEST_F(HotPlug, ThePairTestKeepsTheCountOfItsCreationThroughTheState) {
  slots({0x05, 0x05, 0x05});
  DummyPowerSupplyDevice device("PowerSupplyDevice");
  // The number of supplies is taken here, with three on the machine.
  PairPowerSupplyHotPlugTest pair(&device);
  optstream out;
  out.writeObjectPointer(&pair);
  iptstream in(out.buffer(), iptstream::memory);
  // Reading makes a new object of the stored class and leaves its address here; the caller owns
  // it.
  PairPowerSupplyHotPlugTest* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  // Takes ownership once the pointer is known to be set, so the object is freed even if the next
  // check fails.
  std::unique_ptr<PairPowerSupplyHotPlugTest> owned(back);
  EXPECT_EQ(back->GetInitialSupplyCount(), 3u);
}

// ---- through the management controller ----

// Compact supply sensors (type 8, entity 10) and the redundancy sensor, with the summary that lists them.
class IpmiHotPlug : public bmcdevicetest::Bmc {
 protected:
  void SetUp() override {
    Bmc::SetUp();
    // The polls cost no time and are not counted here; these cases judge by outcome and questions.
    sysman::detail::setHotPlugPollPauseForTests([] {});
    currentTestComponent = &component_;
  }
  void TearDown() override {
    // Cleared while component_ still exists.
    currentTestComponent = nullptr;
    sysman::detail::setHotPlugPollPauseForTests(nullptr);
    Bmc::TearDown();
  }
  // Supplies by their state bits, each with a FRU of type byte `types[i]` at A0h + 2i of private bus 2.
  void machine(const std::vector<int>& states, const std::vector<int>& types, const std::string& redundancy = "1") {
    // Without this, supplies pulled out in the case before would still be missing.
    resetMachineState();
    std::string section, summary = "<ipmiSummary>", entries;
    for (std::size_t i = 0; i < states.size(); ++i) {
      // For i = 1 this is sensor 41 and instance 2, named "Power Supply 2", with its EEPROM at
      // A2h. Sensor numbers start at 40 so that they cannot be taken for instances.
      const int number = static_cast<int>(40 + i), instance = static_cast<int>(i + 1);
      section += formatString("<sensor analog='0' number='%d' type='8' entityId='10' entityInstance='%d' state='%d' "
                              "name='Power Supply %d'/>",
                              number, instance, states[i], instance);
      // Repeats the number, instance and reading of the sensor above. The two must agree, as one
      // is the simulated sensor and the other the list in which the device finds it.
      summary += formatString("<property sensortypecode='8' entityid='10' sensornumber='%d' entityinstance='%d' "
                              "reading='%d' value='Power Supply %d'/>",
                              number, instance, states[i], instance);
      entries += formatString("<APPARATUS name='PowerSupplyFru%d' bus='2' deviceAddress='%X'/>", instance,
                              static_cast<unsigned>(0xA0 + 2 * i));
    }
    // A loop of its own, because a case may give fewer or more types than states.
    for (std::size_t i = 0; i < types.size(); ++i) {
      std::string bytes;
      // BFh zero bytes come first, so the type lands at offset BFh, as in fru().
      for (int b = 0; b < 0xBF; ++b) bytes += "00 ";
      section += formatString("<i2cDevice channel='0' bus='2' address='0x%X' bytes='%s%02X'/>",
                              static_cast<unsigned>(0xA0 + 2 * i), bytes.c_str(), static_cast<unsigned>(types[i]));
    }
    // Redundancy is one more sensor in the list, told from the supplies by its type and entity.
    summary += "<property sensortypecode='9' entityid='19' reading='" + redundancy + "' value='PSRed Status'/>";
    install("imb='yes'", section, false);
    bmctest::ipmiSummaryText() = summary + "</ipmiSummary>";
    sysconf(entries);
  }
  SysManTestComponent component_;
};

TEST_F(IpmiHotPlug, TheSupplySensorsAreCountedAndRedundancyDecidesTheTest) {
  struct Case {
    const char* what;
    std::string summary;
    int present;
    bool redundant;
  };
  // All supplies made here carry sensor number 1, yet three of them count as 3: entries are
  // counted, not different numbers.
  auto supply = [](const std::string& reading) {
    return "<property sensortypecode='8' entityid='10' sensornumber='1' reading='" + reading + "'/>";
  };
  // An entry counts only with a sensor number and a numeric reading, so in the second case one of
  // four remains. In the third, the type-9 sensor is taken before the type-8 one, and its reading
  // 01 does not pass for 1, so the supplies are not redundant. In the last, no type-9 sensor is
  // listed and the type-8 one decides.
  const Case cases[] = {
      {"readings 1, 3 and 255 count, 0 and 2 do not",
       supply("1") + supply("3") + supply("255") + supply("0") + supply("2") +
           "<property sensortypecode='9' entityid='19' reading='1' value='PSRed Status'/>",
       3, true},
      {"no reading, no number, not a number",
       "<property sensortypecode='8' entityid='10' sensornumber='1'/><property sensortypecode='8' entityid='10' "
       "reading='1'/>" + supply("x") + supply("1"),
       1, false},
      {"a type-9 redundancy sensor reading 01 hides a type-8 one reading 1",
       supply("1") + "<property sensortypecode='9' entityid='19' reading='01' value='PSRed Status'/>"
                     "<property sensortypecode='8' entityid='19' reading='1' value='PSRed Status'/>",
       1, false},
      {"only a type-8 redundancy sensor", supply("1") + "<property sensortypecode='8' entityid='19' reading='1' "
                                                        "value='PSRed Status'/>",
       1, true},
  };
  // Once is enough, as these cases change only the summary text.
  install("imb='yes'", "", false);
  for (const Case& c : cases) {
    // Set before the device is made, so that both questions are answered from this case's list.
    bmctest::ipmiSummaryText() = "<ipmiSummary>" + c.summary + "</ipmiSummary>";
    DummyPowerSupplyDeviceIPMI device("PowerSupplyDevice");
    EXPECT_EQ(device.GetPresentPowerSupplyCount(), c.present) << c.what;
    EXPECT_EQ(device.IsPowerRedundant(), c.redundant) << c.what;
  }
  factory(true);
  // Two AC supplies each time, so only the redundancy reading can change the number of tests: 1
  // offers the single test of this device, 0 and 2 offer none.
  for (const std::string redundancy : {"1", "0", "2"}) {
    machine({1, 1}, {0x80, 0x80}, redundancy);
    DummyPowerSupplyDeviceIPMI device("PowerSupplyDevice");
    const XmlObject element(device.Discover(false));
    EXPECT_EQ(element.getValue("property[@name='available']/@value"), "2 ");
    EXPECT_EQ(element.selectNodes("test").size(), redundancy == "1" ? 1u : 0u) << redundancy;
  }
}

TEST_F(IpmiHotPlug, TheIpmiTestFollowsTheSensorsWithoutAHealthDriver) {
  struct Case {
    const char* what;
    std::vector<int> states, types;
    std::map<int, Delays> delays;
    std::string outcome;
    std::size_t questions;
  };
  // Each AC supply takes three instructions and there is no LED check, so two make 6 and one makes
  // 3. With three sensors and two present, the third is never asked about. A removal hidden for 29
  // polls is still found, although no time-out is given.
  const Case cases[] = {
      {"two AC supplies", {1, 1}, {0x80, 0x80}, {}, "passed", 6},
      {"the second a DC supply", {1, 1}, {0x80, 0x00}, {}, "passed", 3},
      {"three sensors, two present: the dialogue covers the first two", {1, 1, 0}, {0x80, 0x80, 0x80}, {}, "passed", 6},
      {"an unplug never seen", {1, 1}, {0x80, 0x80}, {{1, {-1, 0, 0}}}, unplugOne, 1},
      {"a removal seen after 29 polls", {1, 1}, {0x80, 0x80}, {{2, {0, 29, 0}}}, "passed", 6},
  };
  for (const Case& c : cases) {
    machine(c.states, c.types);
    // The same operator as in the other tests, so the prompts must begin with the same words here.
    Hands hands(component_, c.delays);
    DummyPowerSupplyDeviceIPMI device("PowerSupplyDevice");
    PowerSupplyHotPlugTestIPMI test(&device);
    EXPECT_EQ(sysmantest::outcomeOf(test), c.outcome) << c.what;
    EXPECT_EQ(hands.questions().size(), c.questions) << c.what;
  }
  // Sensors numbered out of their instances' order.
  machine({1, 1}, {0x80, 0x80});
  DummyPowerSupplyDeviceIPMI device("PowerSupplyDevice");
  PowerSupplyHotPlugTestIPMI test(&device);
  // Replaces the list that machine() wrote: sensor 40 is now instance 2 and sensor 41 instance 1.
  bmctest::ipmiSummaryText() = "<ipmiSummary><property sensortypecode='8' entityid='10' sensornumber='40' "
                               "entityinstance='2' reading='1'/><property sensortypecode='8' entityid='10' "
                               "sensornumber='41' entityinstance='1' reading='1'/></ipmiSummary>";
  // Called directly, without a run, so that only the reading of the list is tested.
  test.LoadPowerSupplySensors();
  // The first supply cannot be matched to a sensor in this order, and an error is expected rather
  // than the number of another supply's sensor.
  EXPECT_THROW(test.GetSensorNumber(0), ZunError);
}

}  // namespace
