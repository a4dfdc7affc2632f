// The disks of a storage identification reply, found by what they are: their class, their controller,
// their serial number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/xml/xmldocument.h"

namespace storagedisks {

// Every device element at any depth.
inline void collectDevices(xml::XmlElement* element, std::vector<xml::XmlElement*>& devices) {
  for (xml::XmlElement* device : element->selectElements("device")) {
    devices.push_back(device);
    collectDevices(device, devices);
  }
  for (xml::XmlElement* category : element->selectElements("category")) collectDevices(category, devices);
}

inline std::vector<xml::XmlElement*> devicesOf(xml::XmlDocument& reply, const std::string& path) {
  std::vector<xml::XmlElement*> devices;
  if (xml::XmlElement* top = reply.selectFirst(path)) collectDevices(top, devices);
  return devices;
}

inline std::string propertyOf(xml::XmlElement* device, const std::string& name) {
  xml::XmlElement* property = device->selectFirst("property[@name='" + name + "']");
  return property ? property->getAttribute("value") : std::string("(none)");
}

inline std::vector<std::string> testsOf(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

inline bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The identified disk at a target id of the SAS port.
inline xml::XmlElement* diskAt(std::vector<xml::XmlElement*>& devices, const std::string& target) {
  for (xml::XmlElement* device : devices)
    if (propertyOf(device, "ScsiDeviceId") == target && propertyOf(device, "ScsiController").find("SAS") !=
                                                            std::string::npos)
      return device;
  return nullptr;
}

// The SAS disk with this serial number; null when there is none.
inline xml::XmlElement* sasDiskWithSerial(std::vector<xml::XmlElement*>& devices, const std::string& serial) {
  for (xml::XmlElement* device : devices)
    if (device->getAttribute("class") == "sasDisk" && propertyOf(device, "SerialNumber") == serial) return device;
  return nullptr;
}

// A medium file's blocks [first, first + count) of 512 bytes, zeros past its end (as a disk that was
// never written reads).
inline std::vector<std::uint8_t> fileBlocks(const std::string& file, std::uint64_t first, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 512, 0);
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(first * 512));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The default machine's free 300 GB SAS disk (no volume of the running system on it).
inline const char* const freeSasDiskSerial = "S3K0E5F6A7B8";

}  // namespace storagedisks
