// The one door of the component to the management processor and the devices behind it. Every operation
// makes its commands, runs them and converts what they read; it returns the status events of the call
// and hands values back through its reference arguments, written only when no failure was reported.
// No exception leaves an operation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/powersupply.h"
#include "tc/thermal/os/pcioperations.h"
#include "tc/thermal/xmc/commandfactory.h"
#include "tc/thermal/xmc/fru.h"
#include "tc/thermal/xmc/setandrestore.h"

namespace Xmc {

// The management processor's generation; 5 when it is not recognised or could not be asked.
enum Xmc_Version : std::uint32_t { Xmc1 = 1, Xmc2 = 2, Xmc3 = 3, Xmc4 = 4, XmcUnknown = 5 };

class Xmc_Operations {
 public:
  // err::SoftwareAssertionError for an empty pointer.
  Xmc_Operations(std::shared_ptr<CommandFactory> commandFactory, boost::shared_ptr<PCI_Operations> pciOperations,
                 std::shared_ptr<TimeOperations> timeOperations);
  Xmc_Operations(const Xmc_Operations&) = delete;
  Xmc_Operations& operator=(const Xmc_Operations&) = delete;
  virtual ~Xmc_Operations() = default;

  // The host power-saver setting held while the result lives: the given one set, the one found
  // written back at the end; without a setting only the write back. The constructor's errors pass.
  virtual std::shared_ptr<ProcessorPowerRegulatorSettingSetAndRestore> createProcessorPowerRegulatorSettingSetAndRestore(
      ProcessorPowerRegulatorSetting setting);
  virtual std::shared_ptr<ProcessorPowerRegulatorSettingSetAndRestore> createProcessorPowerRegulatorSettingSetAndRestore();
  // The server as a whole. The power values are handed on bit for bit as the scripts read them.
  virtual std::vector<EventStatus> getSystemPowerReadings(unsigned int& reading);
  virtual std::vector<EventStatus> getMinPowerReading(unsigned int& reading);
  virtual std::vector<EventStatus> getMaxPowerReading(unsigned int& reading);
  // The minimum cap, else the idle maximum power; the events only when both scripts failed.
  virtual std::vector<EventStatus> getMinPowerCap(unsigned int& cap);
  virtual std::vector<EventStatus> getPowerCap(unsigned int& cap);
  virtual std::vector<EventStatus> setPowerCap(unsigned int cap);
  virtual std::vector<EventStatus> isRemoteConsoleInUse(bool& inUse);
  virtual std::vector<EventStatus> isZQL(bool& present);
  // FRU EEPROMs: bytes appended to `data` in blocks of 32 from a two-byte offset (every block asked
  // for, data kept up to the first failure; the offset moves by all), or, for the backup-power
  // module, blocks of 16 from a one-byte offset up to the first failure.
  virtual std::vector<EventStatus> readFRU_Data(unsigned char bus, unsigned char address, unsigned short& offset,
                                                unsigned short length, std::vector<std::uint8_t>& data);
  virtual std::vector<EventStatus> readZorbelFRU_Data(unsigned char bus, unsigned char address,
                                                      unsigned short& offset, unsigned short length,
                                                      std::vector<std::uint8_t>& data);
  virtual std::vector<EventStatus> getFRU_CommonHeader(unsigned char bus, unsigned char address,
                                                       FRU::CommonHeader& header);
  // The multi-record area's records appended to `records`, up to the end-of-list record; a chain that
  // never ends stops at 256 records or where a header would lie past the 16-bit offsets.
  virtual std::vector<EventStatus> getFRU_MultiRecordData(unsigned char bus, unsigned char address,
                                                          std::shared_ptr<FRU::MultiRecord> records);
  virtual std::vector<EventStatus> getXmc_Type(Xmc_Version& version);
  // All fans to blowout, and back to their normal control.
  virtual std::vector<EventStatus> enableFanBlowout();
  virtual std::vector<EventStatus> disableFanBlowout();
  // The supplies of the embedded health report; whether the labelled one's status is good (event 202 for
  // a label the report lacks).
  virtual std::vector<EventStatus> getPowerSupplyDeviceRecords(std::vector<thermalbench::PowerSupply>& records);
  virtual std::vector<EventStatus> getPowerSupplyDeviceStatus(const std::string& label, bool& status);
  // The fan status word: the high byte from general-purpose input 6, the low from 7, each written as it
  // arrives; a refused read ends the call with its failure.
  virtual std::vector<EventStatus> getFanStatusBits(unsigned short& bits);
  virtual std::vector<EventStatus> getAveragePowerCount(unsigned short& value);
  virtual std::vector<EventStatus> getAveragePowerCapDutyCycleMSW(unsigned short& value);
  virtual std::vector<EventStatus> getAveragePowerCapDutyCycleLSW(unsigned short& value);
  // Whether the labelled fan's status contains "Ok"; untouched when the report has no such fan.
  virtual std::vector<EventStatus> getFanStatus(const std::string& label, bool& ok);
  virtual std::vector<EventStatus> getProcessorPowerRegulatorSetting(ProcessorPowerRegulatorSetting& setting);
  // Sets and reads back, up to 20 times 2000 ms apart; event 304 when the setting never took.
  virtual std::vector<EventStatus> setProcessorPowerRegulatorSetting(ProcessorPowerRegulatorSetting setting);

  // Power supplies and the power-management microcontroller: bus first, then the device address.
  virtual std::vector<EventStatus> getPowerSupplySerialNumber(unsigned char& bus, unsigned char& address,
                                                              std::string& serialNumber);
  virtual std::vector<EventStatus> getPowerSupplyFirmwareVersion(unsigned char& bus, unsigned char& address,
                                                                 std::string& version);
  virtual std::vector<EventStatus> getPsFirmwareVersion_uC(unsigned char& bus, unsigned char& address,
                                                           std::string& version);
  virtual std::vector<EventStatus> getPowerSupplySparePartNumber(unsigned char& bus, unsigned char& address,
                                                                 std::string& sparePartNumber);
  virtual std::vector<EventStatus> isPowerSupplyRedundancySupported(unsigned char& bus, unsigned char& address,
                                                                    bool& supported);
  virtual std::vector<EventStatus> getPowerSupplyType(unsigned char& bus, unsigned char& address, bool& type);
  virtual std::vector<EventStatus> getPowerSupplyFeatureClass(unsigned char& bus, unsigned char& address,
                                                              unsigned char& featureClass);
  virtual std::vector<EventStatus> getHostPWRMicroVersion(unsigned char bus, unsigned char address,
                                                          unsigned char versionRegister, unsigned char typeCode,
                                                          std::string& version);
  virtual std::vector<EventStatus> getHostPWRMicroVersion(unsigned char& bus, unsigned char& address,
                                                          unsigned char& versionRegister, std::string& version);
  // The version the management processor reports (event 202 when it gives none).
  virtual std::vector<EventStatus> getHostPWRMicroVersion(std::string& version);
  virtual std::vector<EventStatus> getHostPWRMicroType(unsigned char& bus, unsigned char& address,
                                                       unsigned char& typeRegister, std::string& typeName);
  virtual std::vector<EventStatus> setQuenmoorFanPWM(unsigned char& bus, unsigned char& address,
                                                     unsigned char& fanRegister, unsigned char& pwm);
  virtual std::vector<EventStatus> getQuenmoorPowerCAPMode(unsigned char& bus, unsigned char& address,
                                                           unsigned char& capRegister, unsigned short& mode);
  virtual std::vector<EventStatus> getQuenmoorPowerCAPOverride(unsigned char& bus, unsigned char& address,
                                                               unsigned char& capRegister, unsigned short& value);
  virtual std::vector<EventStatus> setQuenmoorPowerCAPMode(unsigned char& bus, unsigned char& address,
                                                           unsigned char& capRegister, const unsigned short& mode);
  virtual std::vector<EventStatus> setQuenmoorPowerCAPOverride(unsigned char& bus, unsigned char& address,
                                                               unsigned char& capRegister, const unsigned short& value);

  virtual std::vector<EventStatus> getPsSerialNumber_uC(unsigned char& bus, unsigned char& address,
                                                        std::string& serialNumber);
  virtual std::vector<EventStatus> getPsSparePartNumber_uC(unsigned char& bus, unsigned char& address,
                                                           std::string& sparePartNumber);
  virtual std::vector<EventStatus> getPSFeatureClass_uC(unsigned char& bus, unsigned char& address,
                                                        unsigned char& featureClass);

  // Memory modules by the processor's index. A request the processor reports as failed is a failure entry.
  virtual std::vector<EventStatus> getDimmSerialNumber(unsigned int index, std::string& serialNumber);
  virtual std::vector<EventStatus> getDimmUniqueModuleIdentifier(unsigned int index, std::string& identifier);
  virtual std::vector<EventStatus> getDimmModuleType(unsigned int index, std::string& type);
  virtual std::vector<EventStatus> writeDimmSpd(unsigned int index, unsigned int offset, unsigned int count,
                                                std::vector<std::uint8_t> bytes);
  virtual std::vector<EventStatus> getDimmSpd(unsigned int index, std::vector<std::uint8_t>& spd);
  virtual std::vector<EventStatus> getDimmDeviceType(unsigned int index, unsigned char& type);
  virtual std::vector<EventStatus> getDimmDeviceTypeStr(unsigned int index, std::string& type);
  virtual std::vector<EventStatus> getDimmSize(unsigned int index, std::string& size);
  virtual std::vector<EventStatus> getDimmManufacturerCode(unsigned int index, unsigned char& first,
                                                           unsigned char& second);
  virtual std::vector<EventStatus> getDimmManufacturingLocation(unsigned int index, std::string& location);
  virtual std::vector<EventStatus> getDimmPartNumber(unsigned int index, std::string& partNumber);
  virtual std::vector<EventStatus> getDimmManufacturingDate(unsigned int index, unsigned char& year,
                                                            unsigned char& week);
  virtual std::vector<EventStatus> getDimmRevisionCode(unsigned int index, std::string& revision);
  virtual std::vector<EventStatus> getDimmDramManufacturerCode(unsigned int index, unsigned char& first,
                                                               unsigned char& second);
  virtual std::vector<EventStatus> getDimmDramStepping(unsigned int index, unsigned char& stepping);

  // Raw I2C: the address first here alone. The bytes read are written over the vector's elements.
  virtual std::vector<EventStatus> readFRU_uC(unsigned char address, unsigned char bus, unsigned char offset,
                                              unsigned char count, std::vector<std::uint8_t>& data);
  virtual std::vector<EventStatus> i2cReadShort(unsigned char bus, unsigned short address, unsigned char reg,
                                                unsigned short& value);
  virtual std::vector<EventStatus> i2cWriteShort(unsigned char bus, unsigned short address, unsigned char reg,
                                                 unsigned short value);
  virtual std::vector<EventStatus> i2cReadByteNoChecksum(unsigned char bus, unsigned short address,
                                                         unsigned char reg, unsigned char& value);
  virtual std::vector<EventStatus> i2cReadDataNoChecksum(unsigned char bus, unsigned short address,
                                                         unsigned char reg, unsigned char count,
                                                         std::vector<std::uint8_t>& data);
  virtual std::vector<EventStatus> i2cWriteByteNoChecksum(unsigned char bus, unsigned short address,
                                                          unsigned char reg, unsigned char value);
  // Refused, nothing sent, for more bytes than one transaction carries.
  virtual std::vector<EventStatus> i2cAccessNoChecksum(unsigned char bus, unsigned short address,
                                                       std::vector<std::uint8_t> bytes, unsigned char& value);
  // The supply block: records filled in order into the caller's elements, only from a block the device
  // delivered, never past its length or the data area.
  virtual std::vector<EventStatus> getPowerSupplyBlock(unsigned char requestCode, unsigned char selector,
                                                       std::vector<thermalbench::PowerSupply>& supplies,
                                                       unsigned char bus, unsigned short address);
  // The backup-power module's information block (the response data from position 10).
  virtual std::vector<EventStatus> getZorbelInfo(unsigned char bus, unsigned char address, unsigned char selector,
                                                 std::vector<std::uint8_t>& info);
  // The processor's I/O bits (index taken modulo 16). A status the processor reports is a failure entry.
  virtual std::vector<EventStatus> readMEMID_ByteAt(unsigned int index, unsigned char& value);
  virtual std::vector<EventStatus> readGPI_ByteAt(unsigned int index, unsigned char& value);
  virtual std::vector<EventStatus> readGPO_ByteAt(unsigned int index, unsigned char& value);
  virtual std::vector<EventStatus> writeGPO_ByteAt(unsigned int index, unsigned char value);
  virtual std::vector<EventStatus> getNVMe_BackplaneApplicationVersion(unsigned char bus, unsigned char& version);
  virtual std::vector<EventStatus> getNVMe_BackplaneBootloaderVersion(unsigned char bus, unsigned char& version);
  virtual std::vector<EventStatus> getNVMe_BackplaneType(unsigned char bus, std::string& type);
  // Every register's status is kept, so a failure in the middle of the text is not lost.
  virtual std::vector<EventStatus> getNVMe_BackplaneIDString(unsigned char bus, std::string& id);
  std::string getNVMe_BackplaneTypeName(std::uint8_t code) const;

  // Conversions of what the devices answer; they touch no device.
  // False, the text untouched, unless the first 14 bytes are all letters or digits.
  bool extractSerialNumber(const std::vector<std::uint8_t>& data, std::string& serialNumber) const;
  std::string getPassVersion(std::uint8_t typeCode, std::uint8_t passByte, std::string version) const;
  std::string getHostPWRMicroTypeName(std::uint8_t typeCode) const;

 protected:
  enum class Checksum { plain, address };
  // Runs `body` under the exception conversion: a caught exception becomes a failure entry after the ones
  // already in the result.
  template <typename Body>
  std::vector<EventStatus> guarded(const char* signature, Body body);
  // One register read: the register and its checksum written, `readCount` bytes read into `data`.
  std::vector<EventStatus> readRegister(unsigned char bus, std::uint16_t address, unsigned char reg, Checksum kind,
                                        std::uint8_t readCount, std::vector<std::uint8_t>& data);
  // A supply's FRU memory read as the plain EEPROM it is: the offset written alone, then `readCount` bytes.
  // A register and check byte written there would be stored over the FRU's own bytes.
  std::vector<EventStatus> readFRU_Memory(unsigned char bus, std::uint16_t address, unsigned char offset,
                                          std::uint8_t readCount, std::vector<std::uint8_t>& data);
  // One transfer of `bytes` (the last of them a checksum the caller made), `readCount` bytes back.
  std::vector<EventStatus> transfer(unsigned char bus, std::uint16_t address, std::vector<std::uint8_t> bytes,
                                    std::uint8_t readCount, std::vector<std::uint8_t>& data);
  std::vector<EventStatus> readFRU_Field(unsigned char bus, unsigned char address, unsigned char offset,
                                         unsigned char count, std::vector<std::uint8_t>& data);
  std::vector<EventStatus> accessIOBits(const char* signature, std::uint32_t operation, unsigned int index,
                                        unsigned char value, unsigned char* read);
  std::vector<EventStatus> exchangeBlock(const char* signature, std::uint16_t address, unsigned char bus,
                                         const std::array<std::uint8_t, 8>& block, std::vector<std::uint8_t>& data);
  // Reads the module's SPD and hands the command to `take` when the processor delivered it.
  template <typename Take>
  std::vector<EventStatus> readModule(const char* signature, unsigned int index, Take take);
  std::vector<EventStatus> readBackplaneByte(unsigned char bus, unsigned char reg, unsigned char& value);
  std::vector<EventStatus> readMicroWord(std::uint8_t reg, unsigned short& value);
  std::vector<EventStatus> readLowFirstWord(unsigned char bus, unsigned char address, unsigned char reg,
                                            unsigned short& value);
  std::vector<EventStatus> writeLowFirstWord(unsigned char bus, unsigned char address, unsigned char reg,
                                             unsigned short value);

  std::shared_ptr<CommandFactory> commandFactory;
  boost::shared_ptr<PCI_Operations> pciOperations;
  std::shared_ptr<TimeOperations> timeOperations;
};

class Xmc_OperationsFactory : boost::noncopyable {
 public:
  Xmc_OperationsFactory();
  Xmc_OperationsFactory(std::shared_ptr<CommandFactory> commandFactory,
                        std::shared_ptr<PCI_OperationsFactory> pciOperationsFactory,
                        std::shared_ptr<TimeOperations> timeOperations);
  virtual ~Xmc_OperationsFactory() = default;
  // A facade sharing this factory's command factory and time operations, with PCI operations of its own.
  virtual std::shared_ptr<Xmc_Operations> create();
  // Closes the channel the facades it made share (reopened by the next exchange): the component lets go
  // of the management processor when the host uninitializes it, before its library is unloaded.
  void closeChannel();
  virtual std::shared_ptr<FRU::FRU_Factory> createFRU_Factory();

 private:
  std::shared_ptr<CommandFactory> commandFactory;
  std::shared_ptr<PCI_OperationsFactory> pciOperationsFactory;
  std::shared_ptr<TimeOperations> timeOperations;
};


}  // namespace Xmc
