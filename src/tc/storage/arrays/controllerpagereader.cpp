/*
 * Picks the recovery ROM's revision and state out of the identify-controller bytes held by the
 * device; the status text and the good/bad answer mask the same flag byte, so both follow one
 * value.
 */
#include "tc/storage/arrays/controllerpagereader.h"

#include <cstring>

#include "common/text/translator.h"
#include "platform/arrays/laci_layout.h"
#include "tc/storage/arrays/laci/lacidevice.h"

std::string ControllerPageReader::GetRecoveryRomInactiveRev() const {
  // The field need not end in a NUL: strnlen stops at one or after four bytes.
  const auto* id = reinterpret_cast<const char*>(controller.GetIdController() + laci::recoveryRomInactiveImageRevision);
  return std::string(id, strnlen(id, 4));
}

bool ControllerPageReader::IsRecoveryRomActiveImageGood() const {
  const int status = controller.GetIdController()[laci::recoveryRomActiveImageFlags] & 0x0F;
  return status != 4 && status != 8;
}

std::string ControllerPageReader::GetRecoveryRomActiveStatus() const {
  switch (controller.GetIdController()[laci::recoveryRomActiveImageFlags] & 0x0F) {
    case 1:
    case 2: return getLocalizedString("Image B");
    case 4: return getLocalizedString("Corrupted Inactive Image");
    case 8: return getLocalizedString("Auto flash failed");
    default: return getLocalizedString("Image A");
  }
}
