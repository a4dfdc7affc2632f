#include "tc/thermal/xmc/command.h"

#include "tc/thermal/err/exception.h"

namespace Xmc {

void Xmc_Command::checkDataValid(const std::string& signature) const {
  if (!dataValid)
    throw err::SoftwareAssertionError(signature, "Command contains invalid data. Try calling execute() first.");
}

}  // namespace Xmc
