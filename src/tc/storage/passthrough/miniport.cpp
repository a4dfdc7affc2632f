/*
 * Builds CSMI requests for a SCSI miniport, sends them through a device handle and turns failures
 * into errors with readable text. On top of that it collects a controller's configuration, status
 * and driver information into one record, which serves to find ports by controller class and to
 * read a controller's PCI address. A failed control call always throws, while a return code in the
 * reply header either throws or gives false. Ports that were matched are kept in a shared set, so
 * later searches pass them over.
 */
#include "tc/storage/passthrough/miniport.h"

#include <algorithm>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/files/error_text.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storagedevice.h"

namespace storageio {
namespace {

// Returns the error rather than throwing it. The caption is also what `isTimedOutControl` looks
// for, so the two must stay alike.
ZunError driverProblem(const std::string& text) { return ZunError("Driver reported problem", text, ""); }

std::string controlFailureText(int lastError) {
  return getLocalizedString("DeviceIoControl error code") + " : " + std::to_string(lastError);
}

}  // namespace

// Gives the header's signature and timeout for a request kind. Kind 0, like any value outside 1 to
// 5, gets CSMIALL and 60.
MiniportSignature miniportSignature(std::uint8_t kind) {
  switch (kind) {
    case 1: return {"ZAVOREZ", 180};
    case 2: return {"DAVEZOD", 180};
    case 3: return {"DAZER", 180};
    case 4: return {"ZIVIDUZ", 180};
    case 5: return {"DIRAVAD", 180};
    default: return {"CSMIALL", 60};
  }
}

// Chooses by control code instead of kind: 1 to 4, 10 and 11, and 60 have their own signatures, so
// code 5 falls through to CSMISAS.
const char* csmiSignature(std::uint32_t controlCode) {
  if (controlCode >= 1 && controlCode <= 4) return "CSMIALL";
  if (controlCode == 10 || controlCode == 11) return "CSMIARY";
  if (controlCode == 60) return "CSMIPHY";
  return "CSMISAS";
}

// The code alone would hide what the platform said of a failure of its own (the simulated disk's store
// refusing a write), so its words follow.
void throwControlFailure(int lastError) {
  const std::string words = platform::storageErrorDetail(lastError);
  throw driverProblem(controlFailureText(lastError) + (words.empty() ? "" : ": " + words));
}

// Compares the whole text, so it holds only for a message with no platform words after the code,
// built with the same translation.
bool isTimedOutControl(const ZunError& error) {
  return error.caption == "Driver reported problem" && error.text == controlFailureText(storage::errorSemTimeout);
}

// Returns normally for codes it has no error for, and for an attempted write unless `securityCode`
// is set, so callers must still treat the request as failed.
void throwMiniportReturnCode(std::uint32_t returnCode, std::uint32_t controlCode, bool securityCode) {
  switch (returnCode) {
    case csmi::statusFailed: throw driverProblem(getLocalizedString("CSMI operation failed"));
    case csmi::statusBadCtrlCode:
      throw driverProblem(getLocalizedString("Bad CSMI control code") + " : " + std::to_string(controlCode));
    case csmi::statusInvalidParameter: throw driverProblem(getLocalizedString("Invalid CSMI parameter"));
    case csmi::statusWriteAttempted:
      if (securityCode)
        throw driverProblem(getLocalizedString("Security level is insufficient to complete the command"));
      break;
    default: break;
  }
}

bool sendMiniportRequest(platform::Device& handle, std::uint8_t kind, std::uint32_t controlCode, std::uint8_t* buffer,
                         std::uint32_t bufferSize) {
  return sendMiniportRequest(handle, kind, controlCode, buffer, bufferSize, bufferSize, nullptr, 0);
}

// `fixed` must hold at least the header, which is rebuilt here; payload bytes behind it are sent
// as the caller left them.
bool sendMiniportRequest(platform::Device& handle, std::uint8_t kind, std::uint32_t controlCode, std::uint8_t* fixed,
                         std::uint32_t fixedSize, std::uint32_t dataAt, std::uint8_t* data, std::uint32_t dataSize) {
  if (dataAt < csmi::headerSize) throw driverProblem(getLocalizedString("Invalid CSMI parameter"));
  std::uint8_t* buffer = fixed;
  std::memset(buffer, 0, csmi::headerSize);
  MiniportSignature s = miniportSignature(kind);
  platform::writeLe32(buffer, csmi::headerSize);
  // Copied without its terminator; the cleared header supplies the zeros after it.
  std::memcpy(buffer + offsetof(csmi::IoctlHeader, signature), s.signature, std::strlen(s.signature));
  platform::writeLe32(buffer + offsetof(csmi::IoctlHeader, timeout), s.timeout);
  platform::writeLe32(buffer + offsetof(csmi::IoctlHeader, controlCode), controlCode);
  // The length leaves out the header: a fixed part of the header plus 8 bytes, with 512 bytes of
  // data, gives 520.
  platform::writeLe32(buffer + offsetof(csmi::IoctlHeader, length),
                      fixedSize + dataSize - static_cast<std::uint32_t>(csmi::headerSize));
  std::uint32_t ignored = 0;
  if (int error = handle.controlAround(csmi::ioctlScsiMiniport, fixed, fixedSize, dataAt, data, dataSize, &ignored)) {
    setLastStorageError(error);
    debugPrint("GetLastError()=%d\n", lastStorageError());
    throwControlFailure(lastStorageError());
  }
  std::uint32_t code = platform::readLe32(buffer + offsetof(csmi::IoctlHeader, returnCode));
  if (code == csmi::statusSuccess) return true;
  // Higher codes do not throw; the caller just gets false.
  if (code <= csmi::statusInvalidParameter) throwMiniportReturnCode(code, controlCode, false);
  return false;
}

// Has three outcomes: false for a null handle or an unanswered configuration request, true for a
// full record, and an error when the configuration came but the status or driver information did
// not. The configuration must be requested first, because the status request overwrites its end.
bool getCsmiControllerInfo(platform::Device* handle, std::uint8_t record[controllerInfoSize], std::uint8_t kind) {
  if (!handle) return false;
  std::memset(record, 0, controllerInfoSize);
  try {
    if (!sendMiniportRequest(*handle, kind, csmi::getCntlrConfig, record, csmi::cntlrConfigRequestSize)) return false;
  } catch (const ZunError&) {
    return false;
  }
  // The status request lies over the configuration's last 12 bytes, as the record is laid out.
  if (!sendMiniportRequest(*handle, kind, csmi::getCntlrStatus, record + 196, csmi::cntlrStatusRequestSize))
    throw driverProblem(getLocalizedString("Unable to retrieve controller status"));
  if (!sendMiniportRequest(*handle, kind, csmi::getDriverInfo, record + 260, csmi::driverInfoRequestSize))
    throw driverProblem("Unable to retrieve driver information");
  return true;
}

// Fills unused places with `noPort` and stops after `count` matches or port 63. Each match is
// claimed at once, so a second call finds other controllers.
void findScsiPortsByControllerClass(std::uint8_t kind, std::uint16_t* ports, std::size_t count,
                                    std::uint8_t controllerClass) {
  std::fill(ports, ports + count, noPort);
  std::size_t found = 0;
  for (std::uint32_t port = 0; port < 64 && found < count; ++port) {
    if (g_claimedScsiPorts.count(static_cast<std::int32_t>(port))) continue;
    auto handle = openDeviceExclusive(scsiPortPath(static_cast<int>(port)));
    if (!handle) continue;
    std::uint8_t record[controllerInfoSize];
    bool answered = false;
    // A port whose status or driver information fails is not of the class as far as can be told; the
    // ports after it (another controller of the class) are still searched.
    try {
      answered = getCsmiControllerInfo(handle.get(), record, kind == 5 ? 5 : 0);
    } catch (const ZunError& error) {
      debugPrint("findScsiPortsByControllerClass: port %u: %s\n", port, error.text.c_str());
    }
    // The record is uninitialized or incomplete unless the port answered, so that is tested first.
    if (answered && record[infoControllerClass] == controllerClass) {
      ports[found++] = static_cast<std::uint16_t>(port);
      g_claimedScsiPorts.insert(static_cast<std::int32_t>(port));
    }
  }
}

void getCsmiPciAddress(std::uint8_t& bus, std::uint8_t& device, std::uint8_t& function, int port) {
  getCsmiPciAddress(bus, device, function, scsiPortPath(port), 5);
}

// Leaves the three outputs untouched when the port cannot be opened, does not answer or is not on
// PCI, so callers should set them beforehand. Errors from the status or driver request pass
// through.
void getCsmiPciAddress(std::uint8_t& bus, std::uint8_t& device, std::uint8_t& function, const std::string& path,
                       std::uint8_t kind) {
  auto handle = openDeviceExclusive(path);
  std::uint8_t record[controllerInfoSize];
  bool ok = getCsmiControllerInfo(handle.get(), record, kind);
  handle.reset();
  if (!ok || record[infoIoBusType] != csmi::busTypePci) return;
  bus = record[infoPciBus];
  device = record[infoPciBus + 1];
  function = record[infoPciBus + 2];
}

}  // namespace storageio
