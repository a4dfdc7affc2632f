// Builds one discovered device property by property, grouped properties named by their group path;
// unread or empty values become the marker texts and unsupported properties are left out.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "tc/thermal/discovery/discovereddevice.h"

class DiscoveredDeviceBuilder : private boost::noncopyable {
 public:
  virtual ~DiscoveredDeviceBuilder() = default;
  virtual void beginGroup(const std::string& groupName) = 0;
  virtual void addProperty(const std::string& name, const std::string& value) = 0;
  virtual void addProperty(const std::string& name, const std::string& value,
                           const std::vector<EventStatus>& eventStatuses) = 0;
  virtual void endGroup() = 0;
  virtual void endAllGroups() = 0;
  virtual DiscoveredDevice getDiscoveredDevice() const = 0;
};

class DiscoveredDeviceBuilderImpl : public DiscoveredDeviceBuilder {
 public:
  DiscoveredDeviceBuilderImpl(const std::string& identifier, const DeviceType& type)
      : identifier_(identifier), type_(type) {}
  void beginGroup(const std::string& groupName) override { groups_.push_back(groupName); }
  void addProperty(const std::string& name, const std::string& value) override;
  // std::invalid_argument for an invalid name or one already added under the same groups.
  void addProperty(const std::string& name, const std::string& value,
                   const std::vector<EventStatus>& eventStatuses) override;
  // std::domain_error when no group is open.
  void endGroup() override;
  void endAllGroups() override { groups_.clear(); }
  // std::domain_error while a group is open.
  DiscoveredDevice getDiscoveredDevice() const override;

 private:
  std::vector<Property> properties_;
  std::string identifier_;
  DeviceType type_;
  std::vector<std::string> groups_;
};
