// The discovery service interface: a 1-Wire EEPROM behind an I2C-to-1-Wire bridge, described by the
// "discoveryServiceInterface" apparatus of this server's configuration entry (its bus, else the SMBIOS
// I2C segment records', and its bridge address) and reached one bridge command at a time through the
// management processor's I2C access.
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/apparatus.h"

namespace thermalbench {

class DSI_DeviceOperations : public ConfiguredDeviceOperations {
 public:
  DSI_DeviceOperations(boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                       boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
                       boost::shared_ptr<SysConfFileReader> sysConfFileReader);
  ~DSI_DeviceOperations() override;

  // The configured "type" text ("valid" when the interface is there).
  Status getDSI_Support(std::string& support) override;
  // The configured bus; else the last segment record for the interface (segment information 4), in
  // hexadecimal as every reader of the bus takes it; "" when there is none.
  Status getI2C_Bus(std::string& bus) override;
  // The configured bridge address, "0x34" when there is none.
  Status getI2C_Address(std::string& address) override;

  // One bridge command each; the I2C transaction's status is the result.
  Status oneWireReset(unsigned char bus, unsigned char address) override;
  Status oneWireSkipROM(unsigned char bus, unsigned char address) override;
  Status oneWireReadMemory(unsigned char bus, unsigned char address) override;
  Status oneWireSetTargetAddress(unsigned char bus, unsigned char address, unsigned char targetAddress) override;
  Status oneWireReadByte(unsigned char bus, unsigned char address) override;
  // The 1-Wire byte last read; `byte` is set only when the transaction succeeds.
  Status oneWireSetReadPointer(unsigned char bus, unsigned char address, unsigned char& byte) override;

 private:
  Status bridgeCommand(unsigned char bus, unsigned char address, std::vector<std::uint8_t> bytes, unsigned char& read);
};

}  // namespace thermalbench
