// The integrated processor's information pages: controller, status, network, security, remote
// management, the security jumper and the FMP and FPGA versions.
#include <cstdlib>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "tc/qrb/component/infopages.h"
#include "tc/qrb/xmc/tamseldevice.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciaccess.h"
#include "vm/smbios/smbiosxml.h"

using namespace infopage;

namespace {

constexpr std::uint16_t statusCommand = 2;
constexpr std::uint16_t firmwareDetailCommand = 0x50;
constexpr std::uint16_t logCommand = 15;
constexpr std::uint16_t networkCommand = 0x32;
constexpr std::uint16_t securityCommand = 0x5D;
constexpr std::uint16_t remoteManagementCommand = 0x67;
constexpr std::uint16_t jumperCommand = 0x6B;
constexpr std::uint16_t fmpCommand = 0x101;
constexpr std::size_t logEntrySize = 108;
constexpr std::size_t logEntriesOffset = 16;
// The processor counts its years from 1990.
constexpr unsigned yearBase = 1990;

struct PostRow {
  int bit;
  const char* name;
  const char* caption;
};
const PostRow postRows[] = {
    {1, "TamselPOSTMemory", "Memory Test"},
    {4, "TamselPOSTSerialUART", "Serial Port UART Test"},
    {7, "TamselPOSTNvramIF", "NVRAM Interface Test"},
    {8, "TamselPOSTNvramWR", "NVRAM Write-Read-Verify Test"},
    {11, "TamselPOSTNic", "NIC Test"},
    {13, "TamselPOSTCPLD", "CPLD Test"},
    {14, "TamselPOSTSRAM", "SRAM Test"},
    {15, "TamselPOSTEEPROM", "EEPROM Test"},
    {16, "TamselPOSTI2C", "I2C Test"},
    {17, "TamselPOSTBootBlock", "Bootblock Test"},
    {18, "TamselPOSTThread", "Thread Initialization Test"},
    {19, "TamselPOSTRack", "Rack Infrastructure Test"},
    {20, "TamselPOSTHostRom", "Host ROM check Test"},
    {21, "TamselPOSTXMC_OutDate", "XMC Out of date Check Test"},
    {22, "TamselPOSTEEPROM_RW", "EEPROM Write-Read Data Test"},
    {23, "TamselPOSTPWR_Micro", "Power Micro Controller Check Test"},
    {24, "TamselPOSTCPLD1_OutDate", "CPLD 1 Revision Test"},
    {25, "TamselPOSTCPLD2_OutDate", "CPLD 2 Revision Test"},
    {26, "TamselPOSTCPLD3_OutDate", "CPLD 3 Revision Test"},
    {27, "TamselPOSTCPLD4_OutDate", "CPLD 4 Revision Test"},
    {28, "TamselPOSTCPLD5_OutDate", "CPLD 5 Revision Test"},
    {31, "TamselPOSTSelfTest", "Self Test"},
};

struct OptionRow {
  std::uint32_t bit;
  const char* name;
  const char* caption;
};
const OptionRow remoteOptions[] = {
    {0x1, "XmcOption", "XMC"},
    {0x2, "KedoOption", "KEDO"},
    {0x4, "EmergencyManagementOption", "Emergency Management Serial Service"},
    {0x8, "TelnetOption", "TELNET"},
    {0x10, "RemoteConsoleOption", "Remote Console"},
    {0x20, "ScriptedDeployOption", "Scripted Deploy"},
    {0x40, "PocketPCAccessOption", "Pocket PC Access"},
    {0x80, "SingleSignOnOption", "Single Sign-on"},
    {0x100, "SecureTaskOption", "Secure Task Execution"},
    {0x200, "TrustCimOption", "Trust of CIM"},
    {0x400, "ServerConsoleThumbnailsOption", "Server Console Thumbnails"},
};

const std::array<std::uint16_t, 4> asicIdentifiers[] = {
    {0x103D, 0x3307, 0x103D, 0x3309}, {0x103D, 0x3307, 0x103D, 0x330E}, {0x103D, 0x3307, 0x103D, 0x3381}};

std::string formatFmpVersion(std::uint32_t word) {
  return formatString("%02x.%02x.%02x", (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}

void put32(std::uint8_t* packet, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) packet[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void TamselDevice::AddControllerPage(XmlObject& element, bool) {
  const std::vector<std::uint8_t> status = exchange(8, statusCommand);
  const std::uint8_t* s = status.data();
  const std::size_t n = status.size();
  const std::uint16_t revision = get16(s, n, 16);
  const PackedDate firmware = decodePackedDate(get32(s, n, 18));
  const PackedDate server = decodePackedDate(get32(s, n, 26));
  const std::string version = formatString("%d.%02d", revision >> 8, revision & 0xFF);
  traceFirmwareRevision(revision, firmware, yearBase, version);
  const std::vector<std::uint8_t> detail = exchange(12, firmwareDetailCommand, [](std::uint8_t* q) { put32(q, 8, 4); });
  const std::uint8_t cpld = detail[98];
  const std::string pass = fieldText(detail.data(), detail.size(), 66, 98);

  const std::array<std::uint16_t, 4> ids = boardIdentifiers(xmcGeneration(GetDescription()));
  addControllerRow(element, ids[0], ids[1], ids[2], ids[3]);
  addRow(element, "FirmwareVersion", "Firmware Version", version);
  addRow(element, "FirmwarePass", "Firmware Pass", pass, 3);
  addRow(element, "FirmwareDate", "Firmware Date", dateText(firmware, yearBase));
  addRow(element, "CpldVersion", "CPLD Version", formatString("0x%02x, (%d)", cpld, cpld));
  if (dvmIsFactory()) {
    XmlObject smbios = GetSmbiosXml();
    if (const XmlObject* oem = smbios.selectNode("structure[@type='193']")) {
      for (int i = 1; i <= 6; ++i) {
        const XmlObject* pal = oem->selectNode(formatString("property[@name='PALRevision%d']", i));
        if (pal)
          addProperty(element, formatString("PALRevision%d", i), pal->getAttribute("caption", ""),
                      pal->getAttribute("value", ""));
      }
    }
    XmlObject summary;
    summary.parseXml(dvmGetPCISummary());
    for (const auto& asic : asicIdentifiers) {
      const XmlObject* node = summary.selectNode(
          formatString("structure[$vendorID='%04X' $deviceID='%04X' $subVendorID='%04X' $subsystemID='%04X']", asic[0],
                       asic[1], asic[2], asic[3]));
      if (!node) continue;
      const auto location = [&](const char* name) {
        return static_cast<std::uint8_t>(std::atoi(getPropertyValue(*node, name).c_str()));
      };
      const std::uint32_t rtl = dvmGetPciConfigDWORD(location("bus"), location("device"), location("function"), 40);
      addRow(element, "AsicRTLVersion", "ASIC RTL Version",
             formatString("%x.%x.%x", (rtl >> 16) & 0xFF, (rtl >> 8) & 0xFF, rtl & 0xFF));
      break;
    }
  }
  addRow(element, "SerialNumber", "Serial Number", fieldText(s, n, 34, 56));
  addRow(element, "ServerDate", "Server Date", dateText(server, yearBase));
  addRow(element, "ServerTime", "Server Time", timeText(server));
}

void TamselDevice::AddStatusPage(XmlObject& element, bool) {
  const std::vector<std::uint8_t> status = exchange(8, statusCommand);
  const std::uint8_t* s = status.data();
  const std::size_t n = status.size();
  const std::uint16_t flags = get16(s, n, 12);
  const std::uint32_t masked = get32(s, n, 22) & get32(s, n, 64);
  const std::uint32_t count = get32(s, n, 56);
  addRow(element, "Max Users", "Max Users", std::to_string(get16(s, n, 14)));

  XmlObject xmcStatus = makeGroup("XmcStatus", "XMC Status");
  addPhraseRow(xmcStatus, "XmcRemote", "XMC Remote Connection",
               flags & 0x10 ? "Remote Connection Currently Established" : "No Remote Connection Currently Established");
  addPhraseRow(xmcStatus, "XmcLoginThreshold", "XMC Login Threshold",
               flags & 0x40 ? "Login Threshold Exceeded" : "Login Threshold Not Exceeded");

  XmlObject diags = makeGroup("TamselDiags", "XMC POST Diagnostics");
  bool failed = false;
  for (const PostRow& row : postRows)
    if (masked & (1u << row.bit)) {
      addPhraseRow(diags, row.name, row.caption, "Failed");
      failed = true;
    }
  if (!failed) {
    debugPrint("SelfTest result: 0x%X", masked);
    addPhraseRow(diags, "TamselPOST", "Power On Self Tests", "Passed");
  }

  const std::uint32_t start = logStartIndex(count);
  const std::vector<std::uint8_t> log = exchange(14, logCommand, [&](std::uint8_t* q) {
    put32(q, 8, start);
    q[12] = 3;
    q[13] = 0;
  });
  const std::uint16_t total = get16(log.data(), log.size(), 12);
  // Only the entries that lie inside the reply count, whatever the reply announces.
  const std::size_t room = (log.size() - logEntriesOffset) / logEntrySize;
  const std::size_t returned = std::min<std::size_t>(get16(log.data(), log.size(), 14), room);
  std::vector<std::uint8_t> entries(log.size(), 0);
  std::memcpy(entries.data(), log.data() + logEntriesOffset, returned * logEntrySize);
  const std::string latest = returned ? fieldText(entries.data(), logEntrySize, 8, logEntrySize) : std::string();
  debugPrint("Log = %s\n", latest.c_str());
  addRow(element, "TotalLogEvents", "Total Events in XMC Log", std::to_string(total));
  addRow(element, "LatestLogEntry", "Most Recent XMC Log Entry", latest);
  element.addChild(std::move(xmcStatus));
  element.addChild(std::move(diags));
}

void TamselDevice::AddNetworkPage(XmlObject& element, bool) {
  const std::vector<std::uint8_t> reply = exchange(8, networkCommand);
  const std::uint8_t* r = reply.data();
  debugPrint("MAC = %x %x %x %x %x %x \n", r[26], r[27], r[28], r[29], r[30], r[31]);
  element.addChild(networkInterfaceGroup(r, reply.size(), true));
}

void TamselDevice::AddSecurityPage(XmlObject& element, bool) {
  const std::vector<std::uint8_t> reply = exchange(8, securityCommand);
  const std::uint8_t* r = reply.data();
  const std::size_t n = reply.size();
  const std::uint32_t options = get32(r, n, 12);
  const std::uint32_t timeout = get32(r, n, 16);
  const std::uint16_t level = get16(r, n, 24);
  XmlObject group = makeGroup("Security", "Security");
  XmlObject optionGroup = makeGroup("SecurityOptions", "Options");
  if (options & 0x1) addPhraseRow(optionGroup, "MinimumCipherOption", "Minimum Cipher", "Minimum 128-bit Cipher");
  if (options & 0x2) addPhraseRow(optionGroup, "StrongCipherOption", "Strong Cipher", "Require Strong Cipher");
  group.addChild(std::move(optionGroup));
  if (timeout == 0)
    addPhraseRow(group, "SessionTimeout", "Session Timeout (Minutes)", "No Timeout");
  else
    addRow(group, "SessionTimeout", "Session Timeout (Minutes)", std::to_string(timeout));
  addRow(group, "PasswordLength", "Minimum Password Length (Characters)", std::to_string(get16(r, n, 20)));
  addRow(group, "HackerThreshold", "Hack attempts before alert and delay", std::to_string(get16(r, n, 22)));
  // Level 3 has both low bits: bit 0 decides, as the steps read.
  if (level == 0)
    addPhraseRow(group, "AnonymousIDResponse", "Anonymous ID Response", "Return Least Information");
  else if (level & 0x1)
    addPhraseRow(group, "AnonymousIDResponse", "Anonymous ID Response", "Return Small Information");
  else if (level & 0x2)
    addPhraseRow(group, "AnonymousIDResponse", "Anonymous ID Response", "Return Most Information");
  element.addChild(std::move(group));
}

void TamselDevice::AddRemoteManagementPage(XmlObject& element, bool, bool status) {
  const std::vector<std::uint8_t> reply = exchange(8, remoteManagementCommand);
  const std::uint8_t* r = reply.data();
  const std::size_t n = reply.size();
  const std::uint32_t options = get32(r, n, 20);
  if (status) {
    if (options & 0x1) return;
    XmlObject remote = makeGroup("XmcRemoteManagementStatus", "XMC Remote Management Status:");
    addPhraseRow(remote, "XmcRemoteStatus", "Remote Management through XMC is disabled", "NAVDU II card is installed");
    element.addChild(std::move(remote));
    element.addChild(makeGroup("XmcInternalStatus", "XMC Internal Status is available:"));
    return;
  }
  const std::uint32_t post = get32(r, n, 16);
  XmlObject group = makeGroup("MiscellaneousConfiguration", "Miscellaneous Configuration");
  if (post == 0) addPhraseRow(group, "PostErrorCode", "Post Error Code", "No Post Errors");
  if (post & 0x1) addPhraseRow(group, "PostErrorCode", "Post Error Code", "NVRAM Invalid");
  if (post & 0x2) addPhraseRow(group, "PostErrorCode", "Post Error Code", "NVRAM Bad");
  XmlObject optionGroup = makeGroup("MiscellaneousConfigurationOptions", "Options");
  for (const OptionRow& row : remoteOptions)
    addPhraseRow(optionGroup, row.name, row.caption, options & row.bit ? "Enabled" : "Disabled");
  group.addChild(std::move(optionGroup));
  addRow(group, "ServerName", "Server Name", fieldText(r, n, 36, 86));
  const std::string serverId = fieldText(r, n, 86, 96);
  addRow(group, "ServerID", "Server ID", serverId.empty() ? "N/A" : serverId);
  addPhraseRow(group, "UsbStatus", "USB", get32(r, n, 96) & 0x1 ? "Disabled" : "Enabled");
  element.addChild(std::move(group));
}

void TamselDevice::AddSecurityJumperRow(XmlObject& element, bool) {
  const std::vector<std::uint8_t> reply = exchange(8, jumperCommand);
  addPhraseRow(element, "SecurityJumper", "XMC Security Override Jumper",
               get32(reply.data(), reply.size(), 8) ? "Jumper is set - Security Disabled"
                                                    : "Jumper is Not set - Normal Operation");
}

void TamselDevice::AddFmpFpgaPage(XmlObject& element, bool) {
  const std::vector<std::uint8_t> reply = exchange(9, fmpCommand);
  const std::uint8_t* r = reply.data();
  // The reply is 78 bytes; nothing past it is read.
  const std::size_t n = 78;
  const std::uint16_t platform = get16(r, n, 12);
  const std::uint32_t fmpUpper = get32(r, n, 18), fmpLower = get32(r, n, 22);
  const std::uint32_t fpgaUpper = get32(r, n, 26), fpgaLower = get32(r, n, 30);
  debugPrint("FMP Upper Version = %d\n", static_cast<int>(fmpUpper));
  debugPrint("FMP Lower Version = %d\n", static_cast<int>(fmpLower));
  debugPrint("FPGA Upper Version = %d\n", static_cast<int>(fpgaUpper));
  debugPrint("FPGA Lower Version = %d\n", static_cast<int>(fpgaLower));
  debugPrint("Platform ID = %d\n", platform);
  if (platform != 0xA1) return;
  addRow(element, "FmpUpperVersion", "Fmp Upper Version", formatFmpVersion(fmpUpper));
  addRow(element, "FmpLowerVersion", "Fmp Lower Version", formatFmpVersion(fmpLower));
  addRow(element, "FpgaUpperVersion", "Fpga Upper Version", formatFmpVersion(fpgaUpper));
  addRow(element, "FpgaLowerVersion", "Fpga Lower Version", formatFmpVersion(fpgaLower));
}
