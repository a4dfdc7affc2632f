/*
 * Turns the configuration's over-temperature chip entries into devices, identifies them and runs
 * their test. BuildOverTempDevices makes the devices; identification then attaches an
 * OverTempTestFan to each one in the factory or the catalog. DoRun hands the work to the chip
 * kind's forceOverTemp, lending the device a cancel check for that time. The device's pauses
 * consult that check, so a cancel of the test reaches waits made deep in the chip code.
 */
#include "tc/sysman/cooling/overtemp.h"

#include <algorithm>
#include <exception>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "tc/sysman/cooling/overtempchips.h"
#include "tc/sysman/discovery/devicefactory.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"

ZUN_REGISTER_PERSISTENT(OverTempTestFan);

void OverTempBaseDevice::DoID(XmlObject& element, bool catalogOnly) {
  const std::string caption = getLocalizedString("Temperature Device");
  SetCaption(caption);
  element.setStringAttribute("caption", caption);
  element.setStringAttribute("description", getLocalizedString("Over-Temperature Circuitry Device"));
  element.setStringAttribute("category", getLocalizedString("Asset Control"));
  I2CDevice::DoID(element, catalogOnly);
  if (!catalogOnly) {
    // A sensor a killed run left forced stands over temperature until the test ran again.
    DeviceHold hold;
    // A refused hold means a live run may have the chip, so its lowered limits are left alone and
    // the put-back waits for a later identification or run. The hold lasts to the end of this
    // block, covering the whole put-back.
    if (TakeDeviceUnits(hold, {this})) {
      try {
        PutBackKilledRun();
      } catch (const ZunError& error) {
        // Swallowed so that a failed put-back still lets the identification finish and list the
        // test.
        debugPrint("OverTempBaseDevice: what a killed run left was not put back: %s\n", error.caption.c_str());
      } catch (const std::exception& error) {
        debugPrint("OverTempBaseDevice: what a killed run left was not put back: %s\n", error.what());
      }
    }
  }
  if (dvmIsFactory() || catalogOnly) AddTestWithXml(new OverTempTestFan(this), element);
}

std::uint8_t OverTempBaseDevice::ReadRegister(std::uint8_t offset) {
  return RequireController().ReadByte(GetAsic(), GetBus(), GetDeviceAddress(), offset, GetByteSelect(), GetAndMask(),
                                      GetOrMask());
}

void OverTempBaseDevice::WriteRegister(std::uint8_t offset, std::uint8_t value) {
  // The value goes before the offset here, the reverse of this method's own parameters; both are
  // bytes, so a swap would compile and write to the wrong register.
  RequireController().WriteByte(GetAsic(), GetBus(), GetDeviceAddress(), value, offset, GetByteSelect(), GetAndMask(),
                                GetOrMask());
}

void OverTempTestFan::setFlags() {
  caption = description = getLocalizedString("Temperature Circuitry Test");
  singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest =
      destructive = romTest = false;
}

void OverTempTestFan::SetParameters() {
  delayAfterOverheat.Init("delayAfterOverheat", getLocalizedString("Delay After Overheat"),
                          getLocalizedString("Time in seconds to wait between overheating and checking a sensor"), 0, 0,
                          20);
  AddParameter(&delayAfterOverheat);
  interruptsOnly.Init("interruptsonly", getLocalizedString("Interrupts Only Option"),
                      getLocalizedString("Test for over-temperature interrupts only - no fan speed changes"), false);
  AddParameter(&interruptsOnly);
}

bool OverTempBaseDevice::PauseUnlessCanceled(std::uint64_t milliseconds) const {
  // With no cancel check set, Canceled() is false and the full time is slept.
  return platform::sleepMsUnless(milliseconds, [this] { return Canceled(); });
}

bool OverTempTestFan::DoRun(XmlObject&) {
  auto* device = GetDeviceAs<OverTempBaseDevice>();
  if (!device) throw ZunError("Internal diagnostic error", "the device is not an over-temperature device", "");
  // The chips' waits add up to minutes: a cancel must end them well within the host's patience, which
  // gives the run up and so never lets a lowered limit be written back.
  device->SetCancelCheck([this] { return IsCanceled(); });
  // The check captures this test, while the device keeps it as a member. The destructor drops it
  // on every way out, including a ZunError from forceOverTemp, so no later wait calls into a
  // finished run.
  struct Clear {
    OverTempBaseDevice* device;
    ~Clear() { device->SetCancelCheck({}); }
  } clear{device};
  return device->forceOverTemp(interruptsOnly.GetValue(), delayAfterOverheat.GetValue());
}

void BuildOverTempDevices(const std::function<bool(Device*)>& add) {
  struct Kind {
    const char* type;
    Device* (*make)();
  };
  // The order of this table decides the order of the devices, whatever the order of the
  // configuration's entries.
  static const Kind kinds[] = {
      {"tamseltempwd", [] { return static_cast<Device*>(DeviceFactory::Instance().CreateOverTempDeviceWD("TamselTempDevice")); }},
      {"tamseltempgc", [] { return static_cast<Device*>(DeviceFactory::Instance().CreateOverTempDeviceGC("TamselTempDevice")); }},
      {"tamseltemphw", [] { return static_cast<Device*>(DeviceFactory::Instance().CreateOverTempDeviceHW("TamselTempDevice")); }},
      {"tamseltempgustbell", [] { return static_cast<Device*>(DeviceFactory::Instance().CreateOverTempDeviceGustbell("TamselTempDevice")); }},
  };
  try {
    XmlObject entry;
    const std::string text = GetUnprobedDeviceXmlString();
    if (!text.empty()) entry.parseXml(text);
    for (const Kind& kind : kinds) {
      const auto chips = std::as_const(entry).selectNodes("APPARATUS", std::string("@type='") + kind.type + "'");
      // Only the number of matching entries counts here: two tamseltempwd entries and one
      // tamseltemphw give two WD devices, then one HW. The entry itself is not passed on.
      for (std::size_t i = 0; i < chips.size(); ++i) add(kind.make());
    }
  } catch (const ZunError& error) {
    debugPrint("BuildOverTempDevices: %s %s\n", error.caption.c_str(), error.text.c_str());
  } catch (const std::exception& error) {
    debugPrint("BuildOverTempDevices: %s\n", error.what());
  }
}
