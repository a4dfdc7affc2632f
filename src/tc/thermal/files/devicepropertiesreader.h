// The device properties and tests list, test_components/DevicePropertiesAndTestsList.xml or its scrambled
// .dat: for one test component, the properties and tests reported per device type and product.
#pragma once

#include <map>
#include <set>
#include <string>

#include <boost/shared_ptr.hpp>

class DeviceType;
class DiagConfigFileReader;
class TextFileAccessor;
class XML_Element;

struct PropertyEntry {
  std::string name;
  bool isGroup = false;
  friend bool operator<(const PropertyEntry& a, const PropertyEntry& b) {
    return a.name != b.name ? a.name < b.name : a.isGroup < b.isGroup;
  }
  friend bool operator==(const PropertyEntry& a, const PropertyEntry& b) {
    return a.name == b.name && a.isGroup == b.isGroup;
  }
};

struct PropertiesAndTests {
  std::set<std::string> tests;
  std::set<PropertyEntry> properties;
};

class DevicePropertiesAndTestsFileReader {
 public:
  DevicePropertiesAndTestsFileReader(const boost::shared_ptr<TextFileAccessor>& file,
                                     const boost::shared_ptr<DiagConfigFileReader>& configuration,
                                     const std::string& componentName);
  virtual ~DevicePropertiesAndTestsFileReader() = default;
  // The device's "common" entries and those of the product; reads the file on first use.
  virtual PropertiesAndTests getPropertiesAndTests(const DeviceType& type, const std::string& product);
  // std::domain_error naming both tags when they differ.
  virtual void checkTagName(const std::string& method, const std::string& expected, const std::string& found) const;

 private:
  typedef std::map<std::string, PropertiesAndTests> ProductMap;
  void readFile();
  std::pair<std::string, ProductMap> readDevicePropertiesTests(const XML_Element& device) const;
  std::pair<std::string, PropertiesAndTests> readProductPropertiesTests(const XML_Element& product) const;
  // A Property (taken when its selection attribute is "1"), Test or PropertyGroup into the entries; false
  // for any other tag.
  bool readEntry(const XML_Element& element, PropertiesAndTests& into) const;
  std::string readTests(const XML_Element& element) const;
  PropertyEntry readPropertyGroup(const XML_Element& element) const;
  PropertyEntry readProperty(const XML_Element& element) const;
  std::string getRequiredAttribute(const XML_Element& element, const std::string& name) const;

  boost::shared_ptr<TextFileAccessor> file_;
  std::map<std::string, ProductMap> devices_;
  bool read_ = false;
  bool factoryMode_ = false;
  boost::shared_ptr<DiagConfigFileReader> configuration_;
  std::string componentName_;
  bool scrambled_ = false;
};
