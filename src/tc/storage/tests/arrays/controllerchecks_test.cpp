/*
 * Runs the controller checks against a simulated port and compares the outcome's state, caption
 * and text, and often the exact commands sent. The Controller fixture builds a real QaciDevice on
 * that port and answers from fields a test may set after construction. Most tests walk a table of
 * cases and make a new fixture for each, so that neither replies nor recorded commands carry over.
 * The last test saves a device with its checks to a memory stream and inspects the restored copy.
 */
#include "tc/storage/tests/arrays/controllerchecks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using qacitest::Bytes;
using qacitest::Reply;
using qacitest::Request;

// Complete command blocks, used both to choose the reply and to check what was sent. Byte 8 tells
// the two values apart, and the opcodes differ too: 26h for the version, 27h for the width.
const Bytes versionRead = {0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xD7, 0};
const Bytes widthRead = {0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xD8, 0};

// A controller answering the diagnostics ROM version and the link width with the given bytes, and each
// command with the given status.
struct Controller {
  // Declared before the device, so it is built first and destroyed last and the device does not
  // outlive its port.
  qacitest::QaciPort port;
  std::unique_ptr<QaciDevice> device;
  // Copied whole into the caller's buffer with no length check, so a case should keep to 2 bytes
  // for the version and 4 for the width.
  Bytes version{0, 0}, width{0, 0, 0, 0};
  // Two separate ways to fail: a SCSI status, which the checks test themselves, and a command
  // status, which makes the run fail even while the SCSI status is 0.
  std::uint8_t scsiStatus = 0;
  std::uint16_t commandStatus = 0;
  std::size_t identified = 0;
  Controller() {
    // Set before the device is made, since its constructor already sends requests. The lambda
    // holds this fixture's address, so a copied or moved Controller would still answer from the
    // old object's fields.
    port.answer = [this](const Request& r, std::uint8_t* data, Reply& reply) {
      // The length test comes first so that byte 6 exists when it is read. Other commands are left
      // alone, so the statuses a test sets reach only commands with 42h, 98h or 99h in byte 6.
      if (r.cdb.size() < 10 || (r.cdb[6] != 0x42 && r.cdb[6] != 0x98 && r.cdb[6] != 0x99)) return;
      if (r.cdb == versionRead) std::copy(version.begin(), version.end(), data);
      if (r.cdb == widthRead) std::copy(width.begin(), width.end(), data);
      reply.scsiStatus = scsiStatus;
      reply.commandStatus = commandStatus;
    };
    device = std::make_unique<QaciDevice>(qacitest::port, "QACI0");
    // Taken after construction: the requests counted here are the device's own start-up traffic,
    // which sent() skips.
    identified = port.requests().size();
  }
  // Lists only the commands since construction, in the order sent, so a test can demand an exact
  // list or an empty one.
  std::vector<Bytes> sent() const {
    std::vector<Bytes> cdbs;
    auto all = port.requests();
    for (std::size_t i = identified; i < all.size(); ++i) cdbs.push_back(all[i].cdb);
    return cdbs;
  }
};

using Outcome = storagetest::RunOutcome;
constexpr auto run = storagetest::runOnce;

// Keeps the catalog's order, which the callers compare as well. The strings are copied out before
// the XML object owning the nodes goes away.
std::vector<std::string> parameterNames(Test& test) {
  std::vector<std::string> names;
  XmlObject entry(test.ToXml());
  for (const XmlObject* p : entry.selectNodes("parameter")) names.push_back(p->getAttribute("name"));
  return names;
}

// Replies are written low byte first, so {0x28, 0x01} shows as 0128 in the message. Absent and
// empty attributes both mean 0, and "1FF" passes against FFh because only its low byte counts.
TEST(RaidDiagFirmwareVersionCheck, ComparesTheVersionHighByteFirst) {
  struct Case {
    const char* command;
    Bytes reply;
    bool passed;
    const char* text;
  } cases[] = {
      {"<runTest retries='0'/>", {0, 0}, true, ""},
      {"<runTest retries='0' DiagFWVersionByte0='' DiagFWVersionByte1=''/>", {0, 0}, true, ""},
      {"<runTest retries='0'/>", {0x28, 0x01}, false,
       "Diagnostics Firmware Version 0128 does not match user defined version of 0000"},
      {"<runTest retries='0' DiagFWVersionByte0='34' DiagFWVersionByte1='12'/>", {0x34, 0x12}, true, ""},
      {"<runTest retries='0' DiagFWVersionByte0='34' DiagFWVersionByte1='12'/>", {0x35, 0x12}, false,
       "Diagnostics Firmware Version 1235 does not match user defined version of 1234"},
      {"<runTest retries='0' DiagFWVersionByte0='1FF' DiagFWVersionByte1='0'/>", {0xFF, 0}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Controller controller;
    controller.version = c.reply;
    RaidDiagFirmwareVersionCheck test("NvramDiagFwVerTest", controller.device.get(), "Diagnostics Firmware Version Test");
    const Outcome o = run(test, c.command);
    EXPECT_EQ(o.state, c.passed ? "passed" : "failed");
    EXPECT_EQ(o.caption, c.passed ? "" : "Diagnostics Firmware Version MisMatch");
    EXPECT_EQ(o.text, c.text);
    // One read and nothing else, whether the versions match or not.
    EXPECT_EQ(controller.sent(), std::vector<Bytes>{versionRead});
  }
}

TEST(RaidDiagFirmwareVersionCheck, AnUnreadableVersionOrABadValueFailsWithoutAComparison) {
  Controller refused;
  // The SCSI status stays 0 here, so the failure comes from the command status alone.
  refused.commandStatus = 4;
  RaidDiagFirmwareVersionCheck a("NvramDiagFwVerTest", refused.device.get(), "");
  EXPECT_EQ(run(a, "<runTest retries='0'/>").state, "failed");

  // A reply under CHECK CONDITION reads zeros: it must not pass as version 0000.
  Controller notGood;
  // The fixture's version is 0000, the same as the default expected one, so only the status check
  // can fail this run.
  notGood.scsiStatus = 2;
  RaidDiagFirmwareVersionCheck b("NvramDiagFwVerTest", notGood.device.get(), "");
  const Outcome o = run(b, "<runTest retries='0'/>");
  EXPECT_EQ(o.state, "failed");
  EXPECT_EQ(o.caption, "Could not read the diagnostics firmware version");

  Controller any;
  RaidDiagFirmwareVersionCheck c("NvramDiagFwVerTest", any.device.get(), "");
  // G is no hexadecimal digit. The value is parsed before the read, so the port must see no
  // command.
  EXPECT_EQ(run(c, "<runTest retries='0' DiagFWVersionByte0='G1'/>").state, "failed");
  EXPECT_TRUE(any.sent().empty());
}

// The kind goes straight into byte 6 of the command. A refused command (status 4) has still been
// sent, while the unknown kind 0 fails without sending anything.
TEST(RaidDiagNVRAM, SendsItsKindAndPassesOnceAccepted) {
  struct Case {
    std::uint8_t kind;
    std::uint16_t commandStatus;
    std::vector<Bytes> sent;
    const char* state;
  } cases[] = {
      {0x98, 0, {{0x27, 0, 0, 0, 0, 0, 0x98, 0, 0, 0}}, "passed"},
      {0x99, 0, {{0x27, 0, 0, 0, 0, 0, 0x99, 0, 0, 0}}, "passed"},
      {0x98, 4, {{0x27, 0, 0, 0, 0, 0, 0x98, 0, 0, 0}}, "failed"},
      {0, 0, {}, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Controller controller;
    controller.commandStatus = c.commandStatus;
    RaidDiagNVRAM test("BackgroundTask", controller.device.get(), c.kind, "Background Task");
    EXPECT_EQ(run(test, "<runTest retries='0'/>").state, c.state);
    EXPECT_EQ(controller.sent(), c.sent);
  }
}

// Reads the catalog entries only; no check is run. "retries" comes first in each list because the
// base class adds it before the derived class appends its own parameters.
TEST(ControllerChecks, CatalogEntriesAndFlags) {
  Controller controller;
  RaidDiagFirmwareVersionCheck version("NvramDiagFwVerTest", controller.device.get(), "Diagnostics Firmware Version Test");
  EXPECT_EQ(parameterNames(version), (std::vector<std::string>{"retries", "DiagFWVersionByte0", "DiagFWVersionByte1"}));
  XmlObject entry(version.ToXml());
  EXPECT_EQ(entry.getAttribute("caption"), "Diagnostics Firmware Version Test");
  // Points into entry, which must outlive it. The assertion after it ends the test before a null
  // pointer could be used.
  const XmlObject* byte1 = entry.selectNode("parameter[@name='DiagFWVersionByte1']");
  ASSERT_NE(byte1, nullptr);
  EXPECT_EQ(byte1->getAttribute("type"), "dword");
  EXPECT_EQ(byte1->getAttribute("caption"), "Diagnostics Firmware Version Byte 1");

  RaidDiagNVRAM nvram("BackgroundTaskDisable", controller.device.get(), 0x98, "");
  EXPECT_EQ(parameterNames(nvram), std::vector<std::string>{"retries"});
  // With an empty caption argument the catalog caption stays empty, as the class sets no default
  // of its own.
  EXPECT_EQ(XmlObject(nvram.ToXml()).getAttribute("caption"), "");

  LocalNvramHeaderTest header("LocalNvramHeaderTest", controller.device.get());
  XmlObject headerEntry(header.ToXml());
  EXPECT_EQ(headerEntry.getAttribute("caption"), "Local NVRAM Header Test");
  EXPECT_EQ(parameterNames(header), (std::vector<std::string>{"retries", "ExpectedPciVendorId", "ExpectedPciDeviceId"}));

  ExpressLinkWidthTest width("ExpressLinkWidthTest", controller.device.get(), "PCI express link width test");
  EXPECT_EQ(parameterNames(width), (std::vector<std::string>{"retries", "LinkWidth"}));
  EXPECT_EQ(XmlObject(width.ToXml()).getAttribute("caption"), "PCI express link width test");
}

// Expected IDs are decimal: 4660 is 1234h and 22136 is 5678h. "0x3245" stops at the x and so
// expects 0, "12869abc" gives 12869 = 3245h, and 69697 wraps to 4161 = 1041h. The last case
// differs by one in the device ID alone (4158 is 103Eh), yet the message lists both pairs.
TEST(LocalNvramHeaderTest, ComparesTheHeaderIdsWithTheLeadingDecimalDigits) {
  struct Case {
    const char* command;
    std::uint16_t vendor, device;
    bool passed;
    const char* text;
  } cases[] = {
      {"<runTest retries='0'/>", 0x3245, 0x103D, false,
       "Expected PCI Vendor ID = 0xdead, Found PCI Vendor ID = 0x3245, Expected PCI Device ID = 0xdead, "
       "Found PCI Device ID = 0x103d, "},
      {"<runTest retries='0'/>", 0xDEAD, 0xDEAD, true, ""},
      {"<runTest retries='0' ExpectedPciVendorId='4660' ExpectedPciDeviceId='22136'/>", 0x1234, 0x5678, true, ""},
      {"<runTest retries='0' ExpectedPciVendorId='0' ExpectedPciDeviceId='0'/>", 0, 0, true, ""},
      {"<runTest retries='0' ExpectedPciVendorId='0x3245' ExpectedPciDeviceId='0x103D'/>", 0, 0, true, ""},
      {"<runTest retries='0' ExpectedPciVendorId='12869abc' ExpectedPciDeviceId='69697'/>", 0x3245, 0x1041, true, ""},
      {"<runTest retries='0' ExpectedPciVendorId='12869' ExpectedPciDeviceId='4158'/>", 0x3245, 0x103D, false,
       "Expected PCI Vendor ID = 0x3245, Found PCI Vendor ID = 0x3245, Expected PCI Device ID = 0x103e, "
       "Found PCI Device ID = 0x103d, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A bare LaciDevice is enough, with no simulated port: the IDs are set on it directly and the
    // check only reads them back.
    LaciDevice controller;
    controller.SetLocalNvramIds(c.vendor, c.device);
    LocalNvramHeaderTest test("LocalNvramHeaderTest", &controller);
    const Outcome o = run(test, c.command);
    EXPECT_EQ(o.state, c.passed ? "passed" : "failed");
    EXPECT_EQ(o.caption, c.passed ? "" : "Local NVRAM header of controller does not match vendor/device id");
    EXPECT_EQ(o.text, c.text);
  }
}

// The replies are little-endian, so {0x10, 0, 0, 0} is 16 lanes. The cases cover matches,
// mismatches, both kinds of failing status and a value that does not parse.
TEST(ExpressLinkWidthTest, ComparesTheLanesAndFailsAnUnreadWidth) {
  struct Case {
    const char* command;
    Bytes reply;
    std::uint8_t scsiStatus;
    std::uint16_t commandStatus;
    const char* state;
    const char* text;
    // False only for "8x", which fails in parsing before the command is built.
    bool sends;
  } cases[] = {
      {"<runTest retries='0'/>", {0, 0, 0, 0}, 0, 0, "passed", "", true},
      {"<runTest retries='0' LinkWidth='0'/>", {4, 0, 0, 0}, 0, 0, "failed", "Expected value = 0, and actual value = 4",
       true},
      {"<runTest retries='0' LinkWidth='8'/>", {8, 0, 0, 0}, 0, 0, "passed", "", true},
      {"<runTest retries='0' LinkWidth='8'/>", {4, 0, 0, 0}, 0, 0, "failed", "Expected value = 8, and actual value = 4",
       true},
      {"<runTest retries='0' LinkWidth='16'/>", {0x10, 0, 0, 0}, 0, 0, "passed", "", true},
      {"<runTest retries='0' LinkWidth='8'/>", {8, 0, 0, 0}, 0, 4, "failed", nullptr, true},
      // Zeros read under CHECK CONDITION are no width of 0.
      {"<runTest retries='0'/>", {0, 0, 0, 0}, 2, 0, "failed", "SCSI status 02h", true},
      {"<runTest retries='0' LinkWidth='8x'/>", {8, 0, 0, 0}, 0, 0, "failed", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Controller controller;
    controller.width = c.reply;
    controller.scsiStatus = c.scsiStatus;
    controller.commandStatus = c.commandStatus;
    ExpressLinkWidthTest test("ExpressLinkWidthTest", controller.device.get(), "");
    const Outcome o = run(test, c.command);
    EXPECT_EQ(o.state, c.state);
    // A null text marks the cases whose message comes from outside the check, so only their state
    // is compared.
    if (c.text) {
      EXPECT_EQ(o.text, c.text);
    }
    EXPECT_EQ(controller.sent(), c.sends ? std::vector<Bytes>{widthRead} : std::vector<Bytes>{});
  }
}

// The device is the object written, so its tests travel inside it and their back references can
// lead to the restored device.
TEST(ControllerChecks, RestoredCopiesKeepControllerAndKind) {
  Controller controller;
  auto* nvram = new RaidDiagNVRAM("BackgroundTaskEnable", controller.device.get(), 0x99, "Background Task Enable");
  auto* width = new ExpressLinkWidthTest("ExpressLinkWidthTest", controller.device.get(), "");
  controller.device->AddTest(nvram);
  controller.device->AddTest(width);
  optstream out;
  out.writeObjectPointer(controller.device.get());
  iptstream in(out.buffer(), iptstream::memory);
  QaciDevice* restored = nullptr;
  in.readObjectPointer(restored);
  ASSERT_NE(restored, nullptr);
  // Reading creates a new device, which this pointer frees at the end of the test, also when a
  // later assertion returns early.
  std::unique_ptr<QaciDevice> owned(restored);
  auto* copy = dynamic_cast<RaidDiagNVRAM*>(restored->FindTest("BackgroundTaskEnable"));
  ASSERT_NE(copy, nullptr);
  // The kind is the field RaidDiagNVRAM adds to the stream; a default-constructed copy would hold
  // 0.
  EXPECT_EQ(copy->GetKind(), 0x99);
  EXPECT_EQ(copy->GetCaption(), "Background Task Enable");
  auto* widthCopy = dynamic_cast<ExpressLinkWidthTest*>(restored->FindTest("ExpressLinkWidthTest"));
  ASSERT_NE(widthCopy, nullptr);
  // The original controller is still alive, so a copy that kept the old address would differ from
  // restored here.
  EXPECT_EQ(widthCopy->GetDevice(), restored);
}

}  // namespace
