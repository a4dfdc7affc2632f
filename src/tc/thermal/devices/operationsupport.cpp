#include "tc/thermal/devices/operationsupport.h"

#include "tc/thermal/ipmi/operations.h"

namespace thermalbench {

Status ipmiSetUpStatus(IPMI::IPMI_OperationsFactory& factory,
                       const boost::shared_ptr<IPMI::IPMI_Operations>& operations) {
  Status status = factory.getStatus();
  if (operations) appendStatus(status, operations->getStatus());
  return status;
}

}  // namespace thermalbench
