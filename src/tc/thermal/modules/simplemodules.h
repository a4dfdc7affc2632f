// The commands that need no device: cancelTest, getDiagVersion and the four that answer a fixed result.
// None keeps the callback.
#pragma once

#include "tc/thermal/component/tcmodule.h"

// Throws Canceled to its own caller; touches nothing else, so it may run beside another command.
class PellixTC_CancelTestModule : public PellixTC_Module {
 public:
  std::string run(const std::string& command) override;
  void setCallback(TC_Callback) override {}
};

class PellixTC_GetDiagVersionModule : public PellixTC_Module {
 public:
  std::string run(const std::string& command) override;
  void setCallback(TC_Callback) override {}
};

// runDiagnosis, deviceAction, diagRunBegin and diagRunEnd: nothing of this component answers them.
class PellixTC_StubModule : public PellixTC_Module {
 public:
  std::string run(const std::string& command) override;
  void setCallback(TC_Callback) override {}
};
