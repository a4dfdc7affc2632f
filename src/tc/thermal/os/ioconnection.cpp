#include "tc/thermal/os/ioconnection.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>

#include "platform/files/error_text.h"
#include "platform/machine/device.h"
#include "tc/thermal/err/accesserrors.h"
#include "vm/hardware/machinehardware.h"

namespace {

const std::string devicePrefix = "\\\\.\\";
constexpr int errorInsufficientBuffer = 122;
constexpr int errorMoreData = 234;
// The control-code field of the request header a reply to a pass-through request begins with.
constexpr std::size_t controlCodeOffset = 16;

std::string connectionLine(const std::string& path) { return "WindowsIO_Connection with devicePath \"" + path + "\":\n"; }

std::string errorLine(int code) {
  return "   -- The error code is " + std::to_string(code) + " and the error message is: " + platform::errorText(code);
}

[[noreturn]] void notImplemented(const char* signature) {
  throw err::OperatingSystemError(signature, "Method not implemented in Windows.");
}

}  // namespace

WindowsIO_Connection::WindowsIO_Connection(const std::string& devicePath, CreationOptions options)
    : IO_Connection(devicePath) {
  if (options == LINUX_BLOCKING)
    throw std::invalid_argument("WindowsIO_Connection(): Invalid CreationOptions passed to constructor: LINUX_BLOCKING");
  if (options != DEFAULT_OPTIONS)
    throw std::invalid_argument("WindowsIO_Connection(): Invalid CreationOptions passed to constructor");
  vm::installMachineHardware();
  int error = 0;
  handle_ = platform::openDevice(devicePath, &error);
  if (!handle_)
    throw std::runtime_error(connectionLine(devicePath) + " * Constructor():\n" + "   -- Unable to open file handle!\n" +
                             "   -- The filehandle is invalid.\n" + errorLine(error));
}

// Closing an endpoint of this platform cannot fail, so the destructor has nothing to report.
WindowsIO_Connection::~WindowsIO_Connection() = default;

void WindowsIO_Connection::read(std::uint64_t, ByteBuffer&) { notImplemented(__PRETTY_FUNCTION__); }
void WindowsIO_Connection::write(std::uint64_t, const ByteBuffer&) { notImplemented(__PRETTY_FUNCTION__); }
void WindowsIO_Connection::ioctl(std::uint32_t, std::uint8_t) { notImplemented(__PRETTY_FUNCTION__); }
void WindowsIO_Connection::poll(std::int32_t) { notImplemented(__PRETTY_FUNCTION__); }

std::uint32_t WindowsIO_Connection::ioctl(std::uint32_t code, const ByteBuffer& request, ByteBuffer& response) {
  std::uint32_t returned = 0;
  const int error = handle_->control(code, request.getArray(), static_cast<std::uint32_t>(request.size()),
                                     response.getArray(), static_cast<std::uint32_t>(response.size()), &returned);
  if (error == 0) return returned < response.size() ? returned : static_cast<std::uint32_t>(response.size());
  // The control code is read only from a reply long enough to hold it.
  std::string controlCode;
  if (response.size() >= controlCodeOffset + 4) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | response[controlCodeOffset + static_cast<unsigned>(i)];
    controlCode = " * CSMI Control Code " + std::to_string(value) + ":\n";
  } else {
    controlCode = " * CSMI Control Code not in a reply of " + std::to_string(response.size()) + " bytes:\n";
  }
  throw std::runtime_error(connectionLine(getDevicePath()) + " * ioctl() with ioctlCode " + std::to_string(code) + ":\n" +
                           controlCode + "   -- DeviceIoControl() returned 0.\n" + errorLine(error));
}

WindowsIO_ConnectionOperations::WindowsIO_ConnectionOperations(DosDeviceQuery query) : query_(std::move(query)) {
  if (!query_)
    query_ = [](char* buffer, std::uint32_t size, int& error) {
      vm::installMachineHardware();
      return platform::queryDosDevice(nullptr, buffer, size, error);
    };
}

boost::shared_ptr<IO_Connection> WindowsIO_ConnectionOperations::createIO_Connection(const std::string& devicePath,
                                                                                     CreationOptions options) {
  return boost::make_shared<WindowsIO_Connection>(devicePath, options);
}

std::set<std::string> WindowsIO_ConnectionOperations::getAllPossibleDevicePaths() {
  std::vector<char> buffer;
  std::uint32_t size = 0;
  std::uint32_t stored = 0;
  for (;;) {
    size += listingStep;
    if (size > maxListingBytes)
      throw std::runtime_error(
          "WindowsIO_ConnectionOperations::getAllPossibleDevicePaths: too many retries for QueryDosDevice (bufferSize = " +
          std::to_string(size) + ")!");
    buffer.assign(size, 0);
    int error = 0;
    stored = query_(buffer.data(), size, error);
    if (stored == 0) {
      if (error == errorInsufficientBuffer || error == errorMoreData) continue;
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", size);
      throw std::runtime_error(
          "WindowsIO_ConnectionOperations::getAllPossibleDevicePaths: QueryDosDevice returned 0\n   -- bufferSize = " +
          std::string(hex) + "\n   -- The error code is " + std::to_string(error) +
          " and the error message is: " + platform::errorText(error));
    }
    if (stored < size) break;
  }
  std::set<std::string> paths;
  // Only the characters the query stored: a name running past them is cut there.
  for (std::size_t at = 0; at < stored && buffer[at] != '\0';) {
    std::size_t end = at;
    while (end < stored && buffer[end] != '\0') ++end;
    paths.insert(devicePrefix + std::string(buffer.data() + at, end - at));
    at = end + 1;
  }
  return paths;
}

std::set<std::string> WindowsIO_ConnectionOperations::getDevicePaths(const std::string&) { return getAllPossibleDevicePaths(); }

boost::shared_ptr<IO_ConnectionOperations> IO_ConnectionOperationsFactory::createIO_ConnectionOperations() {
  return boost::make_shared<WindowsIO_ConnectionOperations>();
}

boost::shared_ptr<InterprocessNamedMutex> InterprocessOperations::createInterprocessNamedMutex(const std::string& name) {
  return boost::make_shared<PellixInterprocessNamedMutex>(name);
}

boost::shared_ptr<DynamicLibraryConnection> DynamicLibraryConnectionFactory::createDynamicLibraryConnection(
    const std::string& library) {
  return boost::make_shared<WindowsDynamicLibraryConnection>(library);
}
