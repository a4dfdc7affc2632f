// An events table for the modules' tests, read from a file of the given text, and a plain identification
// result.
#pragma once

#include <string>

#include "platform/files/fs.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/textchecksum.h"
#include "tc/thermal/modules/idresultxml.h"
#include "tc/thermal/xml/xmlelement.h"
#include "testsupport.h"

namespace thermaltest {

class Events {
 public:
  Events(const std::string& directory, const std::string& text)
      : file_(written(platform::joinPath(directory, "events.xml"), text)), table_(file_, computeTextChecksum(text)) {}
  EventTableImpl& table() { return table_; }

 private:
  static std::string written(const std::string& path, const std::string& text) {
    testsupport::writeTextFile(path, text);
    return path;
  }
  TextFileAccessor file_;
  EventTableImpl table_;
};

// An identification result of one element per device of the repository, named by its identifier.
class DeviceNames : public ID_ResultXMLifier {
 public:
  explicit DeviceNames(DiscoveryRepository& repository) : repository_(repository) {}
  void addID_ResultContent(const boost::shared_ptr<XML_Element>& root) override {
    for (const std::string& identifier : repository_.getDeviceIdentifiers())
      root->addChild("device")->setAttribute("name", identifier);
  }

 private:
  DiscoveryRepository& repository_;
};

}  // namespace thermaltest
