/*
 * Holds discovered devices in the order they were added, links them as parents and children, and
 * builds identifiers from a type name and a number. Every look-up by identifier goes through
 * find(), which turns the identifier into a position in devices_. Devices have to be added before
 * associate() can link them, and its checks throw before either link list changes. Devices leave
 * only as a whole, through swap() or clear(), so stored positions stay right.
 */
#include "tc/thermal/repository/discoveryrepository.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include <boost/format.hpp>

// The pointer leads into devices_, so it holds only until the next add, swap or clear: a growing
// vector moves its elements. Callers here use it at once, and getDiscoveredDevice() hands out a
// copy.
const DiscoveredDevice* DiscoveryRepositoryImpl::find(const std::string& identifier) const {
  const auto found = places_.find(identifier);
  return found == places_.end() ? nullptr : &devices_[found->second];
}

void DiscoveryRepositoryImpl::addDiscoveredDevice(const DiscoveredDevice& device) {
  if (hasDiscoveredDevice(device.getIdentifier()))
    throw std::domain_error("DiscoveryRepositoryImpl::addDiscoveredDevice(): a device with identifier '" +
                            device.getIdentifier() + "' already exists.");
  devices_.push_back(device);
  // Taken after the push_back, so size() - 1 is the new device's own position: 0 for the first, 1
  // for the second.
  places_.emplace(device.getIdentifier(), devices_.size() - 1);
}

bool DiscoveryRepositoryImpl::hasDiscoveredDevice(const std::string& identifier) const {
  return find(identifier) != nullptr;
}

DiscoveredDevice DiscoveryRepositoryImpl::getDiscoveredDevice(const std::string& identifier) const {
  if (const DiscoveredDevice* device = find(identifier)) return *device;
  throw std::domain_error("DiscoveryRepositoryImpl::getDiscoveredDevice(): device identifier '" + identifier +
                          "' not found.");
}

std::vector<std::string> DiscoveryRepositoryImpl::getDeviceIdentifiers() const {
  std::vector<std::string> identifiers;
  for (const DiscoveredDevice& device : devices_) identifiers.push_back(device.getIdentifier());
  return identifiers;
}

void DiscoveryRepositoryImpl::associate(const std::string& parent, const std::string& child) {
  const char* const function = "DiscoveryRepositoryImpl::associate";
  // The order of the checks decides the error: one unknown identifier given twice is reported as
  // the same device, not as missing, and of two unknown devices the parent is named.
  if (parent == child)
    throw std::invalid_argument(
        (boost::format("%1%: The parent and child cannot be the same device.\nparent = \"%2%\"\nchild = \"%3%\"") %
         function % parent % child)
            .str());
  if (!hasDiscoveredDevice(parent))
    throw std::invalid_argument(
        (boost::format("%1%: The parent device is not in the repository.\nparent = \"%2%\"") % function % parent)
            .str());
  if (!hasDiscoveredDevice(child))
    throw std::invalid_argument(
        (boost::format("%1%: The child device is not in the repository.\nchild = \"%2%\"") % function % child).str());
  // Both lists gain a pair together, so a pair in neither is new to both.
  if (!pairs_.emplace(parent, child).second)
    throw std::domain_error("DiscoveryRepositoryImpl::associate(): the device with identifier '" + parent +
                            "' is already a parent of the device with identifier '" + child + "'.");
  // operator[] makes the list at a device's first link. associate("power1", "fan1") appends
  // "power1" to parents_["fan1"] and "fan1" to children_["power1"], so each list keeps call order.
  parents_[child].push_back(parent);
  children_[parent].push_back(child);
}

// An identifier the repository does not hold gives the same empty list as a device without
// parents; nothing is thrown.
std::vector<std::string> DiscoveryRepositoryImpl::getParents(const std::string& identifier) const {
  const Links::const_iterator found = parents_.find(identifier);
  return found == parents_.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> DiscoveryRepositoryImpl::getChildren(const std::string& identifier) const {
  const Links::const_iterator found = children_.find(identifier);
  return found == children_.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> DiscoveryRepositoryImpl::findDeviceIdentifiers(const DeviceType& type,
                                                                        const std::vector<Property>& required) const {
  std::vector<std::string> identifiers;
  for (const DiscoveredDevice& device : devices_) {
    if (device.getType().getID() != type.getID()) continue;
    // With nothing required, all_of is true and each device of the type matches. hasProperty()
    // comes first so that a device lacking the property does not match a required empty value.
    const bool matches = std::all_of(required.begin(), required.end(), [&](const Property& property) {
      return device.hasProperty(property.getName()) &&
             device.getPropertyValue(property.getName()) == property.getValue();
    });
    if (matches) identifiers.push_back(device.getIdentifier());
  }
  return identifiers;
}

void DiscoveryRepositoryImpl::swap(DiscoveryRepository& other) {
  // The reference cast throws std::bad_cast for another implementation before any member has
  // moved. All five members must change hands together, since places_ holds positions in this
  // devices_ and pairs_ mirrors the two link lists.
  DiscoveryRepositoryImpl& same = dynamic_cast<DiscoveryRepositoryImpl&>(other);
  devices_.swap(same.devices_);
  parents_.swap(same.parents_);
  children_.swap(same.children_);
  places_.swap(same.places_);
  pairs_.swap(same.pairs_);
}

void DiscoveryRepositoryImpl::clear() {
  DiscoveryRepositoryImpl empty;
  swap(empty);
}

std::string DeviceIdentifierGenerator::generateIdentifier(const DeviceType& type) {
  if (type == DeviceType::UNSUPPORTED)
    throw std::invalid_argument(
        "DeviceIdentifierGenerator::generateIdentifier() Attempting to generate identifier for an unsupported device "
        "type");
  const std::string name = DeviceType::toString(type);
  // A type not counted yet starts at 0 and is incremented before use, so its first identifier ends
  // in 1 and the next in 2.
  return name + std::to_string(++counters_[type.getID()]);
}

// Leaves counters_ alone: after number 7 is given here, generateIdentifier() still begins at 1 for
// that type.
std::string DeviceIdentifierGenerator::setIdentifier(const DeviceType& type, std::uint8_t number) {
  if (type == DeviceType::UNSUPPORTED)
    throw std::invalid_argument(
        "DeviceIdentifierGenerator::setIdentifier() Attempting to set identifier for an unsupported device type");
  return DeviceType::toString(type) + std::to_string(static_cast<unsigned>(number));
}
