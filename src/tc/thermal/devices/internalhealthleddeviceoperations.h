// The internal health LED: described by the "InternalHealthLED" apparatus of this server's configuration
// entry; its red and amber elements are two bits of one management-processor output byte.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/apparatus.h"

namespace thermalbench {

class InternalHealthLED_DeviceOperations : public ConfiguredDeviceOperations {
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
  InternalHealthLED_DeviceRecord record_;
};

}  // namespace thermalbench
