// The array-specific pages of a drive behind a LACI or QACI controller, made from the controller's two
// replies about it: identify physical drive (15h, 2048 bytes) and the monitor-and-performance data (A0h,
// 256 bytes), field offsets as platform/arrays/laci_layout.h lays them out. The builders send nothing; a reply
// marked valid that is shorter than the fields read is refused with a ZunError, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/xml/xmlobject.h"

class ScsiDevice;

namespace raiddrive {

// What the pages need to know of the drive's controller.
struct ControllerView {
  bool fibre = false;        // its caption is "Fibre Channel Array Controller": no connector or enclosure
  bool qaci = false;         // a QaciDevice: bus speed or link rate is shown
  bool sasLinkRate = false;  // link rate rather than parallel bus speed
};
// From the drive's adapter: IsSasFamily of the controller, or of the parent of an external one.
ControllerView ViewOf(const ScsiDevice* controller);

// The drive's replies as it keeps them, each with its valid flag.
struct Replies {
  const std::uint8_t* physConfig = nullptr;
  std::size_t physConfigSize = 0;
  bool physConfigValid = false;
  const std::uint8_t* mnp = nullptr;
  std::size_t mnpSize = 0;
  bool mnpValid = false;
};

// RaidDisk::AddArrayDriveProperties: nothing for a non-zero mode; else `readMnpData`
// (RaidDisk::ReadMnpData) and `getPhysicalDriveInfo` (RaidDisk::GetPhysicalDriveInfo), whose failures
// only leave their properties out (a debug line names bus and target), then the status and counter
// pages from `replies`, asked after both reads. The drive's call:
//   AddArrayDriveProperties(element, mode, GetBusID(), GetDevID(), [this] { ReadMnpData(); },
//                           [this] { GetPhysicalDriveInfo(); }, [this] { return Replies{laciPhysConfig,
//                           sizeof laciPhysConfig, physConfigValid, mnpData, sizeof mnpData, mnpValid}; },
//                           ViewOf(GetAdapter()));
void AddArrayDriveProperties(XmlObject& element, int mode, std::uint8_t bus, std::uint8_t target,
                             const std::function<void()>& readMnpData, const std::function<void()>& getPhysicalDriveInfo,
                             const std::function<Replies()>& replies, const ControllerView& controller);
// Connector, enclosure, drive type and speed from the identify reply; the five error counters and
// "Drive Present and Operational" from the MnP data (the flag from the identify buffer, valid or not:
// an unread or too short one shows "No").
void AddStatusPage(XmlObject& element, const Replies& replies, const ControllerView& controller);
// The S.M.A.R.T. flags and last failure reason, then the rest of the MnP counters (techDetail).
void AddCounterPage(XmlObject& element, const Replies& replies);
// "driveType" by the identify reply's device type (at least laci::physicalFieldsEnd bytes).
void AddDriveTypeProperty(XmlObject& element, const std::uint8_t* physConfig, std::size_t size);
// On a QACI controller: the link rate of phy 0, or the parallel SCSI speed.
void AddBusSpeedProperty(XmlObject& element, const std::uint8_t* physConfig, std::size_t size,
                         const ControllerView& controller);

// RaidDisk::GetTemperature's two sources. The informational-exceptions log page (2Fh) read into a
// cleared buffer: bytes 2-3 taken with byte 2 as the low byte, at least 16, and byte 10 in 1..254 give
// the temperature; else none (also for fewer than 11 bytes).
std::optional<std::uint8_t> InformationalExceptionsTemperature(const std::uint8_t* page, std::size_t size);
// The identify reply's current temperature when in 1..254, else 0 (also for a too short reply).
std::uint8_t PhysicalDriveTemperature(const std::uint8_t* physConfig, std::size_t size);

}  // namespace raiddrive
