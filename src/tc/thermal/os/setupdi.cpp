/*
 * Wraps one device information set of the platform's setup service, from its opening in the
 * constructor to its release in the destructor. Callers step through devices or interfaces by
 * index until an enumeration returns false, then pass the records they got back in to read
 * properties or interface details. Variable-length data takes two calls: one without a buffer that
 * must fail and report the size, and one that fills the buffer. Other failures are thrown as
 * std::runtime_error with the service's last error in the text.
 */
#include "tc/thermal/os/setupdi.h"

#include <stdexcept>

#include "platform/files/error_text.h"
#include "tc/thermal/base/bytebuffer.h"
#include "vm/hardware/machinehardware.h"

namespace {

const std::string className = "SetupDiImpl";
// The one failure a sizing call is meant to end in.
constexpr int errorInsufficientBuffer = 122;
// The normal end of an enumeration, not an error.
constexpr int errorNoMoreItems = 259;
// The fixed part of the interface detail record: its size field.
constexpr std::uint32_t detailFixedSize = 8;
// The path starts right after the four-byte size field, so this offset differs from the 8 written
// into that field; the two are not interchangeable.
constexpr std::size_t detailPathOffset = 4;

// Must be called straight after the failed call, since another service call could replace the last
// error. The code is fetched before the text is built.
[[noreturn]] void setupError(const std::string& operation, const std::string& call, const std::string& detail) {
  const int code = platform::setupLastError();
  // The service's own codes have the top bit set: written as the unsigned numbers they are.
  throw std::runtime_error(className + "::" + operation + " ( " + call + " ): " + detail + ". Last error ( " +
                           std::to_string(static_cast<std::uint32_t>(code)) + " ): " + platform::errorText(code));
}

// A sizing call that succeeded where it must fail.
[[noreturn]] void sizingSucceeded(const std::string& operation, const std::string& call) {
  throw std::runtime_error(className + "::" + operation + ": " + call +
                           " called for buffer sizing; should have failed but did not.\n");
}

// True, false at the end of the list, or the error.
bool enumerated(bool result, const std::string& operation, const std::string& call) {
  if (result) return true;
  // Tells the end of the list from a real failure, so that a caller's loop does not take an error
  // for a shorter list.
  if (platform::setupLastError() == errorNoMoreItems) return false;
  setupError(operation, call, "failed");
}

}  // namespace

SetupDiImpl::SetupDiImpl(const std::string& enumerator, std::uint32_t flags) { open("", flags, enumerator); }

SetupDiImpl::SetupDiImpl(const ClassGuid& setupClass, std::uint32_t flags) { open(setupClass.text, flags, ""); }

void SetupDiImpl::open(const std::string& guid, std::uint32_t flags, const std::string& enumerator) {
  // Comes before the query, so that the set is opened on an installed machine.
  vm::installMachineHardware();
  set_ = platform::setupDiGetClassDevs(guid, flags, enumerator);
  // Throwing here leaves the constructor, so the destructor does not run and no missing set is
  // destroyed.
  if (!set_) setupError("SetupDiImpl::SetupDiImpl", "SetupDiGetClassDevs", "Returned INVALID_HANDLE_VALUE");
}

// Destroying a set of this platform cannot fail.
SetupDiImpl::~SetupDiImpl() { platform::setupDiDestroyDeviceInfoList(set_); }

bool SetupDiImpl::enumDeviceInfo(std::uint32_t index, platform::DeviceInfoData& device) {
  return enumerated(platform::setupDiEnumDeviceInfo(set_, index, device), "SetupDiImpl::enumDeviceInfo",
                    "SetupDiEnumDeviceInfo");
}

// Returns true or throws; there is no false result. The caller's vector changes at the very end,
// so it keeps its old content when a call fails.
bool SetupDiImpl::getDeviceRegistryProperty(const platform::DeviceInfoData& device, std::uint32_t property,
                                            std::vector<std::uint8_t>& bytes) {
  const std::string operation = "SetupDiImpl::getDeviceRegistryProperty", call = "SetupDiGetDeviceRegistryProperty";
  std::uint32_t required = 0;
  // With no buffer and size 0 the call should fail and leave the needed size in required.
  if (platform::setupDiGetDeviceRegistryProperty(set_, device, property, nullptr, nullptr, 0, &required))
    sizingSucceeded(operation, call);
  if (platform::setupLastError() != errorInsufficientBuffer) setupError(operation, call, "unable to get buffer size");
  // Twice the size asked for: a value that grows between the two calls still fits.
  OwningByteBuffer buffer(2ull * required, 0);
  if (!platform::setupDiGetDeviceRegistryProperty(set_, device, property, nullptr, buffer.getArray(),
                                                  static_cast<std::uint32_t>(buffer.size()), &required))
    setupError(operation, call, "unable to get propertyID ( " + std::to_string(property) + " )");
  // The second call has set required again, to the size of the value it wrote; the spare bytes are
  // left out.
  std::vector<std::uint8_t> read = buffer.copyRange(0, required);
  bytes.swap(read);
  return true;
}

// Limits the enumeration to the interfaces of one device; the overload below passes null to cover
// the whole set.
bool SetupDiImpl::enumDeviceInterfaces(const platform::DeviceInfoData& device, const ClassGuid& interfaceClass,
                                       std::uint32_t index, platform::DeviceInterfaceData& data) {
  return enumerated(platform::setupDiEnumDeviceInterfaces(set_, &device, interfaceClass.text, index, data),
                    "SetupDiImpl::enumDeviceInterfaces", "SetupDiEnumDeviceInterfaces");
}

bool SetupDiImpl::enumDeviceInterfaces(const ClassGuid& interfaceClass, std::uint32_t index,
                                       platform::DeviceInterfaceData& data) {
  return enumerated(platform::setupDiEnumDeviceInterfaces(set_, nullptr, interfaceClass.text, index, data),
                    "SetupDiImpl::enumDeviceInterfaces", "SetupDiEnumDeviceInterfaces");
}

bool SetupDiImpl::getDeviceInterfaceDetail(const platform::DeviceInterfaceData& data, std::vector<std::uint8_t>& detail) {
  return getDeviceInterfaceDetail(data, detail, nullptr);
}

bool SetupDiImpl::getDeviceInterfaceDetail(const platform::DeviceInterfaceData& data, std::vector<std::uint8_t>& detail,
                                           platform::DeviceInfoData& device) {
  return getDeviceInterfaceDetail(data, detail, &device);
}

// Does the work of both public forms. The device pointer is null when the caller wants the path
// alone, and it is passed on as it is to both service calls.
bool SetupDiImpl::getDeviceInterfaceDetail(const platform::DeviceInterfaceData& data, std::vector<std::uint8_t>& detail,
                                           platform::DeviceInfoData* device) {
  const std::string operation = "SetupDiImpl::getDeviceInterfaceDetail", call = "SetupDiGetDeviceInterfaceDetail";
  std::uint32_t required = 0;
  if (platform::setupDiGetDeviceInterfaceDetail(set_, data, nullptr, 0, &required, device)) sizingSucceeded(operation, call);
  if (platform::setupLastError() != errorInsufficientBuffer) setupError(operation, call, "unable to get buffer size");
  // The record: its size field, then the path the service writes.
  OwningByteBuffer buffer(detailPathOffset + required, 0);
  // Stores the size field low byte first, as 8, 0, 0, 0, whatever the byte order of the host.
  for (std::size_t i = 0; i < 4; ++i) buffer[i] = static_cast<std::uint8_t>(detailFixedSize >> (8 * i));
  // The service writes the path straight into the record behind the size field, so it is given the
  // room after the offset and not the size of the whole buffer.
  if (!platform::setupDiGetDeviceInterfaceDetail(set_, data, reinterpret_cast<char*>(buffer.getArray() + detailPathOffset),
                                                 required, &required, device))
    setupError(operation, call, "failed");
  // Cuts the record to the length the second call reported; the swap then replaces the caller's
  // old content in one step.
  std::vector<std::uint8_t> read = buffer.copyRange(0, detailPathOffset + required);
  detail.swap(read);
  return true;
}
