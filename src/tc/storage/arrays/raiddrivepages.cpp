/*
 * Turns a drive's two controller replies into properties on an XML element.
 * AddArrayDriveProperties drives the sequence: it triggers both reads, then fetches the replies
 * with their valid flags and hands them to the status page and the counter page. One counter table
 * feeds both pages, and a flag in each entry decides which of the two shows it. ViewOf reduces the
 * controller to three booleans, so the page builders need no device object. The two temperature
 * functions stand apart and reject values outside 1 to 254.
 */
#include "tc/storage/arrays/raiddrivepages.h"

#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/laciinfopages.h"
#include "tc/storage/arrays/qaci/qacidevice.h"

namespace raiddrive {

namespace {

// Property kind passed for what the counter page adds; the status page uses kind 0.
constexpr int techDetail = 3;

// A null pointer counts as 0 bytes, so it is refused with the same ZunError as a short reply. The
// check covers the last field used, which lets callers index the laci::physical offsets without
// checks of their own.
const std::uint8_t* physical(const Replies& replies) {
  lacireply::Require(replies.physConfig ? replies.physConfigSize : 0, laci::physicalFieldsEnd,
                     "Identify physical drive");
  return replies.physConfig;
}

// Same rule for the monitor-and-performance reply: 211 bytes are refused when 212 are needed.
const std::uint8_t* mnp(const Replies& replies) {
  lacireply::Require(replies.mnp ? replies.mnpSize : 0, laci::mnpFieldsEnd, "Monitor and performance data");
  return replies.mnp;
}

// Translates the caption but not the value; a caller whose value is a word must localize it first,
// as yesNo does.
void add(XmlObject& element, const char* key, const char* caption, const std::string& value, int kind = 0) {
  addProperty(element, key, getLocalizedString(caption), value, kind);
}

std::string yesNo(bool yes) { return getLocalizedString(yes ? "Yes" : "No"); }

// One entry appears on exactly one page. A new entry must end within laci::mnpFieldsEnd, since
// mnp() checks the reply only up to there.
struct Counter {
  const char* key;
  const char* caption;
  std::size_t offset;
  int width;  // bytes: 2, 4 or 8
  bool onStatusPage;
};

// In the data's order; the status page shows five of them.
const Counter counters[] = {
    {"ReferenceTime", "Reference Time", laci::mnpReferenceTime, 4, false},
    {"SectorsRead", "Sectors Read", laci::mnpSectorsRead, 8, false},
    {"ReadErrorsHard", "Read Errors Hard", laci::mnpReadErrorsHard, 4, true},
    {"ReadErrorsRR", "Read Errors Retry Recovered", laci::mnpReadErrorsRetryRecovered, 4, true},
    {"ReadErrorsCorr", "Read Errors Corrected", laci::mnpReadErrorsCorrected, 8, false},
    {"SectorsWritten", "Sectors Written", laci::mnpSectorsWritten, 8, false},
    {"WriteErrorsHard", "Write Errors Hard", laci::mnpWriteErrorsHard, 4, true},
    {"WriteErrorsRR", "Write Errors Retry Recovered", laci::mnpWriteErrorsRetryRecovered, 4, true},
    {"SeekCount", "Seek Count", laci::mnpSeekCount, 8, false},
    {"SeekErrors", "Seek Errors", laci::mnpSeekErrors, 8, false},
    {"Timeouts", "Timeouts", laci::mnpTimeouts, 2, false},
    {"Recovers", "Recovers", laci::mnpRecovers, 2, false},
    {"RecoversFailedRead", "Recovers Failed Read", laci::mnpRecoversFailedRead, 2, false},
    {"RecoversFailedWrite", "Recovers Failed Write", laci::mnpRecoversFailedWrite, 2, false},
    {"FormatErrors", "Format Errors", laci::mnpFormatErrors, 2, false},
    {"NotReadyFailures", "Not Ready Failures", laci::mnpNotReadyFailures, 4, false},
    {"BusFaults", "Bus Faults", laci::mnpBusFaults, 4, false},
    {"HotPlugCount", "Hot Plug Count", laci::mnpHotPlugCount, 4, false},
    {"MediaFailures", "Media Failures", laci::mnpMediaFailures, 2, false},
    {"HardwareErrors", "Hardware Errors", laci::mnpHardwareErrors, 2, false},
    {"AbortedCommandFailures", "Aborted Command Failures", laci::mnpAbortedCommandFailures, 2, false},
    {"BadTargetCount", "Bad Target Count", laci::mnpBadTargetCount, 2, false},
    {"PredictiveFailureErrors", "Predictive Failure Errors", laci::mnpPredictiveFailureErrors, 4, true},
};

// Lower-case hexadecimal padded to two digits per byte, from little-endian data: a 4-byte counter
// holding 12h gives "00000012", a 2-byte one "0012".
std::string counterText(const Counter& counter, const std::uint8_t* data) {
  const std::uint8_t* at = data + counter.offset;
  switch (counter.width) {
    case 2:
      return formatString("%04x", platform::readLe16(at));
    case 4:
      return formatString("%08x", platform::readLe32(at));
    // A width other than 2 or 4 reads eight bytes.
    default:
      return formatString("%016llx", static_cast<unsigned long long>(platform::readLe64(at)));
  }
}

void addCounter(XmlObject& element, const Counter& counter, const std::uint8_t* data, int kind) {
  add(element, counter.key, counter.caption, counterText(counter, data), kind);
}

}  // namespace

// A null controller gives a view with each flag false, which leaves out bus speed and link rate
// but still shows connector and enclosure.
ControllerView ViewOf(const ScsiDevice* controller) {
  ControllerView view;
  if (!controller) return view;
  // Set before the QACI test, so a controller of another class can also be marked as fibre.
  view.fibre = controller->GetCaptionName() == "Fibre Channel Array Controller";
  const auto* qaci = dynamic_cast<const QaciDevice*>(controller);
  if (!qaci) return view;
  view.qaci = true;
  // An external controller answers for the family of the controller it is found through.
  const QaciDevice* parent = qaci->GetParentController();
  view.sasLinkRate = qaci->IsSasFamily() || (parent && parent->IsSasFamily());
  return view;
}

void AddArrayDriveProperties(XmlObject& element, int mode, std::uint8_t bus, std::uint8_t target,
                             const std::function<void()>& readMnpData, const std::function<void()>& getPhysicalDriveInfo,
                             const std::function<Replies()>& replies, const ControllerView& controller) {
  // Returns before the callbacks run, so no command is sent for a non-zero mode.
  if (mode != 0) return;
  // Each read has its own try block, so a failed MnP read does not keep the identify reply from
  // being fetched.
  try {
    readMnpData();
  } catch (...) {
    debugPrint("\nNo MnP data availalble for disk at bus %u, target id %u.", bus, target);
  }
  try {
    getPhysicalDriveInfo();
  } catch (...) {
    debugPrint("\nNo Identify Physical data availalble for disk at bus %u, target id %u.", bus, target);
  }
  // Asked after both reads because they change the valid flags; a copy taken earlier would carry
  // the old ones. A ZunError from the page builders for a short reply is not caught here and
  // reaches the caller.
  const Replies now = replies();
  AddStatusPage(element, now, controller);
  AddCounterPage(element, now);
}

// The identify part comes first, so when a short MnP reply is refused the identify properties are
// already in the element.
void AddStatusPage(XmlObject& element, const Replies& replies, const ControllerView& controller) {
  if (replies.physConfigValid) {
    // Checked ahead of the fibre test, so a short reply is refused before a property is added.
    const std::uint8_t* p = physical(replies);
    if (!controller.fibre) {
      // The first character alone decides: 0 followed by 'A' shows no connector.
      if (p[laci::physicalConnector] != 0)
        add(element, "Connector", "Connector",
            formatString("%c%c", p[laci::physicalConnector], p[laci::physicalConnector + 1]));
      // Both positions must be known, or neither is shown. Box 0 is a real position and is shown
      // as "0".
      if (p[laci::physicalBox] != laci::noPosition && p[laci::physicalBay] != laci::noPosition) {
        add(element, "Box", "Enclosure Number", formatString("%d", p[laci::physicalBox]));
        add(element, "Bay", "Enclosure Bay", formatString("%d", p[laci::physicalBay]));
      }
    }
    AddDriveTypeProperty(element, replies.physConfig, replies.physConfigSize);
    AddBusSpeedProperty(element, replies.physConfig, replies.physConfigSize, controller);
  }
  if (replies.mnpValid) {
    const std::uint8_t* data = mnp(replies);
    for (const Counter& counter : counters)
      if (counter.onStatusPage) addCounter(element, counter, data, 0);
    // The identify buffer is cleared before each request, so one that failed reads "No".
    const bool present = replies.physConfig && replies.physConfigSize > laci::physicalDriveFlags &&
                         (replies.physConfig[laci::physicalDriveFlags] & laci::drivePresentAndOperational);
    add(element, "PresAndOper", "Drive Present and Operational", yesNo(present));
  }
}

void AddCounterPage(XmlObject& element, const Replies& replies) {
  if (replies.physConfigValid) {
    const std::uint8_t* p = physical(replies);
    add(element, "SMARTsprt", "Drive Supports S.M.A.R.T. Predictive Failure",
        yesNo(p[laci::physicalSmartFlags] & laci::smartSupported), techDetail);
    add(element, "SMARTenabld", "Drive S.M.A.R.T. Predictive Failure Enabled",
        yesNo(p[laci::physicalSmartFlags] & laci::smartEnabled), techDetail);
    // Unpadded hexadecimal with a trailing h: 1Ah gives "1ah".
    add(element, "LastFailureReason", "Last Failure Reason", formatString("%xh", p[laci::physicalLastFailureReason]),
        techDetail);
  }
  if (replies.mnpValid) {
    const std::uint8_t* data = mnp(replies);
    // Every one up to "BadTargetCount": the status page has the rest.
    for (const Counter& counter : counters)
      if (!counter.onStatusPage) addCounter(element, counter, data, techDetail);
  }
}

// A device type outside the three known ones adds no property and is not an error.
void AddDriveTypeProperty(XmlObject& element, const std::uint8_t* physConfig, std::size_t size) {
  lacireply::Require(physConfig ? size : 0, laci::physicalFieldsEnd, "Identify physical drive");
  const char* text = nullptr;
  switch (physConfig[laci::physicalDeviceType]) {
    case laci::deviceParallelScsi:
      text = "SCSI Hard Drive";
      break;
    case laci::deviceSata:
      text = "SATA Hard Disk";
      break;
    case laci::deviceSas:
      text = "SAS Hard Drive";
      break;
    default:
      return;
  }
  add(element, "driveType", "Drive type", getLocalizedString(text));
}

void AddBusSpeedProperty(XmlObject& element, const std::uint8_t* physConfig, std::size_t size,
                         const ControllerView& controller) {
  // Comes before the size check, so for a controller that is not a QACI one the reply is not
  // looked at and a short one raises nothing.
  if (!controller.qaci) return;
  lacireply::Require(physConfig ? size : 0, laci::physicalFieldsEnd, "Identify physical drive");
  if (controller.sasLinkRate) {
    // Stays in place for codes the switch does not list, for example 0 or 4.
    const char* rate = "Link rate unknown";
    switch (physConfig[laci::physicalLinkRate]) {
      case 1:
        rate = "Phy disabled";
        break;
      case 2:
        rate = "Negotiation failed";
        break;
      case 3:
        rate = "SATA spin-up hold";
        break;
      case 8:
        rate = "1.5 Gbps";
        break;
      case 9:
        rate = "3.0 Gbps";
        break;
      case 10:
        rate = "6.0 Gbps";
        break;
      default:
        break;
    }
    add(element, "negotiatedLinkRate", "Negotiated link rate", getLocalizedString(rate));
    return;
  }
  const std::uint8_t speed = physConfig[laci::physicalSpeedFlags];
  const std::uint8_t flags = physConfig[laci::physicalDriveFlags];
  // Tested from fastest to slowest because several bits can be set at once, and the speed flags
  // outrank the drive flags. Drive flags C8h give Ultra-2 although the slower bits are set too;
  // with no known bit this text remains.
  const char* text = "Asynchronous (less than 10 MHz)";
  if (speed & laci::speedUltra320)
    text = "Ultra-320 (320 MHz)";
  else if (speed & laci::speedUltra160)
    text = "Ultra-160 or Ultra-3 SCSI (160 MHz)";
  else if (flags & laci::driveUltra2Fast40)
    text = "Ultra-2 SCSI or Fast-40 (40 MHz)";
  else if (flags & laci::driveUltra20)
    text = "Ultra SCSI or Fast-20 (20 MHz)";
  else if (flags & laci::driveFast10)
    text = "Fast (10 MHz)";
  add(element, "ScsiBusSpeed", "Actual Bus Speed", getLocalizedString(text));
}

std::optional<std::uint8_t> InformationalExceptionsTemperature(const std::uint8_t* page, std::size_t size) {
  constexpr std::size_t temperature = 10;
  // Guarantees that bytes 2, 3 and 10 can be read below.
  if (!page || size <= temperature) return std::nullopt;
  const std::uint16_t length = platform::readLe16(page + 2);
  // 0 and 255 count as not reported. Bytes 00 08 read as 0800h = 2048 and pass, 0C 00 read as 12
  // and do not; an empty result lets the caller turn to the identify reply.
  if (length >= 16 && page[temperature] >= 1 && page[temperature] <= 254) return page[temperature];
  return std::nullopt;
}

// Here 0 stands for "no temperature", so a stored 0, a stored 255 and a missing reply look alike
// to the caller.
std::uint8_t PhysicalDriveTemperature(const std::uint8_t* physConfig, std::size_t size) {
  if (!physConfig || size <= laci::physicalTemperature) return 0;
  const std::uint8_t t = physConfig[laci::physicalTemperature];
  return t >= 1 && t <= 254 ? t : 0;
}

}  // namespace raiddrive
