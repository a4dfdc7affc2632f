// What the configured devices share: the parts they hold, an apparatus of this server's configuration entry
// read by attribute name, the bit masks its numbers name, and the rewrite of one management-processor
// output byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"

namespace Xmc {
class Xmc_Operations;
class Xmc_OperationsFactory;
}  // namespace Xmc
class SMBIOS_TableOperations;
class SysConfFileReader;

namespace thermalbench {

// One apparatus of the entry of this server's system key (asked once, when made); an attribute the
// configuration lacks reads as "". What the key or the reader throws leaves to the caller.
class Apparatus {
 public:
  Apparatus(SMBIOS_TableOperations& smbios, SysConfFileReader& reader, std::string name);
  std::string operator()(const std::string& attribute) const;

 private:
  SysConfFileReader& reader_;
  std::string systemKey_;
  std::string name_;
};

// A device kind described by an apparatus and reached through the management processor; each kind makes
// its processor operations in its own constructor.
class ConfiguredDeviceOperations : public DeviceOperations {
 protected:
  ConfiguredDeviceOperations(boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                             boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
                             boost::shared_ptr<SysConfFileReader> sysConfFileReader);
  ~ConfiguredDeviceOperations() override;
  Apparatus apparatus(const char* name) const;

  boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory_;
  boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations_;
  boost::shared_ptr<SysConfFileReader> sysConfFileReader_;
  std::shared_ptr<Xmc::Xmc_Operations> xmcOperations_;
};

// The attribute's hexadecimal number ("0x" accepted; 0 for none).
std::uint32_t hexNumber(const std::string& text);
// 1 shifted left by the number modulo `bits`: a bit number past the byte gives no bit at all with 32.
std::uint32_t bitOf(std::uint32_t number, unsigned bits);

void append(Status& to, const Status& from);

// Reads the output byte, writes back what `change` makes of it and returns both statuses. A byte whose
// read failed is undefined, so nothing is written then: the read's status is the result.
Status rewriteOutputByte(Xmc::Xmc_Operations& xmc, unsigned int index,
                         const std::function<std::uint8_t(std::uint8_t)>& change);

}  // namespace thermalbench
