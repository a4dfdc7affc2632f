/*
 * Builds the list of system-management devices found on the machine and reports them as XML. ID
 * empties the list, loads the SMBIOS tables and the system configuration into members and runs the
 * discovery steps, which read those members and add devices; DiscoverDevices then asks the listed
 * devices for their elements. A guarded step logs its failure and lets the sequence go on. Catalog
 * instead describes short-lived prototypes and leaves the device list alone. One process-wide flag
 * records that a power supply slot had a usable address.
 */
#include "tc/sysman/sysmantestcomponent.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "platform/machine/machine_hardware.h"
#include "platform/mp/management_processor.h"
#include "platform/sysman/host_hwmon.h"
#include "platform/sysman/machine_bmc.h"
#include "platform/sysman/machine_health.h"
#include "tc/sysman/bmc/ipmidevice.h"
#include "tc/sysman/board/cmosdevice.h"
#include "tc/sysman/board/lcddevice.h"
#include "tc/sysman/board/motherboard.h"
#include "tc/sysman/board/postdevice.h"
#include "tc/sysman/cooling/fanspeed.h"
#include "tc/sysman/cooling/overtemp.h"
#include "tc/sysman/cooling/overtempchips.h"
#include "tc/sysman/discovery/componentconfig.h"
#include "tc/sysman/discovery/devicefactory.h"
#include "tc/sysman/discovery/discoveryvalues.h"
#include "tc/sysman/discovery/factoryi2c.h"
#include "tc/sysman/discovery/panels.h"
#include "tc/sysman/discovery/sensordiscovery.h"
#include "tc/sysman/firmware/compliancedevice.h"
#include "tc/sysman/firmware/tpmdevice.h"
#include "tc/sysman/fixtures/dsinterface.h"
#include "tc/sysman/i2c/xmcdevices.h"
#include "tc/sysman/iml/imldevice.h"
#include "tc/sysman/leds/healthleds.h"
#include "tc/sysman/leds/hvznboard.h"
#include "tc/sysman/leds/uid.h"
#include "tc/sysman/power/hotplugsupplies.h"
#include "tc/sysman/power/ipmipowerslot.h"
#include "tc/sysman/power/powerpic.h"
#include "tc/sysman/power/smbiospower.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/sysconf.h"
#include "vm/hardware/unprobeddevices.h"
#include "vm/health/health.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthev.h"
#include "vm/health/healthstructures.h"
#include "vm/ipmi/ipmi.h"
#include "vm/mp/tamselinterface.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(SysManTestComponent);

namespace {

// Shared by the whole process. PowerSlotDiscovery sets it at the first slot with a usable address,
// and a new ID does not clear it.
bool powerSupplyDiagnosisEnabled = false;

// Gives "caption: text", or the caption alone when there is no text, so that a log line does not
// end in a dangling colon.
std::string errorText(const ZunError& error) {
  return error.text.empty() ? error.caption : error.caption + ": " + error.text;
}

// A step whose failure costs only its own devices: the failure is written with the step's place and
// the sequence goes on. `catchAll` also takes what is neither a ZunError nor a standard exception.
template <class Step>
void runGuarded(const char* where, int line, bool catchAll, Step&& step) {
  try {
    step();
  } catch (const ZunError& error) {
    debugPrint("%s line %d, %s\n", where, line, errorText(error).c_str());
  } catch (const std::exception& error) {
    debugPrint("%s line %d, exception: %s\n", where, line, error.what());
  } catch (...) {
    // Without catchAll a foreign exception leaves the guard and ends the caller's sequence as
    // well. The steps that must survive even that pass true.
    if (!catchAll) throw;
    debugPrint("%s line %d, unknown exception\n", where, line);
  }
}

// The place name that the guarded steps of ID and TpmDiscovery put in front of their line number
// in the log.
constexpr const char* inID = "SysManTestComponent::ID";

}  // namespace

bool IsPowerSupplyDiagnosisEnabled() { return powerSupplyDiagnosisEnabled; }

namespace sysman::detail {
void resetPowerSupplyDiagnosisForTests() { powerSupplyDiagnosisEnabled = false; }
}  // namespace sysman::detail

TestComponent* createSysManTestComponent(const std::string& initializeXml) {
  (void)initializeXml;
  // The initialization text has no influence on the component. The caller receives a newly
  // allocated object.
  return new SysManTestComponent();
}

// Copies the base part alone. The node lists hold pointers into the other object's XML trees, so
// copying them would tie this object to trees it does not own; ID fills the trees and the
// discovery steps fill the lists.
SysManTestComponent::SysManTestComponent(const SysManTestComponent& other) : SysManClass(other) {}

// The base comes first and one byte follows it. Reading and writing must keep this same order, or
// whatever follows in the stream is read from the wrong position.
void SysManTestComponent::Serialize(ptstream& stream, bool storing, int32_t version) {
  TestComponent::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeByte(reservedFlag);
  else
    reservedFlag = stream.input().readByte();
}

void SysManTestComponent::Initialize() {
  loadMessageCatalog("sdl");
  loadMessageCatalog("boardbench");
}

bool SysManTestComponent::IsAcpiSupported() { return dvmIsAcpiSupported(); }

bool SysManTestComponent::CollectSmbiosPowerSupplies() {
  // The const reference selects the overload that returns pointers to const nodes. They point into
  // smbiosXml and hold until ID assigns that member again, which is why the lists are collected
  // anew during discovery.
  const XmlObject& smbios = smbiosXml;
  smbiosPowerSupplyNodes = smbios.selectNodes("structure", "@type='39'");
  smbiosPowerSupplyOemNodes = smbios.selectNodes("structure", "@type='230'");
  // Both structure types are needed, since SmbiosPSDiscovery works from the two lists together. A
  // machine with type 39 but no type 230 gets no address from SMBIOS.
  return !smbiosPowerSupplyNodes.empty() && !smbiosPowerSupplyOemNodes.empty();
}

void SysManTestComponent::AppendPrototype(XmlObject& catResult, Device& prototype, const std::string& caption) {
  prototype.SetCaption(getLocalizedString(caption));
  // Passing true asks the device for its catalog description instead of a discovery of real
  // hardware. The result is put into the tree before the caller's prototype goes out of scope.
  catResult.addChild(XmlObject(prototype.Discover(true)));
}

// Names the pieces of hardware a device drives, so that two devices returning the same name can be
// recognized as sharing it. The names are compared as text, so a new device that touches one of
// these lights must use exactly the same spelling.
std::vector<std::string> SysManTestComponent::DeviceUnits(Device* device) {
  std::vector<std::string> units = NamedUnits(device);
  if (dynamic_cast<UidDevice*>(device) || dynamic_cast<IpmiDevice*>(device)) units.push_back("uid light");
  // The common device drives both lights and therefore yields both names, which makes it overlap
  // with the internal device as well as with the external one.
  const bool common = dynamic_cast<CommonHealthLedDevice*>(device) != nullptr;
  // A forced over-temperature lights the internal LED and the run darkens it (the GC chip's one read
  // does neither).
  const bool overheats = dynamic_cast<OverTempBaseDevice*>(device) && !dynamic_cast<OverTempDeviceGC*>(device);
  if (common || overheats || dynamic_cast<InternalHealthLedDevice*>(device)) units.push_back("internal health light");
  if (common || dynamic_cast<ExternalHealthLedDevice*>(device)) units.push_back("external health light");
  // The fan speed test and the monitor's over-temperature test drive the Super I/O's one index/data pair
  // and its configuration mode, and each writes back what it found.
  if (dynamic_cast<FanSpeedDevice*>(device) || dynamic_cast<OverTempDeviceHW*>(device))
    units.push_back("hardware monitor");
  return units;
}

// The prototypes live on the stack, one scope each, and are not passed to AddDevice. A catalog can
// therefore be requested before or after ID without changing the devices that ID found.
std::string SysManTestComponent::Catalog() {
  XmlObject catResult;
  catResult.setName("catResult");
  // The rows in their order.
  {
    MotherBoardDevice prototype("MotherBoard");
    AppendPrototype(catResult, prototype, "Motherboard");
  }
  {
    LCDDevice prototype("LCD");
    AppendPrototype(catResult, prototype, "IMD Module");
  }
  {
    CMOSDevice prototype("CMOS");
    AppendPrototype(catResult, prototype, "CMOS Device");
  }
  {
    CIM_RecordLog prototype("IpmiSel");
    AppendPrototype(catResult, prototype, "SEL Device");
  }
  {
    IMLDevice prototype;
    AppendPrototype(catResult, prototype, "IML Device");
  }
  {
    // ID numbers real fan slots from 0, so -1 keeps the prototype from standing for one of them.
    FanSlotDevice prototype("fanSlot", -1);
    AppendPrototype(catResult, prototype, "Fan Slot");
  }
  {
    TempDevice prototype("temp");
    AppendPrototype(catResult, prototype, "Temperature Device");
  }
  {
    IpmiTempDevice prototype("tempsensor");
    AppendPrototype(catResult, prototype, "Temperature Device");
  }
  {
    PowerSlotDevice prototype("powerSlot");
    AppendPrototype(catResult, prototype, "Power Supply");
  }
  {
    DummyPowerSupplyDevice prototype("PowerSupplyDevice");
    AppendPrototype(catResult, prototype, "Hot-Plug Power Supply");
  }
  {
    POSTDevice prototype("POST");
    AppendPrototype(catResult, prototype, "POST Device");
  }
  {
    UidDevice prototype("uid");
    AppendPrototype(catResult, prototype, "UID");
  }
  {
    InternalHealthLedDevice prototype("InternalHealthLED");
    AppendPrototype(catResult, prototype, "Internal Health Led");
  }
  {
    ExternalHealthLedDevice prototype("ExternalHealthLED");
    AppendPrototype(catResult, prototype, "External Health Led");
  }
  {
    CommonHealthLedDevice prototype("CommonHealthLED");
    AppendPrototype(catResult, prototype, "Common Health LED");
  }
  // These two rows depend on the machine, so the catalog is not a fixed list: without IPMI neither
  // the controller nor the analog sensor appears.
  if (IsIpmiAvailable()) {
    BmcDevice prototype("BMC");
    AppendPrototype(catResult, prototype, "Baseboard Management Controller");
    CIM_NumericSensor analog("analogsensor");
    AppendPrototype(catResult, analog, "Analog Sensor");
  }
  {
    EEPromDevice prototype("EEPROM");
    AppendPrototype(catResult, prototype, "EEPROM");
  }
  {
    DiscoveryServiceInterfaceDevice prototype("dsInterface");
    AppendPrototype(catResult, prototype, "Discovery Service Interface Device");
  }
  {
    GenericI2CDevice prototype("GenericI2C");
    AppendPrototype(catResult, prototype, "GenericI2C");
  }
  {
    HVZNBoardDevice prototype("HVZNBoard");
    AppendPrototype(catResult, prototype, "HVZN Board");
  }
  {
    TPMDevice prototype("TPMDevice");
    AppendPrototype(catResult, prototype, "TPM Device");
  }
  {
    ComplianceDevice prototype("Compliance");
    AppendPrototype(catResult, prototype, "Compliance device");
  }
  // The rows from here on are offered in the factory only, in line with ID, which creates these
  // kinds of device under the same condition.
  if (dvmIsFactory()) {
    {
      FanSpeedDevice prototype("fanSpeed");
      AppendPrototype(catResult, prototype, "Fan Speed");
    }
    {
      SmbiosPowerDevice prototype("SmbiosPowerDevice");
      AppendPrototype(catResult, prototype, "SMBIOS 210 power usage device");
    }
    {
      QuenmoorDevice prototype("Quenmoor");
      AppendPrototype(catResult, prototype, "Quenmoor Device");
    }
    // Both branches use the name "TamselTempDevice" for different classes, so a catalog holds just
    // one of them. The air flow and write protection rows belong to the first branch alone.
    if (dvmIsTrebuk()) {
      OverTempDevice temperature("TamselTempDevice");
      AppendPrototype(catResult, temperature, "Over-Temperature Circuitry Device");
      AirControlDevice air("TamselAirDevice");
      AppendPrototype(catResult, air, "Air Flow Control");
      WriteProtEEPROMDevice eeprom("TamselEEPROMDevice");
      AppendPrototype(catResult, eeprom, "Write Protect EEPROM");
    } else {
      OverTempDeviceWD temperature("TamselTempDevice");
      AppendPrototype(catResult, temperature, "Over-Temperature Circuitry Device");
    }
  }
  return catResult.toString();
}

void SysManTestComponent::ImdModuleDiscovery() {
  try {
    const std::string text = GetApparatusXml("LCD");
    debugPrint("%s", text.c_str());
    // An empty text means that the configuration names no LCD, and no device is added. The handler
    // below keeps a standard exception in this step from ending the discovery.
    if (!text.empty()) {
      LCDDevice* lcd = DeviceFactory::Instance().CreateLCDDevice("LCD");
      lcd->SetCaption(getLocalizedString("IMD Module"));
      lcd->SetDescription(getLocalizedString("IMD Module"));
      AddDevice(lcd);
    }
  } catch (const std::exception& error) {
    debugPrint("%s\n", error.what());
  }
}

void SysManTestComponent::HVZNPanelDiscovery(XmlObject configuration) {
  // Mend: a malformed number of the panel's entry costs the panel only, not the whole discovery.
  try {
    // Created when findHvznPanel first asks for an I/O byte and reused for later reads. A lookup
    // that is settled without such a byte does not open the interface at all.
    std::optional<TamselInterface> tamsel;
    const HvznPanel panel =
        findHvznPanel(configuration, IsMachineIdUnknown(), dvmGetProductName(), [&](std::uint32_t index) {
          if (!tamsel) tamsel.emplace();
          return tamsel->ReadIoBitsByte(index);
        });
    if (panel.present) {
      HVZNBoardDevice* board = DeviceFactory::Instance().CreateHVZNBoardDevice("HVZNBoard");
      board->SetCaption(getLocalizedString("HVZN Board"));
      board->SetDescription(getLocalizedString("Hivzen Panel"));
      // The location found for the panel is handed over before the device joins the list, so a
      // device in the list already knows which channel, address and bit to use.
      board->Configure(panel.useChannel, panel.dataBaseAddress, panel.dataOffset, panel.dataBit, panel.gpoByteIndex,
                       panel.blinkTest);
      AddDevice(board);
    }
  } catch (const ZunError& error) {
    debugPrint("%s\n", errorText(error).c_str());
  } catch (const std::exception& error) {
    debugPrint("exception: %s\n", error.what());
  }
}

// Tries the sources in order. An SMBIOS status is taken first; failing that, a machine without
// ACPI needs an entry in the system configuration; and in both remaining cases IsTpmPresent has
// the last word. At most one device is added.
void SysManTestComponent::TpmDiscovery(XmlObject configuration) {
  (void)configuration;
  runGuarded(inID, __LINE__, false, [&] {
    const std::uint16_t status = GetTpmStatusFromSmbios();
    auto insert = [&](std::uint16_t tpmStatus) {
      TPMDevice* tpm = DeviceFactory::Instance().CreateTPMDevice("TPMDevice");
      tpm->SetCaption(getLocalizedString("TPM Device"));
      tpm->SetDescription(getLocalizedString("Trusted Platform Module"));
      tpm->tpmStatus = tpmStatus;
      AddDevice(tpm);
    };
    // A status from this value upward settles the question, so the return skips the ACPI and
    // configuration checks. The device keeps the status, whereas one found by the later checks is
    // given 0.
    if (status >= TPMDevice::fromSmbios) return insert(status);
    const bool acpi = IsAcpiSupported();
    // The configuration entry is required just when ACPI is not supported. Without it the step
    // ends here and IsTpmPresent is not called.
    if (!acpi) {
      // The nodes are the member's own, which the copy repeats: they stay valid after this step.
      tpmApparatusNodes = std::as_const(systemConfiguration).selectNodes("APPARATUS", "@desc='Trusted Platform Module'");
      if (tpmApparatusNodes.empty()) {
        debugPrint("SysManTestComponent::ID line %d,  No TPM entry in sysconf\n", __LINE__);
        return;
      }
    }
    if (IsTpmPresent(acpi)) insert(0);
  });
}

void SysManTestComponent::getI2C_Address_ForBlockRW(std::uint8_t& bus, std::uint8_t& address) {
  readBlockAccessAddress(systemConfiguration, bus, address);
}

void SysManTestComponent::SysconfPSDiscovery(const std::string& name, int index, std::uint8_t& bus,
                                             std::uint8_t& address) {
  readSlotEntryAddress(systemConfiguration, name, index, bus, address);
}

// Works on the two node lists that CollectSmbiosPowerSupplies fills, so that call has to come
// first and return true. This is also the one address source that receives the serial number.
void SysManTestComponent::SmbiosPSDiscovery(int index, std::uint8_t& bus, std::uint8_t& address,
                                            std::string& serialNumber) {
  readSmbiosSlotAddress(smbiosPowerSupplyNodes, smbiosPowerSupplyOemNodes, index, bus, address, serialNumber);
}

// Turns the presence list into one finding for each present slot. The position is the slot number
// and survives the skipping: {true, false, true} yields findings with the indexes 0 and 2. The
// settings are read once, so the same access type applies to all slots.
std::vector<PowerSlotFinding> SysManTestComponent::PowerSlotDiscovery(const std::vector<bool>& present) {
  std::vector<PowerSlotFinding> slots;
  const PowerSlotSettings settings = readPowerSlotSettings(systemConfiguration, dvmGetProductName());
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) continue;
    PowerSlotFinding slot;
    slot.index = static_cast<int>(i);
    slot.accessType = settings.accessType;
    // The address has three sources, tried in this order: the block access entry, the slot's
    // configuration entry when the diagnosis switch is not 0, and SMBIOS. If none applies, bus and
    // address keep the values the finding was created with.
    const bool blockAccess = settings.accessType == "i2cBlock";
    if (blockAccess) {
      debugPrint("Using I2C block power supply discovery\n");
      getI2C_Address_ForBlockRW(slot.bus, slot.address);
    } else if (settings.diagnosisSwitch != 0) {
      debugPrint("Using sysconf power supply discovery\n");
      SysconfPSDiscovery("powerSlot", slot.index, slot.bus, slot.address);
    } else if (CollectSmbiosPowerSupplies()) {
      debugPrint("Using SMBIOS power supply discovery\n");
      SmbiosPSDiscovery(slot.index, slot.bus, slot.address, slot.serialNumber);
    }
    // A value of 0xFF in either field means that no address is known, so bus 1 with address 0xFF
    // does not set the flag. Block access does not set it either, even with a complete address.
    if (slot.bus != 0xFF && slot.address != 0xFF && !blockAccess)
      powerSupplyDiagnosisEnabled = true;
    else
      debugPrint("PowerSupplyDiagnosis or PowerSupplyVendorTest NOT enabled for this system in sysconf file\n");
    slot.diagnosisEnabled = powerSupplyDiagnosisEnabled;
    slots.push_back(slot);
  }
  return slots;
}

// Pairs the health driver's sensors with the IPMI sensors by position and adds the present ones as
// devices. A mismatch is returned, not thrown, because ID can report it only after its result
// element exists.
std::optional<ZunError> SysManTestComponent::CheckTemperatureCounts(const XmlObject& summary,
                                                                    const std::vector<bool>& present) {
  debugPrint("********Performing Temperature device discovery\n");
  const std::vector<const XmlObject*> sensors = ipmiTemperatureSensors(summary);
  debugPrint("       Number of Temp devices returned by health: %d\n", static_cast<int>(present.size()));
  // The pairing by index below relies on equal sizes. Absent health sensors count too, since the
  // list has an entry for every index: 3 IPMI sensors against 4 entries is a mismatch even if only
  // 3 of the 4 are present. No temperature device is then added.
  if (sensors.size() != present.size()) {
    const std::string detail = formatString("IPMI sensor count:%d,Health driver sensor count:%d",
                                            static_cast<int>(sensors.size()), static_cast<int>(present.size()));
    debugPrint("      Health/IPMI mismatch detected: %s\n", detail.c_str());
    return ZunError("IPMI/Health drivers Temperature Sensor count mismatch", detail, "");
  }
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) continue;
    // Paired with the IPMI sensor at the same position for its sensor number and entity id.
    debugPrint("      TempDevice found: Inserting TempDevice %d\n", static_cast<int>(i));
    // A missing attribute is read as an empty text, which atoi turns into 0, so the device is
    // still created with 0 for that number.
    AddDevice(DeviceFactory::Instance().CreateTempDevice(static_cast<int32_t>(i),
                                                         std::atoi(sensors[i]->getAttribute("sensornumber", "").c_str()),
                                                         std::atoi(sensors[i]->getAttribute("entityid", "").c_str())));
  }
  return std::nullopt;
}

void SysManTestComponent::IpmiFanSlotDiscovery() {
  // Mend: a fan sensor without an instance or a reading costs the fan slots only.
  runGuarded("SysManTestComponent::IpmiFanSlotDiscovery", __LINE__, false, [this] {
    // Parsed inside the guard, so a summary that fails to parse here is logged like a faulty
    // sensor. Fans added before a failure stay in the list.
    const XmlObject summary = parseIpmiSummary(dvmGetIPMISummary());
    for (const IpmiFanSlot& slot : findIpmiFanSlots(summary)) {
      IpmiFanSlotDevice* fan = DeviceFactory::Instance().CreateIpmiFanSlotDevice("fanSlot", slot.slot, slot.reading);
      fan->SetCaption(slot.caption);
      AddDevice(fan);
    }
  });
}

// Adds what the IPMI summary describes: fan slots, one composite fan sensor, temperature sensors
// in the factory, and power supplies. ID calls it when IPMI is available and the machine id is
// unknown.
void SysManTestComponent::IpmiSensorDiscovery() {
  const XmlObject summary = parseIpmiSummary(dvmGetIPMISummary());
  IpmiFanSlotDiscovery();
  // A count of 0 skips the block. Any other count adds a single composite device, because it
  // stands for all the fans together.
  if (const std::size_t fans = countIpmiFanSensors(summary)) {
    debugPrint("Found %d IPMI System Fan sensors\n", static_cast<int>(fans));
    AddDevice(DeviceFactory::Instance().CreateCompositeSystemFanSensor("CompositeSystemFansSensor"));
    debugPrint("Adding Composite System Fans Sensor to device list\n");
  }
  debugPrint("Adding Ambient temp device\n");
  if (dvmIsFactory()) {
    for (const IpmiTempSensor& sensor : findIpmiTempSensors(parseIpmiSummary(dvmGetIPMISummary())))
      AddDevice(DeviceFactory::Instance().CreateIpmiTempDevice("tempsensor", sensor.ordinal, sensor.sensorNumber));
  }
  // With IPMI reached through the health driver this step adds no supplies; ID looks for power
  // slots through the driver itself.
  if (IsIpmiAvailable() && !IsIpmiThroughHealthDriver()) {
    // Mend: a reading, sensor number or instance that is not a number costs the power supplies only.
    runGuarded("SysManTestComponent::IpmiSensorDiscovery", __LINE__, false, [&] {
      for (const IpmiPowerSupply& supply : findIpmiPowerSupplies(summary, LoadSysconfXml(), dvmGetProductName()))
        AddDevice(DeviceFactory::Instance().Make<IpmiPowerSlotDevice>(
            "powerSlot", static_cast<std::uint8_t>(supply.unit), static_cast<std::uint8_t>(supply.sensorNumber),
            static_cast<std::uint8_t>(supply.reading)));
    });
  }
}

void SysManTestComponent::PowerManagementDiscovery() {
  // The object has to exist before it can be asked whether the controller is there. The unique_ptr
  // destroys it when the answer is no, and release hands it to the device list when the answer is
  // yes.
  std::unique_ptr<PowerSupplyPIC> pic(DeviceFactory::Instance().Make<PowerSupplyPIC>("powerManagementPIC"));
  if (pic->IsPicAvailable()) AddDevice(pic.release());
}

// Must run after all devices have been added, since it walks the list once. A device contributes
// either its own element or an error element, in list order.
void SysManTestComponent::DiscoverDevices(XmlObject& idResult) {
  for (Device* device : DeviceList()) {
    std::optional<ZunError> failure;
    try {
      idResult.addChild(XmlObject(device->Discover(false)));
    } catch (const ZunError& error) {
      failure = error;
    } catch (const std::exception& error) {
      // Mend: one device's failure is that device's error element, not the end of every other result.
      failure = ZunError("Device discovery failed", formatString("%s: %s", device->GetName().c_str(), error.what()),
                         "");
      // Applied to the error built here, with the device class as its key. A ZunError thrown by
      // the device itself is passed on as it came.
      failure->applyErrorTable(device->GetDeviceClass(), "ID");
    }
    if (!failure) continue;
    // The returned pointer refers to the element now in the result, so the event below carries the
    // same code, key and text as the XML, in the form "code - key;text".
    XmlObject* element = idResult.addChild(*failure->toXml());
    SendDiagEvent(getLocalizedString("Error"), element->getAttribute("errorCode", "") + " - " +
                                                   element->getAttribute("key", "") + ";" + element->getText());
  }
}

namespace {

// The presence of each of the health driver's units of a kind, by index.
template <class Unit>
std::vector<bool> presenceOf(std::uint8_t count, Unit* (HealthDriverFacade::*get)(unsigned int),
                             HealthDriverFacade& facade) {
  // Has one entry for every index, absent units included, so that a position in the list remains
  // the unit's number for the driver. Dropping the absent ones would renumber those behind them.
  std::vector<bool> present(count, false);
  for (unsigned i = 0; i < count; ++i) {
    Unit* unit = (facade.*get)(i);
    // The facade may return null for an index below the count; such a unit is treated as absent.
    present[i] = unit && unit->isPresent();
  }
  return present;
}

XmlObject structureElement(const char* name, const char* cls, const std::string& caption) {
  XmlObject structure;
  structure.setName("structure");
  structure.setAttribute("name", name);
  structure.setAttribute("class", cls);
  structure.setStringAttribute("caption", caption);
  return structure;
}

}  // namespace

std::string SysManTestComponent::ID() {
  // The old list goes first, so a repeated ID replaces the devices instead of doubling them.
  // Device pointers obtained earlier must not be used after this.
  DeleteDevices();
  // In this mode power slots are the one kind of device that can be added, and they need a health
  // driver. The other discovery steps and the general result elements are left out.
  const bool diagnosisOnly = ReadDiagnosisOnly();
  // Loaded before any discovery, since the board, compliance, power supply and type-210 checks
  // below query it. The assignment also ends the life of nodes that an earlier run selected from
  // it.
  smbiosXml = GetSmbiosXml();
  runGuarded(inID, __LINE__, false, [&] {
    XmlObject configuration;
    const std::string text = GetUnprobedDeviceXmlString();
    if (!text.empty()) configuration.parseXml(text);
    // Assigned after the parse has succeeded, so a text that fails to parse leaves the member as
    // it was. An empty text is no failure and installs an empty configuration, in which later
    // lookups find no entries.
    systemConfiguration = configuration;
  });
  const bool factory = dvmIsFactory() != 0;
  std::optional<ZunError> temperatureError;

  // A host's machine has only what its sources or explicit sections describe: its board when its
  // firmware tables name one, its CMOS RAM only with a cmos section, no stand-in supply.
  const bool host = vm::currentMachineDescribesHost();
  if (!diagnosisOnly) {
    // A machine that does not describe a host gets its board without a condition. A host gets one
    // when SMBIOS has a type 1 or a type 2 structure.
    if (!host || smbiosXml.selectNode("structure", "@type='1'") || smbiosXml.selectNode("structure", "@type='2'"))
      AddDevice(DeviceFactory::Instance().CreateMotherBoardDevice("MotherBoard"));
    if (vm::currentMachineSimulates("cmos")) AddDevice(DeviceFactory::Instance().CreateCMOSDevice("CMOS"));
    if (smbiosXml.selectNode("structure", "@type='38'"))
      AddDevice(DeviceFactory::Instance().CreateComplianceDevice("Compliance"));
  }

  const bool health = dvmIsHealthAvailable();
  // The pointer can be null even when health is true. The code below therefore tests the pointer
  // before using the driver, while the availability element further down goes by the flag.
  HealthDriverFacade* facade = health ? GetHealthDriverFacade() : nullptr;
  if (facade) {
    if (!diagnosisOnly) {
      AddDevice(DeviceFactory::Instance().CreateIMLDevice());
      if (!IsDeviceClassDisabled("fanSlot")) {
        debugPrint("*****Performing FanSlot device discovery\n");
        const std::vector<bool> slots =
            presenceOf<FanSlot>(facade->fanSlotCount(), &HealthDriverFacade::getFanSlot, *facade);
        for (std::size_t i = 0; i < slots.size(); ++i)
          if (slots[i]) AddDevice(DeviceFactory::Instance().CreateFanSlotDevice("fanSlot", static_cast<int32_t>(i)));
        debugPrint("########Completed FanSlot device discovery\n");
      } else {
        debugPrint("######## FanSlot device discovery is not enabled in diagconfig\n");
      }
      if (!IsDeviceClassDisabled("temp")) {
        const std::vector<bool> present =
            presenceOf<Temp>(facade->tempSensorCount(), &HealthDriverFacade::getTempSensor, *facade);
        // In the factory or offline, the driver's sensors are checked against the IPMI summary and
        // take their numbers from it. Online outside the factory there is no comparison, and the
        // devices get 0 for sensor number and entity id.
        if (factory || !dvmIsOnline()) {
          // Mend: a summary that does not parse costs the temperature devices only.
          runGuarded(inID, __LINE__, false, [&] {
            const XmlObject summary = parseIpmiSummary(dvmGetIPMISummary());
            // An empty summary gives neither devices nor an error. A mismatch is kept in
            // temperatureError until the result element exists.
            if (!summary.toString().empty()) temperatureError = CheckTemperatureCounts(summary, present);
          });
        } else {
          for (std::size_t i = 0; i < present.size(); ++i)
            if (present[i]) AddDevice(DeviceFactory::Instance().CreateTempDevice(static_cast<int32_t>(i), 0, 0));
        }
        debugPrint("########Completed the Temperature device discovery\n");
      } else {
        debugPrint("######## Temperature device discovery is not enabled in diagconfig\n");
      }
    }
    if (!IsDeviceClassDisabled("powerSlot")) {
      const std::vector<bool> present =
          presenceOf<PowerSlot>(facade->powerSlotCount(), &HealthDriverFacade::getPowerSlot, *facade);
      for (const PowerSlotFinding& slot : PowerSlotDiscovery(present)) {
        PowerSlotDevice* device = DeviceFactory::Instance().CreatePowerSlotDevice("powerSlot", slot.index);
        // The address, the diagnosis flag and the serial number are set before the device joins
        // the list. The serial number comes from the finding and is filled in by the SMBIOS source
        // alone.
        device->SetDiagnosisConfiguration(slot.bus, slot.address, slot.diagnosisEnabled, slot.accessType);
        device->AssignSerialNumber(slot.serialNumber);
        debugPrint("      powerSlot found: Inserting powerSlot %d\n", slot.index);
        AddDevice(device);
      }
    } else {
      debugPrint("########  Power slot devices discovery is not enabled in diagconfig\n");
    }
    if (!diagnosisOnly) {
      if (!IsDeviceClassDisabled("powerManagementPIC"))
        PowerManagementDiscovery();
      else
        debugPrint("########  Power management devices discovery is not enabled in diagconfig\n");
      if (factory) {
        AddDevice(DeviceFactory::Instance().CreatePOSTDevice("POST"));
        if (!IsDeviceClassDisabled("fanGroup"))
          AddDevice(DeviceFactory::Instance().CreateFanSpeedDevice("fanSpeed"));
        else
          debugPrint("####### fan group(fan speed) device discovery is disabled in diagconfig\n");
        AddDevice(DeviceFactory::Instance().Make<DummyPowerSupplyDevice>("PowerSupplyDevice"));
        // The range test compares the value of this structure, so the device is created when
        // SMBIOS has one.
        if (smbiosXml.selectNode("structure", "@type='210'"))
          AddDevice(DeviceFactory::Instance().Make<SmbiosPowerDevice>("SmbiosPowerDevice"));
      }
    }
  } else if (!diagnosisOnly && IsIpmiAvailable()) {
    // Reached when there is no facade but IPMI is available. The controller can still be looked
    // for here, while the health driver's fans, temperatures and power slots cannot.
    if (!IsDeviceClassDisabled("powerManagementPIC")) {
      debugPrint("Consider a PowerSupplyPIC with Open IPMI support\n");
      PowerManagementDiscovery();
    }
    if (factory && IsMachineIdUnknown() && !host)
      AddDevice(DeviceFactory::Instance().Make<DummyPowerSupplyDeviceIPMI>("PowerSupplyDevice"));
  }

  // Without a health driver, the host's own hardware monitors where the machine names them.
  if (const std::string monitorSource = facade || diagnosisOnly ? "" : hostMonitorSource(); !monitorSource.empty()) {
    // Runs without a facade and outside the diagnosis mode, so these fans and temperatures do not
    // mix with those of the health driver. The devices are numbered by their position in the lists
    // read here.
    const platform::HostHwmon monitors = platform::readHostHwmon(monitorSource);
    if (!IsDeviceClassDisabled("fanSlot"))
      for (std::size_t i = 0; i < monitors.fans.size(); ++i)
        AddDevice(DeviceFactory::Instance().Make<HostFanSlotDevice>("fanSlot", static_cast<int32_t>(i)));
    if (!IsDeviceClassDisabled("temp"))
      for (std::size_t i = 0; i < monitors.temperatures.size(); ++i)
        AddDevice(DeviceFactory::Instance().Make<HostTempDevice>(static_cast<int32_t>(i)));
  }

  if (!diagnosisOnly) {
    ImdModuleDiscovery();
    if (factory) {
      // The callback leaves the choice of devices to the builder, while the component still takes
      // them into its list through AddDevice.
      BuildOverTempDevices([this](Device* device) { return AddDevice(device); });
      HVZNPanelDiscovery(systemConfiguration);
      runGuarded(inID, __LINE__, false, [&] {
        const XmlObject* quenmoor = apparatusNamed(systemConfiguration, "Quenmoor");
        // The low byte of the number decides. "1" adds the device, a missing attribute becomes 0
        // and does not, and neither does "256", whose low byte is 0.
        if (quenmoor && (std::atoi(quenmoor->getAttribute("enable", "").c_str()) & 0xFF) != 0) {
          debugPrint("Adding QuenmoorDevice \n");
          AddDevice(DeviceFactory::Instance().CreateQuenmoorDevice("Quenmoor"));
        }
      });
    }
    runGuarded(inID, __LINE__, false, [&] {
      const std::vector<const XmlObject*> lights =
          std::as_const(systemConfiguration).selectNodes("APPARATUS", "@desc='UID light'");
      if (lights.empty()) {
        debugPrint("SysManTestComponent::ID line %d,  No UID Light entry in sysconf\n", __LINE__);
        return;
      }
      debugPrint("SysManTestComponent::ID line %d, UID light='%s'\n", __LINE__,
                 lights.front()->getAttribute("name", "").c_str());
      AddDevice(DeviceFactory::Instance().CreateUidDevice("uid"));
    });
    bool internalLed = false, externalLed = false;
    // Shared by the internal and the external light. Each call has its own guard, so a failure
    // with one light does not prevent the search for the other.
    auto healthLed = [&](const char* name, const char* side, auto create, bool& found) {
      runGuarded(inID, __LINE__, false, [&] {
        const XmlObject* entry = apparatusNamed(systemConfiguration, name);
        if (!entry) {
          debugPrint("SysManTestComponent::ID line %d,  No %s Health LED entry in sysconf\n", __LINE__, side);
          return;
        }
        // Set before the device is created: it records that the configuration has the entry, not
        // that the device could be made. The common device below depends on these two flags.
        found = true;
        debugPrint("SysManTestComponent::ID line %d, Health LED='%s'\n", __LINE__, name);
        AddDevice(create(name));
      });
    };
    DeviceFactory& devices = DeviceFactory::Instance();
    healthLed("InternalHealthLED", "Internal",
              [&](const char* name) { return devices.CreateInternalHealthLedDevice(name); }, internalLed);
    healthLed("ExternalHealthLED", "External",
              [&](const char* name) { return devices.CreateExternalHealthLedDevice(name); }, externalLed);
    // The common device drives both lights, so a machine with just one entry does not get it.
    if (internalLed && externalLed)
      runGuarded(inID, __LINE__, false,
                 [&] { AddDevice(devices.CreateCommonHealthLedDevice("CommonHealthLED")); });
    if (!IsDeviceClassDisabled("TPMDevice"))
      TpmDiscovery(systemConfiguration);
    else
      debugPrint("########### Trusted platform discovery is not enabled in diagconfig\n");
    if (factory && health) {
      // This guard and the next two also take exceptions of unknown type, so a failure in one of
      // these I2C searches leaves the devices already found and lets the IPMI part follow.
      runGuarded(inID, __LINE__, true, [&] {
        if (auto location = findDiscoveryServiceInterface(systemConfiguration, smbiosXml)) {
          auto* device = DeviceFactory::Instance().Make<DiscoveryServiceInterfaceDevice>("dsInterface");
          device->SetI2cLocation(location->bus, location->address);
          AddDevice(device);
        }
      });
      // Handed over as a function, so the driver check takes place when acceptedI2CEntries asks
      // for it. The two searches below use the same check.
      auto tamselDriver = [] { return TamselInterface().checkxmcdriver(); };
      runGuarded(inID, __LINE__, true, [&] {
        for (const XmlObject* entry : acceptedI2CEntries(systemConfiguration, "eeprom", "EEPROM", tamselDriver)) {
          (void)entry;
          AddDevice(DeviceFactory::Instance().CreateEEPromDevice("EEPROM"));
        }
      });
      runGuarded(inID, __LINE__, true, [&] {
        for (const XmlObject* entry :
             acceptedI2CEntries(systemConfiguration, "generici2c", "Generic I2C", tamselDriver)) {
          (void)entry;
          AddDevice(DeviceFactory::Instance().CreateGenericI2CDevice("GenericI2C"));
        }
      });
    }
    if (IsIpmiAvailable()) {
      AddDevice(DeviceFactory::Instance().CreateBmcDevice("BMC"));
      debugPrint("SysManTestComponent::ID line %d, IPMI - added BMC device\n", __LINE__);
      AddDevice(DeviceFactory::Instance().CreateRecordLog("IpmiSel"));
      debugPrint("SysManTestComponent::ID line %d, IPMI - added IPMI Sel device\n", __LINE__);
      // The individual sensors are looked up for an unknown machine id alone, whereas the
      // controller and its event log are added whenever IPMI is available.
      if (IsMachineIdUnknown()) IpmiSensorDiscovery();
    }
  }

  XmlObject idResult;
  idResult.setName("idResult");
  if (!diagnosisOnly) {
    if (health) {
      XmlObject available = structureElement("HealthDriverAvailable", "Sysman", getLocalizedString("Health Driver"));
      available.setAttribute("description", " - ");
      available.setStringAttribute("value", getLocalizedString("Available"));
      idResult.addChild(available);
      std::uint8_t mode = 0;
      // Tells the read how much room there is: mode is a single byte. The result is used when the
      // call succeeds and the size is still above 0.
      std::uint32_t size = 1;
      if (ReadEvThroughIpmi("JXHHEM", &mode, size) && size > 0) {
        debugPrint(" ======> getEv() passed, return val: %02x\n", mode);
        XmlObject redundancy = structureElement("RedundantPowerSupplyMode", "redundantSupplyMode",
                                                getLocalizedString("Redundant Power Supply Mode"));
        // Bit 0 alone selects the text: 0x01 and 0x03 give "High Efficiency Mode", 0x00 and 0x02
        // give "Balanced".
        addProperty(redundancy, "kedoSetting", getLocalizedString("KEDO Setting"),
                    getLocalizedString((mode & 1) ? "High Efficiency Mode" : "Balanced"));
        idResult.addChild(redundancy);
      } else {
        debugPrint(" ======> getEv() data not valid.  \n");
      }
    }
    // The mismatch found during the temperature step is reported here, ahead of the device
    // elements. It belongs to no single device, so the general key "frontEnd" is used for the
    // error table.
    if (temperatureError) {
      temperatureError->applyErrorTable("frontEnd", "frontEnd");
      idResult.addChild(*temperatureError->toXml());
    }
  }
  // The list is complete at this point. Devices added later would be in the list without an
  // element in this result.
  DiscoverDevices(idResult);
  // A sensor, fan or supply missing for its damaged description is named, not just absent.
  std::vector<std::string> damaged;
  // The sources are asked one after the other and those that return nothing are passed over, so
  // the list stays empty when no description was damaged. Inside this statement health means the
  // driver's description, not the flag above.
  if (const auto health = platform::healthDriverDescription()) damaged = health->descriptionErrors;
  if (const auto processor = platform::managementProcessor())
    damaged.insert(damaged.end(), processor->descriptionErrors.begin(), processor->descriptionErrors.end());
  if (const auto bmc = platform::machineBmc())
    damaged.insert(damaged.end(), bmc->descriptionErrors.begin(), bmc->descriptionErrors.end());
  if (const auto hardware = platform::machineHardware()) {
    const std::vector<std::string> monitor = hardware->monitorDescriptionErrors();
    damaged.insert(damaged.end(), monitor.begin(), monitor.end());
  }
  addDamagedDescriptionErrors(idResult, damaged);
  // Written where the programs write, never beside them.
  const std::string savedId = joinPath(GetWriteDirectory(), "sysmanid.xml");
  // The file is an extra copy of the result. If it cannot be written, the failure is logged and
  // the caller still receives the full text.
  if (!idResult.saveToFile(savedId)) debugPrint("SysManTestComponent::ID: cannot write %s\n", savedId.c_str());
  return idResult.toString();
}
