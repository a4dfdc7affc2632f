// The management processor's packet interface: locked DWEK transactions through the channel library
// "kvnci.dll", and the service commands built on them (firmware version and feature checks, I/O bits and
// ports, loopback, CLI settings, logins, EEPROM, user reset, APML fan tables, I2C and the 1-Wire bridge,
// the asset tag through the BIOS interface). The packet layouts are in platform/mp/management_processor_layout.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"

class XmlObject;

// The fixed-length exchanges: each sends and receives a fixed number of bytes.
enum class PacketExchange {
  MemoryModuleLong,   // 284 / 614, command 0x8D
  MemoryModuleShort,  // 24 / 614, command 0x8D
  Eeprom,             // 148 / 140
  FirmwareVersion,    // 8 / 100
  I2c,                // 57 / 57
  IoBits,             // 28 / 28
  Loopback,           // 24 / 32
  UsersReset,         // 16 / 12
  CliConfiguration,   // 20 / 12
  AssetTagLock,       // 52 / 56
  AssetTag,           // 84 / 88
  Login,              // 268 / 24
};

namespace dwek {
// Not a library status: the reply still did not match the request after every receive retry.
inline constexpr std::uint32_t statusReplyMismatch = 0x10000;
// Writes the guard text into its eight-byte field of a packet.
void putGuard(std::uint8_t* packet, std::size_t offset, platform::ManagementProcessorGuard guard);
// The send and receive lengths of an exchange.
std::uint32_t sendLength(PacketExchange exchange);
std::uint32_t receiveLength(PacketExchange exchange);
}  // namespace dwek

class TamselInterface {
 public:
  TamselInterface();
  explicit TamselInterface(std::int16_t tag);
  TamselInterface(const TamselInterface& other);
  TamselInterface& operator=(const TamselInterface& other);
  virtual ~TamselInterface();

  void* getHandle() const { return handle; }
  std::int16_t getTag() const { return tag; }
  std::uint32_t getFirmwareMajor() const { return firmwareMajor; }
  std::uint32_t getFirmwareMinor() const { return firmwareMinor; }
  std::uint32_t getHardwareVersion() const { return hardwareVersion; }
  bool isIoBitsUsable() const { return ioBitsUsable != 0; }
  // The receive buffer as the last accepted fixed-length exchange left it.
  const std::uint8_t* getReceiveBuffer() const { return receivePacket; }

  // ---- the channel ----
  static bool LoadKvnciLib();
  std::uint32_t OpenChannel();
  std::uint32_t CloseChannel();
  bool checkxmcdriver();
  bool isIoBitsAccessSupported();
  // The library's text for a status (empty when there is none).
  static std::string getChannelStatusText(std::uint32_t status);
  // One fixed-length exchange on the open channel; 0 or the failing status.
  std::uint32_t SendPacket(PacketExchange exchange, void* reply, const void* request);
  // The locked transaction around one exchange: lock, open, exchange, close.
  std::uint32_t PavoTransaction(PacketExchange exchange, void* reply, const void* request);
  // The locked variable-length transaction: the request's size field gives its length, the reply's
  // preset size field the capacity of the reply buffer. The caller reads the reply in its own buffer.
  std::uint32_t sendGustbellCommand(std::uint8_t* request, std::uint8_t* reply);

  // ---- firmware version and feature checks ----
  // Throws std::runtime_error when the exchange or the reply fails.
  void getXMC_Version(std::uint32_t& major, std::uint32_t& minor, std::uint8_t& application,
                      std::uint8_t& boardClass, std::uint32_t& hardware, std::uint32_t& rawVersion);
  bool checkXmcFirmwareStatus();
  // A remote-console user is logged in: bit 4 of the status word of the version query's reply.
  bool IsRemoteConsoleActive();
  bool isXmc4Application();
  bool isXmc4FirmwareV2();
  bool isXmc3Firmware126OrXmc4();
  bool isXmc3Firmware128OrXmc4();

  // ---- I/O bits and ports ----
  std::uint8_t ReadIOBitsAccessByte(std::uint32_t operation, std::uint32_t index);
  void WriteIOBitsAccessByte(std::uint32_t operation, std::uint32_t index, std::uint8_t value);
  std::uint8_t ReadIoBitsByte(std::uint32_t index);
  std::uint8_t InPortByte(std::uint32_t offset, std::uint32_t base);
  std::uint8_t InRegisterByte(std::uint32_t offset, std::uint32_t base);
  std::uint8_t InStatusPortByte(std::uint32_t offset, std::uint32_t base);
  void OutPortByte(std::uint32_t offset, std::uint32_t base, std::uint8_t value);
  void OutRegisterByte(std::uint32_t offset, std::uint32_t base, std::uint8_t value);

  // ---- service commands ----
  // Fills the caller's 32-byte buffer with the whole reply and returns it; throws ZunError on failure.
  std::uint8_t* TestNetworkLoopback(std::uint8_t* result, std::uint32_t mode, std::uint32_t packets);
  bool SetCLI_Configuration(std::uint8_t setting0, std::uint8_t setting1, std::uint8_t setting2,
                            std::uint8_t setting3);
  bool LoginLogoutWithPassword(std::uint8_t mode, const std::string& user, const std::string& credential);
  bool ReadXmcEeprom(std::vector<std::uint8_t>& bytes);
  bool WriteXmcEeprom(const std::vector<std::uint8_t>& bytes);
  bool ResetFactoryDefaultsUsers();

  // ---- APML platform-definition and fan tables ----
  bool GetAPMLPlatDefTableData(std::uint8_t* header);
  bool GetAPMLDeviceRecordIDByType(std::uint8_t type, std::vector<std::uint16_t>& ids);
  bool GetAPMLDeviceRecordIDByTypeAlt(std::uint8_t type, std::vector<std::uint16_t>& ids);
  bool GetFanPWMDevicePlatDef(std::uint16_t recordId, std::uint8_t* record);
  bool PatchFanPWMPlatDefByte(std::uint16_t recordId, std::uint16_t offset, std::uint8_t value);
  bool PatchFanPWMPlatDefBit(std::uint16_t recordId, std::uint16_t offset, std::uint8_t bit, bool set);

  // ---- I2C and the 1-Wire bridge ----
  bool isDsEepromInstall(std::uint8_t bus, std::uint8_t device);
  bool ReadI2cByte(std::uint8_t device, std::uint8_t bus, std::uint8_t reg, std::uint8_t& value);
  // A list of more than 32 bytes is refused, nothing sent.
  bool WriteReadI2c(std::uint8_t bus, std::uint32_t device, const std::vector<std::uint8_t>& bytes,
                    std::uint8_t& value);
  void DsBridgeReset(std::uint8_t bus, std::uint32_t device);
  void DsSkipRom(std::uint8_t bus, std::uint32_t device);
  void DsReadMemoryCommand(std::uint8_t bus, std::uint32_t device);
  void DsWriteByte(std::uint8_t bus, std::uint32_t device, std::uint8_t byte);
  void DsReadByte(std::uint8_t bus, std::uint32_t device);
  std::uint8_t DsReadDataRegister(std::uint8_t bus, std::uint32_t device);

  // ---- asset tag through the BIOS interface ----
  bool isZaduSupported();
  bool isUefiBootAvailable();
  // A tag of more than 35 characters is refused, nothing sent.
  bool WriteAssetTagThrough_zADU(std::string tagText);
  // The tag read goes to `tagRead` when given.
  bool ReadAssetTagThrough_zADU(std::string* tagRead = nullptr);
  bool LockAssetTagThrough_zADU(std::uint32_t lockValue);

  // Where the type-219 checks read the decoded SMBIOS document; the default parses this process's SMBIOS
  // structure document.
  using SmbiosSource = std::function<XmlObject()>;
  static void setSmbiosSource(SmbiosSource source);

 private:
  // The version query with sequence 0 (the status request), its failures logged; true when answered.
  bool statusQuery(std::uint8_t* reply);
  std::uint32_t transactionBody(const std::function<std::uint32_t()>& exchange, const char* prefix);
  std::uint32_t sendGustbellPacket(std::uint8_t* request, std::uint8_t* reply);
  bool apmlExchange(std::uint8_t* request, std::uint8_t* reply);
  // A transaction whose failures are logged under the operation's name; true when the exchange and the
  // reply's error code are 0.
  bool checkedTransaction(PacketExchange exchange, void* reply, const void* request, const char* operation);
  bool assetTagExchange(std::uint32_t function, const std::string& tagText, std::uint32_t lockValue,
                        std::string* tagRead);
  bool versionQuery(std::uint32_t& hardware, std::uint8_t& application, std::uint32_t& rawVersion);
  bool xmc3FirmwareOrXmc4(std::uint32_t threshold, bool logBlocks);
  std::uint8_t accessByte(std::uint32_t operation, std::uint32_t index, std::uint8_t value, bool write);

  void* handle = nullptr;
  std::uint8_t sendPacket[dwek::packetBufferSize] = {};
  std::uint8_t receivePacket[dwek::packetBufferSize] = {};
  std::int16_t tag = 0;
  std::uint8_t ioBitsUsable = 0;
  std::uint32_t firmwareMajor = 0;
  std::uint32_t firmwareMinor = 0;
  std::uint32_t hardwareVersion = 0;
};

// Whether the management processor's fan tables are reached through its APML platform definitions:
// hardware 4 or later with an application above 4, or 4 with firmware 2 or later. Any failure: false.
bool dvmIsAPMLSupported();

namespace vm::detail {
// Forgets the process's channel library, so the next use loads it again.
void resetChannelLibraryForTests();
}  // namespace vm::detail
