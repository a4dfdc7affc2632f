// The component's tests as templates: which devices a test applies to, how it behaves and which
// parameters it has; device templates add parameters to every test of the devices they match.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>

#include "tc/thermal/base/devicetype.h"
#include "tc/thermal/catalog/testparameters.h"

class DiscoveredDevice;

typedef boost::function<bool(const std::string&)> PropertyFilterPredicate;

// A device type and conditions on the device's property values.
class DeviceAssociator {
 public:
  DeviceAssociator(const DeviceType& deviceType) : deviceType_(deviceType) {}  // NOLINT(google-explicit-constructor)
  virtual ~DeviceAssociator() = default;
  virtual DeviceType getDeviceType() const { return deviceType_; }
  // std::invalid_argument for a name that is no property name or already has a filter.
  virtual void addFilterPredicate(const std::string& propertyName, PropertyFilterPredicate predicate);
  // The type first; then every filter in name order, a property without a usable value failing it.
  virtual bool matches(const DiscoveredDevice& device) const;

 private:
  DeviceType deviceType_;
  std::map<std::string, PropertyFilterPredicate> filters_;
};

struct TestTemplateFlags {
  bool destructive = false;
  bool interactive = false;
  bool requiresMedia = false;
  bool requiresEquipment = false;
  bool requiresWindow = false;
  bool localOnly = false;
  bool singleThread = false;
  bool romTest = false;
  bool quick = false;
  bool complete = true;
  bool fieldtest = false;
};

struct TestTemplate {
  TestTemplate(const std::string& name, const DeviceAssociator& associator, const TestTemplateFlags& flags,
               const TestParameters& parameters)
      : name(name), associator(associator), flags(flags), parameters(parameters) {}
  std::string name;
  DeviceAssociator associator;
  TestTemplateFlags flags;
  TestParameters parameters;
};

struct DeviceTemplate {
  DeviceTemplate(const TestParameters& parameters, const DeviceAssociator& associator)
      : parameters(parameters), associator(associator) {}
  TestParameters parameters;
  DeviceAssociator associator;
};

class TestCatalogTemplateManager : private boost::noncopyable {
 public:
  virtual ~TestCatalogTemplateManager() = default;
  virtual void addTestTemplate(const TestTemplate& testTemplate) { testTemplates_.push_back(testTemplate); }
  virtual void addDeviceTemplate(const DeviceTemplate& deviceTemplate) { deviceTemplates_.push_back(deviceTemplate); }
  virtual std::vector<TestTemplate> getTestTemplates() const { return testTemplates_; }
  // In insertion order.
  virtual std::vector<TestTemplate> getAvailableTestTemplates(const DiscoveredDevice& device) const;
  // The start set and the parameters of every matching device template, which must not share a key.
  virtual TestParameters getDeviceParameters(const DiscoveredDevice& device, const TestParameters& start) const;
  // The first available template of the name, with the device's parameters added.
  virtual TestTemplate createAvailableTestTemplate(const DiscoveredDevice& device,
                                                   const std::string& templateName) const;

 private:
  std::vector<TestTemplate> testTemplates_;
  std::vector<DeviceTemplate> deviceTemplates_;
};

// The interface through which the modules reach the component's test catalog.
class TestCatalog : private boost::noncopyable {
 public:
  virtual ~TestCatalog() = default;
  virtual std::vector<TestTemplate> getAvailableTestTemplates(const DiscoveredDevice& device) const = 0;
  virtual std::vector<TestTemplate> getTestTemplates() const = 0;
  virtual TestTemplate createAvailableTestTemplate(const DiscoveredDevice& device,
                                                   const std::string& templateName) const = 0;
  virtual TestParameters getDeviceParameters(const DiscoveredDevice& device) const = 0;
};
