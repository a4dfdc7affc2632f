// The adapter: dispatches each command by its root element's name to one of nine modules, answers every
// failure but a cancel as a FAIL001 error element and keeps the result texts until the host frees them.
#pragma once

#include <deque>
#include <string>

#include "tc/thermal/component/tcadapter.h"

class DiagConfigFileReader;
class PellixTC_Module;
class StandardDebuggerInitializer;
class UserMessageStringifier;

struct PellixTC_Modules {
  PellixTC_Module& catalog;
  PellixTC_Module& id;
  PellixTC_Module& runTest;
  PellixTC_Module& cancelTest;
  PellixTC_Module& runDiagnosis;
  PellixTC_Module& deviceAction;
  PellixTC_Module& getDiagVersion;
  PellixTC_Module& diagRunBegin;
  PellixTC_Module& diagRunEnd;
};

class PellixTC_Adapter : public TC_Adapter {
 public:
  PellixTC_Adapter(UserMessageStringifier& stringifier, const PellixTC_Modules& modules,
                   StandardDebuggerInitializer& debugger, DiagConfigFileReader& diagConfig);
  void initializeTranslator(const std::string& language) override;
  void initialize(const std::string& configuration) override;
  void uninitialize(const std::string& configuration) override;
  bool isInitialized() override { return initialised_; }
  const std::string& executeXML_Command(const std::string& command) override;
  void freeLastExecuteXML_CommandResult() override;
  void setCallback(TC_Callback callback) override;

 private:
  UserMessageStringifier& stringifier_;
  bool initialised_ = false;
  // Elements of a deque stay where they are when others are pushed: a text handed out stays valid.
  std::deque<std::string> results_;
  PellixTC_Modules modules_;
  StandardDebuggerInitializer& debugger_;
  DiagConfigFileReader& diagConfig_;
};
