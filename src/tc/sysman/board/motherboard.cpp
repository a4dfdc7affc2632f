#include "tc/sysman/board/motherboard.h"

#include <cstdint>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/sysman/i2c/identitytests.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/portio.h"
#include "vm/health/health.h"
#include "vm/health/healthev.h"

ZUN_REGISTER_PERSISTENT(MotherBoardDevice);
ZUN_REGISTER_PERSISTENT(NMIPortTest);

namespace {

constexpr std::uint32_t nmiStatusPort = 0x61;
constexpr std::uint8_t parityOrSystemError = 0x80;
constexpr std::uint8_t iohC2Stepping = 1;

}  // namespace

void MotherBoardDevice::DoID(XmlObject& element, bool) {
  element.setAttribute("caption", getLocalizedString("Motherboard").c_str());
  element.setAttribute("description", getLocalizedString("System motherboard").c_str());
  if (dvmIsFactory() && dvmIsHealthAvailable()) {
    std::uint8_t buffer[11] = {};
    std::uint32_t length = sizeof buffer;
    if (!ReadEvThroughIpmi("JXHSRID", buffer, length))
      debugPrint("JXHSRID is invalid for the processor.\n");
    else if (buffer[0] == iohC2Stepping)
      addProperty(element, "IntelIOHRevision", getLocalizedString("Intel x58 Revision"), "C2 Stepping");
  }
  // The NMI status port is simulated hardware: a host's machine offers its test only where the
  // description lays out its ports.
  if (vm::currentMachineSimulates("ioPorts")) AddTestWithXml(new NMIPortTest(this), element);
  AddTestWithXml(new SerialNumberTest(this), element);
}

NMIPortTest::NMIPortTest(Device* device) : SysManTest("NMIPortTest", device) {
  caption = getLocalizedString("NMI Port Test");
  description = getLocalizedString("Checks whether any parity error has occurred in the system");
  setFlags();
}

void NMIPortTest::setFlags() {
  singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest =
      destructive = romTest = false;
}

bool NMIPortTest::DoRun(XmlObject&) {
  // A device restored from an earlier machine's state never reads a port the host's machine lacks.
  if (!vm::currentMachineSimulates("ioPorts")) throw ZunError("Device not found", GetDevice()->GetName(), "");
  if (IoportInByte(nmiStatusPort) & parityOrSystemError) throw ZunError("NMI memory error", "", "");
  return true;
}
