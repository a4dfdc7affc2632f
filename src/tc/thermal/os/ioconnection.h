// Devices by path: a connection to one driver endpoint that carries buffer-to-buffer control requests,
// the listing of every device name the system knows, and the factories the hardware code gets its
// operating-system objects from (held by shared pointer, a new object on every create).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/bytebuffer.h"
#include "tc/thermal/os/dynamiclibrary.h"
#include "tc/thermal/os/namedsemaphore.h"

namespace platform {
class Device;
}

enum CreationOptions { DEFAULT_OPTIONS = 0, LINUX_BLOCKING = 1 };

class IO_Connection : boost::noncopyable {
 public:
  explicit IO_Connection(const std::string& devicePath) : devicePath_(devicePath) {}
  virtual ~IO_Connection() = default;
  virtual void read(std::uint64_t count, ByteBuffer& data) = 0;
  virtual void write(std::uint64_t count, const ByteBuffer& data) = 0;
  virtual void ioctl(std::uint32_t code, std::uint8_t value) = 0;
  // One request; returns the number of answer bytes the driver wrote, which may be fewer than the
  // response holds: the bytes past that count are not the driver's.
  virtual std::uint32_t ioctl(std::uint32_t code, const ByteBuffer& request, ByteBuffer& response) = 0;
  virtual void poll(std::int32_t timeout) = 0;
  std::string getDevicePath() const { return devicePath_; }

 private:
  std::string devicePath_;
};

// std::invalid_argument for any options but DEFAULT_OPTIONS; std::runtime_error, five lines, for a
// device that does not open and for a refused request.
class WindowsIO_Connection : public IO_Connection {
 public:
  WindowsIO_Connection(const std::string& devicePath, CreationOptions options);
  ~WindowsIO_Connection() override;
  // err::OperatingSystemError "Method not implemented in Windows.".
  void read(std::uint64_t count, ByteBuffer& data) override;
  void write(std::uint64_t count, const ByteBuffer& data) override;
  void ioctl(std::uint32_t code, std::uint8_t value) override;
  void poll(std::int32_t timeout) override;
  std::uint32_t ioctl(std::uint32_t code, const ByteBuffer& request, ByteBuffer& response) override;

 private:
  std::unique_ptr<platform::Device> handle_;
};

class IO_ConnectionOperations : boost::noncopyable {
 public:
  virtual ~IO_ConnectionOperations() = default;
  virtual boost::shared_ptr<IO_Connection> createIO_Connection(const std::string& devicePath, CreationOptions options) = 0;
  virtual std::set<std::string> getAllPossibleDevicePaths() = 0;
  // The selector is not read: every path.
  virtual std::set<std::string> getDevicePaths(const std::string& selector) = 0;
};

class WindowsIO_ConnectionOperations : public IO_ConnectionOperations {
 public:
  // The device-name query: (buffer, size, error) -> characters stored, or 0 with the error.
  using DosDeviceQuery = std::function<std::uint32_t(char* buffer, std::uint32_t size, int& error)>;
  // The largest buffer the listing grows to; an answer that is still too small then is an error.
  static constexpr std::uint32_t maxListingBytes = 1u << 20;
  static constexpr std::uint32_t listingStep = 4096;

  // The system's table; a test may answer in its place.
  explicit WindowsIO_ConnectionOperations(DosDeviceQuery query = DosDeviceQuery());
  boost::shared_ptr<IO_Connection> createIO_Connection(const std::string& devicePath, CreationOptions options) override;
  // "\\.\" and each name; std::runtime_error when the table does not fit in maxListingBytes or the
  // query fails.
  std::set<std::string> getAllPossibleDevicePaths() override;
  std::set<std::string> getDevicePaths(const std::string& selector) override;

 private:
  DosDeviceQuery query_;
};

class IO_ConnectionOperationsFactory : boost::noncopyable {
 public:
  virtual ~IO_ConnectionOperationsFactory() = default;
  virtual boost::shared_ptr<IO_ConnectionOperations> createIO_ConnectionOperations();
};

class InterprocessOperations : boost::noncopyable {
 public:
  virtual ~InterprocessOperations() = default;
  virtual boost::shared_ptr<InterprocessNamedMutex> createInterprocessNamedMutex(const std::string& name);
};

class DynamicLibraryConnectionFactory {
 public:
  virtual ~DynamicLibraryConnectionFactory() = default;
  virtual boost::shared_ptr<DynamicLibraryConnection> createDynamicLibraryConnection(const std::string& library);
};
