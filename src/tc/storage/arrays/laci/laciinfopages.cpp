#include "tc/storage/arrays/laci/laciinfopages.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <utility>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/lacidevice.h"

using platform::readLe16;
using platform::readLe32;
using platform::readLe64;

namespace lacireply {

void Require(std::size_t size, std::size_t needed, const char* what) {
  if (size < needed)
    throw ZunError("LACI controller reply is too short", formatString("%s: %zu bytes, %zu needed", what, size, needed),
                   "");
}

std::string FixedText(const std::uint8_t* bytes, std::size_t width) {
  const void* end = std::memchr(bytes, 0, width);
  const std::size_t length = end ? static_cast<const std::uint8_t*>(end) - bytes : width;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string CheckedText(const std::uint8_t* bytes, std::size_t width) {
  const auto first = static_cast<signed char>(bytes[0]);
  if (first < '0' || first > 'z') return "";
  return FixedText(bytes, width);
}

XmlObject Structure(const std::string& name, const std::string& caption) {
  XmlObject structure;
  structure.setName("structure");
  structure.setStringAttribute("name", name);
  structure.setStringAttribute("caption", getLocalizedString(caption));
  return structure;
}

}  // namespace lacireply

using lacireply::CheckedText;
using lacireply::FixedText;

double LeadingDecimal(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  // No hexadecimal, infinity or NaN forms: a revision is digits and a point.
  if (at == text.size() || !(std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.' || text[at] == '-'))
    return 0;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  (void)end;
  return error == std::errc() ? value : 0;
}

// ---- controller information ----

ControllerInfoFormatter::ControllerInfoFormatter(LaciDevice& controller)
    : controller(&controller), idController(controller.GetIdController()), subsystemInfo(controller.GetSubsystemInfo()) {}

ControllerInfoFormatter::ControllerInfoFormatter(const std::uint8_t* idController, std::size_t idSize,
                                                 const std::uint8_t* subsystemInfo, std::size_t subsystemSize,
                                                 std::string revision, bool knownSubsystem)
    : idController(idController), subsystemInfo(subsystemInfo), revision(std::move(revision)), known(knownSubsystem) {
  lacireply::Require(idController ? idSize : 0, laci::identifyControllerFieldsEnd, "Identify controller");
  lacireply::Require(subsystemInfo ? subsystemSize : 0, laci::subsystemInfoFieldsEnd, "Sense subsystem information");
}

std::string ControllerInfoFormatter::revisionText() const { return controller ? controller->GetRevision() : revision; }

bool ControllerInfoFormatter::knownSubsystem() const { return controller ? controller->IsKnownSubsystem() : known; }

std::string ControllerInfoFormatter::revision4(std::size_t offset) const {
  return FixedText(idController + offset, laci::revisionLength);
}

std::string ControllerInfoFormatter::hex32(std::size_t offset) const {
  return formatString("%04Xh", readLe32(idController + offset));
}

std::string ControllerInfoFormatter::bigMap(std::size_t offset) const {
  std::string text;
  for (std::size_t word = 0; word < laci::bigMapSize / 2; ++word) {
    if (word) text += ' ';
    text += formatString("%04X", readLe16(idController + offset + 2 * word));
  }
  return text + "h";
}

std::string ControllerInfoFormatter::GetFWRev() const { return revision4(laci::firmwareRevision); }
std::string ControllerInfoFormatter::GetROMFWRev() const { return revision4(laci::romFirmwareRevision); }
std::string ControllerInfoFormatter::GetBootBlockRev() const { return revision4(laci::bootBlockRevision); }
std::string ControllerInfoFormatter::GetDrivePresentBitMap() const { return hex32(laci::drivePresentBitMap); }
std::string ControllerInfoFormatter::GetExternalDriveBitMap() const { return hex32(laci::externalDriveBitMap); }
std::string ControllerInfoFormatter::GetBoardId() const { return hex32(laci::boardId); }
std::string ControllerInfoFormatter::GetNonDiskMap() const { return hex32(laci::nonDiskMap); }
std::string ControllerInfoFormatter::GetBigDriveBitMap() const { return bigMap(laci::bigDriveBitMap); }
std::string ControllerInfoFormatter::GetBigExternalDriveBitMap() const { return bigMap(laci::bigExternalDriveBitMap); }
std::string ControllerInfoFormatter::GetBigNonDiskMap() const { return bigMap(laci::bigNonDiskMap); }

std::string ControllerInfoFormatter::GetTaskFlags() const {
  return formatString("%04Xh", readLe16(idController + laci::taskFlags));
}

std::string ControllerInfoFormatter::GetFeaturesSupported() const {
  std::string text;
  for (std::size_t i = 0; i < laci::featuresSupportedSize; ++i) {
    if (i) text += ' ';
    text += formatString("%02X", idController[laci::featuresSupported + i]);
  }
  return text + "h";
}

std::string ControllerInfoFormatter::GetRecoveryROMInactiveImageRev() const {
  return revision4(laci::recoveryRomInactiveImageRevision);
}

std::string ControllerInfoFormatter::GetRecoveryROMActiveImageFlagStatus() const {
  switch (idController[laci::recoveryRomActiveImageFlags] & 0x0F) {
    case laci::recoveryRomImageB:
      return getLocalizedString("Image B");
    case laci::recoveryRomActiveCorrupted:
      return getLocalizedString("Corrupted Active Image");
    case laci::recoveryRomInactiveCorrupted:
      return getLocalizedString("Corrupted Inactive Image");
    case laci::recoveryRomAutoFlashFailed:
      return getLocalizedString("Auto flash failed");
    default:
      return getLocalizedString("Image A");
  }
}

std::string ControllerInfoFormatter::GetPPCToPCIBridgeStatus() const {
  return formatString("%02Xh", idController[laci::ppcToPciBridgeStatus]);
}

std::string ControllerInfoFormatter::GetRedundantServerInformation() const {
  return formatString("%08Xh", readLe32(idController + laci::redundantServerInformation));
}

std::string ControllerInfoFormatter::GetPercentWriteCache() const {
  return formatString("%u", idController[laci::percentWriteCache]);
}

std::string ControllerInfoFormatter::GetDaughterboardSizeInMB() const {
  return formatString("%04Xh", readLe16(idController + laci::daughterboardSizeInMB));
}

bool ControllerInfoFormatter::HasExtendedFields() const {
  const std::uint32_t board = readLe32(idController + laci::boardId);
  const double version = LeadingDecimal(revisionText());
  if (board == 0x40700E10 && version > 2.2) return true;
  if (board >= 0x40800E10 && board <= 0x408F0E10 && version > 1.8) return true;
  return board >= 0x40900E10 && board <= 0x409F0E10;
}

namespace {

// How a row's value is made: a byte, a 32-bit count, the low bits of a byte, or the formatter's text.
enum class Kind { byte, ulong, bits, text };

struct Row {
  const char* key;
  const char* caption;
  Kind kind;
  std::size_t offset;  // byte, ulong and bits
  std::uint8_t mask;  // bits
  std::string (ControllerInfoFormatter::*text)() const;
};

constexpr Row byteRow(const char* key, const char* caption, std::size_t offset) {
  return {key, caption, Kind::byte, offset, 0, nullptr};
}
constexpr Row ulongRow(const char* key, const char* caption, std::size_t offset) {
  return {key, caption, Kind::ulong, offset, 0, nullptr};
}
constexpr Row bitsRow(const char* key, const char* caption, std::size_t offset, std::uint8_t mask) {
  return {key, caption, Kind::bits, offset, mask, nullptr};
}
constexpr Row textRow(const char* key, const char* caption, std::string (ControllerInfoFormatter::*text)() const) {
  return {key, caption, Kind::text, 0, 0, text};
}

using F = ControllerInfoFormatter;

const Row controllerRows[] = {
    byteRow("ConfigLogicalDrive", "Configured logical drives", laci::configLogicalDrive),
    ulongRow("ConfigSignature", "Configuration signature", laci::configSignature),
    textRow("FWRev", "ASCI firmware revision", &F::GetFWRev),
    textRow("ROMFWRev", "ROM firmware revision", &F::GetROMFWRev),
    byteRow("HWRev", "Hardware revision", laci::hardwareRevision),
    textRow("BootBlockRev", "Boot block revision", &F::GetBootBlockRev),
    textRow("DrivePresentBitMap", "Drive present bit map", &F::GetDrivePresentBitMap),
    textRow("ExternalDriveBitMap", "External drive bit map", &F::GetExternalDriveBitMap),
    textRow("BoardId", "Board ID", &F::GetBoardId),
    byteRow("SwapedCableConfigError", "Swapped cables or configuration error", laci::swappedCableConfigError),
    textRow("NonDiskMap", "Non-disk map", &F::GetNonDiskMap),
    byteRow("BadHostRAMAddress", "Bad host RAM address", laci::badHostRamAddress),
    byteRow("CPURev", "CPU revision", laci::cpuRevision),
    byteRow("TKBVRev", "TKBV revision", laci::tkbvRevision),
    byteRow("OrvicRev", "Orvic revision", laci::orvicRevision),
    byteRow("JMQZRev", "JMQZ revision", laci::jmqzRevision),
    byteRow("MarketingRev", "Marketing revision", laci::marketingRevision),
    byteRow("CotrollerFlags", "Controller flags", laci::controllerFlags),
    byteRow("HostFlags", "Host flags", laci::hostFlags),
    byteRow("ExpandDisableCode", "Expand disable code", laci::expandDisableCode),
    byteRow("SCSIChipCount", "SCSI chip count", laci::scsiChipCount),
    ulongRow("MaxBlocks", "Maximum blocks", laci::maxBlocks),
    ulongRow("ControllerClock", "Controller clock", laci::controllerClock),
    byteRow("DrivesPerSCSIBus", "Drivers per SCSI bus", laci::drivesPerScsiBus),
    textRow("BigDriveBitMap", "Big driver present bit map", &F::GetBigDriveBitMap),
    textRow("BigExternalDriveBitMap", "Big external drive bit map", &F::GetBigExternalDriveBitMap),
    textRow("BigNonDiskMap", "Big non-disk map", &F::GetBigNonDiskMap),
    textRow("TaskFlags", "Task flags", &F::GetTaskFlags),
    byteRow("BusesForInterControllerLink", "Buses used for inter-controller-link", laci::busesForInterControllerLink),
    bitsRow("RedundantControllerModesSupported", "Redundant controller modes supported",
            laci::redundantModesSupported, 0x3F),
    byteRow("CurrentRedundancyMode", "Current redundancy mode", laci::currentRedundancyMode),
    bitsRow("RedundantControllerStatus", "Redundant controller status", laci::redundantControllerStatus, 0x0F),
    byteRow("RedundantOperationFailureReason", "Redundant operation failure reason",
            laci::redundantOperationFailureReason),
    byteRow("UnsupportedVarnBuses", "Unsupported VARN Buses", laci::unsupportedVarnBuses),
    byteRow("HostI2CAutoRev", "Host I2C autorev", laci::hostI2cAutoRevision),
    byteRow("CPLDRev", "CPLD revision", laci::cpldRevision),
    byteRow("FibreChipCount", "Fibre chip count", laci::fibreChipCount),
    byteRow("DaughterboardType", "Daughterboard type", laci::daughterboardType),
    byteRow("MoreSwapedCableConfigError", "More swapped cables or configuration error",
            laci::moreSwappedCableConfigError),
    byteRow("AccessModuleStatus", "Access module status", laci::accessModuleStatus),
    textRow("FeaturesSupported", "Features supported", &F::GetFeaturesSupported),
};

const Row extendedRows[] = {
    textRow("RecoveryROMInactiveImageRev", "Recovery ROM inactive image rev", &F::GetRecoveryROMInactiveImageRev),
    textRow("RecoveryROMActiveImageFlagStatus", "Recovery ROM active image flags status",
            &F::GetRecoveryROMActiveImageFlagStatus),
    textRow("PPCToPCIBridgeStatus", "PPC to PCI bridge status", &F::GetPPCToPCIBridgeStatus),
    textRow("RedundantServerInformation", "Redundant server information", &F::GetRedundantServerInformation),
    textRow("PercentWriteCache", "Percent write cache", &F::GetPercentWriteCache),
    textRow("DaughterboardSizeInMB", "Daughterboard size in MB", &F::GetDaughterboardSizeInMB),
    byteRow("CacheBatteryCount", "Cache battery count", laci::cacheBatteryCount),
};

void addRow(XmlObject& structure, const Row& row, const F& formatter, const std::uint8_t* id) {
  const std::string caption = getLocalizedString(row.caption);
  switch (row.kind) {
    case Kind::byte:
      addByteProperty(structure, row.key, caption, id[row.offset]);
      break;
    case Kind::ulong:
      addULongProperty(structure, row.key, caption, readLe32(id + row.offset));
      break;
    case Kind::bits:
      addIntProperty(structure, row.key, caption, id[row.offset] & row.mask);
      break;
    case Kind::text:
      addProperty(structure, row.key, caption, (formatter.*row.text)());
      break;
  }
}

struct TextField {
  const char* key;
  const char* caption;
  std::size_t offset;
  std::size_t width;
  bool checked;
};

const TextField subsystemTexts[] = {
    {"ChassisSN", "Chassis serial number", laci::subsystemChassisSerialNumber, laci::subsystemSerialNumberLength, false},
    {"ThisPortName", "Port name", laci::subsystemPortName, laci::subsystemPortNameLength, false},
    {"ThisControllerSN", "Controller serial number", laci::subsystemControllerSerialNumber,
     laci::subsystemSerialNumberLength, false},
    {"ThisCacheSN", "Cache serial number", laci::subsystemCacheSerialNumber, laci::subsystemSerialNumberLength, false},
    {"LinkedPortName", "Linked port name", laci::subsystemLinkedPortName, laci::subsystemPortNameLength, false},
    {"LinkedControllerSN", "Linked controller serial number", laci::subsystemLinkedControllerSerialNumber,
     laci::subsystemSerialNumberLength, true},
    {"LinkedCacheSN", "Linked cache serial number", laci::subsystemLinkedCacheSerialNumber,
     laci::subsystemSerialNumberLength, true},
};

const std::pair<const char*, const char*> components[laci::subsystemComponentCount] = {
    {"SystemController", "System controller"}, {"PowerBackplane", "Power backplane"},
    {"DriverBackplane", "Drive backplane"},    {"FanModule", "Fan module"},
    {"PowerSupply0", "Power Supply"},         {"PowerSupply1", "Power Supply"},
    {"PowerBayFanModule", "Power bay fan module"},
};

}  // namespace

void ControllerInfoFormatter::AddControllerInformation(XmlObject& parent) const {
  XmlObject structure = lacireply::Structure("ControllerInformation", "Controller Information");
  for (const Row& row : controllerRows) addRow(structure, row, *this, idController);
  if (HasExtendedFields())
    for (const Row& row : extendedRows) addRow(structure, row, *this, idController);
  // The storage boxes are shown by that key alone, in every language.
  if (knownSubsystem()) addByteProperty(structure, "storageBoxCount", "Storage box count", idController[laci::storageBoxCount]);
  parent.addChild(std::move(structure));
}

void ControllerInfoFormatter::AddSubsystemInformation(XmlObject& parent) const {
  XmlObject structure = lacireply::Structure("SubSystemInformation", "Sub system information");
  addByteProperty(structure, "ThisControllerSlot", getLocalizedString("Controller slot"),
                  subsystemInfo[laci::subsystemControllerSlot]);
  for (const TextField& field : subsystemTexts) {
    const std::uint8_t* at = subsystemInfo + field.offset;
    addProperty(structure, field.key, getLocalizedString(field.caption),
                field.checked ? CheckedText(at, field.width) : FixedText(at, field.width));
  }
  for (std::size_t i = 0; i < laci::subsystemComponentCount; ++i)
    AddComponentInformation(structure, components[i].first, components[i].second,
                            subsystemInfo + laci::subsystemComponents + i * laci::subsystemComponentSize);
  parent.addChild(std::move(structure));
}

void ControllerInfoFormatter::AddComponentInformation(XmlObject& structure, const std::string& name,
                                                      const std::string& caption, const std::uint8_t* block) const {
  XmlObject component = lacireply::Structure(name, caption);
  addProperty(component, "SerialNumber", getLocalizedString("Serial Number"),
              CheckedText(block, laci::componentSerialNumberLength));
  // The revision ends with its block: a text without a NUL never runs into the next component.
  addProperty(component, "BoardRev", getLocalizedString("Board revision"),
              FixedText(block + laci::componentBoardRevision, laci::componentBoardRevisionLength));
  structure.addChild(std::move(component));
}

// ---- logical drive parameters ----

LogicalDriveFormatter::LogicalDriveFormatter(const std::uint8_t* driveParameters, std::size_t size,
                                             std::uint32_t blockSize)
    : parameters(driveParameters), blockSize(blockSize) {
  lacireply::Require(driveParameters ? size : 0, laci::parametersPageEnd, "Sense logical drive parameters");
}

void LogicalDriveFormatter::AddLogicalDriveParameters(XmlObject& parent) const {
  constexpr int techDetail = 3;
  const std::uint8_t* p = parameters;
  auto caption = [](const char* text) { return getLocalizedString(text); };
  XmlObject page = lacireply::Structure("LogDevParms", "Logical Drive Parameters");
  addProperty(page, "ConfigSig", caption("Configuration signature"),
              formatString("%08xh", readLe32(p + laci::parametersConfigSignature)), techDetail);
  addIntProperty(page, "PortAddress", caption("Port Address"), readLe16(p + laci::parametersPortAddress), techDetail);
  addByteProperty(page, "DataDist", caption("Data Distribution Mode"), p[laci::parametersDataDistribution],
                  techDetail);
  addProperty(page, "SurfAnalysis", caption("Surface Analysis Control"),
              formatString("%02xh", p[laci::parametersSurfaceAnalysis]), techDetail);
  addIntProperty(page, "VolumePhysDrives", caption("Volume Drive Count"), readLe16(p + laci::parametersVolumeDrives));
  addIntProperty(page, "FaultTolerance", caption("Fault Tolerance"), readLe16(p + laci::parametersFaultTolerance),
                 techDetail);
  addIntProperty(page, "FaultToleranceDrives",
                 caption("Drives reserved for RAID usage or maximum number of drives that can fail"),
                 readLe16(p + laci::parametersFaultToleranceDrives), techDetail);
  addIntProperty(page, "BlockSize", caption("Block Size"), readLe16(p + laci::parametersBlockSize), techDetail);
  addUInt64Property(page, "BigBlockCount", caption("Block Count"), readLe64(p + laci::parametersBlockCount),
                    techDetail);

  XmlObject table = lacireply::Structure("DriveParmTable", "Drive Parameter Table");
  auto tableRow = [&](const char* key, const char* text, const std::string& value) {
    addProperty(table, key, caption(text), value, techDetail);
  };
  tableRow("Cylinders", "Cylinders", formatString("%d", readLe16(p + laci::parametersCylinders)));
  tableRow("Heads", "Heads", formatString("%d", p[laci::parametersHeads]));
  tableRow("TranslationSig", "Translation Signature", formatString("%02xh", p[laci::parametersTranslationSignature]));
  tableRow("PhysSectors", "Physical Sectors", formatString("%d", p[laci::parametersPhysicalSectors]));
  tableRow("WritePrecomp", "Write Precompensation", formatString("%d", readLe16(p + laci::parametersWritePrecompensation)));
  tableRow("MaxECC", "Maximum ECC", formatString("%d", p[laci::parametersMaxEcc]));
  tableRow("DriveControl", "Drive Control", formatString("%xh", p[laci::parametersDriveControl]));
  tableRow("PhysCylinders", "Physical Cylinders", formatString("%d", readLe16(p + laci::parametersPhysicalCylinders)));
  tableRow("PhysHeads", "Physical Heads", formatString("%d", p[laci::parametersPhysicalHeads]));
  tableRow("LandingZone", "Landing Zone", formatString("%d", readLe16(p + laci::parametersLandingZone)));
  tableRow("SectorsPerTrack", "Sectors per Track", formatString("%d", p[laci::parametersSectorsPerTrack]));
  tableRow("checksum", "Checksum", formatString("%xh", p[laci::parametersChecksum]));
  page.addChild(std::move(table));

  // Unsigned 32-bit arithmetic as the controller's tools do it; a block size of 0 gives 0.
  const std::uint32_t stripe = readLe16(p + laci::parametersDistributionFactor) * blockSize / 1024;
  addUIntProperty(page, "DistribFactor", caption("Stripe Size (Kilobytes)"), stripe);
  addULongProperty(page, "DataOffset", caption("Data Offset"), readLe32(p + laci::parametersDataOffset), techDetail);
  addIntProperty(page, "ParityShift", caption("Parity Shift"), p[laci::parametersParityShift], techDetail);
  addIntProperty(page, "BiosDisable", caption("BIOS Disable"), p[laci::parametersBiosDisable], techDetail);
  std::string pad;
  for (std::size_t i = 0; i < laci::parametersScratchPadSize; ++i) {
    if (i) pad += ' ';
    pad += formatString("%02x", p[laci::parametersScratchPad + i]);
  }
  addProperty(page, "ScratchPad", caption("Scratch Pad"), pad, techDetail);
  parent.addChild(std::move(page));
}
