/*
 * Sends CSMI requests through ScsiDriver::SendCsmi and returns the ReturnCode found in the header.
 * Requests with a fixed reply go through fixedRequest and its own zeroed buffer, GetRaidConfig
 * sizes a buffer from the caller's length because the drive list varies, and the pass-through
 * calls hand over the caller's buffer as it is. All of them end in send, which turns a thrown
 * error into a return code.
 */
#include "tc/storage/passthrough/csmi/csmisasinterface.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/arrays/csmi_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "vm/hardware/unprobeddevices.h"

ZUN_REGISTER_PERSISTENT(CsmiSasInterface);

namespace {

std::uint32_t send(ScsiDriver& driver, std::uint32_t code, std::uint8_t* buffer, std::uint32_t size) {
  // Without room for the header there is no ReturnCode to read, so the driver is not called.
  if (!buffer || size < csmi::headerSize) return csmi::statusFailed;
  try {
    driver.SendCsmi(code, buffer, size);
  } catch (...) {
    // The ReturnCode tells the outcome: the driver's preset 1 when the request never reached the miniport.
  }
  return platform::readLe32(buffer + offsetof(csmi::IoctlHeader, returnCode));
}

// A fixed-size request with no input; on success the first min(length, reply) payload bytes are copied.
std::uint32_t fixedRequest(ScsiDriver& driver, std::uint32_t code, std::uint32_t requestSize, std::uint32_t replySize,
                           void* out, std::uint32_t length) {
  // requestSize must cover the header and replySize, because the copy below is bounded by length
  // and replySize only. A caller giving 300 bytes for the 174-byte driver information gets 174.
  std::vector<std::uint8_t> buffer(requestSize, 0);
  std::uint32_t result = send(driver, code, buffer.data(), requestSize);
  if (result == csmi::statusSuccess && out)
    std::memcpy(out, buffer.data() + csmi::headerSize, std::min(length, replySize));
  return result;
}

}  // namespace

std::uint32_t CsmiSasInterface::GetDriverInfo(ScsiDriver& driver, void* info, std::uint32_t length) {
  return fixedRequest(driver, csmi::getDriverInfo, csmi::driverInfoRequestSize, sizeof(csmi::DriverInfo), info, length);
}

std::uint32_t CsmiSasInterface::GetCntlrConfig(ScsiDriver& driver, void* config, std::uint32_t length) {
  std::uint32_t result = fixedRequest(driver, csmi::getCntlrConfig, csmi::cntlrConfigRequestSize,
                                      static_cast<std::uint32_t>(csmi::cntlrConfigSize), config, length);
  auto* bytes = static_cast<std::uint8_t*>(config);
  // The slot is looked up only when the whole block was copied, since a shorter one may lack the
  // fields read here.
  if (result == csmi::statusSuccess && bytes && length >= csmi::cntlrConfigSize &&
      platform::readLe16(bytes + offsetof(csmi::CntlrConfig, slotNumber)) == 0xFFFF) {
    std::uint32_t slot = 0;
    try {
      slot = getPciSlotNumber(bytes[offsetof(csmi::CntlrConfig, busNumber)], bytes[offsetof(csmi::CntlrConfig, deviceNumber)],
                              bytes[offsetof(csmi::CntlrConfig, functionNumber)]);
    } catch (...) {
      // No summary to ask: no slot is known.
    }
    // Only the low byte is kept, so slot 0x103 is stored as 3; a failed lookup stores 0.
    platform::writeLe16(bytes + offsetof(csmi::CntlrConfig, slotNumber), static_cast<std::uint16_t>(slot & 0xFF));
  }
  return result;
}

std::uint32_t CsmiSasInterface::GetRaidInfo(ScsiDriver& driver, void* info, std::uint32_t length) {
  return fixedRequest(driver, csmi::getRaidInfo, csmi::raidInfoRequestSize, sizeof(csmi::RaidInfo), info, length);
}

std::uint32_t CsmiSasInterface::GetRaidConfig(ScsiDriver& driver, void* config, std::uint32_t length) {
  // 172 is the 36-byte head and one 136-byte drive. A length of 100 sends 200 bytes, and 1000
  // sends 1028.
  std::uint32_t size = length < 172 ? 200 : length + static_cast<std::uint32_t>(csmi::headerSize);
  std::vector<std::uint8_t> buffer;
  try {
    buffer.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return csmi::statusFailed;
  }
  // The set index must be in place before sending; a config shorter than 4 bytes asks for set 0.
  if (config && length >= 4) std::memcpy(buffer.data() + csmi::headerSize, config, 4);
  std::uint32_t result = send(driver, csmi::getRaidConfig, buffer.data(), size);
  if (result == csmi::statusSuccess && config) std::memcpy(config, buffer.data() + csmi::headerSize, std::min(length, size - 28));
  return result;
}

std::uint32_t CsmiSasInterface::GetPhyInfo(ScsiDriver& driver, void* info, std::uint32_t length) {
  return fixedRequest(driver, csmi::getPhyInfo, csmi::phyInfoRequestSize, static_cast<std::uint32_t>(csmi::phyInfoSize),
                      info, length);
}

std::uint32_t CsmiSasInterface::SspPassthru(ScsiDriver& driver, void* buffer, std::uint32_t size) {
  return send(driver, csmi::sspPassthru, static_cast<std::uint8_t*>(buffer), size);
}

std::uint32_t CsmiSasInterface::StpPassthru(ScsiDriver& driver, void* buffer, std::uint32_t size) {
  return send(driver, csmi::stpPassthru, static_cast<std::uint8_t*>(buffer), size);
}

bool CsmiSasInterface::IsDeviceCSMISASCompliant(ScsiDriver& driver) {
  // The catch covers what send does not, such as a failed allocation of the request buffer.
  try {
    std::uint8_t scratch[sizeof(csmi::DriverInfo)];
    return GetDriverInfo(driver, scratch, sizeof scratch) == csmi::statusSuccess;
  } catch (...) {
    return false;
  }
}
