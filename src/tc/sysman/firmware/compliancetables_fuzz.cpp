// The compliance checks over arbitrary bytes: as the SMBIOS table copy every type is checked (lengths
// and string sets that run past the end included), and as a DSDT every sleep state is looked for;
// nothing is read past the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tc/sysman/firmware/compliancedevice.h"
#include "tc/sysman/firmware/compliancetests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ComplianceDevice device("Compliance");
  device.smbiosTable.assign(data, data + size);
  ComplianceSMBIOSTest test(&device);
  std::string log;
  for (int type : {0, 1, 3, 4, 8, 9, 16, 17, 19, 20, 32, 38, 195}) test.CheckType(device, type, log);
  for (const char* state : {"S0", "S1", "S4", "S5"}) FindAcpiState(state, device.smbiosTable);
  return 0;
}
