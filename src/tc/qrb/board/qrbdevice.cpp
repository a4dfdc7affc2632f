#include "tc/qrb/board/qrbdevice.h"

#include <new>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "platform/mp/qrb_layout.h"
#include "tc/qrb/component/infopages.h"
#include "tc/qrb/tests/testfactory.h"

ZUN_REGISTER_PERSISTENT(QRBDevice);

using namespace infopage;

namespace {

const char* const testClasses[] = {"FirmwareTest", "InitializeTest", "KeyboardTest", "LogTest", "MouseTest",
                                   "NetworkInterfaceStatusTest", "NICTest", "PowerTest", "ResetTest", "SelfTest"};

// The board counts its years from 2000.
constexpr unsigned yearBase = 2000;

struct FlagRow {
  std::uint16_t bit;
  const char* name;
  const char* caption;
  const char* set;
  const char* clear;  // null: no row when clear
};
const FlagRow statusRows[] = {
    {0x0010, "QrbRemote", "NAVDU Remote Connection", "Remote Connection Currently Established", nullptr},
    {0x0040, "QrbLoginThreshold", "NAVDU Login Threshold", "Login Threshold Exceeded", nullptr},
    {0x0001, "QrbAuxPower", "NAVDU Power", "NAVDU running on Aux power", "NAVDU running on Server power"},
    {0x0004, "QrbExternalPowerCable", "NAVDU External Power Cable", "Actual status of external power cable is reported",
     "External power cable always reported as plugged in"},
    {0x0020, "QrbKeyboard", "NAVDU Keyboard Cable", "Keyboard cable connected", "Keyboard cable disconnected"},
    {0x0080, "QrbMouse", "NAVDU Mouse Cable", "Mouse cable connected", "Mouse cable disconnected"},
    {0x0400, "QrbVideoDisable", "NAVDU Video", "Video disabled", "Video enabled"},
    {0x1000, "QrbEMSData", "EMS Data", "Not diverted to NAVDU", "Diverted to NAVDU"},
    {0x4000, "KeyboardMode", "Keyboard Mode", "Operate in keyboard not present mode", "Operate in keyboard present mode"},
};
const FlagRow cableRows[] = {
    {0x01, "KeyboardMouseCable", "Keyboard-Mouse Cable", "Connected", "Not connected"},
    {0x02, "EthernetCable", "Ethernet Cable", "Connected", "Not connected"},
    {0x04, "ExternalCable", "External Power Cable", "Available", "Not available"},
    {0x08, "Virtual4Cable", "4-Wire Virtual Power Button Cable", "Connected", "Not connected"},
    {0x10, "Virtual16Cable", "16-Wire Virtual Console Cable", "Connected", "Not connected"},
    {0x20, "Virtual30Cable", "30-Wire Virtual Console Cable", "Connected", "Not connected"},
};
struct PostRow {
  std::uint16_t bit;
  const char* name;
  const char* caption;
};
const PostRow postRows[] = {
    {0x0002, "MorvelPOSTMemory", "Memory Test"},         {0x0010, "MorvelPOSTSerialUART", "Serial Port UART Test"},
    {0x0020, "MorvelPOSTKeyboardIF", "Keyboard Interface Test"}, {0x0080, "MorvelPOSTNvramIF", "NVRAM Interface Test"},
    {0x0100, "MorvelPOSTNvramWR", "NVRAM Write-Read-Verify Test"}, {0x0800, "MorvelPOSTNic", "NIC Test"},
    {0x1000, "MorvelPOSTMouse", "Mouse Interface Test"},
};

XmlObject flagGroup(const char* name, const char* caption, const FlagRow* rows, std::size_t count, std::uint16_t bits) {
  XmlObject group = makeGroup(name, caption);
  for (std::size_t i = 0; i < count; ++i) {
    const FlagRow& row = rows[i];
    if (bits & row.bit)
      addPhraseRow(group, row.name, row.caption, row.set);
    else if (row.clear)
      addPhraseRow(group, row.name, row.caption, row.clear);
  }
  return group;
}

}  // namespace

QRBDevice::QRBDevice() : replyBlock(replyBlockSize, 0) {}
QRBDevice::QRBDevice(const std::string& name, bool makeUnique)
    : Device(name, makeUnique), replyBlock(replyBlockSize, 0) {}
QRBDevice::QRBDevice(const QRBDevice& other) : Device(other), replyBlock(other.replyBlock), driver(other.driver) {}

void QRBDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    for (std::uint8_t byte : replyBlock) out.writeByte(byte);
  } else {
    iptstream& in = stream.input();
    for (std::uint8_t& byte : replyBlock) byte = in.readByte();
  }
  driver.Serialize(stream, storing, version);
}

void QRBDevice::Assign(const Persistent& other) {
  const auto* same = dynamic_cast<const QRBDevice*>(&other);
  if (!same || same == this) return;
  this->~QRBDevice();
  new (this) QRBDevice(*same);
}

bool QRBDevice::SendRequest(const std::uint8_t* requestBytes, std::uint16_t requestLength, std::uint8_t* reply,
                            std::uint16_t replyLength) {
  QrbRequestBlock block{requestBytes, requestLength, reply, replyLength};
  const int result = driver.PassThrough(qrbdriver::functionRequest, block);
  if (result != 0) {
    debugPrint("QRB ioctl failed  error = %x \n", result);
    return true;
  }
  const std::uint16_t replied = get16(reply, replyLength, 4);
  debugPrint("rsp->command = %x \n", replied);
  return replied != (get16(requestBytes, requestLength, 4) | qrb::replyBit);
}

bool QRBDevice::ResetBoard() {
  QrbRequestBlock block{nullptr, 0, nullptr, 0};
  const int result = driver.PassThrough(qrbdriver::functionReset, block);
  debugPrint(result ? "QRB ioctl failed  error = %x \n" : "QRB ioctl passed  error = %x \n", result);
  return result == 0;
}

bool QRBDevice::request(std::uint16_t command, std::uint16_t length, std::uint16_t replyLength,
                        std::uint32_t startIndex, std::uint16_t entryCount) {
  std::uint8_t packet[16] = {};
  packet[0] = static_cast<std::uint8_t>(length);
  packet[4] = static_cast<std::uint8_t>(command);
  packet[5] = static_cast<std::uint8_t>(command >> 8);
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<std::uint8_t>(startIndex >> (8 * i));
  packet[12] = static_cast<std::uint8_t>(entryCount);
  packet[13] = static_cast<std::uint8_t>(entryCount >> 8);
  return !SendRequest(packet, length, replyBlock.data(), replyLength);
}

void QRBDevice::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("category",
                             getLocalizedString("Remote Management") + "|" + getLocalizedString("System Management"));
  element.setStringAttribute("caption", GetCaption());
  element.setStringAttribute("description", GetDescription());
  if (driver.checkqrbdriver() || catalogOnly) {
    if (!catalogOnly) {
      runPage(element, [&] { AddControllerPage(element, catalogOnly); });
      runPage(element, [&] { AddStatusPage(element, catalogOnly); });
      runPage(element, [&] { AddNetworkPage(element, catalogOnly); });
    }
    for (const char* className : testClasses) {
      if (Test* test = createQrbTest(className, this)) AddTestWithXml(test, element);
    }
    return;
  }
  debugPrint("QRB driver not available \n");
  addPhraseRow(element, "QrbDriver", "NAVDU Driver", "Driver not installed - no information available");
}

void QRBDevice::AddControllerPage(XmlObject& element, bool) {
  if (!request(qrb::statusCommand, 8, 100)) return;
  const std::uint8_t* r = replyBlock.data();
  const std::size_t n = 100;
  const std::uint16_t revision = get16(r, n, 16);
  const PackedDate firmware = decodePackedDate(get32(r, n, 18));
  const PackedDate server = decodePackedDate(get32(r, n, 26));
  const std::string version = formatString("%d.%d", revision >> 8, revision & 0xFF);
  traceFirmwareRevision(revision, firmware, yearBase, version);
  addControllerRow(element, 0x0E10, 0x005A, 0x0E10, 0x00B2);
  addRow(element, "FirmwareVersion", "Firmware Version", version);
  addRow(element, "FirmwareDate", "Firmware Date", dateText(firmware, yearBase));
  // At most 24 characters of the serial number are taken.
  addRow(element, "SerialNumber", "Serial Number", fieldText(r, n, 34, 34 + 24));
  addRow(element, "ServerDate", "Server Date", dateText(server, yearBase));
  addRow(element, "ServerTime", "Server Time", timeText(server));
}

void QRBDevice::AddStatusPage(XmlObject& element, bool) {
  if (!request(qrb::statusCommand, 8, 100)) return;
  const std::uint8_t* r = replyBlock.data();
  const std::size_t n = 100;
  const std::uint16_t flags = get16(r, n, 12);
  const std::uint32_t failures = get32(r, n, 22) & get16(r, n, 64);
  const std::uint16_t cables = get16(r, n, 54);
  addRow(element, "Max Users", "Max Users", std::to_string(get16(r, n, 14)));
  XmlObject status = flagGroup("QrbStatus", "NAVDU Status", statusRows, std::size(statusRows), flags);
  XmlObject diags = makeGroup("QrbDiags", "NAVDU POST Diagnostics");
  if (failures == 0)
    addPhraseRow(diags, "MorvelPOST", "Power On Self Tests", "Passed");
  else
    for (const PostRow& row : postRows)
      if (failures & row.bit) addPhraseRow(diags, row.name, row.caption, "Failed");
  XmlObject cable = flagGroup("CableStatus", "NAVDU Cable Status", cableRows, std::size(cableRows), cables);
  if (request(qrb::logCommand, 14, qrb::replyBlockSize, 0xFFFFFFFFu, 1)) {
    addRow(element, "TotalLogEvents", "Total Events in NAVDU Log", std::to_string(get16(r, qrb::replyBlockSize, 12)));
    const std::uint8_t* entry = r + qrb::logEntriesOffset;
    const PackedDate stamp = decodePackedDate(get32(entry, qrb::logEntrySize, 4));
    const std::string text = fieldText(entry, qrb::logEntrySize, 8, qrb::logEntrySize);
    debugPrint("Capturing Log \n");
    debugPrint("Log = %s\n", text.c_str());
    std::string value = formatString("%02u/%02u/%02u %02u:%02u %s", stamp.month, stamp.day, stamp.year, stamp.hour,
                                     stamp.minute, text.c_str());
    // The board's texts may be UTF-8: the cut keeps whole characters.
    addRow(element, "LatestLogEntry", "Most Recent NAVDU Log Entry", value.substr(0, wholeCharacterCut(value, 79)));
  }
  element.addChild(std::move(status));
  element.addChild(std::move(diags));
  element.addChild(std::move(cable));
}

void QRBDevice::AddNetworkPage(XmlObject& element, bool) {
  if (!request(qrb::networkCommand, 8, 276)) return;
  element.addChild(networkInterfaceGroup(replyBlock.data(), 276, false));
}
