// Stands in for a command module whose code has not landed: it reports its waiting step where the module
// would run and answers the command as failed.
#pragma once

#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/waitingsteps.h"

class WaitingModule : public PellixTC_Module {
 public:
  explicit WaitingModule(WaitingStep step) : step_(step) {}
  std::string run(const std::string& command) override;
  void setCallback(TC_Callback) override {}

 private:
  WaitingStep step_;
};
