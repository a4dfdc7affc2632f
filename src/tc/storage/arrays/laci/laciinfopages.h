// The technical pages of a LACI controller and of its logical volumes, made from the controller's replies
// field by field: "Controller Information" (identify controller, 11h), "Sub system information" (sense
// subsystem information, 66h) and "Logical Drive Parameters" (sense logical drive parameters, 50h).
// Field offsets are those of platform/arrays/laci_layout.h. The builders send nothing and read the bytes when
// they run; a reply shorter than the fields they read is refused with a ZunError, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/xml/xmlobject.h"

class LaciDevice;

namespace lacireply {

// Throws ZunError "LACI controller reply is too short" ("<what>: N bytes, M needed") when size < needed.
void Require(std::size_t size, std::size_t needed, const char* what);
// The bytes up to the first NUL, at most `width` of them; nothing trimmed.
std::string FixedText(const std::uint8_t* bytes, std::size_t width);
// FixedText, but empty when the first byte (as a signed character) lies outside '0' to 'z'.
std::string CheckedText(const std::uint8_t* bytes, std::size_t width);
// An element "structure" with the name and the translated caption.
XmlObject Structure(const std::string& name, const std::string& caption);

}  // namespace lacireply

// Texts and pages of one controller's identify-controller and subsystem replies. LaciDevice::DoID:
// ControllerInfoFormatter(*this).AddControllerInformation(element) after the PCI location properties,
// AddSubsystemInformation(element) last.
class ControllerInfoFormatter {
 public:
  // The controller's own buffers (GetIdController, GetSubsystemInfo); its revision text
  // (GetRevision) and IsKnownSubsystem are asked when the controller page is built.
  explicit ControllerInfoFormatter(LaciDevice& controller);
  // Replies held elsewhere: at least laci::identifyControllerFieldsEnd and laci::subsystemInfoFieldsEnd
  // bytes (else ZunError), the controller's firmware revision text and whether it is a known subsystem.
  ControllerInfoFormatter(const std::uint8_t* idController, std::size_t idSize, const std::uint8_t* subsystemInfo,
                          std::size_t subsystemSize, std::string revision, bool knownSubsystem);

  std::string GetFWRev() const;
  std::string GetROMFWRev() const;
  std::string GetBootBlockRev() const;
  std::string GetDrivePresentBitMap() const;
  std::string GetExternalDriveBitMap() const;
  std::string GetBoardId() const;
  std::string GetNonDiskMap() const;
  std::string GetBigDriveBitMap() const;
  std::string GetBigExternalDriveBitMap() const;
  std::string GetBigNonDiskMap() const;
  std::string GetTaskFlags() const;
  std::string GetFeaturesSupported() const;
  std::string GetRecoveryROMInactiveImageRev() const;
  // "Image A", "Image B", "Corrupted Active Image", "Corrupted Inactive Image" or "Auto flash failed".
  std::string GetRecoveryROMActiveImageFlagStatus() const;
  std::string GetPPCToPCIBridgeStatus() const;
  std::string GetRedundantServerInformation() const;
  std::string GetPercentWriteCache() const;
  std::string GetDaughterboardSizeInMB() const;

  // Whether the board and firmware revision carry the recovery-ROM and cache fields.
  bool HasExtendedFields() const;
  // "Controller Information", appended as the parent's last child.
  void AddControllerInformation(XmlObject& parent) const;
  // "Sub system information", appended as the parent's last child.
  void AddSubsystemInformation(XmlObject& parent) const;
  // One enclosure component's block (at `block` in the subsystem reply) as a child of `structure`.
  void AddComponentInformation(XmlObject& structure, const std::string& name, const std::string& caption,
                               const std::uint8_t* block) const;

 private:
  std::string revisionText() const;
  bool knownSubsystem() const;
  std::string revision4(std::size_t offset) const;
  std::string hex32(std::size_t offset) const;
  std::string bigMap(std::size_t offset) const;

  LaciDevice* controller = nullptr;
  const std::uint8_t* idController;
  const std::uint8_t* subsystemInfo;
  std::string revision;
  bool known = false;
};

// Leading blanks skipped, then the longest decimal number there; 0 when none ("2.30a" gives 2.3).
double LeadingDecimal(const std::string& text);

// The "Logical Drive Parameters" page of one logical volume. LogicalVolume::ToXml:
// LogicalDriveFormatter(GetDriveParameters(), laci::logicalDriveParametersSize, GetBlockSize())
//     .AddLogicalDriveParameters(element).
class LogicalDriveFormatter {
 public:
  // The volume's 50h reply (at least laci::parametersPageEnd bytes, else ZunError) and its block size
  // (LogicalVolume::GetBlockSize, from its identify reply), by which the stripe size is worked out.
  LogicalDriveFormatter(const std::uint8_t* driveParameters, std::size_t size, std::uint32_t blockSize);

  // Appended as the parent's last child.
  void AddLogicalDriveParameters(XmlObject& parent) const;

 private:
  const std::uint8_t* parameters;
  std::uint32_t blockSize;
};
