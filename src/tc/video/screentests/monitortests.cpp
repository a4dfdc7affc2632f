/*
 * Runs three small checks on a video device, each a Test whose DoRun reports failure by throwing a
 * ZunError or returning false. The display test cannot pass, the identification test passes on
 * identity text the device already holds, and the connector test rewrites one configuration
 * register and reads it back. For the connector test SetParameters has to come before DoRun, since
 * the selection gets its default and options there; the other two set their captions and flags in
 * the constructor.
 */
#include "tc/video/screentests/monitortests.h"

#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/video/component/videodevice.h"
#include "vm/hardware/pciaccess.h"

ZUN_REGISTER_PERSISTENT(DisplayTest);
ZUN_REGISTER_PERSISTENT(MonitorIdentificationTest);
ZUN_REGISTER_PERSISTENT(MonitorConnectorTest);


DisplayTest::DisplayTest(Device* device) : Test("DisplayTest", device) {
  caption = getLocalizedString("Display Test");
  description = getLocalizedString("This test verifies the display output");
  interactive = complete = fieldTest = singleThread = true;
}

void DisplayTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool DisplayTest::DoRun(XmlObject&) {
  // The warning goes out before the calibration check, so it is reported on both ways out: the
  // thrown error and the plain false.
  OutputWarning(ZunWarning("Not Implemented", ""));
  auto* video = GetDeviceAs<VideoDevice>();
  if (video && video->IsCalibrateMode()) throw ZunError("Video calibration error", "", "");
  return false;
}

MonitorIdentificationTest::MonitorIdentificationTest(Device* device) : Test("MonitorIdentificationTest", device) {
  caption = getLocalizedString("Monitor Identification Test");
  description = getLocalizedString("This test verifies the presence of a monitor and reports the specific monitor type");
  interactive = complete = fieldTest = singleThread = true;
}

void MonitorIdentificationTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool MonitorIdentificationTest::DoRun(XmlObject&) {
  auto* video = GetDeviceAs<VideoDevice>();
  // Either text alone is enough. A missing video device counts as not detected, so the throw below
  // also keeps the calibration check from using a null pointer.
  const bool detected =
      video && (!video->GetMonitorSerialNumber().empty() || !video->GetMonitorManufacturer().empty());
  if (!detected) throw ZunError("Monitor was not detected", "", "");
  if (video->IsCalibrateMode()) throw ZunError("Video calibration error", "", "");
  return true;
}

MonitorConnectorTest::MonitorConnectorTest(Device* device) : Test("monitorConnectorTest", device) {}

MonitorConnectorTest::MonitorConnectorTest(const MonitorConnectorTest& other)
    : Test(other), connectorSelection(other.connectorSelection) {}

void MonitorConnectorTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void MonitorConnectorTest::SetParameters() {
  caption = getLocalizedString("Monitor Connector Test");
  description = getLocalizedString(
      "This test facilitates switching the monitor connection between front and rear connectors on servers with a "
      "supported video interface.");
  interactive = complete = fieldTest = false;
  singleThread = true;
  // The last argument is the default and has to match the name of one of the options added below;
  // SelectConnector compares against these same names.
  connectorSelection.Init("connectorSelection", getLocalizedString("Connector Selection"), "",
                          "automaticConnectorSelection");
  connectorSelection.AddOption("automaticConnectorSelection", getLocalizedString("Automatic Connector Selection"), "");
  connectorSelection.AddOption("frontConnectorOnly", getLocalizedString("Front Connector Only"), "");
  connectorSelection.AddOption("rearConnectorOnly", getLocalizedString("Rear Connector Only"), "");
  AddParameter(&connectorSelection);
}

// Changes only bits 0 and 4. From 11h, front gives 10h, rear gives 00h and automatic gives 01h;
// from EEh, front gives FEh because the other bits stay.
std::uint8_t MonitorConnectorTest::SelectConnector(std::uint8_t byte, const std::string& selection) {
  if (selection == "frontConnectorOnly") return static_cast<std::uint8_t>((byte & ~0x01) | 0x10);
  if (selection == "rearConnectorOnly") return static_cast<std::uint8_t>(byte & ~0x11);
  if (selection == "automaticConnectorSelection") return static_cast<std::uint8_t>((byte | 0x01) & ~0x10);
  return byte;
}

bool MonitorConnectorTest::DoRun(XmlObject&) {
  auto* video = GetDeviceAs<VideoDevice>();
  if (!video) return true;
  const std::uint8_t bus = video->GetPciBusNumber(), device = video->GetPciDeviceNumber(),
                     function = video->GetPciFunctionNumber();
  const std::uint16_t vendorId = video->GetPciVendorID(), deviceId = video->GetPciDeviceID();
  debugPrint("MonitorConnectorTest::DoRun() line %d, pciBusNumber=%d, pciDeviceNumber=%d, pciFunctionNumber=%d, "
             "pciVendorID=%04Xh, pciDeviceID=%04Xh\n",
             107, bus, device, function, vendorId, deviceId);
  // Any other controller passes without its register being read or written, since 80h has this
  // meaning only on this one.
  if (vendorId != 0x102B || deviceId != 0x0533) return true;
  std::uint8_t byte = dvmGetPciConfigBYTE(bus, device, function, connectorRegister);
  debugPrint("MonitorConnectorTest::DoRun() line %d, DECR_OFFSET=%02Xh, decrLowByte=%02Xh\n", 137, connectorRegister,
             byte);
  // The new value is made from the byte just read, so the bits that do not concern the connector
  // are written back as they were.
  byte = SelectConnector(byte, connectorSelection.GetValue());
  debugPrint("MonitorConnectorTest::DoRun() line %d, DECR_OFFSET=%02Xh, decrLowByte=%02Xh\n", 155, connectorRegister,
             byte);
  dvmSetPciConfigBYTE(bus, device, function, connectorRegister, byte);
  // A write the driver refused (a function read from this host, for one) must not pass as a switch.
  const std::uint8_t back = dvmGetPciConfigBYTE(bus, device, function, connectorRegister);
  // With 11h read and rear chosen, 00h is written; if 11h still reads back, the test fails. A
  // refused write shows only when the wanted byte differs from the one already there.
  if (back != byte)
    throw ZunError("Monitor connector switch failed",
                   formatString("register %02Xh reads %02Xh after %02Xh was written", connectorRegister, back, byte), "");
  return true;
}
