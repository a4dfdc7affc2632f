// The component's inventory of discovered devices and the parent/child associations between them, and
// the identifiers devices are stored under.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>

#include "tc/thermal/discovery/discovereddevice.h"

class DiscoveryRepositoryImpl : public DiscoveryRepository {
 public:
  void addDiscoveredDevice(const DiscoveredDevice& device) override;
  bool hasDiscoveredDevice(const std::string& identifier) const override;
  DiscoveredDevice getDiscoveredDevice(const std::string& identifier) const override;
  std::vector<std::string> getDeviceIdentifiers() const override;
  // std::invalid_argument for one device twice or a device not held; std::domain_error for a pair
  // already associated.
  void associate(const std::string& parent, const std::string& child) override;
  std::vector<std::string> getParents(const std::string& identifier) const override;
  std::vector<std::string> getChildren(const std::string& identifier) const override;
  std::vector<std::string> findDeviceIdentifiers(const DeviceType& type,
                                                 const std::vector<Property>& required) const override;
  void swap(DiscoveryRepository& other) override;
  // Forgets every device and association, so a new discovery starts from nothing.
  void clear();

 private:
  typedef std::map<std::string, std::vector<std::string> > Links;
  const DiscoveredDevice* find(const std::string& identifier) const;

  std::vector<DiscoveredDevice> devices_;
  Links parents_;
  Links children_;
  // Each device's place in devices_, and every (parent, child) pair: a loaded file of many devices or
  // associations is read in time proportional to its size, not to its square.
  std::unordered_map<std::string, std::size_t> places_;
  std::set<std::pair<std::string, std::string> > pairs_;
};

// The type name and a number: counted per type, or the number given (a sensor's own number).
class DeviceIdentifierGenerator : private boost::noncopyable {
 public:
  virtual ~DeviceIdentifierGenerator() = default;
  // std::invalid_argument for the unsupported type.
  virtual std::string generateIdentifier(const DeviceType& type);
  virtual std::string setIdentifier(const DeviceType& type, std::uint8_t number);
  // Counting starts again at 1 for every type.
  void reset() { counters_.clear(); }

 private:
  std::map<int, std::uint32_t> counters_;
};
