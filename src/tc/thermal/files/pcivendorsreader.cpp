/*
 * Parses the vendor list line by line into a map from id to name, then answers from the map in
 * both directions. readFile has to run before the queries, which otherwise find nothing. Lines
 * that do not fit the form are skipped without an error.
 */
#include "tc/thermal/files/pcivendorsreader.h"

#include <cctype>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/exception.h"

PCI_VendorFileReader::PCI_VendorFileReader(const boost::shared_ptr<TextFileAccessor>& file) : file_(file) {
  if (!file_) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid TextFileAccessor pointer in PCI_VendorFileReader ctor.");
}

void PCI_VendorFileReader::readFile() {
  if (read_) return;
  vendors_.clear();
  if (file_->exists()) {
    std::string text = file_->readContents();
    boost::algorithm::trim(text);
    std::vector<std::string> lines;
    // A CR LF pair yields an empty piece between the two, which the blank test below drops.
    if (!text.empty()) boost::algorithm::split(lines, text, boost::algorithm::is_any_of("\n\r"));
    for (std::string& line : lines) {
      boost::algorithm::trim(line);
      const std::size_t blank = line.find_first_of(" \t");
      if (blank == std::string::npos) continue;
      std::string id = line.substr(0, blank);
      boost::algorithm::trim(id);
      // At most four hex digits, so the value is at most 0xFFFF and the cast loses nothing.
      if (id.empty() || id.size() > 4) continue;
      bool hex = true;
      for (char c : id) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
      if (!hex) continue;
      std::string name = line.substr(blank + 1);
      boost::algorithm::trim(name);
      if (!name.empty()) vendors_.emplace(static_cast<std::uint16_t>(std::stoul(id, nullptr, 16)), name);
    }
  }
  read_ = true;
}

std::string PCI_VendorFileReader::getVendorName(std::uint16_t vendorId) const {
  auto found = vendors_.find(vendorId);
  return found == vendors_.end() ? std::string() : found->second;
}

std::size_t PCI_VendorFileReader::getVendorCount() const { return vendors_.size(); }

std::uint16_t PCI_VendorFileReader::getVendorId(std::string vendorName) const {
  // The map runs in ascending id order, so of 4444 and 5555 with one name, 4444 is returned.
  for (const auto& vendor : vendors_)
    if (vendor.second == vendorName) return vendor.first;
  return 0xFFFF;
}
