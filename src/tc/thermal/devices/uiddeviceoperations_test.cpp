/*
 * Tests the UID LED operations against a made-up configuration, a byte-level fake of the
 * management processor and, for the IPMI side, a given set-up status or a simulated machine. The
 * Uid fixture joins these: a test writes an APPARATUS element, sets input and output bytes, calls
 * an operation and compares the events, the written bytes or the LED log. The larger tests run
 * tables of cases and print the case with a failure. The last two use the real IPMI factory in
 * place of the fixture's.
 */
#include "tc/thermal/devices/uiddeviceoperations.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/sysman/led_log.h"
#include "tc/thermal/devices/devicetestsupport.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"
#include "tc/thermal/ipmi/operations.h"

namespace {

using devicetest::ByteXmc;
using devicetest::GivenXmcFactory;
using devicetest::KeyedSmbios;
using devicetest::keys;
using devicetest::Sysconf;
using thermalbench::UID_DeviceOperations;
using thermalbench::UID_DeviceRecord;

// The IPMI side with the set-up status the test gives; its operations reach the installed controller.
class SetUpIpmi : public IPMI::IPMI_OperationsFactory {
 public:
  explicit SetUpIpmi(std::vector<EventStatus> status = {}) : status_(std::move(status)) {}
  // Carries the given events into UID_DeviceOperations, which collects them once, in its
  // constructor.
  std::vector<EventStatus> getStatus() const override { return status_; }

 private:
  std::vector<EventStatus> status_;
};

struct Uid {
  explicit Uid(const std::string& apparatus, std::vector<EventStatus> ipmiStatus = {})
      : sysconf(apparatus),
        operations(boost::make_shared<SetUpIpmi>(std::move(ipmiStatus)), boost::make_shared<GivenXmcFactory>(xmc),
                   boost::make_shared<KeyedSmbios>(), sysconf.reader()) {}
  // The order of these members matters: they are constructed from top to bottom, and operations
  // takes sysconf.reader() and xmc, so both must stand above it.
  Sysconf sysconf;
  // Shared with the factory, so a test can still change bytes and look at the writes after
  // operations has been built.
  std::shared_ptr<ByteXmc> xmc = std::make_shared<ByteXmc>();
  UID_DeviceOperations operations;
};

// Puts the record in one line so that a case can hold all it expects. unsigned() keeps the
// one-byte masks from being printed as characters, and std::hex shows 0x80 as 80. The flags print
// as digits in the order gotBack, lightOnly, backOnly, backFirst, frontOnly; absent texts give
// 11000.
std::string text(const UID_DeviceRecord& r) {
  std::ostringstream out;
  out << std::hex << "desc=" << r.desc << " status=" << r.statusPort << "/" << unsigned(r.statusBitMask)
      << (r.statusInvert ? "i" : "") << " toggle=" << r.togglePort << " flags=" << r.gotBack << r.lightOnly
      << r.backOnly << r.backFirst << r.frontOnly << " blink=" << unsigned(r.blinkGetBitMask) << "/"
      << r.blinkSetBitMask << "/" << r.blinkSetBitInvert << r.blinkGetBitInvert << (r.blinkCapable ? " capable" : "")
      << (r.hasDescription ? " described" : "");
  return out.str();
}

// Get bit 1 and set bit 2 become the masks 2 and 4 of the first expected record.
const char* const blinkBits = "blinkGetBit='1' blinkSetBit='2' blinkSetBitInvert='0' blinkGetBitInvert='0'";

TEST(UidDeviceOperationsTest, TheRecordFollowsTheConfigurationsTexts) {
  // Bit numbers may be hexadecimal: 0x1F is bit 31, which falls out of the one-byte get mask and
  // leaves 0, while set bit 9 wraps to bit 1 and gives 2.
  const struct {
    const char* what;
    std::string attributes;
    const char* record;
  } cases[] = {
      {"the default machine's",
       std::string("desc='UID light' statusPort='5' statusBit='0' togglePort='6' ") + blinkBits,
       "desc=UID light status=5/1 toggle=6 flags=11000 blink=2/4/00 capable described"},
      {"bit numbers past the byte", "desc='d' statusBit='9' blinkGetBit='0x1F' blinkSetBit='9' statusPort='0x1F'",
       "desc=d status=1f/0 toggle=0 flags=11000 blink=0/2/00 described"},
      {"bit 7", "desc='d' statusBit='7' blinkGetBit='7' blinkSetBit='7'",
       "desc=d status=0/80 toggle=0 flags=11000 blink=80/80/00 described"},
      {"texts, not numbers, invert", "desc='d' statusInvert='00'",
       "desc=d status=0/1i toggle=0 flags=11000 blink=1/1/00 described"},
      {"an empty inversion", "desc='d' statusInvert=''",
       "desc=d status=0/1 toggle=0 flags=11000 blink=1/1/00 described"},
      {"a zero inversion", "desc='d' statusInvert='0'",
       "desc=d status=0/1 toggle=0 flags=11000 blink=1/1/00 described"},
      {"the flags the other way", "desc='d' gotBack='0' lightOnly='0' backOnly='1' backFirst='1' frontOnly='1'",
       "desc=d status=0/1 toggle=0 flags=00111 blink=1/1/00 described"},
      {"flags that are neither 0 nor 1", "desc='d' gotBack='2' backOnly='2'",
       "desc=d status=0/1 toggle=0 flags=11000 blink=1/1/00 described"},
      {"no get inversion: no blinking", "desc='d' blinkGetBit='1' blinkSetBit='2' blinkSetBitInvert='1'",
       "desc=d status=0/1 toggle=0 flags=11000 blink=2/4/10 described"},
  };
  for (const auto& c : cases) {
    Uid uid("<APPARATUS name='UID' " + c.attributes + "/>");
    UID_DeviceRecord record;
    EXPECT_TRUE(uid.operations.getUID_DeviceRecord(record).empty()) << c.what;
    EXPECT_EQ(text(record), c.record) << c.what;
  }
}

TEST(UidDeviceOperationsTest, WithoutADescriptionTheRecordAndTheNameSayNothing) {
  const char* const configurations[] = {"<APPARATUS name='UID' statusPort='5' statusBit='0'/>",
                                        "<APPARATUS name='UID' desc='' statusPort='5'/>",
                                        // The reader takes the apparatus name as written.
                                        "<APPARATUS name='uid' desc='UID light' statusPort='5'/>", ""};
  for (const char* configuration : configurations) {
    Uid uid(configuration);
    UID_DeviceRecord record;
    // Values that must survive the call, which shows that the record is not even reset.
    record.desc = "kept";
    record.statusPort = 9;
    EXPECT_TRUE(uid.operations.getUID_DeviceRecord(record).empty()) << configuration;
    EXPECT_EQ(record.desc, "kept") << configuration;
    EXPECT_EQ(record.statusPort, 9u) << configuration;
    std::string name;
    EXPECT_TRUE(uid.operations.getUID_Name(name).empty()) << configuration;
    EXPECT_EQ(name, "Not available") << configuration;
  }
  // Blanks around the text are part of the name and must not be trimmed.
  Uid described("<APPARATUS name='UID' desc=' UID light '/>");
  std::string name;
  EXPECT_TRUE(described.operations.getUID_Name(name).empty());
  EXPECT_EQ(name, " UID light ");
}

TEST(UidDeviceOperationsTest, AMissingConfigurationIsAnEventAndTheOutputsKeepWhatTheyHeld) {
  Sysconf sysconf("");
  UID_DeviceOperations operations(boost::make_shared<SetUpIpmi>(),
                                  boost::make_shared<GivenXmcFactory>(std::make_shared<ByteXmc>()),
                                  boost::make_shared<KeyedSmbios>(), sysconf.missing());
  // With no file to read, getUID_Name must report event 62 and leave this text alone; "Not
  // available" is for a configuration that was read and has no description.
  std::string name = "before";
  const auto named = operations.getUID_Name(name);
  EXPECT_EQ(keys(named), std::vector<std::uint64_t>{62});
  EXPECT_NE(devicetest::firstArgument(named).find("File does not exist"), std::string::npos);
  EXPECT_EQ(name, "before");
  UID_DeviceRecord record;
  record.desc = "kept";
  EXPECT_EQ(keys(operations.getUID_DeviceRecord(record)), std::vector<std::uint64_t>{62});
  EXPECT_EQ(record.desc, "kept");
}

TEST(UidDeviceOperationsTest, BlinkingIsSetInTheOutputByteAndCheckedAgainstWhatWasAsked) {
  // Set bit 2 gives mask 0x04 on output 6, and get bit 1 gives mask 0x02 on input 5. A start on
  // 0xF0 thus writes 0xF4; an input of 0x02 confirms it, while 0x00 brings event 202.
  const struct {
    const char* what;
    const char* inversions;  // blinkSetBitInvert, blinkGetBitInvert
    bool blink;
    unsigned char output, input;
    // An unreadable output must bring no write, yet the input is still checked: event 300 alone
    // means that it showed what was asked. An unreadable input counts as 0, so a start gets 202
    // after its 300.
    bool outputUnreadable, inputUnreadable;
    std::vector<ByteXmc::Write> writes;
    std::vector<std::uint64_t> events;
  } cases[] = {
      {"start", "0 0", true, 0xF0, 0x02, false, false, {{6, 0xF4}}, {}},
      {"start, the LED steady", "0 0", true, 0xF0, 0x00, false, false, {{6, 0xF4}}, {202}},
      {"stop", "0 0", false, 0xFF, 0xFD, false, false, {{6, 0xFB}}, {}},
      {"stop, the LED still blinking", "0 0", false, 0xFF, 0x02, false, false, {{6, 0xFB}}, {202}},
      {"start, active low", "1 0", true, 0xFF, 0x02, false, false, {{6, 0xFB}}, {}},
      {"stop, active low", "1 0", false, 0x00, 0x00, false, false, {{6, 0x04}}, {}},
      {"start, the input active low", "0 1", true, 0x00, 0x00, false, false, {{6, 0x04}}, {}},
      {"stop, the input active low", "0 1", false, 0x04, 0x00, false, false, {{6, 0x00}}, {202}},
      {"start, the output unreadable", "0 0", true, 0x00, 0x02, true, false, {}, {300}},
      {"stop, the output unreadable", "0 0", false, 0x04, 0x00, true, false, {}, {300}},
      {"start, the input unreadable reads as 0", "0 0", true, 0x00, 0x02, false, true, {{6, 0x04}}, {300, 202}},
  };
  for (const auto& c : cases) {
    // Splits a text such as "1 0" into the set inversion and the get inversion.
    std::istringstream inversions(c.inversions);
    std::string set, get;
    inversions >> set >> get;
    Uid uid(
        "<APPARATUS name='UID' desc='UID light' statusPort='5' statusBit='0' togglePort='6' blinkGetBit='1' "
        "blinkSetBit='2' blinkSetBitInvert='" +
        set + "' blinkGetBitInvert='" + get + "'/>");
    uid.xmc->outputs[6] = c.output;
    uid.xmc->inputs[5] = c.input;
    if (c.outputUnreadable) uid.xmc->outputs.erase(6), uid.xmc->failing.insert(6);
    if (c.inputUnreadable) uid.xmc->failing.insert(5);
    EXPECT_EQ(keys(uid.operations.blinkState(c.blink)), c.events) << c.what;
    EXPECT_EQ(uid.xmc->writes, c.writes) << c.what;
  }
}

TEST(UidDeviceOperationsTest, WithoutAConfiguredUidTheByteIsWrittenBackUnchanged) {
  Uid uid("");
  // With no record loaded the ports and masks are 0, so output 0 is rewritten as (0x5A & ~0) | 0 =
  // 0x5A.
  uid.xmc->outputs[0] = 0x5A;
  uid.xmc->inputs[0] = 0x00;
  // A zero-width blink mask: the input "shows" blinking whatever it holds.
  EXPECT_TRUE(uid.operations.blinkState(true).empty());
  EXPECT_EQ(uid.xmc->writes, (std::vector<ByteXmc::Write>{{0, 0x5A}}));
}

TEST(UidDeviceOperationsTest, TheLightIsReadFromItsStatusBit) {
  // Bit 3 is mask 0x08, and 0xF7 holds every bit but that one, so other bits must not count as
  // light.
  const struct {
    const char* attributes;
    unsigned char input;
    // The unreadable case holds 0x08, which under inversion would mean off if it were read; the
    // expected on shows that the failed byte counted as 0.
    bool unreadable;
    bool on;
  } cases[] = {
      {"statusBit='3'", 0x08, false, true},
      {"statusBit='3'", 0xF7, false, false},
      {"statusBit='3' statusInvert='1'", 0x08, false, false},
      {"statusBit='3' statusInvert='1'", 0x00, false, true},
      // No bit at all: set in every byte.
      {"statusBit='9'", 0x00, false, true},
      {"statusBit='9' statusInvert='1'", 0xFF, false, false},
      {"statusBit='3' statusInvert='1'", 0x08, true, true},
  };
  for (const auto& c : cases) {
    Uid uid(std::string("<APPARATUS name='UID' desc='d' statusPort='0x15' ") + c.attributes + "/>");
    uid.xmc->inputs[0x15] = c.input;
    if (c.unreadable) uid.xmc->failing.insert(0x15);
    // Starts as the opposite of the expected value, so an isOn that writes nothing cannot pass.
    bool on = !c.on;
    EXPECT_EQ(uid.operations.isOn(on).size(), c.unreadable ? 1u : 0u) << c.attributes;
    EXPECT_EQ(on, c.on) << c.attributes << " " << unsigned(c.input);
  }
}

TEST(UidDeviceOperationsTest, AFailedSetUpIsReturnedAndNothingIsSent) {
  devicetest::SimulatedServer server;
  EventStatus failed(302, failureCategory);
  failed.addMessage(UserMessage(186) % std::string("no path"));
  Uid uid("<APPARATUS name='UID' desc='d'/>", {failed, EventStatus(23, informationCategory)});
  const auto events = uid.operations.setState(1);
  // The whole set-up status comes back in its order, the information event included, once it holds
  // a failure.
  EXPECT_EQ(keys(events), (std::vector<std::uint64_t>{302, 23}));
  EXPECT_EQ(devicetest::firstArgument(events), "no path");
  // Has to be checked before `told` sends its command, which ends up in the same log.
  EXPECT_TRUE(platform::ledValues("uid").empty());
  // Information only is no failure: the command goes out.
  Uid told("<APPARATUS name='UID' desc='d'/>", {EventStatus(23, informationCategory)});
  // Empty although the set-up held event 23, because the command's result replaces the set-up
  // status.
  EXPECT_TRUE(told.operations.setState(1).empty());
  EXPECT_EQ(platform::ledValues("uid"), std::vector<std::uint32_t>{1});
}

// A machine whose health driver offers no controller: its operations are made, but the set-up says why
// they cannot answer, and the light is not switched over a path that is not there.
TEST(UidDeviceOperationsTest, WithoutAControllerTheSetUpIsReturnedAndNothingIsSent) {
  ipmitest::BmcInPlace machine(std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/fixtures/tensensors");
  Sysconf sysconf("<APPARATUS name='UID' desc='d'/>");
  // The real factory is used here, so event 302 comes from its own set-up and not from a status
  // the test made.
  UID_DeviceOperations uid(boost::make_shared<IPMI::IPMI_OperationsFactory>(),
                           boost::make_shared<GivenXmcFactory>(std::make_shared<ByteXmc>()),
                           boost::make_shared<KeyedSmbios>(), sysconf.reader());
  // Switching off is refused like switching on, and the second call returns the same event, as the
  // set-up status is kept from construction.
  for (unsigned char state : {1, 0}) EXPECT_EQ(keys(uid.setState(state)), std::vector<std::uint64_t>{302});
  EXPECT_TRUE(platform::ledValues("uid").empty());
}

// The shipped configuration on the default machine: the light through the controller, the blinking through
// the processor's LED bytes; every change is in the machine's LED log.
TEST(UidDeviceOperationsTest, OnTheDefaultMachineTheLightAndItsBlinkingReachOnlyTheMachineState) {
  devicetest::SimulatedServer server;
  UID_DeviceOperations uid(boost::make_shared<IPMI::IPMI_OperationsFactory>(),
                           boost::make_shared<Xmc::Xmc_OperationsFactory>(), boost::make_shared<KeyedSmbios>(),
                           boost::make_shared<SysConfFileReader>(
                               boost::make_shared<TextFileAccessor>(std::string(OSTREL_BIN_DIR) + "/sysconf.dat")));
  UID_DeviceRecord record;
  ASSERT_TRUE(uid.getUID_DeviceRecord(record).empty());
  EXPECT_TRUE(record.blinkCapable);
  // Starts true so that the first isOn has to clear it.
  bool on = true;
  EXPECT_TRUE(uid.isOn(on).empty());
  EXPECT_FALSE(on);
  EXPECT_TRUE(uid.setState(1).empty());
  // The light is switched over IPMI but read through the processor's input byte, so this shows
  // that both paths meet at the same LED.
  EXPECT_TRUE(uid.isOn(on).empty());
  EXPECT_TRUE(on);
  // An empty status means more than a finished write: blinkState has read the input back and found
  // it as asked.
  EXPECT_TRUE(uid.blinkState(true).empty());
  EXPECT_TRUE(uid.blinkState(false).empty());
  EXPECT_TRUE(uid.setState(0).empty());
  EXPECT_TRUE(uid.isOn(on).empty());
  EXPECT_FALSE(on);
  EXPECT_EQ(platform::ledValues("uid"), (std::vector<std::uint32_t>{1, 0}));
  // The start set bit 2, value 0x04, and the stop cleared it again; switching the light left no
  // entry here.
  EXPECT_EQ(platform::ledValues("mp-led 6"), (std::vector<std::uint32_t>{0x04, 0x00}));
}

}  // namespace
