// The internal health LED: described by the "InternalHealthLED" apparatus of this server's configuration
// entry; its red and amber elements are two bits of one management-processor output byte.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "tc/thermal/devices/deviceoperations.h"

namespace Xmc {
class Xmc_Operations;
class Xmc_OperationsFactory;
}  // namespace Xmc
class SMBIOS_TableOperations;
class SysConfFileReader;

namespace thermalbench {

class InternalHealthLED_DeviceOperations : public DeviceOperations {
 public:
  // err::SoftwareInvalidArgument for an empty SMBIOS side or configuration reader.
  InternalHealthLED_DeviceOperations(boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                                     boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
                                     boost::shared_ptr<SysConfFileReader> sysConfFileReader);
  ~InternalHealthLED_DeviceOperations() override;

  // The "desc" text, "Not available" when there is none.
  Status getInternalHealthLED_Name(std::string& name) override;
  // Made from the configuration's texts, described or not.
  Status getInternalHealthLED_DeviceRecord(InternalHealthLED_DeviceRecord& record) override;
  // 0 red, 1 amber, 2 neither; the byte's other bits as read, and any other state writes it back as read.
  // An output byte that cannot be read is not written.
  Status setState(unsigned char state) override;

 private:
  boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory_;
  boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations_;
  boost::shared_ptr<SysConfFileReader> sysConfFileReader_;
  std::shared_ptr<Xmc::Xmc_Operations> xmcOperations_;
  InternalHealthLED_DeviceRecord record_;
};

}  // namespace thermalbench
