// The process-wide factory of the board controllers: one shared controller per controller entry of the
// system configuration, created on first request from the entry's type and kept until the process ends.
// Devices hold plain pointers to it and never delete it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "vm/mp/controller.h"

// A controller a saved state brought with it belongs to no factory: the process keeps it until it ends,
// like the factory's own. Several devices, of any class, may name the same one (the factory gave them
// one): it is kept, and deleted, once. Null is ignored.
void keepRestoredController(Controller* restored);

class ControllerORB {
 public:
  // Created on first use under a process-wide lock (a wait of 9999 ms; it goes on either way).
  static ControllerORB& Instance();
  // The controller of the entry `name` of this machine's configuration entry: by its type "ASM",
  // "Tamsel", "CSB", "ICH", "Ulmaro", "Health" or "Ipmi" (any case), a management-processor controller
  // for any other type, a missing type or a missing entry. A constructor's error passes to the caller,
  // and the name is tried again on the next request.
  Controller* GetController(const std::string& name);
  // The same from the generic configuration entry (key "0000"): std::runtime_error "controller type not
  // specified" for an entry without a type, "Invalid controller" for a type none of the seven. Both share
  // one cache: whichever creates a name's controller first decides it.
  Controller* GetDefaultController(const std::string& name);
  ~ControllerORB();

 private:
  ControllerORB() = default;
  Controller* create(const std::string& name, const std::string& entryText, const std::string& type, bool generic);
  std::map<std::string, std::unique_ptr<Controller>> cache;
};
