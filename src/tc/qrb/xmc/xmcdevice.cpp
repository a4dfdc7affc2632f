/*
 * Binds a management-processor device to its controller and to its bus and device numbers, looked
 * up in the system configuration by the device's description. Initialize gives bindFrom the
 * device's own entry first and, if nothing there matches, the default entry; DoID runs it before
 * writing any attribute unless only a catalog is wanted. The controller pointer is either borrowed
 * from ControllerORB or an alias of restoredController, the object the device owns after a load,
 * and copying, loading and rebinding keep the two in step.
 */
#include "tc/qrb/xmc/xmcdevice.h"

#include <new>
#include <typeinfo>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "vm/hardware/sysconf.h"
#include "vm/mp/controllerorb.h"
#include "vm/mp/tamselcontroller.h"

ZUN_REGISTER_PERSISTENT(XMCDevice);

namespace {

// Index i here and in generationTypes stands for the same generation, i + 1, so both arrays must
// keep the same length and order.
const char* const generationTexts[] = {"Integrated Tevron", "Integrated Tevron II", "Integrated Tevron III",
                                       "Integrated Tevron IV"};
const char* const generationTypes[] = {"XMC", "XMC2", "XMC3", "XMC4"};

[[noreturn]] void noController() {
  ZunError error("Failed to get valid controller", "", "");
  error.applyErrorTable("ENUMERATE", "DummyTest");
  throw error;
}

// The attribute is read as hexadecimal, so "1A" gives 26. A text that parselong rejects is only
// logged and value keeps what it held, so the binding itself still succeeds.
void parseHexByte(const XmlObject& entry, const char* attribute, std::uint8_t& value) {
  try {
    value = static_cast<std::uint8_t>(parselong(entry.getAttribute(attribute, ""), 16));
  } catch (const std::exception& error) {
    debugPrint("exception: %s\n", error.what());
  }
}

}  // namespace

int xmcGeneration(const std::string& description) {
  for (int i = 0; i < 4; ++i)
    if (description == getLocalizedString(generationTexts[i])) return i + 1;
  return 0;
}

XMCDevice::XMCDevice(const XMCDevice& other)
    : Device(other),
      controller(other.controller),
      bus(other.bus),
      device(other.device),
      firstText(other.firstText),
      secondText(other.secondText) {
  // The pointer copied above would lead into the other device's own controller, which dies with
  // that device, so an owned controller is cloned and the pointer moved to the clone. A borrowed
  // one stays shared.
  if (other.restoredController) {
    restoredController = std::make_unique<TamselController>(*other.restoredController);
    controller = restoredController.get();
  }
}

XMCDevice::~XMCDevice() = default;

void XMCDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectPointer(controller);
    out.writeByte(bus);
    out.writeByte(device);
    out.writeString(firstText);
    out.writeString(secondText);
    return;
  }
  iptstream& in = stream.input();
  // Read as the class it must be: the stream refuses another class. The device owns what it reads: a
  // controller another device named first (the factory bound both to one) comes as a copy of its own.
  TamselController* restored = nullptr;
  in.readOwnedPointer(restored);
  restoredController.reset(restored);
  controller = restored;
  bus = in.readByte();
  device = in.readByte();
  in.readString(firstText);
  in.readString(secondText);
}

void XMCDevice::Assign(const Persistent& other) {
  const auto* same = dynamic_cast<const XMCDevice*>(&other);
  // The self check is essential because the destructor below runs before the source is copied. An
  // object of another class is ignored without an error.
  if (!same || same == this || typeid(*same) != typeid(*this)) return;
  this->~XMCDevice();
  new (this) XMCDevice(*same);
}

bool XMCDevice::bindFrom(const XmlObject& entry, bool defaultEntry) {
  const std::string description = GetDescription();
  std::vector<const XmlObject*> candidates;
  for (int i = 0; i < 4; ++i) {
    if (description != getLocalizedString(generationTexts[i])) continue;
    for (const XmlObject* node : entry.selectNodes("APPARATUS", formatString("@type='%s'", generationTypes[i])))
      candidates.push_back(node);
  }
  if (candidates.empty()) return false;
  if (defaultEntry)
    debugPrint("XMC device found in sysconf.xml default entry\n");
  else
    debugPrint("XMC device found in sysconf.xml for %s\n", description.c_str());
  const XmlObject& chosen = *candidates.front();
  const std::string name = chosen.getAttribute("controller", "");
  Controller* found = defaultEntry ? ControllerORB::Instance().GetDefaultController(name)
                                   : ControllerORB::Instance().GetController(name);
  auto* tamsel = dynamic_cast<TamselController*>(found);
  // An entry that names no TamselController is an error, not a miss: the ZunError passes through
  // Initialize, which then does not try the default entry.
  if (!tamsel) noController();
  controller = tamsel;
  // The pointer already leads to the new controller, so freeing the one from an earlier load
  // leaves nothing dangling.
  restoredController.reset();
  parseHexByte(chosen, "bus", bus);
  parseHexByte(chosen, "device", device);
  return true;
}

void XMCDevice::Initialize() {
  try {
    XmlObject entry;
    const std::string text = GetUnprobedDeviceXmlString();
    if (!text.empty()) entry.parseXml(text);
    if (bindFrom(entry, false)) return;
  } catch (ZunError&) {
    // Not a reason to try the default entry.
    throw;
  } catch (const std::exception& error) {
    debugPrint("exception: %s\n", error.what());
  } catch (...) {
    debugPrint("unknown exception\n");
  }
  debugPrint("No XMC entry found for the key specified, checking generic device info (key=0000)...\n");
  XmlObject entry;
  const std::string text = GetDefaultSystemXmlString();
  if (!text.empty()) entry.parseXml(text);
  if (bindFrom(entry, true)) return;
  debugPrint(" No XMC entry found in sysconf.xml!\n");
  noController();
}

void XMCDevice::DoID(XmlObject& element, bool catalogOnly) {
  if (!catalogOnly) Initialize();
  element.setStringAttribute("category",
                             getLocalizedString("Remote Management") + "|" + getLocalizedString("System Management"));
  element.setStringAttribute("caption", GetCaption());
  element.setStringAttribute("description", GetDescription());
}
