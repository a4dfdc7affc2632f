// The process-wide factory of the board controllers: one shared controller per controller entry of
// this machine's system configuration, created on first request from the entry's type and kept until
// the process ends. Devices hold plain pointers to it and never delete it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vm/mp/controller.h"

class ControllerORB {
 public:
  static ControllerORB& Instance();
  // The controller of the entry `name` (type "Tamsel" when the entry or its type is missing; "Ipmi" the
  // IPMI controller). A type whose controller this layer does not build raises std::runtime_error
  // "Invalid controller"; the name is then tried again on the next request.
  Controller* GetController(const std::string& name);

 private:
  ControllerORB() = default;
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Controller>> cache;
};
