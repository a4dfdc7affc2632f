// The QACI controller's manufacturing view: its NVRAM areas as hex pages with the records they carry,
// the serial number files of the factory, the battery PICs and the chips' versions, and the order in
// which a controller family gets them. Each step that fails leaves its problem record and the next one
// follows.
#include <cstring>
#include <exception>
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/arrays/ses_layout.h"
#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/controllerpagereader.h"
#include "tc/storage/arrays/qaci/nvrampart.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"
#include "tc/storage/enclosures/sesdiagapi.h"
#include "tc/storage/waitingsteps.h"
#include "vm/hardware/dvm.h"

namespace {

constexpr const char* readFailed = "Controller reading failed";

// A reply the controller did not give is no reading: its zeros are never shown as one.
void requireGood(std::uint8_t scsiStatus, const QaciDevice& controller, const char* what) {
  // Any nonzero status throws. In the manufacturing view the guarded steps turn that into a
  // problem record, so one refused command costs its own step and not the whole view.
  if (scsiStatus != 0)
    throw ZunError(readFailed, formatString("%s: %s: SCSI status %02xh", controller.GetName().c_str(), what,
                                            unsigned{scsiStatus}),
                   "");
}

struct AreaName {
  std::uint8_t code;
  const char* name;
  const char* caption;
  // Whether the hex page gets the text column beside the bytes.
  bool characters;
};

constexpr AreaName areaNames[] = {
    {0x80, "localNvram", "Local NVRAM information", true},
    {0x81, "mfgNvram", "MFG NVRAM information", true},
    {0x82, "bootStrapNvram", "Bootstrap NVRAM information", false},
    {0x83, "cacheNvram", "Cache NVRAM information", true},
    {0x84, "ctrlSPDInfo", "SPD information", false},
    {0x85, "battery1Nvram", "Battery(1) NVRAM information", true},
    {0x86, "battery2Nvram", "Battery(2) NVRAM information", true},
    {0x87, "battery3Nvram", "Battery(3) NVRAM information", true},
    {0x88, "FBWCNvram", "FBWC NVRAM information", false},
};

// An unlisted code still yields a usable entry, with empty name and caption and the text column
// on, so its page is shown rather than refused.
AreaName areaName(std::uint8_t code) {
  for (const AreaName& a : areaNames)
    if (a.code == code) return a;
  return {code, "", "", true};
}

// Flash-backed cache modules with a super-capacitor, by assembly number.
constexpr const char* superCapAssemblies[] = {"393B", "AVDE", "AVDF", "BCDF", "BCDH", "BDBK", "BLJP"};

// Stops at the first NUL or at the given length, whichever comes first, so a record without a
// terminator is not read past its end: the bytes 41 42 00 00 with length 4 give "AB".
std::string recordText(const std::uint8_t* data, std::uint16_t length) {
  const auto* text = reinterpret_cast<const char*>(data);
  return std::string(text, strnlen(text, length));
}

// The record's data, or false; `data` holds 256 bytes.
bool findRecord(VKNvramParser& parser, std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag,
                std::uint8_t* data, std::uint16_t& length) {
  // Zeroed on each search because one buffer serves several in turn: without this a short record
  // would be followed by bytes of the previous one. The length goes in as the buffer's capacity,
  // and callers use what it holds afterwards as the bound of the text.
  std::memset(data, 0, 256);
  length = 256;
  return parser.GetTagData(isLarge, tag, subtag, data, length, 0);
}

const char* yesNo(bool on) { return on ? "Yes" : "No"; }

// A 42h read of the controller's own: the reply zeroed first, a failed one thrown.
void vendorRead(QaciDevice& controller, std::uint8_t opcode, std::uint8_t subcode, std::uint8_t last,
                std::uint8_t* reply, std::uint32_t length, const char* what) {
  // Clears exactly the length it then asks for, so that length must not exceed the caller's
  // buffer. The subcode sits at CDB byte 8 and its argument, such as a PIC location, at byte 9.
  std::memset(reply, 0, length);
  const std::uint8_t cdb[10] = {opcode, 0, 0, 0, 0, 0, qaci::vendorCommand, 0, subcode, last};
  requireGood(controller.SendScsi(cdb, sizeof cdb, reply, length, ScsiDevice::dataIn), controller, what);
}

}  // namespace

// Plain ASCII ranges keep the result independent of the locale and of whether char is signed.
// Spaces and punctuation turn into dots too, so "A-1" shows as "A.1".
char PrintableOrDot(char c) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (c >= '0' && c <= '9') ? c : '.';
}

// Adds one row named after its inclusive range: offset 16 with 16 bytes is "0010 - 001F". The
// offset serves only as the label, since data already points at the row's first byte. The count
// must be at least 1, or the range would end before it begins.
void AppendHexDumpRow(XmlObject& element, const std::uint8_t* data, std::uint16_t offset, std::size_t count,
                      bool withCharacters) {
  const std::string name = formatString("%04X - %04X", unsigned{offset}, static_cast<unsigned>(offset + count - 1));
  std::string value;
  for (std::size_t i = 0; i < count; ++i) {
    value += formatString("%02X ", unsigned{data[i]});
    // A gap follows every fourth byte and the last one: a row of 6 bytes gets gaps after bytes 3
    // and 5.
    if (i % 4 == 3 || i + 1 == count) value += "  ";
  }
  if (withCharacters) {
    value += "________________";
    for (std::size_t i = 0; i < count; ++i) {
      // Padded to two places and a space, so a character takes the same three columns as a byte in
      // the hex half.
      value += formatString("%2c ", PrintableOrDot(static_cast<char>(data[i])));
      if (i % 4 == 3 || i + 1 == count) value += "  ";
    }
  }
  XmlObject row("<property/>");
  row.setStringAttribute("name", name);
  row.setStringAttribute("caption", name);
  row.setStringAttribute("hexData", "1");
  row.setStringAttribute("value", value);
  element.addChild(row);
}

// Turns the given element into a "structure" and adds its rows. Name and caption are left to the
// caller, which may set them before or after. The last row may be short: 40 bytes give rows of 16,
// 16 and 8, and a length of 0 adds none.
void AppendHexDump(XmlObject& element, const std::uint8_t* data, std::size_t length, bool withCharacters) {
  element.setName("structure");
  element.setStringAttribute("techDetail", "1");
  for (std::size_t offset = 0; offset < length; offset += 16)
    AppendHexDumpRow(element, data + offset, static_cast<std::uint16_t>(offset), std::min<std::size_t>(16, length - offset),
                     withCharacters);
}

// ---- NVRAM areas and serial numbers ----

void QaciDevice::AddNvramInformation(XmlObject& parent, std::uint8_t code, std::uint8_t rawOnly) {
  // Two copies of the area: buffer stays as read, for the hex page and the fields at fixed
  // offsets, while parsed goes to the record search and may be shifted. The structure joins the
  // parent only at the end, so a failed read leaves no half-built page.
  std::uint8_t buffer[1024] = {};
  std::uint8_t parsed[1024] = {};
  std::uint16_t length = sizeof buffer;
  NvramPart part(this, code);
  if (!part.ReadNVRAM(buffer, length))
    throw ZunError(readFailed, formatString("%s: NVRAM area %02Xh could not be read", GetName().c_str(), code), "");
  // For the cache area the second copy moves bytes 128 to 639 down to 0 to 511, while bytes 512
  // and up stay as this first copy left them. The hex page is not affected and still starts at
  // byte 0 of the area.
  std::memcpy(parsed, buffer, sizeof parsed);
  // The cache area's records begin at its byte 128.
  if (code == NvramPart::cacheNvram) std::memcpy(parsed, buffer + 128, 512);
  const AreaName area = areaName(code);
  XmlObject structure("<structure/>");
  structure.setStringAttribute("techDetail", "1");
  structure.setStringAttribute("name", area.name);
  structure.setStringAttribute("caption", area.caption);
  // Raw mode skips the record search and with it the super-capacitor mark and the factory files.
  // The fixed fields of the FBWC and local areas further down are added either way.
  if (!rawOnly) {
    VKNvramParser parser(parsed, sizeof parsed);
    std::uint8_t data[256];
    std::uint16_t found = 0;
    // Declared outside the search because the caption in QN.xml needs it later; it stays empty
    // when no product record is found.
    std::string product;
    if (findRecord(parser, 1, 2, 0, data, found)) {
      debugPrint("Found product Name\n");
      product = recordText(data, found);
      addProperty(structure, "Array_Card_Product_Name", getLocalizedString("NVRAM Array Controller Product Name"),
                  product);
    } else {
      debugPrint("Did not find product name\n");
    }
    if (findRecord(parser, 0, 14, 0, data, found)) {
      debugPrint("AutoRev found\n");
      // Prints three bytes whatever length was found; the zeroed buffer makes missing ones 00.
      // Bytes 01 02 03 show as 0x010203.
      addProperty(structure, "Array_Card_AutoRev_Number", getLocalizedString("NVRAM Array Controller AutoRev Version"),
                  formatString("0x%02x%02x%02x", data[0], data[1], data[2]));
    } else {
      debugPrint("Did not find AutoRev\n");
    }
    if (findRecord(parser, 1, VKNvramParser::subtagTag, VKNvramParser::serialNumberSubtag, data, found)) {
      debugPrint("Found serial number\n");
      // The assembly number is the four characters after the first one of the serial number: a
      // serial that starts "PAVDE" gives "AVDE", the form the list of super-capacitor modules
      // uses.
      const std::string assembly = recordText(data + 1, 4);
      const std::string serial = recordText(data, found);
      addProperty(structure, "Array_Card_Assembly_Number", getLocalizedString("NVRAM Array Controller Assembly Number"),
                  assembly);
      addProperty(structure, "Array_Card_Serial_Number", getLocalizedString("NVRAM Array Controller Serial Number"),
                  serial);
      if (dvmIsFactory()) {
        if (code == NvramPart::cacheNvram) {
          // The mark is only ever set here, never cleared. AddFactoryProperties asks for it when
          // it picks the backup power source, so the cache area has to be read before that choice.
          for (const char* known : superCapAssemblies)
            if (assembly == known) SetSuperCap(true);
        } else if (code == NvramPart::mfgNvram) {
          // Appended, so each factory run over the manufacturing area adds another line. A file
          // that cannot be written costs only a debug line, and the page is still built.
          const std::string line = formatString("Slot-%d SN: %s\n", GetPciSlot(), serial.c_str());
          if (!platform::writeFile(joinPath(resolveWriteDirectory(), "UUT_SN.txt"), line, platform::WriteOpen::append))
            debugPrint("UUT_SN.txt could not be written\n");
          const std::string caption = getLocalizedString("Array Controller") + "-" + product + ", " +
                                      getLocalizedString("Slot") + formatString(" %d", GetPciSlot());
          if (!AppendSerialNumberRecord(this, joinPath(resolveWriteDirectory(), "QN.xml"), caption, serial, 1)) debugPrint("QN.xml could not be written\n");
        }
      }
    } else {
      debugPrint("Did not find serial number\n");
    }
  }
  std::size_t dumped = length;
  if (code == NvramPart::fbwcNvram) {
    addProperty(structure, "FPGARev", getLocalizedString("FPGA revision"), formatString("%02x", buffer[14]));
    addProperty(structure, "Model", getLocalizedString("Model"), formatString("%02x", buffer[15]));
  } else if (code == NvramPart::localNvram) {
    // Only the first 64 bytes of this area go on the page, whatever length was read.
    dumped = 64;
    addProperty(structure, "Array_Card_Board_Id_Etc", getLocalizedString("NVRAM Array Controller Board Signature"),
                formatString("%02x%02x%02x%02x%02x%02x", buffer[0], buffer[1], buffer[2], buffer[3], buffer[4],
                             buffer[5]));
    // Both identifiers are stored high byte first: bytes 32h 45h give 3245h. They come from the
    // untouched buffer, so they are set in raw mode as well.
    SetLocalNvramIds(static_cast<std::uint16_t>(buffer[2] << 8 | buffer[3]),
                     static_cast<std::uint16_t>(buffer[4] << 8 | buffer[5]));
  }
  AppendHexDump(structure, buffer, dumped, area.characters);
  parent.addChild(structure);
}

// Loads the file, appends one numbered record and saves the whole document again. It returns false
// for an unknown kind, for a damaged file that could not be moved aside and for a failed save; the
// caller decides what that means.
bool AppendSerialNumberRecord(QaciDevice*, const std::string& file, const std::string& caption,
                              const std::string& serial, int kind) {
  struct Kind {
    const char* root;
    const char* record;
    const char* prefix;
    const char* property;
    const char* caption;
  };
  // Indexed by kind minus 1, so the order is part of the interface: kind 1 is the controller
  // record, kind 2 the chassis record.
  static constexpr Kind kinds[] = {
      {"QN", "ArrayController", "QACI_ID_INSTANCE", "PCASerialNumber", "PCA Serial Number"},
      {"YBX", "WriteChassisSerialNumberTest", "TEST_INSTANCE", "ChassisSerialNumber", "Chassis serial number"},
  };
  if (kind != 1 && kind != 2) return false;
  const Kind& k = kinds[kind - 1];
  XmlObject document;
  try {
    // The programs' own file: a link in its place is not read, and the save puts a file there.
    document.loadFromOwnFile(file);
  } catch (const XmlObjectParsingError& error) {
    // Kept aside whole, and the records begin again: failing here would fail every later record.
    debugPrint("%s moved aside: %s\n", file.c_str(), error.what());
    // If the damaged file cannot be moved, giving up here keeps it as it is, because the save
    // below would replace it.
    if (!platform::keepDamagedAside(file)) return false;
    // Starts from an empty document so that nothing of the failed load ends up in the new file.
    document = XmlObject();
  }
  // Only a document that starts empty gets the declaration; a loaded one keeps its own.
  if (document.isEmpty()) document.setDeclarationAttribute("encoding", "UTF-8");
  document.setName(k.root);
  // The number of records already present becomes the new one's suffix: with two in the file the
  // next is QACI_ID_INSTANCE2. Other children of the root do not count.
  std::size_t count = 0;
  for (const XmlObject& child : document.getChildren())
    if (child.compareName(k.record) == 0) ++count;
  XmlObject record(std::string("<") + k.record + "/>");
  record.setStringAttribute("name", k.prefix + std::to_string(count));
  record.setStringAttribute("caption", caption);
  addProperty(record, k.property, getLocalizedString(k.caption), serial);
  document.addChild(record);
  return document.saveToFile(file);
}

void QaciDevice::AddCacheSpdDump(XmlObject& parent) {
  debugPrint("setting up spd\n");
  std::uint8_t spd[256] = {};
  // The device address depends on the family: 07h for 3240 to 324A, ABh for the others. A refused
  // read throws before the structure exists, so a page of zeros is never added.
  requireGood(ReadWriteI2CDevice(NvramPart::i2cRead, IsSubsystem3240To324A() ? 0x07 : 0xAB, spd, sizeof spd, 0), *this,
              "cache SPD");
  XmlObject structure("<structure/>");
  AppendHexDump(structure, spd, sizeof spd, false);
  structure.setStringAttribute("name", "CacheSPDNvram");
  structure.setStringAttribute("caption", "Cache SPD NVRAM Hex Dump");
  parent.addChild(structure);
}

// ---- battery PICs and chip versions ----

void QaciDevice::AddPicInformation(XmlObject& parent, std::uint8_t picNumber, const std::uint8_t* image,
                                   std::uint16_t length) {
  XmlObject structure("<structure/>");
  structure.setStringAttribute("techDetail", "1");
  structure.setStringAttribute("name", formatString("%s%d", "PIC", picNumber));
  structure.setStringAttribute("caption", getLocalizedString(formatString("%s (%d)", "PIC information", picNumber)));
  // Byte 14 is the furthest one used below, so 16 bytes cover all the fields. A shorter image
  // still leaves its named structure, without properties.
  if (length >= 16) {
    // This image holds the revision at byte 1 and the status at byte 2, one further than the reply
    // in ReadPic; the offsets of the two cannot be exchanged.
    const std::uint8_t status = image[2];
    auto bit = [status](int n) { return (status >> n & 1) != 0; };
    auto add = [&structure](const char* name, const std::string& caption, const std::string& value) {
      addProperty(structure, name, caption, value);
    };
    add("picRevision", getLocalizedString("PIC Revision"), formatString("%2d", image[1]));
    add("batteryStatus", getLocalizedString("PIC Battery Status"), formatString("%02X", status));
    // Passes when bit 7 (good) or bit 6 (charging) is set and neither bit 3 (open) nor bit 2
    // (short) is. Status 40h gives Yes, while 88h gives No, because the open bit outweighs the
    // good one.
    add("factoryPass", "Factory pass", yesNo((bit(7) || bit(6)) && !bit(3) && !bit(2)));
    add("batteryGood", getLocalizedString("Check Battery Good"), bit(7) ? "true" : "false");
    add("batteryCharger", getLocalizedString("Charger on"), yesNo(bit(6)));
    add("batterySampleError", getLocalizedString("Sample error"), bit(5) ? "Battery voltage too low" : "No Error");
    add("batteryFlash", getLocalizedString("FLASH"), bit(4) ? "Executing boot code" : "Executing main code");
    add("batteryOpen", getLocalizedString("Check Battery Open"), yesNo(bit(3)));
    add("batteryShort", getLocalizedString("Check Battery Short"), yesNo(bit(2)));
    add("batteryExpire", getLocalizedString("WARNING - PIC Battery Status - Expire"),
        bit(1) ? "Older than three years" : "Less than three years");
    add("batteryChargeTimeout", getLocalizedString("WARNING - PIC Battery Status - Charge Time Out"), yesNo(bit(0)));
    add("batteryStatusExt", getLocalizedString("PIC Extended Battery Status"), formatString("%02X", image[3]));
    add("batteryVoltage", getLocalizedString("PIC Battery Voltage"), std::to_string(image[6]));
    add("batteryCapacity", getLocalizedString("PIC Battery Capacity"), std::to_string(image[7]));
    add("batteryChargeInt", getLocalizedString("PIC Battery Charge Timeout"), std::to_string(image[14]));
  }
  parent.addChild(structure);
}

void QaciDevice::ReadPic(XmlObject& parent, std::uint8_t location) {
  debugPrint("setting up Pic\n");
  std::uint8_t reply[qaci::picReplySize];
  debugPrint("calling Pic\n");
  vendorRead(*this, 0x26, qaci::readPic, location, reply, sizeof reply, "PIC");
  // The properties go straight onto the parent, so the suffix is what keeps two batteries apart,
  // as in PIC_Revision_Cache and PIC_Revision_Host. With an unknown location both strings stay
  // empty and the readings are still added.
  std::string prefix, suffix;
  if (location == qaci::cacheBatteryPic) {
    prefix = getLocalizedString("On Cache Battery");
    suffix = "_Cache";
  } else if (location == qaci::boardBatteryPic) {
    prefix = getLocalizedString("On Board Battery");
    suffix = "_Host";
  } else {
    debugPrint("WARNING unknown PIC Location in Use\n");
  }
  const std::uint8_t status = reply[1];
  auto add = [&](const char* key, const char* caption, const std::string& value) {
    addProperty(parent, key + suffix, prefix + " " + getLocalizedString(caption), value);
  };
  auto trueFalse = [status](int n) { return (status >> n & 1) ? "True" : "False"; };
  add("PIC_Revision", "PIC Revision", formatString("0x%02x", reply[0]));
  add("PIC_BatteryStatus", "PIC Battery Status", formatString("0x%02x", status));
  add("PIC_BatteryStatus_Good", "Check Battery Good", trueFalse(7));
  add("PIC_BatteryStatus_Short", "Check Battery Short", trueFalse(2));
  add("PIC_BatteryStatus_Open", "Check Battery Open", trueFalse(3));
  // The two warnings appear only when their bit is set, whereas AddPicInformation shows both
  // states. A status of 81h therefore reports a good battery and adds the charge warning alone.
  if (status & 0x01)
    add("PIC_BatteryStatus_Charge", "WARNING - PIC Battery Status - Charge Time Out", "Battery never completed charge");
  if (status & 0x02)
    add("PIC_BatteryStatus_Expire", "WARNING - PIC Battery Status - Expire", "Battery is expired after 3 years");
  add("PIC_ExtendedBatteryStatus", "PIC Extended Battery Status", formatString("0x%02x", reply[2]));
  add("PIC_BatteryVoltage", "PIC Battery Voltage", formatString("0x%02x", reply[3]));
  // Shown as a decimal percentage; the neighbouring readings stay in hex.
  add("PIC_Capacity", "PIC Battery Capacity", formatString("%d%%", reply[4]));
  add("PIC_ChargeTimer", "PIC Battery Charge Timer", formatString("0x%02x", reply[5]));
}

void QaciDevice::ReadCpldVersion(XmlObject& parent) {
  debugPrint("setting up CPLD\n");
  std::uint8_t reply[qaci::cpldReplySize];
  debugPrint("calling CPLD\n");
  vendorRead(*this, 0x27, qaci::cpldVersion, 0, reply, sizeof reply, "CPLD version");
  addProperty(parent, "CPLD_Version", "CPLD Version Number", formatString("%02x%02x", reply[0], reply[1]));
}

void QaciDevice::ReadDiagRomVersion(XmlObject& parent) {
  debugPrint("setting up for Diag ROM version\n");
  std::uint8_t reply[qaci::diagRomReplySize];
  debugPrint("calling Read Diagnostics Rom Version\n");
  vendorRead(*this, 0x26, qaci::diagRomVersion, 0, reply, sizeof reply, "diagnostics ROM version");
  // The high byte comes second in this reply: bytes 28h 01h show as 0x0128. The CPLD version above
  // is printed in the order received.
  addProperty(parent, "DiagROM_Version", "Diagnostics ROM Version", formatString("0x%02x%02x", reply[1], reply[0]));
}

void QaciDevice::ReadSiliconRevisions(XmlObject& parent) {
  debugPrint("Setting up ReadSiliconRevisions\n");
  std::uint8_t reply[qaci::siliconReplySize];
  debugPrint("calling silicon revisions\n");
  vendorRead(*this, 0x27, qaci::siliconRevisions, 0, reply, sizeof reply, "silicon revisions");
  // Reads the n-th little-endian 32-bit word. Word 5 covers bytes 20 to 23, so the reply must hold
  // at least 24 bytes.
  auto word = [&reply](int n) { return platform::readLe32(reply + 4 * n); };
  addProperty(parent, "ctrlAsicRev", "Controller ASIC revision", formatString("%02X", word(0)));
  // The remaining words are reported for the 3225 family only; the others stop after the
  // controller ASIC.
  if (!IsSubsystem3225()) return;
  addProperty(parent, "SASChip1Rev", "SAS chip(1) revision", formatString("%02X", word(1)));
  addProperty(parent, "SASChip2Rev", "SAS chip(2) revision", formatString("%02X", word(2)));
  // One byte carries both values: 2Ah gives manufacturing code 02 from its upper half and revision
  // 0A from its lower half.
  addProperty(parent, "PMCQuadMUXMfgCode", "PMC MUX Manufacturing Code", formatString("%02X", word(5) >> 4 & 0x0F));
  addProperty(parent, "PMCQuadMUXRev", "PMC MUX Revision", formatString("%02X", word(5) & 0x0F));
}

void QaciDevice::ReadSASCtrlExpSiliconRevisions(XmlObject& parent) {
  debugPrint("Setting up ReadSiliconRevisions\n");
  debugPrint("calling read expander silicon revisions\n");
  std::uint8_t inquiry[512] = {};
  // Whatever is thrown in here ends in a debug line, and the property is then left out.
  try {
    SESDiagApi api(this);
    // A refused read leaves the zeros: the revision shows 00.
    api.InquiryOfKind(ses::kindExpander, 0, inquiry, sizeof inquiry);
  } catch (...) {
    debugPrint("Caught an error QaciDevice::ReadSASCtrlExpSiliconRevisions \n");
    return;
  }
  addProperty(parent, "ctrlExpAsicRev", "Controller expander ASIC revision", formatString("%02X", unsigned{inquiry[36]}));
}

std::string QaciDevice::ReadBootstrapNvramRevision() {
  std::uint8_t inquiry[512] = {};
  // The caller uses the returned text directly and outside a guarded step, so a failure comes back
  // as the property's value instead of an exception.
  try {
    SESDiagApi api(this);
    api.InquiryOfKind(ses::kindBackplane, 0, inquiry, sizeof inquiry);
  } catch (...) {
    debugPrint("Caught an error QaciDevice::ReadBootstrapNvramRevision\n");
    return "Error reading bootstrap NVRAM CRC";
  }
  // Four bytes from offset 44, in the order received, make eight hex digits.
  return formatString("%02X%02X%02X%02X", unsigned{inquiry[44]}, unsigned{inquiry[45]}, unsigned{inquiry[46]},
                      unsigned{inquiry[47]});
}

// Fills a buffer that must hold 48 bytes and returns the SCSI status instead of throwing, so the
// caller has to check it; all zeros alone do not tell a failure from an empty reply.
std::uint8_t ReadSASJBODVersions(ScsiDevice& device, std::uint8_t* buffer) {
  debugPrint("Setting up silicon ReadSASJBODVersions\n");
  std::memset(buffer, 0, 48);
  const std::uint8_t cdb[10] = {0x27, 0, 0, 0, 0, 0, qaci::vendorCommand, 0, qaci::jbodVersions, 0};
  debugPrint("calling ReadSASJBODVersions\n");
  const std::uint8_t status = device.SendScsi(cdb, sizeof cdb, buffer, 48, ScsiDevice::dataIn);
  // A failed command may have filled part of the reply, so it is cleared a second time.
  if (status != 0) std::memset(buffer, 0, 48);
  return status;
}

// Direction 1 reads and 2 writes, and the same number is handed on to SendScsi. The return value
// is the SCSI status, or FFh when the arguments were refused and no command was sent.
std::uint8_t ReadWriteJBODNvram(ScsiDevice& device, int direction, std::uint8_t item, std::uint8_t* buffer,
                                std::uint16_t length) {
  const bool write = direction == 2;
  // A read needs room for at least 1024 bytes, while a write may be as short as 10. So 512 is
  // refused for a read and accepted for a write.
  if ((direction != 1 && !write) || (length < 1024 && !(write && length >= 10))) return 0xFF;
  // Only for a read: on a write the buffer holds the data about to be sent.
  if (direction == 1) std::memset(buffer, 0, length);
  const std::uint8_t cdb[10] = {static_cast<std::uint8_t>(direction == 1 ? 0x26 : 0x27), 0, 0, 0, 0, 0,
                                qaci::vendorCommand, 0, qaci::jbodNvram, item};
  return device.SendScsi(cdb, sizeof cdb, buffer, length, direction);
}

// ---- the manufacturing view ----

namespace {

// A guarded step's problem record; a null name records nothing.
struct ProblemRecord {
  const char* name;
  const char* caption;
  bool translated;
  const char* debugLine;  // without its line end; null for none
};

constexpr ProblemRecord diagRomProblem{
    "ProblemInID25",
    "WARNING I had a Read Diagnositics Version ID PROBLEM, Note: Should not work until Firmware version 1.28", false,
    "<<<<<<<!!!!!WARNING I HAD AN Read Diagnostics Version ID PROBLEM!!!!!!>>>>>>"};
// Several records share this line, so in the debug output it is the cause appended by guarded that
// tells the steps apart.
constexpr const char* idProblemLine = "<<<<<<<!!!!!WARNING I HAD AN ID PROBLEM!!!!!!>>>>>>";
constexpr ProblemRecord cpldProblem{"ProblemInID6", "WARNING I HAD A  CPLD ID PROBLEM", true, idProblemLine};
constexpr ProblemRecord spdInfoProblem{"errQaciDiscoverySPDInfo", "Error encountered during SPD info retrieval", false,
                                       nullptr};
constexpr ProblemRecord hostNvramProblem{"ProblemInID1", "WARNING I HAD A Result Host ID PROBLEM", true, idProblemLine};
constexpr ProblemRecord localNvramProblem{"errQaciDiscoveryLocalNvram", "Error encountered during local nvram retrieval",
                                          false, nullptr};
constexpr ProblemRecord cacheNvramProblem{"errQaciDiscoveryCacheNvram", "Error encountered during cache nvram retrieval",
                                          false, nullptr};
constexpr ProblemRecord cacheSpdProblem{"ProblemInID4", "WARNING I HAD A Result SPD ID PROBLEM", true, idProblemLine};
// Leaves no property, only the debug line. A record needs at least one of the two, since guarded
// prints the name when there is no debug line.
constexpr ProblemRecord bootstrapProblem{nullptr, nullptr, false,
                                         "<<<<<<<!!!!!WARNING, PROBLEM ADDING BOOTSTRAP NVRAM TO ID!!!!!!>>>>>>"};
constexpr ProblemRecord fbwcProblem{"errQaciDiscoveryFBWCNvram ", "Error encountered during FBWC NVRAM retrieval", false,
                                    nullptr};
constexpr ProblemRecord picProblem{"ProblemInID7", "WARNING I HAD A pic ID PROBLEM", true, idProblemLine};
constexpr ProblemRecord secondPicProblem{"ProblemInID8", "WARNING I HAD A pic ID PROBLEM on Second Pic", true,
                                         idProblemLine};
constexpr ProblemRecord siliconProblem{"ProblemInID9", "Problem reading silicon rev.", true,
                                       "<<<<<<<!!!!!Problem reading silicon rev. !!!!!!>>>>>>"};
// Same name and caption as the record before it; only the debug line tells which of the two reads
// failed.
constexpr ProblemRecord expanderSiliconProblem{"ProblemInID9", "Problem reading silicon rev.", true,
                                               "<<<<<<<!!!!!Problem reading expander silicon rev. !!!!!!>>>>>>"};

// Runs one step; what it throws becomes the record, and its text joins the debug line so that the
// cause is not lost.
template <class Step>
void guarded(XmlObject& xml, const ProblemRecord& record, Step step) {
  // Nothing is rolled back: properties that the step added before it threw stay in the XML, and
  // the problem record follows them.
  std::string cause;
  try {
    step();
    return;
  } catch (const ZunWarning& e) {
    cause = e.caption + ": " + e.text;
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
    cause = "unknown exception";
  }
  // The record is an integer property with value 0; its presence is the message.
  if (record.name)
    addIntProperty(xml, record.name, record.translated ? getLocalizedString(record.caption) : record.caption, 0);
  if (record.debugLine)
    debugPrint("%s %s\n", record.debugLine, cause.c_str());
  else
    debugPrint("%s: %s\n", record.name, cause.c_str());
}

}  // namespace

void QaciDevice::AddFactoryProperties(XmlObject& deviceXml) {
  // A controller of no known family gets none of these properties, and no command is sent for it
  // from here.
  if (!IsAnyKnownFamily()) return;
  const ControllerPageReader reader(*this);
  // Separate tests rather than one family value, so the conditions below combine them, and E is
  // asked again inside a branch for K or G.
  const bool K = IsKnownSubsystem(), S = IsSpecialSubsystem(), V = IsSubsystem3225(), G = IsSubsystem3240To324A(),
             E = IsSubsystem3223();
  const std::uint8_t* id = GetIdController();
  if (K || G) addByteProperty(deviceXml, "storageBoxCount", "Storage box count", id[laci::storageBoxCount]);
  if (K || S || G) {
    addProperty(deviceXml, "RecoveryROMInactiveImageRev", getLocalizedString("Recovery ROM inactive image rev"),
                reader.GetRecoveryRomInactiveRev(), 3);
    XmlObject flags("<property/>");
    flags.setStringAttribute("name", "RecoveryROMActiveImageFlagStatus");
    flags.setStringAttribute("caption", getLocalizedString("Recovery ROM active image flags status"));
    flags.setStringAttribute("value", reader.GetRecoveryRomActiveStatus());
    flags.setStringAttribute("techDetail", "1");
    // The verdict travels as an additional attribute beside the value, which is why this property
    // is built by hand.
    flags.setStringAttribute("RRAIFlagStatus", reader.IsRecoveryRomActiveImageGood() ? "Good" : "Bad");
    deviceXml.addChild(flags);
  }
  if (dvmIsFactory()) {
    std::uint8_t summary[backplaneSummarySize];
    // A false return only leaves the two backplane properties out; the steps below go on.
    if (GetBackplaneInquiry(summary)) {
      addProperty(deviceXml, "SCSIBackplaneType", getLocalizedString("SCSI Backplane Type"),
                  std::string(reinterpret_cast<const char*>(summary + 9)));
      addProperty(deviceXml, "SCSIBackplaneFirmware", getLocalizedString("SCSI Backplane Firmware"),
                  std::string(reinterpret_cast<const char*>(summary + 26)));
    }
  }
  // From here on the reads mostly run as guarded steps, each with its own record, so their order
  // decides only what later steps can rely on.
  guarded(deviceXml, diagRomProblem, [&] {
    debugPrint("Read Diagnostics Version\n");
    ReadDiagRomVersion(deviceXml);
  });
  if (!IsSubsystem3234())
    guarded(deviceXml, cpldProblem, [&] {
      debugPrint("Read CPLD\n");
      ReadCpldVersion(deviceXml);
    });
  // Nothing has read the memory counts yet at this step: the identify reply's own count decides.
  const bool noCache = G && platform::readLe16(id + laci::totalMemorySizeInMB) == 0;
  // Only the 3240 to 324A family can skip this read; the others try it even if their identify
  // reply reports no memory.
  if (!noCache) guarded(deviceXml, spdInfoProblem, [&] { AddNvramInformation(deviceXml, NvramPart::controllerSpd, 1); });
  debugPrint("Read Result Host NVRAM\n");
  // This is the read that, in the factory, also appends the serial number to UUT_SN.txt and
  // QN.xml, so a 3245 adds nothing to either file.
  if (!IsSubsystem3245())
    guarded(deviceXml, hostNvramProblem, [&] { AddNvramInformation(deviceXml, NvramPart::mfgNvram, 0); });
  debugPrint("After QaciDevice::AddWWName(xo);\n");
  guarded(deviceXml, localNvramProblem, [&] { AddNvramInformation(deviceXml, NvramPart::localNvram, 1); });
  // Has to come before the conditions below, which test InstalledMemory and TotalMemory.
  ReadMemoryFigures();
  // The four families enter even with no installed memory; any other controller needs a count
  // above 0.
  if (InstalledMemory != 0 || V || K || S || G) {
    const bool noCacheNow = G && TotalMemory == 0;
    // Run with the record search on, since in the factory this is what sets the super-capacitor
    // mark tested further down.
    if (!noCacheNow)
      guarded(deviceXml, cacheNvramProblem, [&] { AddNvramInformation(deviceXml, NvramPart::cacheNvram, 0); });
    debugPrint("Read Result SPD NVRAM\n");
    if (!noCacheNow) guarded(deviceXml, cacheSpdProblem, [&] { AddCacheSpdDump(deviceXml); });
    if (K || G)
      guarded(deviceXml, bootstrapProblem, [&] { AddNvramInformation(deviceXml, NvramPart::bootstrapNvram, 1); });
    if (E) addProperty(deviceXml, "bootStrapNvramRev", "Bootstrap NVRAM revision number", ReadBootstrapNvramRevision());
    // Both conditions are needed: a super-capacitor mark on another family still leads to the
    // battery branch.
    if (HasSuperCap() && G) {
      guarded(deviceXml, fbwcProblem, [&] {
        AddNvramInformation(deviceXml, NvramPart::fbwcNvram, 1);
        // Added after the area was read, so a failed read leaves the power source out. The battery
        // branch adds it first and keeps it even when its PIC does not answer.
        addProperty(deviceXml, "FlashWriteBackCache", "BackupPowerSource", "SuperCap");
      });
    } else {
      guarded(deviceXml, picProblem, [&] {
        debugPrint("Read Battery PIC\n");
        addProperty(deviceXml, "FlashWriteBackCache", "BackupPowerSource", "Battery");
        if (K || G) {
          std::uint8_t image[1024];
          // The image buffer is reused for each page, and a refused read throws out of the whole
          // step: if page 2 fails, page 1 stays and page 3 is not tried.
          auto page = [&](std::uint8_t address, std::uint8_t index) {
            requireGood(ReadWriteI2CDevice(NvramPart::i2cRead, address, image, sizeof image, 0), *this, "battery PIC");
            AddPicInformation(deviceXml, index, image, sizeof image);
          };
          // The address of the first PIC depends on the family, 04h for G and C1h for K; E adds
          // two more at C3h and C5h.
          page(G ? 0x04 : 0xC1, 1);
          if (E) {
            page(0xC3, 2);
            page(0xC5, 3);
          }
        } else {
          ReadPic(deviceXml, qaci::cacheBatteryPic);
        }
      });
    }
  } else {
    debugPrint("Installed memory %d, Total memory %d\n", InstalledMemory, TotalMemory);
  }
  // Outside the memory condition, so the board battery is read whatever the cache steps did; its
  // keys end in _Host and do not collide with those of the cache battery.
  if (V)
    guarded(deviceXml, secondPicProblem, [&] {
      debugPrint("Read Second PIC\n");
      ReadPic(deviceXml, qaci::boardBatteryPic);
    });
  if (V || K || S || G)
    guarded(deviceXml, siliconProblem, [&] {
      debugPrint("Calling ReadSiliconRevisions()\n");
      ReadSiliconRevisions(deviceXml);
    });
  if (E)
    guarded(deviceXml, expanderSiliconProblem, [&] {
      debugPrint("Calling ReadSASCtrlExpSiliconRevisions()\n");
      ReadSASCtrlExpSiliconRevisions(deviceXml);
    });
}
