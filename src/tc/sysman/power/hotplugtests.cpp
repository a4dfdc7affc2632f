/*
 * Walks an operator through unplugging, removing and reinserting power supplies, and polls the
 * hardware after each prompt to confirm that the step really happened. Two tests read slots
 * through the health driver and one reads IPMI sensors; the single-supply tests first work out
 * which slots hold an AC supply and exercise only those, while the pair test takes supplies two at
 * a time. The prompts and the polling loop are shared through HotPlugTest. A cancel travels as a
 * Canceled exception up to DoRun, which returns false, whereas a step that was not seen in time
 * leaves as a ZunError naming the slot.
 */
#include "tc/sysman/power/hotplugtests.h"

#include <cstdlib>
#include <memory>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "tc/sysman/discovery/discoveryvalues.h"
#include "tc/sysman/discovery/sensordiscovery.h"
#include "tc/sysman/power/hotplugsupplies.h"
#include "tc/sysman/power/ipmipowerslot.h"
#include "tc/sysman/power/powerslotdevice.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthstructures.h"
#include "vm/ipmi/ipmii2c.h"
#include "vm/ipmi/ipmisensorinfo.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(PowerSupplyHotPlugTest);
ZUN_REGISTER_PERSISTENT(PowerSupplyHotPlugTestIPMI);
ZUN_REGISTER_PERSISTENT(PairPowerSupplyHotPlugTest);

namespace {

constexpr const char* allSuppliesText = "Please install and plug in the power cord to all power supplies before testing";
constexpr const char* healthLedText =
    "Please check all the powersupply LEDs are green. Wait till the System Health LED is Green and then Click OK.";
constexpr const char* unplugText = "Please unplug power cord from AC power supply installed in slot ";
constexpr const char* removeText = "Please remove AC power supply installed in slot ";
constexpr const char* insertText = "Please install and plug in the power cord to power supply into slot ";
constexpr const char* unplugPicture = "/opt/vk/ostrel/img/powerUnplug.png";
constexpr const char* removePicture = "/opt/vk/ostrel/img/powerRemove.png";
constexpr const char* insertPicture = "/opt/vk/ostrel/img/powerPlug.png";
constexpr const char* unplugFailure = "Did not unplug the power cord or bad power supply installed in slot ";
constexpr const char* removeFailure = "Did not remove AC power supply or bad power supply installed in slot ";
// Used as written, "%s" included: it is also its translation's key.
constexpr const char* insertFailure = "Did not insert nor plug in %s power supply or bad power supply into slot ";

constexpr std::uint8_t typeRecord = 0x0B;
// Used when a configuration entry gives no usable psTypeOffset, and for every location taken from
// SMBIOS.
constexpr std::uint8_t defaultTypeOffset = 0xBF;

// The untranslated words go first and the translated ones second, so the first argument stays the
// same in every language.
ZunError missing(const char* words) { return ZunError(words, getLocalizedString(words), ""); }
ZunError noSupplies() { return missing("No power supplies available for testing"); }
ZunError noHotPlug() { return missing("No hot-plug power supplies available for testing"); }
// The slot is the number shown to the operator, counted from 1; callers add 1 to their index.
ZunError slotFailure(const char* caption, int slot) { return ZunError(caption, formatString(" %d", slot), ""); }

// Holds the replacement for the one-second sleep between polls. It starts as an empty function,
// which waitFor takes to mean the real sleep.
std::function<void()>& pollPause() {
  static std::function<void()> pause;
  return pause;
}

// One refresh of the slot: a poll sees its presence, failure and redundancy at one moment.
PowerSlotState slotState(std::uint32_t index) {
  PowerSlotState state;
  HealthDriverFacade* facade = GetHealthDriverFacade();
  // Without a facade, or with an index past the last slot, the state goes back just as it was
  // constructed instead of raising an error, so polling can carry on.
  if (!facade || index >= facade->powerSlotCount()) return state;
  PowerSlot* slot = facade->getPowerSlot(index);
  if (!slot) return state;
  state.present = slot->isPresent();
  state.working = slot->isWorking();
  state.redundant = slot->isRedundant();
  return state;
}

// Working supplies counted down from the highest number: true at the first hot-plug one.
bool anyHotPlug(DummyPowerSupplyDevice& device) {
  const int32_t working = device.GetWorkingPowerSupplyCount();
  // Having no working supply is reported as its own error, so a false result only means that
  // supplies exist but none is hot-plug capable.
  if (working == 0) throw noSupplies();
  for (int32_t k = working; k >= 1; --k)
    if (device.IsHotPlugCapable(static_cast<std::uint32_t>(k))) return true;
  return false;
}

// The hexadecimal attribute as a byte; false when missing or not a number.
bool hexAttribute(const XmlObject& element, const char* name, std::uint8_t& value) {
  return wholeHexByte(element.getAttribute(name, ""), value);
}

}  // namespace

// ---- shared ----

template <class Self>
void HotPlugTest<Self>::streamText(ptstream& stream, bool storing) {
  // Reading and writing must stay mirror images: the string takes the same place in the stream
  // both ways, straight after the base class data.
  if (storing) stream.output().writeString(text);
  else text = stream.input().readString();
}

template <class Self>
void HotPlugTest<Self>::instruct(const char* words, const char* picture, int slot, int second) {
  // The slot numbers are appended after translation, so the translation key holds no number. A
  // second of 0 means a single slot; slots 1 and 2 give a line that ends in "1 and 2".
  std::string line = getLocalizedString(words);
  if (second)
    line += formatString(" %d ", slot) + getLocalizedString("and") + formatString(" %d", second);
  else
    line += formatString(" %d", slot);
  this->PromptForNumber(line, {getLocalizedString("OK")}, "button", "500", "200", picture);
  // Throwing here spares each caller a check after each prompt; the exception unwinds straight to
  // the handler of DoRun.
  if (this->IsCanceled()) throw Canceled{};
}

template <class Self>
void HotPlugTest<Self>::acknowledge(const char* words) {
  this->PromptButtons(getLocalizedString(words), getLocalizedString("OK"), "", "", "");
  if (this->IsCanceled()) throw Canceled{};
}

template <class Self>
bool HotPlugTest<Self>::waitFor(int polls, const std::function<bool()>& condition) {
  // The pause comes before each check, so the condition is never tested at once and 30 polls take
  // about 30 seconds or more. With polls at 0 the condition is not evaluated at all and the result
  // is false.
  for (int poll = 0; poll < polls; ++poll) {
    if (pollPause()) pollPause()();
    else platform::sleepMs(1000);
    // Checked before the condition, so a cancel wins even if the awaited state has just been
    // reached.
    if (this->IsCanceled()) throw Canceled{};
    if (condition()) return true;
  }
  return false;
}

// ---- through the health driver ----

PowerSupplyHotPlugTest::PowerSupplyHotPlugTest() { setFlags(); }

PowerSupplyHotPlugTest::PowerSupplyHotPlugTest(DummyPowerSupplyDevice* device)
    : HotPlugTest("PowerSupplyHotPlugTest", device) {
  caption = getLocalizedString("Power supply hot-plug insertion and removal test");
  description = getLocalizedString("Verify hot-plug power supplies are actually inserted or removed");
  setFlags();
}

// Only the base part is copied. The record lists point into the source object's own smbios
// document, so they are not carried over; LoadSmbiosPowerSupplyRecords fills them for the new
// object.
PowerSupplyHotPlugTest::PowerSupplyHotPlugTest(const PowerSupplyHotPlugTest& other) : HotPlugTest(other) {}

DummyPowerSupplyDevice& PowerSupplyHotPlugTest::device() {
  auto* device = GetDeviceAs<DummyPowerSupplyDevice>();
  if (!device) throw ZunError("Unable to open health driver (IIC)", "", "");
  return *device;
}

void PowerSupplyHotPlugTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  streamText(stream, storing);
}

void PowerSupplyHotPlugTest::SetParameters() {
  // DoRun uses this value as its number of polls, and each poll pauses for one second first, which
  // is what makes it a time in seconds.
  timeout = NumericParameter<int>();
  timeout.Init("timeOut", getLocalizedString("Timeout"),
               getLocalizedString("Number of seconds required for powersupplies and health LED to turn green."), 0,
               60, 120);
  AddParameter(&timeout);
}

// Each of these queries takes its own reading of the slot. Code that must judge two properties at
// the same moment should take one slotState and look at its fields, as DoRun does.
bool PowerSupplyHotPlugTest::IsPresent(std::uint32_t index) { return slotState(index).present; }
bool PowerSupplyHotPlugTest::IsWorking(std::uint32_t index) { return slotState(index).working; }
bool PowerSupplyHotPlugTest::IsRedundant(std::uint32_t index) { return slotState(index).redundant; }
bool PowerSupplyHotPlugTest::HasHotPlugPowerSupply() { return anyHotPlug(device()); }

bool PowerSupplyHotPlugTest::LoadSmbiosPowerSupplyRecords() {
  // The document is stored in the member before anything is selected, because both lists keep
  // pointers into it. Replacing smbios makes the earlier lists invalid, so they are refilled
  // together with it.
  smbios = GetSmbiosXml();
  const XmlObject& copy = smbios;
  powerSupplyRecords = copy.selectNodes("structure", "@type='39'");
  fruRecords = copy.selectNodes("structure", "@type='230'");
  // Both kinds are needed: type 39 supplies the name and handle, type 230 the bus and address that
  // belong to that handle.
  return !powerSupplyRecords.empty() && !fruRecords.empty();
}

// Finds where the supply's data can be read and, as a side effect, sets accessType.
// IsAcPowerSupply depends on that member, so this has to run first for the slot. A false result
// leaves the slot out of the test.
bool PowerSupplyHotPlugTest::GetFruLocation(std::uint32_t index, std::uint8_t& bus, std::uint8_t& address,
                                            std::uint8_t& offset) {
  XmlObject entry;
  try {
    const std::string text = GetUnprobedDeviceXmlString();
    if (!text.empty()) entry.parseXml(text);
  } catch (const ZunError& error) {
    debugPrint("PowerSupplyHotPlugTest::GetFruLocation: %s\n", error.caption.c_str());
    // Going back to an empty entry makes the lookups below find nothing, so the defaults apply as
    // if no configuration text had been given.
    entry = XmlObject();
  }
  std::uint8_t enable = 0;
  // Text that is no number gives 0 through atoi, the same as no entry: the location then comes
  // from SMBIOS. A value of "1" selects the system configuration.
  if (const XmlObject* diagnosis = apparatusNamed(entry, "PowerSupplyDiagnosis")) {
    const std::string value = diagnosis->getAttribute("enable", "");
    if (!value.empty()) enable = static_cast<std::uint8_t>(std::atoi(value.c_str()));
  }
  // The later assignments override the earlier ones: first the general default, then the choice by
  // product name, then an explicit configuration entry. An entry with an empty value returns to
  // "i2cFRU", even where the product name had chosen otherwise.
  accessType = "i2cFRU";
  if (dvmGetProductName().find("Zorva") != std::string::npos) accessType = "i2c_uC";
  if (const XmlObject* access = apparatusNamed(entry, "PowerSupplyAccessType")) {
    accessType = access->getAttribute("value", "");
    if (accessType.empty()) accessType = "i2cFRU";
  }
  // The two sources are alternatives, not a chain: when the configuration is enabled and has no
  // usable entry, SMBIOS is not tried.
  if (enable) return GetFruInfo(index, bus, address, offset);
  if (LoadSmbiosPowerSupplyRecords()) return GetSmbiosFruInfo(index, bus, address, offset);
  debugPrint("SMBIOS Power Supply Info not available\n");
  return false;
}

// Looks the slot up in the system configuration. Names there count from 0, so index 0 reads
// "powerSlot0". Errors are logged and turned into false, so one bad entry costs its slot and not
// the whole run.
bool PowerSupplyHotPlugTest::GetFruInfo(std::uint32_t index, std::uint8_t& bus, std::uint8_t& address,
                                        std::uint8_t& offset) {
  try {
    const XmlObject sysconf = LoadSysconfXml();
    const XmlObject* system = systemEntryOf(sysconf, dvmGetMachineOrProductId());
    if (!system) {
      debugPrint("Product name entry not found\n");
      return false;
    }
    const XmlObject* slot = apparatusNamed(*system, formatString("powerSlot%u", index));
    if (!slot) {
      debugPrint("PowerSupplyFru%u missing\n", index);
      return false;
    }
    if (!hexAttribute(*slot, "bus", bus)) {
      debugPrint("no bus\n");
      return false;
    }
    if (!hexAttribute(*slot, "device", address)) return false;
    // Bus and device are required, but the offset is optional, so a lack of it does not reject the
    // slot.
    if (!hexAttribute(*slot, "psTypeOffset", offset)) offset = defaultTypeOffset;
    return true;
  } catch (const ZunError& error) {
    debugPrint("PowerSupplyHotPlugTest::GetFruInfo: product name query: %s\n", error.caption.c_str());
    return false;
  } catch (const std::exception& error) {
    debugPrint("PowerSupplyHotPlugTest::GetFruInfo: product name query: %s\n", error.what());
    return false;
  }
}

bool PowerSupplyHotPlugTest::GetSmbiosFruInfo(std::uint32_t index, std::uint8_t& bus, std::uint8_t& address,
                                              std::uint8_t& offset) {
  // SMBIOS names count from 1, so index 0 looks for "Power Supply 1".
  const std::string name = formatString("Power Supply %u", index + 1);
  // The lists are matched by position: record p of one goes with record p of the other, and the
  // shorter list sets the end. The handle comparison confirms that the two really belong together
  // before the address is used.
  for (std::size_t p = 0; p < powerSupplyRecords.size() && p < fruRecords.size(); ++p) {
    const std::string handle = powerSupplyRecords[p]->getAttribute("handle", "");
    if (powerSupplyRecords[p]->getValue("property[@name='DeviceName']/@value", "") != name ||
        fruRecords[p]->getValue("property[@name='PowerSupplyHandle']/@value", "") != handle)
      continue;
    try {
      // These numbers are parsed as decimal, unlike the hexadecimal ones of the system
      // configuration: "16" means 16 here but 22 there.
      bus = static_cast<std::uint8_t>(parselong(fruRecords[p]->getValue("property[@name='FRUI2CBus']/@value", ""), 10));
      address = static_cast<std::uint8_t>(
          parselong(fruRecords[p]->getValue("property[@name='FRUI2CAddress']/@value", ""), 10));
    } catch (const std::exception&) {
      // A matching pair with an unreadable number ends the search; later records are not tried.
      return false;
    }
    offset = defaultTypeOffset;
    return true;
  }
  return false;
}

void PowerSupplyHotPlugTest::ReadUC_Record(std::uint8_t bus, std::uint8_t address, std::uint8_t record,
                                           std::uint8_t out[16]) {
  TamselController controller;
  controller.PowerSupplyDiagnosisChannelOpen();
  // Declared outside the try block so that the reply is still there after the channel has been
  // closed.
  std::vector<std::uint8_t> data;
  try {
    data = powerSupplyWriteRead(controller, bus, address, framedPowerSupplyRequest(address, {0x22, record}), 17);
  } catch (...) {
    // The channel must be closed on the failing path too; the same exception then goes on to the
    // caller.
    controller.PowerSupplyDiagnosisChannelClose();
    throw;
  }
  controller.PowerSupplyDiagnosisChannelClose();
  std::copy(data.begin(), data.end(), out);
}

bool PowerSupplyHotPlugTest::IsAcPowerSupply(std::uint8_t bus, std::uint8_t address, std::uint8_t offset) {
  // The lock is a local of the whole method, so both ways of access below, including opening and
  // closing the channel, run while it is held.
  WindowsNamedSemaphore lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
  std::uint8_t byte = 0;
  if (accessType == "i2c_uC") {
    std::uint8_t record[16] = {};
    ReadUC_Record(bus, address, typeRecord, record);
    // The deciding byte is the last of the 16 in the record.
    byte = record[15];
  } else if (accessType == "i2cFRU") {
    // A failed register read is logged and counts as a byte of 0, hence as no AC supply. A failure
    // in ReadUC_Record above is not caught here and leaves this method.
    TamselController controller;
    controller.PowerSupplyDiagnosisChannelOpen();
    try {
      byte = controller.PowerSupplyDiagnosisReadRegister(bus, address, offset);
    } catch (const ZunError&) {
      debugPrint("Unable to read the FRU data\n");
      byte = 0;
    } catch (const std::exception&) {
      debugPrint("Unable to read the FRU data\n");
      byte = 0;
    }
    controller.PowerSupplyDiagnosisChannelClose();
  }
  // Only the top bit decides: 0x9A gives true, 0x1A gives false. With any other accessType nothing
  // is read, the byte stays 0 and the result is false.
  return (byte & 0x80) != 0;
}

// The handler covers the whole body, so a cancel during any prompt or poll ends the run with
// false. Other exceptions pass through to the caller.
bool PowerSupplyHotPlugTest::DoRun(XmlObject&) try {
  const int polls = timeout.GetValue();
  DummyPowerSupplyDevice& supplies = device();
  int32_t count = supplies.GetWorkingPowerSupplyCount();
  if (count == 0) throw noSupplies();
  if (count == 1) {
    acknowledge(allSuppliesText);
    // The lambda writes each new reading into count, so the result of waitFor can be ignored:
    // count itself tells whether a second supply has turned up.
    waitFor(polls, [&] { return (count = supplies.GetWorkingPowerSupplyCount()) > 1; });
    if (count == 1) throw noHotPlug();
  }
  if (!HasHotPlugPowerSupply()) throw noHotPlug();
  // Each run decides afresh which slots hold an AC supply.
  const int32_t slots = supplies.GetPowerSlotCount();
  // A slot count of zero or less gives an empty list, and both loops below are then skipped.
  std::vector<bool> ac(static_cast<std::size_t>(slots > 0 ? slots : 0), false);
  // Every slot is classified before the first prompt, while no supply has yet been pulled at this
  // test's request. The && matters: bus, address and offset are filled by the first call and used
  // by the second.
  for (int32_t i = 0; i < slots; ++i) {
    std::uint8_t bus = 0, address = 0, offset = 0;
    const auto index = static_cast<std::uint32_t>(i);
    ac[index] = GetFruLocation(index, bus, address, offset) && IsAcPowerSupply(bus, address, offset);
  }
  for (int32_t j = 0; j < slots; ++j) {
    if (!ac[static_cast<std::size_t>(j)]) continue;
    const auto index = static_cast<std::uint32_t>(j);
    // Asked again before each supply, so the operator confirms good health before the next one is
    // taken out.
    acknowledge(healthLedText);
    instruct(unplugText, unplugPicture, j + 1);
    // Loss of power must be seen with the supply still in its slot. Pulling the supply at once
    // does not satisfy this step, because present would be false as well.
    if (!waitFor(polls, [&] {
          const PowerSlotState s = slotState(index);
          return !s.working && s.present;
        }))
      throw slotFailure(unplugFailure, j + 1);
    instruct(removeText, removePicture, j + 1);
    if (!waitFor(polls, [&] { return !slotState(index).present; })) throw slotFailure(removeFailure, j + 1);
    instruct(insertText, insertPicture, j + 1);
    // Being present is not enough: power and redundancy must be back before the loop moves on and
    // unplugs another supply.
    if (!waitFor(polls, [&] {
          const PowerSlotState s = slotState(index);
          return s.present && s.working && s.redundant;
        }))
      throw slotFailure(insertFailure, j + 1);
  }
  return true;
} catch (const Canceled&) {
  return false;
}

// ---- through the management controller's sensors ----

PowerSupplyHotPlugTestIPMI::PowerSupplyHotPlugTestIPMI() { setFlags(); }

// Passes the same test name to the base as the health driver variant does; the two differ in their
// class and in the device they hold.
PowerSupplyHotPlugTestIPMI::PowerSupplyHotPlugTestIPMI(DummyPowerSupplyDeviceIPMI* device)
    : HotPlugTest("PowerSupplyHotPlugTest", device) {
  caption = getLocalizedString("Power supply hot-plug insertion and removal test");
  description = getLocalizedString("Verify hot-plug power supplies are actually inserted or removed");
  setFlags();
}

PowerSupplyHotPlugTestIPMI::PowerSupplyHotPlugTestIPMI(const PowerSupplyHotPlugTestIPMI& other)
    : HotPlugTest(other) {}

DummyPowerSupplyDeviceIPMI& PowerSupplyHotPlugTestIPMI::device() {
  auto* device = GetDeviceAs<DummyPowerSupplyDeviceIPMI>();
  if (!device) throw noSupplies();
  return *device;
}

void PowerSupplyHotPlugTestIPMI::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  streamText(stream, storing);
}

// Keeps each sensor's number and entity instance as plain bytes, so nothing refers to the local
// summary afterwards. The order of the summary is kept, and GetSensorNumber relies on it.
void PowerSupplyHotPlugTestIPMI::LoadPowerSupplySensors() {
  sensors.clear();
  const XmlObject summary = parseIpmiSummary(dvmGetIPMISummary());
  for (const XmlObject* node : summary.selectNodes("property", "@sensortypecode='8' @entityid='10'")) {
    auto decimal = [&](const char* name) {
      try {
        return static_cast<std::uint8_t>(parselong(node->getAttribute(name, ""), 10));
      } catch (const std::exception&) {
        // A value that cannot be parsed becomes 0. As an entity instance, 0 never equals index +
        // 1, so GetSensorNumber rejects such an entry when two or more sensors are loaded.
        return std::uint8_t{0};
      }
    };
    sensors.emplace_back(decimal("sensornumber"), decimal("entityinstance"));
  }
}

// Maps a supply index to its sensor number, and needs LoadPowerSupplySensors to have run. With
// fewer than two sensors the result is 0. Otherwise position and instance must agree: index 1
// needs the second entry to carry instance 2, and any mismatch throws rather than reading another
// supply's sensor.
std::uint8_t PowerSupplyHotPlugTestIPMI::GetSensorNumber(std::uint32_t index) {
  if (sensors.size() < 2) return 0;
  if (index < sensors.size() && sensors[index].second == index + 1) return sensors[index].first;
  throw ZunError("PowerSupply Index did not match with entity instance", "", "");
}

std::uint8_t PowerSupplyHotPlugTestIPMI::ReadPowerSupplyState(std::uint32_t index) {
  const std::uint8_t number = GetSensorNumber(index);
  IpmiSensorInfo info;
  std::uint8_t state = 0;
  // An unsuccessful reading is returned as 0, which looks the same as a state with no bits set.
  return info.GetSensorReading(number, state, false) ? state : 0;
}

// Bit 0 means present and bit 1 means failed. State 0x01 is a seated, working supply, and 0x03 is
// one still seated but without power.
bool PowerSupplyHotPlugTestIPMI::IsPresent(std::uint32_t index) { return ReadPowerSupplyState(index) & 0x01; }
bool PowerSupplyHotPlugTestIPMI::IsWorking(std::uint32_t index) { return !(ReadPowerSupplyState(index) & 0x02); }

// Redundancy is the criterion for hot-plug on this path. As in the health driver variant, having
// no supply at all throws instead of returning false.
bool PowerSupplyHotPlugTestIPMI::HasHotPlugPowerSupply() {
  if (device().GetPresentPowerSupplyCount() == 0) throw noSupplies();
  return device().IsPowerRedundant();
}

bool PowerSupplyHotPlugTestIPMI::GetFruInfo(std::uint32_t index, std::uint8_t& bus, std::uint8_t& address,
                                            std::uint8_t& offset) {
  try {
    XmlObject entry;
    // Entries are looked up by a number counted from 1, so index 0 asks for supply 1.
    if (!findSupplyFruEntry(static_cast<std::uint8_t>(index + 1), entry)) return false;
    if (!hexAttribute(entry, "bus", bus) || !hexAttribute(entry, "deviceAddress", address)) return false;
    if (!hexAttribute(entry, "psTypeOffset", offset)) {
      debugPrint("no psTypeOffset, setting the psType offset to 0xBF \n");
      offset = defaultTypeOffset;
    }
    return true;
  } catch (const ZunError& error) {
    debugPrint("PowerSupplyHotPlugTestIPMI::GetFruInfo: %s\n", error.caption.c_str());
    return false;
  } catch (const std::exception& error) {
    debugPrint("PowerSupplyHotPlugTestIPMI::GetFruInfo: %s\n", error.what());
    return false;
  }
}

bool PowerSupplyHotPlugTestIPMI::MasterWriteRead(std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                                                 std::uint8_t count, std::uint8_t& byte) {
  IpmiReply reply;
  // The checks build on each other: the call must succeed, the completion code must be good, and
  // at least one data byte must have arrived before data[0] is read. On failure the output byte is
  // left untouched.
  if (!ipmii2c::MasterWriteRead(0, bus, address, &offset, 1, count, reply, 20) || !ipmii2c::CompletionCodeOk(reply) ||
      reply.dataLength < 1)
    return false;
  byte = reply.data[0];
  return true;
}

bool PowerSupplyHotPlugTestIPMI::IsAcPowerSupply(std::uint8_t bus, std::uint8_t address, std::uint8_t offset) {
  std::uint8_t byte = 0;
  // The byte is tested only after a successful transfer, so a supply that does not answer counts
  // as not AC and is passed over.
  return MasterWriteRead(bus, address, offset, 1, byte) && (byte & 0x80);
}

bool PowerSupplyHotPlugTestIPMI::DoRun(XmlObject&) try {
  // This variant has no timeout parameter; each wait is fixed at about 30 seconds.
  constexpr int polls = 30;
  DummyPowerSupplyDeviceIPMI& supplies = device();
  int32_t count = supplies.GetPresentPowerSupplyCount();
  if (count == 0) throw noSupplies();
  if (count == 1) {
    acknowledge(allSuppliesText);
    waitFor(polls, [&] { return (count = supplies.GetPresentPowerSupplyCount()) > 1; });
    if (count == 1) throw noHotPlug();
  }
  if (!HasHotPlugPowerSupply()) throw noHotPlug();
  // Must come before the first ReadPowerSupplyState, which finds its sensor number in this list.
  // It runs after the wait above, so it reflects the supplies installed by then.
  LoadPowerSupplySensors();
  const int32_t sensorCount = supplies.GetPowerSupplySensorCount();
  std::vector<bool> ac(static_cast<std::size_t>(sensorCount > 0 ? sensorCount : 0), false);
  for (int32_t i = 0; i < sensorCount; ++i) {
    std::uint8_t bus = 0, address = 0, offset = 0;
    const auto index = static_cast<std::uint32_t>(i);
    ac[index] = GetFruInfo(index, bus, address, offset) && IsAcPowerSupply(bus, address, offset);
  }
  // Bounded by the supplies present as well as by the sensors; the second bound also keeps j
  // inside the ac list, which has one element for each sensor.
  for (int32_t j = 0; j < count && j < sensorCount; ++j) {
    if (!ac[static_cast<std::size_t>(j)]) continue;
    const auto index = static_cast<std::uint32_t>(j);
    instruct(unplugText, unplugPicture, j + 1);
    // One reading serves both bits, and both must be set: state 0x03 means the power is gone while
    // the supply is still seated.
    if (!waitFor(polls, [&] {
          const std::uint8_t state = ReadPowerSupplyState(index);
          return (state & 0x02) && (state & 0x01);
        }))
      throw slotFailure(unplugFailure, j + 1);
    instruct(removeText, removePicture, j + 1);
    if (!waitFor(polls, [&] { return !(ReadPowerSupplyState(index) & 0x01); })) throw slotFailure(removeFailure, j + 1);
    instruct(insertText, insertPicture, j + 1);
    // The reverse of the unplug step: presence set and failure clear, as in state 0x01.
    if (!waitFor(polls, [&] {
          const std::uint8_t state = ReadPowerSupplyState(index);
          return (state & 0x01) && !(state & 0x02);
        }))
      throw slotFailure(insertFailure, j + 1);
  }
  return true;
} catch (const Canceled&) {
  return false;
}

// ---- in pairs ----

PairPowerSupplyHotPlugTest::PairPowerSupplyHotPlugTest() { setFlags(); }

PairPowerSupplyHotPlugTest::PairPowerSupplyHotPlugTest(DummyPowerSupplyDevice* device)
    : HotPlugTest("PairPowerSupplyHotPlugTest", device) {
  caption = getLocalizedString("Pair power supply hot-plug insertion and removal test");
  description = getLocalizedString("Verify hot-plug power supplies are actually inserted or removed in pairs");
  setFlags();
  try {
    // This number decides in DoRun between single and pair mode, so the mode follows the supplies
    // found at construction and not those working when the test runs.
    initnumOfPowSupply = static_cast<std::uint32_t>(device->GetWorkingPowerSupplyCount());
  } catch (const ZunError& error) {
    // Mend: the catalog lists the test whatever the health driver says.
    debugPrint("PairPowerSupplyHotPlugTest: %s\n", error.caption.c_str());
  }
  debugPrint("initnumOfPowSupply is %d", static_cast<int>(initnumOfPowSupply));
}

// The count has to be carried along, or a copy could choose another mode than its source.
PairPowerSupplyHotPlugTest::PairPowerSupplyHotPlugTest(const PairPowerSupplyHotPlugTest& other)
    : HotPlugTest(other), initnumOfPowSupply(other.initnumOfPowSupply) {}

DummyPowerSupplyDevice& PairPowerSupplyHotPlugTest::device() {
  auto* device = GetDeviceAs<DummyPowerSupplyDevice>();
  if (!device) throw ZunError("Unable to open health driver (IIC)", "", "");
  return *device;
}

void PairPowerSupplyHotPlugTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  // Both directions keep the same order: base data, text, then the count. The count passes through
  // a signed 32-bit value and is cast back on reading.
  streamText(stream, storing);
  if (storing) stream.output().writeInt32(static_cast<std::int32_t>(initnumOfPowSupply));
  else initnumOfPowSupply = static_cast<std::uint32_t>(stream.input().readInt32());
}

bool PairPowerSupplyHotPlugTest::IsPresent(std::uint32_t index) { return slotState(index).present; }
bool PairPowerSupplyHotPlugTest::IsWorking(std::uint32_t index) { return slotState(index).working; }
bool PairPowerSupplyHotPlugTest::HasHotPlugPowerSupply() { return anyHotPlug(device()); }

bool PairPowerSupplyHotPlugTest::DoRun(XmlObject&) try {
  constexpr int polls = 10;
  DummyPowerSupplyDevice& supplies = device();
  int32_t count = supplies.GetWorkingPowerSupplyCount();
  if (count == 0) throw noSupplies();
  // Checked before the prompt for more supplies, so a single supply that is not hot-plug capable
  // ends the run without asking the operator for anything.
  if (!HasHotPlugPowerSupply()) throw noHotPlug();
  if (count == 1) {
    acknowledge(allSuppliesText);
    // Installing further supplies gets twice as many polls as the single steps below.
    waitFor(20, [&] { return (count = supplies.GetWorkingPowerSupplyCount()) > 1; });
    if (count == 1) throw noHotPlug();
  }
  // One supply through its three steps; in pair mode its insert also needs it working.
  auto alone = [&](std::uint32_t i, bool insertNeedsBoth) {
    const int slot = static_cast<int>(i) + 1;
    instruct(unplugText, unplugPicture, slot);
    if (!waitFor(polls, [&] { return !slotState(i).working; })) throw slotFailure(unplugFailure, slot);
    instruct(removeText, removePicture, slot);
    if (!waitFor(polls, [&] { return !slotState(i).present; })) throw slotFailure(removeFailure, slot);
    instruct(insertText, insertPicture, slot);
    auto inserted = [&] {
      const PowerSlotState s = slotState(i);
      // In single mode either sign of the supply is enough; in pair mode it must be seated and
      // delivering power.
      return insertNeedsBoth ? s.present && s.working : s.present || s.working;
    };
    // In pair mode a supply that comes up just after the last poll is still accepted through one
    // more reading. Single mode gets no such second look.
    if (!waitFor(polls, inserted) && !(insertNeedsBoth && inserted())) throw slotFailure(insertFailure, slot);
  };
  const auto working = static_cast<std::uint32_t>(count);
  // Up to two supplies are handled one by one, since pulling both together would leave none of
  // them running. The listed machine id does the same for any count.
  if (initnumOfPowSupply <= 2 || dvmGetMachineId() == 0x0777) {
    for (std::uint32_t i = 0; i < working; ++i) alone(i, false);
    return true;
  }
  // Steps through the supplies in twos: with 5 working, slots 1 and 2 go together, then 3 and 4,
  // and slot 5 is left over.
  for (std::uint32_t i = 0; i < working; i += 2) {
    // Mend: with an odd count the last supply has no partner in the slot list; it runs alone.
    if (i + 1 >= working) {
      alone(i, true);
      break;
    }
    const int first = static_cast<int>(i) + 1, second = first + 1;
    instruct(unplugText, unplugPicture, first, second);
    // The wait only tells that the pair as a whole did not get there, so each slot is read again
    // to name the one at fault. If both have lost power in the meantime, neither check throws and
    // the run goes on.
    if (!waitFor(polls, [&] { return !slotState(i).working && !slotState(i + 1).working; })) {
      if (slotState(i).working) throw slotFailure(unplugFailure, first);
      if (slotState(i + 1).working) throw slotFailure(unplugFailure, second);
    }
    instruct(removeText, removePicture, first, second);
    if (!waitFor(polls, [&] { return !slotState(i).present && !slotState(i + 1).present; })) {
      if (slotState(i).present) throw slotFailure(removeFailure, first);
      if (slotState(i + 1).present) throw slotFailure(removeFailure, second);
    }
    // The pair comes out together but goes back one at a time, so each prompt and each failure
    // concerns exactly one slot.
    for (std::uint32_t k : {i, i + 1}) {
      instruct(insertText, insertPicture, static_cast<int>(k) + 1);
      auto inserted = [&] {
        const PowerSlotState s = slotState(k);
        return s.present && s.working;
      };
      // A last reading after the time is up accepts a supply that started working just after the
      // final poll.
      if (!waitFor(polls, inserted) && !inserted()) throw slotFailure(insertFailure, static_cast<int>(k) + 1);
    }
  }
  return true;
} catch (const Canceled&) {
  return false;
}

namespace sysman::detail {
// Replaces the pause for all hot-plug tests in the process. Passing an empty function brings back
// the one-second sleep.
void setHotPlugPollPauseForTests(std::function<void()> pause) { pollPause() = std::move(pause); }
}  // namespace sysman::detail

// The template's member functions are defined in this source file, so these instantiations provide
// them to code that sees only their declarations. A further test class built on HotPlugTest needs
// its own line here.
template class HotPlugTest<PowerSupplyHotPlugTest>;
template class HotPlugTest<PowerSupplyHotPlugTestIPMI>;
template class HotPlugTest<PairPowerSupplyHotPlugTest>;
