// The device elements of the identification result: a device with its properties grouped into
// structures by their paths, the events of their readings, and its associations with parents and children.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class DeviceDescriptorManager;
class DeviceDiagnosabilityEvaluator;
class DiscoveredDevice;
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
