// The server's management controller: which kind it is, told apart by three sources in turn (the IPMI
// controller's product, the SMBIOS table, the management processor's generation).
#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/devices/ipmiaccess.h"
#include "tc/thermal/smbios/smbiostable.h"
#include "tc/thermal/xmc/operations.h"

namespace thermalbench {

class BMC_DeviceOperations : public DeviceOperations {
 public:
  BMC_DeviceOperations(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
                       boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                       boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations);

  // "Nubo", "ZQL", "Xmc" to "Xmc4"; "Not available" with event 356 when no source tells.
  Status getBMC_Name(std::string& name) override;

  // Failures of the request only leave the answer false.
  bool is_Nubo();
  // True when the SMBIOS table names no server system identifier.
  bool is_ZQL();
  // True, with `name` set, for a management processor of generation 1 to 4.
  bool is_Xmc(std::string& name);

 private:
  boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory_;
  boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations_;
  std::shared_ptr<Xmc::Xmc_Operations> xmcOperations_;
  IpmiAccess ipmi_;
};

}  // namespace thermalbench
