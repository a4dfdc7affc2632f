/*
 * Runs four kinds of controller test, each through a DoRun that returns true on success and throws
 * a ZunError with the details when a value does not match. The comparing tests parse their
 * expected values from the run command's attributes first and only then read from the controller,
 * and ToXml publishes those attributes under the same names. Tests that keep their own controller
 * pointer save it as a back reference after the base class's data, and reading follows the same
 * order. The pointer may be null, so DoRun checks it before use.
 */
#include "tc/storage/tests/arrays/controllerchecks.h"

#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/tests/storagetests.h"

namespace {

// Returns a string by value, so a pointer taken from it with c_str() holds only until the end of
// the full expression, as in the ID message below.
std::string tr(const char* text) { return getLocalizedString(text); }

// A reply read under a status other than GOOD holds nothing to compare: the run fails instead.
void requireGood(std::uint8_t status, const char* what) {
  // The caller's text becomes the error's caption and the status its detail: status 2 gives "SCSI
  // status 02h".
  if (status != 0) throw ZunError(what, formatString("SCSI status %02xh", unsigned{status}), "");
}

}  // namespace

// ---- diagnostics firmware version ----

RaidDiagFirmwareVersionCheck::RaidDiagFirmwareVersionCheck(const std::string& name, QaciDevice* device,
                                                           const std::string& text)
    : Test(name, device), controller(device) {
  // An empty text leaves the caption as the base constructor set it.
  if (!text.empty()) SetCaption(text);
  quick = complete = fieldTest = destructive = false;
}

void RaidDiagFirmwareVersionCheck::Assign(const Persistent& other) { assignSameClass(this, other); }

// The base part comes first in both directions. The controller goes out as a reference because the
// test does not own it.
void RaidDiagFirmwareVersionCheck::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeBackReference(controller);
  else
    stream.input().readBackReference(controller);
}

// The names must stay equal to those CheckVersion looks up and keep the prefix ReadsHexadecimal
// tests for, or a value entered would be missed or read in the wrong base.
std::string RaidDiagFirmwareVersionCheck::ToXml() {
  XmlObject entry(Test::ToXml());
  addCatalogParameter(entry, "DiagFWVersionByte0", tr("Diagnostics Firmware Version Byte 0"),
               tr("This Parameter takes the first Byte to compare against Firmware Version"), "dword", "0");
  addCatalogParameter(entry, "DiagFWVersionByte1", "Diagnostics Firmware Version Byte 1",
               tr("This Parameter takes the second Byte to compare against Firmware Version"), "dword", "0");
  return entry.toString();
}

bool RaidDiagFirmwareVersionCheck::DoRun(XmlObject& command) { return CheckVersion(command); }

// Parses both bytes before it looks at the controller, so a value that cannot be parsed fails the
// run with no command sent.
bool RaidDiagFirmwareVersionCheck::CheckVersion(const XmlObject& command) {
  std::uint8_t expected[2] = {0, 0};
  const char* const names[2] = {"DiagFWVersionByte0", "DiagFWVersionByte1"};
  for (int i = 0; i < 2; ++i) {
    const std::string value = command.getAttribute(names[i]);
    // Base 16, cut to the low byte: "1FF" becomes FFh. An absent or empty attribute leaves the
    // expected byte at 0.
    if (!value.empty()) expected[i] = static_cast<std::uint8_t>(parselong(value, 16));
  }
  if (!controller) throw ZunError("Controller is not supported", GetName(), "");
  debugPrint("\n setting up for Diag ROM version\n");
  // Cleared beforehand, so a reply that was never filled would equal the default version 0000; the
  // status check below keeps that from passing.
  std::uint8_t reply[qaci::diagRomReplySize] = {};
  debugPrint("calling Read Diagnostics Rom Version\n");
  // Byte 6 carries the vendor command and byte 8 selects the value wanted; the other bytes after
  // the opcode stay 0.
  const std::uint8_t cdb[10] = {qaci::laciRead, 0, 0, 0, 0, 0, qaci::vendorCommand, 0, qaci::diagRomVersion, 0};
  requireGood(controller->SendScsi(cdb, sizeof cdb, reply, sizeof reply, ScsiDevice::dataIn),
              "Could not read the diagnostics firmware version");
  // The low byte comes first in the reply: 34h 12h is version 1234, matched by Byte0 = 34 and
  // Byte1 = 12.
  if (reply[1] == expected[1] && reply[0] == expected[0]) return true;
  const std::string user = formatString("%02x%02x", unsigned{expected[1]}, unsigned{expected[0]});
  const std::string detail = formatString("Diagnostics Firmware Version %02x%02x does not match user defined version of %s",
                                          unsigned{reply[1]}, unsigned{reply[0]}, user.c_str());
  debugPrint("error detail %s\n", detail.c_str());
  throw ZunError("Diagnostics Firmware Version MisMatch", detail, "");
}

// ---- background tasks ----

RaidDiagNVRAM::RaidDiagNVRAM(const std::string& name, QaciDevice* device, std::uint8_t code, const std::string& text)
    : Test(name, device), controller(device), kind(code) {
  if (!text.empty()) SetCaption(text);
  quick = complete = fieldTest = destructive = false;
}

void RaidDiagNVRAM::Assign(const Persistent& other) { assignSameClass(this, other); }

// The kind follows the controller in the stream; both branches must keep this order, or the byte
// would be taken from the wrong place.
void RaidDiagNVRAM::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeBackReference(controller);
    stream.output().writeByte(kind);
  } else {
    stream.input().readBackReference(controller);
    kind = stream.input().readByte();
  }
}

// Only the two known kinds need a controller. Another kind returns false without touching the
// pointer, so it may be null there.
bool RaidDiagNVRAM::DoRun(XmlObject&) {
  if ((kind == qaci::senseReportingOff || kind == qaci::senseReportingOn) && !controller)
    throw ZunError("Controller is not supported", GetName(), "");
  switch (kind) {
    // The result of the call is not looked at: a refused command fails the test only by an
    // exception thrown out of the call.
    case qaci::senseReportingOff: controller->DisableSenseReporting(); return true;
    case qaci::senseReportingOn: controller->EnableSenseReporting(); return true;
    default: debugPrint("\n HEY BAD NVRAM TEST"); return false;
  }
}

// ---- local NVRAM header ----

LocalNvramHeaderTest::LocalNvramHeaderTest(const std::string& name, Device* device) : Test(name, device) {
  caption = tr("Local NVRAM Header Test");
  description = tr("Verifies Local NVRAM Header contains correct PCI Vendor and Device IDs");
  singleThread = true;
}

void LocalNvramHeaderTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Both names must match the ones DoRun passes to ExpectedId, which reads decimal digits only.
std::string LocalNvramHeaderTest::ToXml() {
  XmlObject entry(Test::ToXml());
  addCatalogParameter(entry, "ExpectedPciVendorId", tr("Expected PCI Vendor ID"), tr("Expected PCI VENDOR ID to be in Local NVRAM"),
               "int", "0");
  addCatalogParameter(entry, "ExpectedPciDeviceId", tr("Expected PCI Device ID"), tr("Expected PCI DEVICE ID to be in Local NVRAM"),
               "int", "0");
  return entry.toString();
}

std::uint16_t LocalNvramHeaderTest::ExpectedId(const XmlObject& command, const char* attribute) {
  const std::string text = command.getAttribute(attribute);
  // An omitted ID thus counts as a mismatch unless the controller itself reports DEADh.
  if (text.empty()) return missingId;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Cutting to 16 bits at each digit keeps the sum from overflowing on long input and gives the
    // same result as cutting once at the end: "69697" ends as 69697 - 65536 = 4161, or 1041h.
    // "0x3245" stops at the x and gives 0.
    value = (value * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(value);
}

bool LocalNvramHeaderTest::DoRun(XmlObject& command) {
  // The device is looked up at each run, so this class keeps no pointer of its own and needs no
  // Serialize.
  auto* controller = GetDeviceAs<LaciDevice>();
  if (!controller) throw ZunError("Controller is not supported", GetName(), "");
  const std::uint16_t vendor = ExpectedId(command, "ExpectedPciVendorId");
  const std::uint16_t device = ExpectedId(command, "ExpectedPciDeviceId");
  const std::uint16_t foundVendor = controller->GetLocalNvramVendorId();
  const std::uint16_t foundDevice = controller->GetLocalNvramDeviceId();
  if (vendor == foundVendor && device == foundDevice) return true;
  std::string text;
  const std::pair<const char*, std::uint16_t> pieces[] = {{"Expected PCI Vendor ID", vendor},
                                                          {"Found PCI Vendor ID", foundVendor},
                                                          {"Expected PCI Device ID", device},
                                                          {"Found PCI Device ID", foundDevice}};
  // All four IDs are listed even when only one differs, and the text ends in ", ", which the tests
  // expect.
  for (const auto& piece : pieces) text += formatString("%s = 0x%04x, ", tr(piece.first).c_str(), unsigned{piece.second});
  throw ZunError("Local NVRAM header of controller does not match vendor/device id", text, "");
}

// ---- PCI Express link width ----

ExpressLinkWidthTest::ExpressLinkWidthTest(const std::string& name, Device* device, const std::string& text)
    : Test(name, device), m_Controller(device) {
  if (!text.empty()) SetCaption(text);
}

void ExpressLinkWidthTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void ExpressLinkWidthTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeBackReference(m_Controller);
  else
    stream.input().readBackReference(m_Controller);
}

std::string ExpressLinkWidthTest::ToXml() {
  XmlObject entry(Test::ToXml());
  addCatalogParameter(entry, "LinkWidth", tr("PCI Express lanes used by the card"),
               tr("This parameter specifies number of lanes used by the card"), "dword", "0");
  return entry.toString();
}

// The expected width is decimal, unlike the version bytes, and is parsed before the command goes
// out. Without the attribute, 0 is expected.
bool ExpressLinkWidthTest::DoRun(XmlObject& command) {
  std::int32_t expected = 0;
  const std::string value = command.getAttribute("LinkWidth");
  if (!value.empty()) expected = parselong(value, 10);
  // A test made by class name is given its device afterwards.
  auto* controller = dynamic_cast<ScsiDevice*>(m_Controller ? m_Controller : GetDevice());
  // Null covers two cases: no device at all, and a device that is not a ScsiDevice, for which the
  // cast also yields null.
  if (!controller) throw ZunError("Controller is not supported", GetName(), "");
  debugPrint("calling read link width\n");
  std::uint8_t reply[4] = {};
  // The opcode is the write one, yet the data flows to the host, so the direction passed below
  // must be dataIn for the reply to be filled.
  const std::uint8_t cdb[10] = {qaci::laciWrite, 0, 0, 0, 0, 0, qaci::vendorCommand, 0, qaci::linkWidth, 0};
  requireGood(controller->SendScsi(cdb, sizeof cdb, reply, sizeof reply, ScsiDevice::dataIn),
              "Could not read the PCI Express link width");
  // The four bytes are little-endian whatever the host's order: 10h 0 0 0 is 16 lanes.
  const auto actual = static_cast<std::int32_t>(platform::readLe32(reply));
  if (expected == actual) return true;
  throw ZunError("PCI Express link width mismatch",
                 formatString("Expected value = %d, and actual value = %d", expected, actual), "");
}

// The default constructors leave the controller null, so an object made by class name has none
// until its stream is read or a device is set.
ZUN_REGISTER_PERSISTENT(RaidDiagFirmwareVersionCheck);
ZUN_REGISTER_PERSISTENT(RaidDiagNVRAM);
ZUN_REGISTER_PERSISTENT(LocalNvramHeaderTest);
ZUN_REGISTER_PERSISTENT(ExpressLinkWidthTest);
