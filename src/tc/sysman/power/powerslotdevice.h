// A power supply bay the health driver reports, and its status test. Where the system configuration
// allows supply diagnosis, the device also reaches the supply's FRU EEPROM and microcontroller on an I2C
// bus behind the management processor (its diagnosis channel), reads serial, spare part and firmware,
// and attaches the supply diagnosis; "i2cBlock" systems read all supplies in one DWEK 123h block.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;
class PowerSlot;
class TamselController;

// The request's checksum byte: the address and every request byte then sum to 0 modulo 256.
std::uint8_t powerSupplyChecksum(std::uint8_t address, const std::vector<std::uint8_t>& bytes);

// The request with its checksum byte appended.
std::vector<std::uint8_t> framedPowerSupplyRequest(std::uint8_t address, std::vector<std::uint8_t> bytes);
// One checked transaction with the microcontroller at (bus, address) on the controller's open diagnosis
// channel: five attempts, each reply refused when it is 55 AA FE or its bytes do not sum to 0; the data
// bytes of the first good reply. Throws "Power supply communication error" after the fifth bad one.
std::vector<std::uint8_t> powerSupplyWriteRead(TamselController& controller, std::uint8_t bus, std::uint8_t address,
                                               const std::vector<std::uint8_t>& request, std::uint8_t replyLength);

// The entry of one slot in a DWEK 123h block reply: the spare part number, serial number and firmware
// version texts. False when the reply has no complete entry for the slot (an error code, a slot past
// the six entries, texts running past the reply).
struct PowerSupplyBlockEntry {
  std::string sparePartNumber;
  std::string serialNumber;
  std::string firmwareVersion;
};
bool parsePowerSupplyBlock(const std::uint8_t* reply, std::size_t size, int slotIndex, PowerSupplyBlockEntry& entry);

class PowerSlotDevice : public SysManDevice<PowerSlotDevice, Device> {
 public:
  static constexpr const char* className = "PowerSlotDevice";
  static constexpr const char* deviceClass = "powerSlot";
  static constexpr int fruSize = 256;

  PowerSlotDevice();
  explicit PowerSlotDevice(int32_t slotIndex);
  PowerSlotDevice(const std::string& name, int32_t slotIndex);
  explicit PowerSlotDevice(const std::string& name) : PowerSlotDevice(name, -1) {}
  PowerSlotDevice(const PowerSlotDevice& other);

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Initialize() override;
  void Uninitialize() override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  // ---- the health driver's slot ----
  virtual bool IsPresent();
  virtual bool IsWorking();

  // ---- the microcontroller (bus, ucAddress); every read throws "Power supply communication error"
  // after five bad replies ----
  virtual void ReadUC_Register(std::uint8_t reg, std::uint8_t out[2]);
  virtual void ReadUC_EventLogRegister(std::uint8_t reg, std::uint8_t out[2]);
  virtual void ReadUC_Record(std::uint8_t record, std::uint8_t out[16]);
  virtual void ReadUC_RegisterList(const std::vector<std::uint8_t>& offsets, std::uint8_t* out, std::uint8_t dataLength);
  virtual void ReadUC_Block(std::uint8_t argument1, std::uint8_t argument2, std::uint8_t* out, std::uint8_t dataLength);
  // One checked transaction of a request (its checksum byte included); the data bytes of the reply.
  virtual std::vector<std::uint8_t> UC_WriteRead(const std::vector<std::uint8_t>& request, std::uint8_t replyLength);
  virtual void WriteUC_Block(std::uint8_t offset, const std::vector<std::uint8_t>& data);
  virtual void ReadUC_FruBytes(std::uint8_t offset, int32_t count, std::vector<std::uint8_t>& bytes);
  virtual void WriteUC_FruBytes(std::uint8_t offset, const std::vector<std::uint8_t>& bytes);

  // ---- the FRU EEPROM (bus, fruAddress) ----
  virtual void ReadSequentialFRU_Bytes(std::uint8_t offset, std::uint32_t count, std::vector<std::uint8_t>& bytes);
  virtual void WriteSequentialFRU_Bytes(std::uint8_t offset, const std::vector<std::uint8_t>& bytes);
  // Reads and verifies this device's image (at most three tries in its lifetime); never throws.
  virtual void ReadFRUChecksum();
  virtual bool VerifyFRUChecksums();
  // The verified image's bytes; nothing is copied when the image could not be verified.
  virtual void ReadFruBytes(std::uint8_t offset, int32_t count, std::vector<std::uint8_t>& bytes);
  bool IsZeroChecksum(std::uint8_t offset, int length) const;
  bool IsRecordChecksum(std::uint8_t offset, int length, std::uint8_t checksum) const;
  void DumpFRU_Bytes(std::uint8_t offset, int length) const;

  // ---- the supply ----
  virtual bool IsDiagnosable();
  virtual std::string GetPowerSupplyType();
  virtual void SetSerialNumber();
  virtual void SetSparePartNumber();
  virtual void SetFirmwareVersion();
  virtual void SetPowerSupplyDataFromQuenmoorBlock();
  void AssignSerialNumber(const std::string& serial) { serialNumber = serial; }
  const std::string& GetSerialNumber() const { return serialNumber; }
  const std::string& GetFirmwareVersion() const { return firmwareVersion; }
  const std::string& GetSparePartNumber() const { return sparePartNumber; }
  int32_t GetSlotIndex() const { return slotIndex; }
  const std::string& GetInterface() const { return interfaceType; }

  virtual void OpenDiagnosisChannel();
  virtual void CloseDiagnosisChannel();
  void SetDiagnosisConfiguration(std::uint8_t bus, std::uint8_t fruAddress, bool diagnosisEnabled,
                                 const std::string& interfaceType);

  // For tests: the controller a device uses instead of the factory's.
  void BindController(TamselController* bound) { controller = bound; }
  std::uint8_t GetMicrocontrollerAddress() const { return ucAddress; }
  int32_t GetFruReadTries() const { return fruReadTries; }

 private:
  PowerSlot* slot() const;
  // The preconditions of a microcontroller operation: a controller (and the slot when asked), then the
  // channel opened.
  void prepareMicrocontroller(bool needSlot);
  std::vector<std::uint8_t> readInformation(std::uint8_t offset, int length, std::uint8_t preset);
  std::string checkedText(std::uint8_t offset, int length, bool (*allowed)(char));
  void addSupplyProperties(XmlObject& element);

  std::string interfaceType;
  std::uint8_t diagnosisEnabled = 0;
  std::uint8_t bus = 0;
  std::uint8_t fruAddress = 0;
  std::uint8_t ucAddress = 0;
  std::uint8_t channelOpen = 0;
  std::string serialNumber;
  std::string firmwareVersion;
  std::string sparePartNumber;
  Persistent* fruReader = nullptr;  // nothing sets it
  TamselController* controller = nullptr;  // the factory's, not owned
  std::uint8_t fruChecksumOk = 0;
  int32_t fruReadTries = 3;
  int32_t slotIndex = -1;
  // Mend: each device keeps its own supply's image, so one supply is never read as another.
  std::array<std::uint8_t, fruSize> fruImage{};
};

class PowerSupplyStatusTest : public SysManTest<PowerSupplyStatusTest, Test> {
 public:
  static constexpr const char* className = "PowerSupplyStatusTest";
  static constexpr bool locksDevice = true;

  PowerSupplyStatusTest() { setFlags(); }
  explicit PowerSupplyStatusTest(Device* device);
  PowerSupplyStatusTest(const PowerSupplyStatusTest& other) = default;

  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};
