// The catalog command: every test template the component offers, grouped by device type in ascending id
// order, each with its flags and open parameters. No discovery runs and no property filter is evaluated.
#pragma once

#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/component/tcmodule.h"

class DiscoveredDevice;
class TestCatalog;
class TestXMLifier;
class XML_Element;

// Appends a device's element under the given parent and returns it: the device writer's
// addDeviceToID_Result.
typedef boost::function<boost::shared_ptr<XML_Element>(const DiscoveredDevice&, boost::shared_ptr<XML_Element>)>
    DeviceElementWriter;

// Catalog values are literals ("=" dropped) or property references, which stay unresolved; an empty value
// is std::invalid_argument.
struct CatalogTestParameterValueTransformer {
  std::string operator()(std::string value) const;
};

class PellixTC_CatalogModule : public PellixTC_Module {
 public:
  PellixTC_CatalogModule(TestCatalog& catalog, const DeviceElementWriter& deviceXMLifier, TestXMLifier& testXMLifier)
      : catalog_(catalog), deviceXMLifier_(deviceXMLifier), testXMLifier_(testXMLifier) {}
  std::string run(const std::string& command) override;
  void setCallback(TC_Callback) override {}

 private:
  TestCatalog& catalog_;
  DeviceElementWriter deviceXMLifier_;
  TestXMLifier& testXMLifier_;
};
