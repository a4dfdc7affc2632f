// The device elements of the identification result: a device with its properties grouped into
// structures by their paths, the events of their readings, and its associations with parents and children.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/discovery/discovereddevice.h"

class DeviceDescriptorManager;
class DiscoveryRepository;
class TestCatalog;
class TestXMLifier;
class DeviceDiagnosabilityEvaluator;
class EventXMLifier;
class PropertyDescriptorManager;
class XML_Element;

// Everything the identification result says of the repository's devices, under its root.
class ID_ResultXMLifier : private boost::noncopyable {
 public:
  virtual ~ID_ResultXMLifier() = default;
  virtual void addID_ResultContent(const boost::shared_ptr<XML_Element>& idResult) = 0;
};

class DeviceXMLifier : private boost::noncopyable {
 public:
  virtual ~DeviceXMLifier() = default;
  virtual boost::shared_ptr<XML_Element> addDeviceToID_Result(const DiscoveredDevice& device,
                                                              const boost::shared_ptr<XML_Element>& parent) = 0;
};

class PellixTC_DeviceXMLifier : public DeviceXMLifier {
 public:
  PellixTC_DeviceXMLifier(DeviceDescriptorManager& devices, PropertyDescriptorManager& properties,
                          EventXMLifier& events, DeviceDiagnosabilityEvaluator& diagnosability)
      : devices_(devices), properties_(properties), events_(events), diagnosability_(diagnosability) {}
  // std::invalid_argument for a null parent or a path part that is no property name.
  boost::shared_ptr<XML_Element> addDeviceToID_Result(const DiscoveredDevice& device,
                                                      const boost::shared_ptr<XML_Element>& parent) override;

 private:
  DeviceDescriptorManager& devices_;
  PropertyDescriptorManager& properties_;
  EventXMLifier& events_;
  DeviceDiagnosabilityEvaluator& diagnosability_;
};

class AssociationXMLifier : private boost::noncopyable {
 public:
  virtual ~AssociationXMLifier() = default;
  virtual boost::shared_ptr<XML_Element> addInterfaceToChildDevice(const std::string& parent,
                                                                   const boost::shared_ptr<XML_Element>& element) = 0;
  virtual boost::shared_ptr<XML_Element> addInterfaceToParentDevice(const std::string& child,
                                                                    const boost::shared_ptr<XML_Element>& element) = 0;
  virtual boost::shared_ptr<XML_Element> addParentPropertyToDevice(const DiscoveredDevice& parent,
                                                                   const boost::shared_ptr<XML_Element>& element) = 0;
};

class PellixTC_AssociationXMLifier : public AssociationXMLifier {
 public:
  PellixTC_AssociationXMLifier(DeviceDescriptorManager& devices, PropertyDescriptorManager& properties)
      : devices_(devices), properties_(properties) {}
  boost::shared_ptr<XML_Element> addInterfaceToChildDevice(const std::string& parent,
                                                           const boost::shared_ptr<XML_Element>& element) override;
  boost::shared_ptr<XML_Element> addInterfaceToParentDevice(const std::string& child,
                                                            const boost::shared_ptr<XML_Element>& element) override;
  // Named by the parent's type, "Parent" and a number counted per type within one result.
  boost::shared_ptr<XML_Element> addParentPropertyToDevice(const DiscoveredDevice& parent,
                                                           const boost::shared_ptr<XML_Element>& element) override;
  // Numbering starts again at 0, so that one result's names never depend on earlier commands.
  void beginResult() { parentPropertyCounters_.clear(); }

 private:
  DeviceDescriptorManager& devices_;
  PropertyDescriptorManager& properties_;
  std::map<std::string, std::uint64_t> parentPropertyCounters_;
};

class PellixTC_ID_ResultXMLifier : public ID_ResultXMLifier {
 public:
  PellixTC_ID_ResultXMLifier(DiscoveryRepository& repository, TestCatalog& catalog, DeviceXMLifier& deviceXMLifier,
                             TestXMLifier& testXMLifier, PellixTC_AssociationXMLifier& associationXMLifier)
      : repository_(repository),
        catalog_(catalog),
        deviceXMLifier_(deviceXMLifier),
        testXMLifier_(testXMLifier),
        associationXMLifier_(associationXMLifier) {}
  // Every device in repository order with its interfaces, parent entries and available tests; the first
  // error leaves, the elements written so far stay.
  void addID_ResultContent(const boost::shared_ptr<XML_Element>& idResult) override;

 private:
  DiscoveryRepository& repository_;
  TestCatalog& catalog_;
  DeviceXMLifier& deviceXMLifier_;
  TestXMLifier& testXMLifier_;
  PellixTC_AssociationXMLifier& associationXMLifier_;
};

// A template's value for one device: "=" and a literal gives the literal, "$" and a property name the
// device's value; std::invalid_argument for anything else.
class AvailableTestParameterValueTransformer {
 public:
  explicit AvailableTestParameterValueTransformer(const DiscoveredDevice& device) : device_(device) {}
  std::string operator()(const std::string& value) const;

 private:
  DiscoveredDevice device_;
};
