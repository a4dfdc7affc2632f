// The PCI board list, allboards.xml: a board's name and type by its four identifiers, or by vendor and
// device alone.
#pragma once

#include <map>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class TextFileAccessor;

struct PCI_BoardInfo {
  std::string name;
  std::string type;
};

class PCI_BoardsFileReader : private boost::noncopyable {
 public:
  explicit PCI_BoardsFileReader(const boost::shared_ptr<TextFileAccessor>& file);
  virtual ~PCI_BoardsFileReader() = default;
  virtual void readFile();
  // The full key first, then vendor and device; false (info untouched) when neither is listed.
  virtual bool findBoard(std::uint16_t vendorId, std::uint16_t deviceId, std::uint16_t subsystemVendorId,
                         std::uint16_t subsystemId, PCI_BoardInfo& info) const;

 private:
  boost::shared_ptr<TextFileAccessor> file_;
  bool read_ = false;
  std::map<std::string, PCI_BoardInfo> boards_;
};
