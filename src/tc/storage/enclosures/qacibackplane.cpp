/*
 * Describes a SAS backplane behind a controller: it reads identity texts from the manufacturing
 * NVRAM, reports inquiry and enclosure data as XML, and offers the backplane's tests. ToXml drives
 * it all. The NVRAM readers fill wwid, the serial numbers and macAddress; AddIdentity prints the
 * serial numbers and sets the emulator and expander-card flags; the later steps and the tests use
 * those members, so the order of calls is fixed. Serialize stores the same state and restores the
 * tests' enclosure index after reading. The NVRAM readers catch what is thrown and leave their
 * text as it was.
 */
#include "tc/storage/enclosures/qacibackplane.h"

#include <cstring>
#include <new>
#include <typeinfo>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/arrays/ses_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/qaci/nvrampart.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"
#include "tc/storage/enclosures/backplanetestlist.h"
#include "tc/storage/tests/enclosures/storageconfig.h"

ZUN_REGISTER_PERSISTENT(QaciBackPlane);

// Shared by all backplanes and not reset in this code.
std::int32_t QaciBackPlane::captionCounter = 0;

namespace {

// Size of the image buffer that readMfgNvram clears and fills, and small enough for the 16-bit
// lengths passed along with it.
constexpr std::size_t nvramBufferSize = 1024;
constexpr std::uint8_t chassisTag = 14;
// The six bytes that come right before the MAC address in the image.
constexpr std::uint8_t macPattern[6] = {0x8D, 0x09, 0x00, 0x3C, 0x06, 0x00};

// Two upper-case digits a byte, leading zero kept: 0x05 0xAB gives 05AB, and an 8-byte name always
// gives 16 characters.
std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += formatString("%02X", unsigned{bytes[i]});
  return text;
}

// An INQUIRY field as text: up to its first zero byte, blanks kept.
std::string inquiryField(const std::uint8_t* inquiry, std::size_t offset, std::size_t length) {
  // INQUIRY fields have a fixed width and need no closing zero, so strnlen keeps the read within
  // the field.
  const char* from = reinterpret_cast<const char*>(inquiry + offset);
  return std::string(from, strnlen(from, length));
}

}  // namespace

QaciBackPlane::QaciBackPlane() : ScsiDevice("", nullptr, 0, 0, 0, nullptr, true) {}

// Starts with noIndex; the real index is set later through SetEnclosureIndex or read by Serialize.
QaciBackPlane::QaciBackPlane(const std::string& name, QaciDevice* controllerDevice, std::uint8_t busId,
                             std::uint8_t targetId, std::uint8_t lun, const std::uint8_t* address)
    : ScsiDevice(name, controllerDevice, busId, targetId, lun, address, true), controller(controllerDevice),
      enclosureIndex(noIndex) {}

// The controller pointer is shared, not cloned. The SES interface and the four NVRAM texts are not
// in this list, so a copy starts with them in their default state.
QaciBackPlane::QaciBackPlane(const QaciBackPlane& other)
    : ScsiDevice(other), controller(other.controller), enclosureIndex(other.enclosureIndex),
      isEmulator(other.isEmulator), isExpanderCard(other.isExpanderCard) {}

void QaciBackPlane::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const QaciBackPlane*>(&other);
  // The exact type must match, because the object is rebuilt below as a QaciBackPlane; any other
  // source, or the object itself, changes nothing.
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  // Copied before the destructor runs, so a copy that throws here leaves this object whole.
  QaciBackPlane copy(*source);
  this->~QaciBackPlane();
  new (this) QaciBackPlane(copy);
}

// The reading half must take the fields in exactly the order in which the writing half puts them,
// starting with the base class. A field added to one half has to be added at the same place in the
// other.
void QaciBackPlane::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiDevice::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectPointer(controller);
    out.writeInt16(static_cast<std::int16_t>(enclosureIndex));
    sesApi.Serialize(stream, storing, version);
    out.writeByte(isEmulator);
    out.writeByte(isExpanderCard);
    for (const std::string* text : {&wwid, &chassisSerialNumber, &boardSerialNumber, &macAddress}) out.writeString(*text);
    return;
  }
  iptstream& in = stream.input();
  in.readObjectPointer(controller);
  // Written as signed and read as unsigned, but the 16 bits are the same: 65535 goes out as -1 and
  // comes back as 65535.
  enclosureIndex = in.readUInt16();
  sesApi.Serialize(stream, storing, version);
  isEmulator = in.readByte() ? 1 : 0;
  isExpanderCard = in.readByte() ? 1 : 0;
  for (std::string* text : {&wwid, &chassisSerialNumber, &boardSerialNumber, &macAddress}) in.readString(*text);
  // Last, because it hands the enclosureIndex just read to the tests.
  indexReadTests();
}

std::string QaciBackPlane::GetCaptionName() const {
  // Each call takes the next number, so asking the same backplane twice gives two different
  // captions.
  return formatString("%s (%d)", getLocalizedString("SCSI Backplane Processor").c_str(), ++captionCounter);
}

bool QaciBackPlane::IsBackplaneProductListed(const std::string& product) {
  // Products starting with YBX are accepted without a look at the configuration file, which is
  // consulted only for the others.
  if (product.compare(0, 3, "YBX") == 0) return true;
  return storageconfig::IsListedBackPlaneProduct(storageconfig::GetFileName(), product);
}

void QaciBackPlane::ToXml(XmlObject& element, bool catalogOnly) {
  debugPrint("Hello from QaciBackPlane::ToXml()\n");
  ScsiDevice::ToXml(element, catalogOnly);
  if (!catalogOnly) {
    // The NVRAM texts come first: AddIdentity prints the serial numbers, and the identity tests
    // added at the end are built with wwid and macAddress.
    ReadWWIDFromMfgNVRAM();
    ReadSNFromMfgNVRAM();
    ReadBoardSNFromMfgNVRAM();
    // The flags it sets decide what follows.
    AddIdentity(element);
    AddSesInfo(element);
    AddWorldWideNames(element);
    LogKazExpanderWwids(element);
    if (!isExpanderCard) ReadMacAddressFromMfgNVRAM();
  }
  // Goes in ahead of the table's tests, and depends on the expander-card flag that AddIdentity has
  // set by now.
  if (offersFlashPart(catalogOnly, isExpanderCard != 0)) addListedTest(element, flashPartTest(), catalogOnly);
  debugPrint("Adding Test in QaciBackPlane::ToXml()\n");
  AddTests(element, catalogOnly);
  debugPrint("End of QaciBackPlane::ToXml()\n");
}

// ---- identity ----

void QaciBackPlane::AddIdentity(XmlObject& deviceXml) {
  const std::uint8_t* inquiry = GetInquiryData();
  // Shown as a signed byte, so 0x05 gives 5 and 0x85 gives -123.
  addProperty(deviceXml, "version", getLocalizedString("Version"), formatString("%d", static_cast<std::int8_t>(inquiry[2])));
  addProperty(deviceXml, "vendor", getLocalizedString("Vendor"), inquiryField(inquiry, 8, 8));
  const std::string product = inquiryField(inquiry, 16, 16);
  addProperty(deviceXml, "product", getLocalizedString("Product"), product);
  if (IsBackplaneProductListed(product)) {
    debugPrint("Setting emulator to false\n");
    isEmulator = 0;
  } else {
    isEmulator = 1;
  }
  // Only ever set here, never cleared, unlike isEmulator, which is decided anew at each call.
  if (product.find("VK SAS EXP Card") != std::string::npos) isExpanderCard = 1;
  addProperty(deviceXml, "SerialNumber", getLocalizedString("Chassis serial number"), chassisSerialNumber);
  addProperty(deviceXml, "PCASerialNumber", getLocalizedString("PCA Serial Number"), boardSerialNumber);
  addProperty(deviceXml, "productRevLev", getLocalizedString("Product Revision"), inquiryField(inquiry, 32, 4));
}

// The buffer must hold nvramBufferSize bytes, since that many are cleared before the read. length
// goes in as the capacity and may be changed by ReadNVRAM.
void QaciBackPlane::readMfgNvram(std::uint8_t* buffer, std::uint16_t& length) {
  std::memset(buffer, 0, nvramBufferSize);
  length = nvramBufferSize;
  NvramPart part(controller, mfgNvramPart);
  part.SetEnclosureIndex(enclosureIndex);
  // A failed read leaves zeros, in which nothing is found.
  part.ReadNVRAM(buffer, length);
}

// Common path for the two serial numbers. The member is assigned only when the record is found;
// otherwise it keeps its earlier value and the result is false. caught is used as a format string
// and must hold exactly one %d, for the length.
bool QaciBackPlane::readMfgText(const char* banner, const char* found, const char* caught, std::uint8_t tag,
                                std::uint8_t subtag, std::string& member) {
  std::vector<std::uint8_t> buffer(nvramBufferSize);
  std::uint16_t length = nvramBufferSize;
  debugPrint("%s", banner);
  try {
    readMfgNvram(buffer.data(), length);
    VKNvramParser parser(buffer.data(), length);
    std::vector<std::uint8_t> data(nvramBufferSize);
    std::uint16_t size = nvramBufferSize;
    if (!parser.GetTagData(1, tag, subtag, data.data(), size, 0)) return false;
    debugPrint("%s", found);
    const char* text = reinterpret_cast<const char*>(data.data());
    // The record may lack a closing zero, so the text ends at the first zero or at size, whichever
    // comes first.
    member.assign(text, strnlen(text, size));
    return true;
  } catch (...) {
    debugPrint(caught, int{length});
    return false;
  }
}

void QaciBackPlane::ReadWWIDFromMfgNVRAM() {
  std::vector<std::uint8_t> buffer(nvramBufferSize);
  std::uint16_t length = nvramBufferSize;
  debugPrint("QaciBackPlane::ReadWWIDFromMfgNVRAM()\n");
  try {
    readMfgNvram(buffer.data(), length);
    VKNvramParser parser(buffer.data(), length);
    std::uint8_t name[8] = {};
    std::uint16_t size = sizeof name;
    // The name is the 8-byte sub-record: the MAC address's 6-byte one shares its subtag.
    if (!parser.GetTagData(1, VKNvramParser::subtagTag, VKNvramParser::worldWideNameSubtag, name, size, 8)) return;
    debugPrint("QaciBackPlane::AddWWName Found WW Name\n");
    wwid = hexBytes(name, 8);
  } catch (...) {
    debugPrint("Caught exception QaciBackPlane::ReadWWIDFromMfgNVRAM() -- m_BuffSize = %d\n", int{length});
  }
}

void QaciBackPlane::ReadSNFromMfgNVRAM() {
  readMfgText("QaciBackPlane::ReadSNFromMfgNVRAM()\n", "QaciBackPlane::AddSerialNumber Found chassis serial number\n",
              "Caught exception QaciBackPlane::ReadSNFromMfgNVRAM() -- m_BuffSize = %d\n", chassisTag, 0,
              chassisSerialNumber);
}

void QaciBackPlane::ReadBoardSNFromMfgNVRAM() {
  readMfgText("QaciBackPlane::ReadBoardSNFromMfgNVRAM()\n", "QaciBackPlane::AddSerialNumber Found board serial number\n",
              "Caught exception QaciBackPlane::ReadBoardSNFromMfgNVRAM() -- m_BuffSize = %d\n",
              VKNvramParser::subtagTag, VKNvramParser::serialNumberSubtag, boardSerialNumber);
}

void QaciBackPlane::ReadMacAddressFromMfgNVRAM() {
  std::vector<std::uint8_t> buffer(nvramBufferSize);
  std::uint16_t length = nvramBufferSize;
  debugPrint("QaciBackPlane::ReadMacAddressFromMfgNVRAM()\n");
  try {
    readMfgNvram(buffer.data(), length);
    debugPrint("BuffSize = %d\n", int{length});
    if (length == 0) return;
    // Six address bytes must follow the pattern inside the image.
    for (std::size_t k = 0; k + sizeof macPattern + 6 <= length; ++k) {
      // The bound k + 12 <= length makes 1012 the last start in a full 1024-byte image, with the
      // address in bytes 1018 to 1023. The first match wins.
      if (std::memcmp(buffer.data() + k, macPattern, sizeof macPattern) != 0) continue;
      debugPrint("mac address tag found at position %d\n", static_cast<int>(k));
      macAddress = hexBytes(buffer.data() + k + 6, 6);
      debugPrint("MAC Address = %s\n", macAddress.c_str());
      return;
    }
    debugPrint("mac address tag not found\n");
  } catch (...) {
    debugPrint("Caught exception QaciBackPlane::ReadMacAddressFromMfgNVRAM() -- BuffSize = %d\n", int{length});
  }
}

// ---- world wide names ----

void QaciBackPlane::AddWorldWideNames(XmlObject& deviceXml) {
  // Counts the names found, not the expanders visited: one whose name cannot be read is passed
  // over without leaving a gap in the numbering. At most 16 names are added.
  int n = 0;
  for (std::uint16_t handle = SESDiagApi::noHandle; n < 16;) {
    handle = sesApi.GetNextHandle(handle, ses::kindExpander);
    if (handle == SESDiagApi::noHandle) break;
    std::uint8_t reply[1024] = {};
    if (!sesApi.GetWWID(handle, reply, sizeof reply)) continue;
    ++n;
    const std::string value = hexBytes(reply, 8);
    XmlObject property("<property/>");
    property.setStringAttribute("name", formatString("%s%d", "WWName", n));
    property.setStringAttribute("caption", formatString("%s(%d)", getLocalizedString("World Wide Name").c_str(), n));
    property.setStringAttribute("value", value);
    // A name of 5001020304050607 gives the block 50010203 and the last digit 7. Both substr calls
    // rely on hexBytes returning 16 characters.
    property.setStringAttribute("WWNameBlock", value.substr(0, 8));
    property.setStringAttribute("WWNameLastDigit", value.substr(15, 1));
    deviceXml.addChild(property);
  }
}

void QaciBackPlane::LogKazExpanderWwids(XmlObject&) {
  // Works through an interface of its own on the controller, not the sesApi member, and writes
  // only to the debug output.
  SESDiagApi api(controller);
  std::uint16_t handle = SESDiagApi::noHandle;
  // The fixed number of rounds ends the walk even if the handles never run out.
  for (int round = 0; round < 17; ++round) {
    handle = api.GetNextHandle(handle, ses::kindExpanderBoard);
    if (handle == SESDiagApi::noHandle) return;
    std::uint8_t list[514] = {};
    if (!api.GetEnclosureExpanders(handle, list, sizeof list)) continue;
    // The list is a 2-byte count followed by 2-byte handles, low byte first. The count is the
    // device's claim, so it is capped at (514 - 2) / 2 = 256; the last handle then sits in bytes
    // 512 and 513.
    const std::size_t count = std::min<std::size_t>(platform::readLe16(list), (sizeof list - 2) / 2);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t name[1024] = {};
      if (api.GetWWID(platform::readLe16(list + 2 + 2 * i), name, sizeof name))
        debugPrint("KAZ board expander wwid = %s\n", hexBytes(name, 8).c_str());
    }
  }
}
