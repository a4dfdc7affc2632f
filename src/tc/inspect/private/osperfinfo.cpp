/*
 * Queries two WMI classes of the storage drivers and turns each returned object into one structure
 * under "OsPerfInfo". GetOsPerformanceInfo runs the status query first and the vendor data query
 * second, so status structures precede the dumps. Each Add function returns false only when its
 * query fails; a query without objects still counts as a success.
 */
#include "tc/inspect/private/osperfinfo.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/inspect/private/inventoryxml.h"
#include "vm/hardware/wmiclass.h"

namespace {

constexpr const char* rootWmi = "\\\\.\\root\\wmi";
// No drive's vendor-specific block is larger; a Length beyond it is not believed.
constexpr std::uint32_t maxVendorSpecificBytes = 65536;

}  // namespace

bool AddFailurePredictionStatus(XmlObject& osPerfInfo) {
  WmiClass wmi(rootWmi);
  if (wmi.ExecQuery("select * from MSStorageDriver_FailurePredictStatus") != 0) return false;
  while (wmi.Next() != 0) {
    // The results of GetProperty are not looked at, so these defaults are what a missing property
    // shows: "No" and "0".
    bool predict = false;
    std::uint32_t reason = 0;
    wmi.GetProperty("PredictFailure", predict);
    wmi.GetProperty("Reason", reason);
    char reasonText[16];
    // The reason is written in hex without a prefix: 42 becomes "2a". Eight digits and the
    // terminator fit the 16 bytes.
    std::snprintf(reasonText, sizeof reasonText, "%x", reason);
    XmlObject structure = MakeInventoryStructure("FailurePredictData", "Failure Prediction Data");
    AddTrimmedProperty(structure, "instanceName", getLocalizedString("Device Name"), WmiText(wmi, "InstanceName"));
    AddTrimmedProperty(structure, "predictFailure", getLocalizedString("Failure Prediction"), predict ? "Yes" : "No");
    AddTrimmedProperty(structure, "reason", getLocalizedString("Reason for Failure"), reasonText);
    osPerfInfo.addChild(std::move(structure));
  }
  return true;
}

bool AddSmartOemData(XmlObject& osPerfInfo) {
  WmiClass wmi(rootWmi);
  if (wmi.ExecQuery("select * from MSStorageDriver_FailurePredictData") != 0) return false;
  while (wmi.Next() != 0) {
    std::uint32_t length = 0;
    wmi.GetProperty("Length", length);
    // The cap comes before the allocation, as a Length of 4294967295 would otherwise ask for 4
    // GiB.
    if (length > maxVendorSpecificBytes) length = maxVendorSpecificBytes;
    std::vector<std::uint8_t> data(length);
    std::size_t held = 0;
    if (length != 0) wmi.GetProperty("VendorSpecific", data.data(), data.size(), held);
    XmlObject structure = MakeInventoryStructure("SmartOemData", "SMART OEM Data dump");
    AddTrimmedProperty(structure, "instanceName", getLocalizedString("Device Name"), WmiText(wmi, "InstanceName"));
    // Only the bytes the array holds are dumped, never what Length claims beyond them.
    for (std::size_t offset = 0; offset < held && offset <= 0xFFFF; offset += 16)
      AddHexDumpLine(structure, data.data(), static_cast<std::uint16_t>(offset), held - offset < 16 ? held - offset : 16);
    osPerfInfo.addChild(std::move(structure));
  }
  return true;
}

std::string GetOsPerformanceInfo() {
  XmlObject osPerfInfo = MakeInventoryStructure("OsPerfInfo", "Operating System Performance Information");
  bool status = false, oem = false;
  try {
    status = AddFailurePredictionStatus(osPerfInfo);
    oem = AddSmartOemData(osPerfInfo);
  } catch (const std::exception& error) {
    debugPrint("%s\n", error.what());
  }
  // One successful query is enough. When the second one throws, status is already true and its
  // structures are still returned; when the first throws, the second is not run and the text is
  // empty.
  return status || oem ? osPerfInfo.toString() : "";
}
