// The management controller as a device: identification against the simulated controller and against
// scripted replies, the factory's MAC check, the self-test results, Chassis Identify and the
// configuration switch of the chassis UID test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "debugcapture.h"
#include "platform/os/clock.h"
#include "platform/sysman/ipmi_host.h"
#include "platform/sysman/led_log.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/sysman/bmc/bmcdevice.h"
#include "tc/sysman/bmc/bmctestsupport.h"

namespace {

using bmcdevicetest::Bmc;
using bmcdevicetest::ScriptedController;

// The MAC list is read from the process's write directory, fixed at its first use.
const testsupport::ProcessWriteDir processWriteDir("bmcwrite");
// The same path CheckMacAddress reads. It must stay below processWriteDir: globals of one source
// file are built in the order they are declared, and the directory has to be set before it is
// asked for.
const std::string macList = joinPath(GetWriteDirectory(), "macrange.xml");
// The common files keep theirs too (the SMBIOS lock's among them): read here, before a fixture's
// temporary write directory could be the one kept and made again after it is gone.
[[maybe_unused]] const std::string keptWriteDir = getWriteDirectory();

// The names come in document order, so the comparisons below also check the order in which DoID
// adds the tests.
std::vector<std::string> testNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject* test : element.selectNodes("test")) names.push_back(test->getAttribute("name"));
  return names;
}

// An empty result is how the tests below recognize a device that gave no identity.
std::vector<std::string> propertyNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject* p : element.selectNodes("property")) names.push_back(p->getAttribute("name"));
  return names;
}

std::string property(const XmlObject& element, const std::string& name) {
  return element.getValue("property[@name='" + name + "']/@value", "<none>");
}

// The record is written through the object pointer, so readObjectPointer can build the device
// again from it. Comparing two such records compares all that the devices store.
std::string stored(const Persistent& object) {
  optstream out;
  out.writeObjectPointer(&object);
  return out.buffer();
}

// The device identified against a scripted Get Device ID.
XmlObject identifiedWith(BmcDevice& device, const ScriptedController::Reply& reply, std::vector<ScriptedController::Sent>* sent,
                         bool catalogOnly = false) {
  auto controller = std::make_unique<ScriptedController>();
  // Only this request has a scripted answer. The others DoID may send, such as the LAN address
  // request, find none here.
  controller->replies[{0x06, 0x01}] = reply;
  controller->sent = sent;
  // The device takes over the controller, which keeps writing to the caller's sent list; that list
  // must outlive the device's use of it.
  device.SetController(std::move(controller));
  XmlObject element("<device name='BMC'/>");
  device.DoID(element, catalogOnly);
  return element;
}

// Follows one device through a full Discover and then through a stored record. The model joins the
// manufacturer 0x0B (11) and the product 0x2001 (8193) in decimal.
TEST_F(Bmc, IdentificationNamesTheControllerAndKeepsOnlyTheFirmwareVersion) {
  install("imb='yes' firmware='2.10' manufacturer='0x0B' product='0x2001'", "", false);
  BmcDevice device("BMC");
  const XmlObject element(device.Discover(false));
  EXPECT_EQ(element.getAttribute("caption"), "IPMI Device");
  EXPECT_EQ(element.getAttribute("description"), "Baseboard Management Controller");
  EXPECT_EQ(propertyNames(element), (std::vector<std::string>{"Name", "Description", "Model"})) << element.toString();
  EXPECT_EQ(property(element, "Name"), "IPMI Controller 20");
  EXPECT_EQ(property(element, "Description"), "BMC 20 - IPMI v2.0 - fw v2.10.0.0.0.0");
  EXPECT_EQ(property(element, "Model"), "11-8193");
  EXPECT_EQ(testNames(element), (std::vector<std::string>{"BmcSelfTest", "ChassisUidTest"}));
  EXPECT_EQ(device.GetController(), nullptr) << "released after identification";

  // Of the texts made by identification only the firmware version is serialized, so the restored
  // device has an empty description. Storing it again must give the same record, which shows that
  // reading took back all that was written.
  iptstream in(stored(device), iptstream::memory);
  BmcDevice* back = nullptr;
  in.readObjectPointer(back);
  // readObjectPointer hands back a raw pointer; the unique_ptr takes it over before the first
  // assertion can leave the test.
  std::unique_ptr<BmcDevice> restored(back);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetFirmwareVersion(), "2.10");
  EXPECT_EQ(restored->GetDescriptionText(), "");
  EXPECT_EQ(stored(*restored), stored(device));
}

TEST_F(Bmc, GetDeviceIdIsDecodedOnlyFromACompleteAnswer) {
  install("imb='yes'", "", false);
  struct Case {
    const char* what;
    ScriptedController::Reply reply;
    std::string description, firmware;
  };
  // Eleven bytes, the shortest answer that counts as an identity. Byte 2 is 0x81, whose top bit
  // must not reach the major version, and byte 8 is 0xF1, whose upper four bits must not reach the
  // manufacturer.
  const std::vector<std::uint8_t> base = {0x20, 0x81, 0x81, 0x05, 0x20, 0x0F, 0x0B, 0x00, 0xF1, 0x01, 0x20};
  // Puts the IPMI version code in byte 4 and appends the optional auxiliary bytes from byte 11 on.
  auto with = [&](std::vector<std::uint8_t> extra, std::uint8_t version) {
    std::vector<std::uint8_t> data = base;
    data[4] = version;
    data.insert(data.end(), extra.begin(), extra.end());
    return data;
  };
  // The first three rows are complete and differ in the version code and the auxiliary bytes; 20h
  // is not a known code and prints as v0.0, and absent auxiliary bytes print as zeros. The last
  // three must leave no identity: an error code with full data, an answer one byte short, and a
  // request that was not carried.
  const Case cases[] = {
      {"version 20h, available bit, auxiliary bytes", {true, 0, with({1, 2, 3, 4}, 0x20)},
       "BMC 20 - IPMI v0.0 - fw v1.05.1.2.3.4", "1.05"},
      {"version 51h", {true, 0, with({}, 0x51)}, "BMC 20 - IPMI v1.5 - fw v1.05.0.0.0.0", "1.05"},
      {"version 01h", {true, 0, with({}, 0x01)}, "BMC 20 - IPMI v1.0 - fw v1.05.0.0.0.0", "1.05"},
      {"an error completion", {true, 0xC1, with({}, 0x02)}, "<none>", ""},
      {"ten bytes", {true, 0, std::vector<std::uint8_t>(base.begin(), base.end() - 1)}, "<none>", ""},
      {"not carried", {false, 0, {}}, "<none>", ""},
  };
  for (const Case& c : cases) {
    BmcDevice device("BMC");
    std::vector<ScriptedController::Sent> sent;
    std::string log;
    XmlObject element;
    log = testsupport::debugOutputOf([&] { element = identifiedWith(device, c.reply, &sent); });
    EXPECT_EQ(property(element, "Description"), c.description) << c.what;
    EXPECT_EQ(device.GetFirmwareVersion(), c.firmware) << c.what;
    EXPECT_EQ(testNames(element).front(), "BmcSelfTest") << c.what << ": tests are made without an identity";
    // An empty expected firmware marks the rows without an identity; for those not even a partial
    // set of properties may appear.
    if (c.firmware.empty()) {
      EXPECT_TRUE(propertyNames(element).empty()) << c.what << element.toString();
    } else {
      EXPECT_EQ(property(element, "Model"), "65547-8193") << c.what;
    }
    // This line is kept for a request that was not carried; an error or a short answer has a debug
    // line of its own.
    if (!c.reply.delivered) {
      EXPECT_NE(log.find("BMC Firmware - driver not installed\n"), std::string::npos) << log;
    }
  }
  // A reply the controller cuts short is no identity either.
  install("imb='yes'", "<fault netFn='0x06' command='0x01' length='6'/>", false);
  // The same rule on the simulated controller, through Discover: the fault cuts the answer to six
  // bytes, fewer than the eleven needed.
  BmcDevice cut("BMC");
  EXPECT_TRUE(propertyNames(XmlObject(cut.Discover(false))).empty());
}

TEST_F(Bmc, TheCatalogAsksNothingAndTheUidTestFollowsTheSwitchAndTheMachineId) {
  install("imb='yes'", "", false);
  const ScriptedController::Reply answer{true, 0, {0x20, 0x01, 0x03, 0x05, 0x02, 0, 0, 0, 0, 0, 0}};
  // The list gathers requests over all the calls below, so the check that it is empty has to come
  // before the first identification that is not for the catalog.
  std::vector<ScriptedController::Sent> sent;
  BmcDevice device("BMC");
  sysconf("<APPARATUS type='IPMI' enable='0'/>");
  // For the catalog both tests are listed although the switch is off, and the scripted controller
  // is not asked.
  EXPECT_EQ(testNames(identifiedWith(device, answer, &sent, true)),
            (std::vector<std::string>{"BmcSelfTest", "ChassisUidTest"}));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(testNames(identifiedWith(device, answer, &sent)), std::vector<std::string>{"BmcSelfTest"});
  // Takes the switch away again, so that in the next check the known machine id alone keeps the
  // UID test out.
  sysconf("");
  identity("0A4B");
  EXPECT_EQ(testNames(identifiedWith(device, answer, &sent)), std::vector<std::string>{"BmcSelfTest"})
      << "a known machine id";
}

TEST_F(Bmc, TheApparatusSwitchIsOnUnlessItsLowByteIsZero) {
  struct Case {
    const char* sysconf;
    bool enabled;
  };
  // Off needs an APPARATUS of type IPMI under this machine's own key with a number whose low byte
  // is zero. A missing file, element or attribute, an empty value, another type or another
  // machine's key all leave the switch on.
  const Case cases[] = {
      {nullptr, true},
      {"<sysconf><SYSTEM key='BmcBox'/></sysconf>", true},
      {"<sysconf><SYSTEM key='BmcBox'><APPARATUS type='IPMI' enable=''/></SYSTEM></sysconf>", true},
      {"<sysconf><SYSTEM key='BmcBox'><APPARATUS type='IPMI' enable='0'/></SYSTEM></sysconf>", false},
      {"<sysconf><SYSTEM key='BmcBox'><APPARATUS type='IPMI' enable='256'/></SYSTEM></sysconf>", false},
      {"<sysconf><SYSTEM key='BmcBox'><APPARATUS type='IPMI' enable='1'/></SYSTEM></sysconf>", true},
      {"<sysconf><SYSTEM key='BmcBox'><APPARATUS type='uid' enable='0'/><APPARATUS type='IPMI'/></SYSTEM></sysconf>",
       true},
      {"<sysconf><SYSTEM key='Other'><APPARATUS type='IPMI' enable='0'/></SYSTEM></sysconf>", true},
  };
  for (const Case& c : cases) {
    // Removes the file of the row before, so the null row really runs without one.
    std::remove(dir_.file("sysconf.xml").c_str());
    if (c.sysconf) testsupport::writeTextFile(dir_.file("sysconf.xml"), c.sysconf);
    EXPECT_EQ(IsIpmiApparatusEnabled(), c.enabled) << (c.sysconf ? c.sysconf : "no sysconf");
  }
}

TEST_F(Bmc, TheFactoryChecksTheLanMacAgainstTheSitesPrefixes) {
  struct Case {
    const char* what;
    const char* list;  // null: no file
    const char* lanMac;
    std::string value, status;
  };
  const std::string valid = "Valid MAC Address", invalid = "MAC Address not found or out of range";
  // Each row gives a prefix list and the address the controller tells. An entry matches on its
  // first six characters, case included: "02-A0-FF" fits 02-A0-C9-10-20-3F because both begin
  // "02-A0-", while "02-a0-c9" does not. A five-character entry met before the match makes the
  // result invalid, but after the match it is not reached. The all-zero and all-ones addresses
  // fail although their prefixes are listed.
  const Case cases[] = {
      {"no list", nullptr, "02:A0:C9:10:20:3F", "<none>", invalid},
      {"another root", "<macs><mac>02-A0-C9</mac></macs>", "02:A0:C9:10:20:3F", "<none>", invalid},
      {"a malformed list", "<maclist><mac>", "02:A0:C9:10:20:3F", "<none>", invalid},
      {"its prefix", "<maclist><mac>00-11-22</mac><mac>02-A0-C9</mac></maclist>", "02:A0:C9:10:20:3F",
       "02-A0-C9-10-20-3F", valid},
      {"a short entry first", "<maclist><mac>02-a0</mac><mac>02-A0-C9</mac></maclist>", "02:A0:C9:10:20:3F", "<none>",
       invalid},
      {"the match first", "<maclist><mac>02-A0-C9</mac><mac>02-a0</mac></maclist>", "02:A0:C9:10:20:3F",
       "02-A0-C9-10-20-3F", valid},
      {"lower case", "<maclist><mac>02-a0-c9</mac></maclist>", "02:A0:C9:10:20:3F", "<none>", invalid},
      {"six characters count", "<maclist><mac>02-A0-FF</mac></maclist>", "02:A0:C9:10:20:3F", "02-A0-C9-10-20-3F",
       valid},
      {"no match", "<maclist><mac>02-B0-C9</mac></maclist>", "02:A0:C9:10:20:3F", "<none>", invalid},
      {"all zero", "<maclist><mac>00-00-00</mac></maclist>", "00:00:00:00:00:00", "<none>", invalid},
      {"all ones", "<maclist><mac>FF-FF-FF</mac></maclist>", "FF:FF:FF:FF:FF:FF", "<none>", invalid},
      {"no address told", "<maclist><mac>02-A0-C9</mac></maclist>", nullptr, "<none>", invalid},
  };
  factory(true);
  for (const Case& c : cases) {
    std::remove(macList.c_str());
    if (c.list) testsupport::writeTextFile(macList, c.list);
    // A null address leaves the attribute out altogether, so the controller has none to tell.
    install(std::string("imb='yes'") + (c.lanMac ? std::string(" lanMac='") + c.lanMac + "'" : ""), "", false);
    BmcDevice device("BMC");
    const XmlObject element(device.Discover(false));
    EXPECT_EQ(property(element, "MACAddressValue"), c.value) << c.what;
    EXPECT_EQ(property(element, "MACAddressStatus"), c.status) << c.what;
  }
  // Outside the factory, or with the health driver, the check leaves nothing.
  testsupport::writeTextFile(macList, "<maclist><mac>02-A0-C9</mac></maclist>");
  // The first round is outside the factory; the second is in it, but with the health driver. The
  // list would match the address in both, so it is the mode that keeps the MAC properties away,
  // not a failed check.
  for (bool factoryMode : {false, true}) {
    factory(factoryMode);
    // The health driver is used on a known machine.
    if (factoryMode) identity("0A4B");
    // Health availability must be worked out anew for each round, since the machine id and the
    // installed drivers change between them.
    vm::detail::resetHealthAvailabilityForTests();
    install("imb='yes' lanMac='02:A0:C9:10:20:3F'", "", factoryMode);
    BmcDevice device("BMC");
    EXPECT_EQ(propertyNames(XmlObject(device.Discover(false))), (std::vector<std::string>{"Name", "Description", "Model"}));
  }
  // The list lies in the directory shared by the whole process, not in the fixture's own, so it
  // would still be there for later tests.
  std::remove(macList.c_str());
}

TEST_F(Bmc, TheSelfTestJudgesTheResultByteAndAnErrorReply) {
  struct Case {
    std::string section, attributes;
    std::string outcome, line;
  };
  // Only 55h and FFh pass. Code C1h arrives as a reply and is named in the failure, while C0h ends
  // as a request that was not carried. With a length of 1 the result byte 57h does arrive, yet it
  // is not judged, because the second byte is missing.
  const Case cases[] = {
      {"", "selfTest='55 00'", "passed", "No Failures Detected in BMC Self Test - result = 55"},
      {"", "selfTest='FF 00'", "passed", "BMC Self Test - Reserved response code - result = ff"},
      {"", "selfTest='56 00'", "ASM BMC Self Test Results Error | - self test result: 56h|",
       "BMC Self Test not supported - result = 56"},
      {"", "selfTest='57 03'", "ASM BMC Self Test Results Error | - self test result: 57h|",
       "Corrupted or inaccessible data or devices - result = 57 3"},
      {"", "selfTest='58 00'", "ASM BMC Self Test Results Error | - self test result: 58h|",
       "Fatal hardware error - result = 58"},
      {"", "selfTest='20 00'", "ASM BMC Self Test Results Error | - self test result: 20h|",
       "Device internal failure - result = 20"},
      {"<fault netFn='0x06' command='0x04' code='0xC1'/>", "selfTest='55 00'",
       "ASM BMC Self Test Results Error | - completion code: c1h|", "completion code C1h"},
      {"<fault netFn='0x06' command='0x04' code='0xC0'/>", "", "IPMI driver not found or loaded ||",
       "IPMI Driver failed in BMC self test"},
      // A reply cut short: its completion code is 0, so the failure names the length.
      {"<fault netFn='0x06' command='0x04' length='1'/>", "selfTest='57 03'",
       "ASM BMC Self Test Results Error | - 1 of 2 result bytes|", "no result, 1 of 2 result bytes"},
      {"<fault netFn='0x06' command='0x04' length='0'/>", "selfTest='55 00'",
       "ASM BMC Self Test Results Error | - 0 of 2 result bytes|", "no result, 0 of 2 result bytes"},
  };
  for (const Case& c : cases) {
    install("imb='yes' " + c.attributes, c.section, false);
    BmcDevice device("BMC");
    // Gives the device its controller; the device at the end of this test goes without the call
    // and fails as if there were no driver.
    device.Initialize();
    BmcSelfTest test(&device);
    std::string outcome;
    const std::string log = testsupport::debugOutputOf([&] { outcome = sysmantest::outcomeOf(test); });
    EXPECT_EQ(outcome, c.outcome) << c.attributes << c.section;
    // Searched as a part of the log, since some of the lines carry a "Failed" prefix that the
    // table leaves out.
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  BmcDevice never("BMC");
  BmcSelfTest test(&never);
  EXPECT_EQ(sysmantest::outcomeOf(test), "IPMI driver not found or loaded ||") << "outside the bracket";
}

TEST_F(Bmc, SetUidSendsEachOptionsDataAndAnswersTheCompletion) {
  install("imb='yes'", "", false);
  struct Case {
    int option;
    std::uint8_t seconds;
    std::vector<std::uint8_t> data;
  };
  // Option 1 sets the second byte, option 3 puts the seconds in the first (30 is 0x1E), and option
  // 4 sends a single zero. Option 2 sends no data. The unknown option 7 also sends none, ignores
  // its seconds and adds a debug line.
  const Case cases[] = {{1, 0, {0x00, 0x01}}, {2, 0, {}}, {3, 30, {0x1E, 0x00}}, {4, 0, {0x00}}, {7, 9, {}}};
  for (const Case& c : cases) {
    std::vector<ScriptedController::Sent> sent;
    auto controller = std::make_unique<ScriptedController>();
    controller->replies[{0x00, 0x04}] = {true, 0, {}};
    // The list is declared before the device, so it is still there whenever the device's
    // controller writes to it.
    controller->sent = &sent;
    BmcDevice device("BMC");
    device.SetController(std::move(controller));
    bool done = false;
    const std::string log = testsupport::debugOutputOf([&] { done = device.SetUid(c.option, c.seconds); });
    EXPECT_TRUE(done);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].netFn, 0x00);
    EXPECT_EQ(sent[0].command, 0x04);
    EXPECT_EQ(sent[0].data, c.data) << c.option;
    EXPECT_EQ(log.find("Invalid option") != std::string::npos, c.option == 7);
  }
  // A refusal and a request that is not carried differ for the caller: completion code CCh gives
  // false, while a controller without a scripted reply makes SetUid throw.
  auto refusing = std::make_unique<ScriptedController>();
  refusing->replies[{0x00, 0x04}] = {true, 0xCC, {}};
  BmcDevice device("BMC");
  device.SetController(std::move(refusing));
  EXPECT_FALSE(device.SetUid(1));
  device.SetController(std::make_unique<ScriptedController>());
  try {
    device.SetUid(4);
    ADD_FAILURE() << "a request not carried";
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "Indefinite UID ON not supported");
  }
}

TEST_F(Bmc, ChassisIdentifySwitchesTheOneUidLightAndAnIntervalRunsOut) {
  install("imb='yes'", "<led type='1' state='0'/>", false);
  BmcDevice device("BMC");
  device.Initialize();
  // 255 is the longest interval the single byte can hold; the wait after it is one second longer.
  EXPECT_TRUE(device.SetUid(3, 255));
  platform::sleepMs(256000);
  EXPECT_FALSE(platform::uidLightOn()) << "the interval is over";
  std::vector<platform::LedChange> changes;
  // The log holds the changes of other lights too, so only those of the UID light are counted.
  for (const platform::LedChange& change : platform::ledChanges())
    if (change.where == "uid") changes.push_back(change);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].value, 1u);
  EXPECT_EQ(changes[1].value, 0u);
  EXPECT_LE(changes[1].ms - changes[0].ms, 255000u) << "off when the interval ran out, not when it was looked at";
  EXPECT_TRUE(device.SetUid(1));
  platform::sleepMs(256000);
  EXPECT_TRUE(platform::uidLightOn()) << "on until switched off";
  EXPECT_TRUE(device.SetUid(4));
  EXPECT_FALSE(platform::uidLightOn());
  // The first pair comes from the interval, the second from switching on with force and then off.
  EXPECT_EQ(platform::ledValues("uid"), (std::vector<std::uint32_t>{1, 0, 1, 0}));
  // A controller without the force byte refuses it and leaves the light alone.
  install("imb='yes' identifyForce='unsupported'", "", false);
  // Initialized again so that the device works with the controller just installed, not the one
  // before it.
  device.Initialize();
  EXPECT_FALSE(device.SetUid(1));
  // The count is unchanged, so the refused request recorded no change of the light.
  EXPECT_EQ(platform::ledValues("uid").size(), 4u);
  EXPECT_TRUE(device.SetUid(2));
  EXPECT_EQ(platform::ledValues("uid").back(), 1u) << "on for the controller's own interval";
}

// The refusal comes back as a reply with code D4h. That is why the self test names a completion
// code instead of a missing driver, and why SetUid answers false instead of throwing. The node's
// count shows that no request reached it.
TEST_F(Bmc, OnTheHostsControllerTheSelfTestAndIdentifyAreRefusedUnsent) {
  bmcdevicetest::HostNode node;
  install("source='host'", "", false);
  BmcDevice device("BMC");
  device.Initialize();
  BmcSelfTest test(&device);
  EXPECT_EQ(sysmantest::outcomeOf(test), "ASM BMC Self Test Results Error | - completion code: d4h|");
  EXPECT_FALSE(device.SetUid(1));
  EXPECT_FALSE(device.SetUid(4));
  EXPECT_EQ(node.sent, 0);
}

TEST_F(Bmc, ACopyHoldsNoControllerAndNoTexts) {
  install("imb='yes' firmware='3.05'", "", false);
  BmcDevice device("BMC");
  device.Initialize();
  XmlObject element("<device/>");
  // Run between Initialize and Uninitialize, so the device holds both a controller and a firmware
  // version when it is copied, cloned and stored.
  device.DoID(element, false);
  BmcDevice copy(device);
  EXPECT_NE(device.GetController(), nullptr);
  EXPECT_EQ(copy.GetController(), nullptr);
  EXPECT_EQ(copy.GetFirmwareVersion(), "");
  std::unique_ptr<Persistent> clone(device.Clone());
  // A record taken while a controller is held names it; the restored device holds none.
  iptstream in(stored(device), iptstream::memory);
  BmcDevice* back = nullptr;
  in.readObjectPointer(back);
  std::unique_ptr<BmcDevice> restored(back);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetController(), nullptr);
  EXPECT_EQ(restored->GetFirmwareVersion(), "3.05");
  device.Uninitialize();
  // Looked at after the original has released its controller: the clone must never have shared it.
  EXPECT_EQ(dynamic_cast<IpmiDevice&>(*clone).GetController(), nullptr);
}

}  // namespace
