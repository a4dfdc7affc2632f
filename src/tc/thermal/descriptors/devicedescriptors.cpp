/*
 * Turns a discovered device into the caption, description and location shown to the user, choosing
 * by the number of its type. Captions mostly fill a catalog message with the number at the end of
 * the device's identifier, and for several storage types add the slot of the controller found
 * among the device's parents in the repository. Descriptions mostly put together property values
 * and skip those that are not usable. Catalog texts are rendered at each call, so they follow the
 * stringifier's current language. Failures of the board lookup are logged and caught here, and the
 * device's model property then takes its place.
 */
#include "tc/thermal/descriptors/devicedescriptors.h"

#include <typeinfo>
#include <vector>

#include "tc/thermal/base/utility.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/files/pciboardsreader.h"
#include "tc/thermal/files/usermessagecatalog.h"

namespace {

// The switches and comparisons below match these numbers against the device's type, so they have
// to equal the ids that getID() returns. A type without a case is captioned by its identifier and
// described by an empty text.
enum TypeId {
  backplane = 1, bmcDevice = 2, bpNVMe = 3, expressBaySwitch = 5, hardDriveOtherPort = 6, fanSlot = 7,
  fanGroup = 8, flashDrive = 11, hardDrive = 12, internalHealthLED_Device = 13, powerSupplyGroup = 14,
  grevantis = 15, ioAccelerator = 16, keyboard = 17, logicalDrive = 18, mouse = 19, nonDiskDevice = 20,
  nvmeDrive = 21, offlinePhysicalDrive = 24, opticalDrive = 25, powerManagementPIC = 26, powerSlot = 27,
  processorPackage = 29, processorSubsystem = 30, rdxRemovableDrive = 31, removableDrive = 32, sasCable = 34,
  sdCard = 35, pennock = 36, pennocks = 37, storageController = 38, storageControllerCache = 39,
  storageControllerCacheBackupPower = 40, storageEnclosureCoolingFan = 42, portA1_SAS_Connector = 43,
  portA2_SAS_Connector = 44, portB1_SAS_Connector = 45, portB2_SAS_Connector = 46, storageEnclosurePowerSupply = 47,
  storageEnclosureProcessor = 48, storageEnclosureTemperatureSensor = 49, storageExpander = 50, tapeDrive = 51,
  temp = 52, trustedPlatformModule = 53, uidDevice = 54
};

// The trailing digits; none for a text of digits alone.
std::string trailingNumber(const std::string& text) {
  // In "FanSlot7" the last character that is not a digit is at 6, so the result is "7". In "Fan"
  // it is at 2, and substr(3) gives the empty tail, which is allowed because 3 equals the length.
  const std::string::size_type last = text.find_last_not_of("0123456789");
  return last == std::string::npos ? std::string() : text.substr(last + 1);
}

// Missing and empty values look alike to the caller; where the difference matters, `shown` is used
// instead.
std::string value(const DiscoveredDevice& device, const std::string& name) {
  return device.hasUsablePropertyValue(name) ? device.getPropertyValue(name) : std::string();
}

// The first property's value, then each further non-empty one after its separator (when there is text
// before it).
std::string joined(const DiscoveredDevice& device, const std::string& first,
                   std::initializer_list<std::pair<const char*, const char*>> rest) {
  std::string text = value(device, first);
  for (const auto& [separator, name] : rest) {
    const std::string next = value(device, name);
    // An empty value is skipped together with its separator. Capacity "300 GB", no spindle speed,
    // drive type "SAS" and model "M1" give "300 GB, SAS, M1"; without the capacity the text starts
    // at "SAS".
    if (next.empty()) continue;
    if (!text.empty()) text += separator;
    text += next;
  }
  return text;
}

// An empty suffix, as from a device with no controller slot, leaves the caption without a dangling
// comma.
std::string withSuffix(const std::string& text, const std::string& suffix) {
  return suffix.empty() ? text : text + ", " + suffix;
}

// A usable value, "?" when it is usable but empty; nothing when it is not usable.
std::string shown(const DiscoveredDevice& device, const std::string& name) {
  // Told apart from a usable but empty value, so the reader sees "?" where a value exists but says
  // nothing.
  if (!device.hasUsablePropertyValue(name)) return std::string();
  const std::string text = device.getPropertyValue(name);
  return text.empty() ? "?" : text;
}

// Builds the full property name for a member of the drive position: "drivePosition/enclosureBay"
// for "enclosureBay".
std::string drivePosition(const std::string& member) { return "drivePosition/" + member; }

}  // namespace

DeviceDescriptorManagerImpl::DeviceDescriptorManagerImpl(UserMessageStringifier* stringifier,
                                                         DiscoveryRepository* repository, PCI_BoardsFileReader* boards)
    : stringifier_(stringifier), repository_(repository), boards_(boards) {}

// The arguments are applied in the order given, so a caller must list them in the order of the
// message's placeholders.
std::string DeviceDescriptorManagerImpl::text(std::uint64_t key, std::initializer_list<std::string> arguments) const {
  UserMessage message(key);
  // The % operator's result is assigned back, so the arguments add up over the loop before the
  // message is rendered once.
  for (const std::string& argument : arguments) message = message % argument;
  return stringifier_->getString(message);
}

// The slot text of the first parent that is a storage controller with a usable slot number, or ""
// when there is none. It has no leading comma, as withSuffix adds that.
std::string DeviceDescriptorManagerImpl::slotSuffix(const DiscoveredDevice& device) const {
  for (const std::string& parent : repository_->getParents(device.getIdentifier())) {
    const DiscoveredDevice controller = repository_->getDiscoveredDevice(parent);
    // A controller without a usable slot number does not end the search; a later parent may still
    // supply one.
    if (controller.getType() == storageController && controller.hasUsablePropertyValue("pciSlotNumber"))
      return text(803, {controller.getPropertyValue("pciSlotNumber")});
  }
  return std::string();
}

// SATA, SAS and SCSI share one message and differ in its argument. An unknown or missing kind
// falls through to the generic message 802. The slot follows after a comma, if there is a usable
// one.
std::string DeviceDescriptorManagerImpl::controllerCaption(const DiscoveredDevice& controller) const {
  const std::string kind = value(controller, "controllerType");
  std::string caption;
  if (kind == "QACI")
    caption = text(926);
  else if (kind == "SATA" || kind == "SAS" || kind == "SCSI")
    caption = text(804, {kind});
  else if (kind == "CSMI")
    caption = text(928);
  else
    caption = text(802);
  if (controller.hasUsablePropertyValue("pciSlotNumber"))
    caption += ", " + text(927, {controller.getPropertyValue("pciSlotNumber")});
  return caption;
}

std::string DeviceDescriptorManagerImpl::getCaption(const DiscoveredDevice& device) const {
  const std::string& identifier = device.getIdentifier();
  // Empty when the identifier does not end in a digit, or is digits alone; the messages below then
  // get an empty argument.
  const std::string n = trailingNumber(identifier);
  switch (device.getType().getID()) {
    case backplane: return withSuffix(text(1260, {n}), slotSuffix(device));
    // This caption and those of the two groups below are fixed texts, not catalog messages, so
    // they are the same in every language.
    case bmcDevice: return "BMC Device";
    case bpNVMe: return text(1925, {n});
    case expressBaySwitch: return text(2080, {n});
    case hardDriveOtherPort: return withSuffix(text(1370, {n}), slotSuffix(device));
    case fanSlot: return text(1196, {n});
    case fanGroup: return "Fan Group";
    case flashDrive: return text(2075, {n});
    case hardDrive: return withSuffix(text(688, {n}), slotSuffix(device));
    case internalHealthLED_Device: return text(2054);
    case powerSupplyGroup: return "Power Supply Group";
    case grevantis: return text(1282, {n});
    case keyboard: return text(952, {n});
    case logicalDrive: {
      // The device's own logical index goes before the number in its identifier: a drive whose
      // identifier ends in 3 but whose logicalIndex is "1" is captioned with 1.
      const std::string index =
          device.hasUsablePropertyValue("logicalIndex") ? device.getPropertyValue("logicalIndex") : n;
      return withSuffix(text(691, {index}), slotSuffix(device));
    }
    case mouse: return text(1086, {n});
    case nonDiskDevice: return withSuffix(text(1197, {n}), slotSuffix(device));
    case nvmeDrive: return text(2079, {n});
    case offlinePhysicalDrive: return withSuffix(text(866, {n}), slotSuffix(device));
    case opticalDrive: return text(807, {n});
    case powerManagementPIC: return text(1325);
    // Numbered by the label of its power supply, not by the identifier: a label ending in "2"
    // gives 2, and without a usable label the argument is empty.
    case powerSlot: return text(1288, {trailingNumber(value(device, "powerSupplyLabel"))});
    case processorPackage: return text(1115, {n});
    case processorSubsystem: return text(1112);
    case rdxRemovableDrive: return text(808, {n});
    case removableDrive: return text(809, {n});
    case sasCable: return text(1634, {n});
    case sdCard: return text(2074, {n});
    case pennock: {
      // Adds the caption of the first parent that is a hard drive, numbered from that parent's
      // identifier. With 4 for the device and 2 for the drive, the text is message 1228 with 4, a
      // comma, then message 688 with 2.
      for (const std::string& parent : repository_->getParents(identifier))
        if (repository_->getDiscoveredDevice(parent).getType() == hardDrive)
          return text(1228, {n}) + ", " + text(688, {trailingNumber(parent)});
      return text(1228, {n});
    }
    case pennocks: return withSuffix(text(1157, {n}), slotSuffix(device));
    case storageController: return controllerCaption(device);
    case storageControllerCache: return withSuffix(text(924), slotSuffix(device));
    case storageControllerCacheBackupPower: return withSuffix(text(925), slotSuffix(device));
    case storageEnclosureCoolingFan: return text(812, {n});
    case portA1_SAS_Connector: return text(1708, {n});
    case portA2_SAS_Connector: return text(1709, {n});
    // Captioned as their A1 and A2 twins are.
    case portB1_SAS_Connector: return text(1714, {n});
    case portB2_SAS_Connector: return text(1715, {n});
    case storageEnclosurePowerSupply: return text(813, {n});
    case storageEnclosureProcessor: return text(814, {n});
    case storageEnclosureTemperatureSensor: return text(815, {n});
    case storageExpander: return text(822, {n});
    case tapeDrive: {
      const std::string caption = text(816, {n});
      const std::string driveType = value(device, "driveType");
      // A USB drive shows its drive type in parentheses and no slot; any other, one without a
      // drive type included, gets the controller's slot if there is one.
      return driveType == "USB" ? caption + " (" + driveType + ")" : withSuffix(caption, slotSuffix(device));
    }
    case temp: return text(1217, {n});
    case trustedPlatformModule: return text(1331, {n});
    case uidDevice: return text(2093);
    // Types without a case, such as ioAccelerator, show their raw identifier.
    default: return identifier;
  }
}

std::string DeviceDescriptorManagerImpl::getDescription(const DiscoveredDevice& device) const {
  switch (device.getType().getID()) {
    case bmcDevice: return "Provides BMC Information";
    case bpNVMe: return value(device, "bpPlatform");
    case expressBaySwitch: return value(device, "productName");
    // Both ports of a drive are described from the same properties of the device asked about.
    case hardDriveOtherPort:
    case hardDrive:
      return joined(device, "capacity", {{", ", "spindleSpeed"}, {", ", "driveType"}, {", ", "modelNumber"}});
    case fanSlot: return value(device, "tempSensorIDString");
    case fanGroup: return "Device Grouping All Fans";
    case flashDrive: return text(2086);
    case internalHealthLED_Device: return text(2095);
    case powerSupplyGroup: return "Device Grouping All Power Supplies";
    case grevantis: return text(1283);
    case ioAccelerator: {
      std::string board;
      // The call has to be the condition: it fills `board` before the true branch reads it. Its
      // result decides, not the text, so a board found with an empty name is still used.
      return getDescription_PCI_Boards(device, board) ? board : value(device, "model");
    }
    case keyboard:
    case mouse:
    case processorPackage:
      return value(device, "model");
    case logicalDrive:
      // The status is set off by a dash, the other parts by a comma: "100 GB", no fault tolerance
      // text and "OK" give "100 GB - OK".
      return joined(device, "capacity", {{", ", "faultToleranceDescription"}, {" - ", "statusDescription"}});
    case nvmeDrive:
    case storageController:
    case tapeDrive:
      return value(device, "modelNumber");
    case opticalDrive: return joined(device, "driveType", {{", ", "modelNumber"}});
    case powerManagementPIC: return text(1326);
    case powerSlot: return text(1290);
    case rdxRemovableDrive:
    case removableDrive:
      return joined(device, "capacity", {{", ", "modelNumber"}});
    case sdCard: return text(2085);
    case storageControllerCache: return value(device, "totalMemorySize");
    case storageControllerCacheBackupPower: return value(device, "backupPowerType");
    case temp: return text(1818);
    case uidDevice: return text(2094);
    default: return std::string();
  }
}

// Looks up the board's name by its four PCI ids. `description` is changed just before returning
// true and is left alone otherwise, so the caller must go by the result.
bool DeviceDescriptorManagerImpl::getDescription_PCI_Boards(const DiscoveredDevice& device,
                                                            std::string& description) const {
  const char* signature =
      "bool DeviceDescriptorManagerImpl::getDescription_PCI_Boards(const DiscoveredDevice&, std::string&) const";
  try {
    // Comes before findBoard, which searches what was read. It sits inside the try block, so a
    // failure to read the file ends like an unknown board, with false.
    boards_->readFile();
    const std::string vendor = device.getPropertyValue("pci/vendorID");
    const std::string deviceId = device.getPropertyValue("pci/deviceID");
    const std::string subsystemVendor = device.getPropertyValue("pci/subsystemVendorID");
    const std::string subsystem = device.getPropertyValue("pci/subsystemDeviceID");
    // PCI ids are 16 bits wide, hence unsigned short. All four are converted before the search, so
    // one that cannot be converted stops the lookup and leads to the handlers below.
    const unsigned short subsystemId = Utility::our_lexical_cast<unsigned short>(subsystem);
    const unsigned short subsystemVendorId = Utility::our_lexical_cast<unsigned short>(subsystemVendor);
    const unsigned short deviceNumber = Utility::our_lexical_cast<unsigned short>(deviceId);
    const unsigned short vendorId = Utility::our_lexical_cast<unsigned short>(vendor);
    PCI_BoardInfo board;
    // The order is vendor, device, subsystem vendor, subsystem. All four have the same type, so
    // the compiler would not notice two of them swapped.
    if (!boards_->findBoard(vendorId, deviceNumber, subsystemVendorId, subsystemId, board)) return false;
    description = board.name;
    return true;
  } catch (const std::exception& e) {
    // The failure is told on the information tier instead of being passed on, so a device whose
    // board cannot be looked up still gets a description.
    dbg::infoStream(0) << signature << " has caught an exception of type '" << typeid(e).name()
                       << "' with message of: " << e.what() << "; returning false." << std::endl;
  } catch (...) {
    dbg::infoStream(0) << signature << " has caught an unknown exception; returning false." << std::endl;
  }
  // Reached from both handlers, after they have logged.
  return false;
}

std::string DeviceDescriptorManagerImpl::controllerLocation(const DiscoveredDevice& controller) const {
  // `shown` is used for model and slot, so a usable but empty value appears as "?" in the
  // sentence.
  const std::string model = shown(controller, "modelNumber");
  const std::string slot = shown(controller, "pciSlotNumber");
  const std::string kind = value(controller, "controllerType");
  // For kind "QACI", model "P1" and slot "2" the text is message 1486, " P1 ", message 926, a
  // comma, message 927 with 2 and a full stop. In the last branch the assignment, in place of an
  // append, is what drops the head and the model.
  std::string location = text(1486) + " " + model + " ";
  // Any other kind, none included, is told as the generic controller alone: head and model go.
  if (kind == "QACI")
    location += text(926);
  else if (kind == "CSMI")
    location += text(928);
  else if (kind == "Adaptec")
    location += text(802);
  else
    location = text(802);
  return location + ", " + text(927, {slot}) + ".";
}

std::string DeviceDescriptorManagerImpl::getLocation(const DiscoveredDevice& device) const {
  // Three types have a location: hardDrive, pennock and offlinePhysicalDrive.
  if (device.getType() != hardDrive && device.getType() != pennock && device.getType() != offlinePhysicalDrive)
    return std::string();
  const std::string connector = drivePosition("connector");
  const std::string enclosure = drivePosition("enclosureNumber");
  const std::string bay = drivePosition("enclosureBay");
  // Enclosure and bay are both required, as either message below needs them; the connector may be
  // missing.
  if (!device.hasUsablePropertyValue(enclosure) || !device.hasUsablePropertyValue(bay)) return std::string();
  // Message 1066 takes connector, enclosure and bay, in that order; 1067 takes enclosure and bay.
  std::string location = device.hasUsablePropertyValue(connector)
                             ? text(1066, {shown(device, connector), shown(device, enclosure), shown(device, bay)})
                             : text(1067, {shown(device, enclosure), shown(device, bay)});
  for (const std::string& parent : repository_->getParents(device.getIdentifier())) {
    const DiscoveredDevice controller = repository_->getDiscoveredDevice(parent);
    // The first parent that is a storage controller ends the search, whether or not it has a slot
    // number, unlike in slotSuffix. Without such a parent the position stands alone.
    if (controller.getType() == storageController) return location + " " + controllerLocation(controller);
  }
  return location;
}
