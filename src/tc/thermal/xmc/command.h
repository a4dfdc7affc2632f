// The base of every management-processor command: made for one request, `execute` reports what went
// wrong as status events, and the getters refuse to answer until an exchange has produced valid data.
#pragma once

#include <string>
#include <vector>

#include "tc/thermal/err/eventstatus.h"

namespace Xmc {

class Xmc_Command {
 public:
  Xmc_Command() = default;
  Xmc_Command(const Xmc_Command&) = delete;
  Xmc_Command& operator=(const Xmc_Command&) = delete;
  virtual ~Xmc_Command() = default;
  virtual std::vector<EventStatus> execute() = 0;

 protected:
  // err::SoftwareAssertionError from `signature` while no exchange has completed.
  void checkDataValid(const std::string& signature) const;
  bool dataValid = false;
};

}  // namespace Xmc
