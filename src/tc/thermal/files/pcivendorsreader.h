// The PCI vendor list, pcivendors.txt: "<hex id> <name>" lines, read both ways. A missing list knows no
// vendors.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class TextFileAccessor;

class PCI_VendorFileReader : private boost::noncopyable {
 public:
  explicit PCI_VendorFileReader(const boost::shared_ptr<TextFileAccessor>& file);
  virtual ~PCI_VendorFileReader() = default;
  virtual void readFile();
  // "" for an id not listed.
  virtual std::string getVendorName(std::uint16_t vendorId) const;
  virtual std::size_t getVendorCount() const;
  // The smallest id with exactly that name, else 0xFFFF.
  virtual std::uint16_t getVendorId(std::string vendorName) const;

 private:
  boost::shared_ptr<TextFileAccessor> file_;
  std::map<std::uint16_t, std::string> vendors_;
  bool read_ = false;
};
