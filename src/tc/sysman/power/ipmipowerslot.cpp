/*
 * Presents one power supply, known by its controller sensor, as a device and judges whether it is
 * powered. DoID captions the supply, reports the presence reading given at construction, and
 * chains GetFruInfo into ReadSparePartNumber: the configuration names the bus, address and offset,
 * and the controller then reads ten bytes there. When either step returns false only the spare
 * part property is left out. DoID also attaches the status test, which goes back to the device for
 * the supply number and, for a sensor that is not analog, for a fresh presence reading; it reports
 * a bad supply by throwing ZunError.
 */
#include "tc/sysman/power/ipmipowerslot.h"

#include <cstdlib>
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/sysman/discovery/discoveryvalues.h"
#include "vm/hardware/sysconf.h"
#include "vm/ipmi/ipmii2c.h"
#include "vm/ipmi/ipmisensorinfo.h"
#include "vm/mp/i2ccontroller.h"

ZUN_REGISTER_PERSISTENT(IpmiPowerSlotDevice);
ZUN_REGISTER_PERSISTENT(IpmiPowerSlotStatusTest);

namespace {

// Lets 754381-001 through and rejects 754381 001 for its blank.
bool spareCharacter(std::uint8_t c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

// The text is read in base 16, so "12" gives 18 and "A0" gives 160. Failure arrives as an
// exception from parselong, and value then keeps what it held.
bool wholeHexByte(const std::string& text, std::uint8_t& value) {
  try {
    value = static_cast<std::uint8_t>(parselong(text, 16) & 0xFF);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool findSupplyFruEntry(std::uint8_t number, XmlObject& entry) {
  const std::string product = trimString(dvmGetProductName());
  const XmlObject sysconf = LoadSysconfXml();
  const XmlObject* system = systemEntryOf(sysconf, product);
  if (!system) return false;
  const XmlObject* fru = apparatusNamed(*system, formatString("PowerSupplyFru%d", number));
  if (!fru) return false;
  // fru points into sysconf, which ends with this function, so the caller is given the element
  // itself and not a pointer. On the false returns entry is untouched.
  entry = *fru;
  return true;
}

// The reading is a snapshot that DoID reports later without asking the sensor again. The spare
// part number stands at the translated "Unavailable" until a read succeeds.
IpmiPowerSlotDevice::IpmiPowerSlotDevice(const std::string& name, std::uint8_t supplyNumber, std::uint8_t sensor,
                                         std::uint8_t reading)
    : SysManDevice(name),
      presenceReading(reading),
      sensorNumber(sensor),
      sparePartNumber(getLocalizedString("Unavailable")),
      powerSupplyNumber(supplyNumber) {}

// Saving and loading share this sequence, so changing its order changes the layout of stored
// devices.
void IpmiPowerSlotDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  using controllerstream::streamByte;
  IpmiDevice::Serialize(stream, storing, version);
  streamByte(stream, storing, sensorNumber);
  streamByte(stream, storing, powerSupplyNumber);
}

void IpmiPowerSlotDevice::DoID(XmlObject& element, bool catalogOnly) {
  const std::string caption = formatString("%s %d", getLocalizedString("Power Supply").c_str(), powerSupplyNumber);
  SetCaption(caption);
  element.setStringAttribute("caption", caption);
  element.setStringAttribute("description", getLocalizedString("Provides power to entire server"));
  if (!catalogOnly) {
    // Only a reading of exactly 1 shows as "Yes"; a reading of 3 shows as "No".
    addProperty(element, "present", getLocalizedString("Present"),
                getLocalizedString(presenceReading == 1 ? "Yes" : "No"));
    std::uint8_t bus = 0, address = 0, offset = 0;
    // The order matters: the read uses the three values that GetFruInfo fills in, and runs only
    // when all of them parsed.
    if (GetFruInfo(bus, address, offset) && ReadSparePartNumber(bus, address, offset)) {
      const std::string spare = getLocalizedString("Spare Part Number");
      addProperty(element, spare, spare, sparePartNumber);
    }
  }
  // Attached for a catalog as well, since listing the test needs no sensor or FRU access.
  AddTestWithXml(new IpmiPowerSlotStatusTest(this), element);
}

bool IpmiPowerSlotDevice::GetFruInfo(std::uint8_t& bus, std::uint8_t& deviceAddress,
                                     std::uint8_t& sparePartNumberOffset) {
  try {
    XmlObject entry;
    if (!findSupplyFruEntry(powerSupplyNumber, entry)) return false;
    const XmlObject* fru = &entry;
    // Each attribute is read even when an earlier one failed.
    const bool busOk = wholeHexByte(fru->getAttribute("bus", ""), bus);
    const bool addressOk = wholeHexByte(fru->getAttribute("deviceAddress", ""), deviceAddress);
    const bool offsetOk = wholeHexByte(fru->getAttribute("sparePartNumberOffset", ""), sparePartNumberOffset);
    return busOk && addressOk && offsetOk;
  } catch (const ZunError& error) {
    // A configuration error ends here as a debug line and false, so DoID still completes the
    // device's description.
    debugPrint("IpmiPowerSlotDevice::GetFruInfo: %s\n", error.caption.c_str());
    return false;
  } catch (const std::exception& error) {
    debugPrint("IpmiPowerSlotDevice::GetFruInfo: %s\n", error.what());
    return false;
  }
}

bool IpmiPowerSlotDevice::ReadSparePartNumber(std::uint8_t bus, std::uint8_t deviceAddress, std::uint8_t offset) {
  constexpr std::uint8_t length = 10;
  IpmiReply reply;
  // Sends the one-byte offset, then asks for the ten bytes that start there.
  if (!ipmii2c::MasterWriteRead(0, bus, deviceAddress, &offset, 1, length, reply, 20)) return false;
  // The exchange can succeed while the controller's reply carries an error code, so both are
  // checked.
  if (!ipmii2c::CompletionCodeOk(reply)) return false;
  bool valid = reply.dataLength >= length;
  // The length test above comes first, and valid also guards the loop, so a short reply is not
  // indexed past its data.
  for (int i = 0; valid && i < length; ++i) valid = spareCharacter(reply.data[i]);
  if (!valid) {
    sparePartNumber = getLocalizedString("Unavailable");
    return false;
  }
  sparePartNumber.assign(reinterpret_cast<const char*>(reply.data), length);
  return true;
}

// Compares the whole byte: 01h is present, while 03h, with a second bit set beside it, is not.
bool IpmiPowerSlotDevice::IsPresentBySensor() {
  IpmiSensorInfo sensors;
  std::uint8_t state = 0;
  return sensors.GetSensorReading(sensorNumber, state, false) && state == 0x01;
}

// The name given to the base, "PowerSupplyStatusTest", is the one that shows in the device's XML;
// it differs from className.
IpmiPowerSlotStatusTest::IpmiPowerSlotStatusTest(IpmiPowerSlotDevice* device)
    : SysManClass("PowerSupplyStatusTest", device) {
  caption = getLocalizedString("Power Supply Status Test");
  description = getLocalizedString(
      "This test verifies the presence and status of the power supply. In Interactive Override mode it will also "
      "verify the functionality of power supply LED");
  setFlags();
}

void IpmiPowerSlotStatusTest::setFlags() { quick = complete = singleThread = fieldTest = true; }

bool IpmiPowerSlotStatusTest::DoRun(XmlObject& command) {
  auto* device = GetDeviceAs<IpmiPowerSlotDevice>();
  if (!device) throw ZunError("Power supply not powered", "", "");
  const int number = device->GetPowerSupplyNumber();
  // Supplies count from 1 and the list from 0, so supply 2 takes entry 1. Number 0 shares entry 0
  // instead of wrapping round to a huge index.
  const std::size_t index = number == 0 ? 0 : static_cast<std::size_t>(number - 1);
  IpmiSensorInfo info;
  const XmlObject list = info.GetSensorInfo();
  if (list.getChildren().empty()) throw ZunError("ipmisensors.xml could not be created in the target folder", "", "");
  // The pointers lead into list, which therefore has to stay alive until the verdict is reached.
  const std::vector<const XmlObject*> supplies = list.selectNodes("property", "@sensortypecode='8'");
  // A supply past the list's power sensors cannot be shown powered.
  bool powered = false;
  if (index < supplies.size()) {
    const XmlObject& sensor = *supplies[index];
    // An analog sensor is judged by the reading already in the list: 5 is powered, 0 is not, and a
    // missing reading converts to 0. For other sensors the device polls its own sensor number now.
    if (sensor.getAttribute("analogsensor", "") == "yes")
      powered = std::strtod(sensor.getAttribute("reading", "").c_str(), nullptr) > 0;
    else
      powered = device->IsPresentBySensor();
  }
  // Mend: each run decides from its own command; an earlier override never makes an unattended run ask.
  interactive = command.getAttribute("InteractiveOverride", "0") == "1";
  // Comes before the prompt, so the operator is not asked about the LED of an unpowered supply.
  if (!powered) throw ZunError("Power supply not powered", "", "");
  // Buttons count from 0, so 1 is "No". Without the override the prompt is not evaluated at all.
  if (interactive &&
      PromptButtons(getLocalizedString("Is the LED on power supply on"), getLocalizedString("Yes"),
                    getLocalizedString("No")) == 1)
    throw ZunError("Power Supply LED is bad", "", "");
  return true;
}
