// The IPMI side of a device kind: the operations made once, when the kind is made, with the status of
// their set-up kept beside them. A path that failed to set itself up is never touched again: every call
// then answers with that same status and leaves its outputs as they were.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/devices/operationsupport.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/ipmi/operations.h"

namespace thermalbench {

class IpmiAccess {
 public:
  // Makes the operations and keeps their set-up status (ipmiSetUpStatus: event 302 when the health
  // driver offers no controller), so an unusable path is known here.
  void open(boost::shared_ptr<IPMI::IPMI_OperationsFactory> factory) {
    factory_ = std::move(factory);
    if (!factory_) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid IPMI_OperationsFactory pointer");
    operations_ = factory_->create();
    status_ = ipmiSetUpStatus(*factory_, operations_);
    usable_ = status_.empty() && operations_;
  }

  bool usable() const { return usable_; }
  const Status& setupStatus() const { return status_; }

  IPMI::IPMI_Operations& operations() { return *operations_; }

  // The events of `call` on the operations when the path is usable, else a copy of the set-up status.
  template <typename Call>
  void run(Status& result, Call call) {
    if (!usable_) {
      result = status_;
      return;
    }
    appendStatus(result, call(*operations_));
  }

 private:
  boost::shared_ptr<IPMI::IPMI_OperationsFactory> factory_;
  boost::shared_ptr<IPMI::IPMI_Operations> operations_;
  Status status_;
  bool usable_ = false;
};

}  // namespace thermalbench
