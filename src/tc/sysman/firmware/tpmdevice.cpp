/*
 * Detects the trusted platform module and reports its state. GetTpmStatusFromSmbios yields a
 * status whose high byte FFh marks it as read from SMBIOS, and DoID needs that mark before it
 * reports presence and option ROM measuring. IsTpmPresent is a separate yes-or-no path, through
 * the TCPA table or the scan chain, and leaves tpmStatus alone.
 */
#include "tc/sysman/firmware/tpmdevice.h"

#include <iomanip>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/sysman/firmware/acpidirectory.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/scanchain.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(TPMDevice);

namespace {

constexpr std::uint16_t presenceBits = 0x03;
constexpr std::uint16_t optionRomMeasuring = 0x04;
// Scan-chain byte 3 with its index (bits 8 and 9) and bit 4 set: no module.
constexpr std::uint16_t noModuleBits = 0x310;

}  // namespace

bool parseUnsignedShort(const std::string& text, std::uint16_t& value, int base) {
  std::istringstream in(text);
  in >> std::setbase(base) >> value;
  // A number too large for 16 bits, such as 70000, also fails, but the stream leaves 65535 in the
  // value, so it is cleared here.
  if (in.fail()) value = 0;
  return !in.fail();
}

std::uint16_t GetTpmStatusFromSmbios() {
  const XmlObject smbios = GetSmbiosXml();
  const std::vector<const XmlObject*> structures = smbios.selectNodes("structure", "@type='224'");
  if (structures.empty()) return 0;
  for (const XmlObject* property : structures.front()->findChildren("property")) {
    const std::string name = property->getAttribute("name");
    if (name.size() != 9 || compareStringsNoCase(name, "TpmStatus", name.size()) != 0) continue;
    std::uint16_t status = 0;
    // A value that does not parse leaves the status 0, so the result is FF00h: still marked as
    // from SMBIOS, with the state bits clear. The text "5" gives FF05h.
    parseUnsignedShort(property->getAttribute("value"), status, 10);
    return static_cast<std::uint16_t>(status | TPMDevice::fromSmbios);
  }
  return 0;
}

bool IsTcpaTableInRom() {
  LoadAcpiTables();
  if (FindAcpiTable("TCPA") != 0) {
    debugPrint("ROMBuffer SearchForSignature ('TCPA') ... signature found!\n");
    return true;
  }
  debugPrint("ROMBuffer SearchForSignature ('TCPA') ... no signature found!\n");
  return false;
}

bool IsTcpaTablePresent() { return IsPhysicalHardwareAvailable() ? IsTcpaTableInRom() : IsTcpaTableInFirmware(); }

bool IsTpmPresent(bool useTcpaTable) {
  if (useTcpaTable) return IsTcpaTablePresent();
  try {
    ScanChainPciDevice record;
    if (record.reg == ScanChainPciDevice::notFound) debugPrint("No scan chain device\n");
    if (record.reg == ScanChainPciDevice::registerOffset) {
      const std::uint16_t word = ReadScanChainWord(record, 4);
      // The module is missing only when all three bits are set: 0310h gives false, 0300h gives
      // true.
      return (word & noModuleBits) != noModuleBits;
    }
    debugPrint("No scan chain\n");
  } catch (const ZunError& error) {
    debugPrint("%s\n", error.caption.c_str());
  } catch (const std::exception& error) {
    debugPrint("exception: %s\n", error.what());
  }
  return false;
}

void TPMDevice::DoID(XmlObject& element, bool) {
  element.setAttribute("caption", getLocalizedString("TPM Device").c_str());
  element.setAttribute("description", getLocalizedString("Trusted Platform Module").c_str());
  if (tpmStatus < fromSmbios) return;
  addProperty(element, "optionRomMeasuring", getLocalizedString("Option ROM Measuring"),
              getLocalizedString(tpmStatus & optionRomMeasuring ? "Yes" : "No"));
  static const char* const presence[] = {"Not Present", "Present/Enabled", "Present/Disabled", ""};
  // FF05h has state 1, Present/Enabled, and bit 2 gave Yes above; FF02h gives No and
  // Present/Disabled.
  const unsigned state = tpmStatus & presenceBits;
  addProperty(element, "Status", getLocalizedString("Status"), state == 3 ? "" : getLocalizedString(presence[state]));
  if (state != 0 && dvmIsFactory())
    addProperty(element, "hwPath", getLocalizedString("Hardware Path"), "1/1/TPM");
}
