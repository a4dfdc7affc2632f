// Stand-ins for what has not landed: each reports its waiting step where the real one would run.
#pragma once

#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/discovery/diagnosability.h"
#include "tc/thermal/waitingsteps.h"

class WaitingModule : public PellixTC_Module {
 public:
  explicit WaitingModule(WaitingStep step) : step_(step) {}
  std::string run(const std::string& command) override;
  void setCallback(TC_Callback) override {}

 private:
  WaitingStep step_;
};

// Whether a device can be diagnosed: no device is until the evaluator lands.
class WaitingDiagnosabilityEvaluator : public DeviceDiagnosabilityEvaluator {
 public:
  bool isDiagnosable(const DiscoveredDevice& device) const override;
};
