// One USB host controller as the USB component sees it: opened by its legacy name or its device
// interface, its driver key, description and root hub name, and the walk of its root hub and every hub
// below it into 484-byte enumeration records (the controller's own 50, and the module's hub and port
// tables). While the walk visits a connected port it fetches the device's configuration and names and
// counts the device by its first interface (usbconfigdescriptor.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "platform/machine/device.h"
#include "platform/windows/os_version.h"

namespace usbwalk {

// The enumeration record, a stored format (little-endian, packed).
inline constexpr std::size_t recordSize = 484;
inline constexpr std::size_t recConnected = 0;
inline constexpr std::size_t recDescription = 1;
inline constexpr std::size_t recDescriptionSize = 256;
inline constexpr std::size_t recConnectionInfo = 257;
inline constexpr std::size_t recConnectionInfoSize = 105;
inline constexpr std::size_t recConfigDescriptor = 362;
inline constexpr std::size_t recConfigDescriptorSize = 9;
inline constexpr std::size_t recNodeInfo = 371;
inline constexpr std::size_t recNodeInfoSize = 76;
inline constexpr std::size_t recIsHub = 447;
inline constexpr std::size_t recOnExternalHub = 448;
inline constexpr std::size_t recIsRootHub = 452;
inline constexpr std::size_t recNumberOfPorts = 456;
inline constexpr std::size_t recDeviceAddress = 460;
inline constexpr std::size_t recVersion = 464;
inline constexpr std::size_t recHubType = 468;
inline constexpr std::size_t recSpeed = 476;

inline constexpr int maxRecords = 50;

struct Record {
  std::array<std::uint8_t, recordSize> bytes{};

  bool connected() const { return bytes[recConnected] != 0; }
  // The description up to its terminator (the field's end when it has none).
  std::string description() const;
  void setDescription(const std::string& text);
  std::uint32_t word(std::size_t offset) const;
  void setWord(std::size_t offset, std::uint32_t value);
  const std::uint8_t* connectionInfo() const { return bytes.data() + recConnectionInfo; }
  const std::uint8_t* configDescriptor() const { return bytes.data() + recConfigDescriptor; }
  const std::uint8_t* nodeInfo() const { return bytes.data() + recNodeInfo; }
};

// A table entry: a record and its trailing word (a hub entry's own index; a port entry's value of the
// hub counter when it was written).
struct TableEntry {
  Record record;
  std::int32_t word = 0;
};

// The module's walk state: every controller of the module writes to it, nothing resets it.
struct Tables {
  std::array<TableEntry, maxRecords> hubs{};
  std::int32_t HubEnumCounter = 0;
  std::array<TableEntry, maxRecords> ports{};
  std::int32_t PortEnumCounter = 0;
};
Tables& tables();

namespace detail {
// Empties the tables, for a test that reads them from the start.
void resetTablesForTests();
}  // namespace detail

}  // namespace usbwalk

// The text with every backslash doubled, for a device identifier inside a double-quoted WQL literal.
std::string escapeBackslashes(const std::string& text);

class USBHostController : public Persistent {
 public:
  // The open controller or hub; null when there is none.
  using Handle = std::shared_ptr<platform::Device>;
  static constexpr std::uint64_t invalidHandleValue = ~0ull;
  static constexpr std::size_t textSize = 256;

  USBHostController();
  USBHostController(const USBHostController& other);
  USBHostController& operator=(const USBHostController&) = delete;
  ~USBHostController() override;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "USBHostController"; }
  Persistent* Clone() const override { return new USBHostController(*this); }

  // Opens "\\.\HCD<n>" and keeps it; null when it does not open.
  Handle GetUSBHostControllerHandle(int controllerNumber);
  // The index-th present host controller interface's device, opened but not kept; null on any failure
  // and on anything but an NT 5.x system (a host kernel stands in for one).
  Handle GetEHCIHandle(int interfaceIndex);
  // Keeps the handle (it is closed with the last copy of the controller) and reads the identity texts.
  void InitUSBHostController(Handle handle, int controllerNumber);
  bool IsOpen() const { return Controller_Handle != nullptr; }

  void GetHostControllerDriverKeyName();
  void GetHostControllerDescription();
  void GetRootHubKeyName();

  bool EnumerateDevices(bool testflag, bool skipPorts);
  bool EnumerateHub(const std::string& hubPath, bool testflag, int IsRootHub, bool skipPorts);
  bool EnumerateHubPorts(platform::Device& hub, std::uint32_t portCount, bool testflag, int IsRootHub);

  std::string GetDriverKeyName(platform::Device& hub, std::uint32_t port);
  std::string GetExternalHubName(platform::Device& hub, std::uint32_t port);
  bool GetNodeInformation(const std::string& hubName, std::uint8_t nodeInfo[76]);
  std::string GetDeviceDescription(const std::string& driverKey);

  // The configuration of the device on the hub's port: the 12-byte request header and wTotalLength
  // descriptor bytes, or empty when it could not be fetched. Names and counts the device on the way.
  std::vector<std::uint8_t> GetConfigDescriptor(platform::Device& hub, std::uint32_t connectionIndex,
                                                std::uint8_t descriptorIndex, bool testflag);
  // One registry value as text into `destination` (`capacity` bytes, which must hold an empty text);
  // 1 when a value was copied, else 0.
  static int GetRegistryStringEx(const std::string& rootKey, const std::string& subkey, const std::string& valueName,
                                 char* destination, std::size_t capacity);
  // A NUL-terminated UTF-16 name (little-endian, `bytes` long at most) as UTF-8, at most `capacity` - 1
  // bytes; empty when it does not convert.
  static std::string WideNameToUtf8(const std::uint8_t* wide, std::size_t bytes, std::size_t capacity);

  // The attached USB 2.0 test devices, through WMI.
  static int CountUsb20TestDevices();

  // The record of that index (the spare, always zero, at 50 and above).
  const usbwalk::Record& record(int index) const;
  std::string driverKeyName() const { return text(HCDriverKeyName); }
  std::string rootHubKeyName() const { return text(HCRootHubKeyName); }
  std::string description() const { return text(HCDescription); }

  platform::OsVersionInfo OsVersion;
  std::uint8_t KeyboardCount = 0, MouseCount = 0, FloppyCount = 0, CdDvdCount = 0, TapeCount = 0,
               MassStorageCount = 0, AudioCount = 0, AudioStreamingCount = 0, MidiStreamingCount = 0,
               AudioControlCount = 0, PrinterCount = 0, StillImageCount = 0, HidPowerCount = 0,
               SmartCardCount = 0, PhysicalDeviceCount = 0, ContentSecurityCount = 0, CdcControlCount = 0,
               CdcDataCount = 0, IrdaBridgeCount = 0, FlashReaderCount = 0, TestBoardCount = 0,
               MacProgrammerCount = 0, BluetoothCount = 0;
  std::uint8_t ControllerNumber = 0, ClassifiedDeviceCount = 0, ExpectedControllerNumber = 0, ExpectedMousePort = 0;
  bool MouseOnExpectedPort = false;
  std::int32_t PortIndex = 0;
  std::int32_t MouseTally = 0;

 private:
  static std::string text(const std::array<char, textSize>& field);
  static void setText(std::array<char, textSize>& field, const std::string& value);
  // The record the walk writes now; the spare (cleared again) once the 50 are used.
  usbwalk::Record& currentRecord();
  // Names and counts by the configuration set (identification or test mode).
  void classify(const std::uint8_t* data, std::size_t size, std::uint32_t connectionIndex, bool testflag);
  void keyboardAndMouse(const std::uint8_t* data, std::size_t size, std::uint32_t connectionIndex, bool testflag);
  void mouseSeen(std::uint32_t connectionIndex, bool testflag);

  Handle Controller_Handle;
  // The handle's number as it was stored; a loaded one names nothing in this process.
  std::uint64_t storedHandle_ = invalidHandleValue;
  std::array<char, textSize> HCDriverKeyName{};
  std::array<char, textSize> HCRootHubKeyName{};
  std::array<char, textSize> HCDescription{};
  usbwalk::Record spare_;
  std::array<usbwalk::Record, usbwalk::maxRecords> NodeRecords{};
};
